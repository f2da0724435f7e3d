// The session runner for execute-pass tests.
#include "session_runner.h"

#include <algorithm>
#include <filesystem>

#include "temp_dir.h"

namespace arq::testing {

void CollectEvent(const ArqProgress* progress, void* context) {
    auto* events = static_cast<std::vector<Event>*>(context);
    // The name is copied into a std::string, so the event stays usable after the hook returns. A
    // null name becomes an empty string, because building a std::string from null is undefined.
    events->push_back({progress->event, progress->kind,
                       progress->name != nullptr ? progress->name : "", progress->result,
                       progress->reason, progress->bytesDone, progress->bytesTotal});
}

std::vector<Event> SessionRun::Of(ArqProgressEvent event) const {
    std::vector<Event> out;
    for (const Event& e : events)
        if (e.event == event) out.push_back(e);
    return out;
}

SessionRun RunSession(const std::string& archive, uint16_t flags, const std::vector<Job>& jobs,
                      const char* password) {
    // Written in upper case but opened below as pack.arq, so on a case-sensitive file system the
    // open relies on the library's case-insensitive lookup.
    WriteFileBytes("PACK.ARQ", archive);
    SessionRun run;
    ArqInit();
    // The context is the address of a local's member, so every library call that may report an
    // event has to come before the return.
    ArqSetProgressHook(CollectEvent, &run.events);
    if (password != nullptr) ArqSetPassword(password);
    char name[] = "pack.arq";
    run.open = ArqOpen(name, flags);
    // When the open fails, execute and close keep their ARQ_OK defaults, so check open before
    // trusting them.
    if (run.open == ARQ_OK) {
        for (const Job& job : jobs) {
            int16_t queued = job.kind == Job::extract
                                 ? ArqAddJob(job.pattern.c_str(), job.destination.c_str())
                                 : ArqAddTestJob(job.pattern.c_str());
            // A refused job shows up in open, the last refusal winning, and the pass still runs
            // with the jobs that were accepted.
            if (queued != ARQ_OK) run.open = queued;
        }
        run.execute = ArqExecute();
        run.close = ArqClose();
    }
    ArqShutdown();
    return run;
}

SessionRun Extract(const std::string& archive, uint16_t flags,
                   const std::vector<std::string>& patterns, const std::string& destination,
                   const char* password) {
    std::vector<Job> jobs;
    for (const std::string& pattern : patterns)
        jobs.push_back({Job::extract, pattern, destination});
    return RunSession(archive, flags, jobs, password);
}

std::vector<std::string> FilesBelow(const std::string& root) {
    std::vector<std::string> files;
    std::error_code ignored;
    if (!std::filesystem::exists(root)) return files;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_regular_file() || it->is_symlink())
            files.push_back(std::filesystem::relative(it->path(), root).generic_string());
    }
    // Directory iteration has no defined order, so tests can compare the list only once it is
    // sorted.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace arq::testing
