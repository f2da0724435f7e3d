// arq-sfx: attaches an archive to a built setup launcher as its payload, in
// the way of the launcher's host (payload_writer.h); a payload the launcher
// already carries is replaced. The launcher must be one of ours, and the
// archive is read through the library first as the launcher will read it
// (payload_check.h), so a payload it could not unpack and start is refused
// before anyone ships it. --list shows what a built launcher carries.
#include <arq.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "directory_payload.h"
#include "payload_check.h"
#include "payload_writer.h"
#include "platform/console_services.h"
#include "platform/payload_format.h"
#include "platform/platform.h"
#include "tools/arq/exact_lookups.h"
#include "tools/arq/interruption.h"
#include "tools/arq/messages.h"
#include "tools/arq/reproducible.h"
#include "tools/sfx/payload_location.h"
#include "typed_paths.h"

namespace {

constexpr const char* USAGE = R"(Usage: arq-sfx [options] ARCHIVE -o OUTPUT
       arq-sfx [options] DIRECTORY -o OUTPUT
       arq-sfx --list LAUNCHER

Makes a setup launcher that carries ARCHIVE: a copy of a built launcher with
the archive attached behind it. When the user starts OUTPUT, it writes the
archive into the TEMP directory as MERIDOX.ARQ, unpacks every entry there and
starts SETUP.EXE from it. A launcher that already carries a payload can be
given with --launcher (or as OUTPUT itself): its payload is replaced.

An ARCHIVE that names an existing file is used as it is; one that does not
and has no extension gets ".arq", as with arq. A DIRECTORY is packed first,
in one step, as 'arq create -C DIRECTORY ARCHIVE .' packs it (names relative
to it, their case kept, --exclude as arq takes it; reproducible with
SOURCE_DATE_EPOCH or --mtime as there), into a private temporary directory
that is removed whatever happens; a file that cannot be packed stops it.
The archive is read through
the library first, every entry decoded, and refused (nothing is written) when
the launcher could not unpack it or start its installer:
  - it cannot be read through to its end, or an entry does not decode;
  - an entry is scrambled with a password (the launcher has none);
  - two entries would be unpacked as one file: entries land flat in one
    directory, by the file-name part of their names, letter case ignored
    (DOCS/README.TXT and README.TXT collide);
  - an entry has no file name to be unpacked under (only dots and blanks);
  - it holds no SETUP.EXE (letter case ignored), unless --allow-no-setup;
  - for a Linux launcher, SETUP.EXE is stored without execute permission, or
    is neither an ELF program of the launcher's machine (word size, byte
    order and e_machine as the launcher's) nor a script that begins with #!;
  - for the Windows launcher, SETUP.EXE is not a Windows program, two
    entries are one file to Windows (trailing dots and blanks go: README.
    and README are one), or an entry has a device's name (CON, COM1, COM¹).
The launcher must be one of this package's (it carries their mark); any
other program or file is refused, and so is a signed Windows launcher.
On success it says what it wrote: the launcher used, the payload's size and
its number of entries.
Stripping OUTPUT (strip, objcopy) removes the payload: attach after stripping.
Signing OUTPUT (osslsigncode) comes last too: attaching changes the bytes a
signature covers.

Options:
  -o, --output FILE    the launcher to write (mode 0755 under the umask);
                       written under a temporary name beside it (~NNNNNNNN.$$$)
                       and renamed over it when complete; a link at FILE is
                       replaced, never followed
  -l, --launcher FILE  the launcher to copy (default: the one installed with
                       arq-sfx, found from arq-sfx's own location; for
                       arq-sfx.exe the 32-bit Windows launcher, which starts on
                       32-bit and 64-bit Windows alike)
  -w, --windows        copy the 32-bit Windows launcher installed with arq-sfx
                       rather than its own (arq-sfx.exe's own is that one)
      --x64            with --windows or for arq-sfx.exe: copy the 64-bit
                       Windows launcher installed with it instead (it starts
                       on 64-bit Windows only)
      --allow-no-setup make a launcher for an archive without SETUP.EXE (it
                       unpacks the files and then reports that setup could not
                       complete)
      --no-check       attach the bytes without reading them through the library
      --exclude PATTERN
                       with a DIRECTORY: leave out what matches PATTERN, as
                       arq create --exclude does; may be given more than once
      --mtime TIME     with a DIRECTORY: a reproducible payload with TIME as
                       the newest time stored (seconds since the epoch, or a
                       UTC date YYYY-MM-DD[THH:MM:SS]), as arq create --mtime;
                       SOURCE_DATE_EPOCH does the same

      --list LAUNCHER  list the entries of the payload a built launcher carries
  -h, --help           this text
      --version        the version of arq-sfx

The output depends only on the launcher and the archive (or the directory's
names, bytes and modes, with a fixed time): two runs give the same bytes.

Exit status: 0 written (or listed), 1 the archive, the directory or the
launcher cannot be used, 2 the command line (or SOURCE_DATE_EPOCH) is wrong,
130/143/129 stopped by SIGINT/SIGTERM/SIGHUP before the launcher was written
(nothing is left behind).
)";

struct Options {
    std::string archive;  // or the directory to pack
    std::vector<std::string> excludes;
    bool mtimeGiven = false;
    uint32_t mtime = 0;
    std::string output;
    std::string launcher;
    std::string listed;
    bool check = true;
    bool allowNoSetup = false;
    bool windows = false;
    bool x64 = false;
};

int Usage(const std::string& problem) {
    std::fprintf(stderr, "arq-sfx: %s\nTry 'arq-sfx --help'.\n", problem.c_str());
    return 2;
}

// A stop signal (Ctrl-C, a terminate request, a hangup) is caught as arq
// catches it: the work then ends at its next step through the normal way
// out, so that the private copy, a directory's archive and the output's
// temporary file go with it. A failure after one is the stop's doing, and
// said as such.
int Failure(const std::string& problem) {
    if (arqtool::Interrupted()) {
        std::fprintf(stderr, "arq-sfx: interrupted; no launcher was written\n");
        return arqtool::InterruptedStatus();
    }
    std::fprintf(stderr, "arq-sfx: %s\n", problem.c_str());
    return 1;
}

constexpr size_t READ_BLOCK = 64 * 1024;

// A regular file the user named, exactly as spelled (a link to one is the
// user's choice), read whole through one stream; id, when asked, says which
// file it was. Anything else is refused before it is opened, so a pipe or a
// device never holds arq-sfx up, and the open stream is checked again.
bool ReadWhole(const std::string& file, std::vector<unsigned char>* bytes,
               arq::PlatFileId* id = nullptr) {
    arqtool::ExactLookups exact;
    std::string name, why;
    arq::StatRecord record{};
    if (!arqsfx::ToPlatformForm(file, &name, &why) || arq::PlatStat(name.c_str(), &record) != 0 ||
        (record.mode & 0x8000) == 0)
        return false;
    arq::PlatStream* in = arq::PlatOpen(name.c_str(), "rb");
    if (in == nullptr) return false;
    bool ok = arq::PlatStatStream(in, &record) == 0 && (record.mode & 0x8000) != 0 &&
              (id == nullptr || arq::PlatIdentify(in, id) == 0);
    bytes->clear();
    // The size the file has now is a hint, taken in one read; a file that
    // grows meanwhile is read on to its end.
    size_t block = ok ? std::max<size_t>(READ_BLOCK, size_t{record.size} + 1) : 0;
    while (ok) {
        size_t had = bytes->size();
        bytes->resize(had + block);
        size_t got = arq::PlatRead(in, bytes->data() + had, block);
        bytes->resize(had + got);
        if (got < block) break;
        block = READ_BLOCK;
    }
    ok = ok && arq::PlatStreamFailed(in) == 0;
    arq::PlatClose(in);
    return ok;
}

// The kind of file a path names, by its mode bits (0x8000 a regular file,
// 0x4000 a directory); false when it names nothing of the kind.
bool IsOfKind(const std::string& file, uint16_t kind) {
    arqtool::ExactLookups exact;
    std::string name, why;
    arq::StatRecord record{};
    return arqsfx::ToPlatformForm(file, &name, &why) && arq::PlatStat(name.c_str(), &record) == 0 &&
           (record.mode & kind) != 0;
}

bool IsRegularFile(const std::string& file) {
    return IsOfKind(file, 0x8000);
}

// Where arq-sfx finds a launcher to copy by default: the folder its
// installation put it in (relative to arq-sfx's own directory), else the
// build tree's copy beside arq-sfx (relative too).
struct LauncherHome {
    const char* installed;
    const char* beside;
    const char* name;
    const char* what;  // for the message when there is none
};
constexpr LauncherHome OWN_LAUNCHER{ARQ_SFX_LAUNCHER_DIR, ".", ARQ_SFX_LAUNCHER_NAME, "launcher"};
#ifdef ARQ_SFX_WINDOWS_LAUNCHER_DIR
constexpr LauncherHome WINDOWS_LAUNCHER{ARQ_SFX_WINDOWS_LAUNCHER_DIR, ARQ_SFX_WINDOWS_BESIDE_DIR,
                                        ARQ_SFX_WINDOWS_LAUNCHER_NAME, "Windows launcher"};
#else
// arq-sfx.exe's own launcher is the Windows one.
constexpr LauncherHome WINDOWS_LAUNCHER = OWN_LAUNCHER;
#endif

// The launcher of home (the 64-bit Windows one in its folder x64 when
// asked for), found from the program's own path, so a moved installation
// still finds its own launcher and never one of the machine that built it.
// There is no falling back from one architecture to the other: a 64-bit
// setup program given out for a 32-bit one would not start for some users.
std::string DefaultLauncher(const char* self, const LauncherHome& home, bool x64) {
    std::string me;
    if (!arq::console::OwnProgramPath(&me)) me = self;
    std::string directory, leaf;
    arqsfx::SplitPath(me, &directory, &leaf);
    auto launcherIn = [x64, &home](const std::string& folder) {
        const std::string own = x64 ? arqsfx::JoinPath(folder, ARQ_SFX_X64_LAUNCHER_DIR) : folder;
        return arqsfx::JoinPath(own, home.name);
    };
    for (const std::string& candidate : {launcherIn(arqsfx::JoinPath(directory, home.installed)),
                                         launcherIn(arqsfx::JoinPath(directory, home.beside))})
        if (IsRegularFile(candidate)) return arqsfx::LexicallyNormal(candidate);
    return "";
}

std::string EntryCount(size_t count) {
    return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

// --list: the payload a built launcher carries, read like one to attach.
int ListPayload(const std::string& launcher) {
    std::vector<unsigned char> bytes;
    if (!ReadWhole(launcher, &bytes)) return Failure("cannot read the launcher " + launcher);
    arq::sfx::PayloadPlace place = arq::sfx::LocatePayload(bytes);
    if (place.form == arq::sfx::PayloadForm::kNone)
        return Failure(launcher + (arq::sfx::CarriesLauncherMark(bytes)
                                       ? " carries no payload"
                                       : " is not a setup launcher made by arq-sfx"));
    arqsfx::PayloadReading reading;
    std::string why;
    auto payload = std::span<const uint8_t>(bytes).subspan(place.offset, place.size);
    if (!arqsfx::ReadPayload(payload, &reading, &why))
        return Failure("the payload of " + launcher + " cannot be read: " + why);
    std::printf("%s: a payload of %s bytes, %s\n", launcher.c_str(),
                std::to_string(place.size).c_str(), EntryCount(reading.entries.size()).c_str());
    std::printf("      Size     Stored  Name\n");
    for (const arqsfx::PayloadEntry& entry : reading.entries)
        std::printf("%10lu %10lu  %s%s\n", static_cast<unsigned long>(entry.originalSize),
                    static_cast<unsigned long>(entry.compressedSize), entry.scrambled ? "*" : "",
                    entry.name.c_str());
    for (const std::string& damaged : reading.damaged)
        std::fprintf(stderr, "arq-sfx: the entry %s does not unpack\n", damaged.c_str());
    return reading.damaged.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // UTF-8 arguments on every host (from the wide command line on Windows).
    arq::console::Utf8Arguments utf8(argc, argv);
    argc = utf8.argc();
    argv = utf8.argv();
    arq::console::ShowUtf8OnConsole();
    arqtool::SetProgramName("arq-sfx");
    arqtool::CatchInterruptions();
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("arq-sfx %s\n", ARQ_PROGRAM_VERSION);
            return 0;
        } else if (arg == "--exclude") {
            if (i + 1 >= argc) return Usage("missing value after " + arg);
            options.excludes.push_back(argv[++i]);
        } else if (arg == "--mtime") {
            if (i + 1 >= argc) return Usage("missing value after " + arg);
            std::string why;
            if (!arqtool::ParseNewestTime(argv[++i], options.mtime, why))
                return Usage("option --mtime: " + why);
            options.mtimeGiven = true;
        } else if (arg == "-o" || arg == "--output" || arg == "-l" || arg == "--launcher" ||
                   arg == "--list") {
            if (i + 1 >= argc) return Usage("missing value after " + arg);
            std::string& value = arg == "-o" || arg == "--output" ? options.output
                                 : arg == "--list"                ? options.listed
                                                                  : options.launcher;
            value = argv[++i];
        } else if (arg == "--no-check") {
            options.check = false;
        } else if (arg == "--allow-no-setup") {
            options.allowNoSetup = true;
        } else if (arg == "-w" || arg == "--windows") {
            options.windows = true;
        } else if (arg == "--x64") {
            options.x64 = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage("unknown option " + arg);
        } else if (options.archive.empty()) {
            options.archive = arg;
        } else {
            return Usage("more than one archive given");
        }
    }
    if (!options.listed.empty()) {
        if (!options.archive.empty() || !options.output.empty())
            return Usage("--list takes a launcher and nothing to attach");
        return ListPayload(options.listed);
    }
    if (options.archive.empty()) return Usage("no archive or directory given");
    if (options.output.empty()) return Usage("no output given (-o FILE)");
    if ((options.x64 || options.windows) && !options.launcher.empty())
        return Usage(std::string(options.x64 ? "--x64" : "--windows") +
                     " picks a launcher installed with arq-sfx; --launcher names one: "
                     "give one of them");
#ifdef ARQ_SFX_WINDOWS_LAUNCHER_DIR
    if (options.x64 && !options.windows)
        return Usage(
            "--x64 picks the 64-bit Windows launcher; this arq-sfx's own launcher is the Linux "
            "one: add --windows");
#else
    options.windows = true;
#endif
    if (options.launcher.empty()) {
        const LauncherHome& home = options.windows ? WINDOWS_LAUNCHER : OWN_LAUNCHER;
        options.launcher = DefaultLauncher(argv[0], home, options.x64);
        if (options.launcher.empty())
            return Failure(std::string("no ") + (options.x64 ? "64-bit " : "") + home.what +
                           " found beside arq-sfx or in its installation (" +
                           (options.x64 ? arqsfx::JoinPath(home.installed, ARQ_SFX_X64_LAUNCHER_DIR)
                                        : std::string(home.installed)) +
                           "); give one with --launcher");
    }
    // A directory is packed as arq create packs it; what the packing takes
    // means nothing to an archive, which is used as it was made.
    const bool packing = IsOfKind(options.archive, 0x4000);
    if (!packing && (!options.excludes.empty() || options.mtimeGiven))
        return Usage(std::string(options.mtimeGiven ? "--mtime" : "--exclude") +
                     " applies to a directory to pack; " + options.archive + " is no directory");
    std::vector<unsigned char> archive;
    std::string carried = options.archive;
    if (packing) {
        arqsfx::DirectoryPacking pack{options.archive, options.excludes, options.mtimeGiven,
                                      options.mtime};
        if (int status = arqsfx::PackDirectory(pack, &archive); status != 0)
            return status == 2 ? status : Failure("no launcher was written");
        carried = "the files of " + options.archive;
    } else {
        // An archive file that exists is taken under the name given; ".arq"
        // is added only to a name without an extension that finds no file.
        std::string archiveDirectory, archiveLeaf;
        arqsfx::SplitPath(options.archive, &archiveDirectory, &archiveLeaf);
        if (!arq::ArqHasExtension(archiveLeaf.c_str()) && !IsRegularFile(options.archive))
            options.archive += arq::ARQ_DEFAULT_EXTENSION;
        carried = options.archive;
        arq::PlatFileId archiveId{};
        if (!ReadWhole(options.archive, &archive, &archiveId))
            return Failure("cannot read the archive " + options.archive);
        // The output replaces the file at its name; never the archive it is
        // made from (a link there is replaced itself, so it leaves the
        // archive alone).
        if (arqsfx::OutputIsFile(options.output, archiveId))
            return Failure(options.output + " is the archive itself: give another output");
        // An empty file is no archive: it is refused before anything looks
        // into it.
        if (archive.empty()) return Failure(options.archive + " is empty: it holds no archive");
    }
    if (archive.size() > arq::win16::PAYLOAD_MAX_SIZE)
        return Failure(options.archive + " is too large: archives stay below 2 GiB");

    std::vector<unsigned char> launcher;
    if (!ReadWhole(options.launcher, &launcher) || launcher.empty())
        return Failure("cannot read the launcher " + options.launcher);
    if (!arq::sfx::CarriesLauncherMark(launcher))
        return Failure(options.launcher +
                       " is not a setup launcher of this package (it carries no launcher mark); "
                       "give the setup program built or installed with arq-sfx");

    std::string count = "entries not read (--no-check)";
    if (options.check) {
        arqsfx::PayloadReading reading;
        std::string why;
        if (!arqsfx::ReadPayload(archive, &reading, &why))
            return Failure(options.archive + " is not an archive the launcher can unpack: " + why);
        arqsfx::LauncherRules rules{
            !arq::sfx::IsWindowsExecutable(launcher), options.allowNoSetup, {}};
        arqsfx::ReadElfIdentity(launcher, &rules.launcher);
        std::vector<std::string> problems = arqsfx::PayloadProblems(reading, rules);
        if (!problems.empty()) {
            for (const std::string& problem : problems)
                std::fprintf(stderr, "arq-sfx: %s: %s\n", options.archive.c_str(), problem.c_str());
            return Failure("no launcher was written");
        }
        count = EntryCount(reading.entries.size());
    }

    if (arqtool::Interrupted()) return Failure("");
    std::string why;
    if (!arqsfx::WriteLauncher(options.output, launcher, archive, &why))
        return Failure("cannot write " + options.output + ": " + why);
    std::printf("%s: the launcher %s carrying %s as its payload (%s bytes, %s)\n",
                options.output.c_str(), options.launcher.c_str(), carried.c_str(),
                std::to_string(archive.size()).c_str(), count.c_str());
    return 0;
}
