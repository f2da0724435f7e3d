// arq-sfx: attaches an archive to a built setup launcher as its payload, in
// the way of the launcher's host (payload_writer.h); a payload the launcher
// already carries is replaced. The archive is read through the library first,
// so a damaged one is refused before anyone ships it.
#include <arq.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "payload_writer.h"
#include "platform/console_services.h"
#include "platform/payload_format.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* USAGE = R"(Usage: arq-sfx [options] ARCHIVE -o OUTPUT

Makes a setup launcher that carries ARCHIVE: a copy of a built launcher with
the archive attached behind it. When the user starts OUTPUT, it writes the
archive into the TEMP directory as MERIDOX.ARQ, unpacks every entry there and
starts SETUP.EXE from it. A launcher that already carries a payload can be
given with --launcher (or as OUTPUT itself): its payload is replaced.

An ARCHIVE that names an existing file is used as it is; one that does not
and has no extension gets ".arq", as with arq. The archive is checked first:
one the library cannot read through to its end is refused.
Stripping OUTPUT (strip, objcopy) removes the payload: attach after stripping.

Options:
  -o, --output FILE    the launcher to write (mode 0755 under the umask);
                       written under a temporary name beside it (~NNNNNNNN.$$$)
                       and renamed over it when complete
  -l, --launcher FILE  the launcher to copy (default: the one installed with
                       arq-sfx, found from arq-sfx's own location)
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

// The launcher an installation put under ARQ_SFX_LAUNCHER_DIR, relative to
// the directory arq-sfx runs from, else one beside arq-sfx (the build puts a
// copy there). Found from the program's own path, so a moved installation
// still finds its own launcher and never one of the machine that built it.
std::string DefaultLauncher(const char* self) {
    fs::path me;
    if (!arq::console::OwnProgramPath(&me)) me = fs::absolute(self);
    fs::path directory = me.parent_path();
    std::error_code error;
    for (const fs::path& candidate : {directory / ARQ_SFX_LAUNCHER_DIR / ARQ_SFX_LAUNCHER_NAME,
                                      directory / ARQ_SFX_LAUNCHER_NAME})
        if (fs::is_regular_file(candidate, error)) return candidate.lexically_normal().string();
    return "";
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
    // The launcher finds its installer ignoring case, as archives made with
    // case-keeping names may spell it setup.exe.
    const char* wanted = "SETUP.EXE";
    while (*name != '\0' &&
           (*name == *wanted || (*name >= 'a' && *name <= 'z' && *name - 'a' + 'A' == *wanted))) {
        ++name;
        ++wanted;
    }
    if (*name == '\0' && *wanted == '\0') result->hasInstaller = true;
}

// Reads every entry header through the library: the launcher will need it to.
bool CheckArchive(const std::string& path, CheckResult* result) {
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    arq::ArqInit();
    int16_t status = arq::ArqOpen(name.data(), arq::ARQ_OPEN_READ_ONLY | arq::ARQ_OPEN_AS_NAMED);
    if (status == arq::ARQ_OK) {
        status = arq::ArqListEntries(CountEntry, result);
        arq::ArqClose();
    }
    arq::ArqShutdown();
    return status == arq::ARQ_OK;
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
    if (options.launcher.empty()) {
        options.launcher = DefaultLauncher(argv[0]);
        if (options.launcher.empty()) {
            std::fprintf(stderr,
                         "arq-sfx: no launcher found beside arq-sfx or in its installation "
                         "(%s); give one with --launcher\n",
                         ARQ_SFX_LAUNCHER_DIR);
            return 1;
        }
    }
    // An archive file that exists is taken under the name given; ".arq" is
    // added only to a name without an extension that finds no file.
    std::error_code missing;
    if (!arq::ArqHasExtension(fs::path(options.archive).filename().string().c_str()) &&
        !fs::is_regular_file(options.archive, missing))
        options.archive += arq::ARQ_DEFAULT_EXTENSION;

    std::vector<unsigned char> archive;
    if (!ReadWhole(options.archive, &archive)) {
        std::fprintf(stderr, "arq-sfx: cannot read the archive %s\n", options.archive.c_str());
        return 1;
    }
    // An empty file is no archive, and the library's reading session would
    // remove it: it is refused before anything looks into it.
    if (archive.empty()) {
        std::fprintf(stderr, "arq-sfx: %s is empty: it holds no archive\n",
                     options.archive.c_str());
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
    if (!arqsfx::WriteLauncher(options.output, launcher, archive, &why)) {
        std::fprintf(stderr, "arq-sfx: cannot write %s: %s\n", options.output.c_str(), why.c_str());
        return 1;
    }
    return 0;
}
