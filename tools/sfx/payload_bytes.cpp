// The trailer form of a POSIX launcher's payload: the launcher's own bytes,
// without any payload it carries already, then the archive and its trailer.
#include "payload_writer.h"
#include "platform/payload_format.h"
#include "tools/sfx/payload_location.h"

namespace arqsfx {

std::vector<unsigned char> WithTrailer(const std::vector<unsigned char>& launcher,
                                       const std::vector<unsigned char>& archive) {
    using namespace arq::win16;
    arq::sfx::PayloadPlace old = arq::sfx::LocatePayload(launcher);
    size_t own = old.form == arq::sfx::PayloadForm::kTrailer ? static_cast<size_t>(old.offset)
                                                             : launcher.size();
    std::vector<unsigned char> bytes(launcher.begin(), launcher.begin() + static_cast<long>(own));
    bytes.insert(bytes.end(), archive.begin(), archive.end());
    unsigned char trailer[PAYLOAD_TRAILER_SIZE];
    EncodePayloadTrailer(PayloadTrailer{static_cast<uint32_t>(archive.size()),
                                        PAYLOAD_RESOURCE_TYPE, PAYLOAD_RESOURCE_ID},
                         trailer);
    bytes.insert(bytes.end(), trailer, trailer + sizeof trailer);
    return bytes;
}

}  // namespace arqsfx
