// Fuzz target for the pattern check and the matcher: the input is a pattern,
// a NUL byte and a name (a missing NUL leaves the name empty; a second NUL
// ends the name). CheckPattern and UpperCaseAndMatch are compared with plain
// recursive readings of the pattern rules written here: a grammar for the
// syntax check, and for the matcher the element-by-element rules of the
// single forward scan (a pending '*' or '+' is resolved at the first
// occurrence of what follows it, never retried). The matcher must also never
// accept a name that the backtracking meaning of the same elements ('*' any
// run, '+' one or more, '?' one, a class one of its members) rejects, and
// must agree with it exactly when no '*' or '+' is followed by anything but
// more of them. The shell-style check and matcher are compared the same way
// with a reading of their rules into elements, matched by a table over every
// pattern and name position. Strings are handed over in buffers of their
// exact size, so a read past a terminating NUL is caught.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

using arq::fuzzing::Require;

// ---- The syntax check, as a grammar ---------------------------------------
//   pattern := atom*
//   atom    := '\' any | '[' class | other
//   class   := ']'                      an empty class
//            | END                      open: -3
//            | item* ']'                items until ']'
//   item    := char ('-' char)?         a range's end must exist and not be ']' (-2)
//   char    := '\' any | any            '\' at the end leaves the class open (-3)
// Each reader answers the position after what it read, or an error code.
struct Read {
    size_t next;
    int16_t error;  // 0 when read
};

constexpr int16_t TRAILING_ESCAPE = -1;
constexpr int16_t OPEN_RANGE = -2;
constexpr int16_t OPEN_CLASS = -3;

Read ClassChar(const std::string& p, size_t at) {
    if (p[at] != '\\') return {at + 1, 0};
    if (at + 1 == p.size()) return {at, OPEN_CLASS};
    return {at + 2, 0};
}

Read Item(const std::string& p, size_t at) {
    Read first = ClassChar(p, at);
    if (first.error != 0) return first;
    if (first.next == p.size() || p[first.next] != '-') return first;
    size_t end = first.next + 1;
    if (end == p.size() || p[end] == ']') return {end, OPEN_RANGE};
    return ClassChar(p, end);
}

Read Items(const std::string& p, size_t at) {
    if (at == p.size()) return {at, OPEN_CLASS};
    if (p[at] == ']') return {at + 1, 0};
    Read item = Item(p, at);
    if (item.error != 0) return item;
    return Items(p, item.next);
}

Read Class(const std::string& p, size_t at) {  // at: just after '['
    if (at == p.size()) return {at, OPEN_CLASS};
    if (p[at] == ']') return {at + 1, 0};
    return Items(p, at);
}

int16_t Check(const std::string& p, size_t at = 0) {
    if (at == p.size()) return 0;
    Read atom{at + 1, 0};
    if (p[at] == '\\')
        atom = at + 1 == p.size() ? Read{at, TRAILING_ESCAPE} : Read{at + 2, 0};
    else if (p[at] == '[')
        atom = Class(p, at + 1);
    if (atom.error != 0) return atom.error;
    return Check(p, atom.next);
}

// ---- The matcher's elements -----------------------------------------------
enum class Kind { Star, Plus, One, Class, Literal };

struct Element {
    Kind kind;
    char literal = 0;
    bool negated = false;
    std::vector<std::pair<signed char, signed char>> ranges;  // single characters as x-x
};

// A class from its '[' on: '!' or '^' right behind it negates; items run to
// the first ']' or the end of the pattern; an item followed by '-' and one
// more character is a range (so "[A-]" holds the range A to ']'). The matcher
// gives '\' no meaning.
size_t ParseClass(const std::string& p, size_t at, Element& e) {
    size_t i = at + 1;
    if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
        e.negated = true;
        ++i;
    }
    while (i < p.size() && p[i] != ']') {
        auto low = static_cast<signed char>(p[i]);
        if (i + 2 < p.size() && p[i + 1] == '-') {
            e.ranges.emplace_back(low, static_cast<signed char>(p[i + 2]));
            i += 3;
        } else {
            e.ranges.emplace_back(low, low);
            i += 1;
        }
    }
    return i < p.size() ? i + 1 : i;
}

std::vector<Element> Elements(const std::string& p) {
    std::vector<Element> out;
    size_t i = 0;
    while (i < p.size()) {
        Element e{};
        switch (p[i]) {
            case '*':
                e.kind = Kind::Star;
                ++i;
                break;
            case '+':
                e.kind = Kind::Plus;
                ++i;
                break;
            case '?':
                e.kind = Kind::One;
                ++i;
                break;
            case '[':
                e.kind = Kind::Class;
                i = ParseClass(p, i, e);
                break;
            default:
                e.kind = Kind::Literal;
                e.literal = p[i];
                ++i;
        }
        out.push_back(e);
    }
    return out;
}

// Ranges compare as signed bytes: 0x80 and up sort below ASCII.
bool Fits(const Element& e, char c) {
    auto value = static_cast<signed char>(c);
    bool in = false;
    for (const auto& [low, high] : e.ranges) in = in || (low <= value && value <= high);
    return in != e.negated;
}

bool Takes(const Element& e, char c) {
    return e.kind == Kind::Literal ? e.literal == c : Fits(e, c);
}

// The forward scan's rules, one element at a time. pending counts the '*'
// and '+' waiting to absorb name characters.
bool Scan(const std::vector<Element>& p, size_t i, const std::string& n, size_t j, int pending) {
    if (i == p.size() || j == n.size()) {
        // Pending wildcards take the rest of the name; trailing stars match nothing.
        if (pending > 0) j = n.size();
        while (i < p.size() && p[i].kind == Kind::Star) ++i;
        return i == p.size() && j == n.size();
    }
    const Element& e = p[i];
    switch (e.kind) {
        case Kind::Star:
            return Scan(p, i + 1, n, j, pending + 1);
        case Kind::Plus:
            return Scan(p, i + 1, n, j + 1, pending + 1);
        case Kind::One:
            return Scan(p, i + 1, n, j + 1, pending > 0 ? pending - 1 : 0);
        default:
            if (pending == 0) return Takes(e, n[j]) && Scan(p, i + 1, n, j + 1, 0);
            // Resolved at the first character that fits, and only there.
            for (size_t k = j; k < n.size(); ++k)
                if (Takes(e, n[k])) return Scan(p, i + 1, n, k + 1, 0);
            return false;
    }
}

// What the elements mean when every way of matching is tried: '+' is one
// character and then a star; a star either ends here or takes one more
// character. Each pair of positions is worked out once (memo: -1 not yet,
// 0 no, 1 yes), so the cost is the product of the two lengths.
class Glob {
  public:
    Glob(const std::vector<Element>& elements, const std::string& n) : n_(n) {
        for (const Element& e : elements) {
            if (e.kind == Kind::Plus) {
                Element one{}, star{};
                one.kind = Kind::One;
                star.kind = Kind::Star;
                p_.push_back(one);
                p_.push_back(star);
            } else {
                p_.push_back(e);
            }
        }
        memo_.assign((p_.size() + 1) * (n_.size() + 1), -1);
    }
    bool Matches() { return From(0, 0); }

  private:
    bool From(size_t i, size_t j) {
        signed char& known = memo_[i * (n_.size() + 1) + j];
        if (known < 0) known = Work(i, j) ? 1 : 0;
        return known == 1;
    }
    bool Work(size_t i, size_t j) {
        if (i == p_.size()) return j == n_.size();
        const Element& e = p_[i];
        switch (e.kind) {
            case Kind::Star:
                return From(i + 1, j) || (j < n_.size() && From(i, j + 1));
            case Kind::One:
                return j < n_.size() && From(i + 1, j + 1);
            default:
                return j < n_.size() && Takes(e, n_[j]) && From(i + 1, j + 1);
        }
    }
    std::vector<Element> p_;
    const std::string& n_;
    std::vector<signed char> memo_;
};

// No '*' or '+' with anything but '*' or '+' after it: then no pending
// wildcard ever has to choose where to stop.
bool WildcardsOnlyAtEnd(const std::vector<Element>& p) {
    bool seen = false;
    for (const Element& e : p) {
        bool wild = e.kind == Kind::Star || e.kind == Kind::Plus;
        if (seen && !wild) return false;
        seen = seen || wild;
    }
    return true;
}

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// A heap copy of exactly text plus its NUL.
std::unique_ptr<char[]> Exact(const std::string& text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

int16_t LibraryMatch(const std::string& pattern, const std::string& name, std::string* patternAfter,
                     std::string* nameAfter) {
    auto p = Exact(pattern);
    auto n = Exact(name);
    int16_t result = arq::UpperCaseAndMatch(p.get(), n.get());
    *patternAfter = p.get();
    *nameAfter = n.get();
    return result;
}

void CheckOne(const std::string& pattern, const std::string& name) {
    auto exact = Exact(pattern);
    Require(arq::CheckPattern(exact.get()) == Check(pattern), "CheckPattern of '" + pattern + "'");
    Require(arq::HasWildcards(exact.get()) == (pattern.find_first_of("*?[+") != std::string::npos),
            "HasWildcards");

    const std::string rules = pattern == "*.*" ? "*" : Upper(pattern);
    const std::string upperName = Upper(name);
    const std::vector<Element> elements = Elements(rules);
    const bool scan = Scan(elements, 0, upperName, 0, 0);
    std::string patternAfter, nameAfter;
    const int16_t result = LibraryMatch(pattern, name, &patternAfter, &nameAfter);
    const std::string what = "UpperCaseAndMatch '" + pattern + "' on '" + name + "'";
    Require(result == (scan ? 0 : -1), what + ": against the rules");
    Require(patternAfter == rules, what + ": the pattern afterwards");
    Require(nameAfter == upperName, what + ": the name afterwards");
    // The backtracking meaning costs the product of the lengths: kept to
    // strings that fit a name of the format.
    if (elements.size() <= 256 && upperName.size() <= 256) {
        const bool glob = Glob(elements, upperName).Matches();
        Require(!scan || glob, what + ": accepted a name the pattern does not describe");
        if (WildcardsOnlyAtEnd(elements)) Require(scan == glob, what + ": no choice to make");
    }

    // Matching again changes nothing: the upper-cased strings match alike.
    std::string again, againName;
    Require(LibraryMatch(patternAfter, nameAfter, &again, &againName) == result,
            what + ": a second match");

    // Without name conversion the name is compared as given.
    arq::convertNames = false;
    const bool rawScan = Scan(elements, 0, name, 0, 0);
    Require(LibraryMatch(pattern, name, &patternAfter, &nameAfter) == (rawScan ? 0 : -1),
            what + ": names not converted");
    Require(nameAfter == name, what + ": an unconverted name was changed");
    arq::convertNames = true;
}

// ---- Shell-style patterns ------------------------------------------------
// Elements: '*', or one character out of a set ('?' all of them, a class its
// members, anything else itself). A '[' whose class never closes is itself;
// the check refuses it, and a '\' that ends the pattern.
struct ShellElement {
    bool star = false;
    bool fits[256] = {};
};

struct ShellReading {
    std::vector<ShellElement> elements;
    int16_t check = 0;
};

// The class at p[at] ('['): its members into fits and the position after
// its ']', or 0 when it is not closed.
size_t ShellClassInto(const std::string& p, size_t at, bool* fits) {
    size_t i = at + 1;
    bool negated = i < p.size() && (p[i] == '!' || p[i] == '^');
    if (negated) ++i;
    bool members[256] = {};
    bool first = true;
    while (first || (i < p.size() && p[i] != ']')) {
        first = false;
        if (i < p.size() && p[i] == '\\') ++i;
        if (i >= p.size()) return 0;
        auto low = static_cast<unsigned char>(p[i++]);
        unsigned char high = low;
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
            ++i;
            if (p[i] == '\\') ++i;
            if (i >= p.size()) return 0;
            high = static_cast<unsigned char>(p[i++]);
        }
        for (unsigned c = low; c <= high; ++c) members[c] = true;
    }
    if (i >= p.size()) return 0;
    for (int c = 0; c < 256; ++c) fits[c] = members[c] != negated;
    return i + 1;
}

ShellReading ReadShell(const std::string& p) {
    ShellReading reading;
    for (size_t i = 0; i < p.size();) {
        ShellElement e;
        if (p[i] == '*') {
            e.star = true;
            ++i;
        } else if (p[i] == '?') {
            for (bool& f : e.fits) f = true;
            ++i;
        } else if (p[i] == '[' && ShellClassInto(p, i, e.fits) != 0) {
            i = ShellClassInto(p, i, e.fits);
        } else if (p[i] == '\\' && i + 1 < p.size()) {
            e.fits[static_cast<unsigned char>(p[i + 1])] = true;
            i += 2;
        } else {
            // A '\' at the end is itself to the matcher.
            if (p[i] == '\\' && reading.check == 0) reading.check = arq::PATTERN_TRAILING_ESCAPE;
            if (p[i] == '[' && reading.check == 0) reading.check = arq::PATTERN_OPEN_CLASS;
            e.fits[static_cast<unsigned char>(p[i])] = true;
            ++i;
        }
        reading.elements.push_back(e);
    }
    return reading;
}

// matches[k][j]: elements from k on match the name from j on.
bool ShellTable(const std::vector<ShellElement>& elements, const std::string& name) {
    const size_t n = name.size();
    std::vector<std::vector<char>> matches(elements.size() + 1, std::vector<char>(n + 1, 0));
    matches[elements.size()][n] = 1;
    for (size_t k = elements.size(); k-- > 0;) {
        for (size_t j = n + 1; j-- > 0;) {
            const ShellElement& e = elements[k];
            if (e.star)
                matches[k][j] = matches[k + 1][j] || (j < n && matches[k][j + 1]);
            else
                matches[k][j] =
                    j < n && e.fits[static_cast<unsigned char>(name[j])] && matches[k + 1][j + 1];
        }
    }
    return matches[0][0] != 0;
}

void CheckShellOne(const std::string& pattern, const std::string& name) {
    const ShellReading reading = ReadShell(pattern);
    auto p = Exact(pattern);
    auto n = Exact(name);
    Require(arq::CheckShellPattern(p.get()) == reading.check,
            "CheckShellPattern of '" + pattern + "'");
    if (reading.elements.size() > 256 || name.size() > 256) return;
    const bool expected = ShellTable(reading.elements, name);
    Require(arq::MatchShellPattern(p.get(), n.get()) == (expected ? 0 : -1),
            "MatchShellPattern '" + pattern + "' on '" + name + "'");
    Require(pattern == p.get() && name == n.get(), "MatchShellPattern changed its strings");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = arq::fuzzing::Bytes(data, size);
    const size_t split = input.find('\0');
    const std::string pattern = input.substr(0, split);
    std::string name = split == std::string::npos ? "" : input.substr(split + 1);
    name = name.substr(0, name.find('\0'));
    CheckOne(pattern, name);
    // Names are patterns too when they are typed in: the other way round.
    CheckOne(name, pattern);
    CheckShellOne(pattern, name);
    CheckShellOne(name, pattern);
    arq::ResetAllState();
    return 0;
}
