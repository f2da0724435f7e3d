// The launcher's dialog on Windows: a real modeless dialog made from the
// program's dialog resource, owned by a thread of its own that does nothing
// but dispatch the window's messages, so the window answers while the flow
// unpacks on the program's thread. Closing the window or the end of the
// session becomes the run's stop request, which the flow hands to the library.
#include <atomic>

#include "windows_win32_internal.h"

namespace arq::win16 {
namespace {

// What the window's thread posts itself when the flow destroys the window: a
// window can only be destroyed by the thread that made it.
constexpr UINT DESTROY_REQUEST = WM_APP + 1;
// How long the end of the session waits for the unpack to stop: the system
// ends a program that takes longer over it (after about five seconds).
constexpr DWORD SESSION_END_WAIT_MILLISECONDS = 4000;
// How long the flow waits for the window's thread to end.
constexpr DWORD THREAD_END_WAIT_MILLISECONDS = 10000;

// The progress window and the thread that owns it; one at a time.
struct WindowThread {
    HINSTANCE module;
    uint16_t templateId;
    HWND parent;
    DialogProc procedure;
    HANDLE ready;  // set once the dialog is made (or could not be)
    HWND dialog;
    HANDLE thread;
};

constinit WindowThread windowThread = {};
constinit std::atomic<bool> stopRequested{false};
constinit std::atomic<bool> sessionEnding{false};
// Set (manual reset) once the flow is past the unpack; made with the window.
constinit std::atomic<HANDLE> unpackOver{nullptr};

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

// A dialog procedure answers a message's result through DWLP_MSGRESULT.
INT_PTR Answer(HWND window, LRESULT result) {
    SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    return TRUE;
}

// The messages by which the user or the system asks a program to end. Each
// asks once: the request is a flag, and the flow ends through its own failure
// path, so a second close shows nothing more.
bool HandleEndRequest(HWND window, UINT message, WPARAM wParam, INT_PTR* result) {
    switch (message) {
        case WM_CLOSE:
            // The window stays until the flow takes it down at its end.
            stopRequested = true;
            *result = TRUE;
            return true;
        case WM_QUERYENDSESSION:
            // Nothing is asked: the run may always be stopped cleanly.
            *result = Answer(window, TRUE);
            return true;
        case WM_ENDSESSION:
            if (wParam != FALSE) {
                // The user chose to end the session: no box may ask again.
                sessionEnding = true;
                stopRequested = true;
                // The process may end once this returns: the library must
                // first have taken away the entry it was writing.
                HANDLE over = unpackOver.load();
                if (over != nullptr) WaitForSingleObject(over, SESSION_END_WAIT_MILLISECONDS);
            }
            *result = Answer(window, 0);
            return true;
        case DESTROY_REQUEST:
            ::DestroyWindow(window);
            PostQuitMessage(0);
            *result = TRUE;
            return true;
        default:
            return false;
    }
}

INT_PTR CALLBACK CallDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) SetWindowLongPtrW(window, DWLP_USER, lParam);
    INT_PTR handled = FALSE;
    if (HandleEndRequest(window, message, wParam, &handled)) return handled;
    auto procedure = reinterpret_cast<DialogProc>(GetWindowLongPtrW(window, DWLP_USER));
    if (procedure == nullptr) return FALSE;
    // The procedure sees the parameters in its own widths, as it was written for.
    return procedure(Ours(window), static_cast<uint16_t>(message), static_cast<uint16_t>(wParam),
                     static_cast<int32_t>(lParam));
}

// The program's own icon, as the system shows it for the file: the first icon
// group with a number among its resources (a named one's name lives only as
// long as the enumeration). A program without one keeps the default.
BOOL CALLBACK TakeFirstIcon(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) {
    if (!IS_INTRESOURCE(name)) return TRUE;
    *reinterpret_cast<LPCWSTR*>(found) = name;
    return FALSE;
}

void ShowProgramIcon(HWND dialog, HMODULE module) {
    LPCWSTR name = nullptr;
    constexpr WORD GROUP_ICON = 14;  // RT_GROUP_ICON, in its wide form
    EnumResourceNamesW(module, MAKEINTRESOURCEW(GROUP_ICON), TakeFirstIcon,
                       reinterpret_cast<LONG_PTR>(&name));
    if (name == nullptr) return;
    const struct {
        WPARAM which;
        int metric;
    } sizes[] = {{ICON_SMALL, SM_CXSMICON}, {ICON_BIG, SM_CXICON}};
    for (const auto& size : sizes) {
        int pixels = GetSystemMetrics(size.metric);
        auto icon = LoadImageW(module, name, IMAGE_ICON, pixels, pixels, LR_SHARED);
        if (icon != nullptr)
            SendMessageW(dialog, WM_SETICON, size.which, reinterpret_cast<LPARAM>(icon));
    }
}

// The window's thread: makes the dialog, says so, then dispatches its
// messages until the flow destroys it. It never waits for anything but
// messages (and, at the end of the session, a bounded wait for the unpack).
DWORD WINAPI RunWindowThread(LPVOID) {
    WindowThread& own = windowThread;
    HWND dialog = CreateDialogParamW(own.module, MAKEINTRESOURCEW(own.templateId), own.parent,
                                     CallDialogProc, reinterpret_cast<LPARAM>(own.procedure));
    if (dialog != nullptr) ShowProgramIcon(dialog, own.module);
    own.dialog = dialog;
    SetEvent(own.ready);
    if (dialog == nullptr) return 0;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(dialog, &message) == 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return 0;
}

void EndWindowThread() {
    if (windowThread.thread != nullptr) CloseHandle(windowThread.thread);
    if (windowThread.ready != nullptr) CloseHandle(windowThread.ready);
    windowThread = WindowThread{};
}

}  // namespace

bool StopRequested() {
    return stopRequested.load();
}

bool SessionEnding() {
    return sessionEnding.load();
}

void NoteUnpackOver() {
    HANDLE over = unpackOver.load();
    if (over != nullptr) SetEvent(over);
}

DialogProc MakeDialogThunk(DialogProc procedure, InstanceHandle) {
    return procedure;
}

WindowHandle CreateModelessDialog(InstanceHandle instance, uint16_t templateId, WindowHandle parent,
                                  DialogProc procedure) {
    if (windowThread.thread != nullptr) return nullptr;  // the launcher has one window
    if (unpackOver.load() == nullptr) unpackOver = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    windowThread.module = ModuleOf(instance);
    windowThread.templateId = templateId;
    windowThread.parent = Native(parent);
    windowThread.procedure = procedure;
    windowThread.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (windowThread.ready != nullptr)
        windowThread.thread = CreateThread(nullptr, 0, RunWindowThread, nullptr, 0, nullptr);
    if (windowThread.thread == nullptr) {
        EndWindowThread();
        return nullptr;
    }
    WaitForSingleObject(windowThread.ready, INFINITE);
    HWND dialog = windowThread.dialog;
    if (dialog == nullptr) {
        WaitForSingleObject(windowThread.thread, INFINITE);
        EndWindowThread();
    }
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

// The calls below on the window are sent to its thread, which always answers.
int16_t SetWindowPos(WindowHandle window, WindowHandle insertAfter, int16_t x, int16_t y,
                     int16_t cx, int16_t cy, uint16_t flags) {
    return ::SetWindowPos(Native(window), Native(insertAfter), x, y, cx, cy, flags) != 0
               ? WIN_TRUE
               : WIN_FALSE;
}

int16_t ShowWindow(WindowHandle window, int16_t command) {
    return ::ShowWindow(Native(window), command) != 0 ? WIN_TRUE : WIN_FALSE;
}

// Paints the window once, now; its thread paints it again whenever the
// system asks (Wine's X11 driver maps a new window a moment later).
void UpdateWindow(WindowHandle window) {
    ::UpdateWindow(Native(window));
}

int16_t DestroyWindow(WindowHandle window) {
    HWND native = Native(window);
    if (native == nullptr || native != windowThread.dialog)
        return ::DestroyWindow(native) != 0 ? WIN_TRUE : WIN_FALSE;
    // The end of the session may be waiting for this: the unpack is over.
    NoteUnpackOver();
    if (PostMessageW(native, DESTROY_REQUEST, 0, 0) == 0) return WIN_FALSE;
    bool ended =
        WaitForSingleObject(windowThread.thread, THREAD_END_WAIT_MILLISECONDS) == WAIT_OBJECT_0;
    if (ended) EndWindowThread();
    return ended ? WIN_TRUE : WIN_FALSE;
}

}  // namespace arq::win16
