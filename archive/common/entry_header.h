// The entry header on disk and in the EntryRecord: writing and reading one
// header, the end marker, walking from header to header, and the
// little-endian helpers of the format. Every size read from an archive is
// outside input: a walk never moves backwards and never past the file's end.
#ifndef ARQ_ARCHIVE_ENTRY_HEADER_H
#define ARQ_ARCHIVE_ENTRY_HEADER_H

#include "base/entry_record.h"

namespace arq {

constexpr size_t HEADER_START_SIZE = 8;  // magic, two version bytes, name length
static_assert(HEADER_START_SIZE + FIXED_BLOCK_SIZE == ARQ_HEADER_SIZE);

// Writes one header at outHandle's position from the record (an empty name
// writes the end marker). Returns ARQ_OK; ARQ_FILE_ERROR for a negative
// outHandle; ARQ_BAD_ARGUMENT for a name longer than MAX_NAME_LENGTH (nothing
// written, a reader would refuse it); ARQ_WRITE_ERROR when a write took fewer
// bytes than given.
int16_t WriteEntryHeader(EntryRecord* record);

// Reads one header at inHandle's position, leaving it at the entry's data.
// Returns ARQ_OK; ARQ_END_OF_ARCHIVE for the end marker; ARQ_BAD_ARCHIVE for
// an empty file; ARQ_BAD_HEADER for a damaged or partial header (a name with a
// NUL byte counts as damaged); ARQ_BAD_VERSION for an entry that needs a newer
// library; ARQ_FILE_ERROR for a handle that is not valid.
// When endOfFile is given it tells apart the one tolerated end: it is set when
// the file ends exactly where this header would start (not a single byte of
// it could be read), so the archive simply lacks its end marker.
int16_t ReadEntryHeader(EntryRecord* record, bool* endOfFile = nullptr);

// Seeks inHandle to the first header, at the start of the file, and reads it;
// ARQ_BAD_HEADER (ARQ_FILE_ERROR for a handle not open) when the seek fails.
int16_t ReadFirstEntryHeader(EntryRecord* record, bool* endOfFile = nullptr);

// Passes over the entry's data: inHandle moves forward by compressedSize.
// Valid right after ReadEntryHeader returned ARQ_OK. Returns ARQ_OK;
// ARQ_BAD_HEADER when the data would reach past the end of the file (the
// position is left unchanged); ARQ_FAILED when a seek fails.
int16_t SkipEntryData(EntryRecord* record);

// SkipEntryData, then ReadEntryHeader; the first negative result counts.
int16_t ReadNextEntryHeader(EntryRecord* record, bool* endOfFile = nullptr);

// True when a header read that failed with result is an end every walk
// accepts: the end marker, an archive with no entry, and a file that ends
// right after a complete entry (endOfFile as the read reported it).
bool IsToleratedEnd(int16_t result, bool endOfFile);

// ARQ_OK when the compressedSize bytes of data from inHandle's position lie
// inside the file, ARQ_BAD_HEADER when they do not, ARQ_FAILED when the
// position or the size cannot be had. The position is left unchanged. A
// second check of the same entry at the same place answers from the record.
int16_t CheckEntryDataFits(EntryRecord* record);

void PutLittleEndian(int count, uint32_t value, uint8_t* destination);
uint32_t GetLittleEndian(int count, const uint8_t* source);

}  // namespace arq

#endif
