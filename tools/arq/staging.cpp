// The staging directory: a name nobody else can have chosen (random, made
// exclusively), owner-only permissions, and removal with everything in it
// whatever way the command leaves.
#include "staging.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "paths.h"
#include "platform/console_services.h"

namespace arqtool {

namespace fs = std::filesystem;

StagingDirectory::~StagingDirectory() {
    // The path is set only once Make has succeeded, so an object never made, or whose Make failed,
    // removes nothing.
    if (path_.empty()) return;
    std::error_code ignored;
    // The overload taking an error code reports a failed removal there instead of throwing, which
    // in a destructor would end the program.
    fs::remove_all(path_, ignored);
}

bool StagingDirectory::Make(const fs::path& parent, std::string& why) {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, ".arq-%08x", static_cast<unsigned>(random()));
        fs::path candidate = parent / name;
        if (arq::console::MakePrivateDirectory(candidate.string())) {
            path_ = candidate;
            return true;
        }
        // Only a name already taken is worth another draw; any other cause would fail the same way
        // for each name, so it is reported at once.
        if (errno != EEXIST) {
            why = std::strerror(errno);
            return false;
        }
    }
    why = "no free name for a temporary directory";
    return false;
}

bool CopyFileTo(const fs::path& file, std::FILE* out, std::string& why) {
    std::FILE* in = arq::console::OpenPath(file.string(), "rb");
    if (in == nullptr) {
        why = std::string("cannot read the unpacked file: ") + std::strerror(errno);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        // A full disk or a closed pipe shows at the write or at the flush;
        // errno then holds the system's cause.
        errno = 0;
        if (got > 0 && (std::fwrite(buffer.data(), 1, got, out) != got || std::fflush(out) != 0)) {
            why = errno != 0 ? std::strerror(errno) : "write error";
            ok = false;
        }
        // A short read means end of file or a read error, told apart below. A file of exactly
        // 65536 bytes takes a second read, which returns 0 and writes nothing.
        if (got < buffer.size() || !ok) break;
    }
    if (ok && std::ferror(in)) {
        why = "cannot read the unpacked file";
        ok = false;
    }
    std::fclose(in);
    return ok;
}

bool ResolveBelow(const fs::path& root, const std::string& relative, bool exact,
                  fs::path& resolved) {
    resolved = root;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t slash = relative.find('/', start);
        std::string component = relative.substr(start, slash - start);
        // Stepping past the end after the last component stops the loop: for "a/b", start goes 0,
        // 2, 4, and 4 exceeds the length 3.
        start = slash == std::string::npos ? relative.size() + 1 : slash + 1;
        // Leading, doubled and trailing slashes give empty components, so "a//b/" resolves like
        // "a/b".
        if (component.empty()) continue;
        fs::path found = resolved / component;
        std::error_code exists;
        Lookup lookup = !exact ? LookUpLikeLibrary(found, &found)
                        : fs::exists(fs::symlink_status(found, exists)) ? Lookup::Found
                                                                        : Lookup::Missing;
        switch (lookup) {
            case Lookup::Missing:
                resolved /= component;
                // This continues the while loop, skipping the link check, as nothing exists under
                // this name.
                continue;
            case Lookup::Ambiguous:
                return false;
            case Lookup::Found:
                break;
        }
        std::error_code code;
        // The status is taken without following the link, so a link is refused even as the last
        // component; resolved then holds only the components before it.
        if (fs::is_symlink(fs::symlink_status(found, code))) return false;
        resolved = found;
    }
    return true;
}

}  // namespace arqtool
