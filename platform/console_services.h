// The console services command-line programs need beyond the standard
// library: whether a stream is a terminal, reading a line with echo off,
// whether this user may write into a directory, opening a file by its
// std::filesystem path, binary standard output, the program's own path,
// broken-down times, which file a path names, and the requests to stop.
// Backends: posix_console/, win32/.
#ifndef ARQ_PLATFORM_CONSOLE_SERVICES_H
#define ARQ_PLATFORM_CONSOLE_SERVICES_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

namespace arq::console {

bool IsTerminal(std::FILE* stream);

// Asks on the controlling terminal with echo off. False when there is no
// terminal to ask on or the read fails.
bool ReadHiddenLine(const char* prompt, std::string& line);

// True when files can be made in directory ("" for the current one).
bool DirectoryWritable(const std::string& directory);

// fopen for a path in the host's own encoding. Mode "wbx" creates the file
// exclusively: it fails when the name exists, a link included. On failure
// errno says why.
std::FILE* OpenPath(const std::filesystem::path& path, const char* mode);

// Makes the directory path that only this user may enter (0700 from the
// start, no window with wider rights); false when it exists already or
// cannot be made, errno saying why.
bool MakePrivateDirectory(const std::filesystem::path& path);

// Moves standard output aside for data: gives a binary stream on what
// standard output was and points standard output at standard error, so that
// messages never mix with the data. A reader that goes away shows as a write
// error, not as a signal that ends the program. Null when it cannot.
std::FILE* TakeStandardOutput();

// Puts stream into binary mode, where the host tells text from binary
// (bytes written reach the reader unchanged); false when it cannot.
bool SetBinaryMode(std::FILE* stream);

// The running program's own file (/proc/self/exe on Linux, the module's
// path on Windows), with links resolved, as UTF-8 text in the host's own
// form; false when the host cannot say. Programs find what was installed
// beside them from it, never from a path compiled in.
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
bool IdentifyPath(const std::filesystem::path& path, FileIdentity* identity);

}  // namespace arq::console

#endif
