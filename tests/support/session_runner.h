// Runs one whole library session over an archive for tests of the execute
// pass, collecting the progress events it reports.
#ifndef ARQ_TESTS_SESSION_RUNNER_H
#define ARQ_TESTS_SESSION_RUNNER_H

#include <arq.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace arq::testing {

struct Event {
    ArqProgressEvent event;
    ArqJobKind kind;
    std::string name;
    int16_t result;
    ArqSkipReason reason;
    uint32_t bytesDone;
    uint32_t bytesTotal;
};

// A progress hook that appends each event to the std::vector<Event> given as
// its context.
void CollectEvent(const ArqProgress* progress, void* context);

struct Job {
    enum Kind { extract, test } kind;
    std::string pattern;
    std::string destination;
};

struct SessionRun {
    int16_t open = ARQ_OK;
    int16_t execute = ARQ_OK;
    int16_t close = ARQ_OK;
    std::vector<Event> events;
    // Events of one kind, in order.
    std::vector<Event> Of(ArqProgressEvent event) const;
};

// Writes archive as PACK.ARQ in the current directory, then ArqInit, ArqOpen
// (flags), the jobs, the password when given, ArqExecute, ArqClose and
// ArqShutdown.
SessionRun RunSession(const std::string& archive, uint16_t flags, const std::vector<Job>& jobs,
                      const char* password = nullptr);

// Extract jobs only, all into one destination.
SessionRun Extract(const std::string& archive, uint16_t flags,
                   const std::vector<std::string>& patterns, const std::string& destination,
                   const char* password = nullptr);

// Every regular file below root, as paths relative to it with '/', sorted.
std::vector<std::string> FilesBelow(const std::string& root);

}  // namespace arq::testing

#endif
