// The console services command-line programs need beyond the standard
// library: the program's arguments and its console output in UTF-8, whether
// a stream is a terminal and how wide it is, reading a line with echo off, whether this user may
// write into a directory, opening a file by its path, binary standard output,
// the program's own path, broken-down times, which file a path names, the
// host's letter case of file names, and the requests to stop. Paths are UTF-8 text everywhere (wide
// on Windows inside the backend). Backends: posix_console/, win32/.
#ifndef ARQ_PLATFORM_CONSOLE_SERVICES_H
#define ARQ_PLATFORM_CONSOLE_SERVICES_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace arq::console {

// The program's arguments in UTF-8, argv[0] first. POSIX hands them over as
// they are; Windows takes them from the wide command line, so any name the
// user can type arrives whole whatever the system's code page.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// ProgramArguments in the shape main() takes them, argv null-terminated; the
// texts live as long as this object.
class Utf8Arguments {
  public:
    Utf8Arguments(int argc, char** argv) : texts_(ProgramArguments(argc, argv)) {
        for (std::string& text : texts_) pointers_.push_back(text.data());
        pointers_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(texts_.size()); }
    char** argv() { return pointers_.data(); }

  private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

// Makes UTF-8 text the program writes to a console show as the characters it
// stands for (Windows: the console's output code page is UTF-8 while the
// program runs, the previous one back when it ends). Output into a file or a
// pipe stays the bytes written, on every host.
void ShowUtf8OnConsole();

bool IsTerminal(std::FILE* stream);

// The columns of the terminal stream writes to; 0 when it is no terminal or
// the host cannot say.
int TerminalColumns(std::FILE* stream);

// Asks on the controlling terminal with echo off. False when there is no
// terminal to ask on or the read fails.
bool ReadHiddenLine(const char* prompt, std::string& line);

// True when files can be made in directory ("" for the current one).
bool DirectoryWritable(const std::string& directory);

// fopen for a UTF-8 path (wide on Windows, any length). Mode "wbx" creates the file
// exclusively: it fails when the name exists, a link included. On failure
// errno says why.
std::FILE* OpenPath(const std::string& path, const char* mode);

// Makes the directory path that only this user may enter (0700 from the
// start, no window with wider rights); false when it exists already or
// cannot be made, errno saying why.
bool MakePrivateDirectory(const std::string& path);

// Moves standard output aside for data: gives a binary stream on what
// standard output was and points standard output at standard error, so that
// messages never mix with the data. A reader that goes away shows as a write
// error, not as a signal that ends the program. Null when it cannot.
std::FILE* TakeStandardOutput();

// Puts stream into binary mode, where the host tells text from binary
// (bytes written reach the reader unchanged); false when it cannot.
bool SetBinaryMode(std::FILE* stream);

// The running program's own file (/proc/self/exe on Linux, else the file
// the name it was started by leads to, as ProgramArguments noted it; the
// module's path on Windows, in UTF-8), with links resolved; false when the
// host cannot say.
// Programs find what was installed beside them from it, never from a path
// compiled in.
bool OwnProgramPath(std::string* path);

// The local and the UTC calendar time of t; false when the host cannot say.
bool LocalTimeOf(std::time_t t, std::tm* parts);
bool UtcTimeOf(std::time_t t, std::tm* parts);

// From now on, a request to stop the program (an interrupt from the
// terminal, a terminate request, a hangup) calls onStop with the signal's
// number instead of ending the program. onStop runs as a signal handler: it
// may only store to lock-free atomics. A wait such a signal interrupts is not
// resumed, so a blocked program gets to see the request; a second request of
// the same kind ends the program at once. Requests the program was started
// to ignore stay ignored.
void CatchStopRequests(void (*onStop)(int signal));

// Which file or directory path names, links followed: the same pair for two
// paths means one file. False when it cannot be told.
struct FileIdentity {
    uint64_t device;
    uint64_t inode;
    bool operator==(const FileIdentity&) const = default;
    auto operator<=>(const FileIdentity&) const = default;
};
bool IdentifyPath(const std::string& path, FileIdentity* identity);

// UTF-8 text in upper case as this host's file names compare: on Windows by
// the system's own case table (é and É name one file there), elsewhere ASCII
// only, the library's rule. Text that does not convert is ASCII-upper-cased.
std::string FileNameUpperCase(const std::string& text);

}  // namespace arq::console

#endif
