// The CRC-32 engine: one process-wide table of 256 remainders, allocated
// through the library's heap on first use and released at shutdown. The
// register is passed by value; presetting and inverting is the callers' job.
#include "codec/common/crc32.h"

#include "base/mem.h"
#include "base/state_reset.h"

namespace arq {
namespace {

struct CrcEngine {
    uint32_t* crcTable;
    bool crcTableReady;
};

constinit CrcEngine engine = {nullptr, false};

// One byte step done bit by bit: the same value as a table step, used only if
// an update is ever attempted without a table, so nothing reads a null table.
uint32_t SlowUpdateByte(uint32_t crc, unsigned byte) {
    uint32_t r = crc ^ (byte & 0xFFu);
    for (int bit = 0; bit < 8; ++bit) r = (r & 1u) ? (r >> 1) ^ CRC_POLYNOMIAL : r >> 1;
    return r;
}

void ResetCrc() {
    CrcFreeTable();
}

const bool registered = RegisterReset(ResetCrc);

}  // namespace

int16_t CrcBuildTable() {
    if (engine.crcTableReady) return ARQ_OK;
    auto* table = static_cast<uint32_t*>(MemAlloc(256 * sizeof(uint32_t)));
    if (table == nullptr) return ARQ_NO_MEMORY;
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit) r = (r & 1u) ? (r >> 1) ^ CRC_POLYNOMIAL : r >> 1;
        table[i] = r;
    }
    engine.crcTable = table;
    engine.crcTableReady = true;
    return ARQ_OK;
}

void CrcFreeTable() {
    MemFree(engine.crcTable);
    engine.crcTable = nullptr;
    engine.crcTableReady = false;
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
    for (uint32_t i = 0; i < count; ++i) crc = CrcUpdateByte(crc, bytes[i]);
    return crc;
}

}  // namespace arq
