/* The payload a launcher carries: the resource that holds the archive, and on
   POSIX, where executables carry no resources, the layout of a payload
   appended behind the executable: the archive's bytes, then a 16-byte trailer
   naming their size and the resource they stand for. The attach tool writes
   it; the backend's resource services read it through /proc/self/exe. The
   resource script includes this file too, so its C++ part is hidden from it. */
#ifndef ARQ_PLATFORM_PAYLOAD_FORMAT_H
#define ARQ_PLATFORM_PAYLOAD_FORMAT_H

#define PAYLOAD_RESOURCE_TYPE 256
#define PAYLOAD_RESOURCE_ID 100

#ifndef RC_INVOKED

#include <cstdint>
#include <cstring>

namespace arq::win16 {

// Trailer, all integers little-endian:
//   offset 0: uint32 payload size (the bytes right before the trailer)
//   offset 4: uint16 resource type
//   offset 6: uint16 resource id
//   offset 8: the 8 magic bytes below
inline constexpr uint32_t PAYLOAD_TRAILER_SIZE = 16;
inline constexpr char PAYLOAD_TRAILER_MAGIC[8] = {'A', 'R', 'Q', 'P', 'A', 'Y', 'L', '1'};
// Archives stay below 2 GiB.
inline constexpr uint32_t PAYLOAD_MAX_SIZE = 0x7FFFFFFFu - PAYLOAD_TRAILER_SIZE;

struct PayloadTrailer {
    uint32_t size;
    uint16_t type;
    uint16_t id;
};

inline void EncodePayloadTrailer(const PayloadTrailer& trailer, unsigned char* out) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(trailer.size >> (8 * i));
    out[4] = static_cast<unsigned char>(trailer.type);
    out[5] = static_cast<unsigned char>(trailer.type >> 8);
    out[6] = static_cast<unsigned char>(trailer.id);
    out[7] = static_cast<unsigned char>(trailer.id >> 8);
    std::memcpy(out + 8, PAYLOAD_TRAILER_MAGIC, sizeof PAYLOAD_TRAILER_MAGIC);
}

// Reads the trailer at the end of a file of fileSize bytes. False when the
// magic is missing or the size does not fit in front of the trailer.
inline bool DecodePayloadTrailer(const unsigned char* in, uint64_t fileSize,
                                 PayloadTrailer* trailer) {
    if (fileSize < PAYLOAD_TRAILER_SIZE) return false;
    if (std::memcmp(in + 8, PAYLOAD_TRAILER_MAGIC, sizeof PAYLOAD_TRAILER_MAGIC) != 0) return false;
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size |= static_cast<uint32_t>(in[i]) << (8 * i);
    if (size > PAYLOAD_MAX_SIZE || size > fileSize - PAYLOAD_TRAILER_SIZE) return false;
    trailer->size = size;
    trailer->type = static_cast<uint16_t>(in[4] | (in[5] << 8));
    trailer->id = static_cast<uint16_t>(in[6] | (in[7] << 8));
    return true;
}

// What the end of a file says about its payload: none (no trailer, or a size
// past the archive limit), a whole one, or one whose trailer names more bytes
// than stand in front of it, a setup file that was cut short in a copy.
enum class PayloadState : uint8_t { None, Whole, Cut };

inline PayloadState ClassifyPayloadTrailer(const unsigned char* in, uint64_t fileSize,
                                           PayloadTrailer* trailer) {
    if (DecodePayloadTrailer(in, fileSize, trailer)) return PayloadState::Whole;
    if (fileSize < PAYLOAD_TRAILER_SIZE ||
        std::memcmp(in + 8, PAYLOAD_TRAILER_MAGIC, sizeof PAYLOAD_TRAILER_MAGIC) != 0)
        return PayloadState::None;
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size |= static_cast<uint32_t>(in[i]) << (8 * i);
    return size <= PAYLOAD_MAX_SIZE ? PayloadState::Cut : PayloadState::None;
}

}  // namespace arq::win16

#endif  // RC_INVOKED
#endif
