// The names of the result codes and the library's version, for programs
// that report what the library answered in words of its own header.
#include "base/internal.h"

namespace arq {

// Turns a result code into the spelling of its constant with one switch. The strings are literals,
// so callers may keep the pointer for the life of the program and must not free it. No session
// state is read, and a code without a case still gets a string, never null.
const char* ResultCodeName(int16_t code) {
    switch (code) {
        case ARQ_OK:
            return "ARQ_OK";
        case ARQ_FAILED:
            return "ARQ_FAILED";
        case ARQ_NO_MEMORY:
            return "ARQ_NO_MEMORY";
        // Also the answer to queueing a job or listing selected entries while no session is ready.
        case ARQ_BAD_ARCHIVE:
            return "ARQ_BAD_ARCHIVE";
        case ARQ_BAD_HEADER:
            return "ARQ_BAD_HEADER";
        case ARQ_CRC_ERROR:
            return "ARQ_CRC_ERROR";
        case ARQ_FILE_ERROR:
            return "ARQ_FILE_ERROR";
        case ARQ_BAD_VERSION:
            return "ARQ_BAD_VERSION";
        case ARQ_END_OF_ARCHIVE:
            return "ARQ_END_OF_ARCHIVE";
        case ARQ_ALREADY_OPEN:
            return "ARQ_ALREADY_OPEN";
        case ARQ_READ_ERROR:
            return "ARQ_READ_ERROR";
        case ARQ_WRITE_ERROR:
            return "ARQ_WRITE_ERROR";
        case ARQ_BAD_ARGUMENT:
            return "ARQ_BAD_ARGUMENT";
        // OpenNamedArchive answers this for any failure to make the temporary archive.
        case ARQ_TEMP_FILE_ERROR:
            return "ARQ_TEMP_FILE_ERROR";
        case ARQ_TOO_MANY_FILES:
            return "ARQ_TOO_MANY_FILES";
        case ARQ_ABORTED:
            return "ARQ_ABORTED";
        case ARQ_INCOMPLETE_WRITE:
            return "ARQ_INCOMPLETE_WRITE";
        case ARQ_NOT_HANDLED:
            return "ARQ_NOT_HANDLED";
        case ARQ_NOT_ENOUGH_SPACE:
            return "ARQ_NOT_ENOUGH_SPACE";
        // An open also ends with this after LOCK_ATTEMPTS rounds in which the locked file was no
        // longer the one the name means.
        case ARQ_ARCHIVE_BUSY:
            return "ARQ_ARCHIVE_BUSY";
        case ARQ_NOT_A_FILE:
            return "ARQ_NOT_A_FILE";
        case ARQ_NO_SUCH_FILE:
            return "ARQ_NO_SUCH_FILE";
        case ARQ_NAME_OUTSIDE:
            return "ARQ_NAME_OUTSIDE";
        case ARQ_NAME_ABSOLUTE:
            return "ARQ_NAME_ABSOLUTE";
        case ARQ_NAME_DRIVE:
            return "ARQ_NAME_DRIVE";
        case ARQ_NAME_DEVICE:
            return "ARQ_NAME_DEVICE";
        case ARQ_NAME_CONTROL:
            return "ARQ_NAME_CONTROL";
        case ARQ_NAME_THROUGH_LINK:
            return "ARQ_NAME_THROUGH_LINK";
        case ARQ_NAME_EMPTY_PART:
            return "ARQ_NAME_EMPTY_PART";
        case ARQ_SIZE_MISMATCH:
            return "ARQ_SIZE_MISMATCH";
        // The parameter is a plain int16_t, so any number can arrive; a new code lands here until
        // it gets a case.
        default:
            return "ARQ_UNKNOWN";
    }
}

}  // namespace arq
