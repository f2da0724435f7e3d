// Entry headers: the byte layout of one header and of the end marker, the
// name conversion between archive form and local form, and the walk from one
// header to the next. Reading trusts nothing in the bytes: lengths are checked
// before they steer a copy, and a skip stays inside the file.
#include "archive/common/entry_header.h"

#include <cstring>

#include "base/file_helpers.h"
#include "base/file_table.h"
#include "base/switches.h"

namespace arq {
namespace {

constexpr int SEEK_FROM_START = 0;
constexpr int SEEK_FROM_END = 2;

bool VersionTooNew(uint16_t version) {
    uint16_t major = static_cast<uint16_t>(version >> 4);
    uint16_t minor = static_cast<uint16_t>(version & 0x0F);
    const uint16_t ownMajor = LIBRARY_VERSION >> 4;
    const uint16_t ownMinor = LIBRARY_VERSION & 0x0F;
    return major > ownMajor || (major == ownMajor && minor > ownMinor);
}

// The header's name to local form; a case-keeping host keeps its letters.
void NameToLocalForm(EntryRecord* record) {
    if (!convertNames) return;
    if (record->hostSystem == HOST_CASE_KEEPING) {
        bool previous = upperCaseNames;
        upperCaseNames = false;
        ToLocalForm(record->name);
        upperCaseNames = previous;
    } else {
        ToLocalForm(record->name);
    }
}

}  // namespace

void PutLittleEndian(int count, uint32_t value, uint8_t* destination) {
    for (int i = 0; i < count; ++i) {
        destination[i] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

uint32_t GetLittleEndian(int count, const uint8_t* source) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | source[i];
    return value;
}

int16_t WriteEntryHeader(EntryRecord* record) {
    if (record->outHandle < 0) return ARQ_FILE_ERROR;
    size_t length = strnlen(record->name, ENTRY_NAME_SIZE);
    if (length > MAX_NAME_LENGTH) return ARQ_BAD_ARGUMENT;

    uint8_t start[HEADER_START_SIZE];
    std::memcpy(start, ENTRY_MAGIC, sizeof ENTRY_MAGIC);
    // The writer always names itself; only an unset field takes the value.
    if (record->versionMadeBy == 0) record->versionMadeBy = LIBRARY_VERSION;
    if (record->versionNeeded == 0) record->versionNeeded = LIBRARY_VERSION;
    start[4] = static_cast<uint8_t>(LIBRARY_VERSION);
    start[5] = static_cast<uint8_t>(record->versionNeeded);

    ToArchiveForm(record->name);
    record->nameLength = static_cast<uint16_t>(length);
    PutLittleEndian(2, record->nameLength, start + 6);

    bool complete = FileWrite(record->outHandle, start, sizeof start) == sizeof start;
    if (length > 0)
        complete =
            FileWrite(record->outHandle, record->name, record->nameLength) == record->nameLength &&
            complete;
    NameToLocalForm(record);

    uint8_t fixed[FIXED_BLOCK_SIZE];
    PutLittleEndian(4, record->fileTime, fixed + 0);
    PutLittleEndian(2, record->fileMode, fixed + 4);
    PutLittleEndian(2, record->ownerId, fixed + 6);
    PutLittleEndian(2, record->groupId, fixed + 8);
    PutLittleEndian(4, record->compressedSize, fixed + 10);
    PutLittleEndian(4, record->originalSize, fixed + 14);
    PutLittleEndian(4, record->entryCrc, fixed + 18);
    fixed[22] = static_cast<uint8_t>(record->method);
    fixed[23] = static_cast<uint8_t>(record->hostSystem);
    fixed[24] = static_cast<uint8_t>(record->flags);
    fixed[25] = static_cast<uint8_t>(record->reserved);
    std::memcpy(fixed + 26, record->passwordCheck, sizeof record->passwordCheck);
    record->extraLength = 0;
    PutLittleEndian(2, 0, fixed + 31);
    complete = FileWrite(record->outHandle, fixed, sizeof fixed) == sizeof fixed && complete;
    return complete ? ARQ_OK : ARQ_WRITE_ERROR;
}

namespace {

// True when the bytes already read and every byte after them to the end of
// the file are zero: padding after the last entry (a launcher's payload
// fills its last 256-byte unit so), which ends the archive as the end of the
// file would.
bool OnlyZerosFollow(int16_t in, const uint8_t* read, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i)
        if (read[i] != 0) return false;
    uint8_t piece[512];
    for (;;) {
        uint16_t got = FileRead(in, piece, sizeof piece);
        for (uint16_t i = 0; i < got; ++i)
            if (piece[i] != 0) return false;
        if (got < sizeof piece) return !FileReadFailed(in);
    }
}

}  // namespace

int16_t ReadEntryHeader(EntryRecord* record, bool* endOfFile) {
    if (endOfFile != nullptr) *endOfFile = false;
    record->fitsCheckedAt = 0;
    if (!FileHandleValid(record->inHandle)) return ARQ_FILE_ERROR;
    int16_t in = record->inHandle;

    uint8_t start[HEADER_START_SIZE];
    uint16_t got = FileRead(in, start, sizeof start);
    if (got < sizeof start || std::memcmp(start, ENTRY_MAGIC, sizeof ENTRY_MAGIC) != 0) {
        // A read that failed is no end of the archive: what follows is unknown.
        if (got < sizeof start && FileReadFailed(in)) return ARQ_READ_ERROR;
        int32_t position = FileTell(in);
        if (position < 0) return ARQ_READ_ERROR;
        if (position == 0) return ARQ_BAD_ARCHIVE;  // an empty archive file
        bool ends =
            got == 0 || (position > static_cast<int32_t>(got) && OnlyZerosFollow(in, start, got));
        if (ends && endOfFile != nullptr) *endOfFile = true;
        return ARQ_BAD_HEADER;
    }

    record->versionMadeBy = start[4];
    record->versionNeeded = start[5];
    if (VersionTooNew(record->versionNeeded)) return ARQ_BAD_VERSION;

    uint16_t nameLength = static_cast<uint16_t>(GetLittleEndian(2, start + 6));
    if (nameLength > MAX_NAME_LENGTH) {
        record->nameLength = 0;
        return ARQ_BAD_HEADER;
    }
    record->nameLength = nameLength;
    got = nameLength > 0 ? FileRead(in, record->name, nameLength) : 0;
    record->name[got] = '\0';
    if (got < nameLength) return ARQ_BAD_HEADER;
    // A NUL inside the name would make the name in memory differ from the
    // name stored; such a header cannot be handled faithfully.
    if (std::memchr(record->name, '\0', nameLength) != nullptr) return ARQ_BAD_HEADER;

    uint8_t fixed[FIXED_BLOCK_SIZE];
    got = FileRead(in, fixed, sizeof fixed);
    if (got < sizeof fixed) return ARQ_BAD_HEADER;
    record->fileTime = GetLittleEndian(4, fixed + 0);
    record->fileMode = static_cast<uint16_t>(GetLittleEndian(2, fixed + 4));
    record->ownerId = static_cast<uint16_t>(GetLittleEndian(2, fixed + 6));
    record->groupId = static_cast<uint16_t>(GetLittleEndian(2, fixed + 8));
    record->compressedSize = GetLittleEndian(4, fixed + 10);
    record->originalSize = GetLittleEndian(4, fixed + 14);
    record->entryCrc = GetLittleEndian(4, fixed + 18);
    record->method = fixed[22];
    record->hostSystem = fixed[23];
    record->flags = fixed[24];
    record->reserved = fixed[25];
    std::memcpy(record->passwordCheck, fixed + 26, sizeof record->passwordCheck);
    record->extraLength = static_cast<uint16_t>(GetLittleEndian(2, fixed + 31));

    for (uint16_t i = 0; i < record->extraLength; ++i)
        if (FileGetByte(in) < 0) return ARQ_BAD_HEADER;

    NameToLocalForm(record);
    return record->nameLength == 0 ? ARQ_END_OF_ARCHIVE : ARQ_OK;
}

int16_t ReadFirstEntryHeader(EntryRecord* record, bool* endOfFile) {
    if (endOfFile != nullptr) *endOfFile = false;
    if (FileSeek(record->inHandle, 0, SEEK_FROM_START) < 0) {
        return FileHandleValid(record->inHandle) ? ARQ_BAD_HEADER : ARQ_FILE_ERROR;
    }
    return ReadEntryHeader(record, endOfFile);
}

// The open archive's size comes from the file itself; seeking to its end and
// back would throw away what the stream has read ahead, on every entry.
int16_t CheckEntryDataFits(EntryRecord* record) {
    int16_t in = record->inHandle;
    int32_t position = FileTell(in);
    if (position < 0) return ARQ_FAILED;
    uint32_t checkedAt = static_cast<uint32_t>(position) + 1;
    if (record->fitsCheckedAt == checkedAt && record->fitsCheckedIn == in &&
        record->fitsCheckedSize == record->compressedSize)
        return ARQ_OK;
    StatRecord archive{};
    int64_t end = -1;
    if (FileStatHandle(in, &archive) == ARQ_OK && archive.size < 0xFFFFFFFFu) {
        end = archive.size;
    } else {
        int32_t last = FileSeek(in, 0, SEEK_FROM_END);
        if (FileSeek(in, position, SEEK_FROM_START) != position || last < 0) return ARQ_FAILED;
        end = last;
    }
    // 64-bit sums: a size of 2^31 or more must not wrap into a small or
    // negative offset.
    if (static_cast<int64_t>(position) + record->compressedSize > end) return ARQ_BAD_HEADER;
    record->fitsCheckedAt = checkedAt;
    record->fitsCheckedIn = in;
    record->fitsCheckedSize = record->compressedSize;
    return ARQ_OK;
}

int16_t SkipEntryData(EntryRecord* record) {
    int16_t fits = CheckEntryDataFits(record);
    if (fits < 0) return fits;
    int32_t position = FileTell(record->inHandle);
    // The sum fits: it is at most the file's end, itself a 32-bit position.
    int32_t target = static_cast<int32_t>(static_cast<int64_t>(position) + record->compressedSize);
    if (FileSeek(record->inHandle, target, SEEK_FROM_START) != target) return ARQ_FAILED;
    return ARQ_OK;
}

int16_t ReadNextEntryHeader(EntryRecord* record, bool* endOfFile) {
    if (endOfFile != nullptr) *endOfFile = false;
    int16_t result = SkipEntryData(record);
    if (result < 0) return result;
    return ReadEntryHeader(record, endOfFile);
}

bool IsToleratedEnd(int16_t result, bool endOfFile) {
    return result == ARQ_END_OF_ARCHIVE || result == ARQ_BAD_ARCHIVE ||
           (result == ARQ_BAD_HEADER && endOfFile);
}

}  // namespace arq
