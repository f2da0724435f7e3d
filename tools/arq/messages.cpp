// Plain words for the library's result codes and the error lines of the tool.
// Every message names the file it is about and the cause, nothing else.
#include "messages.h"

#include <cstdio>

namespace arqtool {

namespace {

void (*beforeMessage)() = nullptr;
const char* programName = "arq";

void Emit(const char* kind, const std::string& text) {
    if (beforeMessage != nullptr) beforeMessage();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s%s\n", programName, kind, text.c_str());
}

}  // namespace

std::string ResultWords(int16_t result) {
    switch (result) {
        case arq::ARQ_OK:
            return "no error";
        case arq::ARQ_FAILED:
            return "the operation failed";
        case arq::ARQ_NO_MEMORY:
            return "out of memory";
        case arq::ARQ_BAD_ARCHIVE:
            return "damaged data";
        case arq::ARQ_BAD_HEADER:
            return "damaged entry header";
        case arq::ARQ_CRC_ERROR:
            return "CRC error";
        case arq::ARQ_FILE_ERROR:
            return "a file cannot be opened";
        case arq::ARQ_BAD_VERSION:
            return "made by a newer version of the format";
        case arq::ARQ_END_OF_ARCHIVE:
            return "end of the archive";
        case arq::ARQ_ALREADY_OPEN:
            return "an archive is open already";
        case arq::ARQ_READ_ERROR:
            return "read error";
        case arq::ARQ_WRITE_ERROR:
            return "write error";
        case arq::ARQ_BAD_ARGUMENT:
            return "a name or pattern the library cannot take";
        case arq::ARQ_TEMP_FILE_ERROR:
            return "the temporary archive cannot be created";
        case arq::ARQ_TOO_MANY_FILES:
            return "too many open files";
        case arq::ARQ_ABORTED:
            return "interrupted";
        case arq::ARQ_INCOMPLETE_WRITE:
            return "incomplete write";
        case arq::ARQ_NOT_HANDLED:
            return "not handled";
        case arq::ARQ_NOT_ENOUGH_SPACE:
            return "not enough disk space";
        case arq::ARQ_ARCHIVE_BUSY:
            return "the archive is being changed by another process";
        case arq::ARQ_NOT_A_FILE:
            return "what is there is not a file";
        default:
            return "error " + std::to_string(result);
    }
}

std::string EntryFailureText(arq::ArqJobKind kind, const std::string& name, int16_t result) {
    if (kind == arq::ARQ_KIND_ADD) return "cannot add " + name + ": " + ResultWords(result);
    if (kind == arq::ARQ_KIND_DELETE || kind == arq::ARQ_KIND_COPY)
        return "cannot copy " + name + " into the new archive: " + ResultWords(result);
    switch (result) {
        case arq::ARQ_CRC_ERROR:
            return "CRC error in " + name;
        case arq::ARQ_BAD_ARCHIVE:
            return "damaged compressed data in " + name;
        case arq::ARQ_NOT_ENOUGH_SPACE:
            return "not enough disk space for " + name;
        // The library says only that the write failed, not why: the tool
        // does not guess at a full disk it cannot see.
        case arq::ARQ_WRITE_ERROR:
        case arq::ARQ_INCOMPLETE_WRITE:
        case arq::ARQ_FAILED:
            return "cannot write " + name;
        case arq::ARQ_BAD_HEADER:
            return "unsafe or damaged entry name " + name;
        case arq::ARQ_TEMP_FILE_ERROR:
        case arq::ARQ_FILE_ERROR:
            return "cannot create a file for " + name;
        case arq::ARQ_NOT_A_FILE:
            return "cannot extract " + name + ": what is there is not a file";
        default:
            return ResultWords(result) + " in " + name;
    }
}

void Error(const std::string& text) {
    Emit("", text);
}
void Warning(const std::string& text) {
    Emit("warning: ", text);
}

void SetProgramName(const char* name) {
    programName = name;
}

void SetBeforeMessageHook(void (*hook)()) {
    beforeMessage = hook;
}

}  // namespace arqtool
