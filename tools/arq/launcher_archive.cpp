// Reading a launcher's payload. The launcher is opened once, through the
// platform interface with the name looked up as typed; where its payload lies
// is read through that stream, and the library reads the payload's window of
// that same stream: no copy, and no second open that a swapped name could
// turn into another file.
#include "launcher_archive.h"

#include <memory>
#include <vector>

#include "exact_lookups.h"
#include "paths.h"
#include "platform/payload_format.h"
#include "platform/platform.h"
#include "tools/sfx/payload_location.h"
#include "tools/sfx/private_copy.h"

namespace arqtool {

namespace {

constexpr uint16_t REGULAR_FILE = 0x8000;

// The launcher the last name found was, open, with where its payload lies;
// closed when another name is looked at or arq ends.
struct OpenLauncher {
    arq::PlatStream* stream = nullptr;
    arq::sfx::PayloadPlace place;
    std::unique_ptr<arq::sfx::StreamWindow> window;

    OpenLauncher() = default;
    OpenLauncher(const OpenLauncher&) = delete;
    OpenLauncher& operator=(const OpenLauncher&) = delete;
    ~OpenLauncher() { Close(); }
    void Close() {
        window.reset();
        if (stream != nullptr) arq::PlatClose(stream);
        stream = nullptr;
    }
};

OpenLauncher launcher;

bool ReadAt(arq::PlatStream* stream, uint32_t offset, uint8_t* bytes, size_t count) {
    return arq::PlatSeek(stream, static_cast<int32_t>(offset), 0) == 0 &&
           arq::PlatRead(stream, bytes, count) == count;
}

// Where the file open at stream carries its payload: a Windows launcher is
// read whole to find its resource; any other file only its last bytes, where
// a trailer would be.
arq::sfx::PayloadPlace Locate(arq::PlatStream* stream) {
    arq::StatRecord record{};
    if (arq::PlatStatStream(stream, &record) != 0 || (record.mode & REGULAR_FILE) == 0 ||
        record.size < arq::win16::PAYLOAD_TRAILER_SIZE || record.size > arq::ARQ_MAX_ARCHIVE_SIZE)
        return {};
    uint8_t head[2] = {0, 0};
    if (!ReadAt(stream, 0, head, sizeof head)) return {};
    if (head[0] == 'M' && head[1] == 'Z') {
        std::vector<uint8_t> data(record.size);
        if (!ReadAt(stream, 0, data.data(), data.size())) return {};
        return arq::sfx::LocatePayload(data);
    }
    uint8_t tail[arq::win16::PAYLOAD_TRAILER_SIZE];
    if (!ReadAt(stream, record.size - sizeof tail, tail, sizeof tail)) return {};
    return arq::sfx::TrailerPayload(tail, record.size);
}

}  // namespace

bool IsLauncherWithPayload(const std::string& file) {
    launcher.Close();
    std::string library;
    std::string why;
    if (!ToLibraryForm(file, library, why)) return false;
    arq::PlatStream* stream = nullptr;
    {
        ExactLookups exact;
        stream = arq::PlatOpen(library.c_str(), "rb");
    }
    if (stream == nullptr) return false;
    arq::sfx::PayloadPlace place = Locate(stream);
    if (place.form == arq::sfx::PayloadForm::kNone) {
        arq::PlatClose(stream);
        return false;
    }
    launcher.stream = stream;
    launcher.place = place;
    return true;
}

bool ReadThroughPayload(ArchiveName& name, std::string& error) {
    if (!name.launcher || name.source != nullptr) return true;
    if (launcher.stream == nullptr) {
        error = "cannot read the payload of the launcher " + name.shown;
        return false;
    }
    const arq::sfx::PayloadPlace& place = launcher.place;
    if (place.size == 0) {
        error = "not an archive: the launcher " + name.shown + " carries an empty payload";
        return false;
    }
    if (place.offset + place.size > arq::ARQ_MAX_ARCHIVE_SIZE) {
        error = "cannot read the payload of the launcher " + name.shown + ": it is too large";
        return false;
    }
    launcher.window = std::make_unique<arq::sfx::StreamWindow>(launcher.stream, place.offset,
                                                               static_cast<uint32_t>(place.size));
    name.source = launcher.window->Reader();
    return true;
}

std::string LauncherNotChanged(const ArchiveName& name) {
    return "cannot change " + name.shown +
           ": it is a setup launcher; change the archive it was made from and attach that again "
           "with arq-sfx";
}

}  // namespace arqtool
