// A private directory an extract pass unpacks into when the tool, not the
// library, decides what becomes of each file: written to standard output,
// or moved into place only where no file (or only an older one) is there.
#ifndef ARQ_TOOL_STAGING_H
#define ARQ_TOOL_STAGING_H

#include <cstdio>
#include <filesystem>
#include <string>

namespace arqtool {

class StagingDirectory {
  public:
    StagingDirectory() = default;
    ~StagingDirectory();
    StagingDirectory(const StagingDirectory&) = delete;
    StagingDirectory& operator=(const StagingDirectory&) = delete;

    // Makes a fresh directory below parent that only this user may enter;
    // false with the reason in why.
    bool Make(const std::filesystem::path& parent, std::string& why);
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Copies the file's bytes to out; false when it cannot be read or written,
// with the system's words for the cause in why.
bool CopyFileTo(const std::filesystem::path& file, std::FILE* out, std::string& why);

// The path below root the library's case-blind lookup would write relative
// to: each component takes the spelling of an existing one that matches it.
// False when a component found is a symbolic link (the library never goes
// through one) or two spellings match. With exact (names that keep their
// case) each component names only the entry of its own spelling.
bool ResolveBelow(const std::filesystem::path& root, const std::string& relative, bool exact,
                  std::filesystem::path& resolved);

}  // namespace arqtool

#endif
