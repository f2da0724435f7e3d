// Archive diagnosis. Where a walk stopped is worked out from the headers read
// before it (each header is 41 bytes plus its name, followed by its data), so
// the user learns whether the file is cut short or damaged, and after which
// entry.
#include "archive_check.h"

#include <arq.hpp>

#include <cstdio>
#include <cstring>

#include "launcher_archive.h"
#include "messages.h"
#include "paths.h"
#include "platform/console_services.h"

namespace arqtool {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t HEADER_BYTES = arq::ARQ_HEADER_SIZE;
constexpr unsigned char SIGNATURE[4] = {0x67, 0x57, 0x04, 0x01};
constexpr size_t VERSION_NEEDED_AT = 5;

// count bytes of the file from offset; fewer (or none) where it ends or
// cannot be read.
std::string BytesAt(const fs::path& file, uint64_t offset, size_t count) {
    std::string bytes;
    std::FILE* in = arq::console::OpenPath(file.string(), "rb");
    if (in == nullptr) return bytes;
    if (offset <= arq::ARQ_MAX_ARCHIVE_SIZE &&
        std::fseek(in, static_cast<long>(offset), SEEK_SET) == 0) {
        bytes.resize(count);
        bytes.resize(std::fread(bytes.data(), 1, count, in));
    }
    std::fclose(in);
    return bytes;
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
    fs::path asGiven;
    std::error_code code;
    if (!arq::ArqHasExtension(HostPath(given).filename().string().c_str()) &&
        LookUpLikeLibrary(HostPath(given), &asGiven) == Lookup::Found &&
        !fs::is_directory(asGiven, code)) {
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
    fs::path found;
    switch (LookUpLikeLibrary(HostPath(name.shown), &found)) {
        case Lookup::Missing:
            name.onDisk = HostPath(name.shown);
            break;
        case Lookup::Found:
            name.onDisk = found;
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
                            uint64_t fileSize, const ArchiveName& name) {
    const std::string& shown = name.shown;
    if (result == arq::ARQ_OK || result == arq::ARQ_END_OF_ARCHIVE) return "";
    if (entries.empty()) {
        std::string header = BytesAt(name.onDisk, 0, HEADER_BYTES);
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
               NeedsVersion(BytesAt(name.onDisk, offset, HEADER_BYTES));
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
        result = session.Open(name.library, arq::ARQ_OPEN_READ_ONLY | OPEN_AS_RESOLVED);
        if (result != arq::ARQ_OK)
            return "cannot open archive " + name.shown + ": " + ResultWords(result);
        result = session.List(entries);
    }
    std::error_code code;
    size = fs::file_size(name.onDisk, code);
    if (code) size = 0;
    return DescribeScanEnd(result, entries, size, name);
}

std::string DiagnoseArchive(const ArchiveName& name) {
    std::vector<ListedEntry> entries;
    uint64_t size = 0;
    return ReadArchive(name, entries, size);
}

}  // namespace arqtool
