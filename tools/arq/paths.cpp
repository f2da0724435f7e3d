// Path conversion between the Linux way of writing paths and the library's
// form, and a lookup that sees names the way the library's platform layer
// does (letter case ignored, two spellings of one name refused).
#include "paths.h"

#include <arq.hpp>

#include <cctype>

namespace arqtool {

namespace fs = std::filesystem;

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

std::string DisplayName(const std::string& storedName) {
    std::string shown = storedName;
    for (char& c : shown)
        if (c == '\\') c = '/';
    return shown;
}

std::string ArchiveFileName(const std::string& given) {
    size_t slash = given.find_last_of('/');
    std::string leaf = given.substr(slash == std::string::npos ? 0 : slash + 1);
    return arq::ArqHasExtension(leaf.c_str()) ? given : given + arq::ARQ_DEFAULT_EXTENSION;
}

std::string UpperCase(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

Lookup LookUpLikeLibrary(const fs::path& path, fs::path* found) {
    fs::path parent = path.parent_path();
    std::string wanted = UpperCase(path.filename().string());
    std::error_code error;
    fs::directory_iterator it(parent.empty() ? fs::path(".") : parent, error);
    int matches = 0;
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        if (UpperCase(it->path().filename().string()) != wanted) continue;
        ++matches;
        if (found != nullptr) *found = parent / it->path().filename();
    }
    if (matches == 0) return Lookup::Missing;
    return matches == 1 ? Lookup::Found : Lookup::Ambiguous;
}

std::string Reason(const std::error_code& error) {
    std::string text = error.message();
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace arqtool
