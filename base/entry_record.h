// One entry header in memory, shared by the codec and the archive layer,
// with the constants of the entry format.
#ifndef ARQ_BASE_ENTRY_RECORD_H
#define ARQ_BASE_ENTRY_RECORD_H

#include "base/internal.h"

namespace arq {

constexpr uint8_t ENTRY_MAGIC[4] = {0x67, 0x57, 0x04, 0x01};
constexpr uint16_t LIBRARY_VERSION = 0x31;
constexpr uint16_t VERSION_NEEDED_DEFAULT = 0x12;
constexpr size_t FIXED_BLOCK_SIZE = 33;
constexpr uint16_t MAX_NAME_LENGTH = ARQ_MAX_NAME_LENGTH;  // longest name a reader accepts
constexpr size_t ENTRY_NAME_SIZE = 270;                    // name buffer: up to 268 characters
// An extraction's target on disk: destination and stored name together.
constexpr size_t MAX_TARGET_PATH = ARQ_MAX_FULL_PATH;

// The method and host numbers, as the public header defines them.
constexpr uint16_t METHOD_STORED = ARQ_METHOD_STORED;
constexpr uint16_t METHOD_COMPRESSED = ARQ_METHOD_COMPRESSED;

constexpr uint16_t HOST_CASE_KEEPING = ARQ_HOST_CASE_KEEPING;
constexpr uint16_t HOST_THIS = ARQ_HOST_THIS;

// The one flag of an entry header this library sets (the others are written
// 0 and ignored on reading).
constexpr uint16_t FLAG_SCRAMBLED = 4;

// The record's status word, the execute pass's stop signal. The entry
// operations and the compressor look at it between chunks; the values are
// those of the 16-bit word the library has always used.
enum class EntryStatus : uint16_t {
    CarryOn = 0,
    AddFailed = 1,  // an added file failed; local to that one file
    Abort = 30,     // stop at the next chunk with ARQ_ABORTED; the pass keeps it
    Stopped = 31,   // the scan stopped for any other reason
};

struct EntryRecord {
    int16_t inHandle;
    int16_t outHandle;
    uint16_t versionMadeBy;
    uint16_t versionNeeded;
    uint16_t nameLength;
    uint32_t fileTime;
    uint16_t fileMode;
    uint16_t ownerId;
    uint16_t groupId;
    uint32_t compressedSize;
    uint32_t originalSize;
    uint32_t entryCrc;
    uint16_t method;
    uint16_t hostSystem;
    uint16_t flags;
    uint16_t reserved;
    uint16_t extraLength;
    uint8_t passwordCheck[5];
    EntryStatus status;
    char name[ENTRY_NAME_SIZE];
    // Where CheckEntryDataFits last found this entry's data inside the
    // archive: one plus the position (0: not yet), with the handle and size
    // it checked. The archive is open for reading and is not written while
    // its entries are read, so the second check of the same entry (before
    // decoding and at its start) need not ask the file's size again. Each
    // header read clears it.
    uint32_t fitsCheckedAt;
    uint32_t fitsCheckedSize;
    int16_t fitsCheckedIn;
};

}  // namespace arq

#endif
