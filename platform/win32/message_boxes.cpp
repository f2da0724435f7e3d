// Strings of the string table and message boxes on Windows: LoadStringW and
// MessageBoxW, with the launcher's UTF-8 texts converted in the backend's
// one place. A string longer than the caller's buffer is cut to fit, at a
// character's boundary, as LoadString cuts it. Once the session ends no box
// is shown: the user has chosen to end everything, and is not asked again.
#include <cstring>

#include "windows_win32_internal.h"

namespace arq::win16 {
namespace {

constexpr size_t TEXT_SIZE = 4096;

}  // namespace

int16_t LoadStringResource(InstanceHandle instance, uint16_t id, char* buffer, int16_t size) {
    if (buffer == nullptr || size <= 0) return 0;
    buffer[0] = '\0';
    wchar_t text[TEXT_SIZE];
    int length = LoadStringW(ModuleOf(instance), id, text, TEXT_SIZE);
    if (length <= 0) return 0;
    auto limit = static_cast<size_t>(size);
    for (auto count = static_cast<size_t>(length); count > 0; --count) {
        // Never cut between the two halves of a surrogate pair.
        if (count < static_cast<size_t>(length) && text[count] >= 0xDC00 && text[count] <= 0xDFFF)
            continue;
        if (win32::WideToUtf8(text, count, buffer, limit))
            return static_cast<int16_t>(std::strlen(buffer));
    }
    return 0;
}

int16_t ShowMessageBox(WindowHandle owner, const char* text, const char* caption, uint16_t style) {
    constexpr uint16_t ICON_MASK = 0x00F0;
    wchar_t wideText[TEXT_SIZE];
    wchar_t wideCaption[TEXT_SIZE];
    win32::Utf8ToWide(text != nullptr ? text : "", wideText, TEXT_SIZE);
    win32::Utf8ToWide(caption != nullptr ? caption : "Error", wideCaption, TEXT_SIZE);
    if ((style & ICON_MASK) == WIN_MB_ICONHAND) NoteStopBoxShown();
    // A box comes after the unpack (it failed or the installer did not
    // start): the end of the session need not wait any longer.
    NoteUnpackOver();
    if (SessionEnding()) return WIN_IDOK;
    int pressed = MessageBoxW(reinterpret_cast<HWND>(owner), wideText, wideCaption, style);
    return static_cast<int16_t>(pressed);
}

}  // namespace arq::win16
