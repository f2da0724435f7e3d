// The library's interface for this project's C++ code: the C header's names
// also in namespace arq, as arq::ArqOpen and arq::ARQ_OK. The functions are
// declared again here with C linkage, which makes them the same functions as
// the global ones (a definition inside namespace arq defines the C
// function); the compiler refuses any declaration that differs from arq.h.
#ifndef ARQ_HPP
#define ARQ_HPP

#include <arq.h>

namespace arq {

extern "C" {
const char* ArqResultName(int16_t code);
const char* ArqVersion();
void ArqInit();
int16_t ArqOpen(const char* name, uint16_t flags);
int16_t ArqAddJob(const char* pattern, const char* destination);
int16_t ArqExecute();
int16_t ArqClose();
int16_t ArqShutdown();
void ArqRequestAbort();
bool ArqHasExtension(const char* name);
bool ArqIsTemporaryName(const char* name);
int16_t ArqStoredName(const char* path, const char* firstPath, uint16_t flags, char* name,
                      size_t size);
int16_t ArqAddFileJob(const char* pattern);
int16_t ArqAddDeleteJob(const char* pattern);
int16_t ArqAddTestJob(const char* pattern);
int16_t ArqSetPassword(const char* password);
int16_t ArqSetTempDirectory(const char* directory);
int16_t ArqSetThreads(uint16_t count);
int16_t ArqListEntries(ArqEntryVisitor visit, void* context);
void ArqSetProgressHook(ArqProgressHook hook, void* context);
void ArqSetAddFilter(ArqAddFilter filter, void* context);
int16_t ArqSetExtractMode(uint16_t mode);
void ArqSetExtractSink(ArqDataSink sink, void* context);
int16_t ArqOpenReader(const ArqReader* reader, const char* shownName, uint16_t flags);
int16_t ArqAddListedFile(const char* path, const char* storedName, const ArqFileId* seen,
                         uint16_t flags);
int16_t ArqPlanExtraction(ArqExtractPlan* plan);
int16_t ArqSetReproducible(bool on, uint32_t newestTime);
}  // extern "C"

// Shell-style patterns and the listing of what the jobs select.
extern "C" int16_t ArqListSelected(ArqEntryVisitor visit, void* context);
using ::ARQ_OPEN_SHELL_PATTERNS;

// Refusals of extraction, the plan of an extraction, overwriting.
using ::ARQ_EXTRACT_OVERWRITE;

// Compression levels.
extern "C" int16_t ArqSetLevel(uint16_t level);
using ::ARQ_LEVEL_DEFAULT;
using ::ARQ_LEVEL_FASTEST;
using ::ARQ_LEVEL_SMALLEST;
using ::ARQ_NAME_ABSOLUTE;
using ::ARQ_NAME_CONTROL;
using ::ARQ_NAME_DEVICE;
using ::ARQ_NAME_DRIVE;
using ::ARQ_NAME_EMPTY_PART;
using ::ARQ_NAME_OUTSIDE;
using ::ARQ_NAME_THROUGH_LINK;
using ::ARQ_SIZE_MISMATCH;
using ::ArqExtractPlan;
// Reading from a caller's reader.
using ::ArqReader;
// Extraction settings.
using ::ARQ_EXTRACT_KEEP_EXISTING;
using ::ARQ_EXTRACT_NEWER;
using ::ARQ_EXTRACT_REPLACE;
using ::ARQ_NOT_A_FILE;
using ::ARQ_NO_SUCH_FILE;
using ::ARQ_SKIP_EXISTS;
using ::ARQ_SKIP_NOT_NEWER;
using ::ArqDataSink;
// Adding a caller's list.
using ::ARQ_ADD_FOLLOW_LINK;
using ::ARQ_SKIP_CHANGED;
using ::ArqFileId;

using ::ArqAddFilter;
using ::ArqEntryInfo;
using ::ArqEntryVisitor;
using ::ArqJobKind;
using ::ArqProgress;
using ::ArqProgressEvent;
using ::ArqProgressHook;
using ::ArqSkipReason;

using ::ARQ_DEFAULT_EXTENSION;
using ::ARQ_HEADER_SIZE;
using ::ARQ_MAX_ARCHIVE_SIZE;
using ::ARQ_MAX_DIRECTORY_PATH;
using ::ARQ_MAX_ENTRY_SIZE;
using ::ARQ_MAX_FULL_PATH;
using ::ARQ_MAX_NAME_LENGTH;

using ::ARQ_ABORTED;
using ::ARQ_ALREADY_OPEN;
using ::ARQ_ARCHIVE_BUSY;
using ::ARQ_BAD_ARCHIVE;
using ::ARQ_BAD_ARGUMENT;
using ::ARQ_BAD_HEADER;
using ::ARQ_BAD_VERSION;
using ::ARQ_CRC_ERROR;
using ::ARQ_END_OF_ARCHIVE;
using ::ARQ_EVENT_BYTES;
using ::ARQ_EVENT_ENTRY_DONE;
using ::ARQ_EVENT_ENTRY_FAILED;
using ::ARQ_EVENT_ENTRY_SKIPPED;
using ::ARQ_EVENT_WALK_END;
using ::ARQ_FAILED;
using ::ARQ_FILE_ERROR;
using ::ARQ_INCOMPLETE_WRITE;
using ::ARQ_KIND_ADD;
using ::ARQ_KIND_COPY;
using ::ARQ_KIND_DELETE;
// Method and host numbers of an entry header.
using ::ARQ_HOST_CASE_KEEPING;
using ::ARQ_HOST_THIS;
using ::ARQ_METHOD_COMPRESSED;
using ::ARQ_METHOD_STORED;

using ::ARQ_KIND_EXTRACT;
using ::ARQ_KIND_TEST;
using ::ARQ_NO_MEMORY;
using ::ARQ_NOT_ENOUGH_SPACE;
using ::ARQ_NOT_HANDLED;
using ::ARQ_OK;
using ::ARQ_OPEN_AS_NAMED;
using ::ARQ_OPEN_HIDDEN;
using ::ARQ_OPEN_KEEP_CASE;
using ::ARQ_OPEN_KEEP_PATHS;
using ::ARQ_OPEN_LOWER_CASE;
using ::ARQ_OPEN_READ_ONLY;
using ::ARQ_OPEN_RECURSE;
using ::ARQ_OPEN_WAIT;
using ::ARQ_READ_ERROR;
using ::ARQ_SKIP_CANNOT_OPEN;
using ::ARQ_SKIP_NONE;
using ::ARQ_SKIP_READ_ONLY_TARGET;
using ::ARQ_SKIP_WRONG_PASSWORD;
using ::ARQ_TEMP_FILE_ERROR;
using ::ARQ_TOO_MANY_FILES;
using ::ARQ_WRITE_ERROR;

// The character rules of the library's names, for front ends that build or
// compare them as the library does: ASCII case (the only case the format
// knows) and the drive prefix ("C:") that opens a path in the library's form.
constexpr bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A drive letter and its ':' open the path ("C:\x", "c:x").
constexpr bool HasDrivePrefix(const char* path) {
    return IsAsciiLetter(path[0]) && path[1] == ':';
}

// Archive readers: the C functions again with C linkage (see the top), and
// Reader, which owns one and closes it when it goes. A Reader that failed to
// open still holds the failure for LastError and its message.
extern "C" {
int16_t ArqReaderOpenFile(ArqArchiveReader** reader, const char* path,
                          const ArqReaderOptions* options);
int16_t ArqReaderOpenMemory(ArqArchiveReader** reader, const void* data, size_t size,
                            const ArqReaderOptions* options);
int16_t ArqReaderOpenCallbacks(ArqArchiveReader** reader, const ArqReaderCallbacks* callbacks,
                               const ArqReaderOptions* options);
int16_t ArqReaderOpenStdio(ArqArchiveReader** reader, FILE* stream,
                           const ArqReaderOptions* options);
int16_t ArqReaderSetPassword(ArqArchiveReader* reader, const char* password);
int16_t ArqReaderNext(ArqArchiveReader* reader, ArqReaderEntry* entry);
int16_t ArqReaderRead(ArqArchiveReader* reader, void* buffer, size_t size, size_t* got);
int16_t ArqReaderLastError(const ArqArchiveReader* reader);
const char* ArqReaderLastErrorMessage(const ArqArchiveReader* reader);
int ArqReaderLastErrorNumber(const ArqArchiveReader* reader);
void ArqReaderClose(ArqArchiveReader* reader);
}  // extern "C"

using ::ArqAllocator;
using ::ArqArchiveReader;
using ::ArqReaderCallbacks;
using ::ArqReaderEntry;
using ::ArqReaderOptions;

class Reader {
  public:
    Reader() = default;
    ~Reader() { Close(); }
    Reader(Reader&& other) noexcept : reader_(other.reader_) { other.reader_ = nullptr; }
    Reader& operator=(Reader&& other) noexcept {
        if (this != &other) {
            Close();
            reader_ = other.reader_;
            other.reader_ = nullptr;
        }
        return *this;
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Each closes what the Reader held first.
    int16_t OpenFile(const char* path, const ArqReaderOptions* options = nullptr) {
        Close();
        return ArqReaderOpenFile(&reader_, path, options);
    }
    int16_t OpenMemory(const void* data, size_t size, const ArqReaderOptions* options = nullptr) {
        Close();
        return ArqReaderOpenMemory(&reader_, data, size, options);
    }
    int16_t OpenCallbacks(const ArqReaderCallbacks& callbacks,
                          const ArqReaderOptions* options = nullptr) {
        Close();
        return ArqReaderOpenCallbacks(&reader_, &callbacks, options);
    }
    int16_t OpenStdio(FILE* stream, const ArqReaderOptions* options = nullptr) {
        Close();
        return ArqReaderOpenStdio(&reader_, stream, options);
    }

    int16_t SetPassword(const char* password) { return ArqReaderSetPassword(reader_, password); }
    int16_t Next(ArqReaderEntry& entry) { return ArqReaderNext(reader_, &entry); }
    int16_t Read(void* buffer, size_t size, size_t& got) {
        return ArqReaderRead(reader_, buffer, size, &got);
    }

    int16_t LastError() const { return ArqReaderLastError(reader_); }
    const char* LastErrorMessage() const { return ArqReaderLastErrorMessage(reader_); }
    int LastErrorNumber() const { return ArqReaderLastErrorNumber(reader_); }

    ArqArchiveReader* get() const { return reader_; }
    explicit operator bool() const { return reader_ != nullptr; }
    void Close() {
        ArqReaderClose(reader_);
        reader_ = nullptr;
    }

  private:
    ArqArchiveReader* reader_ = nullptr;
};

}  // namespace arq

#endif  // ARQ_HPP
