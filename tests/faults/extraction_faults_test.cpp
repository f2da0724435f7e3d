// Extraction under host failures: a full disk, a failed close, a refused
// rename, no temporary file, unknown free space. The entry fails loudly, its
// temporary file is gone and an old target stays as it was.
#include <arq.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "tests/support/archive_builder.h"
#include "tests/support/session_runner.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

using testing::TempDir;

struct FaultRun {
    int16_t execute;
    std::vector<int16_t> failures;  // results of the ENTRY_FAILED events
};

void CollectFailures(const ArqProgress* progress, void* context) {
    if (progress->event == ARQ_EVENT_ENTRY_FAILED)
        static_cast<std::vector<int16_t>*>(context)->push_back(progress->result);
}

// Extracts PACK.ARQ into OUT with the fault armed for the pass only.
FaultRun ExtractWithFault(const std::string& archive, PlatFaultOp op, int callsBefore) {
    testing::WriteFileBytes("PACK.ARQ", archive);
    FaultRun run{};
    ArqInit();
    ArqSetProgressHook(CollectFailures, &run.failures);
    char name[] = "pack";
    EXPECT_EQ(ArqOpen(name, ARQ_OPEN_READ_ONLY), ARQ_OK);
    EXPECT_EQ(ArqAddJob("*", "OUT"), ARQ_OK);
    PlatFaultArm(op, callsBefore);
    run.execute = ArqExecute();
    PlatFaultClear();
    ArqClose();
    ArqShutdown();
    return run;
}

struct FaultCase {
    const char* what;
    PlatFaultOp op;
    int16_t reported;  // the code of the failed entry's event
};

// Every failure on the way to the target fails the entry with its code,
// leaves no temporary file and keeps the old target; the pass goes on to the
// next entry, which meets the same fault.
TEST(ExtractionFaults, EntryFailsAndOldTargetStays) {
    ASSERT_TRUE(PlatFaultInjectionEnabled());
    const FaultCase cases[] = {
        {"write", PlatFaultOp::Write, ARQ_WRITE_ERROR},
        {"close", PlatFaultOp::Close, ARQ_WRITE_ERROR},
        {"rename", PlatFaultOp::Rename, ARQ_FAILED},
        {"free space", PlatFaultOp::FreeSpace, ARQ_NOT_ENOUGH_SPACE},
    };
    std::string content(10000, 'n');
    std::string archive = testing::BuildArchive(
        {testing::StoredEntry("T.TXT", content), testing::CompressedEntry("U.TXT", content)});
    for (const FaultCase& c : cases) {
        TempDir dir;
        dir.Write("OUT/T.TXT", "old target");
        FaultRun run = ExtractWithFault(archive, c.op, 0);
        EXPECT_EQ(run.execute, ARQ_FAILED) << c.what;
        EXPECT_EQ(run.failures, std::vector<int16_t>(2, c.reported)) << c.what;
        EXPECT_EQ(dir.Read("OUT/T.TXT"), "old target") << c.what;
        EXPECT_EQ(testing::FilesBelow("OUT"), std::vector<std::string>{"T.TXT"}) << c.what;
    }
}

// A compressed entry whose output cannot be written fails the same way.
TEST(ExtractionFaults, CompressedEntryWriteFailure) {
    TempDir dir;
    FaultRun run = ExtractWithFault(
        testing::BuildArchive({testing::CompressedEntry("C.TXT", std::string(9000, 'c'))}),
        PlatFaultOp::Write, 0);
    EXPECT_EQ(run.execute, ARQ_FAILED);
    EXPECT_EQ(run.failures, std::vector<int16_t>{ARQ_WRITE_ERROR});
    EXPECT_EQ(testing::FilesBelow("OUT"), std::vector<std::string>{});
}

// A temporary file that cannot be made is a failure, not a silent pass-over.
TEST(ExtractionFaults, NoTemporaryFile) {
    TempDir dir;
    FaultRun run = ExtractWithFault(testing::BuildArchive({testing::StoredEntry("T.TXT", "t")}),
                                    PlatFaultOp::CreateExclusive, 0);
    EXPECT_EQ(run.execute, ARQ_FAILED);
    EXPECT_EQ(run.failures.size(), 1u);
    EXPECT_EQ(testing::FilesBelow("OUT"), std::vector<std::string>{});
}

// A read that fails at an entry header is no end of the archive: the pass
// says so, instead of a success with the entries never reached.
TEST(ExtractionFaults, FailedHeaderReadIsNoEnd) {
    TempDir dir;
    FaultRun run = ExtractWithFault(testing::BuildArchive({testing::StoredEntry("A.TXT", "a"),
                                                           testing::StoredEntry("B.TXT", "b")}),
                                    PlatFaultOp::Read, 0);
    EXPECT_EQ(run.execute, ARQ_READ_ERROR);
    EXPECT_EQ(testing::FilesBelow("OUT"), std::vector<std::string>{});
}

// Files extracted before the failure stay whole.
TEST(ExtractionFaults, EarlierFilesStay) {
    TempDir dir;
    std::string archive = testing::BuildArchive(
        {testing::StoredEntry("A.TXT", "first"), testing::StoredEntry("B.TXT", "second")});
    FaultRun run = ExtractWithFault(archive, PlatFaultOp::Rename, 1);
    EXPECT_EQ(run.execute, ARQ_FAILED);
    EXPECT_EQ(dir.Read("OUT/A.TXT"), "first");
    EXPECT_EQ(testing::FilesBelow("OUT"), std::vector<std::string>{"A.TXT"});
}

}  // namespace
}  // namespace arq

namespace arq {
namespace {

// A test writes nothing: with no file, directory or rename to be had and no
// free space known, every entry is still decoded and checked.
TEST(TestJobFaults, TestingNeedsNoFileAndNoRoom) {
    TempDir dir;
    testing::WriteFileBytes(
        "PACK.ARQ",
        testing::BuildArchive({testing::StoredEntry("A.TXT", "alpha"),
                               testing::CompressedEntry("B.TXT", std::string(9000, 'b'))}));
    std::vector<int16_t> failures;
    ArqInit();
    ArqSetProgressHook(CollectFailures, &failures);
    char name[] = "pack";
    ASSERT_EQ(ArqOpen(name, ARQ_OPEN_READ_ONLY), ARQ_OK);
    ASSERT_EQ(ArqAddTestJob("*"), ARQ_OK);
    for (PlatFaultOp op : {PlatFaultOp::CreateExclusive, PlatFaultOp::Write, PlatFaultOp::Rename,
                           PlatFaultOp::MakeDirectory, PlatFaultOp::FreeSpace})
        PlatFaultArm(op, 0);
    EXPECT_EQ(ArqExecute(), ARQ_OK);
    PlatFaultClear();
    ArqClose();
    ArqShutdown();
    EXPECT_EQ(failures, std::vector<int16_t>{});
    EXPECT_EQ(testing::FilesBelow("."), std::vector<std::string>{"PACK.ARQ"});
}

}  // namespace
}  // namespace arq
