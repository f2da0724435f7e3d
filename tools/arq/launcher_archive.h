// A built setup launcher named as the archive: list, test and extract read
// the payload it carries (behind a Linux launcher, or in a Windows launcher's
// resources) where it lies, through the one stream the launcher was opened
// on; commands that change an archive refuse it, since a launcher is remade
// with arq-sfx, never edited in place.
#ifndef ARQ_TOOL_LAUNCHER_ARCHIVE_H
#define ARQ_TOOL_LAUNCHER_ARCHIVE_H

#include <string>

#include "archive_check.h"

namespace arqtool {

// True when file is a launcher carrying a payload. The launcher is opened
// here, once: that open stream is what the library later reads the payload
// through, whatever the name comes to mean meanwhile.
bool IsLauncherWithPayload(const std::string& file);

// For a name that is a launcher: the library reads the payload in the
// launcher opened by IsLauncherWithPayload, through a reader over its window
// (name.source), while messages keep the name the user gave. False, with
// error, when the payload cannot be read. Any other name is left as it is.
bool ReadThroughPayload(ArchiveName& name, std::string& error);

// The refusal of a command that would change a launcher.
std::string LauncherNotChanged(const ArchiveName& name);

}  // namespace arqtool

#endif
