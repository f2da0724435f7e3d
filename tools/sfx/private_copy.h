// Temporary files the tools make for themselves: created exclusively in a
// directory handle, never through a link; and a private copy of archive bytes
// for the library to read by name, in the system's temporary directory with
// mode 0600, removed again when it goes out of scope or the program exits
// (a program that catches stop signals leaves through its normal way out).
#ifndef ARQ_TOOLS_SFX_PRIVATE_COPY_H
#define ARQ_TOOLS_SFX_PRIVATE_COPY_H

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/platform.h"

namespace arq::sfx {

// A new file in dir under a temporary name ("~" and eight digits, ".$$$"),
// made exclusively: never through a link or over a file someone put at its
// name; a taken name moves on to another. Null when none can be made; made
// holds the name.
arq::PlatStream* CreateTemporaryAt(arq::PlatDir* dir, std::string* made);

class PrivateCopy {
  public:
    PrivateCopy() = default;
    ~PrivateCopy();
    PrivateCopy(const PrivateCopy&) = delete;
    PrivateCopy& operator=(const PrivateCopy&) = delete;

    // Makes the file, empty; false, with why, when it cannot be made.
    bool Create(std::string* why);
    bool Append(std::span<const uint8_t> bytes);
    // Closes the file; false, with why, when a write or the flush failed.
    bool Finish(std::string* why);
    // Removes the file now (only while its name is still the file made here).
    void Remove();

    const std::filesystem::path& path() const { return path_; }

  private:
    arq::PlatDir* dir_ = nullptr;
    arq::PlatStream* stream_ = nullptr;
    std::string leaf_;
    arq::PlatFileId id_{};
    std::filesystem::path path_;
    bool failed_ = false;
};

}  // namespace arq::sfx

#endif
