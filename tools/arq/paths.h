// Turning the paths a user types into the library's form and back: '/'
// becomes '\', names the library cannot carry are refused, and stored names
// are shown with '/' again.
#ifndef ARQ_TOOL_PATHS_H
#define ARQ_TOOL_PATHS_H

#include <arq.hpp>

#include <string>
#include <system_error>

namespace arqtool {

// The character rules every front end shares. On Windows '\' separates like
// '/' and a path may open with a drive ("C:"); elsewhere both are name bytes.
#ifdef _WIN32
inline constexpr bool WINDOWS_PATHS = true;
#else
inline constexpr bool WINDOWS_PATHS = false;
#endif

constexpr bool IsHostSeparator(char c) {
    return c == '/' || (WINDOWS_PATHS && c == '\\');
}

using arq::IsAsciiLetter;
using arq::LowerAscii;
using arq::UpperAscii;

// The library's form of a path ('\' between components, runs of separators
// folded). On POSIX, where '\' and ':' are plain name bytes the library would
// read as separators and drive letters, a path holding one is refused; on
// Windows '\' separates like '/', drive letters ("C:\x", "C:x") and UNC
// paths ("\\SERVER\SHARE\x") are taken, and only a ':' elsewhere (a stream)
// is refused. why then says why.
bool ToLibraryForm(const std::string& path, std::string& out, std::string& why);

// The other way: a path the library gave (a private directory's, say) as
// the host writes paths, the drive dropped where the host has none.
std::string HostPath(const std::string& library);

// A stored name with '/' between components, its bytes otherwise as they
// are: for paths on disk and for matching.
std::string PathName(const std::string& storedName);

// Text as it may reach a terminal or a JSON string: control characters
// (C0, DEL and C1), the direction marks, embeddings, overrides and isolates
// (U+061C, U+200E-200F, U+202A-202E, U+2066-2069), the line and paragraph
// separators (U+2028-2029) and bytes that are not UTF-8 become \xHH, byte
// by byte. Stored names never hold a backslash, so the escape cannot be
// mistaken for a name.
std::string EscapeName(const std::string& text);

// A stored name as the user sees it: PathName, escaped.
std::string DisplayName(const std::string& storedName);

// The archive's file name as the library opens it: ".arq" appended when the
// file-name part has no extension, the library's way of telling.
std::string ArchiveFileName(const std::string& given);

// ASCII upper case, the library's only case rule.
std::string UpperCase(std::string text);

// A path ('/' between components) in the form in which Windows tells its
// files apart: each component without its trailing dots and blanks, which
// the system takes off, and in upper case (by the system's case table on
// Windows, ASCII only elsewhere). Two paths of one key are one file on
// Windows ("trail.", "TRAIL " and "trail..." are one, and so are "é" and "É"
// there).
std::string WindowsFileKey(const std::string& path);

// How the library's case-insensitive lookup sees the last component of a path.
enum class Lookup { Missing, Found, Ambiguous };

// Plain words for an error code from the file system.
std::string Reason(const std::error_code& error);

}  // namespace arqtool

#endif
