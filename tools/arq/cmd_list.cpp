// arq list: every entry header in archive order, as text or JSON; a walk that
// ends early still shows what came before it, and then says why it ended.
#include <cstdio>
#include <filesystem>

#include "archive_check.h"
#include "command_support.h"
#include "commands.h"
#include "list_format.h"
#include "messages.h"
#include "paths.h"

namespace arqtool {

int RunList(const Options& options) {
    ArchiveName name;
    std::string error;
    if (!ResolveArchive(options.archive, name, error) || !CheckReadable(name, error)) {
        if (options.json && !options.quiet)
            PrintListJson(stdout, ArchiveFileName(options.archive), {}, error);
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
    std::error_code code;
    uint64_t size = std::filesystem::file_size(name.onDisk, code);
    std::string problem = DescribeScanEnd(result, entries, code ? 0 : size, name.shown);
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
