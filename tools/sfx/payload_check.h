// What arq-sfx learns about an archive before it makes it a payload: its
// entries, read through the library the way the launcher will read them, and
// every reason the launcher could not unpack them flat into one directory and
// start SETUP.EXE from there.
#ifndef ARQ_TOOLS_SFX_PAYLOAD_CHECK_H
#define ARQ_TOOLS_SFX_PAYLOAD_CHECK_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace arqsfx {

struct PayloadEntry {
    std::string name;  // as shown: '/' between components, control bytes escaped
    std::string leaf;  // the name it is unpacked under, as stored (case compared apart)
    uint32_t originalSize = 0;
    uint32_t compressedSize = 0;
    uint16_t fileMode = 0;
    bool scrambled = false;
};

struct PayloadReading {
    std::vector<PayloadEntry> entries;
    // Entries whose data does not decode to their CRC-32, with the cause.
    std::vector<std::string> damaged;
};

// Reads the archive's bytes through the library where they lie in memory: every
// header, then every entry decoded as an extraction would, selected by the
// launcher's own pattern. False, with why, when the archive cannot be read
// through to its end marker.
bool ReadPayload(std::span<const uint8_t> archive, PayloadReading* reading, std::string* why);

struct LauncherRules {
    bool posix = true;          // the launcher sets the stored mode and starts SETUP.EXE by it
    bool allowNoSetup = false;  // a payload without SETUP.EXE is wanted
};

// One line for each thing that would stop the launcher: damaged or scrambled
// entries, entries without a file name to unpack under, two entries unpacked
// to one file, no SETUP.EXE, a SETUP.EXE it may not start. Empty when there is none.
std::vector<std::string> PayloadProblems(const PayloadReading& reading, LauncherRules rules);

}  // namespace arqsfx

#endif
