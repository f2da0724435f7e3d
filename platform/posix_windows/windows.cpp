// The dialog and message-box stand-ins on POSIX. A dialog is a rectangle on a
// 640 x 480 screen, sized from its template's dialog units; when it is first
// shown, its caption and texts go to standard error. A message box prints its
// caption and text to standard error and returns at once, as if OK was pressed.
#include <cstdio>
#include <cstring>

#include "windows_posix_internal.h"

namespace arq::win16 {

struct WindowObject {
    bool inUse;
    bool visible;
    bool shownOnce;
    const DialogTemplate* dialog;
    WinRect rect;
};

namespace {

constexpr int16_t SCREEN_WIDTH = 640;
constexpr int16_t SCREEN_HEIGHT = 480;
// Dialog base units of an 8 point sans-serif font: a dialog unit is a quarter
// of the average character width and an eighth of the character height.
constexpr int BASE_UNIT_X = 6;
constexpr int BASE_UNIT_Y = 13;
// The frame around a modal dialog and its caption bar.
constexpr int FRAME_SIZE = 4;
constexpr int CAPTION_HEIGHT = 18;
constexpr uint32_t STYLE_CAPTION = 0x00C00000;

constexpr int MAX_WINDOWS = 4;
constinit WindowObject windows[MAX_WINDOWS] = {};

const DialogTemplate* FindDialog(uint16_t id) {
    const ProgramResources* resources = InstalledResources();
    if (resources == nullptr) return nullptr;
    for (uint16_t i = 0; i < resources->dialogCount; ++i)
        if (resources->dialogs[i].id == id) return &resources->dialogs[i];
    return nullptr;
}

bool IsWindow(WindowHandle window) {
    for (auto& slot : windows)
        if (&slot == window) return slot.inUse;
    return false;
}

void PrintDialog(const DialogTemplate& dialog) {
    std::fputs(dialog.caption != nullptr ? dialog.caption : "", stderr);
    for (uint16_t i = 0; i < dialog.itemCount; ++i) {
        const char* text = dialog.items[i].text;
        if (text != nullptr && text[0] != '\0') std::fprintf(stderr, ": %s", text);
    }
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

DialogProc MakeDialogThunk(DialogProc procedure, InstanceHandle) {
    return procedure;
}

WindowHandle CreateModelessDialog(InstanceHandle, uint16_t templateId, WindowHandle,
                                  DialogProc procedure) {
    const DialogTemplate* dialog = FindDialog(templateId);
    if (dialog == nullptr) return nullptr;
    WindowObject* window = nullptr;
    for (auto& slot : windows)
        if (!slot.inUse) {
            window = &slot;
            break;
        }
    if (window == nullptr) return nullptr;
    int left = dialog->x * BASE_UNIT_X / 4;
    int top = dialog->y * BASE_UNIT_Y / 8;
    int width = dialog->cx * BASE_UNIT_X / 4 + 2 * FRAME_SIZE;
    int height = dialog->cy * BASE_UNIT_Y / 8 + 2 * FRAME_SIZE;
    if ((dialog->style & STYLE_CAPTION) == STYLE_CAPTION) height += CAPTION_HEIGHT;
    *window = WindowObject{
        true, false, false, dialog,
        WinRect{static_cast<int16_t>(left), static_cast<int16_t>(top),
                static_cast<int16_t>(left + width), static_cast<int16_t>(top + height)}};
    if (procedure != nullptr) procedure(window, WIN_WM_INITDIALOG, 0, 0);
    return window;
}

int16_t GetSystemMetrics(int16_t index) {
    if (index == WIN_SM_CXSCREEN) return SCREEN_WIDTH;
    if (index == WIN_SM_CYSCREEN) return SCREEN_HEIGHT;
    return 0;
}

void SetRect(WinRect* rect, int16_t left, int16_t top, int16_t right, int16_t bottom) {
    *rect = WinRect{left, top, right, bottom};
}

void GetWindowRect(WindowHandle window, WinRect* rect) {
    *rect = IsWindow(window) ? window->rect : WinRect{0, 0, 0, 0};
}

int16_t SetWindowPos(WindowHandle window, WindowHandle, int16_t x, int16_t y, int16_t cx,
                     int16_t cy, uint16_t flags) {
    if (!IsWindow(window)) return WIN_FALSE;
    WinRect& rect = window->rect;
    int16_t width = static_cast<int16_t>(rect.right - rect.left);
    int16_t height = static_cast<int16_t>(rect.bottom - rect.top);
    if ((flags & WIN_SWP_NOSIZE) == 0) {
        width = cx;
        height = cy;
    }
    if ((flags & WIN_SWP_NOMOVE) == 0) {
        rect.left = x;
        rect.top = y;
    }
    rect.right = static_cast<int16_t>(rect.left + width);
    rect.bottom = static_cast<int16_t>(rect.top + height);
    return WIN_TRUE;
}

int16_t ShowWindow(WindowHandle window, int16_t command) {
    if (!IsWindow(window)) return WIN_FALSE;
    int16_t wasVisible = window->visible ? WIN_TRUE : WIN_FALSE;
    window->visible = command != WIN_SW_HIDE;
    if (window->visible && !window->shownOnce) {
        window->shownOnce = true;
        PrintDialog(*window->dialog);
    }
    return wasVisible;
}

// The window was printed when it was shown; there is nothing left to paint.
void UpdateWindow(WindowHandle) {}

int16_t DestroyWindow(WindowHandle window) {
    if (!IsWindow(window)) return WIN_FALSE;
    *window = WindowObject{};
    return WIN_TRUE;
}

int16_t LoadStringResource(InstanceHandle, uint16_t id, char* buffer, int16_t size) {
    const ProgramResources* resources = InstalledResources();
    if (resources == nullptr || buffer == nullptr || size <= 0) return 0;
    for (uint16_t i = 0; i < resources->stringCount; ++i) {
        if (resources->strings[i].id != id) continue;
        const char* text = resources->strings[i].text;
        // As on Windows, a string longer than the buffer is cut to fit.
        size_t length = std::strlen(text);
        if (length > static_cast<size_t>(size - 1)) length = static_cast<size_t>(size - 1);
        std::memcpy(buffer, text, length);
        buffer[length] = '\0';
        return static_cast<int16_t>(length);
    }
    return 0;
}

int16_t ShowMessageBox(WindowHandle, const char* text, const char* caption, uint16_t style) {
    constexpr uint16_t ICON_MASK = 0x00F0;
    std::fprintf(stderr, "%s: %s\n", caption != nullptr ? caption : "Error",
                 text != nullptr ? text : "");
    std::fflush(stderr);
    if ((style & ICON_MASK) == WIN_MB_ICONHAND) NoteStopBoxShown();
    return WIN_IDOK;
}

}  // namespace arq::win16
