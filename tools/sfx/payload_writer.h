// How a launcher comes to carry its payload, which depends on the launcher's
// host: behind the executable's bytes with a trailer on POSIX
// (trailer_payload_writer.cpp), as a resource of the executable on Windows
// (resource_payload_writer.cpp). The build picks one.
#ifndef ARQ_TOOLS_SFX_PAYLOAD_WRITER_H
#define ARQ_TOOLS_SFX_PAYLOAD_WRITER_H

#include <filesystem>
#include <vector>

namespace arqsfx {

// Writes output: the launcher's bytes, without a payload they may carry, now
// carrying archive. Output is replaced only when it is complete; false when
// it cannot be written.
bool WriteLauncher(const std::filesystem::path& output, const std::vector<unsigned char>& launcher,
                   const std::vector<unsigned char>& archive);

}  // namespace arqsfx

#endif
