// Writing entries into an output archive: a new entry from a source file
// (compressed, or stored when compression does not pay), and a raw copy of an
// entry of the archive being rewritten. The execute pass drives both; every
// failure is noted for the pass so a damaged output is never committed.
#include <cstring>

#include "archive/common/entry_header.h"
#include "archive/common/progress_events.h"
#include "archive/session/session.h"
#include "archive/write/writing_side.h"
#include "base/file_helpers.h"
#include "base/file_table.h"
#include "base/mem.h"
#include "codec/common/codec_state.h"
#include "codec/common/crc32.h"
#include "codec/common/scrambler.h"
#include "codec/encode/compressor.h"

namespace arq {
namespace {

constexpr int32_t ARCHIVE_LIMIT = ARQ_MAX_ARCHIVE_SIZE;

// The bytes of one file being added. A file stored after an abandoned
// compression is read again from its start: its report never goes backwards,
// it waits until the store passes what the compressor had read.
struct AddedBytes {
    const char* name;
    const EntryRecord* record;
    uint32_t total;
    uint32_t reported;
};

void ReportAddedBytes(void* context, uint32_t bytesRead) {
    auto* bytes = static_cast<AddedBytes*>(context);
    if (bytesRead <= bytes->reported) return;
    if (!ByteEventDue(bytes->reported, bytesRead, bytes->total)) return;
    bytes->reported = bytesRead;
    ReportEntryBytes(ARQ_KIND_ADD, bytes->name, bytes->record, bytesRead, bytes->total);
}

int32_t HeaderSize(const EntryRecord* record) {
    return static_cast<int32_t>(HEADER_START_SIZE + FIXED_BLOCK_SIZE) + record->nameLength;
}

// A name a reader takes back: not empty (that would be the end marker) and
// not longer than a header may carry.
bool NameFitsHeader(const EntryRecord* record) {
    size_t length = strnlen(record->name, ENTRY_NAME_SIZE);
    return length != 0 && length <= MAX_NAME_LENGTH;
}

// Writes the record's header at the output's position and checks that the
// whole header arrived.
int16_t WriteCheckedHeader(EntryRecord* record) {
    int32_t start = FileTell(record->outHandle);
    if (start < 0) return ARQ_FILE_ERROR;
    int16_t result = WriteEntryHeader(record);
    if (result != ARQ_OK) return result;
    if (FileTell(record->outHandle) != start + HeaderSize(record)) return ARQ_WRITE_ERROR;
    return ARQ_OK;
}

bool SeekTo(int16_t handle, int32_t position) {
    return FileSeek(handle, position, 0) == position;
}

// The extension (from the last '.') names a format that is compressed already.
// The search is for the text anywhere in the list, so ".Z", ".AR" and a bare
// "." count as well.
bool HasStoredExtension(const char* name) {
    const char* dot = std::strrchr(name, '.');
    return dot != nullptr && std::strstr(STORED_EXTENSIONS, dot) != nullptr;
}

const char* SessionPassword() {
    const char* password = Session().password;
    return (password != nullptr && password[0] != '\0') ? password : nullptr;
}

// Turns scrambling on or off for the entry's data and clears the check bytes,
// so nothing of the previous entry carried by the record is written again.
int16_t PrepareScrambling(EntryRecord* record) {
    CodecState& codec = Codec();
    record->flags &= static_cast<uint16_t>(~FLAG_SCRAMBLED);
    std::memset(record->passwordCheck, 0, sizeof record->passwordCheck);
    codec.scrambling = false;
    const char* password = SessionPassword();
    if (password == nullptr) return ARQ_OK;
    if (InitScrambleKeys(&codec.scrambleKeys, password) != ARQ_OK) return ARQ_NO_MEMORY;
    codec.scrambling = true;
    record->flags |= FLAG_SCRAMBLED;
    return ARQ_OK;
}

// The two check bytes: the low bytes of the final CRC, scrambled with keys
// prepared afresh from the password (not the state the data left behind).
int16_t WriteCheckBytes(EntryRecord* record) {
    CodecState& codec = Codec();
    if (InitScrambleKeys(&codec.scrambleKeys, SessionPassword()) != ARQ_OK) return ARQ_NO_MEMORY;
    uint8_t crcBytes[4];
    PutLittleEndian(4, record->entryCrc, crcBytes);
    record->passwordCheck[1] = ScrambleByte(&codec.scrambleKeys, crcBytes[0]);
    record->passwordCheck[2] = ScrambleByte(&codec.scrambleKeys, crcBytes[1]);
    return ARQ_OK;
}

// The output must hold the whole data the record claims. On a removable drive
// a short count is left for the user to see, as the host reports it there.
bool OutputComplete(const EntryRecord* record, int32_t dataStart) {
    FileSlotRecord* slot = FileSlot(record->outHandle);
    if (slot == nullptr) return false;
    if (IsRemovableDrive(DriveOfPath(slot->fileName))) return true;
    int64_t expected = static_cast<int64_t>(dataStart) + record->compressedSize;
    return expected <= FileTell(record->outHandle);
}

}  // namespace

int16_t AddEntry(EntryRecord* record, const char* progressName) {
    int16_t result = ARQ_OK;
    int32_t headerStart = -1;
    if (record->inHandle < 0 || record->outHandle < 0) {
        result = ARQ_FILE_ERROR;
    } else if (!NameFitsHeader(record)) {
        result = ARQ_BAD_ARGUMENT;
    } else {
        headerStart = FileTell(record->outHandle);
        // A provisional header: its length is final (the name stays and no
        // extra bytes are written), its sizes and CRC are put right below.
        result =
            headerStart < 0 ? static_cast<int16_t>(ARQ_FILE_ERROR) : WriteCheckedHeader(record);
        if (result == ARQ_OK) result = WriteEntryData(record, progressName);
        if (result == ARQ_OK) {
            int32_t dataEnd = FileTell(record->outHandle);
            if (dataEnd < 0 || !SeekTo(record->outHandle, headerStart)) {
                result = ARQ_FILE_ERROR;
            } else {
                result = WriteCheckedHeader(record);
                if (result == ARQ_OK && !SeekTo(record->outHandle, dataEnd))
                    result = ARQ_FILE_ERROR;
            }
        }
    }
    if (result != ARQ_OK) {
        // Back to where the entry began: what is written next replaces it.
        if (headerStart >= 0) SeekTo(record->outHandle, headerStart);
        NoteWritingFailure(result);
    }
    return result;
}

int16_t WriteEntryData(EntryRecord* record, const char* progressName) {
    if (record->inHandle < 0 || record->outHandle < 0) return ARQ_FILE_ERROR;
    if (CrcBuildTable() != ARQ_OK) return ARQ_NO_MEMORY;
    StatRecord stat{};
    if (FileStatHandle(record->inHandle, &stat) != 0) return ARQ_FILE_ERROR;
    record->originalSize = stat.size;
    record->fileTime = stat.modTime;
    record->fileMode = stat.mode;
    record->ownerId = stat.ownerId;
    record->groupId = stat.groupId;
    record->method = METHOD_COMPRESSED;

    int16_t result = PrepareScrambling(record);
    if (result != ARQ_OK) return result;

    CodecState& codec = Codec();
    codec.inputHandle = record->inHandle;
    codec.outputHandle = record->outHandle;
    int32_t dataStart = FileTell(record->outHandle);
    if (dataStart < 0) return ARQ_FILE_ERROR;
    // Stored data is as long as the file: it must keep the archive below 2 GiB.
    if (stat.size > static_cast<uint32_t>(ARCHIVE_LIMIT - dataStart)) return ARQ_BAD_ARGUMENT;

    AddedBytes bytes{progressName, record, stat.size, 0};
    ReadProgress progress{ReportAddedBytes, &bytes};
    const ReadProgress* followed =
        progressName != nullptr && ReportsBytes(stat.size) ? &progress : nullptr;

    codec.unpackable = HasStoredExtension(record->name);
    if (!codec.unpackable) {
        result = CompressEntry(record, followed);
        if (result != ARQ_OK) return result;
    }
    if (codec.unpackable) {
        // Store the file instead, over whatever the abandoned stream wrote.
        record->method = METHOD_STORED;
        if (!SeekTo(record->inHandle, 0) || !SeekTo(record->outHandle, dataStart))
            return ARQ_FILE_ERROR;
        result = StoreEntryData(record, followed);
        if (result != ARQ_OK) {
            SeekTo(record->outHandle, dataStart);
            return result;
        }
    }

    if (!OutputComplete(record, dataStart)) {
        SeekTo(record->outHandle, dataStart);
        return ARQ_INCOMPLETE_WRITE;
    }
    // A read that failed looks like the end of the file: an entry shorter than
    // the file would pass for the whole of it.
    if (record->originalSize != stat.size) {
        SeekTo(record->outHandle, dataStart);
        return ARQ_READ_ERROR;
    }
    if ((record->flags & FLAG_SCRAMBLED) != 0) return WriteCheckBytes(record);
    return ARQ_OK;
}

int16_t StoreEntryData(EntryRecord* record, const ReadProgress* progress) {
    size_t size = 0;
    uint8_t* buffer = AllocateCopyBuffer(&size);
    if (buffer == nullptr) return ARQ_NO_MEMORY;
    CodecState& codec = Codec();
    if (CrcBuildTable() != ARQ_OK) {
        MemFree(buffer);
        return ARQ_NO_MEMORY;
    }
    codec.originalCount = 0;
    codec.compressedCount = 0;
    codec.crc = 0xFFFFFFFFu;
    int16_t result = ARQ_OK;
    while (record->status != EntryStatus::Abort) {
        uint16_t got = FileRead(codec.inputHandle, buffer, static_cast<uint16_t>(size));
        if (got == 0) break;
        if (FileWrite(codec.outputHandle, buffer, got) != got) {
            result = ARQ_WRITE_ERROR;
            break;
        }
        codec.originalCount += got;
        codec.crc = CrcUpdateBuffer(codec.crc, buffer, got);
        if (progress != nullptr && progress->report != nullptr)
            progress->report(progress->context, codec.originalCount);
    }
    MemFree(buffer);
    if (record->status == EntryStatus::Abort) result = ARQ_ABORTED;
    if (result != ARQ_OK) return result;
    codec.compressedCount = codec.originalCount;
    record->originalSize = codec.originalCount;
    record->compressedSize = codec.originalCount;
    record->entryCrc = ~codec.crc;
    return ARQ_OK;
}

int16_t CopyEntry(int16_t from, int16_t to, EntryRecord* record) {
    int16_t result = ARQ_OK;
    if (from < 0 || to < 0) {
        result = ARQ_FILE_ERROR;
    } else if (!NameFitsHeader(record)) {
        result = ARQ_BAD_ARGUMENT;
    } else {
        size_t size = 0;
        uint8_t* buffer = AllocateCopyBuffer(&size);
        if (buffer == nullptr) {
            result = ARQ_NO_MEMORY;
        } else {
            // Written again from the record: version made by becomes ours and
            // extra bytes are dropped; everything else, check bytes included,
            // is carried over.
            record->outHandle = to;
            result = WriteCheckedHeader(record);
            uint32_t remaining = record->compressedSize;
            while (result == ARQ_OK && remaining != 0) {
                auto piece = static_cast<uint16_t>(remaining < size ? remaining : size);
                if (FileRead(from, buffer, piece) != piece) {
                    result = ARQ_READ_ERROR;
                } else if (FileWrite(to, buffer, piece) != piece) {
                    result = ARQ_WRITE_ERROR;
                } else {
                    remaining -= piece;
                }
            }
            MemFree(buffer);
        }
    }
    if (result != ARQ_OK) NoteWritingFailure(result);
    return result;
}

}  // namespace arq
