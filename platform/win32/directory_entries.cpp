// Listing an open directory on Windows: the handle pins the directory, so a
// search of its pinned path lists that directory and no other; a reparse
// point (a link or a junction) is reported as what it is, never entered.
#include <cstring>
#include <cwchar>

#include "win32_internal.h"

namespace arq {

namespace {

bool Addressable(const char* name) {
    return std::strchr(name, '\\') == nullptr && std::strchr(name, ':') == nullptr;
}

uint16_t KindOf(DWORD attributes) {
    if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) return 0;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0x4000 : 0x8000;
}

}  // namespace

int PlatDirList(PlatDir* dir, bool (*visit)(const PlatDirEntry* entry, void* context),
                void* context) {
    if (dir == nullptr || visit == nullptr) return -1;
    win32::WidePath pattern = win32::PinnedOf(dir).path;
    bool separated = pattern.length > 0 && pattern.text[pattern.length - 1] == L'\\';
    if (pattern.length + 3 >= win32::WIDE_PATH_SIZE) return -1;
    if (!separated) pattern.text[pattern.length++] = L'\\';
    pattern.text[pattern.length++] = L'*';
    pattern.text[pattern.length] = L'\0';
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileExW(pattern.text, FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : -1;
    do {
        const wchar_t* wide = data.cFileName;
        if (std::wcscmp(wide, L".") == 0 || std::wcscmp(wide, L"..") == 0) continue;
        PlatDirEntry found;
        std::memset(&found, 0, sizeof found);
        if (!win32::WideToUtf8(wide, std::wcslen(wide), found.name, sizeof found.name) ||
            !Addressable(found.name))
            continue;
        found.mode = KindOf(data.dwFileAttributes);
        if (!visit(&found, context)) break;
    } while (FindNextFileW(search, &data) != 0);
    FindClose(search);
    return 0;
}

}  // namespace arq
