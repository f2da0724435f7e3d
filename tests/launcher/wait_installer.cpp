// A test installer: the SETUP.EXE of the end-to-end tests. It notes in
// $WAIT_INSTALLER_MARKS/STARTED where it runs (its file, its working
// directory), its parent's process id and its arguments one a line, then
// waits until the test creates RELEASE there (a minute at most), notes
// FINISHED and ends with $WAIT_INSTALLER_STATUS (0 when unset).
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

void Note(const fs::path& file, const std::string& text) {
    fs::path part = file;
    part += ".part";
    std::ofstream(part) << text;
    std::error_code ignored;
    fs::rename(part, file, ignored);  // whole or not at all for the reader
}

}  // namespace

int main(int argc, char** argv) {
    const char* marks = std::getenv("WAIT_INSTALLER_MARKS");
    if (marks == nullptr) return 2;
    fs::path directory(marks);
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    std::string note = self.string() + "\n" + fs::current_path(error).string() + "\n" +
                       std::to_string(getppid()) + "\n";
    for (int i = 1; i < argc; ++i) note += std::string(argv[i]) + "\n";
    Note(directory / "STARTED", note);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!fs::exists(directory / "RELEASE", error) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Note(directory / "FINISHED", "done\n");
    const char* status = std::getenv("WAIT_INSTALLER_STATUS");
    return status != nullptr ? std::atoi(status) : 0;
}
