// What the tools read archives through and keep private copies in: readers
// the library reads a window of an open stream or of memory through (no copy,
// no name), temporary files created exclusively in a directory handle, and a
// directory of the process's own in the system's temporary directory, used
// only through its handles and removed through them when it goes.
#ifndef ARQ_TOOLS_SFX_PRIVATE_COPY_H
#define ARQ_TOOLS_SFX_PRIVATE_COPY_H

#include <arq.hpp>

#include <cstdint>
#include <span>
#include <string>

#include "platform/platform.h"

namespace arq::sfx {

// A new file in dir under a temporary name ("~" and eight digits, ".$$$"),
// made exclusively: never through a link or over a file someone put at its
// name; a taken name moves on to another. Null when none can be made; made
// holds the name.
arq::PlatStream* CreateTemporaryAt(arq::PlatDir* dir, std::string* made);

// The library's reader over size bytes of an open stream from offset (a
// launcher's payload inside the launcher, a copy in a file of its own). The
// stream stays the caller's and must stay open while the reader is in use.
class StreamWindow {
  public:
    StreamWindow(arq::PlatStream* stream, uint64_t offset, uint32_t size);
    StreamWindow(const StreamWindow&) = delete;
    StreamWindow& operator=(const StreamWindow&) = delete;

    const arq::ArqReader* Reader() const { return &reader_; }
    // count bytes from offset in the window; fewer where it ends or fails.
    std::string BytesAt(uint64_t offset, size_t count);

  private:
    static size_t Read(void* context, void* buffer, size_t count);
    static int Seek(void* context, uint32_t offset);

    arq::PlatStream* stream_;
    uint64_t offset_;
    uint32_t at_ = 0;
    arq::ArqReader reader_;
};

// The library's reader over bytes in memory, which must outlive it.
class MemoryWindow {
  public:
    explicit MemoryWindow(std::span<const uint8_t> bytes);
    MemoryWindow(const MemoryWindow&) = delete;
    MemoryWindow& operator=(const MemoryWindow&) = delete;

    const arq::ArqReader* Reader() const { return &reader_; }

  private:
    static size_t Read(void* context, void* buffer, size_t count);
    static int Seek(void* context, uint32_t offset);

    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
    arq::ArqReader reader_;
};

// A directory of this process's own in the system's temporary directory:
// made exclusively under a random name, mode 0700, opened without following
// a link, and kept only when the open directory is owned by this user and
// admits no one else. Whatever else may write to the temporary directory, or
// wherever a link there leads, nothing is ever opened in it again by name:
// the files inside are made and read through the handle, and while it lives
// its path (Path) names it for the library too, resolved from the handle
// (where others could change that path, it is not used by path at all). Its
// files and itself are removed through the handles when it goes, each only
// while its name still means what this process made.
class PrivateDirectory {
  public:
    PrivateDirectory() = default;
    ~PrivateDirectory();
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;

    // False, with why, when none can be made. With steadyPath the directory
    // is also to be used by its path (Path), which must then be one no other
    // user can change: a TMPDIR that others may write to without the sticky
    // bit, or that lies below such a directory, gives way to the system's
    // /tmp under the same test, and fallback says so; when that fails too,
    // nothing is made.
    bool Make(std::string* why, bool steadyPath = false, std::string* fallback = nullptr);
    // A new file in it, open for reading and writing: without a name where
    // the host has such files, else under leaf, made exclusively. Removed
    // with the directory. Null when it cannot be made.
    arq::PlatStream* CreateFile(const std::string& leaf);
    // A file the library made in it (by the name below Path), opened
    // through the handle without following a link, and removed with the
    // directory. Null when there is none.
    arq::PlatStream* OpenMade(const std::string& leaf);
    // The directory's path in the library's form, ending in a separator.
    const std::string& Path() const { return path_; }
    // Removes what it holds and itself now.
    void Remove();

  private:
    bool MakeIn(const char* given, bool steadyPath, bool* unsteady, std::string* why);
    void NoteFile(arq::PlatStream* stream, const std::string& leaf);

    arq::PlatDir* parent_ = nullptr;
    arq::PlatDir* dir_ = nullptr;
    std::string leaf_;
    std::string path_;
    struct Made {
        std::string leaf;
        arq::PlatFileId id;
    };
    Made files_[2];
    int fileCount_ = 0;
};

}  // namespace arq::sfx

#endif
