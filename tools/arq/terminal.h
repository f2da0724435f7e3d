// The few terminal services the tool needs: whether a stream is a terminal,
// and reading a line with echo off. The one file of the tool that talks to
// the host directly.
#ifndef ARQ_TOOL_TERMINAL_H
#define ARQ_TOOL_TERMINAL_H

#include <cstdio>
#include <string>

namespace arqtool {

bool IsTerminal(std::FILE* stream);

// Asks on the controlling terminal with echo off. False when there is no
// terminal to ask on or the read fails.
bool ReadHiddenLine(const char* prompt, std::string& line);

}  // namespace arqtool

#endif
