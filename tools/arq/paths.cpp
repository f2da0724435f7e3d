// Path conversion between the host's way of writing paths (Linux, or Windows
// with its drives, UNC shares and either separator) and the library's form,
// and a lookup that sees names the way the library's platform layer
// does (letter case ignored, two spellings of one name refused).
#include "paths.h"

#include <arq.hpp>

#include <cctype>
#include <cstdint>

#include "platform/console_services.h"
#include "platform/windows_names.h"

namespace arqtool {

std::string HostPath(const std::string& library) {
#ifdef _WIN32
    return library;
#else
    std::string host = library.size() >= 2 && library[1] == ':' ? library.substr(2) : library;
    for (char& c : host)
        if (c == '\\') c = '/';
    return host;
#endif
}

#ifdef _WIN32

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

}  // namespace

// A Windows path is the library's form already, but for its separators: '/'
// and '\' both separate, runs fold into one, and the pair that opens a UNC
// path ("\\SERVER\SHARE") stays. A drive letter ("C:\x", "C:x") is the
// only place for a ':'; anywhere else it would name a stream of a file.
bool ToLibraryForm(const std::string& path, std::string& out, std::string& why) {
    out.clear();
    size_t i = 0;
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        out = "\\\\";
        i = 2;
    }
    for (; i < path.size(); ++i) {
        char c = path[i];
        if (c == ':' && !(i == 1 && IsAsciiLetter(path[0]))) {
            why = "a colon in a name other than a drive letter's names a stream";
            return false;
        }
        if (IsSeparator(c)) {
            if (!out.empty() && out.back() == '\\') continue;
            out.push_back('\\');
        } else {
            out.push_back(c);
        }
    }
    return true;
}

#else

bool ToLibraryForm(const std::string& path, std::string& out, std::string& why) {
    out.clear();
    for (char c : path) {
        if (c == '\\') {
            why = "a backslash in a name cannot be stored";
            return false;
        }
        if (c == ':') {
            why = "a colon in a name reads as a drive letter";
            return false;
        }
        if (c == '/') {
            if (!out.empty() && out.back() == '\\') continue;
            out.push_back('\\');
        } else {
            out.push_back(c);
        }
    }
    return true;
}

#endif

std::string PathName(const std::string& storedName) {
    std::string path = storedName;
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

namespace {

// The length of the well-formed UTF-8 sequence at text[i] (overlong forms
// and surrogates are not), 0 when there is none; code gets its value.
size_t Utf8Sequence(const std::string& text, size_t i, uint32_t& code) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t length;
    // The lead-byte ranges leave out C0 and C1, which could only start overlong forms, F5 and
    // above, which lie past U+10FFFF, and stray continuation bytes.
    if (c < 0x80) {
        code = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    // This must come before the loop, which reads length - 1 bytes further on; a sequence cut off
    // by the end of the text counts as malformed.
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 =
        // 0xE9.
        code = code << 6 | (next & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 has the right shape but gives 0, which
    // is overlong.
    if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) return 0;
    if (length == 4 && (code < 0x10000 || code > 0x10FFFF)) return 0;
    return length;
}

void AppendEscaped(std::string& out, unsigned char byte) {
    static const char DIGITS[] = "0123456789abcdef";
    out += "\\x";
    out += DIGITS[byte >> 4];
    out += DIGITS[byte & 0xF];
}

// Characters that change how a terminal shows the text around them: the
// control characters (C0, DEL, C1), the marks and embeddings that reorder
// text by direction (an override can show "exe.txt" for "txt.exe"), and the
// line and paragraph separators, which may start a new line.
bool MustEscape(uint32_t code) {
    if (code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F)) return true;
    return code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string EscapeName(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        size_t length = Utf8Sequence(text, i, code);
        if (length == 0 || MustEscape(code)) {
            size_t bytes = length == 0 ? 1 : length;
            for (size_t k = 0; k < bytes; ++k)
                AppendEscaped(out, static_cast<unsigned char>(text[i + k]));
            i += bytes;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

std::string DisplayName(const std::string& storedName) {
    // PathName has to run first; after escaping it would turn the backslash of each "\x" into a
    // slash.
    return EscapeName(PathName(storedName));
}

std::string ArchiveFileName(const std::string& given) {
#ifdef _WIN32
    // "C:NAME" has its file name after the drive's colon.
    size_t slash = given.find_last_of("/\\");
    if (slash == std::string::npos && given.size() >= 2 && IsAsciiLetter(given[0]) &&
        given[1] == ':')
        slash = 1;
#else
    size_t slash = given.find_last_of('/');
#endif
    std::string leaf = given.substr(slash == std::string::npos ? 0 : slash + 1);
    return arq::ArqHasExtension(leaf.c_str()) ? given : given + arq::ARQ_DEFAULT_EXTENSION;
}

std::string UpperCase(std::string text) {
    for (char& c : text) c = UpperAscii(c);
    return text;
}

std::string WindowsFileKey(const std::string& path) {
    std::string key;
    size_t start = 0;
    for (;;) {
        size_t end = path.find('/', start);
        size_t length = (end == std::string::npos ? path.size() : end) - start;
        key.append(path, start, arq::WindowsTrimmedLength(path.data() + start, length));
        if (end == std::string::npos) break;
        key += '/';
        start = end + 1;
    }
    return arq::console::FileNameUpperCase(key);
}

std::string Reason(const std::error_code& error) {
    std::string text = error.message();
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace arqtool
