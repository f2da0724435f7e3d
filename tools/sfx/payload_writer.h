// How a launcher comes to carry its payload. A Windows launcher (a PE
// executable) carries it as its payload resource, a POSIX one behind its own
// bytes with a trailer; a payload the launcher carries already is replaced.
// The host decides how a Windows launcher's resource is written: the system's
// resource update on Windows (resource_payload_writer.cpp), the tested
// writer of the resource section elsewhere (portable_payload_writer.cpp).
#ifndef ARQ_TOOLS_SFX_PAYLOAD_WRITER_H
#define ARQ_TOOLS_SFX_PAYLOAD_WRITER_H

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace arqsfx {

// Writes output (a path as the user typed it): the launcher carrying
// archive. Output is replaced only when it is complete; false, with why,
// when it cannot be written.
bool WriteLauncher(const std::string& output, const std::vector<unsigned char>& launcher,
                   const std::vector<unsigned char>& archive, std::string* why);

// A POSIX launcher's bytes without any payload it carries, then archive and
// the trailer naming it.
std::vector<unsigned char> WithTrailer(const std::vector<unsigned char>& launcher,
                                       const std::vector<unsigned char>& archive);

// Writes bytes as output, exclusively under a temporary name in the output's
// directory, through that directory's handle (launcher_output.cpp); finish,
// when given, works on the closed temporary file (named in the platform's
// form; made is the file it was made as, for a stream opened by that name to
// be checked against) before it takes the output's name. Whatever is at the
// output's name (a link included) is replaced, never followed.
bool WriteOutput(
    const std::string& output, const std::vector<unsigned char>& bytes,
    const std::function<bool(const std::string& temporary, const arq::PlatFileId& made)>& finish,
    std::string* why);

// True when output's own entry (not what a link there leads to) is the file
// id names: the output would replace it.
bool OutputIsFile(const std::string& output, const arq::PlatFileId& id);

}  // namespace arqsfx

#endif
