// arq extract: unpacks the matching entries into the current directory or
// the one given, with or without their stored directories.
#include <cstdio>
#include <filesystem>
#include <map>

#include "archive_check.h"
#include "command_support.h"
#include "commands.h"
#include "messages.h"
#include "paths.h"
#include "progress_display.h"

namespace arqtool {

namespace fs = std::filesystem;

namespace {

int16_t QueueExtract(const char* pattern, const char* destination) {
    return arq::ArqAddJob(pattern, destination);
}

// The first two entries, by shown name, that would be written to one file:
// names that differ only in case, or (with --flat) equal file names from
// different directories. The later would replace the earlier on disk.
bool SameTarget(const std::vector<std::string>& names, bool flat, std::string& message) {
    std::map<std::string, std::string> seen;
    for (const std::string& name : names) {
        std::string target = flat ? name.substr(name.find_last_of('/') + 1) : name;
        auto [it, fresh] = seen.emplace(UpperCase(target), name);
        if (fresh) continue;
        message = "entries " + it->second + " and " + name + " would both be written to " + target;
        return true;
    }
    return false;
}

}  // namespace

int RunExtract(const Options& options) {
    ArchiveName name;
    std::string password;
    if (!ResolveReadable(options, name, &password)) return EXIT_FAILED;
    // Extracting everything: two entries meant for one file are refused before
    // anything is written. With patterns the pass itself shows which ones.
    if (options.operands.empty()) {
        std::vector<ListedEntry> listed;
        {
            LibrarySession session;
            if (!OpenArchive(session, name, arq::ARQ_OPEN_READ_ONLY)) return EXIT_FAILED;
            session.List(listed);
        }
        std::vector<std::string> names;
        for (const ListedEntry& e : listed) names.push_back(DisplayName(e.name));
        std::string clash;
        if (SameTarget(names, options.flat, clash)) {
            Error("cannot extract " + name.shown + ": " + clash +
                  "; extract them one at a time with patterns, into different directories");
            return EXIT_FAILED;
        }
    }
    std::string destination;
    if (!options.destination.empty()) {
        std::string why;
        if (!ToLibraryForm(options.destination, destination, why)) {
            Error("cannot extract into " + options.destination + ": " + why);
            return EXIT_FAILED;
        }
        std::error_code code;
        if (fs::exists(options.destination, code) && !fs::is_directory(options.destination, code)) {
            Error("cannot extract into " + options.destination + ": it is not a directory");
            return EXIT_FAILED;
        }
        // Made here so that it keeps the user's spelling (the library would
        // make it in upper case).
        if (!fs::exists(options.destination, code) &&
            !fs::create_directories(options.destination, code) && code) {
            Error("cannot make the directory " + options.destination + ": " + Reason(code));
            return EXIT_FAILED;
        }
    }
    std::vector<std::string> patterns;
    if (!LibraryPatterns(options.operands, patterns)) return EXIT_USAGE;
    DisplayChoice choice = ChooseDisplay(options);
    uint16_t flags = arq::ARQ_OPEN_READ_ONLY | (options.flat ? 0 : arq::ARQ_OPEN_RECURSE);
    PassReport report;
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
    int extracted = report.Count(arq::ARQ_EVENT_ENTRY_DONE, arq::ARQ_KIND_EXTRACT);
    int passedOver = 0;
    for (const EntryEvent& e : report.entries)
        if (e.event == arq::ARQ_EVENT_ENTRY_SKIPPED && e.reason == arq::ARQ_SKIP_READ_ONLY_TARGET)
            ++passedOver;
    int problems = ProblemCount(report);
    std::vector<std::string> written;
    for (const EntryEvent& e : report.entries)
        if (e.event == arq::ARQ_EVENT_ENTRY_DONE && e.kind == arq::ARQ_KIND_EXTRACT)
            written.push_back(e.name);
    std::string clash;
    if (SameTarget(written, options.flat, clash)) {
        Error(clash + ": the later replaced the earlier");
        ++problems;
    }
    std::string problem = PassProblem(result, report, name);
    if (!problem.empty()) Error(problem);
    if (problem.empty() && problems == 0 && extracted == 0 && passedOver == 0 &&
        !options.operands.empty()) {
        Error("no entry of " + name.shown + " matches the given patterns");
        return EXIT_FAILED;
    }
    bool ok = problem.empty() && problems == 0;
    if (!options.quiet) {
        std::string where = options.destination.empty() ? "" : " into " + options.destination;
        std::printf("%s: extracted %d %s%s", name.shown.c_str(), extracted,
                    extracted == 1 ? "entry" : "entries", where.c_str());
        if (passedOver > 0) std::printf(", passed over %d read-only", passedOver);
        if (problems > 0) std::printf(", %d failed", problems);
        std::printf("\n");
    }
    return ok ? EXIT_OK : EXIT_FAILED;
}

}  // namespace arqtool
