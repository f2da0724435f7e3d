// The subcommands of arq; each returns the tool's exit status.
#ifndef ARQ_TOOL_COMMANDS_H
#define ARQ_TOOL_COMMANDS_H

#include "command_line.h"

namespace arqtool {

int RunAdd(const Options& options);  // add and create
int RunList(const Options& options);
int RunTest(const Options& options);
int RunExtract(const Options& options);
int RunDelete(const Options& options);

// What every pass shows: entry lines with -v, the progress line on a
// terminal, nothing with -q.
struct DisplayChoice {
    bool entryLines;
    bool bars;  // the progress line
};
DisplayChoice ChooseDisplay(const Options& options);

}  // namespace arqtool

#endif
