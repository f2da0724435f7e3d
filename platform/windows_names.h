// How Windows treats the name of one directory entry, as rules that need no
// Windows to apply: the device names every directory answers to, and the
// trailing dots and blanks the system takes off a name before it looks it up.
// The Windows backend refuses device names by them; the programs use them on
// any host to tell which entries Windows would unpack into one file.
#ifndef ARQ_PLATFORM_WINDOWS_NAMES_H
#define ARQ_PLATFORM_WINDOWS_NAMES_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace arq {

// The length of a name once Windows has taken its trailing dots and blanks
// off: "trail.", "trail " and "trail. ." all name the file "trail". Units are
// UTF-8 bytes or UTF-16 units alike (both characters are ASCII).
template <typename Unit>
constexpr size_t WindowsTrimmedLength(const Unit* name, size_t length) {
    while (length > 0 && (name[length - 1] == Unit('.') || name[length - 1] == Unit(' '))) --length;
    return length;
}

namespace windows_names_detail {

template <typename Unit>
constexpr bool SameUpperAscii(const Unit* text, const char* upper, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Unit>>(text[i]));
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if (c != static_cast<unsigned char>(upper[i])) return false;
    }
    return true;
}

// The units of the number after COM or LPT when they are all of it: a digit
// 1 to 9 or a superscript one, two or three (U+00B9, U+00B2, U+00B3: one
// UTF-16 unit, two UTF-8 bytes); 0 for anything else.
template <typename Unit>
constexpr size_t PortNumberLength(const Unit* text, size_t length) {
    auto unit = [text](size_t i) {
        return static_cast<uint32_t>(static_cast<std::make_unsigned_t<Unit>>(text[i]));
    };
    auto superscript = [](uint32_t c) { return c == 0xB9 || c == 0xB2 || c == 0xB3; };
    if (length == 1 && unit(0) >= '1' && unit(0) <= '9') return 1;
    if constexpr (sizeof(Unit) == 1) {
        if (length == 2 && unit(0) == 0xC2 && superscript(unit(1))) return 2;
    } else {
        if (length == 1 && superscript(unit(0))) return 1;
    }
    return 0;
}

}  // namespace windows_names_detail

// True for a name the system opens as a device in every directory, in any
// letter case, with or without an extension, trailing dots or blanks: CON,
// PRN, AUX, NUL, CONIN$, CONOUT$, COM1 to COM9, LPT1 to LPT9 and COM or LPT
// with a superscript 1, 2 or 3 ("COM¹", "lpt³.txt", "NUL .log").
// UTF-8 bytes or UTF-16 units.
template <typename Unit>
constexpr bool IsWindowsDeviceName(const Unit* name, size_t length) {
    using windows_names_detail::SameUpperAscii;
    // The device is named by what comes before the first dot, blanks after
    // it ignored.
    size_t base = 0;
    while (base < length && name[base] != Unit('.')) ++base;
    while (base > 0 && name[base - 1] == Unit(' ')) --base;
    constexpr const char* FIXED[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : FIXED) {
        size_t size = 0;
        while (device[size] != '\0') ++size;
        if (base == size && SameUpperAscii(name, device, size)) return true;
    }
    if (base < 4 || !(SameUpperAscii(name, "COM", 3) || SameUpperAscii(name, "LPT", 3)))
        return false;
    return windows_names_detail::PortNumberLength(name + 3, base - 3) == base - 3;
}

}  // namespace arq

#endif
