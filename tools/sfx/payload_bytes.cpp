// The two forms a payload takes in a launcher's bytes: which kind of
// executable a launcher is, and the trailer form of a POSIX launcher.
#include <cstdint>

#include "payload_writer.h"
#include "platform/payload_format.h"

namespace arqsfx {

namespace {

// The launcher's own bytes: everything before an attached payload.
size_t LauncherLength(const std::vector<unsigned char>& bytes) {
    using namespace arq::win16;
    if (bytes.size() < PAYLOAD_TRAILER_SIZE) return bytes.size();
    PayloadTrailer trailer;
    if (!DecodePayloadTrailer(bytes.data() + bytes.size() - PAYLOAD_TRAILER_SIZE, bytes.size(),
                              &trailer))
        return bytes.size();
    return bytes.size() - PAYLOAD_TRAILER_SIZE - trailer.size;
}

}  // namespace

bool IsWindowsExecutable(const std::vector<unsigned char>& bytes) {
    if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
    uint32_t offset =
        static_cast<uint32_t>(bytes[0x3C]) | (static_cast<uint32_t>(bytes[0x3D]) << 8) |
        (static_cast<uint32_t>(bytes[0x3E]) << 16) | (static_cast<uint32_t>(bytes[0x3F]) << 24);
    return offset <= bytes.size() - 4 && bytes[offset] == 'P' && bytes[offset + 1] == 'E' &&
           bytes[offset + 2] == 0 && bytes[offset + 3] == 0;
}

std::vector<unsigned char> WithTrailer(const std::vector<unsigned char>& launcher,
                                       const std::vector<unsigned char>& archive) {
    using namespace arq::win16;
    std::vector<unsigned char> bytes(
        launcher.begin(), launcher.begin() + static_cast<long>(LauncherLength(launcher)));
    bytes.insert(bytes.end(), archive.begin(), archive.end());
    unsigned char trailer[PAYLOAD_TRAILER_SIZE];
    EncodePayloadTrailer(PayloadTrailer{static_cast<uint32_t>(archive.size()),
                                        PAYLOAD_RESOURCE_TYPE, PAYLOAD_RESOURCE_ID},
                         trailer);
    bytes.insert(bytes.end(), trailer, trailer + sizeof trailer);
    return bytes;
}

}  // namespace arqsfx
