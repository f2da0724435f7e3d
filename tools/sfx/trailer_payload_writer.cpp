// The payload of a POSIX launcher: the archive goes behind the launcher's own
// bytes with a trailer naming its size (platform/payload_format.h); a payload
// the launcher already carries is dropped first.
#include <cstdint>
#include <fstream>
#include <system_error>

#include "payload_writer.h"
#include "platform/payload_format.h"

namespace arqsfx {

namespace fs = std::filesystem;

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

bool WriteLauncher(const fs::path& output, const std::vector<unsigned char>& launcher,
                   const std::vector<unsigned char>& archive) {
    using namespace arq::win16;
    size_t launcherLength = LauncherLength(launcher);
    unsigned char trailer[PAYLOAD_TRAILER_SIZE];
    EncodePayloadTrailer(PayloadTrailer{static_cast<uint32_t>(archive.size()),
                                        PAYLOAD_RESOURCE_TYPE, PAYLOAD_RESOURCE_ID},
                         trailer);
    fs::path temporary = output;
    temporary += ".arq-sfx-new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(launcher.data()),
                  static_cast<std::streamsize>(launcherLength));
        out.write(reinterpret_cast<const char*>(archive.data()),
                  static_cast<std::streamsize>(archive.size()));
        out.write(reinterpret_cast<const char*>(trailer), sizeof trailer);
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    fs::permissions(temporary,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    error);
    if (!error) fs::rename(temporary, output, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    }
    return true;
}

}  // namespace arqsfx
