// Reads and rewrites the resources of a 32-bit (PE32) or 64-bit (PE32+)
// Windows executable, so that the packaging tool can put a setup archive into
// a built Windows launcher as its payload resource (type 256, id 100) on any
// host, without a Windows tool. Pure functions over bytes in memory: no file
// access, no platform headers.
#ifndef ARQ_TOOLS_SFX_PE_RESOURCES_H
#define ARQ_TOOLS_SFX_PE_RESOURCES_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace arq::sfx {

enum class PeStatus : uint8_t {
    kOk,
    kNotPe,            // no MZ or PE signature, or the headers are cut short
    kUnknownKind,      // an optional header neither PE32 nor PE32+ (a ROM image, say)
    kBadHeaders,       // section table, alignments or sizes inconsistent or past the end
    kNoResources,      // no resource directory, or (writing) it does not start its own section
    kBadResources,     // resource tree out of bounds, not three levels, shared nodes, duplicates
    kNoPayload,        // reading: there is no resource of type 256, id 100
    kSigned,           // carries a certificate table, which any change would invalidate
    kUnmovableLayout,  // data behind the resources that cannot move, or that refers to them
    kTooLarge,         // the result would not fit the format's 32-bit offsets and sizes
};

// One line of English for a status, for a tool's error message.
const char* PeStatusText(PeStatus status);

// A resource type or name: a number, or a UTF-16 string when `named`.
struct ResourceKey {
    bool named = false;
    uint32_t id = 0;
    std::u16string name;

    friend bool operator==(const ResourceKey&, const ResourceKey&) = default;
};

struct Resource {
    ResourceKey type;
    ResourceKey name;
    uint32_t language = 0;
    uint32_t codepage = 0;
    std::span<const uint8_t> data;  // a view into the image that was read
};

struct ResourceList {
    PeStatus status = PeStatus::kOk;
    // Ordered as the loader looks them up: by type, then name, then language,
    // named keys before numbered ones.
    std::vector<Resource> resources;
};

// Every resource of the image, or the reason there is no list.
ResourceList ReadResources(std::span<const uint8_t> image);

struct PayloadView {
    PeStatus status = PeStatus::kOk;
    std::span<const uint8_t> bytes;  // a view into `image`
    uint32_t language = 0;
};

// The payload resource (type 256, id 100). With several languages of it, the
// lowest language id is returned; WritePayload never leaves more than one.
PayloadView FindPayload(std::span<const uint8_t> image);

struct PeImage {
    PeStatus status = PeStatus::kOk;
    std::vector<uint8_t> bytes;  // the new executable when status is kOk
};

// A copy of `image` whose payload resource holds `payload`. The payload keeps
// the language and code page of the one it replaces (other languages of it
// are dropped); a new payload gets the neutral language 0, which FindResource
// tries first whatever the user's locale. Every other resource keeps its key,
// language, code page and bytes. The resource section is rebuilt in place;
// sections behind it (relocations, debug information) and data behind the
// last section move with it. The checksum in the header is recomputed.
PeImage WritePayload(std::span<const uint8_t> image, std::span<const uint8_t> payload);

// Whether a payload may be attached: kSigned when the image carries a
// certificate table (attaching would break the signature and leave the table
// pointing at moved bytes), kOk when its headers are sound and it carries
// none, else what is wrong with the headers.
PeStatus CheckUnsigned(std::span<const uint8_t> image);

struct PeChecksum {
    PeStatus status = PeStatus::kOk;
    size_t at = 0;       // file offset of the header's 4-byte checksum field
    uint32_t value = 0;  // what the field must hold for the image's bytes
};

// The checksum the image's bytes call for (the one WritePayload writes), for
// an image another tool has changed; the status says when the headers are
// not sound.
PeChecksum ComputeChecksum(std::span<const uint8_t> image);

}  // namespace arq::sfx

#endif
