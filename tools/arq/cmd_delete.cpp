// arq delete: drops the matching entries; the library rewrites the archive
// through its temporary archive and replaces it only after a clean pass.
#include <cstdio>

#include "archive_check.h"
#include "command_support.h"
#include "commands.h"
#include "interruption.h"
#include "launcher_archive.h"
#include "leftover_files.h"
#include "messages.h"
#include "paths.h"
#include "progress_display.h"

namespace arqtool {

namespace {

// Deletes the entries that match the patterns, or with dryRun only says which ones would go.
// RunDelete resolves the archive and turns the operands into library patterns, and the dry run
// then returns before any archive is opened for writing. A real delete sets the temporary
// directory, opens the archive, queues the patterns through QueueDelete, executes them and closes
// the session, in that order. The outcome is judged after the session's block has ended, from the
// results of Execute and Close and the events gathered in the PassReport.
int16_t QueueDelete(const char* pattern, const char*) {
    return arq::ArqAddDeleteJob(pattern);
}

}  // namespace

int RunDelete(const Options& options) {
    ArchiveName name;
    if (!ResolveReadable(options, name, nullptr)) return EXIT_FAILED;
    if (name.launcher) {
        Error(LauncherNotChanged(name));
        return EXIT_USAGE;
    }
    std::vector<std::string> patterns;
    if (!LibraryPatterns(options.operands, patterns)) return EXIT_USAGE;
    if (options.dryRun) {
        // The entries a delete would take, found by the library's own rules in
        // a pass that only reads.
        std::vector<std::string> selected;
        PassReport selection;
        int status = EXIT_OK;
        if (!SelectEntries(options, name, patterns, selected, selection, status)) return status;
        std::string problem = PassProblem(arq::ARQ_OK, selection, name);
        if (!problem.empty()) {
            Error(problem + "; nothing would be deleted");
            return EXIT_FAILED;
        }
        if (selected.empty()) {
            Error("no entry of " + name.shown + " matches the given patterns");
            return EXIT_FAILED;
        }
        std::vector<ListedEntry> all;
        uint64_t size = 0;
        ReadArchive(name, all, size);
        if (!options.quiet) {
            for (const std::string& entry : selected)
                std::printf("would delete: %s\n", entry.c_str());
            int count = static_cast<int>(selected.size());
            std::printf("%s: would delete %d %s%s; nothing was changed\n", name.shown.c_str(),
                        count, count == 1 ? "entry" : "entries",
                        selected.size() == all.size()
                            ? ", leaving no entry: the archive file would be removed"
                            : "");
        }
        return EXIT_OK;
    }
    DisplayChoice choice = ChooseDisplay(options);
    PassReport report;
    int16_t result, closed;
    {
        LibrarySession session;
        // The temporary directory is a setting the next open uses.
        if (!UseTempDirectory(options)) return EXIT_FAILED;
        uint16_t flags = arq::ARQ_OPEN_RECURSE | arq::ARQ_OPEN_KEEP_CASE;
        if (options.wait) flags |= arq::ARQ_OPEN_WAIT;
        auto leftovers = FindWriterLeftovers(name.onDisk, options.tempDirectory);
        if (!OpenArchive(session, name, flags)) return EXIT_FAILED;
        WarnAboutLeftovers(leftovers);
        if (int status = QueueJobs(patterns, "", QueueDelete, options.operands); status != EXIT_OK)
            return status;
        ProgressDisplay display(choice.entryLines, false, options.verbose, false);
        result = session.Execute(report, &display);
        closed = session.Close();
    }
    if (result == arq::ARQ_ABORTED || closed == arq::ARQ_ABORTED)
        return ReportInterruption(name.shown + " is unchanged");
    int deleted = report.Count(arq::ARQ_EVENT_ENTRY_DONE, arq::ARQ_KIND_DELETE);
    std::string problem = PassProblem(result, report, name);
    if (problem.empty() && closed != arq::ARQ_OK)
        problem =
            "cannot put the new archive in place of " + name.shown + ": " + ResultWords(closed);
    if (!problem.empty()) {
        Error(problem + "; " + name.shown + " is unchanged");
        return EXIT_FAILED;
    }
    if (ProblemCount(report) > 0) return EXIT_FAILED;
    if (deleted == 0) {
        Error("no entry of " + name.shown +
              " matches the given patterns; the archive is unchanged");
        return EXIT_FAILED;
    }
    // The library removes an archive that is left without entries; the user
    // learns that the file is gone, not just that entries are.
    bool removed = ArchiveIsGone(name);
    if (!options.quiet)
        std::printf("%s: deleted %d %s%s\n", name.shown.c_str(), deleted,
                    deleted == 1 ? "entry" : "entries",
                    removed ? "; no entry was left, so the archive file was removed" : "");
    return EXIT_OK;
}

}  // namespace arqtool
