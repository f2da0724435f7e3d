// Temporary files that an interrupted run left behind: the library's
// "CX00042.$$$" and arq-sfx's "~00000001.$$$". arq never removes them, since
// another arq may still be writing one; a command that writes in a directory
// names each in a warning, so the user can.
#ifndef ARQ_TOOL_LEFTOVER_FILES_H
#define ARQ_TOOL_LEFTOVER_FILES_H

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace arqtool {

// One leftover file, as found: in the directory handle it was found through.
struct Leftover {
    std::string shown;      // the file as the user's paths lead to it
    std::string directory;  // its directory, the same way ("." for the current one)
    std::shared_ptr<arq::PlatDir> dir;
    std::string leaf;
};

// The leftover temporary files in each directory (paths as the user typed
// them), each directory looked at once per run. Only regular files count: a
// link is never followed, nor listed.
std::vector<Leftover> FindLeftovers(const std::vector<std::string>& directories);

// The same where a writer writes: beside the archive, and in its temporary
// directory when it has one (empty: none).
std::vector<Leftover> FindWriterLeftovers(const std::string& archive,
                                          const std::string& tempDirectory);

// Warns about those of found that are still there. A writer looks before it
// takes the archive's lock and warns once it holds it: a file that another
// writer of the archive was still making has then gone into place, and its
// own temporary archive, made with the lock, was not there to be found.
void WarnAboutLeftovers(const std::vector<Leftover>& found);

// Both for the directories an extraction wrote into: destination and, unless
// flat, the directories of the entries below it, entered from the
// destination's handle and never through a link.
void WarnAboutLeftoversBelow(const std::string& destination,
                             const std::vector<std::string>& entryNames, bool flat);

}  // namespace arqtool

#endif
