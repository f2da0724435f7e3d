// ArqRequestAbort stops a pass wherever it comes: inside an entry or between
// two, on one thread or several. Afterwards nothing is committed, no
// temporary file is left, a target keeps its old contents, and the next
// session is not stopped by the old request.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/archive/writing_fixture.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

using testing::Adding;
using testing::CompressibleText;
using testing::ReadFileBytes;
using testing::RunWritingSession;
using testing::SessionJobs;
using testing::TempDir;
using testing::TempFilesIn;

namespace fs = std::filesystem;

// Asks for the abort at the first progress event of the kind given.
struct AbortAt {
    ArqProgressEvent event;
    bool asked = false;
};

void AbortOnEvent(const ArqProgress* progress, void* context) {
    auto* at = static_cast<AbortAt*>(context);
    if (progress->event != at->event || at->asked) return;
    at->asked = true;
    ArqRequestAbort();
}

// ArqInit and ArqOpen of PACK, with the hook that asks for the abort.
int16_t OpenStopping(AbortAt* at, uint16_t flags) {
    ArqInit();
    ArqSetProgressHook(AbortOnEvent, at);
    std::string name = "PACK";
    return ArqOpen(name.data(), flags);
}

// Temporary files left anywhere below root.
std::vector<std::string> TempFilesBelow(const fs::path& root) {
    std::vector<std::string> found = TempFilesIn(root);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_directory())
            for (const std::string& name : TempFilesIn(entry.path())) found.push_back(name);
    return found;
}

// Three files large enough to report their bytes every 64 KiB.
void WriteInputs(const TempDir& dir, const std::string& seed) {
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"})
        dir.Write(std::string("IN/") + name, CompressibleText(400000, seed + name));
}

// The three files, packed into PACK.ARQ.
void PackInputs(const TempDir& dir, const std::string& seed) {
    WriteInputs(dir, seed);
    ASSERT_EQ(RunWritingSession("PACK", Adding({"IN\\*.*"})).close, ARQ_OK);
}

struct Case {
    const char* what;
    ArqProgressEvent event;
    uint16_t threads;
};
const Case CASES[] = {{"inside an entry, one thread", ARQ_EVENT_BYTES, 1},
                      {"after an entry, one thread", ARQ_EVENT_ENTRY_DONE, 1},
                      {"inside an entry, four threads", ARQ_EVENT_BYTES, 4},
                      {"after an entry, four threads", ARQ_EVENT_ENTRY_DONE, 4}};

// An add stopped anywhere leaves the old archive byte for byte, and a new
// archive that got no entry is not left behind.
TEST(AbortRequest, StoppedAddCommitsNothing) {
    for (const Case& c : CASES) {
        for (bool existing : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (existing ? ", existing archive" : ", new"));
            TempDir dir;
            WriteInputs(dir, "one");
            std::string before;
            if (existing) {
                dir.Write("OLD.TXT", "old entry");
                ASSERT_EQ(RunWritingSession("PACK", Adding({"OLD.TXT"})).close, ARQ_OK);
                before = ReadFileBytes("PACK.arq");
            }
            ArqSetThreads(c.threads);
            AbortAt at{c.event};
            SessionJobs jobs = Adding({"IN\\*.*"});
            jobs.hook = AbortOnEvent;
            jobs.hookContext = &at;
            testing::SessionResults results = RunWritingSession("PACK", jobs);
            ASSERT_TRUE(at.asked);
            EXPECT_EQ(results.execute, ARQ_ABORTED);
            EXPECT_EQ(results.close, ARQ_ABORTED);
            if (existing)
                EXPECT_EQ(ReadFileBytes("PACK.arq"), before);
            else
                EXPECT_FALSE(fs::exists("PACK.arq"));
            EXPECT_TRUE(TempFilesBelow(dir.path()).empty());
        }
    }
}

// A delete stopped while it copies the kept entries leaves the archive as it was.
TEST(AbortRequest, StoppedDeleteCommitsNothing) {
    for (ArqProgressEvent event : {ARQ_EVENT_BYTES, ARQ_EVENT_ENTRY_DONE}) {
        SCOPED_TRACE(event);
        TempDir dir;
        PackInputs(dir, "two");
        const std::string before = ReadFileBytes("PACK.arq");
        // A test job gives the pass events inside an entry once the delete
        // has changed the archive.
        AbortAt at{event};
        ASSERT_EQ(OpenStopping(&at, 0), ARQ_OK);
        ASSERT_EQ(ArqAddDeleteJob("A.TXT"), ARQ_OK);
        ASSERT_EQ(ArqAddTestJob("C.TXT"), ARQ_OK);
        EXPECT_EQ(ArqExecute(), ARQ_ABORTED);
        EXPECT_EQ(ArqClose(), ARQ_ABORTED);
        ArqShutdown();
        EXPECT_TRUE(at.asked);
        EXPECT_EQ(ReadFileBytes("PACK.arq"), before);
        EXPECT_TRUE(TempFilesBelow(dir.path()).empty());
    }
}

// An extraction stopped inside an entry leaves that target as it was and
// writes no later entry; one stopped after an entry keeps that entry whole.
TEST(AbortRequest, StoppedExtractionLeavesTargetsOldOrComplete) {
    for (ArqProgressEvent event : {ARQ_EVENT_BYTES, ARQ_EVENT_ENTRY_DONE}) {
        SCOPED_TRACE(event);
        TempDir dir;
        PackInputs(dir, "three");
        dir.Write("OUT/A.TXT", "old A");
        AbortAt at{event};
        ASSERT_EQ(OpenStopping(&at, ARQ_OPEN_READ_ONLY), ARQ_OK);
        ASSERT_EQ(ArqAddJob("*.*", "OUT\\"), ARQ_OK);
        EXPECT_EQ(ArqExecute(), ARQ_ABORTED);
        EXPECT_EQ(ArqClose(), ARQ_OK);
        ArqShutdown();
        EXPECT_EQ(dir.Read("OUT/A.TXT"), event == ARQ_EVENT_BYTES ? "old A" : dir.Read("IN/A.TXT"));
        EXPECT_FALSE(fs::exists("OUT/B.TXT"));
        EXPECT_TRUE(TempFilesBelow(dir.path()).empty());
    }
}

// A request from before a session, or left by an aborted one, stops nothing
// later: ArqInit and ArqOpen clear it.
TEST(AbortRequest, LaterSessionsAreNotStopped) {
    TempDir dir;
    WriteInputs(dir, "four");
    ArqRequestAbort();
    ASSERT_EQ(RunWritingSession("PACK", Adding({"IN\\*.*"})).close, ARQ_OK);

    AbortAt at{ARQ_EVENT_BYTES};
    SessionJobs stopped = Adding({"IN\\*.*"});
    stopped.hook = AbortOnEvent;
    stopped.hookContext = &at;
    ASSERT_EQ(RunWritingSession("PACK", stopped).close, ARQ_ABORTED);

    ArqInit();
    ArqRequestAbort();
    std::string name = "PACK";
    ASSERT_EQ(ArqOpen(name.data(), ARQ_OPEN_READ_ONLY), ARQ_OK);
    ASSERT_EQ(ArqAddJob("*.*", "OUT\\"), ARQ_OK);
    EXPECT_EQ(ArqExecute(), ARQ_OK);
    ArqClose();
    ArqShutdown();
    for (const char* file : {"A.TXT", "B.TXT", "C.TXT"})
        EXPECT_EQ(dir.Read(std::string("OUT/") + file), dir.Read(std::string("IN/") + file));
}

}  // namespace
}  // namespace arq
