// Where a built launcher carries its payload, read from the launcher's own
// bytes: behind a POSIX launcher with a trailer, or as a Windows launcher's
// payload resource; and whether the bytes are one of our launchers at all.
// Pure functions over bytes in memory, shared by arq-sfx and arq.
#ifndef ARQ_TOOLS_SFX_PAYLOAD_LOCATION_H
#define ARQ_TOOLS_SFX_PAYLOAD_LOCATION_H

#include <cstdint>
#include <span>

namespace arq::sfx {

enum class PayloadForm : uint8_t {
    kNone,      // no payload found
    kTrailer,   // the archive behind the program, a trailer naming its size
    kResource,  // the Windows launcher's payload resource
};

struct PayloadPlace {
    PayloadForm form = PayloadForm::kNone;
    uint64_t offset = 0;  // of the archive's first byte in the file
    uint64_t size = 0;
};

// True for the bytes of a Windows executable (an MZ header leading to "PE").
bool IsWindowsExecutable(std::span<const uint8_t> bytes);

// The payload a trailer names, from the last PAYLOAD_TRAILER_SIZE bytes (tail)
// of a file of fileSize bytes; kNone without a valid trailer.
PayloadPlace TrailerPayload(std::span<const uint8_t> tail, uint64_t fileSize);

// The payload of a whole launcher file: its payload resource when the file is
// a Windows executable, else the one its trailer names.
PayloadPlace LocatePayload(std::span<const uint8_t> file);

// True when the launcher's own bytes, any payload aside, carry the mark every
// launcher of ours is built with (platform/launcher_mark.h).
bool CarriesLauncherMark(std::span<const uint8_t> file);

}  // namespace arq::sfx

#endif
