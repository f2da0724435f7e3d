// Pattern conversion for the two pattern modes. The shell-style form keeps
// '/' as the separator, so that on Linux a '\' can quote a '*', '?', '[' or
// itself as a shell does; on Windows '\' separates as '/' does there, and a
// class ([*]) stands for a literal wildcard character.
#include "pattern_form.h"

#include <arq.hpp>

#include "paths.h"

namespace arqtool {

namespace {

#ifdef _WIN32
constexpr bool BACKSLASH_SEPARATES = true;
#else
constexpr bool BACKSLASH_SEPARATES = false;
#endif

bool ToShellForm(const std::string& typed, std::string& out, std::string& why) {
    out.clear();
    for (size_t i = 0; i < typed.size(); ++i) {
        char c = typed[i];
        if (c == '\\' && !BACKSLASH_SEPARATES) {
            if (i + 1 == typed.size()) {
                why = "it ends in a lone backslash (quote a character after it, or write \\\\)";
                return false;
            }
            out += c;
            out += typed[++i];
            continue;
        }
        if (c == ':' && !(BACKSLASH_SEPARATES && i == 1 && arq::IsAsciiLetter(typed[0]))) {
            why = BACKSLASH_SEPARATES
                      ? "a colon in a name other than a drive letter's names a stream"
                      : "a colon in a name reads as a drive letter";
            return false;
        }
        if (c == '/' || c == '\\') {
            // Runs of separators are one, as in a path.
            if (!out.empty() && out.back() == '/') continue;
            out += '/';
            continue;
        }
        out += c;
    }
    while (out.rfind("./", 0) == 0) out.erase(0, 2);
    if (!out.empty() && out.back() == '/' && (out.size() < 2 || out[out.size() - 2] != '\\'))
        out += '*';
    return true;
}

}  // namespace

bool ToPatternForm(const std::string& typed, bool shell, std::string& out, std::string& why) {
    if (shell) return ToShellForm(typed, out, why);
    if (!ToLibraryForm(typed, out, why)) return false;
    // A leading "./" means the top of the archive, which the library's
    // matcher reads the same without it.
    while (out.rfind(".\\", 0) == 0) out.erase(0, 2);
    // "docs/" stands for everything stored below DOCS.
    if (!out.empty() && out.back() == '\\') out += '*';
    return true;
}

}  // namespace arqtool
