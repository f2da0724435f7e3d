// A fresh private directory below the system's temporary directory, for a
// test or a fuzz input. Its name holds only lower-case letters, digits, a dot
// and a dash: mixed-case random names of two such directories alive at once
// could differ only in letter case, and the library's case-insensitive
// lookup rightly refuses such a name as ambiguous. The dot keeps the
// extension-like part that some tests rely on.
#ifndef ARQ_TESTS_SUPPORT_PRIVATE_DIRECTORY_H
#define ARQ_TESTS_SUPPORT_PRIVATE_DIRECTORY_H

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace arq::testing {

inline std::filesystem::path MakePrivateDirectory(const std::string& prefix) {
    static std::atomic<unsigned> counter{std::random_device{}()};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::filesystem::path path =
            base / (prefix + "." + std::to_string(getpid()) + "-" + std::to_string(counter++));
        if (mkdir(path.c_str(), 0700) == 0) return std::filesystem::canonical(path);
        if (errno != EEXIST) break;
    }
    throw std::runtime_error("cannot make a private directory below " + base.string());
}

}  // namespace arq::testing

#endif
