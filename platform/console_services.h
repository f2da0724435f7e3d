// The console services command-line programs need beyond the standard
// library: whether a stream is a terminal, reading a line with echo off, and
// whether this user may write into a directory. Backend: posix_console/.
#ifndef ARQ_PLATFORM_CONSOLE_SERVICES_H
#define ARQ_PLATFORM_CONSOLE_SERVICES_H

#include <cstdio>
#include <string>

namespace arq::console {

bool IsTerminal(std::FILE* stream);

// Asks on the controlling terminal with echo off. False when there is no
// terminal to ask on or the read fails.
bool ReadHiddenLine(const char* prompt, std::string& line);

// True when files can be made in directory ("" for the current one).
bool DirectoryWritable(const std::string& directory);

}  // namespace arq::console

#endif
