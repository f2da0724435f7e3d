// Where the tool takes a password from: a prompt with echo off, the first
// line of a file, or an environment variable; never the command line.
#ifndef ARQ_TOOL_PASSWORD_H
#define ARQ_TOOL_PASSWORD_H

#include <string>

#include "command_line.h"

namespace arqtool {

// Fills password from the source options name (left empty for none). confirm
// asks twice at a prompt, for passwords that scramble new entries. False with
// a message in error when no password can be had.
bool GetPassword(const Options& options, bool confirm, std::string& password, std::string& error);

}  // namespace arqtool

#endif
