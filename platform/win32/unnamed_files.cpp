// Files made without a name, which Windows does not have: each one is made in
// a small private side directory of the directory it is for, marked to go
// when its handle closes (so a run that dies leaves nothing under any name),
// and moved by its handle to its name when it gets one. Wine reads a whole
// directory for every name it does not find there; a file made in the side
// directory pays that read once, at its final name, instead of twice (once
// for a temporary name beside it, once for the rename).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/stream_wrapper.h"
#include "win32_internal.h"

namespace arq {

namespace win32 {

struct UnnamedPlace {
    PlatDir* side;  // null until made, and for good once it could not be
    bool failed;
    char name[24];
    uint32_t counter;
};

}  // namespace win32

namespace {

using win32::UnnamedPlace;
using win32::WidePath;

// A file marked this way is deleted when its last handle closes; the mark
// can be taken back until then.
bool MarkForDeletion(HANDLE file, bool marked) {
    FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(marked ? TRUE : FALSE)};
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// The side directory of dir, made at the first file asked for: a private
// directory (this user alone) under a fresh name, never one found there.
PlatDir* SideDirectory(PlatDir* dir) {
    UnnamedPlace*& place = win32::UnnamedPlaceOf(dir);
    if (place == nullptr) place = static_cast<UnnamedPlace*>(std::calloc(1, sizeof(UnnamedPlace)));
    if (place == nullptr || place->failed) return nullptr;
    if (place->side != nullptr) return place->side;
    uint32_t start = PlatProcessSeed();
    for (uint32_t attempt = 0; attempt < 64 && place->side == nullptr; ++attempt) {
        std::snprintf(place->name, sizeof place->name, "~AQ%06X.$$$",
                      static_cast<unsigned>((start + attempt * 0x9E37u) & 0xFFFFFFu));
        bool exists = false;
        place->side = PlatMakePrivateDirectoryAt(dir, place->name, &exists);
        win32::NoteNameMade(dir, place->name);
        if (place->side == nullptr && !exists) break;
    }
    if (place->side == nullptr) {
        place->failed = true;
        return nullptr;
    }
    // Out of sight of a user who looks at the directory meanwhile.
    WidePath path;
    if (win32::ChildPathOf(dir, place->name, &path))
        SetFileAttributesW(path.text, FILE_ATTRIBUTE_HIDDEN);
    return place->side;
}

// Moves the open file to path in the same volume without replacing anything
// there: the system refuses the name while anything has it, in any spelling.
bool MoveByHandle(HANDLE file, const WidePath& path, DWORD* error) {
    alignas(FILE_RENAME_INFO) unsigned char
        raw[sizeof(FILE_RENAME_INFO) + win32::WIDE_PATH_SIZE * sizeof(wchar_t)];
    std::memset(raw, 0, sizeof raw);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(raw);
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(path.length * sizeof(wchar_t));
    std::memcpy(rename->FileName, path.text, (path.length + 1) * sizeof(wchar_t));
    if (SetFileInformationByHandle(file, FileRenameInfo, rename, sizeof raw) != 0) return true;
    *error = GetLastError();
    return false;
}

}  // namespace

namespace win32 {

void CloseUnnamedPlace(PlatDir* dir) {
    UnnamedPlace*& place = UnnamedPlaceOf(dir);
    if (place == nullptr) return;
    if (place->side != nullptr) {
        // Empty by now unless a file of it is still open: then it stays,
        // hidden, and the file goes when it is closed.
        PlatRemoveOwnDirectoryAt(dir, place->name, place->side);
        PlatDirClose(place->side);
    }
    std::free(place);
    place = nullptr;
}

}  // namespace win32

PlatStream* PlatCreateUnnamedAt(PlatDir* dir) {
    if (dir == nullptr) return nullptr;
    PlatDir* side = SideDirectory(dir);
    if (side == nullptr) return nullptr;
    UnnamedPlace* place = win32::UnnamedPlaceOf(dir);
    for (int attempt = 0; attempt < 16; ++attempt) {
        char leaf[16];
        std::snprintf(leaf, sizeof leaf, "%08X.$$$", static_cast<unsigned>(++place->counter));
        WidePath path;
        if (!win32::ChildPathOf(side, leaf, &path)) return nullptr;
        bool taken = false;
        HANDLE handle = win32::CreateNewPlainFile(path, &taken);
        if (handle == INVALID_HANDLE_VALUE) {
            if (taken) continue;
            return nullptr;
        }
        if (!MarkForDeletion(handle, true)) {
            DeleteFileW(path.text);
            CloseHandle(handle);
            return nullptr;
        }
        PlatStream* stream = win32::WrapHandle(handle, "w+b");
        if (stream == nullptr) return nullptr;  // closed, and so deleted
        stream->awaitingName = true;
        win32::NoteDirectoryVolume(dir, stream);
        return stream;
    }
    return nullptr;
}

int PlatLinkAt(PlatStream* stream, PlatDir* dir, const char* name, bool* exists) {
    if (exists != nullptr) *exists = false;
    WidePath path;
    if (stream == nullptr || !stream->awaitingName || dir == nullptr ||
        !win32::ChildPathOf(dir, name, &path))
        return -1;
    backend::FlushPending(stream);
    HANDLE file = win32::StreamHandle(stream);
    // The mark comes off for the move (a file about to be deleted cannot be
    // given a name), and back on when the name could not be had.
    if (!MarkForDeletion(file, false)) return -1;
    DWORD error = 0;
    if (!MoveByHandle(file, path, &error)) {
        MarkForDeletion(file, true);
        bool taken = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ||
                     (error == ERROR_ACCESS_DENIED &&
                      GetFileAttributesW(path.text) != INVALID_FILE_ATTRIBUTES);
        if (taken) win32::NoteNameMade(dir, name);
        if (exists != nullptr) *exists = taken;
        return -1;
    }
    stream->awaitingName = false;
    win32::NoteNameMade(dir, name);
    return 0;
}

}  // namespace arq
