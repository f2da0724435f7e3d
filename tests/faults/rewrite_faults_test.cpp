// Rewrites under injected host failures: whichever write, rename, flush,
// close, seek or open fails, the archive afterwards is either the old one or
// the complete new one, never neither, and a session that reports success
// has committed the new one. Also the copy beside the archive when a rename
// fails, and a found file that cannot be opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "tests/archive/writing_fixture.h"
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
using testing::TempFilesIn;
using testing::WriteFileBytes;

constexpr const char* ARCHIVE = "PACK.arq";

// An archive of three entries, and the rewrite that adds one file and drops
// one entry, with the bytes it gives when nothing fails.
class RewriteFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(PlatFaultInjectionEnabled());
        std::filesystem::create_directory("SPOOL");
        dir_.Write("A.TXT", CompressibleText(3000));
        dir_.Write("R.BIN", RandomBytes(600));
        dir_.Write("K.ZIP", "stored as it is");
        ASSERT_EQ(RunWritingSession("PACK", Adding({"*.TXT", "*.BIN", "*.ZIP"})).close, ARQ_OK);
        old_ = ReadFileBytes(ARCHIVE);
        dir_.Write("NEW/N.TXT", CompressibleText(600, "delta"));
        rewrite_ = Adding({"NEW\\*.TXT"});
        rewrite_.remove = {"R.BIN"};
        ASSERT_EQ(RunWritingSession("PACK", rewrite_).close, ARQ_OK);
        new_ = ReadFileBytes(ARCHIVE);
        ASSERT_NE(new_, old_);
    }
    void TearDown() override { PlatFaultClear(); }

    void Restore() {
        for (const char* where : {".", "SPOOL"})
            for (const std::string& name : TempFilesIn(where))
                std::filesystem::remove(std::filesystem::path(where) / name);
        WriteFileBytes(ARCHIVE, old_);
    }

    // Calls of op in one rewrite without faults (ops in armed stay armed).
    long CountCalls(PlatFaultOp op, const std::vector<PlatFaultOp>& armed = {}) {
        Restore();
        for (PlatFaultOp other : armed) PlatFaultArm(other, 0, 1);
        PlatFaultArm(op, 1 << 30);
        RunWritingSession("PACK", rewrite_);
        long calls = PlatFaultCalls(op);
        PlatFaultClear();
        return calls;
    }

    // Runs the rewrite with the nth call of op failing (once, or from there
    // on) and checks what stands on disk afterwards.
    void CheckFailureAt(PlatFaultOp op, long n, int failures,
                        const std::vector<PlatFaultOp>& armed = {}) {
        SCOPED_TRACE("op " + std::to_string(static_cast<int>(op)) + " call " + std::to_string(n) +
                     (failures < 0 ? " onwards" : " once"));
        Restore();
        for (PlatFaultOp other : armed) PlatFaultArm(other, 0, 1);
        PlatFaultArm(op, static_cast<int>(n), failures);
        SessionResults results = RunWritingSession("PACK", rewrite_);
        PlatFaultClear();
        EXPECT_EQ(FileSlotsInUse(), 0);

        ASSERT_TRUE(std::filesystem::exists(ARCHIVE)) << "the archive is gone";
        const std::string now = ReadFileBytes(ARCHIVE);
        EXPECT_TRUE(now == old_ || now == new_) << "the archive is neither the old nor the new one";
        bool reportedSuccess =
            results.open == ARQ_OK && results.execute == ARQ_OK && results.close == ARQ_OK;
        if (reportedSuccess) {
            EXPECT_EQ(now, new_) << "success reported, old archive left";
        }
        // What is left over is the complete new archive kept under its
        // temporary name because it could not take the archive's place.
        for (const char* where : {".", "SPOOL"})
            for (const std::string& name : TempFilesIn(where))
                EXPECT_EQ(ReadFileBytes(std::filesystem::path(where) / name), new_) << name;
    }

    void CheckEveryCall(PlatFaultOp op, const std::vector<PlatFaultOp>& armed = {}) {
        long calls = CountCalls(op, armed);
        ASSERT_GT(calls, 0) << "op " << static_cast<int>(op);
        for (int failures : {1, -1})
            for (long n = 0; n <= calls; ++n) CheckFailureAt(op, n, failures, armed);
    }

    TempDir dir_;
    std::string old_;
    std::string new_;
    SessionJobs rewrite_;
};

// A failure at any write, rename, flush, close, seek, open, exclusive create or
// mode change of a rewrite leaves the old or the complete new archive.
TEST_F(RewriteFaults, AnyFailureLeavesOldOrNewArchive) {
    for (PlatFaultOp op :
         {PlatFaultOp::Write, PlatFaultOp::Rename, PlatFaultOp::Sync, PlatFaultOp::Close,
          PlatFaultOp::Seek, PlatFaultOp::Open, PlatFaultOp::CreateExclusive, PlatFaultOp::SetMode})
        CheckEveryCall(op);
}

// With the temporary archive in a directory of its own and its rename over the
// archive failing, the archive is replaced through a copy beside it; a failure
// anywhere on that road still leaves the old or the complete new archive.
TEST_F(RewriteFaults, CopyBesideTheArchiveWhenTheRenameFails) {
    rewrite_.tempDirectory = "SPOOL";
    Restore();
    PlatFaultArm(PlatFaultOp::Rename, 0, 1);
    SessionResults results = RunWritingSession("PACK", rewrite_);
    PlatFaultClear();
    EXPECT_EQ(results.close, ARQ_OK);
    EXPECT_EQ(ReadFileBytes(ARCHIVE), new_);
    EXPECT_TRUE(TempFilesIn(".").empty());
    EXPECT_TRUE(TempFilesIn("SPOOL").empty());

    for (PlatFaultOp op : {PlatFaultOp::Write, PlatFaultOp::Sync, PlatFaultOp::Close,
                           PlatFaultOp::CreateExclusive, PlatFaultOp::Open})
        CheckEveryCall(op, {PlatFaultOp::Rename});
}

// When no rename can put the new archive in place, the old archive stays, the
// close says so, and the new archive is kept under its temporary name.
TEST_F(RewriteFaults, FailedRenameKeepsBothArchives) {
    for (const char* spool : {static_cast<const char*>(nullptr), "SPOOL"}) {
        SCOPED_TRACE(spool ? "temporary directory" : "beside the archive");
        rewrite_.tempDirectory = spool;
        Restore();
        PlatFaultArm(PlatFaultOp::Rename, 0, -1);
        SessionResults results = RunWritingSession("PACK", rewrite_);
        PlatFaultClear();
        EXPECT_EQ(results.execute, ARQ_OK);
        EXPECT_EQ(results.close, ARQ_FAILED);
        EXPECT_EQ(ReadFileBytes(ARCHIVE), old_);
        std::vector<std::string> kept = TempFilesIn(spool ? spool : ".");
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(ReadFileBytes(std::filesystem::path(spool ? spool : ".") / kept[0]), new_);
    }
}

struct Events {
    std::vector<std::string> skipped;
    std::vector<std::string> done;
};

// A found file that cannot be opened is reported to the progress hook, the
// other files are still tried, and the pass answers ARQ_FILE_ERROR without
// committing anything.
TEST(AddPhaseFaults, FileThatCannotBeOpenedIsReportedNotLost) {
    TempDir dir;
    dir.Write("OLD.TXT", "old");
    ASSERT_EQ(RunWritingSession("PACK", Adding({"OLD.TXT"})).close, ARQ_OK);
    const std::string before = ReadFileBytes(ARCHIVE);
    dir.Write("A.TXT", "a");
    dir.Write("B.TXT", "b");

    Events events;
    ArqInit();
    ArqSetProgressHook(
        [](const ArqProgress* progress, void* context) {
            auto* seen = static_cast<Events*>(context);
            if (progress->kind != ARQ_KIND_ADD) return;
            if (progress->event == ARQ_EVENT_ENTRY_SKIPPED &&
                progress->reason == ARQ_SKIP_CANNOT_OPEN && progress->result == ARQ_FILE_ERROR)
                seen->skipped.emplace_back(progress->name);
            if (progress->event == ARQ_EVENT_ENTRY_DONE) seen->done.emplace_back(progress->name);
        },
        &events);
    std::string name = "PACK";
    ASSERT_EQ(ArqOpen(name.data(), 0), ARQ_OK);
    ASSERT_EQ(ArqAddFileJob("[AB].TXT"), ARQ_OK);
    PlatFaultArm(PlatFaultOp::Open, 0, 1);  // the add phase's first open: A.TXT
    EXPECT_EQ(ArqExecute(), ARQ_FILE_ERROR);
    PlatFaultClear();
    EXPECT_EQ(ArqClose(), ARQ_FILE_ERROR);
    ArqShutdown();

    EXPECT_EQ(events.skipped, std::vector<std::string>{"A.TXT"});
    EXPECT_EQ(events.done, std::vector<std::string>{"B.TXT"});
    EXPECT_EQ(ReadFileBytes(ARCHIVE), before);
    EXPECT_TRUE(TempFilesIn(dir.path()).empty());
}

}  // namespace
}  // namespace arq
