// Launchers made on Windows: a Windows launcher gets its payload resource
// (type 256, id 100) from the system's resource update, run on the launcher's
// copy under its temporary name before that replaces the output, and then
// the PE checksum the update leaves stale, computed as on every other host;
// a signed launcher is refused as there. A POSIX launcher gets the archive
// behind its bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "payload_writer.h"
#include "platform/payload_format.h"
#include "platform/resource_update.h"
#include "tools/sfx/payload_location.h"
#include "tools/sfx/pe_resources.h"

namespace arqsfx {

namespace {

// Writes the checksum the updated file's bytes call for into its header,
// through a stream that is checked to be the file made (the name could have
// been taken over since).
bool WriteChecksum(const std::string& copy, const arq::PlatFileId& made) {
    arq::PlatStream* stream = arq::PlatOpen(copy.c_str(), "r+b");
    if (stream == nullptr) return false;
    arq::PlatFileId id{};
    std::vector<uint8_t> bytes;
    bool ok =
        arq::PlatIdentify(stream, &id) == 0 && id.device == made.device && id.inode == made.inode;
    uint8_t chunk[65536];
    for (size_t got = 0; ok && (got = arq::PlatRead(stream, chunk, sizeof chunk)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + got);
    ok = ok && arq::PlatStreamFailed(stream) == 0;
    const arq::sfx::PeChecksum sum =
        ok ? arq::sfx::ComputeChecksum(bytes) : arq::sfx::PeChecksum{arq::sfx::PeStatus::kNotPe};
    ok = sum.status == arq::sfx::PeStatus::kOk && sum.at <= INT32_MAX;
    const uint8_t field[4] = {static_cast<uint8_t>(sum.value), static_cast<uint8_t>(sum.value >> 8),
                              static_cast<uint8_t>(sum.value >> 16),
                              static_cast<uint8_t>(sum.value >> 24)};
    ok = ok && arq::PlatSeek(stream, static_cast<int32_t>(sum.at), 0) == 0 &&
         arq::PlatWrite(stream, field, sizeof field) == sizeof field && arq::PlatSync(stream) == 0;
    return arq::PlatClose(stream) == 0 && ok;
}

}  // namespace

bool WriteLauncher(const std::string& output, const std::vector<unsigned char>& launcher,
                   const std::vector<unsigned char>& archive, std::string* why) {
    if (!arq::sfx::IsWindowsExecutable(launcher))
        return WriteOutput(output, WithTrailer(launcher, archive), {}, why);
    const arq::sfx::PeStatus attachable = arq::sfx::CheckUnsigned(launcher);
    if (attachable != arq::sfx::PeStatus::kOk) {
        *why = std::string("the Windows launcher cannot take the payload: ") +
               arq::sfx::PeStatusText(attachable);
        return false;
    }
    auto putPayload = [&](const std::string& copy, const arq::PlatFileId& made) {
        return arq::host::ReplaceResource(copy.c_str(), PAYLOAD_RESOURCE_TYPE, PAYLOAD_RESOURCE_ID,
                                          archive.data(), archive.size()) &&
               WriteChecksum(copy, made);
    };
    return WriteOutput(output, launcher, putPayload, why);
}

}  // namespace arqsfx
