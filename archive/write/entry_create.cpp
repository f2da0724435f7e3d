// Writing entries into an output archive: a new entry from a source file
// (compressed, or stored when compression does not pay), and a raw copy of an
// entry of the archive being rewritten. The execute pass drives both; every
// failure is noted for the pass so a damaged output is never committed.
#include <cstring>

#include "archive/common/entry_header.h"
#include "archive/common/progress_events.h"
#include "archive/session/session.h"
#include "archive/write/writing_side.h"
#include "base/abort_request.h"
#include "base/file_helpers.h"
#include "base/file_table.h"
#include "base/mem.h"
#include "codec/common/crc32.h"
#include "codec/common/scrambler.h"
#include "codec/encode/compressor.h"

namespace arq {
namespace {

constexpr int32_t ARCHIVE_LIMIT = ARQ_MAX_ARCHIVE_SIZE;

// The bytes of one file being added. A file stored after an abandoned
// compression is read again from its start: its report never goes backwards,
// it waits until the store passes what the compressor had read.
struct AddedBytes {
    const char* name;
    const EntryRecord* record;
    uint32_t total;
    uint32_t reported;
};

void ReportAddedBytes(void* context, uint32_t bytesRead) {
    auto* bytes = static_cast<AddedBytes*>(context);
    if (bytesRead <= bytes->reported) return;
    if (!ByteEventDue(bytes->reported, bytesRead, bytes->total)) return;
    bytes->reported = bytesRead;
    ReportEntryBytes(ARQ_KIND_ADD, bytes->name, bytes->record, bytesRead, bytes->total);
}

int32_t HeaderSize(const EntryRecord* record) {
    return static_cast<int32_t>(HEADER_START_SIZE + FIXED_BLOCK_SIZE) + record->nameLength;
}

// A name a reader takes back: not empty (that would be the end marker) and
// not longer than a header may carry.
bool NameFitsHeader(const EntryRecord* record) {
    size_t length = strnlen(record->name, ENTRY_NAME_SIZE);
    return length != 0 && length <= MAX_NAME_LENGTH;
}

// Writes the record's header at the output's position and checks that the
// whole header arrived.
int16_t WriteCheckedHeader(EntryRecord* record) {
    int32_t start = FileTell(record->outHandle);
    if (start < 0) return ARQ_FILE_ERROR;
    int16_t result = WriteEntryHeader(record);
    if (result != ARQ_OK) return result;
    if (FileTell(record->outHandle) != start + HeaderSize(record)) return ARQ_WRITE_ERROR;
    return ARQ_OK;
}

bool SeekTo(int16_t handle, int32_t position) {
    return FileSeek(handle, position, 0) == position;
}

const char* SessionPassword() {
    const char* password = Session().password;
    return (password != nullptr && password[0] != '\0') ? password : nullptr;
}

// Turns scrambling on or off for the entry's data and clears the check bytes,
// so nothing of the previous entry carried by the record is written again.
// The keys for the data are left in *keys.
int16_t PrepareScrambling(EntryRecord* record, bool* scrambling, ScrambleKeys* keys) {
    record->flags &= static_cast<uint16_t>(~FLAG_SCRAMBLED);
    std::memset(record->passwordCheck, 0, sizeof record->passwordCheck);
    int16_t result = PrepareDataScrambling(scrambling, keys);
    if (*scrambling) record->flags |= FLAG_SCRAMBLED;
    return result;
}

// The two check bytes: the low bytes of the final CRC, scrambled with keys
// prepared afresh from the password (not the state the data left behind).
int16_t WriteCheckBytes(EntryRecord* record) {
    ScrambleKeys keys{};
    if (InitScrambleKeys(&keys, SessionPassword()) != ARQ_OK) return ARQ_NO_MEMORY;
    uint8_t crcBytes[4];
    PutLittleEndian(4, record->entryCrc, crcBytes);
    record->passwordCheck[1] = ScrambleByte(&keys, crcBytes[0]);
    record->passwordCheck[2] = ScrambleByte(&keys, crcBytes[1]);
    return ARQ_OK;
}

// The output must hold the whole data the record claims. On a removable drive
// a short count is left for the user to see, as the host reports it there.
bool OutputComplete(const EntryRecord* record, int32_t dataStart) {
    FileSlotRecord* slot = FileSlot(record->outHandle);
    if (slot == nullptr) return false;
    if (IsRemovableDrive(DriveOfPath(slot->fileName))) return true;
    int64_t expected = static_cast<int64_t>(dataStart) + record->compressedSize;
    return expected <= FileTell(record->outHandle);
}

// What WriteEntryData knows of an entry before its data: the file's stat
// fields and the compressed method, to be revised once the data is made.
void TakeStat(EntryRecord* record, const StatRecord& stat) {
    record->originalSize = stat.size;
    record->fileTime = stat.modTime;
    record->fileMode = stat.mode;
    record->ownerId = stat.ownerId;
    record->groupId = stat.groupId;
    record->method = METHOD_COMPRESSED;
}

// Stored data is as long as the file: it must keep the archive below 2 GiB.
bool FitsArchive(uint32_t size, int32_t dataStart) {
    return size <= static_cast<uint32_t>(ARCHIVE_LIMIT - dataStart);
}

// A read that failed looks like the end of the file: an entry shorter than
// the file would pass for the whole of it.
int16_t CheckWholeFileRead(EntryRecord* record, const StatRecord& stat, int32_t dataStart) {
    if (record->originalSize != stat.size) {
        SeekTo(record->outHandle, dataStart);
        return ARQ_READ_ERROR;
    }
    return ARQ_OK;
}

// The checks on the data once it is out, whichever way it was made.
int16_t CheckEntryData(EntryRecord* record, const StatRecord& stat, int32_t dataStart) {
    if (!OutputComplete(record, dataStart)) {
        SeekTo(record->outHandle, dataStart);
        return ARQ_INCOMPLETE_WRITE;
    }
    return CheckWholeFileRead(record, stat, dataStart);
}

// The progress of an entry made in memory, told as the file's reads would
// have told it: the compressor reads 4352 bytes and then 4096 at a time up
// to what it read in all; a store reads the file again in copy-buffer steps.
void ReplayReads(AddedBytes* bytes, uint32_t first, uint32_t step, uint32_t last) {
    if (last == 0) return;
    uint32_t done = first < last ? first : last;
    for (;;) {
        ReportAddedBytes(bytes, done);
        if (done == last) return;
        done = last - done > step ? done + step : last;
    }
}

// Writes count bytes in pieces the file table takes; false when one fell short.
bool WriteAll(int16_t handle, const uint8_t* bytes, uint32_t count) {
    constexpr uint32_t PIECE = 32768;
    while (count != 0) {
        auto piece = static_cast<uint16_t>(count < PIECE ? count : PIECE);
        if (FileWrite(handle, bytes, piece) != piece) return false;
        bytes += piece;
        count -= piece;
    }
    return true;
}

// WriteEntryData's steps for a file whose data was made in memory: the record
// goes through the same states, so the progress it reports and the header it
// gets are those of the file compressed in place. Here the header is written
// once, already final, followed by the data.
int16_t AddMadeData(EntryRecord* record, const StatRecord& stat, MadeEntry* made,
                    const char* progressName, int32_t headerStart) {
    TakeStat(record, stat);
    bool scrambling = false;
    ScrambleKeys keys{};
    int16_t result = PrepareScrambling(record, &scrambling, &keys);
    if (result != ARQ_OK) return result;
    auto dataStart = static_cast<int32_t>(headerStart + ARQ_HEADER_SIZE +
                                          strnlen(record->name, ENTRY_NAME_SIZE));
    if (!FitsArchive(stat.size, dataStart)) return ARQ_BAD_ARGUMENT;

    AddedBytes bytes{progressName, record, stat.size, 0};
    bool follow = progressName != nullptr && ReportsBytes(stat.size);
    if (made->compressed) {
        if (follow) ReplayReads(&bytes, FIRST_READ_SIZE, WINDOW_SIZE, made->originalSize);
        record->compressedSize = made->compressedSize;
        record->originalSize = made->originalSize;
        record->entryCrc = made->entryCrc;
    }
    if (made->result != ARQ_OK) return made->result;
    if (made->unpackable) {
        record->method = METHOD_STORED;
        if (follow) ReplayReads(&bytes, CHUNK_SIZE, CHUNK_SIZE, made->fileSize);
        record->originalSize = made->fileSize;
        record->compressedSize = made->fileSize;
        record->entryCrc = made->storedCrc;
    }

    // The header goes out once, final: the check bytes are in it already.
    // Every write says how much it took, so no position needs asking for.
    if ((record->flags & FLAG_SCRAMBLED) != 0 && WriteCheckBytes(record) != ARQ_OK)
        return ARQ_NO_MEMORY;
    result = WriteEntryHeader(record);
    if (result != ARQ_OK) return result;
    const uint8_t* data = made->unpackable ? made->file : made->stream;
    if (!WriteAll(record->outHandle, data, record->compressedSize)) {
        // A stored copy says so at once; a stream short of its length is an
        // incomplete write, as when it is written in place (except on a
        // removable drive, where the host reports it).
        if (made->unpackable) return ARQ_WRITE_ERROR;
        FileSlotRecord* slot = FileSlot(record->outHandle);
        if (slot == nullptr || !IsRemovableDrive(DriveOfPath(slot->fileName))) {
            SeekTo(record->outHandle, dataStart);
            return ARQ_INCOMPLETE_WRITE;
        }
    }
    return CheckWholeFileRead(record, stat, dataStart);
}

}  // namespace

bool HasStoredExtension(const char* name) {
    const char* dot = std::strrchr(name, '.');
    return dot != nullptr && std::strstr(STORED_EXTENSIONS, dot) != nullptr;
}

int16_t PrepareDataScrambling(bool* scrambling, ScrambleKeys* keys) {
    *scrambling = false;
    const char* password = SessionPassword();
    if (password == nullptr) return ARQ_OK;
    if (InitScrambleKeys(keys, password) != ARQ_OK) return ARQ_NO_MEMORY;
    *scrambling = true;
    return ARQ_OK;
}

int16_t AddEntry(EntryRecord* record, const char* progressName, Encoder* encoder) {
    int16_t result = ARQ_OK;
    int32_t headerStart = -1;
    if (record->inHandle < 0 || record->outHandle < 0) {
        result = ARQ_FILE_ERROR;
    } else if (!NameFitsHeader(record)) {
        result = ARQ_BAD_ARGUMENT;
    } else {
        headerStart = FileTell(record->outHandle);
        // A provisional header: its length is final (the name stays and no
        // extra bytes are written), its sizes and CRC are put right below.
        result =
            headerStart < 0 ? static_cast<int16_t>(ARQ_FILE_ERROR) : WriteCheckedHeader(record);
        if (result == ARQ_OK) result = WriteEntryData(record, progressName, encoder);
        if (result == ARQ_OK) {
            int32_t dataEnd = FileTell(record->outHandle);
            if (dataEnd < 0 || !SeekTo(record->outHandle, headerStart)) {
                result = ARQ_FILE_ERROR;
            } else {
                result = WriteCheckedHeader(record);
                if (result == ARQ_OK && !SeekTo(record->outHandle, dataEnd))
                    result = ARQ_FILE_ERROR;
            }
        }
    }
    if (result != ARQ_OK) {
        // Back to where the entry began: what is written next replaces it.
        if (headerStart >= 0) SeekTo(record->outHandle, headerStart);
        NoteWritingFailure(result);
    }
    return result;
}

int16_t WriteEntryData(EntryRecord* record, const char* progressName, Encoder* encoder) {
    if (record->inHandle < 0 || record->outHandle < 0) return ARQ_FILE_ERROR;
    if (CrcBuildTable() != ARQ_OK) return ARQ_NO_MEMORY;
    StatRecord stat{};
    if (FileStatHandle(record->inHandle, &stat) != 0) return ARQ_FILE_ERROR;
    TakeStat(record, stat);

    bool scrambling = false;
    ScrambleKeys keys{};
    int16_t result = PrepareScrambling(record, &scrambling, &keys);
    if (result != ARQ_OK) return result;

    int32_t dataStart = FileTell(record->outHandle);
    if (dataStart < 0) return ARQ_FILE_ERROR;
    if (!FitsArchive(stat.size, dataStart)) return ARQ_BAD_ARGUMENT;

    AddedBytes bytes{progressName, record, stat.size, 0};
    ReadProgress progress{ReportAddedBytes, &bytes};
    const ReadProgress* followed =
        progressName != nullptr && ReportsBytes(stat.size) ? &progress : nullptr;

    bool unpackable = HasStoredExtension(record->name);
    if (!unpackable) {
        Encoder* own = nullptr;
        if (encoder == nullptr) {
            own = CreateEncoder();
            if (own == nullptr) return ARQ_NO_MEMORY;
            encoder = own;
        }
        BitOutput& out = encoder->blocks.output;
        out.unpackable = false;
        out.scrambling = scrambling;
        out.scrambleKeys = keys;
        ByteSource source{ReadFromFile, HandleContext(record->inHandle)};
        ByteSink sink{WriteToFile, HandleContext(record->outHandle)};
        result = CompressEntry(*encoder, source, sink, record, followed);
        unpackable = out.unpackable;
        DestroyEncoder(own);
        if (result != ARQ_OK) return result;
    }
    if (unpackable) {
        // Store the file instead, over whatever the abandoned stream wrote.
        record->method = METHOD_STORED;
        if (!SeekTo(record->inHandle, 0) || !SeekTo(record->outHandle, dataStart))
            return ARQ_FILE_ERROR;
        result = StoreEntryData(record, followed);
        if (result != ARQ_OK) {
            SeekTo(record->outHandle, dataStart);
            return result;
        }
    }
    result = CheckEntryData(record, stat, dataStart);
    if (result != ARQ_OK) return result;
    if ((record->flags & FLAG_SCRAMBLED) != 0) return WriteCheckBytes(record);
    return ARQ_OK;
}

int16_t StoreEntryData(EntryRecord* record, const ReadProgress* progress) {
    size_t size = 0;
    uint8_t* buffer = AllocateCopyBuffer(&size);
    if (buffer == nullptr) return ARQ_NO_MEMORY;
    if (CrcBuildTable() != ARQ_OK) {
        MemFree(buffer);
        return ARQ_NO_MEMORY;
    }
    uint32_t copied = 0;
    uint32_t crc = 0xFFFFFFFFu;
    int16_t result = ARQ_OK;
    while (!AbortWanted(record)) {
        uint16_t got = FileRead(record->inHandle, buffer, static_cast<uint16_t>(size));
        if (got == 0) break;
        if (FileWrite(record->outHandle, buffer, got) != got) {
            result = ARQ_WRITE_ERROR;
            break;
        }
        copied += got;
        crc = CrcUpdateBuffer(crc, buffer, got);
        if (progress != nullptr && progress->report != nullptr)
            progress->report(progress->context, copied);
    }
    MemFree(buffer);
    if (AbortWanted(record)) result = ARQ_ABORTED;
    if (result != ARQ_OK) return result;
    record->originalSize = copied;
    record->compressedSize = copied;
    record->entryCrc = ~crc;
    return ARQ_OK;
}

void MakeEntryInMemory(Encoder* encoder, MadeEntry* made) {
    made->result = ARQ_OK;
    made->compressed = false;
    made->unpackable = made->storedByName;
    if (!made->unpackable) {
        // The stream never grows past the source, so the file's size is room
        // enough (one byte for an empty file, whose stream stays empty).
        made->stream = static_cast<uint8_t*>(MemAlloc(made->fileSize != 0 ? made->fileSize : 1));
        Encoder* own = nullptr;
        if (encoder == nullptr && made->stream != nullptr) encoder = own = CreateEncoder();
        if (made->stream == nullptr || encoder == nullptr) {
            MemFree(made->stream);
            made->stream = nullptr;
            made->result = ARQ_NO_MEMORY;
            return;
        }
        BitOutput& out = encoder->blocks.output;
        out.unpackable = false;
        out.scrambling = made->scrambling;
        out.scrambleKeys = made->scrambleKeys;
        MemorySource from{made->file, made->fileSize, 0};
        MemorySink to{made->stream, made->fileSize, 0};
        EntryRecord results{};
        results.status = made->status;
        made->result = CompressEntry(*encoder, ByteSource{ReadFromMemory, &from},
                                     ByteSink{WriteToMemory, &to}, &results);
        made->unpackable = out.unpackable;
        DestroyEncoder(own);
        made->compressed = true;
        made->compressedSize = results.compressedSize;
        made->originalSize = results.originalSize;
        made->entryCrc = results.entryCrc;
        if (made->result != ARQ_OK || made->unpackable) {
            MemFree(made->stream);
            made->stream = nullptr;
        }
        if (made->result != ARQ_OK) return;
    }
    if (made->unpackable) {
        made->storedCrc = ~CrcUpdateBuffer(0xFFFFFFFFu, made->file, made->fileSize);
    }
}

void FreeMadeEntry(MadeEntry* made) {
    MemFree(made->file);
    MemFree(made->stream);
    made->file = nullptr;
    made->stream = nullptr;
}

int16_t AddMadeEntry(EntryRecord* record, const StatRecord& stat, MadeEntry* made,
                     const char* progressName) {
    int16_t result = ARQ_OK;
    int32_t headerStart = -1;
    if (record->outHandle < 0) {
        result = ARQ_FILE_ERROR;
    } else if (!NameFitsHeader(record)) {
        result = ARQ_BAD_ARGUMENT;
    } else if ((headerStart = FileTell(record->outHandle)) < 0) {
        result = ARQ_FILE_ERROR;
    } else {
        result = AddMadeData(record, stat, made, progressName, headerStart);
    }
    if (result != ARQ_OK) {
        if (headerStart >= 0) SeekTo(record->outHandle, headerStart);
        NoteWritingFailure(result);
    }
    return result;
}

int16_t CopyEntry(int16_t from, int16_t to, EntryRecord* record) {
    int16_t result = ARQ_OK;
    if (from < 0 || to < 0) {
        result = ARQ_FILE_ERROR;
    } else if (!NameFitsHeader(record)) {
        result = ARQ_BAD_ARGUMENT;
    } else {
        size_t size = 0;
        uint8_t* buffer = AllocateCopyBuffer(&size);
        if (buffer == nullptr) {
            result = ARQ_NO_MEMORY;
        } else {
            // Written again from the record: version made by becomes ours and
            // extra bytes are dropped; everything else, check bytes included,
            // is carried over.
            record->outHandle = to;
            result = WriteCheckedHeader(record);
            uint32_t remaining = record->compressedSize;
            while (result == ARQ_OK && remaining != 0) {
                // A rewrite that is stopped commits nothing: no need to finish
                // a long copy first.
                if (AbortRequested()) {
                    result = ARQ_ABORTED;
                    break;
                }
                auto piece = static_cast<uint16_t>(remaining < size ? remaining : size);
                if (FileRead(from, buffer, piece) != piece) {
                    result = ARQ_READ_ERROR;
                } else if (FileWrite(to, buffer, piece) != piece) {
                    result = ARQ_WRITE_ERROR;
                } else {
                    remaining -= piece;
                }
            }
            MemFree(buffer);
        }
    }
    if (result != ARQ_OK) NoteWritingFailure(result);
    return result;
}

}  // namespace arq
