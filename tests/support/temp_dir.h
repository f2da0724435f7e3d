// A fresh private directory per test, removed afterwards. The working
// directory moves into it for the test's lifetime, so relative names stay local.
#ifndef ARQ_TESTS_TEMP_DIR_H
#define ARQ_TESTS_TEMP_DIR_H

#include <filesystem>
#include <string>
#include <vector>

namespace arq::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes bytes to a file below the directory (parents made as needed).
    std::filesystem::path Write(const std::string& relative, const std::string& bytes) const;
    std::string Read(const std::string& relative) const;

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

std::string ReadFileBytes(const std::filesystem::path& file);
void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes);

}  // namespace arq::testing

#endif
