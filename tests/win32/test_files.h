// What the Windows backend's tests share: a host path in the library's UTF-8
// form, and a whole file's bytes.
#ifndef ARQ_TESTS_WIN32_TEST_FILES_H
#define ARQ_TESTS_WIN32_TEST_FILES_H

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace arq::win32test {

inline std::string Lib(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace arq::win32test

#endif
