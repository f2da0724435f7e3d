// Files of the window services on Windows: OpenFile (the archive file made
// new, never through a reparse point, and renamed into place; delete), the raw
// handle calls under the shared handle table (handle_table.cpp) and the local
// heap.
#include <cstring>
#include <cwchar>

#include "windows_win32_internal.h"

namespace arq::win16 {
namespace {

// Names "<archive>.<n>.$$$" tried for the new archive file before it is renamed.
constexpr int NEW_NAME_ATTEMPTS = 99;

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
    FileHandle handle = AdoptFile(reinterpret_cast<HostFile>(file));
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

}  // namespace

FileHandle AdoptResourceReader(const unsigned char* data, uint32_t size, uint32_t extent) {
    return AdoptReader(NO_HOST_FILE, ResourceSource{data, 0}, size, extent);
}

FileHandle OpenFile(const char* path, OfStruct* record, uint16_t style) {
    win32::WidePath wide;
    if (!win32::ResolveName(path, &wide)) return Fail(record, path, ERROR_FILE_NOT_FOUND);
    if ((style & WIN_OF_DELETE) != 0) return DeletePlainFile(wide, path, record);
    if ((style & WIN_OF_CREATE) != 0) return CreateArchiveFile(wide, path, record);
    // The launcher needs no other kind of open.
    return Fail(record, path, ERROR_INVALID_PARAMETER);
}

long HostRead(HostFile file, void* buffer, size_t count) {
    DWORD got = 0;
    DWORD asked = count < MAXDWORD ? static_cast<DWORD>(count) : MAXDWORD;
    if (ReadFile(reinterpret_cast<HANDLE>(file), buffer, asked, &got, nullptr) == 0) return -1;
    return static_cast<long>(got);
}

long HostWrite(HostFile file, const void* buffer, size_t count) {
    DWORD put = 0;
    DWORD asked = count < MAXDWORD ? static_cast<DWORD>(count) : MAXDWORD;
    if (WriteFile(reinterpret_cast<HANDLE>(file), buffer, asked, &put, nullptr) == 0 && put == 0)
        return -1;
    return static_cast<long>(put);
}

bool HostClose(HostFile file) {
    return CloseHandle(reinterpret_cast<HANDLE>(file)) != 0;
}

// A resource is read from its locked data in memory.
long HostReadResource(HostFile, const ResourceSource& source, uint64_t offset, void* buffer,
                      size_t count) {
    std::memcpy(buffer, source.bytes + offset, count);
    return static_cast<long>(count);
}

void* LocalAlloc(uint16_t flags, uint16_t bytes) {
    return ::LocalAlloc(flags, bytes != 0 ? bytes : 1);
}

void* LocalFree(void* block) {
    return ::LocalFree(block);
}

}  // namespace arq::win16
