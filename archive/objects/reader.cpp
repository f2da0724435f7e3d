// The archive reader object (ArqArchiveReader): one archive walked from its
// start over a source of its own (memory, a file opened by its exact path, a
// caller's stdio stream or callbacks), the entries' data decoded by its own
// decoder. Everything a reader works with lives in it and in memory from its
// own allocator: it never reaches for the session, the file table, the
// library's allocation hook or the codec's run-time CRC engine, so readers
// on different threads need no lock.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/common/entry_header.h"
#include "archive/objects/reader_checks.h"
#include "codec/decode/lz_decoder.h"
#include "platform/exact_files.h"

using arq::Decoder;
using arq::ScrambleKeys;

namespace {

enum class SourceKind : uint8_t { Memory, Callbacks, File, Stdio };
enum class Walk : uint8_t { BeforeEntry, InEntry, Ended };
enum class Data : uint8_t { NotBegun, Reading, Done, Failed };

constexpr size_t AHEAD_SIZE = 16384;  // read-ahead of a source that is not memory
constexpr size_t INPUT_BLOCK_SIZE = 16384;
constexpr uint32_t CHUNK_SIZE = 32768;  // decoded bytes per decoder call
constexpr size_t MESSAGE_SIZE = 768;

}  // namespace

struct ArqArchiveReader {
    ArqAllocator allocator;
    char* shownName;
    char* password;  // null: none

    // The source.
    SourceKind kind;
    const uint8_t* memory;
    ArqReaderCallbacks callbacks;
    arq::PlatStream* file;
    FILE* stdio;
    long stdioStart;  // the stream's position where the archive starts
    bool canSeek;     // forward seeks are possible
    bool sizeKnown;   // size holds the archive's length
    uint64_t size;
    uint8_t* ahead;  // read-ahead bytes [aheadAt, aheadFill) of ahead
    size_t aheadAt;
    size_t aheadFill;
    uint64_t position;  // archive offset of the next byte taken
    bool sourceFailed;  // a read or seek failed: every later one fails too
    int sourceError;

    // The walk.
    Walk walk;
    int16_t walkEnd;  // what Next answers once the walk has ended
    uint64_t headerAt;
    char storedName[arq::MAX_NAME_LENGTH + 1];
    char name[arq::MAX_NAME_LENGTH + 1];
    ArqReaderEntry entry;
    uint8_t passwordCheck[5];
    uint64_t dataAt;

    // The current entry's data.
    Data data;
    int16_t dataResult;
    uint32_t storedLeft;   // stored bytes not yet taken (until the decoder has the rest)
    bool decoding;         // the decoder has the entry's stored bytes left
    bool dataCut;          // the source ended inside the entry's data
    uint32_t undecoded;    // bytes of a compressed entry not yet decoded
    uint32_t undelivered;  // bytes not yet handed to the caller
    uint32_t crc;
    bool unscramble;
    ScrambleKeys keys;
    bool pullShort;      // the decoder asked for bytes the source did not have
    Decoder* decoder;    // with its symbol table and input block; made on first use
    uint8_t* window;     // WINDOW_SIZE + CHUNK_SIZE
    uint32_t pendingAt;  // decoded bytes not yet delivered: window + WINDOW_SIZE + pendingAt
    uint32_t pendingCount;

    // The last failure.
    int16_t errorCode;
    int errorNumber;
    char message[MESSAGE_SIZE];
};

namespace {

using Reader = ArqArchiveReader;

// ---- Memory of the reader's own ----

void* SystemAllocate(void*, size_t size) {
    return std::malloc(size);
}
void SystemRelease(void*, void* block) {
    std::free(block);
}

ArqAllocator AllocatorOf(const ArqReaderOptions* options) {
    if (options != nullptr && options->allocator != nullptr &&
        options->allocator->allocate != nullptr && options->allocator->release != nullptr)
        return *options->allocator;
    return ArqAllocator{SystemAllocate, SystemRelease, nullptr};
}

void* Allocate(Reader* r, size_t size) {
    return r->allocator.allocate(r->allocator.context, size);
}
void Release(Reader* r, void* block) {
    if (block != nullptr) r->allocator.release(r->allocator.context, block);
}

char* CopyText(Reader* r, const char* text) {
    size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(Allocate(r, length + 1));
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

// ---- Failures ----

const char* Shown(const Reader* r) {
    return r->shownName != nullptr ? r->shownName : "archive";
}

// Records a failure: the sentence, then the system's text when it gave an
// error number. Returns code.
[[gnu::format(printf, 4, 5)]] int16_t Fail(Reader* r, int16_t code, int error, const char* format,
                                           ...) {
    r->errorCode = code;
    r->errorNumber = error;
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(r->message, sizeof r->message, format, args);
    va_end(args);
    if (error != 0 && length >= 0 && static_cast<size_t>(length) + 3 < sizeof r->message) {
        auto at = static_cast<size_t>(length);
        r->message[at++] = ':';
        r->message[at++] = ' ';
        arq::PlatErrorText(error, r->message + at, sizeof r->message - at);
    }
    return code;
}

int16_t SourceFailure(Reader* r) {
    return Fail(r, ARQ_READ_ERROR, r->sourceError, "cannot read %s at offset %llu", Shown(r),
                static_cast<unsigned long long>(r->position));
}

// ---- The source ----

// Reads straight from the source (never memory): the bytes got, short only
// at its end or on a failure (sourceFailed then set).
size_t SourceRead(Reader* r, uint8_t* into, size_t count) {
    size_t total = 0;
    while (total < count && !r->sourceFailed) {
        size_t want = count - total;
        size_t got = 0;
        int error = 0;
        bool failed = false;
        switch (r->kind) {
            case SourceKind::Callbacks:
                got = r->callbacks.read(r->callbacks.context, into + total, want);
                failed = got == static_cast<size_t>(-1) || got > want;
                break;
            case SourceKind::File:
                got = arq::PlatRead(r->file, into + total, want);
                if (got < want && arq::PlatStreamFailed(r->file) != 0) {
                    failed = true;
                    error = arq::PlatLastErrorNumber();
                }
                break;
            case SourceKind::Stdio:
                errno = 0;
                got = std::fread(into + total, 1, want, r->stdio);
                if (got < want && std::ferror(r->stdio) != 0) {
                    failed = true;
                    error = errno;
                }
                break;
            case SourceKind::Memory:
                break;
        }
        if (failed) {
            r->sourceFailed = true;
            r->sourceError = error;
            break;
        }
        if (got == 0) break;
        total += got;
    }
    return total;
}

// Moves the source to offset (an archive offset); false on a failure.
bool SourceSeek(Reader* r, uint64_t offset) {
    bool done = false;
    int error = 0;
    switch (r->kind) {
        case SourceKind::Callbacks:
            done = r->callbacks.seek(r->callbacks.context, offset) == 0;
            break;
        case SourceKind::File:
            // Archives stay below 2 GiB: a larger offset is no archive's.
            done = offset <= ARQ_MAX_ARCHIVE_SIZE &&
                   arq::PlatSeek(r->file, static_cast<int32_t>(offset), 0) == 0;
            if (!done) error = arq::PlatLastErrorNumber();
            break;
        case SourceKind::Stdio: {
            const uint64_t target = static_cast<uint64_t>(r->stdioStart) + offset;
            done = target <= ARQ_MAX_ARCHIVE_SIZE &&
                   std::fseek(r->stdio, static_cast<long>(target), SEEK_SET) == 0;
            if (!done) error = errno;
            break;
        }
        case SourceKind::Memory:
            break;
    }
    if (!done) {
        r->sourceFailed = true;
        r->sourceError = error;
    }
    return done;
}

// Takes up to count bytes at the reader's position: short only at the
// source's end or on a failure (sourceFailed).
size_t Take(Reader* r, uint8_t* into, size_t count) {
    if (r->sourceFailed) return 0;
    if (r->kind == SourceKind::Memory) {
        const uint64_t left = r->size - r->position;
        const size_t n = count < left ? count : static_cast<size_t>(left);
        if (n != 0) std::memcpy(into, r->memory + r->position, n);
        r->position += n;
        return n;
    }
    size_t total = 0;
    while (total < count) {
        if (r->aheadAt == r->aheadFill) {
            // A large request goes straight into the caller's buffer.
            if (count - total >= AHEAD_SIZE) {
                size_t got = SourceRead(r, into + total, count - total);
                total += got;
                r->position += got;
                break;
            }
            r->aheadAt = 0;
            r->aheadFill = SourceRead(r, r->ahead, AHEAD_SIZE);
            if (r->aheadFill == 0) break;
        }
        size_t n = r->aheadFill - r->aheadAt;
        if (n > count - total) n = count - total;
        std::memcpy(into + total, r->ahead + r->aheadAt, n);
        r->aheadAt += n;
        total += n;
        r->position += n;
    }
    return total;
}

// Passes over count bytes. ARQ_OK; ARQ_BAD_HEADER when the source ends
// first (its end is then where the reader stands); ARQ_READ_ERROR when it
// fails. A seekable source is asked to seek, and where its size is unknown
// it reads the last byte passed over, which tells whether the bytes exist.
int16_t Pass(Reader* r, uint64_t count) {
    if (r->sourceFailed) return ARQ_READ_ERROR;
    if (r->kind == SourceKind::Memory) {
        if (count > r->size - r->position) {
            r->position = r->size;
            return ARQ_BAD_HEADER;
        }
        r->position += count;
        return ARQ_OK;
    }
    const size_t buffered = r->aheadFill - r->aheadAt;
    if (count <= buffered) {
        r->aheadAt += static_cast<size_t>(count);
        r->position += count;
        return ARQ_OK;
    }
    count -= buffered;
    r->position += buffered;
    r->aheadAt = r->aheadFill = 0;
    if (r->canSeek) {
        if (r->sizeKnown) {
            if (count > r->size - r->position) {
                r->position = r->size;
                return ARQ_BAD_HEADER;
            }
            if (!SourceSeek(r, r->position + count)) return ARQ_READ_ERROR;
            r->position += count;
            return ARQ_OK;
        }
        if (!SourceSeek(r, r->position + count - 1)) return ARQ_READ_ERROR;
        uint8_t last = 0;
        size_t got = SourceRead(r, &last, 1);
        if (r->sourceFailed) return ARQ_READ_ERROR;
        if (got == 0) return ARQ_BAD_HEADER;
        r->position += count;
        return ARQ_OK;
    }
    while (count > 0) {
        size_t want = count < AHEAD_SIZE ? static_cast<size_t>(count) : AHEAD_SIZE;
        size_t got = SourceRead(r, r->ahead, want);
        r->position += got;
        count -= got;
        if (r->sourceFailed) return ARQ_READ_ERROR;
        if (got < want) return ARQ_BAD_HEADER;
    }
    return ARQ_OK;
}

// ---- Opening ----

int16_t MakeReader(ArqArchiveReader** out, SourceKind kind, const ArqReaderOptions* options,
                   const char* defaultName) {
    if (out == nullptr) return ARQ_BAD_ARGUMENT;
    *out = nullptr;
    ArqAllocator allocator = AllocatorOf(options);
    auto* r = static_cast<Reader*>(allocator.allocate(allocator.context, sizeof(Reader)));
    if (r == nullptr) return ARQ_NO_MEMORY;
    std::memset(r, 0, sizeof *r);
    r->allocator = allocator;
    r->kind = kind;
    r->walk = Walk::BeforeEntry;
    const char* shown =
        options != nullptr && options->shownName != nullptr ? options->shownName : defaultName;
    r->shownName = CopyText(r, shown);
    if (kind != SourceKind::Memory) r->ahead = static_cast<uint8_t*>(Allocate(r, AHEAD_SIZE));
    *out = r;
    if (r->shownName == nullptr || (kind != SourceKind::Memory && r->ahead == nullptr)) {
        r->walk = Walk::Ended;
        r->walkEnd = ARQ_NO_MEMORY;
        return Fail(r, ARQ_NO_MEMORY, 0, "no memory for a reader of %s",
                    r->shownName != nullptr ? r->shownName : defaultName);
    }
    return ARQ_OK;
}

// ---- The walk ----

uint32_t Le(const uint8_t* p, int count) {
    return arq::GetLittleEndian(count, p);
}

bool VersionTooNew(uint8_t version) {
    const unsigned major = version >> 4;
    const unsigned minor = version & 0x0Fu;
    const unsigned ownMajor = arq::LIBRARY_VERSION >> 4;
    const unsigned ownMinor = arq::LIBRARY_VERSION & 0x0Fu;
    return major > ownMajor || (major == ownMajor && minor > ownMinor);
}

// True when nothing but zero bytes is left: the padding some writers put
// behind the last entry ends an archive as its end does.
bool OnlyZerosLeft(Reader* r) {
    uint8_t piece[512];
    for (;;) {
        size_t got = Take(r, piece, sizeof piece);
        for (size_t i = 0; i < got; ++i)
            if (piece[i] != 0) return false;
        if (got < sizeof piece) return !r->sourceFailed;
    }
}

// The stored bytes of the current entry the source has not given yet.
uint32_t StoredBytesLeft(const Reader* r) {
    return r->decoding ? r->decoder->input.compressedCount : r->storedLeft;
}

// The walk is over: every later ArqReaderNext answers code.
int16_t EndedWith(Reader* r, int16_t code) {
    r->walk = Walk::Ended;
    r->walkEnd = code;
    return code;
}

int16_t ReadHeader(Reader* r) {
    r->headerAt = r->position;
    const auto at = static_cast<unsigned long long>(r->headerAt);
    uint8_t start[arq::HEADER_START_SIZE];
    size_t got = Take(r, start, sizeof start);
    if (r->sourceFailed) return EndedWith(r, SourceFailure(r));
    if (got < sizeof start || std::memcmp(start, arq::ENTRY_MAGIC, sizeof arq::ENTRY_MAGIC) != 0) {
        if (got == 0) return EndedWith(r, ARQ_END_OF_ARCHIVE);
        bool zeros = r->headerAt > 0;
        for (size_t i = 0; i < got && zeros; ++i) zeros = start[i] == 0;
        if (zeros && OnlyZerosLeft(r)) return EndedWith(r, ARQ_END_OF_ARCHIVE);
        if (r->sourceFailed) return EndedWith(r, SourceFailure(r));
        if (got < sizeof start)
            return EndedWith(
                r, Fail(r, ARQ_BAD_HEADER, 0, "%s ends inside the entry header at offset %llu",
                        Shown(r), at));
        return EndedWith(r, Fail(r, ARQ_BAD_HEADER, 0,
                                 "%s has no entry header at offset %llu (its signature is wrong)",
                                 Shown(r), at));
    }
    const uint8_t needed = start[5];
    if (VersionTooNew(needed))
        return EndedWith(r, Fail(r, ARQ_BAD_VERSION, 0,
                                 "the entry at offset %llu of %s needs format version %u.%u, "
                                 "newer than this library reads",
                                 at, Shown(r), needed >> 4, needed & 0x0Fu));
    const uint32_t nameLength = Le(start + 6, 2);
    if (nameLength > arq::MAX_NAME_LENGTH)
        return EndedWith(r, Fail(r, ARQ_BAD_HEADER, 0,
                                 "the entry header at offset %llu of %s gives a name of %u "
                                 "bytes, more than %u",
                                 at, Shown(r), static_cast<unsigned>(nameLength),
                                 static_cast<unsigned>(arq::MAX_NAME_LENGTH)));
    got = Take(r, reinterpret_cast<uint8_t*>(r->storedName), nameLength);
    r->storedName[got] = '\0';
    uint8_t fixed[arq::FIXED_BLOCK_SIZE];
    const bool complete = got == nameLength && Take(r, fixed, sizeof fixed) == sizeof fixed;
    if (r->sourceFailed) return EndedWith(r, SourceFailure(r));
    if (!complete)
        return EndedWith(r, Fail(r, ARQ_BAD_HEADER, 0,
                                 "%s ends inside the entry header at offset %llu", Shown(r), at));
    if (std::memchr(r->storedName, '\0', nameLength) != nullptr)
        return EndedWith(
            r, Fail(r, ARQ_BAD_HEADER, 0, "the entry name at offset %llu of %s holds a NUL byte",
                    at, Shown(r)));
    const uint32_t extraLength = Le(fixed + 31, 2);
    int16_t passed = Pass(r, extraLength);
    if (passed == ARQ_READ_ERROR) return EndedWith(r, SourceFailure(r));
    if (passed != ARQ_OK)
        return EndedWith(r, Fail(r, ARQ_BAD_HEADER, 0,
                                 "%s ends inside the extra bytes of the entry header at offset "
                                 "%llu",
                                 Shown(r), at));
    if (nameLength == 0) return EndedWith(r, ARQ_END_OF_ARCHIVE);

    for (uint32_t i = 0; i <= nameLength; ++i)
        r->name[i] = r->storedName[i] == '\\' ? '/' : r->storedName[i];
    ArqReaderEntry& e = r->entry;
    e = ArqReaderEntry{};
    e.name = r->name;
    e.storedName = r->storedName;
    e.fileTime = Le(fixed + 0, 4);
    e.fileMode = static_cast<uint16_t>(Le(fixed + 4, 2));
    e.compressedSize = Le(fixed + 10, 4);
    e.originalSize = Le(fixed + 14, 4);
    e.entryCrc = Le(fixed + 18, 4);
    e.method = fixed[22];
    e.hostSystem = fixed[23];
    e.scrambled = (fixed[24] & arq::FLAG_SCRAMBLED) != 0;
    e.versionNeeded = needed;
    std::memcpy(r->passwordCheck, fixed + 26, sizeof r->passwordCheck);
    r->dataAt = r->position;
    r->data = Data::NotBegun;
    r->storedLeft = e.compressedSize;
    r->decoding = false;
    r->dataCut = false;
    r->walk = Walk::InEntry;
    return ARQ_OK;
}

int16_t DataEndsEarly(Reader* r) {
    if (r->sourceFailed) return SourceFailure(r);
    r->dataCut = true;
    return Fail(r, ARQ_BAD_HEADER, 0, "%s ends inside the data of %s", Shown(r), r->name);
}

int16_t Next(Reader* r, ArqReaderEntry* entry) {
    if (r->walk == Walk::Ended) return r->walkEnd;
    if (r->walk == Walk::InEntry) {
        // A cut entry ends the walk where any other reader finds it cut.
        int16_t passed =
            r->dataCut ? static_cast<int16_t>(ARQ_BAD_HEADER) : Pass(r, StoredBytesLeft(r));
        if (passed == ARQ_READ_ERROR) return EndedWith(r, SourceFailure(r));
        if (passed != ARQ_OK)
            return EndedWith(
                r, Fail(r, ARQ_BAD_HEADER, 0, "the data of %s reaches past the end of %s", r->name,
                        Shown(r)));
        r->walk = Walk::BeforeEntry;
    }
    int16_t result = ReadHeader(r);
    if (result == ARQ_OK) *entry = r->entry;
    return result;
}

// ---- The data ----

int16_t DataFailed(Reader* r, int16_t code) {
    r->data = Data::Failed;
    r->dataResult = code;
    return code;
}

// The decoder's source: the entry's stored bytes, through the reader's CRC
// and then its scrambler. Bytes the source does not have read as 0xFF and
// mark the entry as cut.
void PullStored(void* context, uint8_t* bytes, size_t count) {
    auto* r = static_cast<Reader*>(context);
    size_t got = Take(r, bytes, count);
    r->crc = arq::objects::CrcBytes(r->crc, bytes, got);
    if (got < count) {
        std::memset(bytes + got, 0xFF, count - got);
        r->pullShort = true;
    }
    if (r->unscramble)
        for (size_t i = 0; i < got; ++i) bytes[i] = arq::objects::Unscramble(&r->keys, bytes[i]);
}

int16_t PrepareDecoder(Reader* r) {
    if (r->decoder == nullptr) {
        auto* d = static_cast<Decoder*>(Allocate(r, sizeof(Decoder)));
        if (d == nullptr) return ARQ_NO_MEMORY;
        std::memset(d, 0, sizeof *d);
        r->decoder = d;
    }
    Decoder& d = *r->decoder;
    if (d.tables.symbolTable == nullptr)
        d.tables.symbolTable =
            static_cast<uint16_t*>(Allocate(r, arq::SYMBOL_TABLE_SIZE * sizeof(uint16_t)));
    if (d.input.block == nullptr) {
        d.input.block = static_cast<uint8_t*>(Allocate(r, INPUT_BLOCK_SIZE));
        d.input.blockSize = d.input.block != nullptr ? INPUT_BLOCK_SIZE : 0;
    }
    if (r->window == nullptr)
        r->window = static_cast<uint8_t*>(Allocate(r, arq::WINDOW_SIZE + CHUNK_SIZE));
    if (d.tables.symbolTable == nullptr || d.input.block == nullptr || r->window == nullptr)
        return ARQ_NO_MEMORY;
    return ARQ_OK;
}

// Checks what can be checked before the first byte and sets the entry's
// data going.
int16_t BeginData(Reader* r) {
    const ArqReaderEntry& e = r->entry;
    if (e.method == ARQ_METHOD_STORED && e.originalSize != e.compressedSize)
        return DataFailed(r, Fail(r, ARQ_BAD_HEADER, 0,
                                  "%s in %s is stored, but its sizes differ (%lu stored, %lu "
                                  "original)",
                                  r->name, Shown(r), static_cast<unsigned long>(e.compressedSize),
                                  static_cast<unsigned long>(e.originalSize)));
    if (r->sizeKnown && e.compressedSize > r->size - r->dataAt)
        return DataFailed(r, Fail(r, ARQ_BAD_HEADER, 0, "the data of %s reaches past the end of %s",
                                  r->name, Shown(r)));
    if (e.method != ARQ_METHOD_STORED && e.method != ARQ_METHOD_COMPRESSED)
        return DataFailed(
            r, Fail(r, ARQ_CRC_ERROR, 0, "%s in %s has method %u, which this library cannot unpack",
                    r->name, Shown(r), static_cast<unsigned>(e.method)));
    r->unscramble = false;
    if (e.scrambled) {
        if (r->password == nullptr)
            return DataFailed(
                r, Fail(r, ARQ_NOT_HANDLED, 0,
                        "%s in %s is scrambled and the reader has no password", r->name, Shown(r)));
        ScrambleKeys fresh;
        arq::objects::PrepareKeys(&fresh, r->password);
        ScrambleKeys probe = fresh;
        const uint8_t first = arq::objects::Unscramble(&probe, r->passwordCheck[1]);
        const uint8_t second = arq::objects::Unscramble(&probe, r->passwordCheck[2]);
        if (first != (e.entryCrc & 0xFFu) || second != ((e.entryCrc >> 8) & 0xFFu))
            return DataFailed(
                r, Fail(r, ARQ_NOT_HANDLED, 0, "the reader's password does not open %s in %s",
                        r->name, Shown(r)));
        // Stored data is never scrambled; only a compressed stream is.
        r->unscramble = e.method == ARQ_METHOD_COMPRESSED;
        r->keys = fresh;
    }
    r->crc = 0xFFFFFFFFu;
    r->undelivered = e.originalSize;
    r->pullShort = false;
    if (e.method == ARQ_METHOD_COMPRESSED) {
        if (PrepareDecoder(r) != ARQ_OK)
            return DataFailed(
                r, Fail(r, ARQ_NO_MEMORY, 0, "no memory to decode %s in %s", r->name, Shown(r)));
        Decoder& d = *r->decoder;
        d.input.pull = PullStored;
        d.input.pullContext = r;
        d.input.compressedCount = e.compressedSize;
        d.input.scrambling = false;
        d.input.crc = 0xFFFFFFFFu;
        // A match reaching before the first byte copies zeros, never what an
        // earlier entry left.
        std::memset(r->window, 0, arq::WINDOW_SIZE);
        r->pendingAt = r->pendingCount = 0;
        r->undecoded = e.originalSize;
        r->decoding = true;
        arq::DecodeStart(d);
        // The first block is read at the start: a cut stream shows at once.
        if (r->pullShort) return DataFailed(r, DataEndsEarly(r));
    }
    r->data = Data::Reading;
    return ARQ_OK;
}

// After the last byte: the stored bytes the decoder did not need, then the CRC.
int16_t FinishData(Reader* r) {
    if (r->entry.method == ARQ_METHOD_COMPRESSED) {
        uint32_t& left = r->decoder->input.compressedCount;
        uint8_t piece[512];
        while (left > 0) {
            size_t want = left < sizeof piece ? left : sizeof piece;
            size_t got = Take(r, piece, want);
            r->crc = arq::objects::CrcBytes(r->crc, piece, got);
            left -= static_cast<uint32_t>(got);
            if (got < want) return DataFailed(r, DataEndsEarly(r));
        }
    }
    const uint32_t crc = ~r->crc;
    if (crc != r->entry.entryCrc)
        return DataFailed(r, Fail(r, ARQ_CRC_ERROR, 0,
                                  "CRC error in %s of %s: the header says %08lX, the data gives "
                                  "%08lX",
                                  r->name, Shown(r), static_cast<unsigned long>(r->entry.entryCrc),
                                  static_cast<unsigned long>(crc)));
    r->data = Data::Done;
    return ARQ_OK;
}

int16_t Read(Reader* r, uint8_t* buffer, size_t size, size_t* got) {
    if (r->walk != Walk::InEntry)
        return Fail(r, ARQ_BAD_ARGUMENT, 0, "%s: no entry to read (ArqReaderNext gives one)",
                    Shown(r));
    if (r->data == Data::NotBegun) {
        int16_t begun = BeginData(r);
        if (begun != ARQ_OK) return begun;
    }
    if (r->data == Data::Failed) return r->dataResult;
    size_t done = 0;
    while (r->data == Data::Reading && done < size && r->undelivered > 0) {
        size_t want = size - done;
        if (want > r->undelivered) want = r->undelivered;
        if (r->entry.method == ARQ_METHOD_STORED) {
            size_t taken = Take(r, buffer + done, want);
            r->crc = arq::objects::CrcBytes(r->crc, buffer + done, taken);
            r->storedLeft -= static_cast<uint32_t>(taken);
            r->undelivered -= static_cast<uint32_t>(taken);
            done += taken;
            *got = done;
            if (taken < want) return DataFailed(r, DataEndsEarly(r));
            continue;
        }
        if (r->pendingCount == 0) {
            const uint32_t piece = r->undecoded < CHUNK_SIZE ? r->undecoded : CHUNK_SIZE;
            arq::DecodeChunk(*r->decoder, piece, r->window);
            if (r->pullShort) return DataFailed(r, DataEndsEarly(r));
            if (r->decoder->input.decodeError)
                return DataFailed(
                    r, Fail(r, ARQ_BAD_ARCHIVE, 0, "the compressed data of %s in %s is damaged",
                            r->name, Shown(r)));
            r->undecoded -= piece;
            r->pendingAt = 0;
            r->pendingCount = piece;
        }
        if (want > r->pendingCount) want = r->pendingCount;
        std::memcpy(buffer + done, r->window + arq::WINDOW_SIZE + r->pendingAt, want);
        r->pendingAt += static_cast<uint32_t>(want);
        r->pendingCount -= static_cast<uint32_t>(want);
        r->undelivered -= static_cast<uint32_t>(want);
        done += want;
        *got = done;
    }
    if (r->data == Data::Reading && r->undelivered == 0) return FinishData(r);
    return ARQ_OK;
}

void Free(Reader* r) {
    if (r->file != nullptr) arq::PlatClose(r->file);
    if (r->decoder != nullptr) {
        Release(r, r->decoder->tables.symbolTable);
        Release(r, r->decoder->input.block);
        Release(r, r->decoder);
    }
    Release(r, r->window);
    Release(r, r->ahead);
    Release(r, r->shownName);
    Release(r, r->password);
    ArqAllocator allocator = r->allocator;
    allocator.release(allocator.context, r);
}

}  // namespace

extern "C" {

int16_t ArqReaderOpenMemory(ArqArchiveReader** reader, const void* data, size_t size,
                            const ArqReaderOptions* options) {
    int16_t made = MakeReader(reader, SourceKind::Memory, options, "archive in memory");
    if (*reader == nullptr || made != ARQ_OK) return made;
    Reader* r = *reader;
    if (data == nullptr && size != 0)
        return EndedWith(r, Fail(r, ARQ_BAD_ARGUMENT, 0, "%s: no memory given for %lu bytes",
                                 Shown(r), static_cast<unsigned long>(size)));
    r->memory = static_cast<const uint8_t*>(data);
    r->size = size;
    r->sizeKnown = true;
    r->canSeek = true;
    return ARQ_OK;
}

int16_t ArqReaderOpenCallbacks(ArqArchiveReader** reader, const ArqReaderCallbacks* callbacks,
                               const ArqReaderOptions* options) {
    int16_t made = MakeReader(reader, SourceKind::Callbacks, options, "archive from callbacks");
    if (*reader == nullptr || made != ARQ_OK) return made;
    Reader* r = *reader;
    if (callbacks == nullptr || callbacks->read == nullptr)
        return EndedWith(r, Fail(r, ARQ_BAD_ARGUMENT, 0, "%s: no read call given", Shown(r)));
    r->callbacks = *callbacks;
    r->canSeek = callbacks->seek != nullptr;
    return ARQ_OK;
}

int16_t ArqReaderOpenFile(ArqArchiveReader** reader, const char* path,
                          const ArqReaderOptions* options) {
    int16_t made =
        MakeReader(reader, SourceKind::File, options, path != nullptr ? path : "(no path)");
    if (*reader == nullptr || made != ARQ_OK) return made;
    Reader* r = *reader;
    if (path == nullptr)
        return EndedWith(r, Fail(r, ARQ_BAD_ARGUMENT, 0, "no path given for an archive"));
    int error = 0;
    r->file = arq::PlatOpenExactForReading(path, &error);
    if (r->file == nullptr) {
        if (error == 0)
            return EndedWith(
                r, Fail(r, ARQ_FILE_ERROR, 0, "cannot open %s: not a regular file", path));
        return EndedWith(r, Fail(r, ARQ_FILE_ERROR, error, "cannot open %s", path));
    }
    arq::StatRecord info{};
    if (arq::PlatStatStream(r->file, &info) == 0 && info.size < 0xFFFFFFFFu) {
        r->size = info.size;
        r->sizeKnown = true;
    }
    r->canSeek = true;
    return ARQ_OK;
}

int16_t ArqReaderOpenStdio(ArqArchiveReader** reader, FILE* stream,
                           const ArqReaderOptions* options) {
    int16_t made = MakeReader(reader, SourceKind::Stdio, options, "archive stream");
    if (*reader == nullptr || made != ARQ_OK) return made;
    Reader* r = *reader;
    if (stream == nullptr)
        return EndedWith(r, Fail(r, ARQ_BAD_ARGUMENT, 0, "%s: no stream given", Shown(r)));
    r->stdio = stream;
    // A pipe has no position: it is read forward only.
    r->stdioStart = std::ftell(stream);
    r->canSeek = r->stdioStart >= 0;
    if (!r->canSeek) r->stdioStart = 0;
    return ARQ_OK;
}

int16_t ArqReaderSetPassword(ArqArchiveReader* reader, const char* password) {
    if (reader == nullptr) return ARQ_BAD_ARGUMENT;
    char* copy = nullptr;
    if (password != nullptr && password[0] != '\0') {
        copy = CopyText(reader, password);
        if (copy == nullptr)
            return Fail(reader, ARQ_NO_MEMORY, 0, "%s: no memory for the password", Shown(reader));
    }
    if (reader->password != nullptr) {
        // What is freed held a secret: it leaves no copy behind.
        std::memset(reader->password, 0, std::strlen(reader->password));
        Release(reader, reader->password);
    }
    reader->password = copy;
    return ARQ_OK;
}

int16_t ArqReaderNext(ArqArchiveReader* reader, ArqReaderEntry* entry) {
    if (reader == nullptr) return ARQ_BAD_ARGUMENT;
    if (entry == nullptr)
        return Fail(reader, ARQ_BAD_ARGUMENT, 0, "%s: no entry record given", Shown(reader));
    return Next(reader, entry);
}

int16_t ArqReaderRead(ArqArchiveReader* reader, void* buffer, size_t size, size_t* got) {
    if (got != nullptr) *got = 0;
    if (reader == nullptr) return ARQ_BAD_ARGUMENT;
    if (got == nullptr || (buffer == nullptr && size != 0))
        return Fail(reader, ARQ_BAD_ARGUMENT, 0, "%s: no buffer or count given", Shown(reader));
    return Read(reader, static_cast<uint8_t*>(buffer), size, got);
}

int16_t ArqReaderLastError(const ArqArchiveReader* reader) {
    return reader != nullptr ? reader->errorCode : static_cast<int16_t>(ARQ_BAD_ARGUMENT);
}

const char* ArqReaderLastErrorMessage(const ArqArchiveReader* reader) {
    return reader != nullptr ? reader->message : "";
}

int ArqReaderLastErrorNumber(const ArqArchiveReader* reader) {
    return reader != nullptr ? reader->errorNumber : 0;
}

void ArqReaderClose(ArqArchiveReader* reader) {
    if (reader == nullptr) return;
    if (reader->password != nullptr)
        std::memset(reader->password, 0, std::strlen(reader->password));
    Free(reader);
}

}  // extern "C"
