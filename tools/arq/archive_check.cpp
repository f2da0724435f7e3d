// Archive diagnosis. Where a walk stopped is worked out from the headers read
// before it (each header is 41 bytes plus its name, followed by its data), so
// the user learns whether the file is cut short or damaged, and after which
// entry. The archive is found, checked and read again only through the
// platform interface, its name looked up the way the library looks it up.
#include "archive_check.h"

#include <arq.hpp>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "exact_lookups.h"
#include "launcher_archive.h"
#include "messages.h"
#include "paths.h"
#include "platform/platform.h"
#include "tools/sfx/typed_paths.h"

namespace arqtool {

namespace {

constexpr uint64_t HEADER_BYTES = arq::ARQ_HEADER_SIZE;
constexpr unsigned char SIGNATURE[4] = {0x67, 0x57, 0x04, 0x01};
constexpr size_t VERSION_NEEDED_AT = 5;

// count bytes of the archive from offset; fewer (or none) where it ends or
// cannot be read. A reader is read as the library reads it; a file is
// the one the library read, in its own spelling.
std::string BytesAt(const ArchiveName& name, uint64_t offset, size_t count) {
    std::string bytes;
    if (name.source != nullptr) {
        const arq::ArqReader& reader = *name.source;
        if (offset >= reader.size ||
            reader.seek(reader.context, static_cast<uint32_t>(offset)) != 0)
            return bytes;
        bytes.resize(count);
        size_t done = 0;
        while (done < count) {
            size_t got = reader.read(reader.context, bytes.data() + done, count - done);
            if (got == 0 || got > count - done) break;
            done += got;
        }
        bytes.resize(done);
        return bytes;
    }
    if (offset > arq::ARQ_MAX_ARCHIVE_SIZE) return bytes;
    ExactLookups exact;
    arq::PlatStream* in = arq::PlatOpen(name.library.c_str(), "rb");
    if (in == nullptr) return bytes;
    if (arq::PlatSeek(in, static_cast<int32_t>(offset), 0) == 0) {
        bytes.resize(count);
        bytes.resize(arq::PlatRead(in, bytes.data(), count));
    }
    arq::PlatClose(in);
    return bytes;
}

// How the library's lookup, which ignores letter case, sees the last
// component of path: found gets the path with the entry's own spelling. The
// directory part is taken as typed.
Lookup FindAsLibraryWould(const std::string& path, std::string* found) {
    std::string directory, leaf, platform, why;
    arqsfx::SplitPath(path, &directory, &leaf);
    if (leaf.empty()) return Lookup::Missing;
    ExactLookups exact;
    if (!arqsfx::ToPlatformForm(directory.empty() ? "." : directory, &platform, &why))
        return Lookup::Missing;
    arq::PlatDir* dir = arq::PlatDirOpen(platform.c_str());
    if (dir == nullptr) return Lookup::Missing;
    // The entries whose names match the leaf, ignoring case.
    const std::string wanted = UpperCase(leaf);
    std::string spelling;
    int matches = 0;
    arq::PlatListing* listing = arq::PlatDirList(dir);
    arq::PlatDirClose(dir);
    for (size_t i = 0, n = arq::PlatListingCount(listing); i < n; ++i) {
        const char* name = arq::PlatListingEntry(listing, i)->name;
        if (UpperCase(name) != wanted) continue;
        ++matches;
        spelling = name;
    }
    arq::PlatListingFree(listing);
    if (matches == 0) return Lookup::Missing;
    if (matches > 1) return Lookup::Ambiguous;
    *found = arqsfx::JoinPath(directory, spelling);
    return Lookup::Found;
}

// The stat record of a path the user typed, links followed; false when it
// cannot be had (errno then says why, where the host tells).
bool StatTyped(const std::string& path, arq::StatRecord* record) {
    std::string platform, why;
    if (!arqsfx::ToPlatformForm(path, &platform, &why)) return false;
    ExactLookups exact;
    return arq::PlatStat(platform.c_str(), record) == 0;
}

bool StartsWithSignature(const std::string& header) {
    return header.size() >= sizeof SIGNATURE &&
           std::memcmp(header.data(), SIGNATURE, sizeof SIGNATURE) == 0;
}

// "needs version 4.0 of the format" from the header's version-needed byte;
// the bare fact when the header cannot be read again.
std::string NeedsVersion(const std::string& header) {
    if (header.size() <= VERSION_NEEDED_AT) return "needs a newer version of the format";
    auto needed = static_cast<unsigned char>(header[VERSION_NEEDED_AT]);
    return "needs version " + std::to_string(needed >> 4) + "." + std::to_string(needed & 0xF) +
           " of the format (this arq reads up to 3.1)";
}

}  // namespace

bool ResolveArchive(const std::string& given, ArchiveName& name, std::string& error) {
    name = ArchiveName();
    // A file that exists under the very name given is the archive, extension
    // or not; only a name that finds no file gets ".arq" (a directory of that
    // name is no archive, so "product" still means product.arq beside it).
    std::string givenDirectory, givenLeaf, asGiven;
    arqsfx::SplitPath(given, &givenDirectory, &givenLeaf);
    arq::StatRecord record{};
    if (!arq::ArqHasExtension(givenLeaf.c_str()) &&
        FindAsLibraryWould(given, &asGiven) == Lookup::Found &&
        !(StatTyped(asGiven, &record) && (record.mode & 0x4000) != 0)) {
        name.shown = given;
    } else {
        name.shown = ArchiveFileName(given);
    }
    std::string why;
    if (!ToLibraryForm(name.shown, name.library, why)) {
        error = "cannot use the archive name " + name.shown + ": " + why;
        return false;
    }
    if (!name.library.empty() && name.library.back() == '\\') {
        error = "the archive name " + given + " names a directory";
        return false;
    }
    std::string found;
    switch (FindAsLibraryWould(name.shown, &found)) {
        case Lookup::Missing:
            name.onDisk = name.shown;
            break;
        case Lookup::Found:
            // The library is given the file's own spelling, so that it opens
            // this very file however it looks names up.
            name.onDisk = found;
            if (!ToLibraryForm(found, name.library, why)) {
                error = "cannot use the archive name " + name.shown + ": " + why;
                return false;
            }
            name.exists = true;
            name.launcher = IsLauncherWithPayload(found);
            break;
        case Lookup::Ambiguous:
            error = "cannot use the archive " + name.shown +
                    ": several files have this name in different letter case";
            return false;
    }
    return true;
}

bool CheckReadable(const ArchiveName& name, std::string& error) {
    if (name.source != nullptr) {
        if (name.source->size > 0) return true;
        error = "not an archive: " + name.shown + " (the file is empty)";
        return false;
    }
    if (!name.exists) {
        error = "cannot open archive " + name.shown + ": no such file";
        return false;
    }
    arq::StatRecord record{};
    errno = 0;
    if (!StatTyped(name.onDisk, &record)) {
        int cause = errno;
        error = "cannot open archive " + name.shown + ": " +
                (cause != 0 ? Reason(std::error_code(cause, std::generic_category()))
                            : std::string("it cannot be read"));
        return false;
    }
    if ((record.mode & 0x4000) != 0) {
        error = "cannot open archive " + name.shown + ": it is a directory";
        return false;
    }
    if ((record.mode & 0x8000) == 0) {
        error = "not an archive: " + name.shown + " (not a regular file)";
        return false;
    }
    // The library removes an empty archive file when its session closes;
    // an empty file the user points at is not ours to remove.
    if (record.size == 0) {
        error = "not an archive: " + name.shown + " (the file is empty)";
        return false;
    }
    return true;
}

uint64_t ArchiveSize(const ArchiveName& name) {
    if (name.source != nullptr) return name.source->size;
    ExactLookups exact;
    arq::StatRecord record{};
    return arq::PlatStat(name.library.c_str(), &record) == 0 ? record.size : 0;
}

bool ArchiveIsGone(const ArchiveName& name) {
    std::string directory, leaf, platform, why;
    arqsfx::SplitPath(name.onDisk, &directory, &leaf);
    ExactLookups exact;
    if (leaf.empty() ||
        !arqsfx::ToPlatformForm(directory.empty() ? "." : directory, &platform, &why))
        return false;
    arq::PlatDir* dir = arq::PlatDirOpen(platform.c_str());
    if (dir == nullptr) return false;
    arq::PlatListing* listing = arq::PlatDirList(dir);
    arq::PlatDirClose(dir);
    if (listing == nullptr) return false;
    bool there = false;
    for (size_t i = 0, n = arq::PlatListingCount(listing); i < n && !there; ++i)
        there = leaf == arq::PlatListingEntry(listing, i)->name;
    arq::PlatListingFree(listing);
    return !there;
}

std::string ArchiveDirectory(const ArchiveName& name) {
    std::string directory, leaf;
    arqsfx::SplitPath(name.onDisk, &directory, &leaf);
    return directory;
}

std::string DescribeScanEnd(int16_t result, const std::vector<ListedEntry>& entries,
                            uint64_t fileSize, const ArchiveName& name) {
    const std::string& shown = name.shown;
    if (result == arq::ARQ_OK || result == arq::ARQ_END_OF_ARCHIVE) return "";
    if (entries.empty()) {
        std::string header = BytesAt(name, 0, HEADER_BYTES);
        if (result == arq::ARQ_BAD_VERSION)
            return shown + ": the first entry " + NeedsVersion(header);
        // A file that starts like an archive is one, damaged; anything else
        // is some other kind of file.
        if ((result == arq::ARQ_BAD_HEADER || result == arq::ARQ_BAD_ARCHIVE) &&
            StartsWithSignature(header))
            return shown + " is damaged: its first entry header is not valid";
        if (result == arq::ARQ_BAD_HEADER || result == arq::ARQ_BAD_ARCHIVE)
            return "not an archive: " + shown;
        return "cannot read archive " + shown + ": " + ResultWords(result);
    }
    uint64_t offset = 0;
    for (const ListedEntry& e : entries) offset += HEADER_BYTES + e.name.size() + e.compressedSize;
    const std::string last = DisplayName(entries.back().name);
    if (offset > fileSize) return shown + " is truncated: entry " + last + " is cut short";
    if (result == arq::ARQ_BAD_VERSION)
        return shown + ": the entry after " + last + " " +
               NeedsVersion(BytesAt(name, offset, HEADER_BYTES));
    if (offset + 8 > fileSize ||
        (offset + HEADER_BYTES > fileSize && result == arq::ARQ_BAD_HEADER))
        return shown + " is truncated after entry " + last;
    if (result == arq::ARQ_BAD_HEADER || result == arq::ARQ_BAD_ARCHIVE)
        return shown + " is damaged: the entry header after " + last + " is not valid";
    return "cannot read archive " + shown + " after entry " + last + ": " + ResultWords(result);
}

std::string ReadArchive(const ArchiveName& name, std::vector<ListedEntry>& entries,
                        uint64_t& size) {
    int16_t result;
    {
        LibrarySession session;
        result = name.source != nullptr
                     ? session.OpenReader(*name.source, name.shown, arq::ARQ_OPEN_READ_ONLY)
                     : session.Open(name.library, arq::ARQ_OPEN_READ_ONLY | OPEN_AS_RESOLVED);
        if (result != arq::ARQ_OK)
            return "cannot open archive " + name.shown + ": " + ResultWords(result);
        result = session.List(entries);
    }
    size = ArchiveSize(name);
    return DescribeScanEnd(result, entries, size, name);
}

std::string DiagnoseArchive(const ArchiveName& name) {
    std::vector<ListedEntry> entries;
    uint64_t size = 0;
    return ReadArchive(name, entries, size);
}

}  // namespace arqtool
