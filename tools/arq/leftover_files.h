// Temporary files that an interrupted run left behind: the library's
// "CX00042.$$$" and arq-sfx's "~00000001.$$$". arq never removes them, since
// another arq may still be writing one; a command that writes in a directory
// names each in a warning, so the user can.
#ifndef ARQ_TOOL_LEFTOVER_FILES_H
#define ARQ_TOOL_LEFTOVER_FILES_H

#include <filesystem>
#include <string>
#include <vector>

namespace arqtool {

// The leftover temporary files in each directory, each directory looked at
// once per run.
std::vector<std::filesystem::path> FindLeftovers(
    const std::vector<std::filesystem::path>& directories);

// The same where a writer writes: beside the archive, and in its temporary
// directory when it has one (empty: none).
std::vector<std::filesystem::path> FindWriterLeftovers(const std::filesystem::path& archive,
                                                       const std::string& tempDirectory);

// Warns about those of found that are still there. A writer looks before it
// takes the archive's lock and warns once it holds it: a file that another
// writer of the archive was still making has then gone into place, and its
// own temporary archive, made with the lock, was not there to be found.
void WarnAboutLeftovers(const std::vector<std::filesystem::path>& found);

// Both for the directories an extraction wrote into: destination and, unless
// flat, the directories of the entries below it.
void WarnAboutLeftoversBelow(const std::filesystem::path& destination,
                             const std::vector<std::string>& entryNames, bool flat);

}  // namespace arqtool

#endif
