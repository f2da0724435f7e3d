/* The public header as a C compiler reads it: the layout of its structures
 * and the values of its constants, for the C++ side to compare with its own
 * (tests/c_header/c_header_test.cpp). A program in C and the library in C++
 * must agree on every byte the two hand each other. */
#include <arq.h>
#include <stddef.h>

const size_t arq_c_entry_info_layout[] = {
    sizeof(ArqEntryInfo),
    offsetof(ArqEntryInfo, name),
    offsetof(ArqEntryInfo, originalSize),
    offsetof(ArqEntryInfo, compressedSize),
    offsetof(ArqEntryInfo, entryCrc),
    offsetof(ArqEntryInfo, fileTime),
    offsetof(ArqEntryInfo, fileMode),
    offsetof(ArqEntryInfo, method),
    offsetof(ArqEntryInfo, hostSystem),
    offsetof(ArqEntryInfo, versionNeeded),
    offsetof(ArqEntryInfo, scrambled),
};

const size_t arq_c_progress_layout[] = {
    sizeof(ArqProgress),
    offsetof(ArqProgress, event),
    offsetof(ArqProgress, kind),
    offsetof(ArqProgress, name),
    offsetof(ArqProgress, result),
    offsetof(ArqProgress, reason),
    offsetof(ArqProgress, bytesDone),
    offsetof(ArqProgress, bytesTotal),
    offsetof(ArqProgress, method),
    offsetof(ArqProgress, originalSize),
    offsetof(ArqProgress, compressedSize),
};

const size_t arq_c_type_sizes[] = {
    sizeof(ArqProgressEvent), sizeof(ArqSkipReason), sizeof(ArqJobKind), sizeof(bool),
};

const long long arq_c_constants[] = {
    (long long)ARQ_MAX_NAME_LENGTH, (long long)ARQ_MAX_FULL_PATH,
    (long long)ARQ_MAX_DIRECTORY_PATH, (long long)ARQ_HEADER_SIZE,
    (long long)ARQ_MAX_ARCHIVE_SIZE, (long long)ARQ_MAX_ENTRY_SIZE,
    ARQ_OK, ARQ_CRC_ERROR, ARQ_ARCHIVE_BUSY, ARQ_OPEN_RECURSE, ARQ_OPEN_READ_ONLY,
    ARQ_OPEN_KEEP_PATHS, ARQ_OPEN_WAIT, ARQ_EVENT_WALK_END, ARQ_SKIP_CANNOT_OPEN, ARQ_KIND_COPY,
    ARQ_VERSION_MAJOR, ARQ_VERSION_MINOR, ARQ_VERSION_PATCH,
};

const char arq_c_default_extension[] = ARQ_DEFAULT_EXTENSION;

/* Calls through the C declarations, so a C program links to the library's
 * own functions. */
const char* arq_c_result_name(int16_t code) {
    return ArqResultName(code);
}

const char* arq_c_version(void) {
    return ArqVersion();
}

/* The reader's entry record, and a walk over an archive in memory through
 * the C declarations of the reader functions. */
const size_t arq_c_reader_entry_layout[] = {
    sizeof(ArqReaderEntry),
    offsetof(ArqReaderEntry, name),
    offsetof(ArqReaderEntry, storedName),
    offsetof(ArqReaderEntry, originalSize),
    offsetof(ArqReaderEntry, compressedSize),
    offsetof(ArqReaderEntry, entryCrc),
    offsetof(ArqReaderEntry, fileTime),
    offsetof(ArqReaderEntry, fileMode),
    offsetof(ArqReaderEntry, method),
    offsetof(ArqReaderEntry, hostSystem),
    offsetof(ArqReaderEntry, versionNeeded),
    offsetof(ArqReaderEntry, scrambled),
};

const size_t arq_c_reader_struct_sizes[] = {
    sizeof(ArqAllocator),
    sizeof(ArqReaderOptions),
    sizeof(ArqReaderCallbacks),
};

/* The number of entries the archive holds, or the result code that ended
 * the walk. */
long arq_c_count_entries(const void* data, size_t size) {
    ArqArchiveReader* reader = NULL;
    ArqReaderEntry entry;
    long count = 0;
    int16_t result = ArqReaderOpenMemory(&reader, data, size, NULL);
    while (result == ARQ_OK) {
        result = ArqReaderNext(reader, &entry);
        if (result == ARQ_OK) ++count;
    }
    ArqReaderClose(reader);
    return result == ARQ_END_OF_ARCHIVE ? count : result;
}

/* A C program passes its archive name as a string literal (compiled with
 * -Wwrite-strings, so a literal is const here as in C++). */
int16_t arq_c_open_literal(uint16_t flags) {
    return ArqOpen("c-literal.arq", flags);
}
