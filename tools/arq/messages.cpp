// Plain words for the library's result codes and the error lines of the tool.
// Every message names the file it is about and the cause, nothing else.
#include "messages.h"

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace arqtool {

namespace {

// Null means that nothing has to be done before a message.
void (*beforeMessage)() = nullptr;
// Only the pointer is kept, so the string it points to must live as long as messages can be
// written.
const char* programName = "arq";

// The order matters. The hook runs first, so that whatever it prints is out before the message;
// then stdout is flushed, so that output still in its buffer comes before the message when both
// streams go to one place.
void Emit(const char* kind, const std::string& text) {
    if (beforeMessage != nullptr) beforeMessage();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s%s\n", programName, kind, text.c_str());
}

}  // namespace

// The words carry no file name and no final stop, because EntryFailureText and FullDiskText set
// them into longer sentences, before or after a name.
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
        case arq::ARQ_NAME_OUTSIDE:
            return "a name that leads outside the destination";
        case arq::ARQ_NAME_ABSOLUTE:
            return "an absolute name (it starts at the root)";
        case arq::ARQ_NAME_DRIVE:
            return "a name with a drive or a ':'";
        case arq::ARQ_NAME_DEVICE:
            return "a name this system opens as a device";
        case arq::ARQ_NAME_CONTROL:
            return "a name with a control character";
        case arq::ARQ_NAME_THROUGH_LINK:
            return "a directory on its way is a symbolic link";
        case arq::ARQ_NAME_EMPTY_PART:
            return "a name with an empty or '.' part";
        case arq::ARQ_SIZE_MISMATCH:
            return "a stored size that does not match its data";
        default:
            // The number keeps its sign, so a code without words here can still be told from the
            // others.
            return "error " + std::to_string(result);
    }
}

// EntryFailureText words these codes as a refusal. A new code of this sort needs a case here as
// well as in ResultWords; otherwise its message falls through to the general "... in NAME" form.
bool IsRefusal(int16_t result) {
    switch (result) {
        case arq::ARQ_NAME_OUTSIDE:
        case arq::ARQ_NAME_ABSOLUTE:
        case arq::ARQ_NAME_DRIVE:
        case arq::ARQ_NAME_DEVICE:
        case arq::ARQ_NAME_CONTROL:
        case arq::ARQ_NAME_THROUGH_LINK:
        case arq::ARQ_NAME_EMPTY_PART:
        case arq::ARQ_SIZE_MISMATCH:
            return true;
        default:
            return false;
    }
}

// The kind of job is looked at before the code, since one code means different things in different
// jobs: ARQ_FILE_ERROR reads "cannot add A.TXT: a file cannot be opened" for an add, but "cannot
// create a file for A.TXT" in an extraction. The name is used as given, so the caller passes it
// ready for display.
std::string EntryFailureText(arq::ArqJobKind kind, const std::string& name, int16_t result) {
    if (kind == arq::ARQ_KIND_ADD) return "cannot add " + name + ": " + ResultWords(result);
    if (kind == arq::ARQ_KIND_DELETE || kind == arq::ARQ_KIND_COPY)
        return "cannot copy " + name + " into the new archive: " + ResultWords(result);
    // Each refusal says what it is about the entry; a test refuses nothing
    // for its name, only a header that cannot be true.
    if (IsRefusal(result))
        return (kind == arq::ARQ_KIND_TEST ? "damaged header of " : "refused ") + name + ": " +
               ResultWords(result);
    // Adds, deletes, copies and refusals have returned by now. The codes listed here get a
    // sentence of their own; the rest join the general words to the name, as in "read error in
    // A.TXT".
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
            return "damaged entry header of " + name;
        case arq::ARQ_TEMP_FILE_ERROR:
        case arq::ARQ_FILE_ERROR:
            return "cannot create a file for " + name;
        case arq::ARQ_NOT_A_FILE:
            return "cannot extract " + name + ": what is there is not a file";
        default:
            return ResultWords(result) + " in " + name;
    }
}

std::string FullDiskText(const std::string& shownName, int16_t result, const std::string& receiving,
                         uint64_t needed) {
    // An empty result tells the caller that the failure is not known to be a full disk, so its
    // usual message still applies.
    if (result != arq::ARQ_WRITE_ERROR && result != arq::ARQ_INCOMPLETE_WRITE) return "";
    // A write that failed on a full disk leaves next to nothing free; a
    // limit of another kind (a quota of file sizes, a broken device) leaves
    // the room there, and is not called a full disk.
    constexpr uint64_t SLACK = 64 * 1024;
    int64_t free = arq::PlatFreeSpace(receiving.c_str());
    // A negative figure means the free space is not known, and it must be ruled out before the
    // cast, which would turn it into a huge number. The limit is the larger of needed and SLACK:
    // with 1 KB needed, 40 KB free counts as full and 100 KB does not; with 10 MB needed, 2 MB
    // free counts as full.
    if (free < 0 || static_cast<uint64_t>(free) >= (needed > SLACK ? needed : SLACK)) return "";
    // This is the same sentence EntryFailureText gives for an add that fails with
    // ARQ_NOT_ENOUGH_SPACE, so the user sees one wording for both.
    return "cannot add " + shownName + ": " + ResultWords(arq::ARQ_NOT_ENOUGH_SPACE);
}

// Both ends of the range fit an entry: 0 and 4294967295 give no warning, -1 and 4294967296 do.
// Only the text is made here; the time itself is not changed.
std::string ClampedTimeWarning(const std::string& shownPath, int64_t modTime) {
    if (modTime < 0)
        return "the time of " + shownPath +
               " is before 1970, earlier than an entry can hold: it is stored as "
               "1970-01-01 00:00:00 UTC";
    if (modTime > static_cast<int64_t>(UINT32_MAX))
        return "the time of " + shownPath +
               " is past 2106-02-07 06:28:15 UTC, later than an entry can hold: it is stored "
               "as that time";
    return "";
}

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be visible in this source file alone.
const char* const NOT_KEPT_NOTE =
    "note: an archive keeps files only: no directory of its own (a directory's mode comes back "
    "as the system makes new ones), no setuid, setgid or sticky bit, and no hard link (a file "
    "linked twice is stored twice)";

void Error(const std::string& text) {
    Emit("", text);
}
void Warning(const std::string& text) {
    Emit("warning: ", text);
}

void SetProgramName(const char* name) {
    programName = name;
}

// The hook runs before each Error and Warning. It must not call either of them itself, as Emit
// would then call it again without end. Null takes the hook away.
void SetBeforeMessageHook(void (*hook)()) {
    beforeMessage = hook;
}

}  // namespace arqtool
