// Shared pieces of the subcommands: sessions opened with plain-worded
// failures, patterns and jobs, the temporary directory, and what a pass ended
// with. Directories the user named are asked about through the platform
// interface, looked up exactly as typed.
#include "command_support.h"

#include "commands.h"
#include "exact_lookups.h"
#include "interruption.h"
#include "launcher_archive.h"
#include "messages.h"
#include "password.h"
#include "paths.h"
#include "pattern_form.h"
#include "platform/console_services.h"
#include "platform/platform.h"
#include "standard_archive.h"
#include "tools/sfx/typed_paths.h"

namespace arqtool {

// Takes a subcommand from its Options to an opened session, and from a finished pass to the words
// that explain it. An archive name is resolved and checked, operands become library patterns, the
// temporary directory is set before the session opens, and jobs are then queued one per pattern.
// SelectEntries runs that path whole, as a test pass which only collects names. ResolveNamed and
// PassProblem hand their text back to the caller, while the other steps that can fail print
// through Error and return false or an exit status, so a caller adds no second message. In the
// display choice quiet wins over verbose.
DisplayChoice ChooseDisplay(const Options& options) {
    bool terminal = arq::console::IsTerminal(stdout);
    return DisplayChoice{!options.quiet && options.verbose, !options.quiet && terminal};
}

// Standard input is tried first because it has no path to resolve. The shown name is replaced only
// after ResolveArchive succeeds, since that call fills in name.
bool ResolveNamed(const Options& options, ArchiveName& name, std::string& error) {
    if (StandardInputArchive(options, name)) return true;
    if (!ResolveArchive(options.archive, name, error)) return false;
    if (!options.archiveShown.empty()) name.shown = options.archiveShown;
    return true;
}

namespace {

// A path the user typed names a directory (links followed).
bool IsDirectory(const std::string& path) {
    std::string platform, why;
    if (!arqsfx::ToPlatformForm(path, &platform, &why)) return false;
    // Has to live until PlatStat returns: its destructor puts the previous case rule back, and
    // under that rule "Notes" could be answered by "NOTES".
    ExactLookups exact;
    arq::StatRecord record{};
    return arq::PlatStat(platform.c_str(), &record) == 0 && (record.mode & 0x4000) != 0;
}

// A stop that came while the archive was being found is not left to a
// password prompt or file that may wait for ever.
bool StoppedBeforeWaiting(std::string& error) {
    if (!Interrupted()) return false;
    error = "interrupted";
    return true;
}

}  // namespace

bool ResolveReadable(const Options& options, ArchiveName& name, std::string* password) {
    std::string error;
    // The || chain stops at the first step that fails, and that step has set error, so one message
    // is printed. The password comes last, after the check for a stop, and a null password skips
    // it.
    if (!ResolveNamed(options, name, error) || !CheckReadable(name, error) ||
        !ReadThroughPayload(name, error) || StoppedBeforeWaiting(error) ||
        (password != nullptr && !GetPassword(options, false, *password, error))) {
        Error(error);
        return false;
    }
    return true;
}

// A named string rather than a literal, so that OpenArchive can bind a reference to either it or
// the typed directory without making a temporary.
const std::string CURRENT_DIRECTORY = ".";

bool OpenArchive(LibrarySession& session, const ArchiveName& name, uint16_t flags) {
    // An archive with a source is read through that reader; the others are opened by their library
    // name. The flag OPEN_AS_RESOLVED is added only for the named kind.
    int16_t result = name.source != nullptr ? session.OpenReader(*name.source, name.shown, flags)
                                            : session.Open(name.library, flags | OPEN_AS_RESOLVED);
    if (result == arq::ARQ_OK) return true;
    // Write access is the absence of the read-only bit; it only chooses between the two permission
    // messages below.
    bool writable = (flags & arq::ARQ_OPEN_READ_ONLY) == 0;
    std::string cause = ResultWords(result);
    if (result == arq::ARQ_FILE_ERROR) {
        const std::string typed = ArchiveDirectory(name);
        const std::string& directory = typed.empty() ? CURRENT_DIRECTORY : typed;
        // The directory is asked about only when the archive was not found, and the archive itself
        // only when it was. What is left after both questions is put down to permissions.
        if (!name.exists && !IsDirectory(directory))
            cause = "the directory " + directory + " does not exist";
        else if (name.exists && IsDirectory(name.onDisk))
            cause = "it is a directory";
        else
            cause = writable ? "it cannot be opened for writing (permission denied?)"
                             : "it cannot be opened for reading (permission denied?)";
    } else if (result == arq::ARQ_TEMP_FILE_ERROR) {
        cause = "the temporary archive cannot be created (is the directory writable?)";
    } else if (result == arq::ARQ_BAD_ARGUMENT) {
        cause = "the name is too long or not usable";
    } else if (result == arq::ARQ_ARCHIVE_BUSY) {
        // Another arq (or any writer through the library) holds it; nothing
        // was touched, and --wait would have waited for it.
        Error("cannot change " + name.shown + ": " + cause +
              " (try again, or give --wait to wait for it)");
        // Returns here because the message is already printed with "cannot change"; going on would
        // add a second one with "cannot open".
        return false;
    }
    Error("cannot open archive " + name.shown + ": " + cause);
    return false;
}

bool LibraryPatterns(const std::vector<std::string>& operands, std::vector<std::string>& patterns) {
    patterns.clear();
    for (const std::string& operand : operands) {
        std::string library, why;
        if (!ToPatternForm(operand, LibrarySession::ShellPatterns(), library, why)) {
            Error("cannot use the pattern " + operand + ": " + why);
            return false;
        }
        // Tested after the conversion, since that can leave nothing of an operand that was not
        // empty as typed.
        if (library.empty()) {
            Error("cannot use the pattern " + operand + ": it is empty");
            return false;
        }
        patterns.push_back(library);
    }
    // Reached with an empty list only when there were no operands: each operand either adds one
    // pattern or ends the function.
    if (patterns.empty()) patterns.push_back("*");
    return true;
}

// Stops at the first refusal; jobs queued before it are not taken back here. A malformed pattern
// gives status 2, other refusals give 1.
int QueueJobs(const std::vector<std::string>& patterns, const std::string& destination,
              QueueJob queue, const std::vector<std::string>& shownPatterns) {
    for (size_t i = 0; i < patterns.size(); ++i) {
        int16_t result = queue(patterns[i].c_str(), destination.c_str());
        if (result == arq::ARQ_OK) continue;
        // The user sees the operand as typed, not its library form. The lists can differ in
        // length: with no operands patterns is {"*"} and shownPatterns is empty, so "*" itself is
        // shown.
        std::string shown = i < shownPatterns.size() ? shownPatterns[i] : patterns[i];
        if (result == arq::ARQ_BAD_ARGUMENT) {
            Error("bad pattern " + shown +
                  " (a '[' class without its ']', or a '-' range without its end)");
            return EXIT_USAGE;
        }
        Error("cannot queue " + shown + ": " + ResultWords(result));
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

namespace {

// Fits the test job to the QueueJob signature; a test writes no files, so the destination is
// ignored.
int16_t QueueSelectingTest(const char* pattern, const char*) {
    return arq::ArqAddTestJob(pattern);
}

}  // namespace

bool SelectEntries(const Options& options, const ArchiveName& name,
                   const std::vector<std::string>& patterns, std::vector<std::string>& selected,
                   PassReport& report, int& status) {
    selected.clear();
    // Set to failure first, so the early returns below already carry the right status; QueueJobs
    // then overwrites it.
    status = EXIT_FAILED;
    {
        LibrarySession session;
        if (!UseTempDirectory(options)) return false;
        if (!OpenArchive(session, name,
                         arq::ARQ_OPEN_READ_ONLY | arq::ARQ_OPEN_RECURSE | arq::ARQ_OPEN_KEEP_CASE))
            return false;
        status = QueueJobs(patterns, "", QueueSelectingTest, options.operands);
        if (status != EXIT_OK) return false;
        // Only test events are kept in the report, and the loop after the pass turns them into
        // names.
        report.keep = [](const EntryEvent& e) { return e.kind == arq::ARQ_KIND_TEST; };
        // Only an abort ends the selection. With another result the names gathered so far are
        // still returned, and the report tells the caller about problems.
        if (session.Execute(report, nullptr) == arq::ARQ_ABORTED) {
            status = ReportInterruption("");
            return false;
        }
    }
    for (const EntryEvent& e : report.entries)
        if (e.kind == arq::ARQ_KIND_TEST) selected.push_back(e.name);
    return true;
}

// A temporary directory must exist before the library is asked to use it.
bool UseTempDirectory(const Options& options) {
    if (options.tempDirectory.empty()) return true;
    std::string library, why;
    if (!ToLibraryForm(options.tempDirectory, library, why)) {
        Error("cannot use the temporary directory " + options.tempDirectory + ": " + why);
        return false;
    }
    // Asks with the path as typed, because IsDirectory does its own conversion; the library form
    // is only for ArqSetTempDirectory.
    if (!IsDirectory(options.tempDirectory)) {
        Error("cannot use the temporary directory " + options.tempDirectory +
              ": no such directory");
        return false;
    }
    int16_t result = arq::ArqSetTempDirectory(library.c_str());
    if (result != arq::ARQ_OK) {
        Error("cannot use the temporary directory " + options.tempDirectory + ": " +
              ResultWords(result));
        return false;
    }
    return true;
}

bool SetPassword(const std::string& password) {
    // An empty password means none was asked for, so the library is not called and the step
    // succeeds.
    if (password.empty()) return true;
    int16_t result = arq::ArqSetPassword(password.c_str());
    if (result == arq::ARQ_OK) return true;
    Error("the password cannot be used: " + ResultWords(result));
    return false;
}

int ProblemCount(const PassReport& report) {
    return report.problems;
}

// An empty result means there is nothing to add, not that the pass succeeded: with failed entries
// already reported one by one it is empty too.
std::string PassProblem(int16_t result, const PassReport& report, const ArchiveName& name) {
    bool walkBroken = report.walkEnded && report.walkResult != arq::ARQ_END_OF_ARCHIVE &&
                      report.walkResult != arq::ARQ_OK;
    if (result == arq::ARQ_OK && !walkBroken) return "";
    const bool refused = !report.refusedByHeader.empty();
    // A walk that ended early, or an entry refused by its header, is
    // described from the archive itself: damage there explains both.
    if (walkBroken || refused) {
        std::string described = DiagnoseArchive(name);
        if (!described.empty()) return described;
    }
    if (refused) return "the header of " + report.refusedByHeader + " is damaged";
    if (ProblemCount(report) > 0) return "";  // each failed entry has been reported
    // With result ARQ_OK only a broken walk gets this far, so the cause is then taken from
    // walkResult.
    return "cannot finish with " + name.shown + ": " +
           ResultWords(result != arq::ARQ_OK ? result : report.walkResult);
}

}  // namespace arqtool
