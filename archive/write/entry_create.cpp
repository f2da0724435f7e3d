// Writing entries into an output archive: a new entry from a file (compressed,
// or stored when compression does not pay) and a raw copy of an entry of the
// archive being rewritten. One maker makes a new entry's data wherever it runs
// (here into the output, or on a pool thread into memory) and one writer puts
// out header, data and events; every failure is noted for the pass.
#include <cstring>

#include "archive/common/entry_header.h"
#include "archive/common/progress_events.h"
#include "archive/session/session.h"
#include "archive/write/writing_side.h"
#include "base/abort_request.h"
#include "base/ascii_names.h"
#include "base/file_helpers.h"
#include "base/file_table.h"
#include "base/mem.h"
#include "base/state_reset.h"
#include "codec/common/crc32.h"
#include "codec/common/scrambler.h"
#include "codec/encode/compressor.h"

namespace arq {
namespace {

constexpr int32_t ARCHIVE_LIMIT = ARQ_MAX_ARCHIVE_SIZE;

// ArqSetReproducible's setting: off at the start and after ArqShutdown.
struct Reproducible {
    bool on;
    uint32_t newestTime;
};
constinit Reproducible reproducible{};

void ForgetReproducible() {
    reproducible = Reproducible{};
}
const bool registered = RegisterReset(ForgetReproducible);

// ArqSetLevel's setting: the default level at the start.
constinit uint8_t compressionLevel = DEFAULT_LEVEL;

void ForgetLevel() {
    compressionLevel = DEFAULT_LEVEL;
}
const bool levelRegistered = RegisterReset(ForgetLevel);

// Follows a new entry's reads for its byte events. A file stored after an
// abandoned compression is read again from its start: its report never goes
// backwards, it waits until the store passes what the compressor had read.
// An event that falls due is told at once or, on a pool thread, kept in the
// made entry for the writer to tell in the entry's turn.
struct FollowedReads {
    const char* name;
    const EntryRecord* record;
    uint32_t total;
    uint32_t reported;
    MadeEntry* keeper;  // null: told at once
};

void FollowRead(void* context, uint32_t bytesRead) {
    auto* follow = static_cast<FollowedReads*>(context);
    if (bytesRead <= follow->reported) return;
    if (!ByteEventDue(follow->reported, bytesRead, follow->total)) return;
    follow->reported = bytesRead;
    MadeEntry* keeper = follow->keeper;
    if (keeper == nullptr) {
        ReportEntryBytes(ARQ_KIND_ADD, follow->name, follow->record, bytesRead, follow->total);
    } else if (keeper->keptCount < MOST_KEPT_EVENTS) {
        keeper->kept[keeper->keptCount++] = bytesRead;
    }
}

int32_t HeaderSize(const EntryRecord* record) {
    return static_cast<int32_t>(HEADER_START_SIZE + FIXED_BLOCK_SIZE +
                                strnlen(record->name, ENTRY_NAME_SIZE));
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

// Whether and with which keys an entry's data is scrambled.
struct DataScrambling {
    bool on;
    ScrambleKeys keys;
};

// Turns scrambling on or off for the entry's data and clears the check bytes,
// so nothing of the previous entry carried by the record is written again.
int16_t PrepareScrambling(EntryRecord* record, DataScrambling* scrambling) {
    record->flags &= static_cast<uint16_t>(~FLAG_SCRAMBLED);
    std::memset(record->passwordCheck, 0, sizeof record->passwordCheck);
    int16_t result = PrepareDataScrambling(&scrambling->on, &scrambling->keys);
    if (scrambling->on) record->flags |= FLAG_SCRAMBLED;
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

// On a removable drive a short count is left for the user to see, as the
// host reports it there.
bool OnRemovableDrive(int16_t handle) {
    FileSlotRecord* slot = FileSlot(handle);
    return slot != nullptr && IsRemovableDrive(DriveOfPath(slot->fileName));
}

// The output must hold the whole data the record claims.
bool OutputComplete(const EntryRecord* record, int32_t dataStart) {
    if (FileSlot(record->outHandle) == nullptr) return false;
    if (OnRemovableDrive(record->outHandle)) return true;
    int64_t expected = static_cast<int64_t>(dataStart) + record->compressedSize;
    return expected <= FileTell(record->outHandle);
}

// What the writer knows of an entry before its data: the file's stat fields
// and the compressed method, to be revised once the data is made.
// With ArqSetReproducible the stored times are clamped and the ids of the
// machine's users left out, so that the entry depends on the file alone.
void TakeStat(EntryRecord* record, const StatRecord& stat) {
    record->originalSize = stat.size;
    record->fileTime = stat.modTime;
    record->fileMode = stat.mode;
    record->ownerId = stat.ownerId;
    record->groupId = stat.groupId;
    record->method = METHOD_COMPRESSED;
    if (reproducible.on) {
        if (record->fileTime > reproducible.newestTime) record->fileTime = reproducible.newestTime;
        record->ownerId = 0;
        record->groupId = 0;
    }
}

// Stored data is as long as the file: it must keep the archive below 2 GiB.
bool FitsArchive(uint32_t size, int32_t dataStart) {
    return size <= static_cast<uint32_t>(ARCHIVE_LIMIT - dataStart);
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

// The ends a new entry's data runs between while it is made. Here: the file
// and the output archive at the entry's data, through the file table.
struct FileEnds {
    int16_t in;
    int16_t out;
    int32_t dataStart;
    ByteSource Source() const { return {ReadFromFile, HandleContext(in)}; }
    ByteSink Sink() const { return {WriteToFile, HandleContext(out)}; }
    uint32_t Read(uint8_t* buffer, size_t count) {
        return FileRead(in, buffer, static_cast<uint16_t>(count));
    }
    bool Write(const uint8_t* bytes, uint32_t count) {
        return FileWrite(out, bytes, static_cast<uint16_t>(count)) == count;
    }
    // Both back to the data's start, for a store over an abandoned stream.
    bool Restart() const { return SeekTo(in, 0) && SeekTo(out, dataStart); }
};

// On a pool thread: the file's bytes, read beforehand, and a buffer as large
// as the file (a stream never grows past it, and a store is the file itself).
struct MemoryEnds {
    MemorySource from;
    MemorySink to;
    ByteSource Source() { return {ReadFromMemory, &from}; }
    ByteSink Sink() { return {WriteToMemory, &to}; }
    uint32_t Read(uint8_t* buffer, size_t count) {
        return ReadFromMemory(&from, buffer, static_cast<uint32_t>(count));
    }
    bool Write(const uint8_t* bytes, uint32_t count) {
        WriteToMemory(&to, bytes, count);
        return true;
    }
    bool Restart() {
        from.offset = 0;
        to.size = 0;
        return true;
    }
};

// Copies the rest of the source to the sink as stored data in copy-buffer
// pieces, telling progress (optional) the bytes read so far after every
// read. ARQ_OK, ARQ_NO_MEMORY, ARQ_ABORTED or ARQ_WRITE_ERROR.
template <typename Ends>
int16_t StoreData(Ends& ends, EntryRecord* record, const ReadProgress* progress) {
    size_t size = 0;
    uint8_t* buffer = AllocateCopyBuffer(&size);
    if (buffer == nullptr) return ARQ_NO_MEMORY;
    uint32_t copied = 0;
    uint32_t crc = 0xFFFFFFFFu;
    int16_t result = ARQ_OK;
    while (!AbortWanted(record)) {
        uint32_t got = ends.Read(buffer, size);
        if (got == 0) break;
        if (!ends.Write(buffer, got)) {
            result = ARQ_WRITE_ERROR;
            break;
        }
        copied += got;
        crc = CrcUpdateBuffer(crc, buffer, got);
        if (progress != nullptr) progress->report(progress->context, copied);
    }
    MemFree(buffer);
    if (AbortWanted(record)) result = ARQ_ABORTED;
    if (result != ARQ_OK) return result;
    record->originalSize = copied;
    record->compressedSize = copied;
    record->entryCrc = ~crc;
    return ARQ_OK;
}

// Making a new entry's data, the same wherever it is made: compressed, or
// stored when its name says it is compressed already or the stream would
// grow past the file. Data is where: DataHere (from the file into the output,
// or on a pool thread from memory into memory) or MadeData (in the entry's
// turn, what the pool thread made), each with a Compress and a Store that
// leave their results in the record.
template <typename Data>
int16_t MakeData(Data& data, EntryRecord* record, bool storedByName) {
    bool store = storedByName;
    if (!store) {
        int16_t result = data.Compress(record, &store);
        if (result != ARQ_OK) return result;
    }
    if (!store) return ARQ_OK;
    record->method = METHOD_STORED;
    return data.Store(record);
}

// What a step left in the record, kept for the writer.
MadeStep KeptStep(const EntryRecord& record, int16_t result, bool sized, uint8_t keptBefore,
                  uint8_t keptAfter) {
    return MadeStep{result,
                    sized,
                    record.compressedSize,
                    record.originalSize,
                    record.entryCrc,
                    static_cast<uint8_t>(keptAfter - keptBefore)};
}

// Data made here, from the ends' source into their sink, the reads followed
// by progress (optional). On a pool thread the made entry keeps what each
// step left, for MadeData. The compression runs on encoder (or one of its
// own); a store starts both ends again, over whatever the stream wrote.
template <typename Ends>
struct DataHere {
    Ends ends;
    DataScrambling scrambling;
    Encoder* encoder;
    const ReadProgress* progress;
    MadeEntry* keeper;  // null but on a pool thread

    uint8_t Kept() const { return keeper != nullptr ? keeper->keptCount : 0; }

    int16_t Compress(EntryRecord* record, bool* giveUp) {
        uint8_t before = Kept();
        Encoder* own = encoder == nullptr ? CreateEncoder() : nullptr;
        if (encoder == nullptr && own == nullptr) {
            if (keeper != nullptr) keeper->compressing = MadeStep{ARQ_NO_MEMORY, false, 0, 0, 0, 0};
            return ARQ_NO_MEMORY;
        }
        Encoder& on = own != nullptr ? *own : *encoder;
        BitOutput& out = on.blocks.output;
        out.unpackable = false;
        out.scrambling = scrambling.on;
        out.scrambleKeys = scrambling.keys;
        on.level = compressionLevel;
        int16_t result = CompressEntry(on, ends.Source(), ends.Sink(), record, progress);
        *giveUp = out.unpackable;
        DestroyEncoder(own);
        if (keeper != nullptr) {
            keeper->gaveUp = *giveUp;
            keeper->compressing = KeptStep(*record, result, true, before, Kept());
        }
        return result;
    }

    int16_t Store(EntryRecord* record) {
        uint8_t before = Kept();
        int16_t result = ARQ_FILE_ERROR;
        if (ends.Restart()) result = StoreData(ends, record, progress);
        if (keeper != nullptr)
            keeper->storing = KeptStep(*record, result, result == ARQ_OK, before, Kept());
        return result;
    }
};

// In the entry's turn: what a pool thread made, each step told and taken in
// the order the thread met it, so the record goes through the same states
// and the events show what they would have shown as the file was read.
struct MadeData {
    const MadeEntry* made;
    const FollowedReads* follow;  // null: no byte events are told
    uint8_t told;
    int16_t Play(const MadeStep& step, EntryRecord* record) {
        for (uint8_t i = 0; i < step.kept; ++i, ++told)
            if (follow != nullptr)
                ReportEntryBytes(ARQ_KIND_ADD, follow->name, record, made->kept[told],
                                 follow->total);
        if (step.sized) {
            record->compressedSize = step.compressedSize;
            record->originalSize = step.originalSize;
            record->entryCrc = step.entryCrc;
        }
        return step.result;
    }
    int16_t Compress(EntryRecord* record, bool* giveUp) {
        *giveUp = made->gaveUp;
        return Play(made->compressing, record);
    }
    int16_t Store(EntryRecord* record) { return Play(made->storing, record); }
};

// The final header over the provisional one; the output is left after the data.
int16_t RewriteHeader(EntryRecord* record, int32_t headerStart) {
    int32_t dataEnd = FileTell(record->outHandle);
    if (dataEnd < 0 || !SeekTo(record->outHandle, headerStart)) return ARQ_FILE_ERROR;
    int16_t result = WriteCheckedHeader(record);
    if (result == ARQ_OK && !SeekTo(record->outHandle, dataEnd)) return ARQ_FILE_ERROR;
    return result;
}

// An entry made beforehand: its header goes out once, final, followed by its
// data. Every write says how much it took, so no position needs asking for.
int16_t WriteMadeEntry(EntryRecord* record, const MadeEntry& made) {
    int16_t result = WriteEntryHeader(record);
    if (result != ARQ_OK) return result;
    if (WriteAll(record->outHandle, made.data, record->compressedSize)) return ARQ_OK;
    // A stored copy says so at once; a stream short of its length is an
    // incomplete write, as when it is written in place.
    if (record->method == METHOD_STORED) return ARQ_WRITE_ERROR;
    return OnRemovableDrive(record->outHandle) ? ARQ_OK : ARQ_INCOMPLETE_WRITE;
}

// The one writer of a new entry, whose data is made here from the open file
// or was made by a pool thread (made): the record goes through the same
// states either way, so the entry and its events are the same. *headerStart
// is where the entry begins, once known.
int16_t WriteNewEntry(EntryRecord* record, const MadeEntry* made, const char* progressName,
                      Encoder* encoder, int32_t* headerStart) {
    if ((made == nullptr && record->inHandle < 0) || record->outHandle < 0) return ARQ_FILE_ERROR;
    if (!NameFitsHeader(record)) return ARQ_BAD_ARGUMENT;
    if (CrcBuildTable() != ARQ_OK) return ARQ_NO_MEMORY;
    StatRecord stat{};
    if (made != nullptr) {
        stat = made->stat;
    } else if (FileStatHandle(record->inHandle, &stat) != 0) {
        return ARQ_FILE_ERROR;
    }
    *headerStart = FileTell(record->outHandle);
    if (*headerStart < 0) return ARQ_FILE_ERROR;
    TakeStat(record, stat);
    DataScrambling scrambling{};
    int16_t result = PrepareScrambling(record, &scrambling);
    if (result != ARQ_OK) return result;
    int32_t dataStart = *headerStart + HeaderSize(record);
    if (!FitsArchive(stat.size, dataStart)) return ARQ_BAD_ARGUMENT;

    FollowedReads follow{progressName, record, stat.size, 0, nullptr};
    bool following = progressName != nullptr && ReportsBytes(stat.size);
    bool storedByName = HasStoredExtension(record->name);
    if (made == nullptr) {
        // The data goes out as it is made, behind a provisional header: its
        // length is final (the name stays and no extra bytes are written),
        // its sizes and CRC are put right at the end.
        result = WriteCheckedHeader(record);
        if (result != ARQ_OK) return result;
        ReadProgress progress{FollowRead, &follow};
        DataHere<FileEnds> data{{record->inHandle, record->outHandle, dataStart},
                                scrambling,
                                encoder,
                                following ? &progress : nullptr,
                                nullptr};
        result = MakeData(data, record, storedByName);
        if (result == ARQ_OK && !OutputComplete(record, dataStart)) result = ARQ_INCOMPLETE_WRITE;
    } else {
        MadeData data{made, following ? &follow : nullptr, 0};
        result = MakeData(data, record, storedByName);
    }
    if (result != ARQ_OK) return result;
    // A read that failed looks like the end of the file: an entry shorter
    // than the file would pass for the whole of it.
    if (record->originalSize != stat.size) return ARQ_READ_ERROR;
    if ((record->flags & FLAG_SCRAMBLED) != 0 && WriteCheckBytes(record) != ARQ_OK)
        return ARQ_NO_MEMORY;
    return made == nullptr ? RewriteHeader(record, *headerStart) : WriteMadeEntry(record, *made);
}

}  // namespace

bool HasStoredExtension(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr) return false;
    // Case-keeping entries are named as spelled ("notes.zip"): the list is
    // upper case, so the extension is compared upper-cased. One longer than
    // the whole list cannot occur in it.
    char extension[sizeof ".ARQ.ZIP.ZOO.ARC.ARJ.LBR.PAK.LZH"];
    size_t length = std::strlen(dot);
    if (length >= sizeof extension) return false;
    for (size_t i = 0; i <= length; ++i) extension[i] = UpperAscii(dot[i]);
    return std::strstr(STORED_EXTENSIONS, extension) != nullptr;
}

int16_t PrepareDataScrambling(bool* scrambling, ScrambleKeys* keys) {
    *scrambling = false;
    const char* password = SessionPassword();
    if (password == nullptr) return ARQ_OK;
    if (InitScrambleKeys(keys, password) != ARQ_OK) return ARQ_NO_MEMORY;
    *scrambling = true;
    return ARQ_OK;
}

int16_t AddEntry(EntryRecord* record, const char* progressName, Encoder* encoder,
                 const MadeEntry* made) {
    int32_t headerStart = -1;
    int16_t result = WriteNewEntry(record, made, progressName, encoder, &headerStart);
    if (result != ARQ_OK) {
        // Back to where the entry began: what is written next replaces it.
        if (headerStart >= 0) SeekTo(record->outHandle, headerStart);
        NoteWritingFailure(result);
    }
    return result;
}

void MakeEntryInMemory(Encoder* encoder, MadeEntry* made) {
    made->compressing = MadeStep{};
    made->storing = MadeStep{};
    made->gaveUp = false;
    made->keptCount = 0;
    // One byte for an empty file, whose data stays empty.
    made->data = static_cast<uint8_t*>(MemAlloc(made->fileSize != 0 ? made->fileSize : 1));
    if (made->data == nullptr) {
        made->compressing.result = ARQ_NO_MEMORY;
        made->storing.result = ARQ_NO_MEMORY;
        return;
    }
    EntryRecord record{};
    record.status = made->status;
    FollowedReads follow{nullptr, &record, made->stat.size, 0, made};
    ReadProgress progress{FollowRead, &follow};
    DataHere<MemoryEnds> data{{{made->file, made->fileSize, 0}, {made->data, made->fileSize, 0}},
                              {made->scrambling, made->scrambleKeys},
                              encoder,
                              ReportsBytes(made->stat.size) ? &progress : nullptr,
                              made};
    if (MakeData(data, &record, made->storedByName) != ARQ_OK) {
        MemFree(made->data);
        made->data = nullptr;
    }
    // The data holds all the writer needs: the file's bytes go at once.
    MemFree(made->file);
    made->file = nullptr;
}

void FreeMadeEntry(MadeEntry* made) {
    MemFree(made->file);
    MemFree(made->data);
    made->file = nullptr;
    made->data = nullptr;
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

void SettleEndMarker(EntryRecord* record) {
    if (!reproducible.on) return;
    record->versionNeeded = 0;
    record->fileTime = 0;
    record->fileMode = 0;
    record->ownerId = 0;
    record->groupId = 0;
    record->compressedSize = 0;
    record->originalSize = 0;
    record->entryCrc = 0;
    record->method = 0;
    record->hostSystem = 0;
    record->flags = 0;
    record->reserved = 0;
    std::memset(record->passwordCheck, 0, sizeof record->passwordCheck);
}

int16_t ArqSetLevel(uint16_t level) {
    if (level > SMALLEST_LEVEL) return ARQ_BAD_ARGUMENT;
    compressionLevel = level == 0 ? DEFAULT_LEVEL : static_cast<uint8_t>(level);
    return ARQ_OK;
}

int16_t ArqSetReproducible(bool on, uint32_t newestTime) {
    reproducible = on ? Reproducible{true, newestTime} : Reproducible{};
    return ARQ_OK;
}

}  // namespace arq
