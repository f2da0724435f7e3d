// What the newer fuzz targets share: one private scratch directory per
// process (removed when the process ends), whole-file reads and writes, the
// files below a directory, and the checks that stop a run with a message a
// finding can be told by.
#ifndef ARQ_FUZZ_FUZZ_SUPPORT_H
#define ARQ_FUZZ_FUZZ_SUPPORT_H

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/internal_access.h"
#include "tests/support/private_directory.h"

namespace arq::fuzzing {

namespace fs = std::filesystem;

inline void RemoveScratchRoot();

// Made on first use, below the system's temporary directory.
inline const fs::path& ScratchRoot() {
    static const fs::path root = [] {
        try {
            return arq::testing::MakePrivateDirectory("arqfuzz");
        } catch (const std::exception&) {
            std::abort();
        }
    }();
    // Registered once the path stands, so it is still there when this runs.
    static const bool cleanup = std::atexit(RemoveScratchRoot) == 0;
    (void)cleanup;
    return root;
}

inline void RemoveScratchRoot() {
    std::error_code ignored;
    fs::remove_all(ScratchRoot(), ignored);
}

// A fresh, empty directory of that name below the scratch root. Modes a
// previous input left (a read-only file, say) must not stop the cleanup.
inline fs::path FreshDirectory(const std::string& name) {
    fs::path directory = ScratchRoot() / name;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(directory, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (!it->is_symlink())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(directory, ignored);
    fs::create_directories(directory);
    return directory;
}

[[noreturn]] inline void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

inline void Require(bool condition, const std::string& what) {
    if (!condition) Fail(what);
}

inline std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) Fail("cannot write " + file.string());
}

inline std::string Bytes(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Everything below root (files, links and directories), as relative paths
// with '/', sorted.
inline std::vector<std::string> EverythingBelow(const fs::path& root) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        found.push_back(it->path().lexically_relative(root).generic_string());
    std::sort(found.begin(), found.end());
    return found;
}

// After a session has ended: no file of the library open, no block live.
inline void RequireReleased(const char* when) {
    Require(FileSlotsInUse() == 0, std::string("a file-table slot stayed in use ") + when);
    Require(MemLiveBlocks() == 0, std::string("an allocation stayed live ") + when);
}

}  // namespace arq::fuzzing

#endif
