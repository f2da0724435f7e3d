// Console services on POSIX: arguments and output as they are (names are
// bytes here), isatty, an echo-off read from /dev/tty (so a password never
// shows on the screen), the access test for a directory, fopen by path and
// the reentrant time conversions.
#include "platform/console_services.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <climits>

#include "platform/host_extras.h"

namespace arq::console {

// The name the program was started by is noted on the way, for
// OwnProgramPath on hosts that cannot name the program's file themselves.
std::vector<std::string> ProgramArguments(int argc, char** argv) {
    if (argc > 0) posix::NoteStartedAs(argv[0]);
    return std::vector<std::string>(argv, argv + argc);
}

// A terminal takes the bytes as the user's locale has them.
void ShowUtf8OnConsole() {}

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

int TerminalColumns(std::FILE* stream) {
    struct winsize size {};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

bool IdentifyPath(const std::string& path, FileIdentity* identity) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return false;
    *identity =
        FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return true;
}

std::string FileNameUpperCase(const std::string& text) {
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// Making or removing an entry takes both write and search permission, hence the two bits together.
// An empty name means the current directory.
bool DirectoryWritable(const std::string& directory) {
    return access(directory.empty() ? "." : directory.c_str(), W_OK | X_OK) == 0;
}

// No text mode here: every stream passes bytes as they are.
bool SetBinaryMode(std::FILE*) {
    return true;
}

// /proc/self/exe where the build uses it, else the program found from the
// name it was started by (ProgramArguments noted it): that one is a name, and
// names the file that stands there now, which may not be the one that runs.
bool OwnProgramPath(std::string* path) {
    char self[PATH_MAX];
    if (!posix::StartedProgramPath(self, sizeof self)) return false;
    path->assign(self);
    return true;
}

std::FILE* OpenPath(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

bool MakePrivateDirectory(const std::string& path) {
    return mkdir(path.c_str(), 0700) == 0;
}

// Bytes already buffered go to the old destination first. The duplicate must exist before dup2
// points descriptor 1 at standard error, or that destination would be lost; afterwards ordinary
// prints to stdout cannot mix with the data.
std::FILE* TakeStandardOutput() {
    if (std::fflush(stdout) != 0) return nullptr;
    int data = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (data < 0) return nullptr;
    std::FILE* stream = fdopen(data, "wb");
    if (stream == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        // Once fdopen succeeds the stream owns data, so fclose alone closes it.
        if (stream != nullptr)
            std::fclose(stream);
        else
            close(data);
        return nullptr;
    }
    // A reader that goes away now makes writes fail with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    return stream;
}

bool LocalTimeOf(std::time_t t, std::tm* parts) {
    return localtime_r(&t, parts) != nullptr;
}

bool UtcTimeOf(std::time_t t, std::tm* parts) {
    return gmtime_r(&t, parts) != nullptr;
}

bool ReadHiddenLine(const char* prompt, std::string& line) {
    std::FILE* tty = std::fopen("/dev/tty", "r+");
    if (tty == nullptr) return false;
    int fd = fileno(tty);
    termios saved{};
    bool echoOff = tcgetattr(fd, &saved) == 0;
    if (echoOff) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
        quiet.c_lflag |= ICANON;
        // TCSAFLUSH also discards unread input typed while echo was still on.
        echoOff = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    if (!echoOff) {  // never read a password that would be echoed
        std::fclose(tty);
        return false;
    }
    std::fputs(prompt, tty);
    std::fflush(tty);
    line.clear();
    // Only a newline makes the result true; end of input first returns false, though line keeps
    // what was read.
    bool ok = false;
    for (int c; (c = std::fgetc(tty)) != EOF;) {
        if (c == '\n') {
            ok = true;
            break;
        }
        line.push_back(static_cast<char>(c));
    }
    tcsetattr(fd, TCSAFLUSH, &saved);
    std::fputs("\n", tty);
    std::fclose(tty);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return ok;
}

}  // namespace arq::console
