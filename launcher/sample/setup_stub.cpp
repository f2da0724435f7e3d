// The sample product's SETUP.EXE on Linux: a stand-in for a real installer.
// When the launcher starts it, it says where it runs and lists the files it
// finds beside it, which is what a real installer would go on to copy.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) self = fs::absolute(argc > 0 ? argv[0] : "SETUP.EXE", error);
    fs::path directory = self.parent_path();
    std::vector<std::pair<std::string, uintmax_t>> files;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        std::error_code ignored;
        if (entry.is_regular_file(ignored))
            files.emplace_back(entry.path().filename().string(), entry.file_size(ignored));
    }
    std::sort(files.begin(), files.end());

    std::printf("SETUP.EXE: started as %s\n", self.c_str());
    std::printf("SETUP.EXE: working directory %s\n", fs::current_path(error).c_str());
    std::printf("SETUP.EXE: %zu files beside me in %s:\n", files.size(), directory.c_str());
    for (const auto& [name, size] : files) std::printf("  %-14s %8ju bytes\n", name.c_str(), size);
    std::printf("SETUP.EXE: a real installer would copy these files now.\n");
    return 0;
}
