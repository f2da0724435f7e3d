// Archive diagnosis. Where a walk stopped is worked out from the headers read
// before it (each header is 41 bytes plus its name, followed by its data), so
// the user learns whether the file is cut short or damaged, and after which
// entry.
#include "archive_check.h"

#include <arq.hpp>

#include "messages.h"
#include "paths.h"

namespace arqtool {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t HEADER_BYTES = arq::ARQ_HEADER_SIZE;

}  // namespace

bool ResolveArchive(const std::string& given, ArchiveName& name, std::string& error) {
    name = ArchiveName();
    name.shown = ArchiveFileName(given);
    std::string why;
    if (!ToLibraryForm(name.shown, name.library, why)) {
        error = "cannot use the archive name " + name.shown + ": " + why;
        return false;
    }
    if (!name.library.empty() && name.library.back() == '\\') {
        error = "the archive name " + given + " names a directory";
        return false;
    }
    fs::path found;
    switch (LookUpLikeLibrary(fs::path(name.shown), &found)) {
        case Lookup::Missing:
            name.onDisk = fs::path(name.shown);
            break;
        case Lookup::Found:
            name.onDisk = found;
            name.exists = true;
            break;
        case Lookup::Ambiguous:
            error = "cannot use the archive " + name.shown +
                    ": several files have this name in different letter case";
            return false;
    }
    return true;
}

bool CheckReadable(const ArchiveName& name, std::string& error) {
    if (!name.exists) {
        error = "cannot open archive " + name.shown + ": no such file";
        return false;
    }
    std::error_code code;
    fs::file_status status = fs::status(name.onDisk, code);
    if (code) {
        error = "cannot open archive " + name.shown + ": " + Reason(code);
        return false;
    }
    if (fs::is_directory(status)) {
        error = "cannot open archive " + name.shown + ": it is a directory";
        return false;
    }
    if (!fs::is_regular_file(status)) {
        error = "not an archive: " + name.shown + " (not a regular file)";
        return false;
    }
    // The library removes an empty archive file when its session closes;
    // an empty file the user points at is not ours to remove.
    if (fs::file_size(name.onDisk, code) == 0 && !code) {
        error = "not an archive: " + name.shown + " (the file is empty)";
        return false;
    }
    return true;
}

std::string DescribeScanEnd(int16_t result, const std::vector<ListedEntry>& entries,
                            uint64_t fileSize, const std::string& shown) {
    if (result == arq::ARQ_OK || result == arq::ARQ_END_OF_ARCHIVE) return "";
    if (entries.empty()) {
        if (result == arq::ARQ_BAD_VERSION)
            return shown + ": the first entry needs a newer version of the format";
        if (result == arq::ARQ_BAD_HEADER || result == arq::ARQ_BAD_ARCHIVE)
            return "not an archive: " + shown;
        return "cannot read archive " + shown + ": " + ResultWords(result);
    }
    uint64_t offset = 0;
    for (const ListedEntry& e : entries) offset += HEADER_BYTES + e.name.size() + e.compressedSize;
    const std::string last = DisplayName(entries.back().name);
    if (offset > fileSize) return shown + " is truncated: entry " + last + " is cut short";
    if (result == arq::ARQ_BAD_VERSION)
        return shown + ": the entry after " + last + " needs a newer version of the format";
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
        result = session.Open(name.library, arq::ARQ_OPEN_READ_ONLY);
        if (result != arq::ARQ_OK)
            return "cannot open archive " + name.shown + ": " + ResultWords(result);
        result = session.List(entries);
    }
    std::error_code code;
    size = fs::file_size(name.onDisk, code);
    if (code) size = 0;
    return DescribeScanEnd(result, entries, size, name.shown);
}

std::string DiagnoseArchive(const ArchiveName& name) {
    std::vector<ListedEntry> entries;
    uint64_t size = 0;
    return ReadArchive(name, entries, size);
}

}  // namespace arqtool
