// The compressor driver: reads the source into the match finder's text
// buffer, decides with a look-ahead of one position between a literal and a
// match, and hands each decision to the block encoder. It gives up as soon as
// the stream would outgrow the source read so far (the caller then stores).
#include "codec/encode/compressor.h"

#include "base/file_table.h"
#include "codec/common/codec_state.h"
#include "codec/common/crc32.h"
#include "codec/encode/block_encoder.h"
#include "codec/encode/match_finder.h"

namespace arq {
namespace {

// A match never runs past the bytes actually read.
void ClipMatch(MatchFinder& f) {
    if (f.matchLength > f.remaining) f.matchLength = f.remaining;
}

// Tells the progress report about source bytes read since it last heard.
void ReportRead(const ReadProgress* progress, uint32_t* reported) {
    uint32_t read = Codec().originalCount;
    if (progress == nullptr || progress->report == nullptr || read == *reported) return;
    *reported = read;
    progress->report(progress->context, read);
}

}  // namespace

int16_t CompressEntry(EntryRecord* entry, const ReadProgress* progress) {
    CodecState& codec = Codec();
    codec.compressedCount = 0;
    codec.originalCount = 0;
    codec.crc = 0xFFFFFFFFu;
    // Every stored byte runs through the CRC; without its table nothing can be written.
    if (CrcBuildTable() != ARQ_OK) return ARQ_NO_MEMORY;
    if (AllocateMatchFinder() != ARQ_OK) {
        ReleaseMatchFinder();
        return ARQ_NO_MEMORY;
    }
    InitMatchFinder();
    if (StartBlockEncoder() != ARQ_OK) {
        ReleaseMatchFinder();
        return ARQ_NO_MEMORY;
    }

    MatchFinder& f = Finder();
    uint16_t got = FileRead(codec.inputHandle, f.textBuffer + WINDOW_SIZE, FIRST_READ_SIZE);
    f.remaining = got;
    codec.originalCount += got;
    f.matchLength = 0;
    f.textPos = WINDOW_SIZE;
    InsertNode();
    ClipMatch(f);
    uint32_t reported = 0;
    ReportRead(progress, &reported);

    while (entry->status != EntryStatus::Abort && f.remaining > 0 && !codec.unpackable) {
        int32_t lastLength = f.matchLength;
        int16_t lastStart = f.matchStart;
        AdvancePosition();
        ClipMatch(f);
        if (f.matchLength > lastLength || lastLength < MIN_MATCH) {
            OutputSymbol(f.textBuffer[f.textPos - 1], 0);
        } else {
            // A match of lastLength bytes from the previous position; its
            // position value is the distance less one, taken in 16 bits so it
            // holds across a move of the buffer.
            uint16_t position = static_cast<uint16_t>((f.textPos - lastStart - 2) & 0xFFF);
            OutputSymbol(static_cast<uint16_t>(lastLength + 253), position);
            for (int32_t n = 1; n < lastLength; ++n) AdvancePosition();
            ClipMatch(f);
        }
        ReportRead(progress, &reported);
    }

    EndBlockEncoder();
    ReleaseMatchFinder();
    entry->compressedSize = codec.compressedCount;
    entry->originalSize = codec.originalCount;
    entry->entryCrc = codec.crc ^ 0xFFFFFFFFu;
    return entry->status == EntryStatus::Abort ? ARQ_ABORTED : ARQ_OK;
}

}  // namespace arq
