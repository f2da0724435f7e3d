// ExtractEntry and its stored-method copy. Stored entries are copied in
// blocks of up to 64 KiB; compressed ones are decoded in chunks of up to
// 64 KiB into one buffer that holds the decoder's 4096-byte window in front
// of the chunk, or, when memory is that short, in 4096-byte pieces through a
// buffer that is the window itself. The CRC covers the stored bytes exactly
// as they stand in the archive, every one of them, so the archive is left
// right after the entry's data.
#include "archive/read/entry_extract.h"

#include <cstring>

#include "archive/common/entry_header.h"
#include "archive/common/password_check.h"
#include "archive/common/progress_events.h"
#include "archive/session/session.h"
#include "base/abort_request.h"
#include "base/file_helpers.h"
#include "base/file_table.h"
#include "base/mem.h"
#include "codec/common/codec_state.h"
#include "codec/common/crc32.h"
#include "codec/common/scrambler.h"
#include "codec/decode/lz_decoder.h"

namespace arq {
namespace {

// The bytes of a piece go to the output file, nowhere for a test, or to the
// caller's sink under the entry's name.
size_t WriteOut(const EntryRecord* record, int16_t handle, const uint8_t* bytes, size_t count) {
    if (handle == OUTPUT_SINK) return count;
    if (handle == OUTPUT_CALLER) {
        const ArchiveSession& session = Session();
        return session.extractSink != nullptr &&
                       session.extractSink(record->name, bytes, count, session.extractSinkContext)
                   ? count
                   : 0;
    }
    return FileWriteBlock(handle, bytes, count);
}

// Large entries report their bytes while they come out; before is what the
// last piece started from.
void ReportBytes(const EntryRecord* record, const ExtractProgress* progress, uint32_t before,
                 uint32_t done) {
    if (progress == nullptr || !ReportsBytes(record->originalSize)) return;
    if (!ByteEventDue(before, done, record->originalSize)) return;
    ReportEntryBytes(progress->kind, progress->name, record, done, record->originalSize);
}

// Runs the stored bytes the decoder did not fetch through the CRC, so that a
// stream which ends before its stored size is still checked in full and the
// archive stands after the entry. False when the archive ends early.
bool FinishStoredBytes() {
    CodecState& codec = Codec();
    uint8_t piece[256];
    while (codec.compressedCount > 0) {
        uint16_t want = codec.compressedCount < sizeof piece
                            ? static_cast<uint16_t>(codec.compressedCount)
                            : static_cast<uint16_t>(sizeof piece);
        uint16_t got = FileRead(codec.inputHandle, piece, want);
        if (got == 0) return false;
        codec.crc = CrcUpdateBuffer(codec.crc, piece, got);
        codec.compressedCount -= got;
    }
    return true;
}

// The decoder's output buffer: the window and room for a chunk of up to
// IO_BLOCK_SIZE bytes, the room halved while memory is short down to one
// window's worth; failing that the 4096-byte piece buffer alone (*room 0),
// which is the least a stream can be decoded with.
uint8_t* AllocateOutput(uint32_t* room) {
    for (uint32_t wanted = IO_BLOCK_SIZE; wanted >= WINDOW_SIZE; wanted /= 2) {
        auto* buffer = static_cast<uint8_t*>(MemAlloc(WINDOW_SIZE + wanted));
        if (buffer != nullptr) {
            *room = wanted;
            return buffer;
        }
    }
    *room = 0;
    return static_cast<uint8_t*>(MemAlloc(WINDOW_SIZE));
}

int16_t DecodeCompressedData(EntryRecord* record, const ExtractProgress* progress) {
    CodecState& codec = Codec();
    uint32_t room = 0;
    uint8_t* buffer = AllocateOutput(&room);
    if (buffer == nullptr) return ARQ_NO_MEMORY;
    // A match reaching before the first byte (only a damaged stream has one)
    // copies zeros, never what an earlier entry left in the memory.
    std::memset(buffer, 0, WINDOW_SIZE);
    const uint32_t most = room != 0 ? room : WINDOW_SIZE;
    const uint8_t* output = room != 0 ? buffer + WINDOW_SIZE : buffer;

    uint32_t remaining = record->originalSize;
    codec.compressedCount = record->compressedSize;
    codec.originalCount = 0;
    int16_t result = DecodeStart();
    while (result == ARQ_OK && remaining != 0 && !AbortWanted(record)) {
        uint32_t piece = remaining < most ? remaining : most;
        if (room != 0)
            DecodeChunk(piece, buffer);
        else
            DecodePiece(static_cast<uint16_t>(piece), buffer);
        if (codec.decodeError) {
            result = ARQ_BAD_ARCHIVE;
            break;
        }
        if (WriteOut(record, codec.outputHandle, output, piece) != piece) {
            result = ARQ_WRITE_ERROR;
            break;
        }
        codec.originalCount += piece;
        remaining -= piece;
        ReportBytes(record, progress, codec.originalCount - piece, codec.originalCount);
    }
    MemFree(buffer);
    if (result != ARQ_OK) return result;
    if (AbortWanted(record)) return ARQ_ABORTED;
    bool complete = FinishStoredBytes();
    codec.crc = ~codec.crc;
    return complete ? ARQ_OK : ARQ_READ_ERROR;
}

}  // namespace

int16_t CopyStoredData(EntryRecord* record, const ExtractProgress* progress) {
    CodecState& codec = Codec();
    size_t size = 0;
    uint8_t* buffer = AllocateHalving(IO_BLOCK_SIZE, &size);
    if (buffer == nullptr) return ARQ_NO_MEMORY;

    int16_t result = ARQ_OK;
    uint32_t remaining = record->originalSize;
    uint32_t done = 0;
    codec.crc = 0xFFFFFFFFu;
    while (remaining != 0 && !AbortWanted(record)) {
        auto piece = static_cast<uint32_t>(remaining < size ? remaining : size);
        if (FileReadBlock(codec.inputHandle, buffer, piece) != piece) {
            result = ARQ_READ_ERROR;
            break;
        }
        if (WriteOut(record, codec.outputHandle, buffer, piece) != piece) {
            result = ARQ_WRITE_ERROR;
            break;
        }
        remaining -= piece;
        done += piece;
        codec.crc = CrcUpdateBuffer(codec.crc, buffer, piece);
        ReportBytes(record, progress, done - piece, done);
    }
    MemFree(buffer);
    codec.crc = ~codec.crc;
    if (result != ARQ_OK) return result;
    return AbortWanted(record) ? ARQ_ABORTED : ARQ_OK;
}

int16_t ExtractEntry(EntryRecord* record, const ExtractProgress* progress) {
    bool sink = record->outHandle == OUTPUT_SINK || record->outHandle == OUTPUT_CALLER;
    if (record->inHandle < 0 || (record->outHandle < 0 && !sink)) return ARQ_FILE_ERROR;
    // A stored entry is its file unchanged: two different sizes are a damaged
    // header, and copying either would leave the archive off its next entry.
    if (record->method == METHOD_STORED && record->originalSize != record->compressedSize)
        return ARQ_BAD_HEADER;
    int16_t fits = CheckEntryDataFits(record);
    if (fits < 0) return fits;

    // Unsigned size against 64-bit free space; an unknown free space is no room.
    int64_t freeSpace = sink ? INT64_MAX
                        : progress != nullptr && progress->directory != nullptr
                            ? PlatFreeSpaceAt(progress->directory)
                            : DriveFreeSpace(record->name);
    if (freeSpace < 0 || static_cast<int64_t>(record->originalSize) > freeSpace)
        return ARQ_NOT_ENOUGH_SPACE;

    CodecState& codec = Codec();
    codec.crc = 0xFFFFFFFFu;
    if (CrcBuildTable() != ARQ_OK) return ARQ_NO_MEMORY;

    codec.scrambling = (record->flags & FLAG_SCRAMBLED) != 0;
    if (codec.scrambling) {
        if (!CheckPassword(record)) return SkipEntryData(record);
        // The check has advanced the keys; the data starts from fresh ones.
        if (InitScrambleKeys(&codec.scrambleKeys, Session().password) != ARQ_OK)
            return ARQ_NO_MEMORY;
    }
    codec.inputHandle = record->inHandle;
    codec.outputHandle = record->outHandle;

    int16_t result;
    if (record->method == METHOD_STORED) {
        result = CopyStoredData(record, progress);
    } else if (record->method == METHOD_COMPRESSED) {
        result = DecodeCompressedData(record, progress);
    } else {
        // A method this library cannot unpack can never be verified: it fails
        // whatever its stored CRC says, and the data is passed over.
        int16_t skipped = SkipEntryData(record);
        return skipped < 0 ? skipped : static_cast<int16_t>(ARQ_CRC_ERROR);
    }
    if (result == ARQ_OK && codec.crc != record->entryCrc) result = ARQ_CRC_ERROR;
    return result;
}

}  // namespace arq
