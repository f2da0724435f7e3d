// Help and version texts of the arq tool.
#ifndef ARQ_TOOL_HELP_H
#define ARQ_TOOL_HELP_H

#include "command_line.h"

namespace arqtool {

void PrintHelp(Command command);  // Command::None: the tool's own help
void PrintVersion();

}  // namespace arqtool

#endif
