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
    // The first bytes (up to PROGRAM_HEAD_SIZE) of the first entry unpacked
    // as SETUP.EXE, enough to tell what kind of program it is.
    std::vector<uint8_t> installerHead;
};

inline constexpr size_t PROGRAM_HEAD_SIZE = 4096;

// Reads the archive's bytes through the library where they lie in memory: every
// header, then every entry decoded as an extraction would, selected by the
// launcher's own pattern. False, with why, when the archive cannot be read
// through to its end marker.
bool ReadPayload(std::span<const uint8_t> archive, PayloadReading* reading, std::string* why);

// What an ELF program's header says it runs on.
struct ElfIdentity {
    uint8_t wordSize = 0;   // 1: 32-bit, 2: 64-bit
    uint8_t byteOrder = 0;  // 1: little-endian, 2: big-endian
    uint16_t machine = 0;   // e_machine
    uint16_t type = 0;      // e_type: 2 a program, 3 a position-independent one
};

// The identity in an ELF header at the start of bytes; false when the bytes
// do not start with one.
bool ReadElfIdentity(std::span<const uint8_t> bytes, ElfIdentity* identity);

struct LauncherRules {
    bool posix = true;          // the launcher sets the stored mode and starts SETUP.EXE by it
    bool allowNoSetup = false;  // a payload without SETUP.EXE is wanted
    // A POSIX launcher's own identity: the kernel that runs it runs an ELF
    // SETUP.EXE of the same word size, byte order and machine.
    ElfIdentity launcher;
};

// One line for each thing that would stop the launcher: damaged or scrambled
// entries, entries without a file name to unpack under, two entries unpacked
// to one file, no SETUP.EXE, a SETUP.EXE it may not start (without its
// execute bit, or not a program of the launcher's kind: for a POSIX
// launcher an ELF program of its machine or a "#!" script, for the Windows
// launcher a Windows program). Empty when there is none.
std::vector<std::string> PayloadProblems(const PayloadReading& reading, LauncherRules rules);

}  // namespace arqsfx

#endif
