// The CRC-32 engine: one process-wide table of 256 remainders, allocated
// through the library's heap on first use and released at shutdown, and
// beside it, when memory allows, seven more tables that let a buffer update
// take eight bytes per step (slicing by 8). The register is passed by value;
// presetting and inverting is the callers' job.
#include "codec/common/crc32.h"

#include "base/mem.h"
#include "base/state_reset.h"

namespace arq {
namespace {

// Tables 1 to 7 of the eight-byte step; table 0 is crcTable itself.
constexpr int SLICES = 8;

struct CrcEngine {
    uint32_t* crcTable;     // 256 entries: the remainder of each byte value
    uint32_t* sliceTables;  // (SLICES - 1) x 256 entries, or null: buffers then go byte by byte
    bool crcTableReady;
};

constinit CrcEngine engine = {nullptr, nullptr, false};

// One byte step done bit by bit: the same value as a table step, used only if
// an update is ever attempted without a table, so nothing reads a null table.
uint32_t SlowUpdateByte(uint32_t crc, unsigned byte) {
    uint32_t r = crc ^ (byte & 0xFFu);
    for (int bit = 0; bit < 8; ++bit) r = (r & 1u) ? (r >> 1) ^ CRC_POLYNOMIAL : r >> 1;
    return r;
}

// Eight bytes in the order they stand, as a little-endian word: the first
// byte lands in the low bits, where the reflected register takes it first.
uint64_t LoadLittleEndian64(const uint8_t* p) {
    uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = (word << 8) | p[i];
    return word;
}

void ResetCrc() {
    CrcFreeTable();
}

const bool registered = RegisterReset(ResetCrc);

}  // namespace

// The byte table is what the engine needs; the slice tables only speed up
// buffers, so where memory is too short for them the engine goes on without.
int16_t CrcBuildTable() {
    if (engine.crcTableReady) return ARQ_OK;
    auto* table = static_cast<uint32_t*>(MemAlloc(256 * sizeof(uint32_t)));
    if (table == nullptr) return ARQ_NO_MEMORY;
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit) r = (r & 1u) ? (r >> 1) ^ CRC_POLYNOMIAL : r >> 1;
        table[i] = r;
    }
    auto* slices = static_cast<uint32_t*>(MemAlloc((SLICES - 1) * 256 * sizeof(uint32_t)));
    if (slices != nullptr) {
        // Entry i of table k: byte i followed by k zero bytes.
        const uint32_t* previous = table;
        for (int k = 1; k < SLICES; ++k) {
            uint32_t* current = slices + (k - 1) * 256;
            for (uint32_t i = 0; i < 256; ++i)
                current[i] = (previous[i] >> 8) ^ table[previous[i] & 0xFFu];
            previous = current;
        }
    }
    engine.crcTable = table;
    engine.sliceTables = slices;
    engine.crcTableReady = true;
    return ARQ_OK;
}

void CrcFreeTable() {
    MemFree(engine.crcTable);
    MemFree(engine.sliceTables);
    engine = CrcEngine{nullptr, nullptr, false};
}

bool CrcTableReady() {
    return engine.crcTableReady;
}

uint32_t CrcUpdateByte(uint32_t crc, unsigned byte) {
    if (!engine.crcTableReady) return SlowUpdateByte(crc, byte);
    return (crc >> 8) ^ engine.crcTable[(crc ^ byte) & 0xFFu];
}

uint32_t CrcUpdateBuffer(uint32_t crc, const void* buffer, uint32_t count) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    if (!engine.crcTableReady) {
        for (uint32_t i = 0; i < count; ++i) crc = SlowUpdateByte(crc, bytes[i]);
        return crc;
    }
    const uint32_t* t = engine.crcTable;
    const uint32_t* s = engine.sliceTables;
    // Eight bytes per step: the register is folded into the first four, and
    // each byte's remainder comes from the table of its distance to the end.
    // The last four bytes do not depend on the register, and the remainders
    // are combined as a tree, so a step waits on few operations of the last.
    if (s != nullptr) {
        while (count >= 8) {
            const uint64_t word = LoadLittleEndian64(bytes);
            const uint32_t low = static_cast<uint32_t>(word) ^ crc;
            const auto high = static_cast<uint32_t>(word >> 32);
            crc = ((s[6 * 256 + (low & 0xFF)] ^ s[5 * 256 + ((low >> 8) & 0xFF)]) ^
                   (s[4 * 256 + ((low >> 16) & 0xFF)] ^ s[3 * 256 + (low >> 24)])) ^
                  ((s[2 * 256 + (high & 0xFF)] ^ s[1 * 256 + ((high >> 8) & 0xFF)]) ^
                   (s[(high >> 16) & 0xFF] ^ t[high >> 24]));
            bytes += 8;
            count -= 8;
        }
    }
    for (; count > 0; --count) crc = (crc >> 8) ^ t[(crc ^ *bytes++) & 0xFFu];
    return crc;
}

}  // namespace arq
