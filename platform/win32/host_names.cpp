// Library names on Windows, in one place: the UTF-8 and UTF-16 conversions,
// the resolver every operation of the backends goes through (drive and UNC
// paths, the long form for paths past the classic limit), the pinned
// directory, and the way back into the library's canonical upper-case form.
#include <cstring>
#include <cwchar>

#include "platform/windows_names.h"
#include "win32_internal.h"

namespace arq::win32 {
namespace {

constexpr wchar_t LONG_PREFIX[] = L"\\\\?\\";
constexpr size_t LONG_PREFIX_LENGTH = 4;

wchar_t UpperAscii(wchar_t c) {
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

bool IsLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// The length of the root of an absolute path, its separator included: "X:\"
// (3), "\\SERVER\SHARE\" and both in the long form ("\\?\X:\",
// "\\?\UNC\SERVER\SHARE\"); 0 for anything else (a device namespace, a
// relative or drive-relative path, a UNC path without its share). A UNC root
// without a separator after the share is the whole path.
size_t RootLength(const wchar_t* path, size_t length) {
    size_t start = 0;
    bool unc = false;
    if (length >= LONG_PREFIX_LENGTH && std::wcsncmp(path, LONG_PREFIX, LONG_PREFIX_LENGTH) == 0) {
        start = LONG_PREFIX_LENGTH;
        if (length >= start + 4 && UpperAscii(path[start]) == L'U' &&
            UpperAscii(path[start + 1]) == L'N' && UpperAscii(path[start + 2]) == L'C' &&
            path[start + 3] == L'\\') {
            start += 4;
            unc = true;
        }
    } else if (length >= 2 && path[0] == L'\\' && path[1] == L'\\') {
        if (length >= 3 && (path[2] == L'?' || path[2] == L'.')) return 0;
        start = 2;
        unc = true;
    }
    if (!unc) {
        bool drive = length >= start + 3 && IsLetter(path[start]) && path[start + 1] == L':' &&
                     path[start + 2] == L'\\';
        return drive ? start + 3 : 0;
    }
    size_t server = start;
    while (server < length && path[server] != L'\\') ++server;
    if (server == start || server >= length) return 0;
    size_t share = server + 1;
    while (share < length && path[share] != L'\\') ++share;
    if (share == server + 1) return 0;
    return share < length ? share + 1 : share;
}

// A root (RootLength) followed by components that are neither devices nor
// carry a ':'.
bool IsLibraryPath(const wchar_t* path, size_t length) {
    size_t root = RootLength(path, length);
    if (root == 0) return false;
    size_t start = root;
    for (size_t i = root; i <= length; ++i) {
        if (i < length && path[i] == L':') return false;
        if (i == length || path[i] == L'\\') {
            if (i > start && IsWindowsDeviceName(path + start, i - start)) return false;
            start = i + 1;
        }
    }
    return true;
}

// An absolute path in its plain form: the long form's prefix taken off
// ("\\?\UNC\" gives "\\" back).
void PlainForm(WidePath* path) {
    if (path->length < LONG_PREFIX_LENGTH ||
        std::wcsncmp(path->text, LONG_PREFIX, LONG_PREFIX_LENGTH) != 0)
        return;
    size_t skip = LONG_PREFIX_LENGTH;
    if (path->length >= 8 && UpperAscii(path->text[4]) == L'U' &&
        UpperAscii(path->text[5]) == L'N' && UpperAscii(path->text[6]) == L'C' &&
        path->text[7] == L'\\') {
        skip = 6;  // keep "\\" of "UNC\"
        path->text[6] = L'\\';
    }
    std::wmemmove(path->text, path->text + skip, path->length - skip + 1);
    path->length -= skip;
}

// The final path of an existing file or directory, links resolved, in its
// plain form; false for anything but a drive or UNC path.
bool FinalPath(const wchar_t* path, WidePath* out) {
    HANDLE handle = CreateFileW(path, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    DWORD length = GetFinalPathNameByHandleW(handle, out->text, WIDE_PATH_SIZE,
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(handle);
    if (length == 0 || length >= WIDE_PATH_SIZE) return false;
    out->length = length;
    PlainForm(out);
    return RootLength(out->text, out->length) > 0;
}

}  // namespace

// The device names (CON, COM1, COM¹, ...) are the rules of windows_names.h,
// which the programs apply to archive entries on any host.
bool IsDeviceComponent(const wchar_t* component, size_t length) {
    return IsWindowsDeviceName(component, length);
}

bool Utf8ToWide(const char* text, wchar_t* out, size_t size) {
    if (size == 0) return false;
    out[0] = L'\0';
    if (text == nullptr) return false;
    if (text[0] == '\0') return true;
    int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, static_cast<int>(size));
    if (length <= 0) {
        out[0] = L'\0';
        return false;
    }
    return true;
}

bool WideToUtf8(const wchar_t* text, size_t length, char* out, size_t size) {
    if (size == 0) return false;
    out[0] = '\0';
    if (length == 0) return true;
    int written = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(length),
                                      out, static_cast<int>(size - 1), nullptr, nullptr);
    if (written <= 0) {
        out[0] = '\0';
        return false;
    }
    out[written] = '\0';
    return true;
}

bool SystemPath(const char* name, WidePath* out) {
    out->text[0] = L'\0';
    out->length = 0;
    if (name == nullptr || name[0] == '\0') return false;
    wchar_t given[WIDE_PATH_SIZE];
    if (!Utf8ToWide(name, given, WIDE_PATH_SIZE)) return false;
    size_t length = std::wcslen(given);
    if (RootLength(given, length) > LONG_PREFIX_LENGTH &&
        std::wcsncmp(given, LONG_PREFIX, LONG_PREFIX_LENGTH) == 0) {
        // The long form is taken as it is: the system applies nothing to it.
        std::wmemcpy(out->text, given, length + 1);
        out->length = length;
        return true;
    }
    for (wchar_t* p = given; *p != L'\0'; ++p)
        if (*p == L'/') *p = L'\\';
    DWORD full = GetFullPathNameW(given, WIDE_PATH_SIZE, out->text, nullptr);
    if (full == 0 || full >= WIDE_PATH_SIZE) {
        out->text[0] = L'\0';
        return false;
    }
    out->length = full;
    UseLongFormWhenLong(out);
    return true;
}

bool ResolveName(const char* name, WidePath* out) {
    out->text[0] = L'\0';
    out->length = 0;
    if (name == nullptr || name[0] == '\0') return false;
    // A name of the long form or of a device namespace is not a library
    // name; a UNC path ("\\SERVER\SHARE\...") is.
    if ((name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/') &&
        (name[2] == '?' || name[2] == '.'))
        return false;
    WidePath full;
    if (!SystemPath(name, &full)) return false;
    WidePath plain = full;
    PlainForm(&plain);
    if (!IsLibraryPath(plain.text, plain.length)) return false;
    *out = full;
    return true;
}

void UseLongFormWhenLong(WidePath* path) {
    if (path->length < LONG_FORM_FROM ||
        (path->length >= LONG_PREFIX_LENGTH &&
         std::wcsncmp(path->text, LONG_PREFIX, LONG_PREFIX_LENGTH) == 0))
        return;
    bool unc = path->text[0] == L'\\' && path->text[1] == L'\\';
    // "\\SERVER\..." becomes "\\?\UNC\SERVER\...", "X:\..." "\\?\X:\...".
    size_t added = unc ? 6 : LONG_PREFIX_LENGTH;
    size_t kept = unc ? 2 : 0;
    if (path->length - kept + LONG_PREFIX_LENGTH + (unc ? 4 : 0) >= WIDE_PATH_SIZE) return;
    std::wmemmove(path->text + kept + added, path->text + kept, path->length - kept + 1);
    std::wmemcpy(path->text, unc ? L"\\\\?\\UNC\\" : LONG_PREFIX, unc ? 8 : LONG_PREFIX_LENGTH);
    path->length += added;
}

bool SplitFinal(const WidePath& path, WidePath* directory, const wchar_t** finalName) {
    size_t root = RootLength(path.text, path.length);
    size_t cut = path.length;
    while (cut > 0 && path.text[cut - 1] != L'\\') --cut;
    if (root == 0 || cut < root || cut == path.length) return false;
    // "C:\NAME" keeps the root's separator; "C:\DIR\NAME" drops it.
    size_t directoryLength = cut == root ? cut : cut - 1;
    std::wmemcpy(directory->text, path.text, directoryLength);
    directory->text[directoryLength] = L'\0';
    directory->length = directoryLength;
    *finalName = path.text + cut;
    return true;
}

bool PinDirectory(const WidePath& path, PinnedDirectory* pinned) {
    pinned->handle = INVALID_HANDLE_VALUE;
    HANDLE handle =
        CreateFileW(path.text, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(handle);
        return false;
    }
    pinned->handle = handle;
    pinned->path = path;
    return true;
}

void UnpinDirectory(PinnedDirectory* pinned) {
    if (pinned->handle != INVALID_HANDLE_VALUE) CloseHandle(pinned->handle);
    pinned->handle = INVALID_HANDLE_VALUE;
}

// The lookup PlatSetNameCase chose.
constinit PlatNameCase nameCase = PlatNameCase::IgnoringCase;

bool ToLibraryPath(const WidePath& given, char* buffer, size_t size) {
    WidePath path = given;
    PlainForm(&path);
    size_t root = RootLength(path.text, path.length);
    if (root == 0) return false;
    // The longest front part that exists, resolved; the rest follows as given.
    WidePath front;
    WidePath resolved;
    size_t kept = path.length;
    for (;;) {
        front = path;
        front.text[kept] = L'\0';
        front.length = kept;
        UseLongFormWhenLong(&front);
        if (FinalPath(front.text, &resolved)) break;
        if (kept <= root) return false;  // not even the root exists
        size_t cut = kept;
        while (cut > 0 && path.text[cut - 1] != L'\\') --cut;
        kept = cut <= root ? root : cut - 1;
    }
    const wchar_t* rest = path.text + kept;
    size_t restLength = path.length - kept;
    size_t resolvedRoot = RootLength(resolved.text, resolved.length);
    while (resolved.length > resolvedRoot && resolved.text[resolved.length - 1] == L'\\')
        --resolved.length;
    if (resolved.length == 2) resolved.text[resolved.length++] = L'\\';
    while (restLength > 0 && rest[restLength - 1] == L'\\') --restLength;
    if (restLength > 0) {
        bool separated = resolved.text[resolved.length - 1] == L'\\';
        if (separated && rest[0] == L'\\') {
            ++rest;
            --restLength;
        } else if (!separated && rest[0] != L'\\') {
            resolved.text[resolved.length++] = L'\\';
        }
    }
    if (resolved.length + restLength >= WIDE_PATH_SIZE) return false;
    std::wmemcpy(resolved.text + resolved.length, rest, restLength);
    resolved.length += restLength;
    resolved.text[resolved.length] = L'\0';
    if (nameCase != PlatNameCase::Exact)
        for (size_t i = 0; i < resolved.length; ++i)
            resolved.text[i] = UpperAscii(resolved.text[i]);
    return WideToUtf8(resolved.text, resolved.length, buffer, size);
}

}  // namespace arq::win32

namespace arq {

// Windows looks names up ignoring case whatever is asked; exact names only
// keep their own case in the paths handed back.
PlatNameCase PlatSetNameCase(PlatNameCase lookup) {
    PlatNameCase previous = win32::nameCase;
    win32::nameCase = lookup;
    return previous;
}

}  // namespace arq
