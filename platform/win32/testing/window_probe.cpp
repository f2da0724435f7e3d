// A test helper that reads a program's windows back through USER, for the
// tests that run the Windows programs under Wine: the texts of a top-level
// window's controls (a message box's text is one), its rectangle beside the
// screen's size, how many such windows there are, whether the window answers
// throughout a run, and the close and session end a user or the system sends
// it. Output is UTF-8.
//   window_probe texts CAPTION   one line per control: CLASS<TAB>TEXT
//   window_probe rect CAPTION    LEFT TOP RIGHT BOTTOM SCREEN-WIDTH SCREEN-HEIGHT
//   window_probe count CAPTION   the number of visible top-level windows so captioned
//   window_probe poll CAPTION DIR   asks the window WM_NULL with a 1 s limit, again
//       and again until it is gone, counting DIR's files at each answer; prints
//       "polls N late L hung H slowest MS" and a line "files F" per poll
//   window_probe close CAPTION DIR   once a temporary file (*.$$$) of 1 MiB
//       or more grows in DIR (or in a side directory *.$$$ of it), sends WM_CLOSE twice, as a user
//       closing the window; prints "temp NAME"
//   window_probe endsession CAPTION DIR   at the same moment, the end of the
//       session as the system sends it: WM_QUERYENDSESSION, then
//       WM_ENDSESSION; prints "temp NAME query R end MS left L" (L: 1 when
//       the temporary file was still there as WM_ENDSESSION returned)
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "../win32_internal.h"
// After <windows.h>, which it builds on.
#include <shellapi.h>

namespace {

void Print(const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

std::string Utf8(const wchar_t* text) {
    std::string out(std::wcslen(text) * 3 + 1, '\0');
    arq::win32::WideToUtf8(text, std::wcslen(text), out.data(), out.size());
    return out.c_str();
}

struct Search {
    const wchar_t* caption;
    int count;
};

// The caption as the system holds it: GetWindowText would ask the owner, and
// an owner that is stopped or busy does not answer.
BOOL CALLBACK CountWindow(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    wchar_t text[512];
    if (IsWindowVisible(window) && InternalGetWindowText(window, text, 512) > 0 &&
        std::wcscmp(text, search->caption) == 0)
        ++search->count;
    return TRUE;
}

BOOL CALLBACK PrintControl(HWND control, LPARAM) {
    wchar_t kind[128];
    wchar_t text[2048];
    if (GetClassNameW(control, kind, 128) == 0) kind[0] = L'\0';
    if (GetWindowTextW(control, text, 2048) == 0) text[0] = L'\0';
    Print(Utf8(kind) + "\t" + Utf8(text) + "\n");
    return TRUE;
}

// The files directly in dir (not directories), or -1 when it cannot be read.
long CountFiles(const wchar_t* dir) {
    std::wstring pattern = std::wstring(dir) + L"\\*";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return -1;
    long count = 0;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) ++count;
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    return count;
}

double Milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

// The window once it is shown, waited for up to 60 s; null when none came.
HWND WaitWindow(const wchar_t* caption) {
    for (int i = 0; i < 3000; ++i) {
        HWND window = FindWindowW(nullptr, caption);
        if (window != nullptr && IsWindowVisible(window) != 0) return window;
        Sleep(20);
    }
    return nullptr;
}

// Answers within 1 s are on time; a send that times out (or fails while the
// window is still shown) is late. Every poll also asks the system whether it
// takes the window for hung. Polling ends when the window is hidden.
int Poll(const wchar_t* caption, const wchar_t* dir) {
    HWND window = WaitWindow(caption);
    if (window == nullptr) return 1;
    long polls = 0, late = 0, hung = 0;
    double slowest = 0;
    std::string files;
    while (IsWindowVisible(window) != 0) {
        LARGE_INTEGER before, after;
        QueryPerformanceCounter(&before);
        DWORD_PTR result = 0;
        LRESULT sent = SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &result);
        QueryPerformanceCounter(&after);
        // Once hidden the window is being taken down, the run over: Wine's
        // X11 driver, with no window manager on the display, then waits up to
        // 2 s for the X window to be withdrawn, and a send meanwhile waits.
        if (IsWindow(window) == 0 || IsWindowVisible(window) == 0) break;
        double took = Milliseconds(before, after);
        ++polls;
        if (sent == 0 || took > 1000.0) ++late;
        if (IsHungAppWindow(window) != FALSE) ++hung;
        if (took > slowest) slowest = took;
        long count = CountFiles(dir);
        files += "files " + std::to_string(count) + "\n";
        if (sent == 0 || took > 1000.0)
            files += "late poll " + std::to_string(polls) + " at " + std::to_string(count) +
                     " files: " + std::to_string(static_cast<long>(took)) + " ms\n";
        Sleep(20);
    }
    char line[160];
    std::snprintf(line, sizeof line, "polls %ld late %ld hung %ld slowest %.0f\n", polls, late,
                  hung, slowest);
    Print(line + files);
    return 0;
}

// A temporary file of the library's of 1 MiB or more in dir, or in a side
// directory of its (where files made without a name wait), as a path below
// dir; empty when there is none.
std::wstring BigTemporaryIn(const std::wstring& dir, bool sides) {
    std::wstring pattern = dir + L"\\*.$$$";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return L"";
    std::wstring name;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            std::wstring inside =
                sides ? BigTemporaryIn(dir + L"\\" + found.cFileName, false) : L"";
            if (!inside.empty()) name = std::wstring(found.cFileName) + L"\\" + inside;
        } else if (found.nFileSizeHigh != 0 || found.nFileSizeLow >= (1u << 20)) {
            name = found.cFileName;
        }
    } while (name.empty() && FindNextFileW(search, &found) != 0);
    FindClose(search);
    return name;
}

// Waits (up to 60 s) for such a file and answers its name; empty when none
// came.
std::wstring WaitBigTemporary(const wchar_t* dir) {
    for (int i = 0; i < 30000; ++i) {
        std::wstring name = BigTemporaryIn(dir, true);
        if (!name.empty()) return name;
        Sleep(2);
    }
    return L"";
}

int Close(HWND window, const std::wstring& temporary) {
    Print("temp " + Utf8(temporary.c_str()) + "\n");
    DWORD_PTR ignored = 0;
    bool first = SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_NORMAL, 5000, &ignored) != 0;
    bool second = SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_NORMAL, 5000, &ignored) != 0;
    return first && second ? 0 : 1;
}

int EndSession(HWND window, const wchar_t* dir, const std::wstring& temporary) {
    DWORD_PTR query = 0;
    if (SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000,
                            &query) == 0)
        return 1;
    LARGE_INTEGER before, after;
    QueryPerformanceCounter(&before);
    DWORD_PTR ignored = 0;
    LRESULT sent = SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                       10000, &ignored);
    QueryPerformanceCounter(&after);
    std::wstring path = std::wstring(dir) + L"\\" + temporary;
    bool left = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    char line[96];
    std::snprintf(line, sizeof line, " query %d end %.0f left %d\n", static_cast<int>(query),
                  Milliseconds(before, after), left ? 1 : 0);
    Print("temp " + Utf8(temporary.c_str()) + line);
    return sent != 0 ? 0 : 1;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 3) {
        Print("usage: window_probe texts|rect|count CAPTION, poll|close|endsession CAPTION DIR\n");
        return 2;
    }
    const wchar_t* command = argv[1];
    const wchar_t* caption = argv[2];
    if (std::wcscmp(command, L"poll") == 0) return argc == 4 ? Poll(caption, argv[3]) : 2;
    bool closing = std::wcscmp(command, L"close") == 0;
    if (closing || std::wcscmp(command, L"endsession") == 0) {
        if (argc != 4) return 2;
        HWND window = WaitWindow(caption);
        if (window == nullptr) return 1;
        std::wstring temporary = WaitBigTemporary(argv[3]);
        if (temporary.empty()) return 1;
        return closing ? Close(window, temporary) : EndSession(window, argv[3], temporary);
    }
    if (std::wcscmp(command, L"count") == 0) {
        Search search{caption, 0};
        EnumWindows(CountWindow, reinterpret_cast<LPARAM>(&search));
        Print(std::to_string(search.count) + "\n");
        return 0;
    }
    HWND window = FindWindowW(nullptr, caption);
    if (window == nullptr) return 1;
    if (std::wcscmp(command, L"texts") == 0) {
        EnumChildWindows(window, PrintControl, 0);
        return 0;
    }
    if (std::wcscmp(command, L"rect") == 0) {
        RECT rect;
        if (GetWindowRect(window, &rect) == 0) return 1;
        char line[160];
        std::snprintf(line, sizeof line, "%ld %ld %ld %ld %d %d\n", rect.left, rect.top, rect.right,
                      rect.bottom, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
        Print(line);
        return 0;
    }
    return 2;
}
