// Helpers for the writing-side tests: whole sessions that add, delete and
// extract through the public interface, listings of an archive, file
// contents that compress and that do not, and the names left in a directory.
#ifndef ARQ_TESTS_ARCHIVE_WRITING_FIXTURE_H
#define ARQ_TESTS_ARCHIVE_WRITING_FIXTURE_H

#include <arq.hpp>

#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_data.h"

namespace arq::testing {

// Text that compresses well.
inline std::string CompressibleText(size_t size, const std::string& seed = "alpha") {
    std::string text;
    for (int line = 0; text.size() < size; ++line)
        text += seed + " line " + std::to_string(line % 37) + " of the quick brown fox\n";
    text.resize(size);
    return text;
}

struct SessionJobs {
    std::vector<std::string> add;
    std::vector<std::string> remove;
    uint16_t flags = 0;
    const char* password = nullptr;
    const char* tempDirectory = nullptr;
    ArqProgressHook hook = nullptr;  // set for the pass, with hookContext
    void* hookContext = nullptr;
};

inline SessionJobs Adding(std::vector<std::string> patterns, uint16_t flags = 0,
                          const char* password = nullptr) {
    SessionJobs jobs;
    jobs.add = std::move(patterns);
    jobs.flags = flags;
    jobs.password = password;
    return jobs;
}

// The results of one writing session.
struct SessionResults {
    int16_t open = ARQ_FAILED;
    int16_t execute = ARQ_FAILED;
    int16_t close = ARQ_FAILED;
};

// Opens the archive writable, queues the jobs (deletes after adds), executes
// and closes. A failed job or open ends the session without a pass.
inline SessionResults RunWritingSession(const std::string& archive, const SessionJobs& jobs) {
    SessionResults results;
    ArqInit();
    if (jobs.password != nullptr) ArqSetPassword(jobs.password);
    if (jobs.tempDirectory != nullptr) ArqSetTempDirectory(jobs.tempDirectory);
    if (jobs.hook != nullptr) ArqSetProgressHook(jobs.hook, jobs.hookContext);
    std::string name = archive;
    results.open = ArqOpen(name.data(), jobs.flags);
    if (results.open == ARQ_OK) {
        int16_t queued = ARQ_OK;
        for (const std::string& pattern : jobs.add)
            if (queued == ARQ_OK) queued = ArqAddFileJob(pattern.c_str());
        for (const std::string& pattern : jobs.remove)
            if (queued == ARQ_OK) queued = ArqAddDeleteJob(pattern.c_str());
        results.execute = queued == ARQ_OK ? ArqExecute() : queued;
        results.close = ArqClose();
    }
    ArqShutdown();
    return results;
}

struct ListedEntry {
    std::string name;
    uint16_t method;
    uint32_t originalSize;
    uint32_t compressedSize;
    bool scrambled;
};

inline std::vector<ListedEntry> ListArchive(const std::string& archive) {
    std::vector<ListedEntry> entries;
    ArqInit();
    std::string name = archive;
    if (ArqOpen(name.data(), ARQ_OPEN_READ_ONLY) == ARQ_OK) {
        ArqListEntries(
            [](const ArqEntryInfo* info, void* context) {
                static_cast<std::vector<ListedEntry>*>(context)->push_back(
                    {info->name, info->method, info->originalSize, info->compressedSize,
                     info->scrambled});
            },
            &entries);
        ArqClose();
    }
    ArqShutdown();
    return entries;
}

inline std::vector<std::string> ListNames(const std::string& archive) {
    std::vector<std::string> names;
    for (const ListedEntry& entry : ListArchive(archive)) names.push_back(entry.name);
    return names;
}

// Extracts every entry into destination (which ends in '\' or is empty).
inline int16_t ExtractAll(const std::string& archive, const std::string& destination,
                          uint16_t flags = 0, const char* password = nullptr) {
    ArqInit();
    if (password != nullptr) ArqSetPassword(password);
    std::string name = archive;
    int16_t result = ArqOpen(name.data(), static_cast<uint16_t>(flags | ARQ_OPEN_READ_ONLY));
    if (result == ARQ_OK) {
        result = ArqAddJob("*.*", destination.c_str());
        if (result == ARQ_OK) result = ArqExecute();
        ArqClose();
    }
    ArqShutdown();
    return result;
}

// Names of the temporary files ("CX" + digits + ".$$$") left in a directory.
inline std::vector<std::string> TempFilesIn(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.substr(name.size() - 4) == ".$$$") names.push_back(name);
    }
    return names;
}

}  // namespace arq::testing

#endif
