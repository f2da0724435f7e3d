// Directory handles on Windows, and the tree walk's listing, stat and opens
// by one name in a handle ("\\?\" long forms past the classic limit). A
// directory held open without FILE_SHARE_DELETE cannot be renamed or removed,
// nor can those above it, so a path built from the pinned path names the same
// directory for as long as the handle lives.
#include <windows.h>
#include <winioctl.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/entry_listing.h"
#include "platform/windows_names.h"
#include "win32_internal.h"

namespace arq {

using win32::WidePath;

struct PlatDir {
    win32::PinnedDirectory pinned;
    // The same directory in its own spelling (OwnSpelling): names below it
    // are built on this one.
    WidePath own;
    // The directories between the handle it was opened below and this one,
    // held so that none of them can move.
    HANDLE* above;
    size_t aboveCount;
    // Made at the second stat of a name in it: a directory that is asked
    // once (a tree of one file a directory) is not worth a listing.
    win32::NameIndex* index;
    unsigned stats;
    // The directory's volume serial, asked once (DirVolume): the files made
    // in it are on the same volume.
    bool volumeKnown;
    DWORD volume;
    // Where the files made in it without a name wait (unnamed_files.cpp).
    win32::UnnamedPlace* unnamed;
};

namespace win32 {
const PinnedDirectory& PinnedOf(const PlatDir* dir) {
    return dir->pinned;
}
}  // namespace win32

namespace {

constexpr size_t NAME_CHARACTERS = 256;

// The pinned directory's path as the system spells it, from its handle. A name
// handed to the system is matched ignoring case one component at a time, and
// where a component's spelling differs from the directory entry's (the
// library upper-cases the paths it is given), Wine reads the whole directory
// above it to find it, for every name opened below it. Built on the system's
// own spelling, a path below the pin costs no such read; it is the same
// directory, since the handle it comes from holds it. The path as given is
// kept when the system cannot say.
WidePath OwnSpelling(const win32::PinnedDirectory& pinned) {
    WidePath own;
    DWORD length = GetFinalPathNameByHandleW(pinned.handle, own.text, win32::WIDE_PATH_SIZE,
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= win32::WIDE_PATH_SIZE) return pinned.path;
    own.length = length;
    // The system answers in the long form; short paths go back to the plain
    // one, so that names below are taken as they always were.
    if (std::wcsncmp(own.text, L"\\\\?\\UNC\\", 8) == 0) {
        std::wmemmove(own.text + 2, own.text + 8, own.length - 8 + 1);
        own.length -= 6;
    } else if (std::wcsncmp(own.text, L"\\\\?\\", 4) == 0 && own.length >= 6 &&
               own.text[5] == L':') {
        std::wmemmove(own.text, own.text + 4, own.length - 4 + 1);
        own.length -= 4;
    } else {
        return pinned.path;  // a volume without a drive letter: as given
    }
    win32::UseLongFormWhenLong(&own);
    return own;
}

PlatDir* Adopt(const win32::PinnedDirectory& pinned, HANDLE* above, size_t aboveCount) {
    auto* dir = static_cast<PlatDir*>(std::calloc(1, sizeof(PlatDir)));
    if (dir == nullptr) return nullptr;
    dir->pinned = pinned;
    dir->own = OwnSpelling(pinned);
    dir->above = above;
    dir->aboveCount = aboveCount;
    return dir;
}

// The path of one plain name in dir: no separator, no ':', not "." or "..",
// no device name.
bool ChildPath(const PlatDir* dir, const char* name, WidePath* out) {
    if (dir == nullptr || name == nullptr || name[0] == '\0') return false;
    for (const char* p = name; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    wchar_t wide[NAME_CHARACTERS];
    if (!win32::Utf8ToWide(name, wide, NAME_CHARACTERS)) return false;
    // The system takes trailing dots and blanks off a name ("trail." is
    // "trail"), except in the long form: taken off here, a name means one
    // file whatever the length of the path it is in.
    size_t length = WindowsTrimmedLength(wide, std::wcslen(wide));
    wide[length] = L'\0';
    if (length == 0 || win32::IsDeviceComponent(wide, length)) return false;
    const WidePath& base = dir->own;
    bool separated = base.length > 0 && base.text[base.length - 1] == L'\\';
    size_t total = base.length + (separated ? 0 : 1) + length;
    if (total >= win32::WIDE_PATH_SIZE) return false;
    *out = base;
    if (!separated) out->text[out->length++] = L'\\';
    std::wmemcpy(out->text + out->length, wide, length + 1);
    out->length += length;
    win32::UseLongFormWhenLong(out);
    return true;
}

// True when dir's index knows that nothing there answers to name, so the
// system need not look (on Wine, a look for a missing name reads the whole
// directory).
bool SurelyAbsent(PlatDir* dir, const char* name) {
    if (dir->index == nullptr && ++dir->stats < 2) return false;
    wchar_t wide[NAME_CHARACTERS];
    if (!win32::Utf8ToWide(name, wide, NAME_CHARACTERS)) return false;
    if (dir->index == nullptr) dir->index = win32::NameIndexOpen(dir->own, dir->pinned.handle);
    return win32::NameIndexSurelyAbsent(dir->index, wide, std::wcslen(wide));
}

// A name this backend has given an entry of dir, or found taken: the index
// keeps it before the system's report of the change arrives.
void NoteMade(PlatDir* dir, const char* name) {
    wchar_t wide[NAME_CHARACTERS];
    if (dir == nullptr || dir->index == nullptr || !win32::Utf8ToWide(name, wide, NAME_CHARACTERS))
        return;
    win32::NameIndexNoteMade(dir->index, wide, std::wcslen(wide));
}

// The volume serial of dir, asked of its handle the first time only.
bool DirVolume(PlatDir* dir, DWORD* serial) {
    if (!dir->volumeKnown) {
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(dir->pinned.handle, &info) == 0) return false;
        dir->volume = info.dwVolumeSerialNumber;
        dir->volumeKnown = true;
    }
    *serial = dir->volume;
    return true;
}

}  // namespace

namespace win32 {

bool ChildPathOf(const PlatDir* dir, const char* name, WidePath* out) {
    return ChildPath(dir, name, out);
}

void NoteNameMade(PlatDir* dir, const char* name) {
    NoteMade(dir, name);
}

void NoteDirectoryVolume(PlatDir* dir, PlatStream* stream) {
    DWORD serial = 0;
    if (DirVolume(dir, &serial)) NoteStreamVolume(stream, serial);
}

UnnamedPlace*& UnnamedPlaceOf(PlatDir* dir) {
    return dir->unnamed;
}

}  // namespace win32

PlatDir* PlatDirOpen(const char* path) {
    WidePath wide;
    win32::PinnedDirectory pinned;
    if (path == nullptr || !win32::ResolveName(path, &wide) || !win32::PinDirectory(wide, &pinned))
        return nullptr;
    PlatDir* dir = Adopt(pinned, nullptr, 0);
    if (dir == nullptr) win32::UnpinDirectory(&pinned);
    return dir;
}

PlatDir* PlatDirOpenBeneath(PlatDir* base, const char* relative, bool create) {
    if (base == nullptr || relative == nullptr || relative[0] == '\\' || relative[0] == '/')
        return nullptr;
    size_t parts = 1;
    for (const char* p = relative; *p != '\0'; ++p) parts += (*p == '\\' || *p == '/');
    auto* above = static_cast<HANDLE*>(std::calloc(parts, sizeof(HANDLE)));
    if (above == nullptr) return nullptr;
    size_t held = 0;
    win32::PinnedDirectory current = base->pinned;
    bool ok = true;
    char component[256];
    for (const char* p = relative; ok && *p != '\0';) {
        const char* start = p;
        while (*p != '\0' && *p != '\\' && *p != '/') ++p;
        size_t length = static_cast<size_t>(p - start);
        if (*p != '\0') ++p;
        if (length == 0 || length >= sizeof component) {
            ok = false;
            break;
        }
        std::memcpy(component, start, length);
        component[length] = '\0';
        PlatDir parent{
            current, current.handle == base->pinned.handle ? base->own : OwnSpelling(current),
            nullptr, 0,
            nullptr, 0,
            false,   0,
            nullptr};
        WidePath child;
        if (!ChildPath(&parent, component, &child)) {
            ok = false;
            break;
        }
        if (create) {
            CreateDirectoryW(child.text, nullptr);
            if (current.handle == base->pinned.handle) NoteMade(base, component);
        }
        win32::PinnedDirectory next;
        // Pinning refuses a junction or a link: nothing below a handle is
        // entered through one.
        if (!win32::PinDirectory(child, &next)) {
            ok = false;
            break;
        }
        if (current.handle != base->pinned.handle) above[held++] = current.handle;
        current = next;
    }
    if (!ok) {
        if (current.handle != base->pinned.handle) win32::UnpinDirectory(&current);
        for (size_t i = 0; i < held; ++i) CloseHandle(above[i]);
        std::free(above);
        return nullptr;
    }
    if (current.handle == base->pinned.handle) {
        // The empty relative name: the base itself, held once more.
        std::free(above);
        win32::PinnedDirectory again;
        if (!win32::PinDirectory(base->pinned.path, &again)) return nullptr;
        PlatDir* same = Adopt(again, nullptr, 0);
        if (same == nullptr) win32::UnpinDirectory(&again);
        return same;
    }
    PlatDir* dir = Adopt(current, above, held);
    if (dir == nullptr) {
        win32::UnpinDirectory(&current);
        for (size_t i = 0; i < held; ++i) CloseHandle(above[i]);
        std::free(above);
    }
    return dir;
}

void PlatDirClose(PlatDir* dir) {
    if (dir == nullptr) return;
    win32::CloseUnnamedPlace(dir);
    win32::NameIndexClose(dir->index);
    win32::UnpinDirectory(&dir->pinned);
    for (size_t i = 0; i < dir->aboveCount; ++i) CloseHandle(dir->above[i]);
    std::free(dir->above);
    std::free(dir);
}

namespace {

// The SID of the user the process runs as, in the caller's buffer; null when
// the token cannot say.
struct UserSid {
    alignas(TOKEN_USER) unsigned char raw[512];
};
PSID ProcessUserSid(UserSid* buffer) {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return nullptr;
    DWORD length = 0;
    bool ok = GetTokenInformation(token, TokenUser, buffer->raw, sizeof buffer->raw, &length) != 0;
    CloseHandle(token);
    return ok ? reinterpret_cast<TOKEN_USER*>(buffer->raw)->User.Sid : nullptr;
}

// The directory's owner is user.
bool OwnedBy(HANDLE handle, PSID user) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    bool ok = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                              nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
              owner != nullptr && EqualSid(owner, user) != 0;
    if (descriptor != nullptr) LocalFree(descriptor);
    return ok;
}

}  // namespace

// Made with an owner and a protected list of its own that grant the user
// alone (and what it holds inherits), whatever the parent's list says; then
// pinned, which refuses a link, and the owner read back from the handle. The
// pin holds it in place, so its path names it while it is open.
PlatDir* PlatMakePrivateDirectoryAt(PlatDir* parent, const char* name, bool* exists) {
    if (exists != nullptr) *exists = false;
    WidePath path;
    UserSid sid;
    PSID user = ProcessUserSid(&sid);
    if (user == nullptr || !ChildPath(parent, name, &path)) return nullptr;
    alignas(ACL) unsigned char aclBytes[256];
    auto* acl = reinterpret_cast<PACL>(aclBytes);
    SECURITY_DESCRIPTOR descriptor;
    if (InitializeAcl(acl, sizeof aclBytes, ACL_REVISION) == 0 ||
        AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                              GENERIC_ALL, user) == 0 ||
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) == 0 ||
        SetSecurityDescriptorOwner(&descriptor, user, FALSE) == 0 ||
        SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) == 0 ||
        SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) == 0)
        return nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    bool made = CreateDirectoryW(path.text, &attributes) != 0;
    bool taken = !made && GetLastError() == ERROR_ALREADY_EXISTS;
    if (made || taken) NoteMade(parent, name);
    if (!made) {
        if (exists != nullptr) *exists = taken;
        return nullptr;
    }
    // Either way the name is someone else's now: the caller takes another.
    win32::PinnedDirectory pinned;
    bool ours = win32::PinDirectory(path, &pinned);
    if (ours && !OwnedBy(pinned.handle, user)) {
        win32::UnpinDirectory(&pinned);
        ours = false;
    }
    if (!ours) {
        if (exists != nullptr) *exists = true;
        return nullptr;
    }
    PlatDir* dir = Adopt(pinned, nullptr, 0);
    if (dir == nullptr) win32::UnpinDirectory(&pinned);
    return dir;
}

int PlatPathIsSteady(PlatDir* dir, const char* path) {
    WidePath wide;
    win32::PinnedDirectory pinned;
    if (dir == nullptr || path == nullptr || !win32::ResolveName(path, &wide) ||
        !win32::PinDirectory(wide, &pinned))
        return 0;
    BY_HANDLE_FILE_INFORMATION one;
    BY_HANDLE_FILE_INFORMATION two;
    bool same = GetFileInformationByHandle(pinned.handle, &one) != 0 &&
                GetFileInformationByHandle(dir->pinned.handle, &two) != 0 &&
                one.dwVolumeSerialNumber == two.dwVolumeSerialNumber &&
                one.nFileIndexHigh == two.nFileIndexHigh && one.nFileIndexLow == two.nFileIndexLow;
    win32::UnpinDirectory(&pinned);
    return same ? 1 : 0;
}

// The pin admits no deleting handle, so it goes first; the name is then
// opened for deletion, compared with the directory that was pinned and
// removed through that same handle.
int PlatRemoveOwnDirectoryAt(PlatDir* parent, const char* name, PlatDir* dir) {
    WidePath path;
    BY_HANDLE_FILE_INFORMATION held;
    if (dir != nullptr) win32::CloseUnnamedPlace(dir);
    if (dir == nullptr || !ChildPath(parent, name, &path) ||
        GetFileInformationByHandle(dir->pinned.handle, &held) == 0)
        return -1;
    win32::UnpinDirectory(&dir->pinned);
    HANDLE named =
        CreateFileW(path.text, DELETE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION now;
    bool same = GetFileInformationByHandle(named, &now) != 0 &&
                now.dwVolumeSerialNumber == held.dwVolumeSerialNumber &&
                now.nFileIndexHigh == held.nFileIndexHigh &&
                now.nFileIndexLow == held.nFileIndexLow;
    FILE_DISPOSITION_INFO disposition{TRUE};
    bool removed = same && SetFileInformationByHandle(named, FileDispositionInfo, &disposition,
                                                      sizeof disposition) != 0;
    CloseHandle(named);
    return removed ? 0 : -1;
}

PlatStream* PlatOpenAt(PlatDir* dir, const char* name, const char* mode) {
    WidePath path;
    if (!ChildPath(dir, name, &path)) return nullptr;
    DWORD attributes = GetFileAttributesW(path.text);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return nullptr;  // never through a link
    char utf8[win32::WIDE_PATH_SIZE * 3];
    if (!win32::WideToUtf8(path.text, path.length, utf8, sizeof utf8)) return nullptr;
    PlatStream* stream = PlatOpen(utf8, mode);
    if (stream != nullptr && mode != nullptr && mode[0] != 'r') NoteMade(dir, name);
    return stream;
}

PlatStream* PlatCreateExclusiveAt(PlatDir* dir, const char* name, bool* exists) {
    bool taken = false;
    PlatStream* stream = nullptr;
    WidePath path;
    if (ChildPath(dir, name, &path)) {
        HANDLE handle = win32::CreateNewPlainFile(path, &taken);
        if (handle != INVALID_HANDLE_VALUE || taken) NoteMade(dir, name);
        if (handle != INVALID_HANDLE_VALUE) {
            stream = win32::WrapHandle(handle, "w+b");
            // A new entry of a directory is on the directory's volume.
            DWORD serial = 0;
            if (stream == nullptr)
                DeleteFileW(path.text);
            else if (DirVolume(dir, &serial))
                win32::NoteStreamVolume(stream, serial);
        }
    }
    if (exists != nullptr) *exists = taken;
    return stream;
}

int PlatStatAt(PlatDir* dir, const char* name, StatRecord* record) {
    WidePath path;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (record == nullptr || !ChildPath(dir, name, &path) || SurelyAbsent(dir, name) ||
        GetFileAttributesExW(path.text, GetFileExInfoStandard, &data) == 0)
        return -1;
    uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // A link reads as neither file nor directory, as on the other hosts.
    DWORD attributes = data.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) attributes = FILE_ATTRIBUTE_DEVICE;
    win32::FillStatRecord(attributes, size, data.ftLastWriteTime, record);
    return 0;
}

// A target that is open elsewhere (a writer holds its archive open and locked
// until the new one is in place) refuses a plain replace; the rename with
// POSIX semantics replaces the name and leaves the open file to its holders.
bool ReplaceOpenTarget(const WidePath& source, const WidePath& target) {
    constexpr DWORD REPLACE_IF_EXISTS = 0x1;
    constexpr DWORD POSIX_SEMANTICS = 0x2;
    HANDLE handle = CreateFileW(source.text, DELETE | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    size_t bytes = sizeof(FILE_RENAME_INFO) + target.length * sizeof(wchar_t);
    auto* info = static_cast<FILE_RENAME_INFO*>(std::calloc(1, bytes));
    bool renamed = false;
    if (info != nullptr) {
        // The flags share their place with the older ReplaceIfExists byte.
        DWORD flags = REPLACE_IF_EXISTS | POSIX_SEMANTICS;
        std::memcpy(info, &flags, sizeof flags);
        info->RootDirectory = nullptr;
        info->FileNameLength = static_cast<DWORD>(target.length * sizeof(wchar_t));
        std::wmemcpy(info->FileName, target.text, target.length + 1);
        // FileRenameInfoEx, which headers for older targets do not name.
        constexpr auto RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
        renamed = SetFileInformationByHandle(handle, RENAME_INFO_EX, info,
                                             static_cast<DWORD>(bytes)) != 0;
        std::free(info);
    }
    CloseHandle(handle);
    return renamed;
}

int PlatRenameAt(PlatDir* dir, const char* from, const char* to) {
    WidePath source;
    WidePath target;
    if (!ChildPath(dir, from, &source) || !ChildPath(dir, to, &target)) return -1;
    bool renamed = MoveFileExW(source.text, target.text,
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
                   ReplaceOpenTarget(source, target);
    if (renamed) NoteMade(dir, to);
    return renamed ? 0 : -1;
}

// A move without MOVEFILE_REPLACE_EXISTING fails on a name that exists.
int PlatRenameNoReplaceAt(PlatDir* dir, const char* from, const char* to, bool* exists) {
    if (exists != nullptr) *exists = false;
    WidePath source;
    WidePath target;
    if (!ChildPath(dir, from, &source) || !ChildPath(dir, to, &target)) return -1;
    bool renamed = MoveFileExW(source.text, target.text, MOVEFILE_WRITE_THROUGH) != 0;
    DWORD error = renamed ? 0 : GetLastError();
    bool taken = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    if (renamed || taken) NoteMade(dir, to);
    if (exists != nullptr) *exists = taken;
    return renamed ? 0 : -1;
}

int PlatDeleteAt(PlatDir* dir, const char* name) {
    WidePath path;
    if (!ChildPath(dir, name, &path)) return -1;
    DWORD attributes = GetFileAttributesW(path.text);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return -1;
    return DeleteFileW(path.text) != 0 ? 0 : -1;
}

// The name is opened, compared with the file it must be and deleted through
// that same handle, so nothing can take its place in between.
int PlatDeleteOwnAt(PlatDir* dir, const char* name, const PlatFileId* id) {
    WidePath path;
    if (id == nullptr || !ChildPath(dir, name, &path)) return -1;
    HANDLE handle = CreateFileW(path.text, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION info;
    bool same =
        GetFileInformationByHandle(handle, &info) != 0 && info.dwVolumeSerialNumber == id->device &&
        ((static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) == id->inode;
    bool deleted = false;
    if (same) {
        // A read-only file refuses deletion: it is ours, so it may be written.
        FILE_BASIC_INFO basic;
        if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) != 0 &&
            (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
            basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
            if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
        }
        FILE_DISPOSITION_INFO disposition = {TRUE};
        deleted = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                             sizeof disposition) != 0;
    }
    CloseHandle(handle);
    return deleted ? 0 : -1;
}

// Asked of the handle: GetDiskFreeSpaceExW opens the directory by its path
// again, on every entry extracted. The caller's share (quotas counted), as
// GetDiskFreeSpaceExW gives it; the path is the fallback where the handle
// cannot answer.
int64_t PlatFreeSpaceAt(PlatDir* dir) {
    if (dir == nullptr) return -1;
    uint64_t available = 0;
    if (!win32::FreeSpaceOf(dir->pinned.handle, &available)) {
        ULARGE_INTEGER free;
        if (GetDiskFreeSpaceExW(dir->own.text, &free, nullptr, nullptr) == 0) return -1;
        available = free.QuadPart;
    }
    return available > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                        : static_cast<int64_t>(available);
}

// Tree walks on handles.

namespace {

constexpr wchar_t LONG_PREFIX[] = L"\\\\?\\";
constexpr size_t LONG_PREFIX_LENGTH = 4;
// Past this many characters a path is handed to the system in its long form.
constexpr size_t CLASSIC_LIMIT = 240;

// path as the system takes it at any length: a drive path past the classic
// limit gets the "\\?\" prefix (pinned paths are absolute and normalised).
bool LongForm(const WidePath& path, WidePath* out) {
    bool prefixed = std::wcsncmp(path.text, LONG_PREFIX, LONG_PREFIX_LENGTH) == 0;
    if (prefixed || path.length < CLASSIC_LIMIT || path.length < 2 || path.text[1] != L':') {
        *out = path;
        return true;
    }
    if (path.length + LONG_PREFIX_LENGTH >= win32::WIDE_PATH_SIZE) return false;
    std::wmemcpy(out->text, LONG_PREFIX, LONG_PREFIX_LENGTH);
    std::wmemcpy(out->text + LONG_PREFIX_LENGTH, path.text, path.length + 1);
    out->length = path.length + LONG_PREFIX_LENGTH;
    return true;
}

bool LongChildPath(const PlatDir* dir, const char* name, WidePath* out) {
    WidePath child;
    return ChildPath(dir, name, &child) && LongForm(child, out);
}

PlatEntryKind KindOf(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return PlatEntryKind::Link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PlatEntryKind::Directory;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return PlatEntryKind::Other;
    return PlatEntryKind::File;
}

constexpr DWORD HIDDEN_MARKS = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

int64_t UnixSeconds(const FILETIME& time) {
    uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    constexpr uint64_t EPOCH_TICKS = 116444736000000000ull;  // 1601 to 1970 in 100 ns
    return ticks < EPOCH_TICKS ? 0 : static_cast<int64_t>((ticks - EPOCH_TICKS) / 10000000u);
}

void FillFromHandle(const BY_HANDLE_FILE_INFORMATION& info, PlatDirEntry* entry) {
    entry->kind = KindOf(info.dwFileAttributes);
    entry->id.device = info.dwVolumeSerialNumber;
    entry->id.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    entry->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    entry->modTime = UnixSeconds(info.ftLastWriteTime);
    entry->hidden = (info.dwFileAttributes & HIDDEN_MARKS) != 0;
}

}  // namespace

PlatListing* PlatDirList(PlatDir* dir) {
    if (dir == nullptr) return nullptr;
    WidePath base;
    if (!LongForm(dir->own, &base)) return nullptr;
    PlatListing* listing = entry_listing::Make();
    if (listing == nullptr) return nullptr;
    WIN32_FIND_DATAW found;
    HANDLE find = win32::FindEveryEntry(base, &found);
    if (find == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return listing;
        PlatListingFree(listing);
        return nullptr;
    }
    bool ok = true;
    for (bool more = true; ok && more; more = FindNextFileW(find, &found) != 0) {
        if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0)
            continue;
        char name[NAME_CHARACTERS * 3];
        // A name that does not convert cannot be named by the library.
        if (!win32::WideToUtf8(found.cFileName, std::wcslen(found.cFileName), name, sizeof name))
            continue;
        WidePath child;
        BY_HANDLE_FILE_INFORMATION info;
        if (!LongChildPath(dir, name, &child) || !InformationOf(child, false, &info)) continue;
        PlatDirEntry entry;
        FillFromHandle(info, &entry);
        entry.hidden = entry.hidden || found.cFileName[0] == L'.';
        ok = entry_listing::Add(listing, entry, name);
    }
    FindClose(find);
    if (!ok) {
        PlatListingFree(listing);
        return nullptr;
    }
    entry_listing::Finish(listing);
    return listing;
}

int PlatStatEntryAt(PlatDir* dir, const char* name, bool followLink, PlatDirEntry* entry) {
    WidePath path;
    BY_HANDLE_FILE_INFORMATION info;
    if (entry == nullptr || !LongChildPath(dir, name, &path) ||
        !InformationOf(path, followLink, &info))
        return -1;
    FillFromHandle(info, entry);
    entry->name = nullptr;
    entry->hidden = entry->hidden || name[0] == '.';
    return 0;
}

int PlatResolveEntryAt(PlatDir* dir, const char* name, PlatDirEntry* entry, char* path,
                       size_t size) {
    WidePath child;
    if (entry == nullptr || path == nullptr || !LongChildPath(dir, name, &child)) return -1;
    HANDLE handle = CreateFileW(child.text, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION info;
    WidePath final;
    DWORD length = GetFinalPathNameByHandleW(handle, final.text, win32::WIDE_PATH_SIZE,
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    bool ok = GetFileInformationByHandle(handle, &info) != 0 && length != 0 &&
              length < win32::WIDE_PATH_SIZE;
    CloseHandle(handle);
    if (!ok) return -1;
    size_t skip =
        std::wcsncmp(final.text, LONG_PREFIX, LONG_PREFIX_LENGTH) == 0 ? LONG_PREFIX_LENGTH : 0;
    if (!win32::WideToUtf8(final.text + skip, length - skip, path, size)) return -1;
    FillFromHandle(info, entry);
    entry->name = nullptr;
    entry->hidden = entry->hidden || name[0] == '.';
    return 0;
}

PlatDir* PlatDirOpenChild(PlatDir* dir, const char* name, bool followLink) {
    WidePath path;
    if (!LongChildPath(dir, name, &path)) return nullptr;
    win32::PinnedDirectory pinned;
    if (followLink) {
        // Where the link leads, pinned by its own final path.
        HANDLE handle = CreateFileW(path.text, FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return nullptr;
        WidePath final;
        DWORD length = GetFinalPathNameByHandleW(handle, final.text, win32::WIDE_PATH_SIZE,
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        CloseHandle(handle);
        if (length == 0 || length >= win32::WIDE_PATH_SIZE) return nullptr;
        final.length = length;
        path = final;
    }
    if (!win32::PinDirectory(path, &pinned)) return nullptr;
    PlatDir* child = Adopt(pinned, nullptr, 0);
    if (child == nullptr) win32::UnpinDirectory(&pinned);
    return child;
}

int PlatDirIdentify(PlatDir* dir, PlatFileId* id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (dir == nullptr || id == nullptr ||
        GetFileInformationByHandle(dir->pinned.handle, &info) == 0)
        return -1;
    id->device = info.dwVolumeSerialNumber;
    id->inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return 0;
}

int PlatDirPath(PlatDir* dir, char* buffer, size_t size) {
    if (dir == nullptr || buffer == nullptr) return -1;
    const WidePath& path = dir->pinned.path;
    size_t skip =
        std::wcsncmp(path.text, LONG_PREFIX, LONG_PREFIX_LENGTH) == 0 ? LONG_PREFIX_LENGTH : 0;
    return win32::WideToUtf8(path.text + skip, path.length - skip, buffer, size) ? 0 : -1;
}

namespace {

// The text of reparse data: the name meant for people when it has one, else
// the one the system substitutes. 0, or -1 for another kind of reparse point.
int ReparseText(const unsigned char* data, DWORD got, char* buffer, size_t size) {
    // Tag, data length, two reserved bytes, then four offsets and lengths;
    // a symbolic link has four bytes of flags before its names.
    DWORD tag = 0;
    std::memcpy(&tag, data, sizeof tag);
    size_t names = tag == IO_REPARSE_TAG_SYMLINK ? 20 : tag == IO_REPARSE_TAG_MOUNT_POINT ? 16 : 0;
    if (names == 0) return -1;
    WORD place[4];  // substitute offset and length, print offset and length (bytes)
    std::memcpy(place, data + 8, sizeof place);
    size_t offset = place[3] != 0 ? place[2] : place[0];
    size_t length = place[3] != 0 ? place[3] : place[1];
    if (names + offset + length > got || length / 2 >= win32::WIDE_PATH_SIZE) return -1;
    wchar_t text[win32::WIDE_PATH_SIZE];
    std::memcpy(text, data + names + offset, length);
    return win32::WideToUtf8(text, length / 2, buffer, size) ? 0 : -1;
}

}  // namespace

// The text of a symbolic link or junction, read from its reparse data.
int PlatReadLinkAt(PlatDir* dir, const char* name, char* buffer, size_t size) {
    WidePath path;
    if (buffer == nullptr || size == 0 || !LongChildPath(dir, name, &path)) return -1;
    HANDLE handle = CreateFileW(
        path.text, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    auto* data = static_cast<unsigned char*>(std::malloc(MAXIMUM_REPARSE_DATA_BUFFER_SIZE));
    DWORD got = 0;
    BOOL read =
        data != nullptr && DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data,
                                           MAXIMUM_REPARSE_DATA_BUFFER_SIZE, &got, nullptr) != 0;
    CloseHandle(handle);
    int result = read != 0 && got >= 16 ? ReparseText(data, got, buffer, size) : -1;
    std::free(data);
    return result;
}

PlatStream* PlatOpenFileAt(PlatDir* dir, const char* name, bool followLink, PlatFileId* id) {
    WidePath path;
    if (!LongChildPath(dir, name, &path)) return nullptr;
    DWORD flags = FILE_ATTRIBUTE_NORMAL | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = CreateFileW(path.text, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &info) == 0 ||
        !win32::IsPlainFileAttributes(info.dwFileAttributes)) {
        CloseHandle(handle);
        return nullptr;
    }
    if (id != nullptr) {
        id->device = info.dwVolumeSerialNumber;
        id->inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    PlatStream* stream = win32::WrapHandle(handle, "rb");
    if (stream != nullptr) win32::NoteStreamVolume(stream, info.dwVolumeSerialNumber);
    return stream;
}

int PlatSetCurrentDirectory(PlatDir* dir) {
    if (dir == nullptr) return -1;
    return SetCurrentDirectoryW(dir->pinned.path.text) != 0 ? 0 : -1;
}

}  // namespace arq
