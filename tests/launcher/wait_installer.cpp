// A test installer: the SETUP.EXE of the end-to-end tests. It notes where it
// runs in $WAIT_INSTALLER_MARKS/STARTED, then waits until the test creates
// RELEASE there (a minute at most), notes FINISHED and ends. While it waits,
// the test can see that the launcher which started it is already gone.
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

int main(int argc, char**) {
    const char* marks = std::getenv("WAIT_INSTALLER_MARKS");
    if (marks == nullptr) return 2;
    fs::path directory(marks);
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    Note(directory / "STARTED", self.string() + "\n" + fs::current_path(error).string() + "\n" +
                                    std::to_string(argc) + "\n");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!fs::exists(directory / "RELEASE", error) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Note(directory / "FINISHED", "done\n");
    return 0;
}
