// Resolving library names on a case-sensitive host, once per operation: the
// name is walked component by component from a directory descriptor, each
// component looked up in its directory's case-folded index, and the operation
// then works on the descriptor of the final directory and the final name, so
// nothing can be swapped between a lookup and its use. A name below a
// directory handle that is open (PlatDirOpen) starts from that handle, so it
// means the directory that was opened, whatever has happened to its path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "posix_internal.h"

namespace arq::posix {
namespace {

bool IsDotName(const char* start, size_t length) {
    return (length == 1 && start[0] == '.') || (length == 2 && start[0] == '.' && start[1] == '.');
}

// The spelling to use for one component of dirfd: the entry's own when one
// matches ignoring case, else the component as given. Exact names are their
// own spelling, so a caller that does not ask whether the entry exists (the
// operation that follows finds out itself) costs no lookup.
Resolution Spell(int dirfd, const char* start, size_t length, char* spelling, bool* exists) {
    bool ignored = false;
    const bool asked = exists != nullptr;
    if (!asked) exists = &ignored;
    *exists = false;
    if (length > NAME_SIZE - 1) return Resolution::TooLong;
    std::memcpy(spelling, start, length);
    spelling[length] = '\0';
    if (IsDotName(start, length)) {
        *exists = true;
        return Resolution::Ok;
    }
    if (!asked && ExactNames()) return Resolution::Ok;
    switch (IndexLookup(dirfd, start, length, spelling)) {
        case Match::One:
            *exists = true;
            return Resolution::Ok;
        case Match::None:
            return Resolution::Ok;
        case Match::Several:
            return Resolution::Ambiguous;
        case Match::Unreadable:
            return Resolution::Unreadable;
    }
    return Resolution::Unreadable;
}

// Spell, for a walk that gives up when it fails: current is closed then.
Resolution SpellOrClose(int current, const char* start, size_t length, char* spelling,
                        bool* exists) {
    Resolution spelled = Spell(current, start, length, spelling, exists);
    if (spelled != Resolution::Ok) close(current);
    return spelled;
}

// Opens the directory component of dirfd; links are followed only when
// follow is set.
int OpenDirectory(int dirfd, const char* name, bool follow) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    return openat(dirfd, name, flags);
}

Resolution FromErrno() {
    switch (errno) {
        case ENOENT:
            return Resolution::Missing;
        case ENOTDIR:
        case ELOOP:
            return Resolution::NotDirectory;
        case ENAMETOOLONG:
            return Resolution::TooLong;
        default:
            return Resolution::Unreadable;
    }
}

// Walks text (components between separators) from the directory open at
// start, which it takes over. Every component but the last must be a
// directory; the last is left to the caller in out->leaf, or with a trailing
// separator (or no component at all) out->leaf is "." for the directory itself.
Resolution Walk(int start, const char* text, bool follow, Resolved* out) {
    int current = start;
    const char* p = text;
    while (IsSeparator(*p)) ++p;
    for (;;) {
        const char* begin = p;
        while (*p != '\0' && !IsSeparator(*p)) ++p;
        size_t length = static_cast<size_t>(p - begin);
        bool trailing = IsSeparator(*p);
        while (IsSeparator(*p)) ++p;
        if (length == 0) {
            std::memcpy(out->leaf, ".", 2);
            break;
        }
        // Whether a component is there, opening it (or what the caller does
        // with the last one) says.
        char spelling[NAME_SIZE];
        Resolution spelled = SpellOrClose(current, begin, length, spelling, nullptr);
        if (spelled != Resolution::Ok) return spelled;
        if (*p == '\0' && !trailing) {
            std::memcpy(out->leaf, spelling, std::strlen(spelling) + 1);
            break;
        }
        int next = OpenDirectory(current, spelling, follow);
        if (next < 0) {
            Resolution failed = FromErrno();
            close(current);
            return failed;
        }
        close(current);
        current = next;
    }
    out->dirfd = current;
    return Resolution::Ok;
}

}  // namespace

Resolution ResolveName(const char* name, Resolved* out) {
    out->dirfd = -1;
    out->leaf[0] = '\0';
    if (name == nullptr || name[0] == '\0') return Resolution::Invalid;
    const char* p = name;
    bool drive = ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
    if (drive) p += 2;
    if (*p == '\0' && !drive) return Resolution::Invalid;
    if (std::strlen(p) >= HOST_PATH_SIZE) return Resolution::TooLong;

    const char* rest = p;
    int start = OpenLiveDirectoryFor(p, &rest);
    if (start < 0) {
        start = open(IsSeparator(*p) ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (start < 0) return Resolution::Unreadable;
    }
    return Walk(start, rest, true, out);
}

Resolution ResolveBeneath(int base, const char* relative, bool create, int* dirfd) {
    *dirfd = -1;
    if (relative == nullptr || IsSeparator(relative[0]) || std::strchr(relative, ':') != nullptr)
        return Resolution::Invalid;
    int current = fcntl(base, F_DUPFD_CLOEXEC, 0);
    if (current < 0) return Resolution::Unreadable;
    const char* p = relative;
    while (*p != '\0') {
        const char* begin = p;
        while (*p != '\0' && !IsSeparator(*p)) ++p;
        size_t length = static_cast<size_t>(p - begin);
        while (IsSeparator(*p)) ++p;
        // Nothing below a handle may lead back out of it.
        if (length == 0 || IsDotName(begin, length)) {
            close(current);
            return Resolution::Invalid;
        }
        char spelling[NAME_SIZE];
        bool exists = false;
        Resolution spelled = SpellOrClose(current, begin, length, spelling, &exists);
        if (spelled != Resolution::Ok) return spelled;
        if (!exists && create) {
            if (FaultHit(PlatFaultOp::MakeDirectory) || mkdirat(current, spelling, 0777) != 0) {
                if (errno != EEXIST) {
                    Resolution failed = FromErrno();
                    close(current);
                    return failed;
                }
            } else {
                IndexNoteAdded(current, spelling);
            }
        }
        int next = OpenDirectory(current, spelling, false);
        close(current);
        if (next < 0) return FromErrno();
        current = next;
    }
    *dirfd = current;
    return Resolution::Ok;
}

void ReleaseResolved(Resolved* resolved) {
    if (resolved->dirfd >= 0) close(resolved->dirfd);
    resolved->dirfd = -1;
}

Resolution SpellLeaf(int dirfd, const char* name, char* spelling, bool* exists) {
    if (exists != nullptr) *exists = false;
    if (name == nullptr || name[0] == '\0') return Resolution::Invalid;
    for (const char* p = name; *p != '\0'; ++p)
        if (IsSeparator(*p) || *p == ':') return Resolution::Invalid;
    size_t length = std::strlen(name);
    if (IsDotName(name, length)) return Resolution::Invalid;
    return Spell(dirfd, name, length, spelling, exists);
}

}  // namespace arq::posix
