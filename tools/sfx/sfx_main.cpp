// arq-sfx: attaches an archive to a built setup launcher as its payload. The
// payload goes behind the launcher's own bytes with a trailer naming its size
// (platform/posix_windows/payload_trailer.h); a payload the launcher already
// carries is replaced. The archive is read through the library first, so a
// damaged one is refused before anyone ships it.
#include <arq.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/payload_format.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* USAGE = R"(Usage: arq-sfx [options] ARCHIVE -o OUTPUT

Makes a setup launcher that carries ARCHIVE: a copy of a built launcher with
the archive attached behind it. When the user starts OUTPUT, it writes the
archive into the TEMP directory as MERIDOX.ARQ, unpacks every entry there and
starts SETUP.EXE from it. A launcher that already carries a payload can be
given with --launcher (or as OUTPUT itself): its payload is replaced.

An ARCHIVE without an extension gets ".arq", as with arq. The archive is
checked first: one the library cannot read through to its end is refused.
Stripping OUTPUT (strip, objcopy) removes the payload: attach after stripping.

Options:
  -o, --output FILE    the launcher to write (mode 0755 under the umask);
                       written under a temporary name beside it (~NNNNNNNN.$$$)
                       and renamed over it when complete
  -l, --launcher FILE  the launcher to copy (default: the one built with arq-sfx)
      --no-check       attach the bytes without reading them through the library
  -h, --help           this text

Exit status: 0 written, 1 the archive or the launcher cannot be used, 2 the
command line is wrong.
)";

struct Options {
    std::string archive;
    std::string output;
    std::string launcher;
    bool check = true;
};

int Usage(const char* problem) {
    std::fprintf(stderr, "arq-sfx: %s\nTry 'arq-sfx --help'.\n", problem);
    return 2;
}

bool ReadWhole(const fs::path& file, std::vector<unsigned char>* bytes) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return false;
    std::streamoff size = in.tellg();
    if (size < 0) return false;
    bytes->resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes->data()), size);
    return static_cast<bool>(in);
}

std::string DefaultLauncher(const char* self) {
    std::error_code error;
    fs::path me = fs::read_symlink("/proc/self/exe", error);
    if (error) me = self;
    fs::path beside = me.parent_path() / "setup";
    if (fs::is_regular_file(beside, error)) return beside.string();
    return ARQ_SFX_BUILT_LAUNCHER;
}

struct CheckResult {
    size_t entries = 0;
    bool hasInstaller = false;
};

void CountEntry(const arq::ArqEntryInfo* entry, void* context) {
    auto* result = static_cast<CheckResult*>(context);
    ++result->entries;
    const char* name = entry->name;
    const char* last = std::strrchr(name, '\\');
    if (last != nullptr) name = last + 1;
    if (std::strcmp(name, "SETUP.EXE") == 0) result->hasInstaller = true;
}

// Reads every entry header through the library: the launcher will need it to.
bool CheckArchive(const std::string& path, CheckResult* result) {
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    arq::ArqInit();
    int16_t status = arq::ArqOpen(name.data(), arq::ARQ_OPEN_READ_ONLY);
    if (status == arq::ARQ_OK) {
        status = arq::ArqListEntries(CountEntry, result);
        arq::ArqClose();
    }
    arq::ArqShutdown();
    return status == arq::ARQ_OK;
}

// The launcher's own bytes: everything before an attached payload.
size_t LauncherLength(const std::vector<unsigned char>& bytes) {
    using namespace arq::win16;
    if (bytes.size() < PAYLOAD_TRAILER_SIZE) return bytes.size();
    PayloadTrailer trailer;
    if (!DecodePayloadTrailer(bytes.data() + bytes.size() - PAYLOAD_TRAILER_SIZE, bytes.size(),
                              &trailer))
        return bytes.size();
    return bytes.size() - PAYLOAD_TRAILER_SIZE - trailer.size;
}

// How many temporary names are tried before arq-sfx gives up.
constexpr int TEMP_NAME_TRIES = 64;

// The temporary names: "~" and eight digits, then ".$$$"; the first is
// ~00000000.$$$, the others carry numbers from this process's seed. They hold
// no letter on purpose: the host layer matches names ignoring case, and a
// name without letters has no other spelling that someone could put beside
// it, so the file made is exactly the one named here.
std::string TempLeaf(int attempt, uint32_t seed) {
    uint32_t number = attempt == 0 ? 0 : seed + static_cast<uint32_t>(attempt) * 2654435761u;
    char name[32];
    std::snprintf(name, sizeof name, "~%08u.$$$", static_cast<unsigned>(number % 100000000u));
    return name;
}

bool WriteAll(arq::PlatStream* out, const void* bytes, size_t size) {
    return size == 0 || arq::PlatWrite(out, bytes, size) == size;
}

// The temporary output, created exclusively in dir: never through a link or
// over a file someone put at its name; a taken name moves on to the next.
arq::PlatStream* CreateTemporary(arq::PlatDir* dir, std::string* made) {
    const uint32_t seed = arq::PlatProcessSeed();
    for (int attempt = 0; attempt < TEMP_NAME_TRIES; ++attempt) {
        std::string name = TempLeaf(attempt, seed);
        bool taken = false;
        arq::PlatStream* stream = arq::PlatCreateExclusiveAt(dir, name.c_str(), &taken);
        if (stream != nullptr) {
            *made = name;
            return stream;
        }
        if (!taken) return nullptr;
    }
    return nullptr;
}

// The name still means the file arq-sfx made (not a link or file put there).
bool StillOurs(arq::PlatDir* dir, const std::string& name, const arq::PlatFileId& made) {
    arq::PlatStream* stream = arq::PlatOpenAt(dir, name.c_str(), "rb");
    if (stream == nullptr) return false;
    arq::PlatFileId now{};
    bool same = arq::PlatIdentify(stream, &now) == 0 && now.device == made.device &&
                now.inode == made.inode;
    arq::PlatClose(stream);
    return same;
}

// Writes the launcher with the archive attached under a temporary name beside
// output and renames it over output. The temporary file is made through a
// handle of the output's directory and written, flushed and given its mode
// through its own stream, never by name. Once its name is seen to still mean
// that file, it is renamed to exactly the name the user gave: the host
// layer's lookup ignores letter case, so it would replace a file spelled
// otherwise, or give up when someone puts such a file beside the output. On
// failure only the file arq-sfx made is removed, and only while its name
// still means that file. why says what went wrong.
bool WriteLauncher(const fs::path& output, const std::vector<unsigned char>& launcher,
                   size_t launcherLength, const std::vector<unsigned char>& archive,
                   std::string* why) {
    using namespace arq::win16;
    const std::string leaf = output.filename().string();
    if (leaf.empty() || leaf == "." || leaf == "..") {
        *why = "it names a directory";
        return false;
    }
    // The host layer reads '\\' as a separator and "X:" as a drive.
    if (output.string().find_first_of("\\:") != std::string::npos) {
        *why = "a backslash or colon in the name cannot be used";
        return false;
    }
    const fs::path directory = output.has_parent_path() ? output.parent_path() : fs::path(".");
    arq::PlatDir* dir = arq::PlatDirOpen(directory.c_str());
    if (dir == nullptr) {
        *why = "its directory cannot be opened";
        return false;
    }
    std::string temporary;
    arq::PlatStream* out = CreateTemporary(dir, &temporary);
    if (out == nullptr) {
        arq::PlatDirClose(dir);
        *why = "no temporary file can be made beside it";
        return false;
    }
    arq::PlatFileId made{};
    bool known = arq::PlatIdentify(out, &made) == 0;

    unsigned char trailer[PAYLOAD_TRAILER_SIZE];
    EncodePayloadTrailer(PayloadTrailer{static_cast<uint32_t>(archive.size()),
                                        PAYLOAD_RESOURCE_TYPE, PAYLOAD_RESOURCE_ID},
                         trailer);
    bool written = known && WriteAll(out, launcher.data(), launcherLength) &&
                   WriteAll(out, archive.data(), archive.size()) &&
                   WriteAll(out, trailer, sizeof trailer) &&
                   arq::PlatSetModeStream(out, 0755) == 0 && arq::PlatSync(out) == 0;
    bool closed = arq::PlatClose(out) == 0;
    std::error_code error;
    bool ours = written && closed && StillOurs(dir, temporary, made);
    if (ours) fs::rename(directory / temporary, output, error);
    bool renamed = ours && !error;
    if (!renamed) {
        if (known) arq::PlatDeleteOwnAt(dir, temporary.c_str(), &made);
        *why = !written || !closed ? "writing it failed (is the disk full?)"
               : !ours             ? "its temporary file " + temporary + " was replaced meanwhile"
                                   : "it cannot be replaced: " + error.message();
    }
    arq::PlatDirClose(dir);
    return renamed;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (arg == "-o" || arg == "--output" || arg == "-l" || arg == "--launcher") {
            if (i + 1 >= argc) return Usage(("missing value after " + arg).c_str());
            (arg == "-o" || arg == "--output" ? options.output : options.launcher) = argv[++i];
        } else if (arg == "--no-check") {
            options.check = false;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage(("unknown option " + arg).c_str());
        } else if (options.archive.empty()) {
            options.archive = arg;
        } else {
            return Usage("more than one archive given");
        }
    }
    if (options.archive.empty()) return Usage("no archive given");
    if (options.output.empty()) return Usage("no output given (-o FILE)");
    if (options.launcher.empty()) options.launcher = DefaultLauncher(argv[0]);
    if (!arq::ArqHasExtension(fs::path(options.archive).filename().c_str()))
        options.archive += arq::ARQ_DEFAULT_EXTENSION;

    std::vector<unsigned char> archive;
    if (!ReadWhole(options.archive, &archive)) {
        std::fprintf(stderr, "arq-sfx: cannot read the archive %s\n", options.archive.c_str());
        return 1;
    }
    if (archive.size() > arq::win16::PAYLOAD_MAX_SIZE) {
        std::fprintf(stderr, "arq-sfx: %s is too large: archives stay below 2 GiB\n",
                     options.archive.c_str());
        return 1;
    }
    if (options.check) {
        CheckResult check;
        if (!CheckArchive(options.archive, &check)) {
            std::fprintf(stderr, "arq-sfx: %s is not an archive the launcher can unpack\n",
                         options.archive.c_str());
            return 1;
        }
        if (!check.hasInstaller)
            std::fprintf(stderr,
                         "arq-sfx: warning: %s holds no SETUP.EXE; the launcher will unpack it "
                         "and then report that setup could not complete\n",
                         options.archive.c_str());
    }

    std::vector<unsigned char> launcher;
    if (!ReadWhole(options.launcher, &launcher) || launcher.empty()) {
        std::fprintf(stderr, "arq-sfx: cannot read the launcher %s\n", options.launcher.c_str());
        return 1;
    }
    std::string why;
    if (!WriteLauncher(options.output, launcher, LauncherLength(launcher), archive, &why)) {
        std::fprintf(stderr, "arq-sfx: cannot write %s: %s\n", options.output.c_str(), why.c_str());
        return 1;
    }
    return 0;
}
