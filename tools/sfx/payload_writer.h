// How a launcher comes to carry its payload. A Windows launcher (a PE
// executable) carries it as its payload resource, a POSIX one behind its own
// bytes with a trailer; a payload the launcher carries already is replaced.
// The host decides how a Windows launcher's resource is written: the system's
// resource update on Windows (resource_payload_writer.cpp), the tested
// writer of the resource section elsewhere (trailer_payload_writer.cpp).
#ifndef ARQ_TOOLS_SFX_PAYLOAD_WRITER_H
#define ARQ_TOOLS_SFX_PAYLOAD_WRITER_H

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace arqsfx {

// Writes output: the launcher carrying archive. Output is replaced only when
// it is complete; false, with why, when it cannot be written.
bool WriteLauncher(const std::filesystem::path& output, const std::vector<unsigned char>& launcher,
                   const std::vector<unsigned char>& archive, std::string* why);

// A POSIX launcher's bytes without any payload it carries, then archive and
// the trailer naming it.
std::vector<unsigned char> WithTrailer(const std::vector<unsigned char>& launcher,
                                       const std::vector<unsigned char>& archive);

// Writes bytes as output, exclusively under a temporary name beside it
// (launcher_output.cpp); finish, when given, works on the closed temporary
// file before it is renamed over output.
bool WriteOutput(const std::filesystem::path& output, const std::vector<unsigned char>& bytes,
                 const std::function<bool(const std::filesystem::path&)>& finish, std::string* why);

}  // namespace arqsfx

#endif
