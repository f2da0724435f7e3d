// ExtractEntry and its stored-method copy. Stored entries are copied in
// blocks of up to 64 KiB; compressed ones are decoded in chunks of up to
// 64 KiB into one buffer that holds the decoder's 4096-byte window in front
// of the chunk, or, when memory is that short, in 4096-byte pieces through a
// buffer that is the window itself. The CRC covers the stored bytes exactly
// as they stand in the archive, every one of them, so the archive is left
// right after the entry's data. Everything an entry works on is the caller's
// Extractor and the record; nothing here reaches for the session.
#include "archive/read/entry_extract.h"

#include <cstring>

#include "archive/common/entry_header.h"
#include "archive/common/password_check.h"
#include "archive/common/progress_events.h"
#include "base/abort_request.h"
#include "base/file_helpers.h"
#include "base/file_table.h"
#include "base/mem.h"
#include "codec/common/crc32.h"
#include "codec/common/scrambler.h"
#include "codec/decode/lz_decoder.h"

namespace arq {
namespace {

// The bytes of a piece go to the output file, nowhere for a test, or to the
// caller's sink under the entry's name.
size_t WriteOut(const Extractor& x, const EntryRecord* record, const uint8_t* bytes, size_t count) {
    const int16_t handle = record->outHandle;
    if (handle == OUTPUT_SINK) return count;
    if (handle == OUTPUT_CALLER)
        return x.sink != nullptr && x.sink(record->name, bytes, count, x.sinkContext) ? count : 0;
    return FileWriteBlock(handle, bytes, count);
}

// Large entries report their bytes to the extractor's hook while they come
// out; before is what the last piece started from.
void ReportBytes(const Extractor& x, const EntryRecord* record, const ExtractProgress* progress,
                 uint32_t before, uint32_t done) {
    if (progress == nullptr || x.progressHook == nullptr || !ReportsBytes(record->originalSize))
        return;
    if (!ByteEventDue(before, done, record->originalSize)) return;
    const ArqProgress event =
        EntryBytesEvent(progress->kind, progress->name, record, done, record->originalSize);
    x.progressHook(&event, x.progressContext);
}

// Runs the stored bytes the decoder did not fetch through the CRC, so that a
// stream which ends before its stored size is still checked in full and the
// archive stands after the entry. False when the archive ends early.
bool FinishStoredBytes(BitInput& in) {
    uint8_t piece[256];
    while (in.compressedCount > 0) {
        uint16_t want = in.compressedCount < sizeof piece
                            ? static_cast<uint16_t>(in.compressedCount)
                            : static_cast<uint16_t>(sizeof piece);
        uint16_t got = FileRead(in.handle, piece, want);
        if (got == 0) return false;
        in.crc = CrcUpdateBuffer(in.crc, piece, got);
        in.compressedCount -= got;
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

// Decodes the entry's stream; *crc receives the finished CRC of its stored bytes.
int16_t DecodeCompressedData(Extractor& x, EntryRecord* record, const ExtractProgress* progress,
                             uint32_t* crc) {
    Decoder& d = x.decoder;
    BitInput& in = d.input;
    uint32_t room = 0;
    uint8_t* buffer = AllocateOutput(&room);
    if (buffer == nullptr) return ARQ_NO_MEMORY;
    // A match reaching before the first byte (only a damaged stream has one)
    // copies zeros, never what an earlier entry left in the memory.
    std::memset(buffer, 0, WINDOW_SIZE);
    const uint32_t most = room != 0 ? room : WINDOW_SIZE;
    const uint8_t* output = room != 0 ? buffer + WINDOW_SIZE : buffer;

    uint32_t remaining = record->originalSize;
    uint32_t done = 0;
    in.compressedCount = record->compressedSize;
    int16_t result = DecodeStart(d);
    while (result == ARQ_OK && remaining != 0 && !AbortWanted(record)) {
        uint32_t piece = remaining < most ? remaining : most;
        if (room != 0)
            DecodeChunk(d, piece, buffer);
        else
            DecodePiece(d, static_cast<uint16_t>(piece), buffer);
        if (in.decodeError) {
            result = ARQ_BAD_ARCHIVE;
            break;
        }
        if (WriteOut(x, record, output, piece) != piece) {
            result = ARQ_WRITE_ERROR;
            break;
        }
        done += piece;
        remaining -= piece;
        ReportBytes(x, record, progress, done - piece, done);
    }
    MemFree(buffer);
    if (result != ARQ_OK) return result;
    if (AbortWanted(record)) return ARQ_ABORTED;
    bool complete = FinishStoredBytes(in);
    *crc = ~in.crc;
    return complete ? ARQ_OK : ARQ_READ_ERROR;
}

// The stored-method copy; *crc receives the finished CRC of the bytes copied.
int16_t CopyStoredData(const Extractor& x, EntryRecord* record, const ExtractProgress* progress,
                       uint32_t* crc) {
    size_t size = 0;
    uint8_t* buffer = AllocateHalving(IO_BLOCK_SIZE, &size);
    if (buffer == nullptr) return ARQ_NO_MEMORY;

    int16_t result = ARQ_OK;
    uint32_t remaining = record->originalSize;
    uint32_t done = 0;
    uint32_t running = 0xFFFFFFFFu;
    while (remaining != 0 && !AbortWanted(record)) {
        auto piece = static_cast<uint32_t>(remaining < size ? remaining : size);
        if (FileReadBlock(record->inHandle, buffer, piece) != piece) {
            result = ARQ_READ_ERROR;
            break;
        }
        if (WriteOut(x, record, buffer, piece) != piece) {
            result = ARQ_WRITE_ERROR;
            break;
        }
        remaining -= piece;
        done += piece;
        running = CrcUpdateBuffer(running, buffer, piece);
        ReportBytes(x, record, progress, done - piece, done);
    }
    MemFree(buffer);
    *crc = ~running;
    if (result != ARQ_OK) return result;
    return AbortWanted(record) ? ARQ_ABORTED : ARQ_OK;
}

}  // namespace

void ReleaseExtractor(Extractor& extractor) {
    ReleaseDecoder(extractor.decoder);
}

int16_t ExtractEntry(Extractor& x, EntryRecord* record, const ExtractProgress* progress) {
    bool sink = record->outHandle == OUTPUT_SINK || record->outHandle == OUTPUT_CALLER;
    if (record->inHandle < 0 || (record->outHandle < 0 && !sink)) return ARQ_FILE_ERROR;
    // A stored entry is its file unchanged: two different sizes are a damaged
    // header, and copying either would leave the archive off its next entry.
    if (record->method == METHOD_STORED && record->originalSize != record->compressedSize)
        return ARQ_SIZE_MISMATCH;
    int16_t fits = CheckEntryDataFits(record);
    if (fits < 0) return fits;

    // Unsigned size against 64-bit free space; an unknown free space is no room.
    int64_t freeSpace = sink ? INT64_MAX
                        : progress != nullptr && progress->directory != nullptr
                            ? PlatFreeSpaceAt(progress->directory)
                            : DriveFreeSpace(record->name);
    if (freeSpace < 0 || static_cast<int64_t>(record->originalSize) > freeSpace)
        return ARQ_NOT_ENOUGH_SPACE;

    if (CrcBuildTable() != ARQ_OK) return ARQ_NO_MEMORY;

    BitInput& in = x.decoder.input;
    in.handle = record->inHandle;
    in.crc = 0xFFFFFFFFu;
    in.scrambling = (record->flags & FLAG_SCRAMBLED) != 0;
    if (in.scrambling && !CheckPassword(record, x.password, &in.scrambleKeys))
        return SkipEntryData(record);

    int16_t result;
    uint32_t crc = 0;
    if (record->method == METHOD_STORED) {
        result = CopyStoredData(x, record, progress, &crc);
    } else if (record->method == METHOD_COMPRESSED) {
        result = DecodeCompressedData(x, record, progress, &crc);
    } else {
        // A method this library cannot unpack can never be verified: it fails
        // whatever its stored CRC says, and the data is passed over.
        int16_t skipped = SkipEntryData(record);
        return skipped < 0 ? skipped : static_cast<int16_t>(ARQ_CRC_ERROR);
    }
    if (result == ARQ_OK && crc != record->entryCrc) result = ARQ_CRC_ERROR;
    return result;
}

}  // namespace arq
