// Adding on several threads: the archive and every progress event, field by
// field and in order, are those of one thread, whatever the count; a file
// too large to hold in memory is compressed in place in its turn; a failure
// ends the phase at the same file; short memory on any thread ends the pass
// with ARQ_NO_MEMORY, the old archive kept and nothing held.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/archive/writing_fixture.h"
#include "tests/support/archive_builder.h"
#include "tests/support/internal_access.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

using testing::Adding;
using testing::CompressibleText;
using testing::RandomBytes;
using testing::ReadFileBytes;
using testing::RunWritingSession;
using testing::SessionJobs;
using testing::SessionResults;
using testing::TempDir;
using testing::WriteFileBytes;

constexpr const char* ARCHIVE = "PACK.ARQ";

// Every field of a progress event.
struct Seen {
    ArqProgressEvent event;
    ArqJobKind kind;
    std::string name;
    int16_t result;
    ArqSkipReason reason;
    uint32_t bytesDone;
    uint32_t bytesTotal;
    uint16_t method;
    uint32_t originalSize;
    uint32_t compressedSize;
    bool operator==(const Seen&) const = default;
};

void Collect(const ArqProgress* p, void* context) {
    static_cast<std::vector<Seen>*>(context)->push_back(
        {p->event, p->kind, p->name != nullptr ? p->name : "", p->result, p->reason, p->bytesDone,
         p->bytesTotal, p->method, p->originalSize, p->compressedSize});
}

struct AddRun {
    SessionResults results;
    std::string archive;  // the archive afterwards
    std::vector<Seen> events;
};

// Puts old in place as the archive, then runs the session on threads.
AddRun RunAdd(uint16_t threads, SessionJobs jobs, const std::string& old) {
    WriteFileBytes(ARCHIVE, old);
    AddRun run;
    jobs.hook = Collect;
    jobs.hookContext = &run.events;
    EXPECT_EQ(ArqSetThreads(threads), ARQ_OK);
    run.results = RunWritingSession("PACK", jobs);
    run.archive = ReadFileBytes(ARCHIVE);
    return run;
}

// What one thread wrote and reported, and the run on threads, are the same.
void ExpectSameRun(const AddRun& one, const AddRun& many) {
    EXPECT_EQ(many.results.execute, one.results.execute);
    EXPECT_EQ(many.results.close, one.results.close);
    EXPECT_TRUE(many.archive == one.archive) << "the archives differ";
    ASSERT_EQ(many.events.size(), one.events.size());
    for (size_t i = 0; i < one.events.size(); ++i)
        EXPECT_TRUE(many.events[i] == one.events[i])
            << "event " << i << " (" << one.events[i].name << ") differs";
}

// An old archive of two entries, one of which the add replaces.
std::string OldArchive() {
    return testing::BuildArchive({testing::StoredEntry("DATA/F003.TXT", "old three"),
                                  testing::StoredEntry("KEPT.TXT", "kept")});
}

// Files of every kind in two directories, in an order that mixes them: small
// and empty ones, text that compresses, noise stored after the compression
// gives up, a file stored by its extension, and files of 64 KiB or more that
// report their bytes, compressed and stored.
void WriteTree(TempDir& dir) {
    for (int i = 0; i < 120; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "DATA/F%03d.TXT", i);
        dir.Write(name, CompressibleText(static_cast<size_t>(i * 37 % 3000),
                                         "seed" + std::to_string(i % 7)));
    }
    dir.Write("DATA/BIG.TXT", CompressibleText(200000, "big"));
    dir.Write("DATA/EMPTY.TXT", "");
    dir.Write("DATA/NOISE.BIN", RandomBytes(150000, 3));
    dir.Write("DATA/PACKED.ZIP", CompressibleText(70000, "zip"));
    dir.Write("DATA/SMALL.BIN", RandomBytes(700, 4));
    for (int i = 0; i < 30; ++i)
        dir.Write("DATA/SUB/S" + std::to_string(i) + ".TXT",
                  CompressibleText(static_cast<size_t>(500 + i * 101), "sub"));
}

// The archive and the events are those of one thread for any thread count,
// with and without a password and stored directories.
TEST(ParallelAdd, ArchiveAndEventsAreThoseOfOneThread) {
    TempDir dir;
    WriteTree(dir);
    const std::string old = OldArchive();
    struct Case {
        const char* password;
        uint16_t flags;
    };
    const Case cases[] = {
        {nullptr, 0}, {nullptr, ARQ_OPEN_RECURSE}, {"secret", 0}, {"secret", ARQ_OPEN_RECURSE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.password != nullptr ? "password" : "no password") +
                     (c.flags != 0 ? ", stored directories" : ""));
        SessionJobs jobs = Adding({"DATA\\*.*", "DATA\\SUB\\*.*"}, c.flags, c.password);
        AddRun one = RunAdd(1, jobs, old);
        ASSERT_EQ(one.results.execute, ARQ_OK);
        ASSERT_EQ(one.results.close, ARQ_OK);
        ASSERT_GT(one.events.size(), 150u);
        for (uint16_t threads : {2, 3, 8, 0}) {
            SCOPED_TRACE(threads);
            ExpectSameRun(one, RunAdd(threads, jobs, old));
        }
    }
}

// Every level gives one archive and one run of events for any thread count;
// the levels' archives differ (the tree holds large text and many small
// files), level 0 is the default, and a level above 9 is refused and leaves
// the level as it was.
TEST(ParallelAdd, EachLevelIsTheSameOnAnyThreads) {
    TempDir dir;
    WriteTree(dir);
    const std::string old = OldArchive();
    SessionJobs jobs = Adding({"DATA\\*.*", "DATA\\SUB\\*.*"}, 0, nullptr);
    ASSERT_EQ(ArqSetLevel(ARQ_LEVEL_DEFAULT), ARQ_OK);
    const std::string plain = RunAdd(1, jobs, old).archive;
    std::vector<std::string> archives;
    for (uint16_t level : {1, 5, 9}) {
        SCOPED_TRACE(level);
        ASSERT_EQ(ArqSetLevel(level), ARQ_OK);
        AddRun one = RunAdd(1, jobs, old);
        ASSERT_EQ(one.results.execute, ARQ_OK);
        ExpectSameRun(one, RunAdd(4, jobs, old));
        EXPECT_TRUE(one.archive != plain);
        archives.push_back(one.archive);
    }
    EXPECT_TRUE(archives[0] != archives[1]);
    EXPECT_TRUE(archives[1] != archives[2]);
    EXPECT_EQ(ArqSetLevel(10), ARQ_BAD_ARGUMENT);
    EXPECT_TRUE(RunAdd(1, jobs, old).archive != plain) << "a refused level changed the level";
    ASSERT_EQ(ArqSetLevel(0), ARQ_OK);
    EXPECT_TRUE(RunAdd(1, jobs, old).archive == plain);
}

// A file larger than what is held in memory is compressed in place, in its
// turn among the files held: the same archive and events, and it comes back.
TEST(ParallelAdd, ALargeFileIsCompressedInPlaceInItsTurn) {
    TempDir dir;
    for (int i = 0; i < 12; ++i)
        dir.Write("DATA/A" + std::to_string(i) + ".TXT", CompressibleText(4000 + 10 * i));
    const std::string large = CompressibleText(MEMORY_ENTRY_LIMIT + 5000, "large");
    dir.Write("DATA/B.TXT", large);
    for (int i = 0; i < 12; ++i)
        dir.Write("DATA/C" + std::to_string(i) + ".TXT", CompressibleText(3000 + 10 * i));
    SessionJobs jobs = Adding({"DATA\\*.*"});
    AddRun one = RunAdd(1, jobs, "");
    ASSERT_EQ(one.results.execute, ARQ_OK);
    ExpectSameRun(one, RunAdd(3, jobs, ""));
    ASSERT_EQ(testing::ExtractAll("PACK", "OUT\\"), ARQ_OK);
    EXPECT_TRUE(dir.Read("OUT/B.TXT") == large);
}

// The largest files made in memory make the most byte events a pool thread
// keeps for the writer: compressed, stored after the compression gives up,
// and stored by their name, each reports every event of one thread.
TEST(ParallelAdd, TheLargestFilesMadeInMemoryReportEveryByteEvent) {
    TempDir dir;
    dir.Write("DATA/A.TXT", CompressibleText(MEMORY_ENTRY_LIMIT, "most"));
    dir.Write("DATA/B.BIN", RandomBytes(MEMORY_ENTRY_LIMIT, 11));
    dir.Write("DATA/C.ZIP", CompressibleText(MEMORY_ENTRY_LIMIT, "zip"));
    SessionJobs jobs = Adding({"DATA\\*.*"});
    AddRun one = RunAdd(1, jobs, "");
    ASSERT_EQ(one.results.execute, ARQ_OK);
    size_t byteEvents = 0;
    for (const Seen& e : one.events) byteEvents += e.event == ARQ_EVENT_BYTES ? 1 : 0;
    ASSERT_GE(byteEvents, 3u * (MEMORY_ENTRY_LIMIT / BYTE_EVENT_STEP));
    ExpectSameRun(one, RunAdd(3, jobs, ""));
}

// Two files under one entry name end the phase at the second: the files
// before it are reported done, the clash failed, none after it is added, and
// the archive stays as it was; so on any thread count.
TEST(ParallelAdd, AFailureEndsThePhaseAtTheSameFile) {
    TempDir dir;
    for (int i = 0; i < 40; ++i)
        dir.Write("ONE/F" + std::to_string(i) + ".TXT", CompressibleText(2000 + i));
    dir.Write("TWO/F7.TXT", "a second F7.TXT");
    for (int i = 0; i < 20; ++i) dir.Write("TWO/G" + std::to_string(i) + ".TXT", "more");
    const std::string old = OldArchive();
    SessionJobs jobs = Adding({"ONE\\*.*", "TWO\\*.*"});
    AddRun one = RunAdd(1, jobs, old);
    EXPECT_EQ(one.results.execute, ARQ_BAD_ARGUMENT);
    EXPECT_TRUE(one.archive == old);
    std::vector<Seen> adds;
    for (const Seen& e : one.events)
        if (e.kind == ARQ_KIND_ADD) adds.push_back(e);
    ASSERT_EQ(adds.size(), 41u) << "forty files done, then the clash";
    EXPECT_EQ(adds.back().event, ARQ_EVENT_ENTRY_FAILED);
    EXPECT_EQ(adds.back().result, ARQ_BAD_ARGUMENT);
    for (uint16_t threads : {2, 8}) {
        SCOPED_TRACE(threads);
        ExpectSameRun(one, RunAdd(threads, jobs, old));
    }
}

// Whichever allocation fails, once or from there on, and on whichever thread
// it falls, the pass either writes the archive one thread writes or ends with
// ARQ_NO_MEMORY and leaves the old archive; nothing stays allocated (the
// test listener checks) and no temporary archive is left.
TEST(ParallelAdd, ShortMemoryOnAnyThreadKeepsTheOldArchive) {
    TempDir dir;
    for (int i = 0; i < 6; ++i)
        dir.Write("DATA/F" + std::to_string(i) + ".TXT", CompressibleText(3000 + 500 * i));
    dir.Write("DATA/NOISE.BIN", RandomBytes(6000, 5));
    const std::string old = OldArchive();
    SessionJobs jobs = Adding({"DATA\\*.*"});
    const std::string expected = RunAdd(1, jobs, old).archive;
    ASSERT_NE(expected, old);
    for (bool persistent : {false, true}) {
        bool unhurt = false;
        int refused = 0;  // passes that ended with ARQ_NO_MEMORY
        for (long n = 0; !unhurt && n < 2000; ++n) {
            SCOPED_TRACE(std::string(persistent ? "from " : "at ") + std::to_string(n));
            WriteFileBytes(ARCHIVE, old);
            EXPECT_EQ(ArqSetThreads(4), ARQ_OK);
            long before = MemAllocCount();
            persistent ? MemFailFrom(n) : MemFailAfter(n);
            SessionResults results = RunWritingSession("PACK", jobs);
            unhurt = MemAllocCount() - before < n;
            MemResetControls();
            const std::string now = ReadFileBytes(ARCHIVE);
            if (results.execute == ARQ_OK && results.close == ARQ_OK) {
                EXPECT_TRUE(now == expected) << "a pass that succeeded wrote another archive";
            } else {
                // The pass ends with ARQ_NO_MEMORY, or ARQ_FILE_ERROR when the
                // full path of a file could not be had; never with a failure of
                // another kind.
                if (results.open == ARQ_OK && results.execute != ARQ_OK) {
                    EXPECT_TRUE(results.execute == ARQ_NO_MEMORY ||
                                results.execute == ARQ_FILE_ERROR)
                        << results.execute;
                    refused += results.execute == ARQ_NO_MEMORY;
                }
                EXPECT_TRUE(now == old) << "a failed pass changed the archive";
            }
            EXPECT_TRUE(testing::TempFilesIn(dir.path()).empty());
        }
        EXPECT_TRUE(unhurt);
        EXPECT_GT(refused, 10) << "the pass's own allocations must have been refused";
    }
}

}  // namespace
}  // namespace arq
