// Ctrl-C, a terminate request or a hangup during a command: the library is
// asked to stop at its next chunk and puts everything back the way it was
// (temporary files removed, the archive unchanged, a target old or complete);
// arq then ends with 128 + the signal's number. A second signal of the same
// kind ends arq at once.
#ifndef ARQ_TOOL_INTERRUPTION_H
#define ARQ_TOOL_INTERRUPTION_H

#include <string>

namespace arqtool {

void CatchInterruptions();

// True once a stop signal has come.
bool Interrupted();

// 128 + the number of the first stop signal that came.
int InterruptedStatus();

// Says that the command was interrupted and what became of its files
// (outcome, may be empty); returns the exit status to end with.
int ReportInterruption(const std::string& outcome);

}  // namespace arqtool

#endif
