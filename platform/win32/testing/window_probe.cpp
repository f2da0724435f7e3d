// A test helper that reads a program's windows back through USER, for the
// tests that run the Windows programs under Wine: the texts of a top-level
// window's controls (a message box's text is one), its rectangle beside the
// screen's size, and how many such windows there are. Output is UTF-8.
//   window_probe texts CAPTION   one line per control: CLASS<TAB>TEXT
//   window_probe rect CAPTION    LEFT TOP RIGHT BOTTOM SCREEN-WIDTH SCREEN-HEIGHT
//   window_probe count CAPTION   the number of visible top-level windows so captioned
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

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 3) {
        Print("usage: window_probe texts|rect|count CAPTION\n");
        return 2;
    }
    const wchar_t* command = argv[1];
    const wchar_t* caption = argv[2];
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
