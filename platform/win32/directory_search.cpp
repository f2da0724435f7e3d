// Directory search on Windows: the plain files of one directory, listed at
// once and sorted by name so archives come out the same on every run. Names
// keep the directory's own spelling; names starting with '.' and files marked
// hidden or system are marked hidden, as a DOS search for normal files has it.
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/search_list.h"
#include "win32_internal.h"

namespace arq {

namespace {

constexpr DWORD LEFT_OUT = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
constexpr DWORD HIDDEN = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// A link is listed when it leads to a plain file, with that file's size and
// time, as a search that follows links would see it.
bool FollowLink(const win32::WidePath& directory, const wchar_t* name, uint64_t* size,
                FILETIME* written) {
    win32::WidePath path = directory;
    size_t length = std::wcslen(name);
    if (path.length + 1 + length >= win32::WIDE_PATH_SIZE) return false;
    if (path.text[path.length - 1] != L'\\') path.text[path.length++] = L'\\';
    std::wmemcpy(path.text + path.length, name, length + 1);
    path.length += length;
    win32::UseLongFormWhenLong(&path);
    HANDLE handle = CreateFileW(path.text, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool plain =
        GetFileInformationByHandle(handle, &info) != 0 && (info.dwFileAttributes & LEFT_OUT) == 0;
    CloseHandle(handle);
    if (!plain) return false;
    *size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    *written = info.ftLastWriteTime;
    return true;
}

// Lists the directory; null when it cannot be read or memory fails.
PlatSearch* List(const win32::WidePath& directory) {
    WIN32_FIND_DATAW found;
    HANDLE find = win32::FindEveryEntry(directory, &found);
    if (find == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return nullptr;
        return search_list::Make();
    }
    PlatSearch* search = search_list::Make();
    for (bool more = true; search != nullptr && more; more = FindNextFileW(find, &found) != 0) {
        if ((found.dwFileAttributes & LEFT_OUT) != 0) continue;
        uint64_t size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        FILETIME written = found.ftLastWriteTime;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
            !FollowLink(directory, found.cFileName, &size, &written))
            continue;
        PlatFindData data;
        std::memset(&data, 0, sizeof data);
        data.hidden = found.cFileName[0] == L'.' || (found.dwFileAttributes & HIDDEN) != 0;
        // A name that does not convert or fit cannot be named by the library.
        if (!win32::WideToUtf8(found.cFileName, std::wcslen(found.cFileName), data.name,
                               sizeof data.name))
            continue;
        StatRecord record;
        win32::FillStatRecord(FILE_ATTRIBUTE_NORMAL, size, written, &record);
        data.size = record.size;
        data.modTime = record.modTime;
        if (!search_list::Add(search, data)) {
            search_list::Release(search);
            search = nullptr;
        }
    }
    FindClose(find);
    return search;
}

}  // namespace

PlatSearch* PlatFindFirst(const char* directory, PlatFindData* data) {
    if (directory == nullptr || data == nullptr) return nullptr;
    win32::WidePath path;
    if (!win32::ResolveName(directory[0] == '\0' ? "." : directory, &path)) return nullptr;
    return search_list::Start(List(path), data);
}

}  // namespace arq
