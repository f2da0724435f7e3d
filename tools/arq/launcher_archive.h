// A built setup launcher named as the archive: list, test and extract read
// the payload it carries (behind a Linux launcher, or in a Windows launcher's
// resources) from a private copy; commands that change an archive refuse it,
// since a launcher is remade with arq-sfx, never edited in place.
#ifndef ARQ_TOOL_LAUNCHER_ARCHIVE_H
#define ARQ_TOOL_LAUNCHER_ARCHIVE_H

#include <filesystem>
#include <string>

#include "archive_check.h"

namespace arqtool {

// True when file is a launcher carrying a payload.
bool IsLauncherWithPayload(const std::filesystem::path& file);

// For a name that is a launcher: the library reads a private copy of its
// payload (made once, removed when arq ends), and name points there while
// messages keep the name the user gave. False, with error, when the payload
// cannot be copied. Any other name is left as it is.
bool ReadThroughPayload(ArchiveName& name, std::string& error);

// The refusal of a command that would change a launcher.
std::string LauncherNotChanged(const ArchiveName& name);

}  // namespace arqtool

#endif
