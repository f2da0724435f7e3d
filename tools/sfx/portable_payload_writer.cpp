// Launchers made on a host without the system's resource update: a POSIX
// launcher gets the archive behind its bytes, a Windows launcher gets it as
// its payload resource through the writer of the resource section.
#include "payload_writer.h"
#include "tools/sfx/payload_location.h"
#include "tools/sfx/pe_resources.h"

namespace arqsfx {

bool WriteLauncher(const std::string& output, const std::vector<unsigned char>& launcher,
                   const std::vector<unsigned char>& archive, std::string* why) {
    if (!arq::sfx::IsWindowsExecutable(launcher))
        return WriteOutput(output, WithTrailer(launcher, archive), {}, why);
    arq::sfx::PeImage image = arq::sfx::WritePayload(launcher, archive);
    if (image.status != arq::sfx::PeStatus::kOk) {
        *why = std::string("the Windows launcher cannot take the payload: ") +
               arq::sfx::PeStatusText(image.status);
        return false;
    }
    return WriteOutput(output, image.bytes, {}, why);
}

}  // namespace arqsfx
