// Console services on Windows: the arguments from the wide command line, the
// console's UTF-8 output code page, whether a stream is a console, a password
// read from the console with echo off (so it never shows on the screen),
// whether files can be made in a directory (asked by making one), fopen by
// wide path (the long form past the classic limit), the C runtime's
// thread-safe time conversions, and Ctrl-C or Ctrl-Break through the C
// runtime's signals.
#include "platform/console_services.h"

#include <direct.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

// clang-format off
#include "win32_internal.h"
#include <shellapi.h>  // after <windows.h>, which it builds on
// clang-format on

namespace arq::console {

namespace {

// UTF-8 of wide text; false when it holds a lone surrogate.
bool Utf8Of(const wchar_t* text, std::string* out) {
    size_t length = std::wcslen(text);
    std::string buffer(length * 3 + 1, '\0');
    if (!win32::WideToUtf8(text, length, buffer.data(), buffer.size())) return false;
    buffer.resize(std::strlen(buffer.c_str()));
    *out = std::move(buffer);
    return true;
}

}  // namespace

// The C runtime's argv is in the ANSI code page, which cannot spell most
// names; the wide command line has them all, and is taken whole even where
// the runtime's split differs from it (a runtime that expands wildcards):
// arq matches its patterns itself. A lone surrogate, which no UTF-8 holds,
// becomes U+FFFD.
std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        std::string text;
        if (!Utf8Of(wide[i], &text)) {
            int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
            text.assign(size > 0 ? static_cast<size_t>(size) : 1, '\0');
            if (size > 0)
                WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
            text.resize(std::strlen(text.c_str()));
        }
        arguments.push_back(std::move(text));
    }
    LocalFree(wide);
    return arguments;
}

namespace {

UINT savedOutputPage = 0;

void RestoreOutputPage() {
    if (savedOutputPage != 0) SetConsoleOutputCP(savedOutputPage);
}

}  // namespace

// The console decodes what the C runtime writes with its output code page;
// set to UTF-8 it shows every name. The page belongs to the console, shared
// with the shell that started the program, so it is given back at exit.
void ShowUtf8OnConsole() {
    UINT page = GetConsoleOutputCP();
    if (page == 0 || page == CP_UTF8 || savedOutputPage != 0) return;
    if (SetConsoleOutputCP(CP_UTF8) == 0) return;
    savedOutputPage = page;
    std::atexit(RestoreOutputPage);
}

bool IsTerminal(std::FILE* stream) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

int TerminalColumns(std::FILE* stream) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (handle == INVALID_HANDLE_VALUE || GetConsoleScreenBufferInfo(handle, &info) == 0) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

// A probe file made new and gone when it is closed: the only answer that
// takes the directory's access list, its attributes and the volume into account.
// The volume's serial number and the file index; a directory opens for this
// with backup semantics.
bool IdentifyPath(const std::string& path, FileIdentity* identity) {
    win32::WidePath wide;
    if (!win32::SystemPath(path.c_str(), &wide)) return false;
    HANDLE handle =
        CreateFileW(wide.text, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!known) return false;
    *identity =
        FileIdentity{info.dwVolumeSerialNumber,
                     (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return true;
}

// The invariant locale's upper case is the one the file systems' case tables
// follow, whatever language the user chose.
std::string FileNameUpperCase(const std::string& text) {
    std::string ascii = text;
    for (char& c : ascii)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (text.empty()) return ascii;
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                     static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return ascii;
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    std::wstring upper(wide.size(), L'\0');
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), length, upper.data(),
                      length, nullptr, nullptr, 0) != length)
        return ascii;
    int bytes = WideCharToMultiByte(CP_UTF8, 0, upper.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return ascii;
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, upper.data(), length, out.data(), bytes, nullptr, nullptr);
    return out;
}

bool DirectoryWritable(const std::string& directory) {
    win32::WidePath probe;
    if (!win32::ResolveName(directory.empty() ? "." : directory.c_str(), &probe)) return false;
    wchar_t leaf[32];
    int written = std::swprintf(leaf, sizeof leaf / sizeof leaf[0], L"%lsARQ%08lX.$$$",
                                probe.text[probe.length - 1] == L'\\' ? L"" : L"\\",
                                static_cast<unsigned long>(GetCurrentProcessId()));
    if (written < 0 || probe.length + static_cast<size_t>(written) >= win32::WIDE_PATH_SIZE)
        return false;
    std::wmemcpy(probe.text + probe.length, leaf, static_cast<size_t>(written) + 1);
    probe.length += static_cast<size_t>(written);
    win32::UseLongFormWhenLong(&probe);
    HANDLE handle = CreateFileW(probe.text, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_EXISTS;
    CloseHandle(handle);
    return true;
}

bool SetBinaryMode(std::FILE* stream) {
    std::fflush(stream);
    return _setmode(_fileno(stream), _O_BINARY) != -1;
}

// The module's path may be longer than MAX_PATH: the buffer grows until the
// whole name fits.
bool OwnProgramPath(std::string* path) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return false;
        if (length < buffer.size()) {
            buffer.resize(length);
            return Utf8Of(buffer.c_str(), path);
        }
        if (buffer.size() >= 32768) return false;
        buffer.resize(buffer.size() * 2);
    }
}

// "x" is not a mode of this C runtime: an exclusive creation is CREATE_NEW,
// which a name of any kind (a link too) refuses.
std::FILE* OpenPath(const std::string& path, const char* mode) {
    win32::WidePath wide;
    if (!win32::SystemPath(path.c_str(), &wide)) {
        errno = ENOENT;
        return nullptr;
    }
    std::string plain;
    bool exclusive = false;
    for (const char* c = mode; *c != '\0'; ++c) {
        if (*c == 'x')
            exclusive = true;
        else
            plain.push_back(*c);
    }
    if (!exclusive) {
        std::wstring wideMode(plain.begin(), plain.end());
        return _wfopen(wide.text, wideMode.c_str());
    }
    HANDLE handle =
        CreateFileW(wide.text, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST
                : error == ERROR_PATH_NOT_FOUND                             ? ENOENT
                                                                            : EACCES;
        return nullptr;
    }
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(descriptor, plain.c_str());
    if (file == nullptr) _close(descriptor);
    return file;
}

bool MakePrivateDirectory(const std::string& path) {
    // The directory takes the rights of its parent, the user's own TEMP.
    win32::WidePath wide;
    if (!win32::SystemPath(path.c_str(), &wide)) {
        errno = ENOENT;
        return false;
    }
    return _wmkdir(wide.text) == 0;
}

std::FILE* TakeStandardOutput() {
    if (std::fflush(stdout) != 0) return nullptr;
    int data = _dup(_fileno(stdout));
    if (data < 0) return nullptr;
    _setmode(data, _O_BINARY);
    std::FILE* stream = _fdopen(data, "wb");
    if (stream == nullptr || _dup2(_fileno(stderr), _fileno(stdout)) != 0) {
        if (stream != nullptr)
            std::fclose(stream);
        else
            _close(data);
        return nullptr;
    }
    return stream;
}

bool LocalTimeOf(std::time_t t, std::tm* parts) {
    return localtime_s(parts, &t) == 0;
}

bool UtcTimeOf(std::time_t t, std::tm* parts) {
    return gmtime_s(parts, &t) == 0;
}

bool ReadHiddenLine(const char* prompt, std::string& line) {
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) return false;
    HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    DWORD saved = 0;
    // Never read a password that would be echoed.
    if (output == INVALID_HANDLE_VALUE || GetConsoleMode(input, &saved) == 0 ||
        SetConsoleMode(input,
                       (saved | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) == 0) {
        if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
        CloseHandle(input);
        return false;
    }
    wchar_t widePrompt[1024];
    DWORD done = 0;
    if (win32::Utf8ToWide(prompt, widePrompt, 1024))
        WriteConsoleW(output, widePrompt, static_cast<DWORD>(std::wcslen(widePrompt)), &done,
                      nullptr);
    std::wstring wide;
    bool ok = false;
    for (;;) {
        wchar_t c;
        DWORD got = 0;
        if (ReadConsoleW(input, &c, 1, &got, nullptr) == 0 || got == 0) break;
        if (c == L'\n') {
            ok = true;
            break;
        }
        if (c != L'\r') wide.push_back(c);
    }
    SetConsoleMode(input, saved);
    WriteConsoleW(output, L"\r\n", 2, &done, nullptr);
    CloseHandle(output);
    CloseHandle(input);
    line.clear();
    if (!ok) return false;
    std::string text(wide.size() * 3 + 1, '\0');
    if (!win32::WideToUtf8(wide.c_str(), wide.size(), text.data(), text.size())) return false;
    line = text.c_str();
    return true;
}

namespace {

void (*stopHandler)(int) = nullptr;

// The C runtime resets a signal to its default before it calls the handler,
// so the second request ends the program.
extern "C" void OnStopSignal(int signal) {
    stopHandler(signal);
}

}  // namespace

void CatchStopRequests(void (*onStop)(int signal)) {
    stopHandler = onStop;
    for (int signal : {SIGINT, SIGTERM, SIGBREAK}) std::signal(signal, OnStopSignal);
}

}  // namespace arq::console
