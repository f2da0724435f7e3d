// The table of 20 open files. Every file the library opens lives in one slot
// and is addressed by its index, a 16-bit handle; negative means no file.
// Reads and writes move through the slot's own transfer buffer; block
// transfers go straight from and to the caller's buffer. A slot may instead
// read through a caller's reader (ArqReader): read-only, positioned by the
// slot itself, with a read-ahead buffer of its own.
#ifndef ARQ_BASE_FILE_TABLE_H
#define ARQ_BASE_FILE_TABLE_H

#include "base/internal.h"

namespace arq {

struct PlatStream;

constexpr int FILE_TABLE_SLOTS = 20;
constexpr uint16_t TRANSFER_START = 512;
constexpr size_t CHUNK_SIZE = 4096;
// What the codec and the bulk copies move per call when memory allows.
constexpr size_t IO_BLOCK_SIZE = 65536;

// Open flags.
constexpr uint16_t OPEN_READ = 1;
constexpr uint16_t OPEN_WRITE = 2;
constexpr uint16_t OPEN_APPEND = 4;
constexpr uint16_t OPEN_CREATE = 8;

// A slot over a caller's reader. position is where the library stands;
// cursor is where the reader stands after its last read (known: its last seek
// or read succeeded), so the reader is asked to seek only when the two part.
// ahead holds aheadFill bytes of the archive from aheadStart.
struct ReaderSlot {
    ArqReader reader;
    uint32_t position;
    uint32_t cursor;
    bool cursorKnown;
    uint8_t* ahead;
    uint32_t aheadStart;
    uint32_t aheadFill;
};

struct FileSlotRecord {
    PlatStream* stream;  // null in a reader's slot
    ReaderSlot* source;  // the reader's slot, or null for a stream
    char* fileName;      // upper-cased copy of the name as opened
    bool inUse;
    uint8_t* transferBuffer;
    uint16_t transferSize;
    bool readFailed;  // the last read stopped short for a failure, not the end
};

int16_t FileOpen(const char* name, uint16_t flags);
int16_t FileClose(
    int16_t handle);  // 0, ARQ_FILE_ERROR (bad handle), ARQ_WRITE_ERROR (flush failed)
uint16_t FileRead(int16_t handle, void* buffer, uint16_t count);
uint16_t FileWrite(int16_t handle, const void* buffer, uint16_t count);
// Block transfers for large pieces: straight between the caller's buffer and
// the stream, without the slot's transfer buffer (the caller's buffer already
// is one) and without the 16-bit count. They allocate nothing. Return the
// bytes moved: short only at end of file or on a failure; 0 for a handle that
// is not valid, a null buffer or a count of 0.
size_t FileReadBlock(int16_t handle, void* buffer, size_t count);
size_t FileWriteBlock(int16_t handle, const void* buffer, size_t count);
int FileGetByte(int16_t handle);
// True when the last FileRead, FileReadBlock or FileGetByte on the handle
// stopped short because something failed (no buffer, a read error) rather
// than at the end of the file: a short read alone cannot tell the two apart.
bool FileReadFailed(int16_t handle);
int FilePutByte(int byte, int16_t handle);
int32_t FileTell(int16_t handle);
int32_t FileSeek(int16_t handle, int32_t offset, int origin);
FileSlotRecord* FileSlot(int16_t handle);
int16_t FileSync(int16_t handle);  // flush the slot's file to disk: 0 or ARQ_WRITE_ERROR
bool FileHandleValid(int16_t handle);

// Adopts a stream opened elsewhere (an exclusively created temporary file)
// into a free slot; the stream is closed when no slot is free.
int16_t FileAdopt(PlatStream* stream, const char* name);

// Puts a caller's reader into a free slot, read-only: reads, seeks and tells
// go through it, writes fail, and closing forgets it (the caller closes what
// it reads from). ARQ_BAD_ARGUMENT for a reader without its two calls.
int16_t FileAdoptReader(const ArqReader* reader, const char* name);
// The reader's slot at handle, or null for a stream's slot or a bad handle.
const ReaderSlot* FileReaderOf(int16_t handle);

// Test support: slots in use right now.
int FileSlotsInUse();

}  // namespace arq

#endif
