// A fresh private directory per test.
#include "temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "private_directory.h"

namespace arq::testing {

// The old working directory is read before anything changes. If making the new one throws, the
// process has not moved and no destructor runs.
TempDir::TempDir() : previous_(std::filesystem::current_path()) {
    path_ = MakePrivateDirectory("arqtest");
    std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
    // A destructor must not throw, so each file-system call here takes an error code and cleanup
    // goes as far as it can.
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    // Read-only files and directories made by a test must not stop the cleanup.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Setting permissions follows links and could change a file outside the tree. A directory
        // is made accessible here before the increment tries to enter it.
        if (!it->is_symlink())
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::Write(const std::string& relative, const std::string& bytes) const {
    // Pass a relative path: joining an absolute one would discard path_.
    std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    WriteFileBytes(file, bytes);
    return file;
}

std::string TempDir::Read(const std::string& relative) const {
    return ReadFileBytes(path_ / relative);
}

std::string ReadFileBytes(const std::filesystem::path& file) {
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace arq::testing
