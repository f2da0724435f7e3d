// The DOS file services over the wide-character Windows API: stat, existence
// and write tests, directories, rename, delete, mode and time, the current
// drive and directory, full paths, free space and drive types. Every name goes
// through ResolveName first.
#include <climits>
#include <cstring>

#include "win32_internal.h"

namespace arq {
namespace win32 {
namespace {

// Seconds between 1601-01-01 (FILETIME's epoch) and 1970-01-01.
constexpr int64_t EPOCH_DIFFERENCE = 11644473600LL;
constexpr int64_t TICKS_PER_SECOND = 10000000LL;

// The nearest directory on the way to path that exists: path itself or the
// longest front part of it cut at a '\'.
bool NearestDirectory(const WidePath& path, WidePath* directory) {
    *directory = path;
    for (;;) {
        DWORD attributes = GetFileAttributesW(directory->text);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return true;
        WidePath parent;
        const wchar_t* ignored = nullptr;
        if (!SplitFinal(*directory, &parent, &ignored)) return false;
        *directory = parent;
    }
}

}  // namespace

bool InformationOf(const WidePath& path, bool followLink, BY_HANDLE_FILE_INFORMATION* info) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = CreateFileW(path.text, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(handle, info) != 0;
    CloseHandle(handle);
    return ok;
}

uint32_t UnixTime(const FILETIME& time) {
    int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                         time.dwLowDateTime);
    int64_t seconds = ticks / TICKS_PER_SECOND - EPOCH_DIFFERENCE;
    if (seconds < 0) return 0;
    if (seconds > static_cast<int64_t>(UINT32_MAX)) return UINT32_MAX;
    return static_cast<uint32_t>(seconds);
}

FILETIME FileTime(uint32_t unixTime) {
    uint64_t ticks = (static_cast<uint64_t>(unixTime) + EPOCH_DIFFERENCE) * TICKS_PER_SECOND;
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

HANDLE FindEveryEntry(const WidePath& directory, WIN32_FIND_DATAW* found) {
    WidePath pattern = directory;
    if (pattern.length == 0 || pattern.length + 2 >= WIDE_PATH_SIZE) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    if (pattern.text[pattern.length - 1] != L'\\') pattern.text[pattern.length++] = L'\\';
    pattern.text[pattern.length++] = L'*';
    pattern.text[pattern.length] = L'\0';
    return FindFirstFileExW(pattern.text, FindExInfoBasic, found, FindExSearchNameMatch, nullptr,
                            FIND_FIRST_EX_LARGE_FETCH);
}

bool IsPlainFileAttributes(DWORD attributes) {
    return (attributes &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// The read-only attribute is the owner-write bit; everyone may read.
void FillStatRecord(DWORD attributes, uint64_t size, const FILETIME& written, StatRecord* record) {
    bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    uint16_t mode = 0;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        mode = static_cast<uint16_t>(0x4000 | (readOnly ? 0555 : 0777));
    else if ((attributes & FILE_ATTRIBUTE_DEVICE) == 0)
        mode = static_cast<uint16_t>(0x8000 | (readOnly ? 0444 : 0666));
    record->mode = mode;
    record->ownerId = 0;
    record->groupId = 0;
    record->size = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
    record->modTime = UnixTime(written);
}

HANDLE CreateNewPlainFile(const WidePath& path, bool* exists) {
    *exists = false;
    // FILE_FLAG_OPEN_REPARSE_POINT: a link under the name, even one pointing
    // nowhere, is the name taken, never a way to a file somewhere else.
    // DELETE: the maker may rename the file by its handle, or drop it.
    HANDLE handle =
        CreateFileW(path.text, GENERIC_READ | GENERIC_WRITE | DELETE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        *exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
                  (error == ERROR_ACCESS_DENIED &&
                   GetFileAttributesW(path.text) != INVALID_FILE_ATTRIBUTES);
        return INVALID_HANDLE_VALUE;
    }
    // Asked without the volume's serial number, which costs Wine a call to
    // another process for every file made.
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0 ||
        GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) == 0 ||
        !IsPlainFileAttributes(basic.FileAttributes) || standard.NumberOfLinks != 1) {
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

}  // namespace win32

using win32::WidePath;

int PlatStat(const char* name, StatRecord* record) {
    WidePath path;
    BY_HANDLE_FILE_INFORMATION info;
    if (record == nullptr || !win32::ResolveName(name, &path) ||
        !win32::InformationOf(path, true, &info))
        return -1;
    uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    win32::FillStatRecord(info.dwFileAttributes, size, info.ftLastWriteTime, record);
    return 0;
}

int PlatMakeDirectory(const char* name) {
    WidePath path;
    return win32::ResolveName(name, &path) && CreateDirectoryW(path.text, nullptr) != 0 ? 0 : -1;
}

// Replaces an existing target in one step, written through before it
// answers; across volumes it fails and the session copies instead.
int PlatRename(const char* from, const char* to) {
    WidePath source;
    WidePath target;
    if (!win32::ResolveName(from, &source) || !win32::ResolveName(to, &target)) return -1;
    return MoveFileExW(source.text, target.text,
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0
               ? 0
               : -1;
}

// Every reparse point counts: symbolic links, junctions, mount points.
int PlatIsSymbolicLink(const char* name) {
    WidePath path;
    if (!win32::ResolveName(name, &path)) return 0;
    DWORD attributes = GetFileAttributesW(path.text);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
               ? 1
               : 0;
}

int PlatCurrentDrive() {
    wchar_t directory[win32::WIDE_PATH_SIZE];
    DWORD length = GetCurrentDirectoryW(win32::WIDE_PATH_SIZE, directory);
    if (length < 2 || length >= win32::WIDE_PATH_SIZE || directory[1] != L':') return 2;
    wchar_t letter = directory[0];
    if (letter >= L'a' && letter <= L'z') return letter - L'a';
    if (letter >= L'A' && letter <= L'Z') return letter - L'A';
    return 2;
}

int PlatDriveType(int drive) {
    if (drive < 0 || drive > 25) return 3;
    wchar_t root[] = {static_cast<wchar_t>(L'A' + drive), L':', L'\\', L'\0'};
    return GetDriveTypeW(root) == DRIVE_REMOVABLE ? 2 : 3;
}

int PlatTempDirectory(char* buffer, size_t size) {
    wchar_t wide[MAX_PATH + 2];
    DWORD length = GetTempPathW(MAX_PATH + 2, wide);
    if (buffer == nullptr || length == 0 || length > MAX_PATH + 1) return -1;
    return win32::WideToUtf8(wide, length, buffer, size) ? 0 : -1;
}

int PlatCurrentDirectory(char* buffer, size_t size) {
    return PlatFullPath(".", buffer, size);
}

int PlatFullPath(const char* name, char* buffer, size_t size) {
    WidePath path;
    if (buffer == nullptr || !win32::ResolveName(name, &path)) return -1;
    return win32::ToLibraryPath(path, buffer, size) ? 0 : -1;
}

// The volume that holds the nearest existing directory on the way to path,
// so a file about to be made is measured where it will land; in 64 bits, as
// the caller may use it (quotas included).
int64_t PlatFreeSpace(const char* name) {
    WidePath path;
    WidePath directory;
    if (!win32::ResolveName(name, &path) || !win32::NearestDirectory(path, &directory)) return -1;
    ULARGE_INTEGER available;
    if (GetDiskFreeSpaceExW(directory.text, &available, nullptr, nullptr) == 0) return -1;
    return available.QuadPart > static_cast<uint64_t>(INT64_MAX)
               ? INT64_MAX
               : static_cast<int64_t>(available.QuadPart);
}

}  // namespace arq
