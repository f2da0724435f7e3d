// The LZ decoder: main symbols become literals or matches copied from the
// caller's piece buffer, which doubles as the 4096-byte window. The state kept
// between pieces is the unfinished match; the rest is the bit input and tables.
#include "codec/decode/lz_decoder.h"

#include "base/mem.h"
#include "base/state_reset.h"
#include "codec/common/codec_state.h"
#include "codec/common/crc32.h"

namespace arq {
namespace {

struct MatchState {
    int32_t matchRemaining;  // bytes of the pending match not yet copied
    uint16_t matchPosition;  // buffer index of the next byte the match copies
};

constinit MatchState match = {0, 0};

void ResetMatch() {
    match = MatchState{0, 0};
}

const bool registered = RegisterReset(ResetMatch);

constexpr uint16_t WINDOW_MASK = WINDOW_SIZE - 1;

}  // namespace

int16_t InitDecodeTables() {
    CodeTables& t = Tables();
    if (t.symbolTable == nullptr) {
        t.symbolTable = static_cast<uint16_t*>(MemAlloc(SYMBOL_TABLE_SIZE * sizeof(uint16_t)));
        if (t.symbolTable == nullptr) return ARQ_NO_MEMORY;
    }
    InitBitInput();
    t.blockRemaining = 0;
    return ARQ_OK;
}

int16_t DecodeStart() {
    match.matchRemaining = 0;
    Codec().decodeError = false;
    // Without the CRC table or the symbol table nothing is fetched or decoded;
    // the error flag keeps DecodePiece from running should a caller go on.
    int16_t result = CrcBuildTable();
    if (result == ARQ_OK) result = InitDecodeTables();
    if (result != ARQ_OK) Codec().decodeError = true;
    return result;
}

void DecodePiece(uint16_t count, uint8_t* buffer) {
    CodecState& s = Codec();
    if (s.decodeError) return;
    // The buffer is the window: no piece is larger.
    if (count > WINDOW_SIZE) count = WINDOW_SIZE;
    uint16_t i = 0;
    while (i < count) {
        while (match.matchRemaining > 0) {
            buffer[i] = buffer[match.matchPosition];
            match.matchPosition = static_cast<uint16_t>((match.matchPosition + 1) & WINDOW_MASK);
            --match.matchRemaining;
            if (++i == count) return;
        }
        uint16_t symbol = DecodeSymbol();
        if (s.decodeError) return;
        if (symbol < 256) {
            buffer[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        match.matchRemaining = symbol - (256 - MIN_MATCH);
        uint16_t p = DecodePosition();
        if (s.decodeError) return;
        match.matchPosition = static_cast<uint16_t>((i - p - 1) & WINDOW_MASK);
    }
}

void FreeDecodeTables() {
    CodeTables& t = Tables();
    MemFree(t.symbolTable);
    t.symbolTable = nullptr;
}

}  // namespace arq
