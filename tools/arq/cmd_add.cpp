// arq add and arq create. Everything that can be known before the archive is
// touched is checked first: the files exist and can be read, their names can
// be stored, and the new archive stays inside the format's limits even if no
// byte compresses. Then one writable session lists the planned files, each
// with the name it is stored under and the id the walk saw, and the library
// rewrites the archive with exactly those.
#include <arq.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <type_traits>

#include "archive_check.h"
#include "command_support.h"
#include "commands.h"
#include "exact_lookups.h"
#include "interruption.h"
#include "launcher_archive.h"
#include "leftover_files.h"
#include "messages.h"
#include "name_list.h"
#include "password.h"
#include "paths.h"
#include "platform/console_services.h"
#include "progress_display.h"
#include "reproducible.h"
#include "tree_walk.h"

namespace arqtool {

namespace {

constexpr uint64_t HEADER_BYTES = arq::ARQ_HEADER_SIZE;  // also the end marker's size

// The size of the archive file; 0 when it cannot be had.
uint64_t ArchiveFileSize(const ArchiveName& name) {
    ExactLookups exact;
    arq::StatRecord record{};
    return arq::PlatStat(name.library.c_str(), &record) == 0 ? record.size : 0;
}

// The directory part of a library-form path and its last name.
void SplitLibraryPath(const std::string& path, std::string& directory, std::string& leaf) {
    size_t cut = path.find_last_of("\\/");
    // The root keeps its separator: "\\" alone, or after a drive.
    bool root = cut == 0 || (cut == 2 && path[1] == ':');
    directory = cut == std::string::npos ? "." : path.substr(0, root ? cut + 1 : cut);
    leaf = cut == std::string::npos ? path : path.substr(cut + 1);
}

// Which file the archive is, when it exists, so that the walk never adds it.
bool ArchiveFileId(const ArchiveName& name, arq::ArqFileId& id) {
    ExactLookups exact;
    std::string directory, leaf;
    SplitLibraryPath(name.library, directory, leaf);
    arq::PlatDir* dir = arq::PlatDirOpen(directory.c_str());
    arq::PlatDirEntry entry{};
    bool found = dir != nullptr && arq::PlatStatEntryAt(dir, leaf.c_str(), true, &entry) == 0;
    arq::PlatDirClose(dir);
    if (found) id = arq::ArqFileId{entry.id.device, entry.id.inode};
    return found;
}

// The canonical host path of the current directory; empty when unknown.
std::string CurrentDirectoryPath() {
    arq::PlatDir* here = arq::PlatDirOpen(".");
    char path[4097];
    bool known = here != nullptr && arq::PlatDirPath(here, path, sizeof path) == 0;
    arq::PlatDirClose(here);
    return known ? std::string(path) : std::string();
}

// A host path made absolute against the current directory, by its text.
std::string Absolute(const std::string& path, const std::string& current) {
    if (path.empty() || path[0] == '/' || current.empty()) return path;
#ifdef _WIN32
    if (path[0] == '\\' || (path.size() > 1 && path[1] == ':')) return path;
#endif
    return current + (current.back() == '/' ? "" : "/") + path;
}

// The archive's file name as text, whichever type ArchiveName keeps it in.
template <typename Path>
std::string PathText(const Path& path) {
    if constexpr (std::is_same_v<Path, std::string>)
        return path;
    else
        return path.string();
}

// The plain words of a failure of the host.
std::string ErrnoWords(int error) {
    std::string text = std::strerror(error);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] + 32);
    return text;
}

// -C DIR: the current directory becomes DIR, opened by its handle.
bool ChangeDirectory(const std::string& directory, std::string& error) {
    ExactLookups exact;
    std::string library, why;
    if (!ToLibraryForm(directory, library, why)) {
        error = "cannot change to the directory " + directory + ": " + why;
        return false;
    }
    arq::PlatDir* dir = arq::PlatDirOpen(library.c_str());
    int failure = errno;
    bool changed = dir != nullptr && arq::PlatSetCurrentDirectory(dir) == 0;
    if (dir != nullptr) failure = errno;
    arq::PlatDirClose(dir);
    if (!changed)
        error = "cannot change to the directory " + directory + ": " +
                ErrnoWords(failure != 0 ? failure : ENOENT);
    return changed;
}

// The old entries an add replaces, as the library tells names apart: a new
// case-keeping name replaces an old case-keeping entry of exactly its name
// and an upper-case one of its name ignoring case; upper-case names (DOS
// names) replace any entry of their name ignoring case.
class OldEntries {
  public:
    OldEntries(const std::vector<ListedEntry>& old, bool keepCase) : keepCase_(keepCase) {
        for (const ListedEntry& e : old) {
            if (Exact(e))
                exact_.emplace(e.name, &e);
            else
                ignoringCase_.emplace(UpperCase(e.name), &e);
        }
    }
    bool Exact(const ListedEntry& e) const {
        return keepCase_ && e.hostSystem == arq::ARQ_HOST_CASE_KEEPING;
    }
    // An old entry the new entry of that stored name replaces, or null.
    const ListedEntry* ReplacedBy(const std::string& stored) const {
        if (auto it = exact_.find(stored); it != exact_.end()) return it->second;
        auto it = ignoringCase_.find(UpperCase(stored));
        return it != ignoringCase_.end() ? it->second : nullptr;
    }

  private:
    bool keepCase_;
    std::multimap<std::string, const ListedEntry*> exact_, ignoringCase_;
};

// The size the new archive can reach at most: compression never makes an
// entry larger than the file, so storing every file is the worst case.
uint64_t WorstCaseSize(uint64_t oldSize, bool replaceAll, const std::vector<ListedEntry>& old,
                       const AddPlan& plan, bool keepCase, int& replaced) {
    std::set<std::string> stored, storedUpper;
    for (const PlannedFile& f : plan.files) {
        stored.insert(f.stored);
        storedUpper.insert(UpperCase(f.stored));
    }
    OldEntries entries(old, keepCase);
    uint64_t size = oldSize == 0 || replaceAll ? HEADER_BYTES : oldSize;
    replaced = 0;
    for (const ListedEntry& e : old) {
        bool taken = entries.Exact(e) ? stored.count(e.name) != 0
                                      : storedUpper.count(UpperCase(e.name)) != 0;
        if (replaceAll || !taken) continue;
        ++replaced;
        uint64_t entry = HEADER_BYTES + e.name.size() + e.compressedSize;
        size = size > entry ? size - entry : 0;
    }
    for (const PlannedFile& f : plan.files) size += HEADER_BYTES + f.stored.size() + f.size;
    return size;
}

// Makes the file of a new archive, empty and in the user's spelling (the
// library upper-cases the names it makes), exclusively: when another arq made
// it first, this one adds to it like to any existing archive, after the lock.
// An archive that stays empty is removed by the library when it closes.
bool MakeNewArchive(ArchiveName& name, bool create) {
    std::FILE* made = arq::console::OpenPath(name.onDisk, "wbx");
    if (made != nullptr) {
        std::fclose(made);
        return true;
    }
    if (errno != EEXIST) {
        Error("cannot create archive " + name.shown + ": " + std::strerror(errno));
        return false;
    }
    if (create) {
        Error(name.shown +
              " exists already: use 'arq add' to add to it, or 'arq create --force' "
              "to replace it");
        return false;
    }
    return true;
}

// The entries of the archive the open session holds locked and the size
// they take, or a message when it cannot be added to. An empty file holds
// nothing and is a new archive (also one that another arq has just made).
bool ReadLocked(LibrarySession& session, const ArchiveName& name, std::vector<ListedEntry>& entries,
                uint64_t& size, std::string& error) {
    int16_t listed = session.List(entries);
    size = HEADER_BYTES;  // the end marker
    for (const ListedEntry& e : entries) size += HEADER_BYTES + e.name.size() + e.compressedSize;
    if (listed == arq::ARQ_OK) return true;
    error = DescribeScanEnd(listed, entries, ArchiveFileSize(name), name) + "; nothing was added";
    return false;
}

std::string TooLarge(const ArchiveName& name, uint64_t worst) {
    return "cannot add to " + name.shown + ": the archive could reach " + std::to_string(worst) +
           " bytes, and archives must stay below 2 GiB; nothing was added";
}

// add -u: keeps in plan only the files that are not in the archive or are
// newer than their entry (by the time the walk saw).
void KeepUpdated(const std::vector<ListedEntry>& old, bool keepCase, AddPlan& plan) {
    OldEntries entries(old, keepCase);
    std::erase_if(plan.files, [&entries](const PlannedFile& f) {
        const ListedEntry* e = entries.ReplacedBy(f.stored);
        return e != nullptr && f.modTime <= static_cast<int64_t>(e->fileTime);
    });
}

// Hands the library the plan: each file under its stored name, with the id
// the walk saw, so that a file swapped meanwhile is left out unread.
int QueuePlanned(const AddPlan& plan) {
    for (const PlannedFile& f : plan.files) {
        uint16_t flags = f.throughLink ? arq::ARQ_ADD_FOLLOW_LINK : 0;
        int16_t queued = arq::ArqAddListedFile(f.path.c_str(), f.stored.c_str(), &f.id, flags);
        if (queued != arq::ARQ_OK) {
            Error("cannot add " + EscapeName(f.disk) + ": the library refused it (" +
                  ResultWords(queued) + "); nothing was added");
            return EXIT_FAILED;
        }
    }
    return EXIT_OK;
}

// The planning rules the options give.
bool RulesOf(const Options& options, PlanRules& rules, std::string& error) {
    rules.keepStoredDirectories = !options.flat && !options.keepPaths;
    rules.keepPaths = options.keepPaths;
    rules.keepCase = !options.dosNames;
    rules.hidden = !options.noHidden;
    rules.dereference = options.dereference || options.dereferenceOutside;
    rules.dereferenceOutside = options.dereferenceOutside;
    for (const std::string& pattern : options.excludes) rules.excludes.Add(pattern);
    for (const std::string& file : options.excludeFiles)
        if (!rules.excludes.AddFromFile(file, error)) return false;
    return true;
}

// What was left out and why: each warning names the path; notes with -v.
void ReportLeftOut(const AddPlan& plan, bool verbose) {
    for (const std::string& warning : plan.warnings) Warning(warning);
    // A time an entry cannot hold is stored as the nearest it can, and said.
    for (const PlannedFile& file : plan.files)
        if (std::string clamped = ClampedTimeWarning(EscapeName(file.disk), file.modTime);
            !clamped.empty())
            Warning(clamped);
    if (verbose) {
        for (const std::string& note : plan.notes) std::printf("left out %s\n", note.c_str());
        std::printf("%s\n", NOT_KEPT_NOTE);
    }
}

// add --dry-run: what the add would store, from the archive as it is now
// (read without its lock; a writer may still change it before a real add).
int DryRunAdd(const Options& options, const ArchiveName& name, bool keepCase, AddPlan& plan) {
    const bool create = options.command == Command::Create;
    std::vector<ListedEntry> old;
    uint64_t oldSize = 0;
    if (name.exists && ArchiveFileSize(name) > 0) {
        std::string problem = ReadArchive(name, old, oldSize);
        if (!problem.empty()) {
            Error(problem + "; nothing would be added");
            return EXIT_FAILED;
        }
        oldSize = HEADER_BYTES;
        for (const ListedEntry& e : old) oldSize += HEADER_BYTES + e.name.size() + e.compressedSize;
    }
    bool replaceAll = create && !old.empty();
    if (options.update && !replaceAll) KeepUpdated(old, keepCase, plan);
    int replaced = 0;
    uint64_t worst = WorstCaseSize(oldSize, replaceAll, old, plan, keepCase, replaced);
    if (worst > arq::ARQ_MAX_ARCHIVE_SIZE) {
        Error(TooLarge(name, worst));
        return EXIT_FAILED;
    }
    OldEntries present(old, keepCase);
    if (!options.quiet) {
        if (replaceAll)
            std::printf("would drop the %zu entries of %s\n", old.size(), name.shown.c_str());
        for (const PlannedFile& f : plan.files)
            std::printf("would %s: %s\n",
                        !replaceAll && present.ReplacedBy(f.stored) != nullptr ? "replace" : "add",
                        DisplayName(f.stored).c_str());
        int count = static_cast<int>(plan.files.size());
        std::printf("%s: would add %d %s", name.shown.c_str(), count,
                    count == 1 ? "file" : "files");
        if (replaced > 0) std::printf(" (%d replaced)", replaced);
        if (!plan.warnings.empty()) std::printf(" (%zu left out)", plan.warnings.size());
        std::printf("; nothing was changed\n");
    }
    return plan.warnings.empty() ? EXIT_OK : EXIT_FAILED;
}

}  // namespace

int RunAdd(const Options& givenOptions) {
    Options options = givenOptions;
    const bool create = options.command == Command::Create;
    ArchiveName name;
    std::string error;
    if (!ResolveNamed(options, name, error)) {
        Error(error);
        return EXIT_FAILED;
    }
    if (name.launcher) {
        Error(LauncherNotChanged(name));
        return EXIT_USAGE;
    }
    // --mtime or SOURCE_DATE_EPOCH: a reproducible add (reproducible.h).
    NewestTime newest;
    if (!ChooseNewestTime({options.mtimeGiven, options.mtime}, newest, error)) {
        Error(error + "; nothing was added");
        return EXIT_USAGE;
    }
    // --files-from: the list is named from where arq was started, like the
    // archive; the names in it count as names on the command line (after
    // those), relative to -C DIR like them.
    if (!options.filesFrom.empty()) {
        std::vector<std::string> listed;
        if (!ReadNameList(options.filesFrom, options.nullSeparated, listed, error)) {
            Error(error + "; nothing was added");
            return EXIT_FAILED;
        }
        if (listed.empty() && options.operands.empty()) {
            Error("nothing to add: the list of names " +
                  (options.filesFrom == "-" ? "standard input" : EscapeName(options.filesFrom)) +
                  " is empty");
            return EXIT_FAILED;
        }
        options.operands.insert(options.operands.end(), listed.begin(), listed.end());
    }
    // With -C the files are read from another directory; the archive and the
    // temporary directory stay where the user named them.
    if (!options.baseDirectory.empty()) {
        std::string why;
        std::string current = CurrentDirectoryPath();
        std::string onDisk = Absolute(PathText(name.onDisk), current);
        name.onDisk = onDisk;
        if (!ToLibraryForm(onDisk, name.library, why)) {
            Error("cannot use the archive name " + name.shown + ": " + why);
            return EXIT_FAILED;
        }
        if (!options.tempDirectory.empty())
            options.tempDirectory = Absolute(options.tempDirectory, current);
    }

    // What can be told before the archive is locked is told now: an archive
    // that create must not touch, files that cannot be stored, or files that
    // do not fit even into a new archive. What the archive holds is read only
    // under its lock, since another writer may change it until then.
    bool emptyFile = false;
    if (name.exists) {
        ExactLookups exact;
        arq::StatRecord record{};
        emptyFile = arq::PlatStat(name.library.c_str(), &record) == 0 &&
                    (record.mode & 0x8000) != 0 && record.size == 0;
    }
    if (name.exists && create && !options.force && !emptyFile) {
        Error(name.shown +
              " exists already: use 'arq add' to add to it, or 'arq create --force' to "
              "replace it");
        return EXIT_FAILED;
    }

    std::string password;
    if (!options.dryRun && !GetPassword(options, true, password, error)) {
        Error(error);
        return EXIT_FAILED;
    }

    if (!options.baseDirectory.empty() && !ChangeDirectory(options.baseDirectory, error)) {
        Error(error);
        return EXIT_FAILED;
    }
    PlanRules rules;
    if (!RulesOf(options, rules, error)) {
        Error(error + "; nothing was added");
        return EXIT_FAILED;
    }
    // A new archive is no file of the walk's; the library never adds the
    // archive or its temporary archive either way.
    rules.excludeArchive = ArchiveFileId(name, rules.archive);
    AddPlan plan;
    bool planned = PlanAdd(options.operands, rules, plan, error);
    ReportLeftOut(plan, options.verbose);
    if (!planned) {
        Error(error + "; nothing was added");
        return EXIT_FAILED;
    }
    if (newest.on) MakeReproducible(plan, newest.seconds);

    if (options.dryRun) return DryRunAdd(options, name, rules.keepCase, plan);

    std::vector<ListedEntry> old;
    int replaced = 0;
    uint64_t worst = WorstCaseSize(0, false, old, plan, rules.keepCase, replaced);
    if (worst > arq::ARQ_MAX_ARCHIVE_SIZE) {
        Error(TooLarge(name, worst));
        return EXIT_FAILED;
    }

    DisplayChoice choice = ChooseDisplay(options);
    // Kept paths are the walked paths themselves, which recursion would
    // measure from a base instead.
    uint16_t flags = NamingFlags(rules);
    if (rules.hidden) flags |= arq::ARQ_OPEN_HIDDEN;
    if (options.wait) flags |= arq::ARQ_OPEN_WAIT;
    PassReport report;
    int16_t result, closed;
    {
        LibrarySession session;
        if (!UseTempDirectory(options)) return EXIT_FAILED;
        if (!name.exists && !MakeNewArchive(name, create)) return EXIT_FAILED;
        auto leftovers = FindWriterLeftovers(name.onDisk, options.tempDirectory);
        if (!OpenArchive(session, name, flags)) return EXIT_FAILED;
        WarnAboutLeftovers(leftovers);
        uint64_t oldSize = 0;
        if (!ReadLocked(session, name, old, oldSize, error)) {
            Error(error);
            return EXIT_FAILED;
        }
        name.exists = !old.empty();
        if (create && !options.force && !old.empty()) {
            Error(name.shown +
                  " exists already (another process made it meanwhile); nothing "
                  "was added");
            return EXIT_FAILED;
        }
        // create --force: the old entries go in the same pass that writes the
        // new ones, so the old archive stays until the new one is complete.
        bool replaceAll = create && !old.empty();
        if (options.update) KeepUpdated(old, rules.keepCase, plan);
        if (plan.files.empty()) {
            // Nothing changed since the last add: the archive stays untouched.
            if (!options.quiet)
                std::printf("%s: added 0 files (every entry is up to date)\n", name.shown.c_str());
            return plan.warnings.empty() ? EXIT_OK : EXIT_FAILED;
        }
        worst = WorstCaseSize(oldSize, replaceAll, old, plan, rules.keepCase, replaced);
        if (worst > arq::ARQ_MAX_ARCHIVE_SIZE) {
            Error(TooLarge(name, worst));
            return EXIT_FAILED;
        }
        if (!SetPassword(password)) return EXIT_FAILED;
        if (newest.on) arq::ArqSetReproducible(true, newest.seconds);
        if (options.threads != 0) arq::ArqSetThreads(static_cast<uint16_t>(options.threads));
        if (options.level != 0) arq::ArqSetLevel(static_cast<uint16_t>(options.level));
        if (replaceAll && arq::ArqAddDeleteJob("*") != arq::ARQ_OK) {
            Error("cannot replace " + name.shown + ": the library refused the job");
            return EXIT_FAILED;
        }
        if (int status = QueuePlanned(plan); status != EXIT_OK) return status;
        ProgressDisplay display(choice.entryLines, choice.bars, options.verbose, !password.empty());
        // The library says only that a write failed; a full disk is named as
        // extraction names it.
        std::string receiving = name.library;
        std::string why;
        if (!options.tempDirectory.empty() && ToLibraryForm(options.tempDirectory, receiving, why))
            receiving += "\\X";
        display.SetFailureText([receiving](const EntryEvent& e) {
            return e.kind == arq::ARQ_KIND_ADD
                       ? FullDiskText(e.name, e.result, receiving, e.originalSize)
                       : std::string();
        });
        // Events name each file by the path it was listed under, exactly.
        std::map<std::string, ProgressDisplay::AddName> names;
        for (const PlannedFile& f : plan.files)
            names[ProgressDisplay::AddKey(f.path, true)] = {f.stored, f.disk};
        display.SetAddNames(std::move(names), true);
        if (replaceAll) display.HideDeletes();
        uint64_t planned = 0;
        for (const PlannedFile& f : plan.files) planned += f.size;
        display.SetTotal(planned);
        result = session.Execute(report, &display);
        closed = session.Close();
    }

    if (result == arq::ARQ_ABORTED || closed == arq::ARQ_ABORTED)
        return ReportInterruption(name.exists ? name.shown + " is unchanged"
                                              : "no archive was made");
    int added = report.Count(arq::ARQ_EVENT_ENTRY_DONE, arq::ARQ_KIND_ADD);
    // A file that changed after the walk is left out like the files the
    // plan left out; any other skip ends the pass without a commit.
    int changed =
        result == arq::ARQ_OK ? report.Count(arq::ARQ_EVENT_ENTRY_SKIPPED, arq::ARQ_KIND_ADD) : 0;
    int problems = ProblemCount(report) - changed;
    size_t leftOut = plan.warnings.size() + static_cast<size_t>(changed);
    std::string problem;
    if (result != arq::ARQ_OK) {
        // The library commits only a clean pass: the archive is as it was.
        problem = PassProblem(result, report, name);
        std::string kept = name.exists ? name.shown + " is unchanged" : "no archive was made";
        if (!problem.empty())
            problem += "; " + kept;
        else if (problems > 0)
            problem = "nothing was added; " + kept;
        else
            problem = "nothing was added: " + ResultWords(result) + "; " + kept;
    } else if (closed != arq::ARQ_OK) {
        problem = "cannot put the new archive in place of " + name.shown + ": " +
                  ResultWords(closed) + (name.exists ? " (the old archive is kept)" : "");
    } else if (problems == 0 && added + changed < static_cast<int>(plan.files.size())) {
        problem = "only " + std::to_string(added) + " of " + std::to_string(plan.files.size()) +
                  " files were added to " + name.shown;
    }
    if (!problem.empty()) {
        Error(problem);
        return EXIT_FAILED;
    }
    if (!options.quiet) {
        std::printf("%s: added %d %s", name.shown.c_str(), added, added == 1 ? "file" : "files");
        if (replaced > 0) std::printf(" (%d replaced)", replaced);
        if (problems > 0) std::printf(", %d failed", problems);
        if (leftOut > 0) std::printf(", %zu left out", leftOut);
        std::printf("\n");
    }
    return problems == 0 && leftOut == 0 ? EXIT_OK : EXIT_FAILED;
}

}  // namespace arqtool
