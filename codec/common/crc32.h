// The table-driven CRC-32 engine (reflected polynomial 0xEDB88320). Callers
// preset the register to all ones and invert the result; the engine does neither.
// Buffers go eight bytes per step; a single byte is one lookup in the byte table.
#ifndef ARQ_CODEC_CRC32_H
#define ARQ_CODEC_CRC32_H

#include "base/internal.h"

namespace arq {

constexpr uint32_t CRC_POLYNOMIAL = 0xEDB88320u;

// Builds the table once. Returns ARQ_OK, or ARQ_NO_MEMORY when the table
// cannot be allocated; no update may run then.
int16_t CrcBuildTable();
void CrcFreeTable();
bool CrcTableReady();
uint32_t CrcUpdateByte(uint32_t crc, unsigned byte);
uint32_t CrcUpdateBuffer(uint32_t crc, const void* buffer, uint32_t count);

}  // namespace arq

#endif
