// Typed paths: on a host that separates with '/' they take arq's own
// conversion (which refuses the '\' and ':' the platform would read as a
// separator or a drive); on Windows the platform reads drive letters and
// both separators itself.
#include "typed_paths.h"

#include <vector>

#include "tools/arq/paths.h"

namespace arqsfx {

using arqtool::IsHostSeparator;
using arqtool::WINDOWS_PATHS;

bool ToPlatformForm(const std::string& typed, std::string* platform, std::string* why) {
    if (typed.empty()) {
        *why = "the name is empty";
        return false;
    }
    return arqtool::ToLibraryForm(typed, *platform, *why);
}

void SplitPath(const std::string& typed, std::string* directory, std::string* leaf) {
    size_t cut = typed.size();
    while (cut > 0 && !IsHostSeparator(typed[cut - 1])) --cut;
    // "C:NAME" is NAME in drive C's current directory.
    if (cut == 0 && WINDOWS_PATHS && typed.size() >= 2 && typed[1] == ':') cut = 2;
    *leaf = typed.substr(cut);
    size_t end = cut;
    while (end > 1 && IsHostSeparator(typed[end - 1]) && !(WINDOWS_PATHS && typed[end - 2] == ':'))
        --end;
    *directory = typed.substr(0, end);
}

std::string JoinPath(const std::string& directory, const std::string& leaf) {
    if (directory.empty()) return leaf;
    char last = directory.back();
    if (IsHostSeparator(last) || (WINDOWS_PATHS && last == ':')) return directory + leaf;
    return directory + (WINDOWS_PATHS ? "\\" : "/") + leaf;
}

std::string LexicallyNormal(const std::string& path) {
    std::string root;
    size_t at = 0;
    if (WINDOWS_PATHS && path.size() >= 2 && path[1] == ':') at = 2;
    while (at < path.size() && IsHostSeparator(path[at])) ++at;
    root = path.substr(0, at);
    std::vector<std::string> parts;
    while (at < path.size()) {
        size_t end = at;
        while (end < path.size() && !IsHostSeparator(path[end])) ++end;
        std::string part = path.substr(at, end - at);
        at = end;
        while (at < path.size() && IsHostSeparator(path[at])) ++at;
        if (part.empty() || part == ".") continue;
        if (part == ".." && !parts.empty() && parts.back() != "..") {
            parts.pop_back();
            continue;
        }
        if (part == ".." && !root.empty() && IsHostSeparator(root.back())) continue;
        parts.push_back(part);
    }
    std::string normal = root;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) normal += WINDOWS_PATHS ? '\\' : '/';
        normal += parts[i];
    }
    return normal.empty() ? "." : normal;
}

}  // namespace arqsfx
