// The sample product's SETUP.EXE on Windows: a stand-in for a real installer.
// When the launcher starts it, it says where it runs, with which arguments,
// and lists the files it finds beside it, in SETUPRAN.TXT beside itself.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    std::error_code error;
    // The C runtime's name of the program file, as the system loaded it.
    const char* module = _pgmptr;
    fs::path self = module != nullptr && module[0] != '\0'
                        ? fs::path(module)
                        : fs::absolute(argc > 0 ? argv[0] : "SETUP.EXE", error);
    fs::path directory = self.parent_path();
    std::vector<std::pair<std::string, uintmax_t>> files;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        std::error_code ignored;
        if (entry.is_regular_file(ignored) && entry.path().filename() != "SETUPRAN.TXT")
            files.emplace_back(entry.path().filename().string(), entry.file_size(ignored));
    }
    std::sort(files.begin(), files.end());

    std::string report = "SETUP.EXE: started as " + self.string() + "\n";
    report += "SETUP.EXE: " + std::to_string(argc > 0 ? argc - 1 : 0) + " arguments";
    for (int i = 1; i < argc; ++i) report += std::string(" [") + argv[i] + "]";
    report += "\nSETUP.EXE: working directory " + fs::current_path(error).string() + "\n";
    report += "SETUP.EXE: " + std::to_string(files.size()) + " files beside me in " +
              directory.string() + ":\n";
    for (const auto& [name, size] : files) {
        char line[320];
        std::snprintf(line, sizeof line, "  %-14s %8ju bytes\n", name.c_str(), size);
        report += line;
    }
    report += "SETUP.EXE: a real installer would copy these files now.\n";

    // Written whole under another name first, so a reader never sees half.
    fs::path part = directory / "SETUPRAN.TXT.part";
    std::ofstream(part, std::ios::binary) << report;
    fs::rename(part, directory / "SETUPRAN.TXT", error);
    return error ? 1 : 0;
}
