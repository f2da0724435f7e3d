// arq add and arq create. Everything that can be known before the archive is
// touched is checked first: the files exist and can be read, their names can
// be stored, and the new archive stays inside the format's limits even if no
// byte compresses. Then one writable session queues an add job per directory
// (or per file named alone) and the library rewrites the archive.
#include <arq.hpp>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "archive_check.h"
#include "command_support.h"
#include "commands.h"
#include "leftover_files.h"
#include "messages.h"
#include "password.h"
#include "paths.h"
#include "platform/console_services.h"
#include "progress_display.h"
#include "tree_walk.h"

namespace arqtool {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t HEADER_BYTES = arq::ARQ_HEADER_SIZE;  // also the end marker's size

int16_t QueueAdd(const char* pattern, const char*) {
    return arq::ArqAddFileJob(pattern);
}

// The size the new archive can reach at most: compression never makes an
// entry larger than the file, so storing every file is the worst case.
uint64_t WorstCaseSize(uint64_t oldSize, bool replaceAll, const std::vector<ListedEntry>& old,
                       const AddPlan& plan, int& replaced) {
    std::set<std::string> stored;
    for (const PlannedFile& f : plan.files) stored.insert(f.stored);
    uint64_t size = oldSize == 0 || replaceAll ? HEADER_BYTES : oldSize;
    replaced = 0;
    for (const ListedEntry& e : old) {
        if (replaceAll || stored.count(e.name) == 0) continue;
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
    std::error_code code;
    uint64_t fileSize = fs::file_size(name.onDisk, code);
    error = DescribeScanEnd(listed, entries, code ? 0 : fileSize, name) + "; nothing was added";
    return false;
}

std::string TooLarge(const ArchiveName& name, uint64_t worst) {
    return "cannot add to " + name.shown + ": the archive could reach " + std::to_string(worst) +
           " bytes, and archives must stay below 2 GiB; nothing was added";
}

// A file's modification time in the seconds entries carry.
int64_t FileSeconds(const fs::path& path) {
    std::error_code code;
    fs::file_time_type time = fs::last_write_time(path, code);
    if (code) return INT64_MAX;  // unknown: taken as changed, so it is added
    auto since = std::chrono::file_clock::to_sys(time).time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

// add -u: keeps in plan only the files that are not in the archive or are
// newer than their entry. The library's jobs take whole directories, so the
// files kept are planned again one by one; their stored names must come out
// as before, or the request is refused rather than storing other names.
bool KeepUpdated(const std::vector<ListedEntry>& old, const PlanRules& rules, AddPlan& plan,
                 std::string& error) {
    std::map<std::string, uint32_t> times;
    for (const ListedEntry& e : old) times[e.name] = e.fileTime;
    std::vector<std::string> operands;
    std::set<std::string> wanted;
    for (const PlannedFile& f : plan.files) {
        auto it = times.find(f.stored);
        if (it != times.end() && FileSeconds(f.disk) <= static_cast<int64_t>(it->second)) continue;
        operands.push_back(f.disk.string());
        wanted.insert(f.stored);
    }
    if (operands.size() == plan.files.size()) return true;
    AddPlan kept;
    if (!operands.empty()) {
        if (!PlanAdd(operands, rules, kept, error)) return false;
        std::set<std::string> stored;
        for (const PlannedFile& f : kept.files) stored.insert(f.stored);
        if (stored != wanted) {
            error =
                "cannot add only the changed files: named one by one they would be stored "
                "under other names; add without -u";
            return false;
        }
    }
    kept.notes = plan.notes;
    plan = std::move(kept);
    return true;
}

// add --dry-run: what the add would store, from the archive as it is now
// (read without its lock; a writer may still change it before a real add).
int DryRunAdd(const Options& options, const ArchiveName& name, const PlanRules& rules,
              AddPlan& plan) {
    const bool create = options.command == Command::Create;
    std::vector<ListedEntry> old;
    uint64_t oldSize = 0;
    std::error_code code;
    if (name.exists && fs::file_size(name.onDisk, code) > 0) {
        std::string problem = ReadArchive(name, old, oldSize);
        if (!problem.empty()) {
            Error(problem + "; nothing would be added");
            return EXIT_FAILED;
        }
        oldSize = HEADER_BYTES;
        for (const ListedEntry& e : old) oldSize += HEADER_BYTES + e.name.size() + e.compressedSize;
    }
    bool replaceAll = create && !old.empty();
    std::string error;
    if (options.update && !replaceAll && !KeepUpdated(old, rules, plan, error)) {
        Error(error);
        return EXIT_FAILED;
    }
    int replaced = 0;
    uint64_t worst = WorstCaseSize(oldSize, replaceAll, old, plan, replaced);
    if (worst > arq::ARQ_MAX_ARCHIVE_SIZE) {
        Error(TooLarge(name, worst));
        return EXIT_FAILED;
    }
    std::set<std::string> present;
    for (const ListedEntry& e : old) present.insert(e.name);
    if (!options.quiet) {
        if (replaceAll)
            std::printf("would drop the %zu entries of %s\n", old.size(), name.shown.c_str());
        for (const PlannedFile& f : plan.files)
            std::printf("would %s: %s\n",
                        !replaceAll && present.count(f.stored) != 0 ? "replace" : "add",
                        DisplayName(f.stored).c_str());
        int count = static_cast<int>(plan.files.size());
        std::printf("%s: would add %d %s", name.shown.c_str(), count,
                    count == 1 ? "file" : "files");
        if (replaced > 0) std::printf(" (%d replaced)", replaced);
        std::printf("; nothing was changed\n");
    }
    return EXIT_OK;
}

}  // namespace

int RunAdd(const Options& givenOptions) {
    Options options = givenOptions;
    const bool create = options.command == Command::Create;
    ArchiveName name;
    std::string error;
    if (!ResolveArchive(options.archive, name, error)) {
        Error(error);
        return EXIT_FAILED;
    }
    // With -C the files are read from another directory; the archive and the
    // temporary directory stay where the user named them.
    if (!options.baseDirectory.empty()) {
        std::string why;
        name.onDisk = fs::absolute(name.onDisk).lexically_normal();
        if (!ToLibraryForm(name.onDisk.generic_string(), name.library, why)) {
            Error("cannot use the archive name " + name.shown + ": " + why);
            return EXIT_FAILED;
        }
        if (!options.tempDirectory.empty())
            options.tempDirectory = fs::absolute(options.tempDirectory).lexically_normal().string();
    }

    // What can be told before the archive is locked is told now: an archive
    // that create must not touch, files that cannot be stored, or files that
    // do not fit even into a new archive. What the archive holds is read only
    // under its lock, since another writer may change it until then.
    std::error_code code;
    bool emptyFile = name.exists && fs::is_regular_file(name.onDisk, code) &&
                     fs::file_size(name.onDisk, code) == 0;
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

    if (!options.baseDirectory.empty()) {
        fs::current_path(options.baseDirectory, code);
        if (code) {
            Error("cannot change to the directory " + options.baseDirectory + ": " + Reason(code));
            return EXIT_FAILED;
        }
    }
    PlanRules rules;
    rules.keepStoredDirectories = !options.flat && !options.keepPaths;
    rules.keepPaths = options.keepPaths;
    // Also a new archive's future file: another arq may make it meanwhile.
    rules.excluded = fs::weakly_canonical(name.onDisk, code);
    if (code) rules.excluded.clear();
    AddPlan plan;
    if (!PlanAdd(options.operands, rules, plan, error)) {
        Error(error + "; nothing was added");
        return EXIT_FAILED;
    }
    if (options.verbose)
        for (const std::string& note : plan.notes) std::printf("left out %s\n", note.c_str());

    if (options.dryRun) return DryRunAdd(options, name, rules, plan);

    std::vector<ListedEntry> old;
    int replaced = 0;
    uint64_t worst = WorstCaseSize(0, false, old, plan, replaced);
    if (worst > arq::ARQ_MAX_ARCHIVE_SIZE) {
        Error(TooLarge(name, worst));
        return EXIT_FAILED;
    }

    DisplayChoice choice = ChooseDisplay(options);
    // Kept paths are the walked paths themselves, which recursion would
    // measure from a base instead.
    uint16_t flags = options.keepPaths ? arq::ARQ_OPEN_KEEP_PATHS
                     : options.flat    ? 0
                                       : arq::ARQ_OPEN_RECURSE;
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
        if (options.update && !KeepUpdated(old, rules, plan, error)) {
            Error(error);
            return EXIT_FAILED;
        }
        if (plan.files.empty()) {
            // Nothing changed since the last add: the archive stays untouched.
            if (!options.quiet)
                std::printf("%s: added 0 files (every entry is up to date)\n", name.shown.c_str());
            return EXIT_OK;
        }
        worst = WorstCaseSize(oldSize, replaceAll, old, plan, replaced);
        if (worst > arq::ARQ_MAX_ARCHIVE_SIZE) {
            Error(TooLarge(name, worst));
            return EXIT_FAILED;
        }
        if (!SetPassword(password)) return EXIT_FAILED;
        if (options.threads != 0) arq::ArqSetThreads(static_cast<uint16_t>(options.threads));
        if (replaceAll && arq::ArqAddDeleteJob("*") != arq::ARQ_OK) {
            Error("cannot replace " + name.shown + ": the library refused the job");
            return EXIT_FAILED;
        }
        if (int status = QueueJobs(plan.jobs, "", QueueAdd, {}); status != EXIT_OK) return status;
        ProgressDisplay display(choice.entryLines, choice.bars, options.verbose, !password.empty());
        std::map<std::string, ProgressDisplay::AddName> names;
        for (const PlannedFile& f : plan.files)
            names[ProgressDisplay::AddKey(f.walked)] = {f.stored, f.disk.string()};
        display.SetAddNames(std::move(names));
        if (replaceAll) display.HideDeletes();
        result = session.Execute(report, &display);
        closed = session.Close();
    }

    int added = report.Count(arq::ARQ_EVENT_ENTRY_DONE, arq::ARQ_KIND_ADD);
    int problems = ProblemCount(report);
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
    } else if (problems == 0 && added < static_cast<int>(plan.files.size())) {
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
        std::printf("\n");
    }
    return problems == 0 ? EXIT_OK : EXIT_FAILED;
}

}  // namespace arqtool
