// "-" as the archive: standard output for add and create, standard input for
// list, test and extract. Standard input is spooled into a file of a
// directory this process makes for itself in TMPDIR and read by the library
// through a reader over that open file; a new archive for standard output is
// built in such a directory and copied out through a handle this process
// opened. Nothing there is ever opened again by a name someone else could
// change, and everything goes when the command ends, a stop signal included.
#ifndef ARQ_TOOL_STANDARD_ARCHIVE_H
#define ARQ_TOOL_STANDARD_ARCHIVE_H

#include "archive_check.h"
#include "command_line.h"

namespace arqtool {

// Runs command on options; when the archive is "-", on the private file
// that stands for standard input or output.
int RunOnStandardArchive(const Options& options, int (*command)(const Options&));

// True, with name filled (its source the spooled standard input), while a
// command runs on standard input; false for any other archive.
bool StandardInputArchive(const Options& options, ArchiveName& name);

}  // namespace arqtool

#endif
