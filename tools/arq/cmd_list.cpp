// arq list: every entry header in archive order (or those the patterns
// select, chosen by the library from the headers alone), as text or JSON; a
// walk that ends early still shows what came before it, and then says why it
// ended.
#include <cstdio>

#include "archive_check.h"
#include "command_support.h"
#include "commands.h"
#include "interruption.h"
#include "launcher_archive.h"
#include "list_format.h"
#include "messages.h"
#include "paths.h"

namespace arqtool {

namespace {

// A test job only marks what it selects: the listing runs no pass.
int16_t QueueSelection(const char* pattern, const char*) {
    return arq::ArqAddTestJob(pattern);
}

}  // namespace

int RunList(const Options& options) {
    ArchiveName name;
    std::string error;
    if (!ResolveNamed(options, name, error) || !CheckReadable(name, error) ||
        !ReadThroughPayload(name, error)) {
        if (options.json && !options.quiet)
            PrintListJson(stdout,
                          options.archiveShown.empty() ? ArchiveFileName(options.archive)
                                                       : options.archiveShown,
                          {}, error);
        Error(error);
        return EXIT_FAILED;
    }
    const bool selecting = !options.operands.empty();
    std::vector<std::string> patterns;
    if (selecting && !LibraryPatterns(options.operands, patterns)) return EXIT_USAGE;
    std::vector<ListedEntry> entries, all;
    int16_t result;
    {
        // Patterns are matched as extract matches them: stored directories
        // kept, case-keeping names exactly.
        LibrarySession session;
        uint16_t flags = arq::ARQ_OPEN_READ_ONLY;
        if (selecting) flags |= arq::ARQ_OPEN_RECURSE | arq::ARQ_OPEN_KEEP_CASE;
        if (!OpenArchive(session, name, flags)) return EXIT_FAILED;
        if (!selecting) {
            result = session.List(entries);
        } else {
            if (int status = QueueJobs(patterns, "", QueueSelection, options.operands);
                status != EXIT_OK)
                return status;
            result = session.ListSelected(entries);
            // A walk that ended early is told from every header before the
            // end, selected or not: only then are they all read again.
            if (result != arq::ARQ_OK && result != arq::ARQ_ABORTED &&
                session.List(all) == arq::ARQ_ABORTED)
                result = arq::ARQ_ABORTED;
        }
    }
    if (result == arq::ARQ_ABORTED) return ReportInterruption("");
    std::string problem =
        DescribeScanEnd(result, selecting ? all : entries, ArchiveSize(name), name);
    if (selecting && entries.empty() && problem.empty())
        problem = "no entry of " + name.shown + " matches the given patterns";
    if (!options.quiet) {
        if (options.json)
            PrintListJson(stdout, name.shown, entries, problem);
        else if (!entries.empty() || problem.empty())
            PrintListText(stdout, entries, options.verbose);
    }
    if (!problem.empty()) {
        Error(problem);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

}  // namespace arqtool
