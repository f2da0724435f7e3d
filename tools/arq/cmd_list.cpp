// arq list: every entry header in archive order (or those the patterns
// select), as text or JSON; a walk that ends early still shows what came
// before it, and then says why it ended.
#include <cstdio>
#include <filesystem>

#include "archive_check.h"
#include "command_support.h"
#include "commands.h"
#include "interruption.h"
#include "launcher_archive.h"
#include "list_format.h"
#include "messages.h"
#include "paths.h"

namespace arqtool {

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
    std::vector<ListedEntry> entries;
    int16_t result;
    {
        LibrarySession session;
        if (!OpenArchive(session, name, arq::ARQ_OPEN_READ_ONLY)) return EXIT_FAILED;
        result = session.List(entries);
    }
    if (result == arq::ARQ_ABORTED) return ReportInterruption("");
    std::string problem = DescribeScanEnd(result, entries, ArchiveSize(name), name);
    bool noneMatched = false;
    if (!options.operands.empty()) {
        std::vector<std::string> patterns, selected;
        if (!LibraryPatterns(options.operands, patterns)) return EXIT_USAGE;
        PassReport report;
        int status = EXIT_OK;
        if (!SelectEntries(options, name, patterns, selected, report, status)) return status;
        // The pass names the entries it took in archive order, so walking
        // both lists together keeps entries of one name apart.
        std::vector<ListedEntry> chosen;
        size_t next = 0;
        for (const ListedEntry& e : entries) {
            if (next < selected.size() && DisplayName(e.name) == selected[next]) {
                chosen.push_back(e);
                ++next;
            }
        }
        entries.swap(chosen);
        noneMatched = entries.empty() && problem.empty();
        if (noneMatched) problem = "no entry of " + name.shown + " matches the given patterns";
    }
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
