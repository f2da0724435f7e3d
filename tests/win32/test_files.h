// What the Windows backend's tests share: a host path in the library's UTF-8
// form, a whole file's bytes, and a fresh directory of a test's own.
#ifndef ARQ_TESTS_WIN32_TEST_FILES_H
#define ARQ_TESTS_WIN32_TEST_FILES_H

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace arq::win32test {

inline std::string Lib(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh directory under the user's temporary directory for each test,
// named by the prefix and the clock, removed with all it holds afterwards.
class ScratchDirectoryTest : public ::testing::Test {
  protected:
    explicit ScratchDirectoryTest(const char* prefix) : prefix_(prefix) {}
    void SetUp() override {
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        dir_ = std::filesystem::temp_directory_path() / (prefix_ + std::to_string(stamp));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string prefix_;
    std::filesystem::path dir_;
};

}  // namespace arq::win32test

#endif
