// Paths a user types (arq-sfx's archive, launcher and output; arq's archive
// and directories) in the form the platform layer takes, and taken apart
// into a directory and a final name without touching the disk.
#ifndef ARQ_TOOLS_SFX_TYPED_PATHS_H
#define ARQ_TOOLS_SFX_TYPED_PATHS_H

#include <string>

namespace arqsfx {

// The platform's form of a host path the user typed; false, with why, when
// the platform could not name it.
bool ToPlatformForm(const std::string& typed, std::string* platform, std::string* why);

// typed split at its last separator: the directory ("" when there is none,
// "/" for the root) and the final name ("" when typed ends in a separator).
void SplitPath(const std::string& typed, std::string* directory, std::string* leaf);

// A name inside directory ("" for the current one), in the host's form.
std::string JoinPath(const std::string& directory, const std::string& leaf);

// The path with "." parts dropped and each ".." taking away the part before
// it where there is one, so a message shows the launcher's own path.
std::string LexicallyNormal(const std::string& path);

}  // namespace arqsfx

#endif
