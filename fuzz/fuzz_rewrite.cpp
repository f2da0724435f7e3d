// Fuzz target for the writing side: the input is an archive, and writable
// sessions add a file to it, delete entries from it, or both with a test job
// and a password, extract beside a read-only target while deleting, and add
// and delete with one allocation failing, each on a fresh copy. Afterwards the archive must be the
// old one byte for byte, or a new one that reads back completely: its listing
// reaches the end, it holds the added entry first and then exactly the old
// entries the pass reported as copied (each with the old header's values),
// every entry tests as it did in the old archive, and the added file comes
// out as it went in. A pass that reports a failure must leave the old archive;
// one that reports success with something added or deleted must not. No
// temporary file stays behind and every session releases what it held.
#include <arq.hpp>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

using namespace arq;
using fuzzing::Require;
using fuzzing::fs::path;

constexpr const char* PASSWORD = "pw";
// Input whose entries claim more than this in all is only walked through:
// testing it would decode megabytes that say nothing new.
constexpr uint64_t MAX_OUTPUT = 1u << 20;

const std::string& NewContent() {
    static const std::string content = [] {
        std::string text;
        for (int i = 0; i < 12; ++i)
            text += "a new entry for the archive, line " + std::to_string(i) + "\n";
        return text;
    }();
    return content;
}

struct Info {
    std::string name;
    uint32_t originalSize, compressedSize, crc, time;
    uint16_t mode, method, host, versionNeeded;
    bool scrambled;
};

struct Event {
    ArqProgressEvent event;
    ArqJobKind kind;
    std::string name;
    int16_t result;
    ArqSkipReason reason;
};

void Collect(const ArqProgress* progress, void* context) {
    if (progress->event == ARQ_EVENT_BYTES) return;
    static_cast<std::vector<Event>*>(context)->push_back(
        {progress->event, progress->kind, progress->name != nullptr ? progress->name : "",
         progress->result, progress->reason});
}

void Visit(const ArqEntryInfo* entry, void* context) {
    static_cast<std::vector<Info>*>(context)->push_back(
        {entry->name, entry->originalSize, entry->compressedSize, entry->entryCrc, entry->fileTime,
         entry->fileMode, entry->method, entry->hostSystem, entry->versionNeeded,
         entry->scrambled});
}

struct Job {
    enum Kind { add, remove, test, extract } kind;
    std::string pattern;
    std::string destination;
};

struct Run {
    int16_t open = ARQ_OK, queued = ARQ_OK, execute = ARQ_OK, close = ARQ_OK;
    bool addQueued = false;
    std::vector<Event> events;
    std::vector<Event> Of(ArqJobKind kind, ArqProgressEvent event) const {
        std::vector<Event> found;
        for (const Event& e : events)
            if (e.kind == kind && e.event == event) found.push_back(e);
        return found;
    }
};

// One whole session on the archive; the listing, when asked for, replaces
// the execute pass. With failAfter, the allocation after that many more
// fails (one only).
Run Session(const path& archive, uint16_t flags, const std::vector<Job>& jobs,
            std::vector<Info>* listing = nullptr, int16_t* listed = nullptr, long failAfter = -1) {
    Run run;
    std::string name = archive.string();
    ArqInit();
    if (failAfter >= 0) MemFailAfter(failAfter);
    ArqSetProgressHook(Collect, &run.events);
    ArqSetPassword(PASSWORD);
    run.open = ArqOpen(name.data(), flags);
    if (run.open == ARQ_OK) {
        for (const Job& job : jobs) {
            int16_t queued = ARQ_OK;
            switch (job.kind) {
                case Job::add:
                    queued = ArqAddFileJob(job.pattern.c_str());
                    run.addQueued = queued == ARQ_OK;
                    break;
                case Job::remove:
                    queued = ArqAddDeleteJob(job.pattern.c_str());
                    break;
                case Job::test:
                    queued = ArqAddTestJob(job.pattern.c_str());
                    break;
                case Job::extract:
                    queued = ArqAddJob(job.pattern.c_str(), job.destination.c_str());
                    break;
            }
            if (queued != ARQ_OK) run.queued = queued;
        }
        if (listing != nullptr)
            *listed = ArqListEntries(Visit, listing);
        else
            run.execute = ArqExecute();
        run.close = ArqClose();
    }
    ArqShutdown();
    MemResetControls();
    fuzzing::RequireReleased("after a session");
    return run;
}

// What a reading of the archive gives: its entries and how each one tests.
struct Reading {
    int16_t listed = ARQ_OK;
    std::vector<Info> entries;
    uint64_t output = 0;
    bool tested = false;
    std::vector<Event> tests;  // one TEST event per entry, in order
};

Reading List(const path& archive) {
    Reading reading;
    Session(archive, ARQ_OPEN_READ_ONLY, {}, &reading.entries, &reading.listed);
    for (const Info& info : reading.entries) reading.output += info.originalSize;
    return reading;
}

void Test(const path& archive, Reading& reading) {
    Run run = Session(archive, ARQ_OPEN_READ_ONLY, {{Job::test, "*", ""}});
    reading.tested = true;
    for (const Event& e : run.events)
        if (e.kind == ARQ_KIND_TEST) reading.tests.push_back(e);
}

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The header values a copy carries over. A copy names this library as its
// writer, which makes an unset version needed read as this library's.
bool SameHeader(const Info& copy, const Info& old) {
    bool version = copy.versionNeeded == old.versionNeeded ||
                   (old.versionNeeded == 0 && copy.versionNeeded == 0x31);
    return copy.name == old.name && copy.originalSize == old.originalSize &&
           copy.compressedSize == old.compressedSize && copy.crc == old.crc &&
           copy.time == old.time && copy.mode == old.mode && copy.method == old.method &&
           copy.host == old.host && copy.scrambled == old.scrambled && version;
}

bool SameTest(const Event& a, const Event& b) {
    return a.event == b.event && a.result == b.result && a.reason == b.reason;
}

struct Plan {
    const char* what;
    uint16_t flags;
    bool add;
    const char* deletePattern;  // null: none
    bool test;
    bool extract;  // into X, beside a read-only X/A.TXT that must be passed over
    bool scarce;   // one allocation of the session fails, which one depends on the input
    // What every name the pass reports deleted must look like under the
    // forward scan's rules for that pattern.
    bool (*deletable)(const std::string& name);
};

bool EndsInTxt(const std::string& name) {
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".TXT") == 0;
}

bool EndsInDat(const std::string& name) {
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".DAT") == 0;
}

std::string NamePart(const std::string& name) {
    size_t part = name.find_last_of("\\:");
    return part == std::string::npos ? name : name.substr(part + 1);
}

bool NamePartStartsWithB(const std::string& name) {
    return NamePart(name).rfind('B', 0) == 0;
}

const Plan PLANS[] = {
    {"add", 0, true, nullptr, false, false, false, nullptr},
    {"delete *.TXT", 0, false, "*.TXT", false, false, false, EndsInTxt},
    {"add, delete B* by name part, test", ARQ_OPEN_RECURSE, true, "B*", true, false, false,
     NamePartStartsWithB},
    {"delete *.DAT, extract", 0, false, "*.DAT", false, true, false, EndsInDat},
    {"add, delete *.TXT, one allocation failing", 0, true, "*.TXT", false, false, true, EndsInTxt},
};

constexpr const char* READ_ONLY_CONTENT = "a read-only target";

uint32_t Checksum(const std::string& bytes) {
    uint32_t sum = 0;
    for (char c : bytes) sum = sum * 31 + static_cast<uint8_t>(c);
    return sum;
}

// Nothing in the work directory but the archive, the file to add, what the
// read-back extracts, and the files the pass reports extracted (file-name
// parts) beside the read-only one.
void CheckNoTemporaryFiles(const path& work, const std::string& when,
                           const std::vector<Event>& extracted = {}) {
    for (const std::string& file : fuzzing::EverythingBelow(work)) {
        bool known = file == "PACK.ARQ" || file == "NEW.TXT" || file == "OUT" ||
                     file == "OUT/NEW.TXT" || file == "X" || file == "X/A.TXT";
        for (const Event& e : extracted) known = known || file == "X/" + NamePart(e.name);
        Require(known, "left behind " + when + ": " + file);
    }
}

void CheckPlan(const Plan& plan, const std::string& input, const Reading& old, const path& work) {
    const path archive = work / "PACK.ARQ";
    fuzzing::WriteBytes(archive, input);
    std::vector<Job> jobs;
    if (plan.add) jobs.push_back({Job::add, (work / "NEW.TXT").string(), ""});
    if (plan.deletePattern != nullptr) jobs.push_back({Job::remove, plan.deletePattern, ""});
    if (plan.test && old.tested) jobs.push_back({Job::test, "*", ""});
    const bool extract = plan.extract && old.tested;
    if (extract) {
        fuzzing::fs::create_directories(work / "X");
        fuzzing::WriteBytes(work / "X" / "A.TXT", READ_ONLY_CONTENT);
        fuzzing::fs::permissions(work / "X" / "A.TXT", fuzzing::fs::perms::owner_read);
        jobs.push_back({Job::extract, "*", (work / "X").string()});
    }
    // A session makes about 40 allocations; the input picks the one that fails.
    const long failAfter = plan.scarce ? static_cast<long>(Checksum(input) % 40) : -1;
    const Run run = Session(archive, plan.flags, jobs, nullptr, nullptr, failAfter);
    const std::string what = std::string("plan '") + plan.what + "'";
    Require(plan.scarce || (run.open == ARQ_OK && run.queued == ARQ_OK), what + ": open or queue");
    // With memory short a job may not have been queued: only what was is done.
    const bool added = plan.add && run.addQueued;
    CheckNoTemporaryFiles(work, "by " + what, run.Of(ARQ_KIND_EXTRACT, ARQ_EVENT_ENTRY_DONE));
    if (extract) {
        Require(fuzzing::ReadBytes(work / "X" / "A.TXT") == READ_ONLY_CONTENT,
                what + ": the read-only target was written");
        fuzzing::fs::permissions(work / "X" / "A.TXT", fuzzing::fs::perms::owner_write,
                                 fuzzing::fs::perm_options::add);
        fuzzing::fs::remove_all(work / "X");
    }
    Require(fuzzing::ReadBytes(work / "NEW.TXT") == NewContent(),
            what + ": the added file changed");

    const bool ok = run.execute == ARQ_OK && run.close == ARQ_OK;
    const auto copied = run.Of(ARQ_KIND_COPY, ARQ_EVENT_ENTRY_DONE);
    const auto deleted = run.Of(ARQ_KIND_DELETE, ARQ_EVENT_ENTRY_DONE);
    const bool changes = added || !deleted.empty();
    for (const Event& e : deleted)
        Require(plan.deletable(Upper(e.name)),
                what + ": deleted an entry the pattern does not name: " + e.name);

    if (!fuzzing::fs::exists(archive)) {
        // An archive without entries does not stay on disk.
        Require(input.empty() || (ok && !added && copied.empty() && !deleted.empty()),
                what + ": the archive is gone");
        return;
    }
    const std::string after = fuzzing::ReadBytes(archive);
    if (after == input) {
        Require(!(ok && changes), what + ": success reported, archive unchanged");
        return;
    }
    // A test job's failure is the entry's, not the rewrite's: the pass goes
    // on after it, keeps the entry, and the close commits.
    const bool onlyTestsFailed = run.execute == ARQ_FAILED && run.close == ARQ_OK &&
                                 !run.Of(ARQ_KIND_TEST, ARQ_EVENT_ENTRY_FAILED).empty();
    Require(ok || onlyTestsFailed, what + ": the pass failed (" + std::to_string(run.execute) +
                                       ", " + std::to_string(run.close) +
                                       ") but the archive changed");

    Reading now = List(archive);
    Require(now.listed == ARQ_OK, what + ": the new archive does not list to its end");
    size_t first = 0;
    if (added) {
        Require(!now.entries.empty() && now.entries[0].name == "NEW.TXT" &&
                    now.entries[0].originalSize == NewContent().size(),
                what + ": the added entry is not first");
        first = 1;
    }
    Require(now.entries.size() == first + copied.size(),
            what + ": entries other than those added and copied");
    // Every old entry is copied, deleted or replaced by the added one, in order.
    size_t replaced = 0;
    size_t next = 0;
    std::vector<size_t> source;  // the old entry of each copy
    for (size_t i = 0; i < old.entries.size(); ++i) {
        const Info& entry = old.entries[i];
        if (next < copied.size() && copied[next].name == entry.name &&
            SameHeader(now.entries[first + next], entry)) {
            source.push_back(i);
            ++next;
        } else if (added && Upper(entry.name) == "NEW.TXT") {
            ++replaced;
        }
    }
    Require(next == copied.size(), what + ": a copy that no old entry matches");
    for (const Event& e : copied)
        Require(!added || Upper(e.name) != "NEW.TXT", what + ": an entry replaced was copied");
    Require(copied.size() + deleted.size() + replaced == old.entries.size(),
            what + ": old entries neither copied, deleted nor replaced");

    if (old.tested) {
        Test(archive, now);
        Require(now.tests.size() == now.entries.size(), what + ": not every new entry tested");
        if (added)
            Require(now.tests[0].event == ARQ_EVENT_ENTRY_DONE, what + ": the added entry fails");
        for (size_t k = 0; k < source.size(); ++k)
            Require(source[k] < old.tests.size() &&
                        SameTest(now.tests[first + k], old.tests[source[k]]),
                    what + ": a copied entry tests differently: " + now.entries[first + k].name);
    }
    if (added) {
        Run out = Session(archive, ARQ_OPEN_READ_ONLY,
                          {{Job::extract, "NEW.TXT", (work / "OUT").string()}});
        Require(out.execute == ARQ_OK, what + ": the added entry does not extract");
        Require(fuzzing::ReadBytes(work / "OUT" / "NEW.TXT") == NewContent(),
                what + ": the added entry extracts to other bytes");
        fuzzing::fs::remove_all(work / "OUT");
    }
    CheckNoTemporaryFiles(work, "by the read-back of " + what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzzing::Bytes(data, size);
    const path work = fuzzing::FreshDirectory("R");
    fuzzing::WriteBytes(work / "NEW.TXT", NewContent());
    fuzzing::WriteBytes(work / "PACK.ARQ", input);
    // Added files are named relative to the current directory when stored
    // directories are kept: the work directory makes them "NEW.TXT".
    const path previous = fuzzing::fs::current_path();
    fuzzing::fs::current_path(work);
    Reading old = List(work / "PACK.ARQ");
    if (old.output <= MAX_OUTPUT) Test(work / "PACK.ARQ", old);
    // Reading leaves the archive as it was; only an empty file goes, since
    // an archive without entries never stays on disk.
    Require(input.empty() ? !fuzzing::fs::exists(work / "PACK.ARQ")
                          : fuzzing::ReadBytes(work / "PACK.ARQ") == input,
            "reading changed the archive");
    for (const Plan& plan : PLANS) {
        CheckPlan(plan, input, old, work);
        ResetAllState();
    }
    fuzzing::fs::current_path(previous);
    return 0;
}
