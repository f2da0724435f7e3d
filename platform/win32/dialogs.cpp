// The launcher's dialog on Windows: a real modeless dialog made from the
// program's dialog resource, and its placement through the USER calls. The
// launcher's dialog procedure is called through a procedure of the system's
// form that keeps it in the dialog's user data.
#include "windows_win32_internal.h"

namespace arq::win16 {
namespace {

// How long UpdateWindow delivers the messages of a window just shown.
constexpr ULONGLONG FIRST_PAINT_MILLISECONDS = 300;

HWND Native(WindowHandle window) {
    return reinterpret_cast<HWND>(window);
}

WindowHandle Ours(HWND window) {
    return reinterpret_cast<WindowHandle>(window);
}

int16_t Clamp16(long value) {
    if (value < INT16_MIN) return INT16_MIN;
    if (value > INT16_MAX) return INT16_MAX;
    return static_cast<int16_t>(value);
}

INT_PTR CALLBACK CallDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) SetWindowLongPtrW(window, DWLP_USER, lParam);
    auto procedure = reinterpret_cast<DialogProc>(GetWindowLongPtrW(window, DWLP_USER));
    if (procedure == nullptr) return FALSE;
    // The procedure sees the parameters in its own widths, as it was written for.
    return procedure(Ours(window), static_cast<uint16_t>(message), static_cast<uint16_t>(wParam),
                     static_cast<int32_t>(lParam));
}

}  // namespace

DialogProc MakeDialogThunk(DialogProc procedure, InstanceHandle) {
    return procedure;
}

WindowHandle CreateModelessDialog(InstanceHandle instance, uint16_t templateId, WindowHandle parent,
                                  DialogProc procedure) {
    HWND dialog =
        CreateDialogParamW(ModuleOf(instance), MAKEINTRESOURCEW(templateId), Native(parent),
                           CallDialogProc, reinterpret_cast<LPARAM>(procedure));
    return Ours(dialog);
}

int16_t GetSystemMetrics(int16_t index) {
    return Clamp16(::GetSystemMetrics(index));
}

void SetRect(WinRect* rect, int16_t left, int16_t top, int16_t right, int16_t bottom) {
    RECT native;
    ::SetRect(&native, left, top, right, bottom);
    *rect = WinRect{Clamp16(native.left), Clamp16(native.top), Clamp16(native.right),
                    Clamp16(native.bottom)};
}

void GetWindowRect(WindowHandle window, WinRect* rect) {
    RECT native = {0, 0, 0, 0};
    if (::GetWindowRect(Native(window), &native) == 0) native = RECT{0, 0, 0, 0};
    *rect = WinRect{Clamp16(native.left), Clamp16(native.top), Clamp16(native.right),
                    Clamp16(native.bottom)};
}

int16_t SetWindowPos(WindowHandle window, WindowHandle insertAfter, int16_t x, int16_t y,
                     int16_t cx, int16_t cy, uint16_t flags) {
    return ::SetWindowPos(Native(window), Native(insertAfter), x, y, cx, cy, flags) != 0
               ? WIN_TRUE
               : WIN_FALSE;
}

int16_t ShowWindow(WindowHandle window, int16_t command) {
    return ::ShowWindow(Native(window), command) != 0 ? WIN_TRUE : WIN_FALSE;
}

// The launcher runs no message loop: the window is painted once, here. The
// system may show a new window only after that paint (Wine's X11 driver maps
// it a moment later, and the content reaches the screen when the map is
// answered), so the messages that showing it brings are delivered here for a
// short while, and the window reaches the screen with its content.
void UpdateWindow(WindowHandle window) {
    ::UpdateWindow(Native(window));
    ULONGLONG end = GetTickCount64() + FIRST_PAINT_MILLISECONDS;
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    }
}

int16_t DestroyWindow(WindowHandle window) {
    return ::DestroyWindow(Native(window)) != 0 ? WIN_TRUE : WIN_FALSE;
}

}  // namespace arq::win16
