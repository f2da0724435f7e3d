// Launchers made on Windows: a Windows launcher gets its payload resource
// (type 256, id 100) from the system's resource update, run on the launcher's
// copy under its temporary name before that replaces the output; a POSIX
// launcher gets the archive behind its bytes.
#include "payload_writer.h"
#include "platform/payload_format.h"
#include "platform/resource_update.h"
#include "tools/sfx/payload_location.h"

namespace arqsfx {

bool WriteLauncher(const std::string& output, const std::vector<unsigned char>& launcher,
                   const std::vector<unsigned char>& archive, std::string* why) {
    if (!arq::sfx::IsWindowsExecutable(launcher))
        return WriteOutput(output, WithTrailer(launcher, archive), {}, why);
    auto putPayload = [&](const std::string& copy) {
        return arq::host::ReplaceResource(copy.c_str(), PAYLOAD_RESOURCE_TYPE, PAYLOAD_RESOURCE_ID,
                                          archive.data(), archive.size());
    };
    return WriteOutput(output, launcher, putPayload, why);
}

}  // namespace arqsfx
