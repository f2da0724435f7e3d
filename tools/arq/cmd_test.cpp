// arq test: decodes the matching entries and checks their CRC-32 without
// writing any file, reporting each failure by name.
#include <cstdio>

#include "archive_check.h"
#include "command_support.h"
#include "commands.h"
#include "interruption.h"
#include "messages.h"
#include "progress_display.h"

namespace arqtool {

namespace {

// QueueJobs takes a callback with two strings; a test job needs only the pattern, so the second
// stays unnamed.
int16_t QueueTest(const char* pattern, const char*) {
    return arq::ArqAddTestJob(pattern);
}

}  // namespace

int RunTest(const Options& options) {
    ArchiveName name;
    std::string password;
    if (!ResolveReadable(options, name, &password)) return EXIT_FAILED;
    std::vector<std::string> patterns;
    // Patterns are converted before the archive is opened, so a bad one ends with EXIT_USAGE
    // rather than EXIT_FAILED.
    if (!LibraryPatterns(options.operands, patterns)) return EXIT_USAGE;
    DisplayChoice choice = ChooseDisplay(options);
    PassReport report;
    int16_t result;
    {
        // The display is declared after the session, so leaving this block destroys the display
        // first, then the session, both before any result is reported below.
        LibrarySession session;
        if (!UseTempDirectory(options)) return EXIT_FAILED;
        // These are the flags RunList uses when it has patterns, so both commands open the archive
        // for matching in the same way.
        if (!OpenArchive(session, name,
                         arq::ARQ_OPEN_READ_ONLY | arq::ARQ_OPEN_RECURSE | arq::ARQ_OPEN_KEEP_CASE))
            return EXIT_FAILED;
        if (!SetPassword(password)) return EXIT_FAILED;
        if (int status = QueueJobs(patterns, "", QueueTest, options.operands); status != EXIT_OK)
            return status;
        ProgressDisplay display(choice.entryLines, choice.bars, options.verbose, !password.empty());
        if (choice.bars) display.SetTotal(ProgressDisplay::SelectedBytes(session));
        result = session.Execute(report, &display);
    }
    // Checked before the counts are read, so an interrupted pass prints no summary of a partial
    // run.
    if (result == arq::ARQ_ABORTED) return ReportInterruption("the test did not finish");
    int tested = report.Count(arq::ARQ_EVENT_ENTRY_DONE, arq::ARQ_KIND_TEST);
    int problems = ProblemCount(report);
    std::string problem = PassProblem(result, report, name);
    if (!problem.empty()) Error(problem);
    // Without operands, zero tested entries is no error: an archive with none prints "0 entries
    // OK" and returns EXIT_OK.
    if (problem.empty() && problems == 0 && tested == 0 && !options.operands.empty()) {
        Error("no entry of " + name.shown + " matches the given patterns");
        return EXIT_FAILED;
    }
    // Failed entries alone are enough to fail the command: 3 tested and 1 problem print "3 entries
    // OK, 1 failed" and return EXIT_FAILED.
    bool ok = problem.empty() && problems == 0;
    // A walk that ended before any entry leaves nothing to sum up: the one
    // message (not an archive, damaged at its first header) says it all.
    bool reachedNone = tested == 0 && problems == 0 && !problem.empty();
    if (!options.quiet && !reachedNone) {
        if (ok)
            std::printf("%s: %d %s OK\n", name.shown.c_str(), tested,
                        tested == 1 ? "entry" : "entries");
        else
            std::printf("%s: %d %s OK, %d failed%s\n", name.shown.c_str(), tested,
                        tested == 1 ? "entry" : "entries", problems,
                        problem.empty() ? "" : ", the rest of the archive could not be read");
    }
    return ok ? EXIT_OK : EXIT_FAILED;
}

}  // namespace arqtool
