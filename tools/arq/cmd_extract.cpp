// arq extract: unpacks the matching entries into the current directory or
// the one given, with or without their stored directories.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "archive_check.h"
#include "command_support.h"
#include "commands.h"
#include "interruption.h"
#include "leftover_files.h"
#include "messages.h"
#include "paths.h"
#include "platform/console_services.h"
#include "progress_display.h"
#include "staging.h"

namespace arqtool {

namespace fs = std::filesystem;

namespace {

int16_t QueueExtract(const char* pattern, const char* destination) {
    return arq::ArqAddJob(pattern, destination);
}

// The host systems of the archive's entries, by path ('/' between names).
using EntryHosts = std::map<std::string, uint16_t>;

constexpr uint16_t HOST_CASE_KEEPING = 3;

std::string LowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool IsCaseKeeping(const std::string& path, const EntryHosts& hosts) {
    auto it = hosts.find(path);
    return it != hosts.end() && it->second == HOST_CASE_KEEPING;
}

// The name an entry is written under below the destination: a case-keeping
// one as stored, an upper-case one lower-cased with --lower-case.
std::string WrittenName(const std::string& path, bool caseKeeping, bool lowerCase) {
    return lowerCase && !caseKeeping ? LowerCase(path) : path;
}

// The file a written name lands on: with --flat, its file-name part.
std::string TargetOf(const std::string& written, bool flat) {
    return flat ? written.substr(written.find_last_of('/') + 1) : written;
}

// How the file system is asked for an entry's file: exactly for names that
// keep their case (or were lower-cased), ignoring case for upper-case ones.
bool ExactTarget(const std::string& path, const EntryHosts& hosts, bool lowerCase) {
    return lowerCase || IsCaseKeeping(path, hosts);
}

// Where the file system ignores letter case (Windows), names that keep
// their case still meet on disk when they differ only in case.
constexpr bool FILE_NAMES_IGNORE_CASE = fs::path::preferred_separator == '\\';

// A target as two entries' targets are compared: upper-cased wherever the
// lookup or the file system ignores case.
std::string TargetKey(const std::string& target, bool caseKeeping, bool lowerCase) {
    bool exact = !FILE_NAMES_IGNORE_CASE && (lowerCase || caseKeeping);
    return exact ? target : UpperCase(target);
}

// The first two entries, by path, that would be written to one file: names
// that differ only in case where the lookup ignores it, equal names, or (with
// --flat) equal file names from different directories. The later would
// replace the earlier on disk.
bool SameTarget(const std::vector<std::string>& paths, const EntryHosts& hosts, bool flat,
                bool lowerCase, std::string& message) {
    std::map<std::string, std::string> seen;
    for (const std::string& path : paths) {
        std::string name = DisplayName(path);
        bool caseKeeping = IsCaseKeeping(path, hosts);
        std::string target = TargetOf(WrittenName(path, caseKeeping, lowerCase), flat);
        auto [it, fresh] = seen.emplace(TargetKey(target, caseKeeping, lowerCase), name);
        if (fresh) continue;
        message = "entries " + it->second + " and " + name + " would both be written to " +
                  EscapeName(target);
        return true;
    }
    return false;
}

// What an extraction of the whole archive needs to know before it starts,
// gathered in one walk over the headers at eight bytes an entry: a hash of
// each entry's target (as SameTarget keys it), and one entry of each
// directory, for the leftover check afterwards.
struct TargetScan {
    bool flat;
    bool lowerCase;
    std::vector<uint64_t> hashes;
    std::set<std::string> directories;
    std::vector<std::string> onePerDirectory;
};

void ScanTarget(const arq::ArqEntryInfo* entry, void* context) {
    auto* scan = static_cast<TargetScan*>(context);
    const std::string path = PathName(entry->name != nullptr ? entry->name : "");
    const bool caseKeeping = entry->hostSystem == HOST_CASE_KEEPING;
    const std::string written = WrittenName(path, caseKeeping, scan->lowerCase);
    const std::string key = TargetKey(TargetOf(written, scan->flat), caseKeeping, scan->lowerCase);
    uint64_t hash = 14695981039346656037u;
    for (char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    scan->hashes.push_back(hash);
    size_t cut = written.find_last_of('/');
    if (scan->directories.insert(cut == std::string::npos ? "" : written.substr(0, cut)).second)
        scan->onePerDirectory.push_back(written);
}

// Whether two targets' hashes meet: only then is the archive listed in full
// and the names themselves compared.
bool HashesMeet(std::vector<uint64_t>& hashes) {
    std::sort(hashes.begin(), hashes.end());
    return std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end();
}

// Where the library put an entry below the staging directory.
std::string StagedName(const std::string& path, const EntryHosts& hosts, const Options& options) {
    return TargetOf(WrittenName(path, IsCaseKeeping(path, hosts), options.lowerCase), options.flat);
}

struct StagedOutcome {
    int written = 0;
    int kept = 0;
    int passedOver = 0;
    int failed = 0;
};

// -c: each entry's bytes in archive order, nothing else.
StagedOutcome WriteStagedToStdout(const fs::path& staging, const std::vector<EntryEvent>& written,
                                  const EntryHosts& hosts, const Options& options) {
    StagedOutcome outcome;
    if (!arq::console::SetBinaryMode(stdout)) {
        Error("cannot put standard output into binary mode");
        outcome.failed = static_cast<int>(written.size());
        return outcome;
    }
    for (const EntryEvent& entry : written) {
        if (Interrupted()) break;
        std::string why;
        if (CopyFileTo(staging / StagedName(entry.path, hosts, options), stdout, why)) {
            ++outcome.written;
        } else {
            Error("cannot write " + entry.name + " to standard output: " + why);
            // Said once, here, with the entry it hit; not again at the exit.
            std::clearerr(stdout);
            ++outcome.failed;
            break;
        }
    }
    return outcome;
}

bool ReadOnly(const fs::path& path) {
    std::error_code code;
    fs::perms perms = fs::status(path, code).permissions();
    return !code && (perms & fs::perms::owner_write) == fs::perms::none;
}

// -n and -u: each unpacked file is renamed over its target only where the
// rule allows; what stays is reported as kept. A read-only file is passed
// over as in a plain extract.
StagedOutcome MoveStagedIntoPlace(const fs::path& staging, const std::vector<EntryEvent>& written,
                                  const EntryHosts& hosts, const Options& options, bool lines) {
    StagedOutcome outcome;
    fs::path root = options.destination.empty() ? fs::path(".") : HostPath(options.destination);
    for (const EntryEvent& event : written) {
        if (Interrupted()) break;
        const std::string& entry = event.name;
        std::string relative = StagedName(event.path, hosts, options);
        fs::path staged = staging / relative;
        fs::path target;
        if (!ResolveBelow(root, relative, ExactTarget(event.path, hosts, options.lowerCase),
                          target)) {
            Error("refused " + entry + ": its stored name leads through a link or is ambiguous");
            ++outcome.failed;
            continue;
        }
        std::error_code code;
        fs::file_status status = fs::symlink_status(target, code);
        if (fs::exists(status)) {
            if (!fs::is_regular_file(status)) {
                Error("cannot extract " + entry + ": " + target.string() + " is not a file");
                ++outcome.failed;
                continue;
            }
            if (ReadOnly(target)) {
                Warning("passed over " + entry + ": the file there is read-only");
                ++outcome.passedOver;
                continue;
            }
            bool keep = options.keepExisting ||
                        fs::last_write_time(target, code) >= fs::last_write_time(staged, code);
            if (keep) {
                if (lines)
                    std::printf("kept: %s (%s)\n", entry.c_str(),
                                options.keepExisting ? "the file exists"
                                                     : "the file is not older than the entry");
                ++outcome.kept;
                continue;
            }
        }
        fs::create_directories(target.parent_path(), code);
        fs::rename(staged, target, code);
        if (code) {
            Error("cannot put " + entry + " in place: " + Reason(code));
            ++outcome.failed;
            continue;
        }
        if (lines) std::printf("extracting: %s\n", entry.c_str());
        ++outcome.written;
    }
    return outcome;
}

}  // namespace

int RunExtract(const Options& options) {
    ArchiveName name;
    std::string password;
    if (!ResolveReadable(options, name, &password)) return EXIT_FAILED;
    // Extracting everything: two entries meant for one file are refused before
    // anything is written. With patterns the pass itself shows which ones.
    // Entry by entry names and hosts are kept only where they are needed
    // after the pass: to put staged files in place, and to check what
    // patterns chose; a whole archive is checked here once, by hashes.
    const bool staged = options.toStdout || options.keepExisting || options.newer;
    const bool byName = staged || !options.operands.empty();
    TargetScan scan{options.flat, options.lowerCase, {}, {}, {}};
    EntryHosts hosts;
    {
        LibrarySession session;
        if (!OpenArchive(session, name, arq::ARQ_OPEN_READ_ONLY)) return EXIT_FAILED;
        if (options.operands.empty()) session.Visit(ScanTarget, &scan);
        if (byName || HashesMeet(scan.hashes)) {
            std::vector<ListedEntry> listed;
            session.List(listed);
            for (const ListedEntry& e : listed) hosts[PathName(e.name)] = e.hostSystem;
            std::vector<std::string> paths;
            for (const ListedEntry& e : listed) paths.push_back(PathName(e.name));
            std::string clash;
            if (options.operands.empty() &&
                SameTarget(paths, hosts, options.flat, options.lowerCase, clash)) {
                Error("cannot extract " + name.shown + ": " + clash +
                      "; extract them one at a time with patterns, into different directories");
                return EXIT_FAILED;
            }
        }
        scan.hashes.clear();
        scan.hashes.shrink_to_fit();
    }
    std::string destination;
    if (!options.destination.empty()) {
        std::string why;
        if (!ToLibraryForm(options.destination, destination, why)) {
            Error("cannot extract into " + options.destination + ": " + why);
            return EXIT_FAILED;
        }
        std::error_code code;
        if (fs::exists(HostPath(options.destination), code) &&
            !fs::is_directory(HostPath(options.destination), code)) {
            Error("cannot extract into " + options.destination + ": it is not a directory");
            return EXIT_FAILED;
        }
        // Made here so that it keeps the user's spelling (the library would
        // make it in upper case).
        if (!fs::exists(HostPath(options.destination), code) &&
            !fs::create_directories(HostPath(options.destination), code) && code) {
            Error("cannot make the directory " + options.destination + ": " + Reason(code));
            return EXIT_FAILED;
        }
    }
    std::vector<std::string> patterns;
    if (!LibraryPatterns(options.operands, patterns)) return EXIT_USAGE;
    DisplayChoice choice = ChooseDisplay(options);
    // With -c, -n or -u the library unpacks into a private directory and the
    // tool decides what becomes of each file: standard output, or a move into
    // place where the rule allows. Beside the destination, so that the move
    // is a rename; for standard output, in the system's temporary directory.
    StagingDirectory staging;
    if (staged) {
        std::error_code code;
        fs::path parent = options.toStdout              ? fs::temp_directory_path(code)
                          : options.destination.empty() ? fs::path(".")
                                                        : HostPath(options.destination);
        std::string why;
        if (code) why = Reason(code);
        if (code || !staging.Make(parent, why)) {
            Error("cannot make a temporary directory in " + parent.string() + ": " + why);
            return EXIT_FAILED;
        }
        std::string where = options.toStdout ? staging.Path().generic_string()
                            : options.destination.empty()
                                ? staging.Path().filename().string()
                                : options.destination + "/" + staging.Path().filename().string();
        if (options.toStdout) {
            // The system's own temporary directory, not a name the user
            // typed: on Windows it starts with a drive, which the library
            // takes as one.
            destination = where;
            for (char& c : destination)
                if (c == '/') c = '\\';
        } else if (!ToLibraryForm(where, destination, why)) {
            Error("cannot extract into " + where + ": " + why);
            return EXIT_FAILED;
        }
        // Entry lines come after the pass, once it is known what happened;
        // standard output carries nothing but data with -c.
        if (options.toStdout) choice.bars = false;
        choice.entryLines = false;
    }
    uint16_t flags = arq::ARQ_OPEN_READ_ONLY | arq::ARQ_OPEN_KEEP_CASE |
                     (options.flat ? 0 : arq::ARQ_OPEN_RECURSE) |
                     (options.lowerCase ? arq::ARQ_OPEN_LOWER_CASE : 0);
    PassReport report;
    if (byName) {
        report.keep = [](const EntryEvent& e) {
            return e.event == arq::ARQ_EVENT_ENTRY_DONE && e.kind == arq::ARQ_KIND_EXTRACT;
        };
    }
    int16_t result;
    {
        LibrarySession session;
        if (!OpenArchive(session, name, flags)) return EXIT_FAILED;
        if (!SetPassword(password)) return EXIT_FAILED;
        if (int status = QueueJobs(patterns, destination, QueueExtract, options.operands);
            status != EXIT_OK)
            return status;
        ProgressDisplay display(choice.entryLines, choice.bars, options.verbose, !password.empty());
        result = session.Execute(report, &display);
    }
    if (!options.toStdout) {
        std::vector<std::string> reached = std::move(scan.onePerDirectory);
        for (const EntryEvent& e : report.entries) reached.push_back(e.name);
        WarnAboutLeftoversBelow(HostPath(options.destination), reached, options.flat);
    }
    int extracted = report.Count(arq::ARQ_EVENT_ENTRY_DONE, arq::ARQ_KIND_EXTRACT);
    if (result == arq::ARQ_ABORTED)
        return ReportInterruption(staged ? "nothing was extracted"
                                         : std::to_string(extracted) +
                                               (extracted == 1 ? " entry was" : " entries were") +
                                               " extracted in full, the others not at all");
    int passedOver = report.readOnlySkips;
    int problems = ProblemCount(report);
    const std::vector<EntryEvent>& done = report.entries;
    std::vector<std::string> written;
    for (const EntryEvent& e : done) written.push_back(e.path);
    std::string clash;
    if (SameTarget(written, hosts, options.flat, options.lowerCase, clash)) {
        Error(clash + ": the later replaced the earlier");
        ++problems;
    }
    std::string problem = PassProblem(result, report, name);
    if (!problem.empty()) Error(problem);
    int kept = 0;
    if (staged && clash.empty()) {
        StagedOutcome outcome = options.toStdout
                                    ? WriteStagedToStdout(staging.Path(), done, hosts, options)
                                    : MoveStagedIntoPlace(staging.Path(), done, hosts, options,
                                                          choice.entryLines || options.verbose);
        if (Interrupted())
            return ReportInterruption(std::to_string(outcome.written) +
                                      (outcome.written == 1 ? " entry was" : " entries were") +
                                      " extracted in full, the others not at all");
        extracted = outcome.written;
        kept = outcome.kept;
        passedOver += outcome.passedOver;
        problems += outcome.failed;
    }
    if (problem.empty() && problems == 0 && extracted == 0 && passedOver == 0 && kept == 0 &&
        !options.operands.empty()) {
        Error("no entry of " + name.shown + " matches the given patterns");
        return EXIT_FAILED;
    }
    bool ok = problem.empty() && problems == 0;
    if (!options.quiet && !options.toStdout) {
        std::string where = options.destination.empty() ? "" : " into " + options.destination;
        std::printf("%s: extracted %d %s%s", name.shown.c_str(), extracted,
                    extracted == 1 ? "entry" : "entries", where.c_str());
        if (kept > 0) std::printf(", kept %d existing", kept);
        if (passedOver > 0) std::printf(", passed over %d read-only", passedOver);
        if (problems > 0) std::printf(", %d failed", problems);
        if (!problem.empty()) std::printf(", the rest of the archive could not be read");
        std::printf("\n");
    }
    return ok ? EXIT_OK : EXIT_FAILED;
}

}  // namespace arqtool
