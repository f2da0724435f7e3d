// "-" as the archive: standard output for add and create, standard input for
// list, test and extract. The archive then lives in a private temporary file
// (in a directory only this user may enter, in TMPDIR or /tmp) that the
// command works on as on any archive file; the file is removed afterwards
// whatever way the command ends, a stop signal included.
#ifndef ARQ_TOOL_STANDARD_ARCHIVE_H
#define ARQ_TOOL_STANDARD_ARCHIVE_H

#include "command_line.h"

namespace arqtool {

// Runs command on options; when the archive is "-", on the private file
// that stands for standard input or output.
int RunOnStandardArchive(const Options& options, int (*command)(const Options&));

}  // namespace arqtool

#endif
