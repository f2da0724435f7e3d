// arq extract: unpacks the matching entries into the current directory or
// the one given, with or without their stored directories; -n, -u and
// --overwrite are the library's extract modes, -c its data sink, all in one
// pass over the archive, after what the entries claim has been weighed
// against the free space and --max-size. Refused entries are named and counted.
#include <arq.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive_check.h"
#include "command_support.h"
#include "commands.h"
#include "exact_lookups.h"
#include "interruption.h"
#include "leftover_files.h"
#include "messages.h"
#include "paths.h"
#include "platform/console_services.h"
#include "platform/platform.h"
#include "progress_display.h"

namespace arqtool {

namespace {

int16_t QueueExtract(const char* pattern, const char* destination) {
    return arq::ArqAddJob(pattern, destination);
}

// The host systems of the archive's entries, by path ('/' between names).
using EntryHosts = std::map<std::string, uint16_t>;

std::string LowerCase(std::string text) {
    for (char& c : text) c = LowerAscii(c);
    return text;
}

bool IsCaseKeeping(const std::string& path, const EntryHosts& hosts) {
    auto it = hosts.find(path);
    return it != hosts.end() && it->second == arq::ARQ_HOST_CASE_KEEPING;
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

// Where the names are Windows's, names that keep their case still meet on
// disk when they differ only in case, or in trailing dots and blanks, which
// the system takes off.
#ifdef _WIN32
constexpr bool WINDOWS_FILE_NAMES = true;
#else
constexpr bool WINDOWS_FILE_NAMES = false;
#endif

// A target as two entries' targets are compared: as Windows tells files
// apart there (WindowsFileKey), elsewhere upper-cased wherever the lookup
// ignores case.
std::string TargetKey(const std::string& target, bool caseKeeping, bool lowerCase) {
    if (WINDOWS_FILE_NAMES) return WindowsFileKey(target);
    return lowerCase || caseKeeping ? target : UpperCase(target);
}

// The first two entries, by path, that would be written to one file: names
// that differ only in case where the lookup ignores it (or in trailing dots
// and blanks on Windows), equal names, or (with --flat) equal file names from
// different directories. The later would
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
    const bool caseKeeping = entry->hostSystem == arq::ARQ_HOST_CASE_KEEPING;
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

// -c: the library hands each entry's bytes over as they are decoded; they go
// straight to standard output, flushed piece by piece so that a full disk or
// a closed pipe shows at the entry it hit.
struct StandardOutput {
    std::string failedEntry;  // shown name of the entry a write failed on
    std::string cause;        // the system's words for it
};

bool WriteToStandardOutput(const char* name, const void* data, size_t size, void* context) {
    auto* out = static_cast<StandardOutput*>(context);
    errno = 0;
    if (std::fwrite(data, 1, size, stdout) == size && std::fflush(stdout) == 0) return true;
    out->failedEntry = DisplayName(name);
    out->cause = errno != 0 ? std::strerror(errno) : "write error";
    // Said once, with the entry it hit; not again at the exit.
    std::clearerr(stdout);
    return false;
}

// The destination as the user named it: an existing directory, or made here
// one component at a time so that it keeps the user's spelling (the library
// would make it in upper case). Looked up exactly, as typed.
bool PrepareDestination(const std::string& shown, const std::string& library) {
    ExactLookups exact;
    auto isDirectory = [](const std::string& path, bool* exists) {
        arq::StatRecord record{};
        *exists = arq::PlatStat(path.c_str(), &record) == 0;
        return *exists && (record.mode & 0x4000) != 0;
    };
    bool exists = false;
    if (isDirectory(library, &exists)) return true;
    if (exists) {
        Error("cannot extract into " + shown + ": it is not a directory");
        return false;
    }
    // A UNC path's server and share are where it starts, as a drive is.
    size_t first = 1;
    if (library.rfind("\\\\", 0) == 0) {
        size_t server = library.find('\\', 2);
        size_t share = server == std::string::npos ? server : library.find('\\', server + 1);
        first = share == std::string::npos ? library.size() + 1 : share + 1;
    }
    for (size_t end = first; end <= library.size(); ++end) {
        if (end < library.size() && library[end] != '\\') continue;
        std::string part = library.substr(0, end);
        if (part.back() == ':' || part.back() == '\\') continue;  // a drive, a root
        if (isDirectory(part, &exists)) continue;
        errno = 0;
        if (!exists && arq::PlatMakeDirectory(part.c_str()) == 0) continue;
        std::string why = exists       ? "a file is in the way"
                          : errno != 0 ? std::strerror(errno)
                                       : "it cannot be made";
        Error("cannot make the directory " + shown + ": " + why);
        return false;
    }
    return true;
}

// "300.0 MiB" for a count of bytes: what a user reads at a glance, the exact
// count beside it where it matters.
std::string SizeText(uint64_t bytes) {
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

// Whether the entries the jobs would take may be written at all: no more
// than --max-size, and (files, not standard output) no more than the free
// space of the destination, or of the directory it will be made in. Told
// once, before anything is written; false after saying why.
bool ExpansionFits(const Options& options, const ArchiveName& name, const std::string& destination,
                   const arq::ArqExtractPlan& plan) {
    const std::string exact =
        plan.totalBytes < 1024 ? "" : " (" + std::to_string(plan.totalBytes) + " bytes)";
    const std::string total = SizeText(plan.totalBytes) + exact + " in " +
                              std::to_string(plan.entries) +
                              (plan.entries == 1 ? " entry" : " entries");
    if (plan.totalBytes > options.maxSize) {
        Error("refusing to extract " + name.shown + ": it would unpack to " + total +
              ", more than --max-size allows (" + std::to_string(options.maxSize) +
              " bytes); nothing was written");
        return false;
    }
    if (options.toStdout) return true;
    const std::string where = destination.empty() ? "." : destination;
    int64_t free = arq::PlatFreeSpace(where.c_str());
    if (free < 0 || plan.totalBytes <= static_cast<uint64_t>(free)) return true;
    const std::string shown =
        options.destination.empty() ? "the current directory" : options.destination;
    Error("not enough disk space to extract " + name.shown + ": it would unpack to " + total +
          ", and " + shown + " has " + SizeText(static_cast<uint64_t>(free)) +
          " free; nothing was written");
    return false;
}

// The events an extraction keeps: the refusals, to count them, and with
// keepWritten also the entries written.
bool KeepRefusals(const EntryEvent& e) {
    return e.event == arq::ARQ_EVENT_ENTRY_FAILED && IsRefusal(e.result);
}
bool IsWritten(const EntryEvent& e) {
    return e.event == arq::ARQ_EVENT_ENTRY_DONE && e.kind == arq::ARQ_KIND_EXTRACT;
}
bool KeepRefusalsAndWritten(const EntryEvent& e) {
    return KeepRefusals(e) || IsWritten(e);
}

}  // namespace

int RunExtract(const Options& options) {
    ArchiveName name;
    std::string password;
    if (!ResolveReadable(options, name, &password)) return EXIT_FAILED;
    // -c, -n and -u are modes of the library's one pass: it decides, file by
    // file through the destination's handles, what is written, and the tool
    // reads the archive no other time.
    const bool moded = options.toStdout || options.keepExisting || options.newer;
    // A plain extraction of everything refuses two entries meant for one
    // file before anything is written; with patterns the pass itself shows
    // which ones. Entry by entry names and hosts are kept only where they are
    // needed after the pass, to check what patterns chose; a whole archive is
    // checked here once, by hashes.
    const bool byName = !moded && !options.operands.empty();
    std::string destination;
    if (!options.destination.empty()) {
        std::string why;
        if (!ToLibraryForm(options.destination, destination, why)) {
            Error("cannot extract into " + options.destination + ": " + why);
            return EXIT_FAILED;
        }
    }
    std::vector<std::string> patterns;
    if (!LibraryPatterns(options.operands, patterns)) return EXIT_USAGE;
    uint16_t flags = arq::ARQ_OPEN_READ_ONLY | arq::ARQ_OPEN_KEEP_CASE |
                     (options.flat ? 0 : arq::ARQ_OPEN_RECURSE) |
                     (options.lowerCase ? arq::ARQ_OPEN_LOWER_CASE : 0);
    TargetScan scan{options.flat, options.lowerCase, {}, {}, {}};
    EntryHosts hosts;
    int16_t planned = arq::ARQ_OK;
    uint64_t plannedBytes = 0;
    {
        LibrarySession session;
        if (!OpenArchive(session, name, flags)) return EXIT_FAILED;
        if (!moded) {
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
                          "; extract them one at a time with patterns, into different "
                          "directories");
                    return EXIT_FAILED;
                }
            }
            scan.hashes.clear();
            scan.hashes.shrink_to_fit();
        }
        // What the entries claim is weighed before anything is written, the
        // destination not even made: an archive of a few kilobytes may claim
        // gigabytes. A walk that ends early is left to the pass to describe.
        if (!SetPassword(password)) return EXIT_FAILED;
        if (int status = QueueJobs(patterns, destination, QueueExtract, options.operands);
            status != EXIT_OK)
            return status;
        arq::ArqExtractPlan plan{};
        planned = arq::ArqPlanExtraction(&plan);
        plannedBytes = plan.totalBytes;
        if (!ExpansionFits(options, name, destination, plan)) return EXIT_FAILED;
    }
    // An archive whose walk ends before its first entry (no archive at all,
    // or damaged there) is told once, before the destination is made.
    if (planned != arq::ARQ_OK && planned != arq::ARQ_ABORTED) {
        std::vector<ListedEntry> entries;
        uint64_t size = 0;
        std::string described = ReadArchive(name, entries, size);
        if (entries.empty() && !described.empty()) {
            Error(described);
            return EXIT_FAILED;
        }
    }
    if (!options.destination.empty() && !PrepareDestination(options.destination, destination))
        return EXIT_FAILED;
    DisplayChoice choice = ChooseDisplay(options);
    // Standard output carries nothing but data with -c.
    if (options.toStdout) {
        choice.bars = false;
        choice.entryLines = false;
        if (!arq::console::SetBinaryMode(stdout)) {
            Error("cannot put standard output into binary mode");
            return EXIT_FAILED;
        }
    }
    uint16_t mode = arq::ARQ_EXTRACT_REPLACE;
    if (options.keepExisting) mode = arq::ARQ_EXTRACT_KEEP_EXISTING;
    if (options.newer) mode = arq::ARQ_EXTRACT_NEWER;
    if (options.overwrite) mode = arq::ARQ_EXTRACT_OVERWRITE;
    PassReport report;
    // The refusals, to count them; the names of the entries written, for the
    // directories the leftover check looks into and for what patterns chose.
    report.keep = (byName || moded) && !options.toStdout ? KeepRefusalsAndWritten : KeepRefusals;
    StandardOutput output;
    int16_t result;
    {
        LibrarySession session;
        if (!OpenArchive(session, name, flags)) return EXIT_FAILED;
        if (!SetPassword(password)) return EXIT_FAILED;
        // The settings last until the session closes.
        if (options.toStdout)
            arq::ArqSetExtractSink(WriteToStandardOutput, &output);
        else
            arq::ArqSetExtractMode(mode);
        if (int status = QueueJobs(patterns, destination, QueueExtract, options.operands);
            status != EXIT_OK)
            return status;
        ProgressDisplay display(choice.entryLines, choice.bars, options.verbose, !password.empty());
        if (choice.bars && planned == arq::ARQ_OK) display.SetTotal(plannedBytes);
        display.SetFailureText([&output](const EntryEvent& e) {
            return e.result == arq::ARQ_WRITE_ERROR && e.name == output.failedEntry
                       ? "cannot write " + e.name + " to standard output: " + output.cause
                       : std::string();
        });
        result = session.Execute(report, &display);
    }
    if (!options.toStdout) {
        // One entry of each directory written into is enough: each is
        // looked at once.
        std::vector<std::string> reached = std::move(scan.onePerDirectory);
        std::set<std::string> directories;
        for (const EntryEvent& e : report.entries)
            if (IsWritten(e) &&
                directories.insert(e.name.substr(0, e.name.find_last_of('/') + 1)).second)
                reached.push_back(e.name);
        WarnAboutLeftoversBelow(options.destination, reached, options.flat);
    }
    int extracted = report.Count(arq::ARQ_EVENT_ENTRY_DONE, arq::ARQ_KIND_EXTRACT);
    if (result == arq::ARQ_ABORTED) {
        // On standard output the entry the stop cut short is half written.
        std::string count =
            std::to_string(extracted) + (extracted == 1 ? " entry was" : " entries were");
        return ReportInterruption(options.toStdout
                                      ? count + " written to standard output in full"
                                      : count + " extracted in full, the others not at all");
    }
    int passedOver = report.readOnlySkips;
    int kept = report.keptSkips;
    int refused = 0;
    for (const EntryEvent& e : report.entries)
        if (KeepRefusals(e)) ++refused;
    int problems = ProblemCount(report);
    std::string clash;
    if (byName) {
        std::vector<std::string> written;
        for (const EntryEvent& e : report.entries)
            if (IsWritten(e)) written.push_back(e.path);
        if (SameTarget(written, hosts, options.flat, options.lowerCase, clash)) {
            Error(clash + ": the later replaced the earlier");
            ++problems;
        }
    }
    std::string problem = PassProblem(result, report, name);
    if (!problem.empty()) Error(problem);
    if (problem.empty() && problems == 0 && extracted == 0 && passedOver == 0 && kept == 0 &&
        !options.operands.empty()) {
        Error("no entry of " + name.shown + " matches the given patterns");
        return EXIT_FAILED;
    }
    // A file passed over for being read-only is one the user asked for and
    // did not get.
    bool ok = problem.empty() && problems == 0 && passedOver == 0;
    // A walk that ended before any entry leaves nothing to sum up: the one
    // message (not an archive, damaged at its first header) says it all.
    bool reachedNone = extracted == 0 && problems == 0 && passedOver == 0 && kept == 0;
    if (!options.quiet && !options.toStdout && !(reachedNone && !problem.empty())) {
        std::string where = options.destination.empty() ? "" : " into " + options.destination;
        std::printf("%s: extracted %d %s%s", name.shown.c_str(), extracted,
                    extracted == 1 ? "entry" : "entries", where.c_str());
        if (kept > 0) std::printf(", kept %d existing", kept);
        if (passedOver > 0)
            std::printf(", passed over %d read-only (--overwrite replaces %s)", passedOver,
                        passedOver == 1 ? "it" : "them");
        if (refused > 0) std::printf(", refused %d", refused);
        if (problems > refused) std::printf(", %d failed", problems - refused);
        if (!problem.empty()) std::printf(", the rest of the archive could not be read");
        std::printf("\n");
    }
    return ok ? EXIT_OK : EXIT_FAILED;
}

}  // namespace arqtool
