// Which queued job takes an entry: the pattern rules (classic or shell-style,
// letter case by the entry's host) and the classic rule that a job without
// wildcards is done after its first entry. The execute pass and the listing
// of selected entries both choose here, so they always agree.
#include <cstring>

#include "archive/common/wildcard.h"
#include "archive/session/session.h"
#include "base/ascii_names.h"
#include "base/bounded_string.h"
#include "base/entry_record.h"
#include "base/file_helpers.h"
#include "base/mem.h"
#include "base/switches.h"

namespace arq {
namespace {

// The file-name part of a path, found without changing the path.
const char* NamePart(const char* path) {
    return NamePartOf(path, Separators::Local);
}

// The classic rules. The pattern loses a leading drive and any leading '.'
// and '\'. A pattern with a directory part is matched against the whole
// stored name; otherwise its file-name part is matched against the entry's
// file-name part (with stored directories) or its whole name. With exact, the
// pattern as given is matched with case as it stands.
bool ClassicSelects(char* pattern, const char* storedName, bool keepStoredDirectories, bool exact) {
    if (pattern[0] != '\0' && pattern[1] == ':') pattern += 2;
    while (*pattern == '.' || *pattern == '\\') ++pattern;
    auto matches = [exact](char* p, char* n) {
        return (exact ? MatchPatternExact(p, n) : UpperCaseAndMatch(p, n)) == 0;
    };
    char name[ENTRY_NAME_SIZE];
    BoundedCopy(name, sizeof name, storedName);
    if (std::strchr(pattern, '\\') != nullptr) return matches(pattern, name);
    char* patternPart = const_cast<char*>(NamePart(pattern));
    char* namePart = keepStoredDirectories ? const_cast<char*>(NamePart(name)) : name;
    return matches(patternPart, namePart);
}

// The shell-style rules: '/' separates directories in the pattern (a '\'
// escapes), so the stored name is compared with '/' between its parts. A
// leading drive, "/" and "./" are dropped; otherwise the directory rule is
// the classic one. Without exact, case is ignored as the classic matcher
// ignores it: the pattern was upper-cased when queued, and the name is too.
bool ShellSelects(const char* pattern, const char* storedName, bool keepStoredDirectories,
                  bool exact) {
    if (pattern[0] != '\0' && pattern[1] == ':') pattern += 2;
    for (;;) {
        if (pattern[0] == '/') {
            ++pattern;
        } else if (pattern[0] == '.' && pattern[1] == '/') {
            pattern += 2;
        } else {
            break;
        }
    }
    char name[ENTRY_NAME_SIZE];
    BoundedCopy(name, sizeof name, storedName);
    for (char* c = name; *c != '\0'; ++c) {
        if (*c == '\\') *c = '/';
        if (!exact && convertNames) *c = UpperAscii(*c);
    }
    if (std::strchr(pattern, '/') != nullptr) return MatchShellPattern(pattern, name) == 0;
    const char* namePart = name;
    if (keepStoredDirectories) {
        const char* slash = std::strrchr(name, '/');
        if (slash != nullptr) namePart = slash + 1;
    }
    return MatchShellPattern(pattern, namePart) == 0;
}

bool PatternSelects(JobSpec* job, const char* storedName, bool exact) {
    const ArchiveSession& session = Session();
    exact = exact && job->casePattern != nullptr;
    char* pattern = exact ? job->casePattern : job->pattern;
    if (session.shellPatterns)
        return ShellSelects(pattern, storedName, session.keepStoredDirectories, exact);
    return ClassicSelects(pattern, storedName, session.keepStoredDirectories, exact);
}

}  // namespace

JobSpec* ChooseJob(const char* storedName, uint16_t hostSystem, bool replaced) {
    const ArchiveSession& session = Session();
    bool exact = ExactEntryNames(hostSystem);
    for (JobSpec* job = session.jobs; job != nullptr; job = job->next) {
        if (job->operation == JobOperation::Add) {
            if (replaced) return job;
            continue;
        }
        if (PatternSelects(job, storedName, exact)) return job;
    }
    return nullptr;
}

bool NoteEntryTaken(JobSpec* job) {
    if (!Session().shellPatterns && !HasWildcards(job->pattern))
        job->operation = JobOperation::Done;
    for (const JobSpec* j = Session().jobs; j != nullptr; j = j->next)
        if (j->operation != JobOperation::Done) return false;
    return true;
}

namespace {

struct SelectedVisit {
    ArqEntryVisitor visit;
    void* context;
};

void VisitIfSelected(const ArqEntryInfo* entry, void* context) {
    auto* selected = static_cast<SelectedVisit*>(context);
    JobSpec* job = ChooseJob(entry->name, entry->hostSystem, false);
    if (job == nullptr) return;
    switch (job->operation) {
        case JobOperation::Extract:
        case JobOperation::Test:
            NoteEntryTaken(job);
            break;
        case JobOperation::Delete:
            break;
        default:
            return;
    }
    selected->visit(entry, selected->context);
}

}  // namespace

int16_t ListSelectedEntries(ArqEntryVisitor visit, void* context) {
    if (visit == nullptr) return ARQ_BAD_ARGUMENT;
    const ArchiveSession& session = Session();
    if (!session.ready) return ARQ_BAD_ARCHIVE;
    // The done rule marks jobs as the listing goes; what they were is put
    // back afterwards, so the jobs stay queued for the execute pass.
    size_t count = 0;
    for (const JobSpec* job = session.jobs; job != nullptr; job = job->next) ++count;
    auto* operations = static_cast<JobOperation*>(MemAlloc(sizeof(JobOperation) * (count + 1)));
    if (operations == nullptr) return ARQ_NO_MEMORY;
    size_t i = 0;
    for (const JobSpec* job = session.jobs; job != nullptr; job = job->next)
        operations[i++] = job->operation;
    SelectedVisit selected{visit, context};
    int16_t result = ListArchiveEntries(VisitIfSelected, &selected);
    i = 0;
    for (JobSpec* job = session.jobs; job != nullptr; job = job->next)
        job->operation = operations[i++];
    MemFree(operations);
    return result;
}

}  // namespace arq
