// Files of the window services on Windows: the handle table shared by files
// and resource readers, OpenFile (the archive file made new, never through a
// reparse point, and renamed into place; delete), _lread, _lwrite, _lclose and
// the local heap.
#include <cstring>
#include <cwchar>

#include "windows_win32_internal.h"

namespace arq::win16 {
namespace {

struct HandleSlot {
    bool inUse;
    bool resource;
    HANDLE file;
    const unsigned char* data;  // resource: the locked data
    uint32_t position;          // resource: bytes handed out so far
    uint32_t dataSize;          // resource: bytes of data, zeros after them
    uint32_t extent;            // resource: the end of what can be read
};

constexpr int MAX_HANDLES = 16;
// Names "<archive>.<n>.$$$" tried for the new archive file before it is renamed.
constexpr int NEW_NAME_ATTEMPTS = 99;
constinit HandleSlot handles[MAX_HANDLES] = {};

FileHandle TakeSlot(const HandleSlot& slot) {
    for (int i = 0; i < MAX_HANDLES; ++i) {
        if (handles[i].inUse) continue;
        handles[i] = slot;
        handles[i].inUse = true;
        return static_cast<FileHandle>(i);
    }
    if (!slot.resource) CloseHandle(slot.file);
    return WIN_HFILE_ERROR;
}

HandleSlot* Slot(FileHandle file) {
    if (file < 0 || file >= MAX_HANDLES || !handles[file].inUse) return nullptr;
    return &handles[file];
}

// DOS error codes for OFSTRUCT.nErrCode.
uint16_t DosError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
            return 2;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_FILENAME_EXCED_RANGE:
            return 3;
        case ERROR_TOO_MANY_OPEN_FILES:
            return 4;
        default:
            return 5;
    }
}

FileHandle Fail(OfStruct* record, const char* path, DWORD error) {
    FillOfStruct(record, path, DosError(error));
    return WIN_HFILE_ERROR;
}

// What may stand under the archive's name and be replaced: nothing, or a
// plain file not marked read-only (the leftover of an earlier run). A
// directory, a reparse point or a read-only file stays, and the name counts as
// taken.
bool Replaceable(const win32::WidePath& path) {
    DWORD attributes = GetFileAttributesW(path.text);
    if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
    return win32::IsPlainFileAttributes(attributes) && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

// Gives the open file its final name, replacing what stands there: the rename
// goes through the handle, so it moves exactly this file, and it replaces the
// name itself, never what a link there leads to.
bool RenameOpenFile(HANDLE file, const win32::WidePath& path) {
    alignas(FILE_RENAME_INFO) unsigned char
        raw[sizeof(FILE_RENAME_INFO) + win32::WIDE_PATH_SIZE * sizeof(wchar_t)];
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(raw);
    std::memset(raw, 0, sizeof raw);
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(path.length * sizeof(wchar_t));
    std::memcpy(rename->FileName, path.text, (path.length + 1) * sizeof(wchar_t));
    return SetFileInformationByHandle(file, FileRenameInfo, rename, sizeof raw) != 0;
}

// Deletes the file this handle opened, which is ours.
void DiscardOpenFile(HANDLE file) {
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(file);
}

// The archive file is made new beside its final name (CREATE_NEW never opens
// what someone planted there, nor goes through a reparse point) and then
// renamed over that name, so it is ours whatever stood there before. The
// directory is held in place meanwhile, and it may be neither a reparse point
// nor marked read-only (as the other hosts refuse a directory marked
// read-only, also to an administrator).
FileHandle CreateArchiveFile(const win32::WidePath& path, const char* name, OfStruct* record) {
    win32::WidePath directory;
    const wchar_t* finalName = nullptr;
    if (!win32::SplitFinal(path, &directory, &finalName))
        return Fail(record, name, ERROR_INVALID_NAME);
    win32::PinnedDirectory pinned;
    if (!win32::PinDirectory(directory, &pinned)) return Fail(record, name, ERROR_PATH_NOT_FOUND);
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_ACCESS_DENIED;
    if (GetFileInformationByHandle(pinned.handle, &info) != 0 &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0 && Replaceable(path)) {
        for (int attempt = 1; attempt <= NEW_NAME_ATTEMPTS && file == INVALID_HANDLE_VALUE;
             ++attempt) {
            win32::WidePath fresh = path;
            int added = std::swprintf(fresh.text + fresh.length,
                                      win32::WIDE_PATH_SIZE - fresh.length, L".%d.$$$", attempt);
            if (added <= 0) break;
            fresh.length += static_cast<size_t>(added);
            bool taken = false;
            file = win32::CreateNewPlainFile(fresh, &taken);
            if (file == INVALID_HANDLE_VALUE && !taken) break;
        }
        if (file != INVALID_HANDLE_VALUE && !RenameOpenFile(file, path)) {
            DiscardOpenFile(file);
            file = INVALID_HANDLE_VALUE;
        }
    }
    win32::UnpinDirectory(&pinned);
    if (file == INVALID_HANDLE_VALUE) return Fail(record, name, error);
    FileHandle handle = TakeSlot(HandleSlot{false, false, file, nullptr, 0, 0, 0});
    if (handle < 0) return Fail(record, name, ERROR_TOO_MANY_OPEN_FILES);
    FillOfStruct(record, name, 0);
    return handle;
}

// Deletes files only (a link itself, never what it leads to).
FileHandle DeletePlainFile(const win32::WidePath& path, const char* name, OfStruct* record) {
    DWORD attributes = GetFileAttributesW(path.text);
    if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(record, name, GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Fail(record, name, ERROR_ACCESS_DENIED);
    if (DeleteFileW(path.text) == 0) return Fail(record, name, GetLastError());
    FillOfStruct(record, name, 0);
    return 1;
}

uint16_t ReadResource(HandleSlot& slot, unsigned char* buffer, uint16_t count) {
    uint32_t left = slot.extent - slot.position;
    uint16_t wanted = count < left ? count : static_cast<uint16_t>(left);
    uint16_t data = 0;
    if (slot.position < slot.dataSize) {
        uint32_t dataLeft = slot.dataSize - slot.position;
        data = wanted < dataLeft ? wanted : static_cast<uint16_t>(dataLeft);
        std::memcpy(buffer, slot.data + slot.position, data);
    }
    // The zero bytes that fill the resource's last 256-byte unit.
    std::memset(buffer + data, 0, static_cast<size_t>(wanted - data));
    slot.position += wanted;
    return wanted;
}

}  // namespace

FileHandle AdoptResourceReader(const unsigned char* data, uint32_t size, uint32_t extent) {
    return TakeSlot(HandleSlot{false, true, INVALID_HANDLE_VALUE, data, 0, size, extent});
}

FileHandle OpenFile(const char* path, OfStruct* record, uint16_t style) {
    win32::WidePath wide;
    if (!win32::ResolveName(path, &wide)) return Fail(record, path, ERROR_FILE_NOT_FOUND);
    if ((style & WIN_OF_DELETE) != 0) return DeletePlainFile(wide, path, record);
    if ((style & WIN_OF_CREATE) != 0) return CreateArchiveFile(wide, path, record);
    // The launcher needs no other kind of open.
    return Fail(record, path, ERROR_INVALID_PARAMETER);
}

uint16_t _lread(FileHandle file, void* buffer, uint16_t count) {
    HandleSlot* slot = Slot(file);
    if (slot == nullptr || buffer == nullptr || count == WIN_LFILE_ERROR) return WIN_LFILE_ERROR;
    auto* bytes = static_cast<unsigned char*>(buffer);
    if (slot->resource) return ReadResource(*slot, bytes, count);
    DWORD got = 0;
    if (ReadFile(slot->file, bytes, count, &got, nullptr) == 0) return WIN_LFILE_ERROR;
    return static_cast<uint16_t>(got);
}

uint16_t _lwrite(FileHandle file, const void* buffer, uint16_t count) {
    HandleSlot* slot = Slot(file);
    if (slot == nullptr || slot->resource || count == WIN_LFILE_ERROR) return WIN_LFILE_ERROR;
    if (count == 0) return 0;
    if (buffer == nullptr) return WIN_LFILE_ERROR;
    DWORD put = 0;
    // A full disk shows as a short count once something was written.
    if (WriteFile(slot->file, buffer, count, &put, nullptr) == 0 && put == 0)
        return WIN_LFILE_ERROR;
    return static_cast<uint16_t>(put);
}

FileHandle _lclose(FileHandle file) {
    HandleSlot* slot = Slot(file);
    if (slot == nullptr) return WIN_HFILE_ERROR;
    bool ok = slot->resource || CloseHandle(slot->file) != 0;
    *slot = HandleSlot{};
    return ok ? 0 : WIN_HFILE_ERROR;
}

void* LocalAlloc(uint16_t flags, uint16_t bytes) {
    return ::LocalAlloc(flags, bytes != 0 ? bytes : 1);
}

void* LocalFree(void* block) {
    return ::LocalFree(block);
}

}  // namespace arq::win16
