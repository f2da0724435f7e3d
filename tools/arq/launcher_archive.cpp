// Reading a launcher's payload. The library reads archives by name from their
// first byte, so the payload goes into a private copy (0600, made
// exclusively in the system's temporary directory, removed on every way out)
// rather than the library learning to read a window of another file.
#include "launcher_archive.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "interruption.h"
#include "paths.h"
#include "platform/console_services.h"
#include "platform/payload_format.h"
#include "tools/sfx/payload_location.h"
#include "tools/sfx/private_copy.h"

namespace arqtool {

namespace fs = std::filesystem;

namespace {

constexpr size_t COPY_BLOCK = 64 * 1024;

// The one copy arq makes; it goes when arq ends.
std::optional<arq::sfx::PrivateCopy> payloadCopy;

struct OpenFile {
    std::FILE* file;
    explicit OpenFile(const fs::path& path) : file(arq::console::OpenPath(path.string(), "rb")) {}
    ~OpenFile() {
        if (file != nullptr) std::fclose(file);
    }
};

bool SeekTo(std::FILE* file, uint64_t offset) {
    return offset <= static_cast<uint64_t>(std::numeric_limits<long>::max()) &&
           std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0;
}

// Where file carries its payload: a Windows launcher is read whole to find
// its resource; any other file only its last bytes, where a trailer would be.
// data gets a Windows launcher's bytes.
arq::sfx::PayloadPlace Locate(const fs::path& path, std::vector<uint8_t>* data) {
    std::error_code code;
    uint64_t size = fs::file_size(path, code);
    OpenFile in(path);
    if (code || in.file == nullptr || size < arq::win16::PAYLOAD_TRAILER_SIZE) return {};
    uint8_t head[2] = {0, 0};
    if (std::fread(head, 1, 2, in.file) != 2) return {};
    if (head[0] == 'M' && head[1] == 'Z') {
        if (size > arq::ARQ_MAX_ARCHIVE_SIZE || !SeekTo(in.file, 0)) return {};
        data->resize(static_cast<size_t>(size));
        if (std::fread(data->data(), 1, data->size(), in.file) != data->size()) return {};
        return arq::sfx::LocatePayload(*data);
    }
    uint8_t tail[arq::win16::PAYLOAD_TRAILER_SIZE];
    if (!SeekTo(in.file, size - sizeof tail) ||
        std::fread(tail, 1, sizeof tail, in.file) != sizeof tail)
        return {};
    return arq::sfx::TrailerPayload(tail, size);
}

bool CopyRange(const fs::path& path, const arq::sfx::PayloadPlace& place,
               arq::sfx::PrivateCopy& copy) {
    OpenFile in(path);
    if (in.file == nullptr || !SeekTo(in.file, place.offset)) return false;
    std::vector<uint8_t> block(COPY_BLOCK);
    for (uint64_t left = place.size; left > 0;) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        if (Interrupted() || std::fread(block.data(), 1, want, in.file) != want) return false;
        if (!copy.Append(std::span<const uint8_t>(block.data(), want))) return false;
        left -= want;
    }
    return true;
}

// The copy's path is the system's temporary directory, not a name the user
// typed: on Windows it starts with a drive, which the library takes as one;
// on a host that separates with '/', it is checked like any other path.
bool CopyInLibraryForm(const fs::path& path, std::string& library, std::string& why) {
    if (fs::path::preferred_separator == '/') return ToLibraryForm(path.string(), library, why);
    library = path.string();
    for (char& c : library)
        if (c == '/') c = '\\';
    return true;
}

}  // namespace

bool IsLauncherWithPayload(const fs::path& file) {
    std::vector<uint8_t> data;
    return Locate(file, &data).form != arq::sfx::PayloadForm::kNone;
}

bool ReadThroughPayload(ArchiveName& name, std::string& error) {
    if (!name.launcher) return true;
    std::vector<uint8_t> data;
    arq::sfx::PayloadPlace place = Locate(name.onDisk, &data);
    if (place.form == arq::sfx::PayloadForm::kNone) {
        error = "cannot read the payload of the launcher " + name.shown;
        return false;
    }
    if (place.size == 0) {
        error = "not an archive: the launcher " + name.shown + " carries an empty payload";
        return false;
    }
    std::string why;
    payloadCopy.reset();
    arq::sfx::PrivateCopy& copy = payloadCopy.emplace();
    bool copied = copy.Create(&why);
    if (copied && place.form == arq::sfx::PayloadForm::kResource)
        copied = copy.Append(std::span<const uint8_t>(data).subspan(place.offset, place.size));
    else if (copied)
        copied = CopyRange(name.onDisk, place, copy);
    if (copied) copied = copy.Finish(&why);
    if (!copied || !CopyInLibraryForm(copy.path(), name.library, why)) {
        error = "cannot read the payload of the launcher " + name.shown + ": " +
                (why.empty() ? "copying it failed" : why);
        payloadCopy.reset();
        return false;
    }
    name.onDisk = copy.path();
    return true;
}

std::string LauncherNotChanged(const ArchiveName& name) {
    return "cannot change " + name.shown +
           ": it is a setup launcher; change the archive it was made from and attach that again "
           "with arq-sfx";
}

}  // namespace arqtool
