// The Windows half of exact-path files: CreateFileW on the caller's UTF-8
// path converted as it stands (no library-form resolution), kept only when
// it is a file on a disk, and FormatMessageA for the text of an error.
#include "platform/exact_files.h"

#include <cstdio>
#include <cstring>

#include "win32_internal.h"

namespace arq {

PlatStream* PlatOpenExactForReading(const char* path, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = 0;
    wchar_t wide[win32::WIDE_PATH_SIZE];
    if (path == nullptr || path[0] == '\0' ||
        !win32::Utf8ToWide(path, wide, win32::WIDE_PATH_SIZE)) {
        *error = ERROR_INVALID_NAME;
        return nullptr;
    }
    HANDLE handle = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = static_cast<int>(GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        return nullptr;
    }
    PlatStream* stream = win32::WrapHandle(handle, "rb");
    if (stream == nullptr) *error = ERROR_NOT_ENOUGH_MEMORY;
    return stream;
}

int PlatLastErrorNumber() {
    return static_cast<int>(GetLastError());
}

void PlatErrorText(int error, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    buffer[0] = '\0';
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), 0, buffer, static_cast<DWORD>(size), nullptr);
    // The system's text ends in a line break and often a full stop.
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r' ||
                          buffer[length - 1] == '.' || buffer[length - 1] == ' '))
        buffer[--length] = '\0';
    if (length == 0) std::snprintf(buffer, size, "system error %d", error);
}

}  // namespace arq
