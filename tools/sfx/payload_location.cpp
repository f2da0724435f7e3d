// Finding a launcher's payload and its mark in the launcher's bytes. The mark
// is looked for outside the payload, so an archive that happens to hold a
// launcher does not make any program carrying it pass for one.
#include "tools/sfx/payload_location.h"

#include <algorithm>
#include <string>

#include "platform/launcher_mark.h"
#include "platform/payload_format.h"
#include "tools/sfx/pe_resources.h"

namespace arq::sfx {

namespace {

bool HoldsMark(std::span<const uint8_t> bytes) {
    // Joined here at run time: this program's own bytes never hold the mark.
    const std::string mark = std::string(LAUNCHER_MARK_HEAD) + LAUNCHER_MARK_TAIL;
    return std::search(bytes.begin(), bytes.end(), mark.begin(), mark.end()) != bytes.end();
}

}  // namespace

bool IsWindowsExecutable(std::span<const uint8_t> bytes) {
    if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
    uint32_t offset =
        static_cast<uint32_t>(bytes[0x3C]) | (static_cast<uint32_t>(bytes[0x3D]) << 8) |
        (static_cast<uint32_t>(bytes[0x3E]) << 16) | (static_cast<uint32_t>(bytes[0x3F]) << 24);
    return offset <= bytes.size() - 4 && bytes[offset] == 'P' && bytes[offset + 1] == 'E' &&
           bytes[offset + 2] == 0 && bytes[offset + 3] == 0;
}

PayloadPlace TrailerPayload(std::span<const uint8_t> tail, uint64_t fileSize) {
    using namespace arq::win16;
    PayloadTrailer trailer;
    if (tail.size() != PAYLOAD_TRAILER_SIZE ||
        !DecodePayloadTrailer(tail.data(), fileSize, &trailer))
        return {};
    return {PayloadForm::kTrailer, fileSize - PAYLOAD_TRAILER_SIZE - trailer.size, trailer.size};
}

PayloadPlace LocatePayload(std::span<const uint8_t> file) {
    if (IsWindowsExecutable(file)) {
        PayloadView view = FindPayload(file);
        if (view.status != PeStatus::kOk) return {};
        // The reader's view lies inside the file; callers cut the file at
        // these numbers, so they are held to that once more here.
        const uint64_t offset = static_cast<uint64_t>(view.bytes.data() - file.data());
        if (offset > file.size() || view.bytes.size() > file.size() - offset) return {};
        return {PayloadForm::kResource, offset, view.bytes.size()};
    }
    if (file.size() < arq::win16::PAYLOAD_TRAILER_SIZE) return {};
    return TrailerPayload(file.last(arq::win16::PAYLOAD_TRAILER_SIZE), file.size());
}

bool CarriesLauncherMark(std::span<const uint8_t> file) {
    PayloadPlace payload = LocatePayload(file);
    if (payload.form == PayloadForm::kNone) return HoldsMark(file);
    std::span<const uint8_t> before = file.first(payload.offset);
    if (payload.form == PayloadForm::kTrailer) return HoldsMark(before);
    return HoldsMark(before) || HoldsMark(file.subspan(payload.offset + payload.size));
}

}  // namespace arq::sfx
