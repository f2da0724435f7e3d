// Finding the archive file the way the library will, and telling the user in
// plain words why an archive cannot be read: missing, not an archive,
// truncated, damaged, or made by a newer version.
#ifndef ARQ_TOOL_ARCHIVE_CHECK_H
#define ARQ_TOOL_ARCHIVE_CHECK_H

#include <arq.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "library_session.h"

namespace arqtool {

// The archive named on the command line in its three forms.
struct ArchiveName {
    std::string shown;    // as the user wrote it, ".arq" added when no such file
                          // exists and the name has no extension
    std::string onDisk;   // the file the library will open (UTF-8, the host's form, in
                          // the file's own spelling when it exists)
    std::string library;  // the same in the library's form
    bool exists = false;
    bool launcher = false;  // a setup launcher carrying a payload (launcher_archive.h)
    // Set: the library reads the archive through this reader, not by name (a
    // launcher's payload, standard input); it lives as long as the command.
    const arq::ArqReader* source = nullptr;
};

// The tool has settled the extension itself (see ResolveArchive): every
// session opens the name as it is.
constexpr uint16_t OPEN_AS_RESOLVED = arq::ARQ_OPEN_AS_NAMED;

// Fills name from the user's words. False with a message when the name cannot
// be used at all (characters the library cannot carry, two files matching it).
bool ResolveArchive(const std::string& given, ArchiveName& name, std::string& error);

// For reading commands: the archive must exist, be a file and not be empty.
bool CheckReadable(const ArchiveName& name, std::string& error);

// The archive's size in bytes now (its reader's, or its file's); 0 when it
// cannot be told.
uint64_t ArchiveSize(const ArchiveName& name);

// True when nothing is left under the archive's own name (after a pass that
// may have removed it); false also when that cannot be told.
bool ArchiveIsGone(const ArchiveName& name);

// The directory the archive lies in, as the user wrote it ("" for the
// current one).
std::string ArchiveDirectory(const ArchiveName& name);

// Why a walk over the archive ended early, from the entries read before it
// and the bytes of the header it stopped at (file: the archive on disk).
std::string DescribeScanEnd(int16_t result, const std::vector<ListedEntry>& entries,
                            uint64_t fileSize, const ArchiveName& name);

// Lists the archive in a session of its own into entries (size: the file's)
// and describes what ends the walk; empty when the archive reads to its end.
// No session may be open.
std::string ReadArchive(const ArchiveName& name, std::vector<ListedEntry>& entries, uint64_t& size);
std::string DiagnoseArchive(const ArchiveName& name);

}  // namespace arqtool

#endif
