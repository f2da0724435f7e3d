// The payload of a Windows launcher: a resource of the executable (type 256,
// id 100), put in by the system's resource update on a copy of the launcher,
// which then replaces the output; a payload the launcher carries is replaced.
#include <fstream>
#include <system_error>

#include "payload_writer.h"
#include "platform/payload_format.h"
#include "platform/resource_update.h"

namespace arqsfx {

namespace fs = std::filesystem;

bool WriteLauncher(const fs::path& output, const std::vector<unsigned char>& launcher,
                   const std::vector<unsigned char>& archive) {
    fs::path temporary = output;
    temporary += ".arq-sfx-new";
    bool ok = false;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(launcher.data()),
                  static_cast<std::streamsize>(launcher.size()));
        out.close();
        ok = static_cast<bool>(out);
    }
    ok = ok && arq::host::ReplaceResource(temporary, PAYLOAD_RESOURCE_TYPE, PAYLOAD_RESOURCE_ID,
                                          archive.data(), archive.size());
    std::error_code error;
    if (ok) fs::rename(temporary, output, error);
    if (!ok || error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    }
    return true;
}

}  // namespace arqsfx
