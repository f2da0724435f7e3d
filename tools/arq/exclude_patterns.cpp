// The matcher behind --exclude: one forward scan that remembers the last '*'
// and retries from it, so a match costs at most pattern times text steps.
#include "exclude_patterns.h"

#include <cstdio>

#include "platform/console_services.h"

namespace arqtool {

namespace {

// Matches the class at pattern[p] ('[' ... ']') against c; next gets the
// index behind it. A class without its ']' is an ordinary '['.
bool ClassMatches(const std::string& pattern, size_t p, char c, size_t& next) {
    size_t i = p + 1;
    bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negated) ++i;
    bool fits = false;
    bool first = true;
    // A ']' in first place is a member, not the end: "[]x]" takes ']' or 'x'.
    for (; i < pattern.size() && (first || pattern[i] != ']'); first = false) {
        char low = pattern[i];
        if (low == '\\' && i + 1 < pattern.size()) low = pattern[++i];
        char high = low;
        // A range needs an end other than ']', so "[a-]" holds 'a' and '-'. The two characters
        // skipped here and the ++i below step past the whole range.
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            high = pattern[i + 2];
            i += 2;
        }
        if (low <= c && c <= high) fits = true;
        ++i;
    }
    if (i >= pattern.size()) {
        // Without a ']' the members read so far count for nothing, and matching resumes just
        // behind the '['.
        next = p + 1;
        return c == '[';
    }
    next = i + 1;
    return fits != negated;
}

// Applied to patterns and paths alike, so "./build/" and "build" compare equal. A lone "/" stays,
// and "./" becomes empty.
std::string Normal(std::string text) {
    while (text.rfind("./", 0) == 0) text.erase(0, 2);
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

// "*.o" on "a.b.o": the '*' starts empty and grows over 'a'; ".o" then fails at 'b', so the '*'
// grows on to "a.b" and the rest fits. Only the last '*' is retried, as it can take up whatever an
// earlier one would.
bool WildcardMatch(const std::string& pattern, const std::string& text) {
    size_t p = 0, t = 0;
    size_t starP = std::string::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size()) {
            char c = pattern[p];
            size_t next = p + 1;
            if (c == '*') {
                starP = p++;
                starT = t;
                continue;
            }
            bool one;
            if (c == '?') {
                one = true;
            } else if (c == '[') {
                one = ClassMatches(pattern, p, text[t], next);
            } else if (c == '\\' && p + 1 < pattern.size()) {
                one = pattern[p + 1] == text[t];
                next = p + 2;
            } else {
                one = c == text[t];
            }
            if (one) {
                p = next;
                ++t;
                continue;
            }
        }
        // Also reached when the pattern is used up but text remains; without a '*' to lengthen,
        // that is a mismatch.
        if (starP == std::string::npos) return false;
        p = starP + 1;
        t = ++starT;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

void ExcludePatterns::Add(std::string pattern) {
    pattern = Normal(std::move(pattern));
    if (!pattern.empty()) patterns_.push_back(std::move(pattern));
}

// Opened through the console services, so a UTF-8 name reaches the file
// on every host; one line a pattern, CR LF line ends taken too.
bool ExcludePatterns::AddFromFile(const std::string& file, std::string& error) {
    std::FILE* in = arq::console::OpenPath(file, "rb");
    bool read = in != nullptr;
    std::string line;
    for (int c; read && (c = std::fgetc(in)) != EOF;) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Add(line);
        line.clear();
    }
    if (in != nullptr) {
        // fgetc returns EOF for the end and for an error; ferror tells them apart. Patterns added
        // before an error stay in the list.
        read = read && !std::ferror(in);
        std::fclose(in);
    }
    if (!read) {
        error = "cannot read the exclude file " + file;
        return false;
    }
    // A last line without a newline is still in the buffer; if the file ended with one, Add
    // ignores the empty rest.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Add(line);
    return true;
}

// With "build", the path "src/build/x.o" fails as a whole but matches at its second name. A
// pattern with a plain '/', such as "docs/old", can match only the whole path, so "docs/old/a" is
// not excluded by it.
bool ExcludePatterns::Excludes(const std::string& given) const {
    if (patterns_.empty()) return false;
    std::string path = Normal(given);
    for (const std::string& pattern : patterns_) {
        if (WildcardMatch(pattern, path)) return true;
        for (size_t start = 0; start <= path.size();) {
            size_t slash = path.find('/', start);
            size_t end = slash == std::string::npos ? path.size() : slash;
            // end > start passes over the empty names that a leading or doubled '/' gives.
            if (end > start && WildcardMatch(pattern, path.substr(start, end - start))) return true;
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
    }
    return false;
}

}  // namespace arqtool
