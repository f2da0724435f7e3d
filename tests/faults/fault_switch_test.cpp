// The fault switch of the host layer, and what the file table and helpers
// make of the failures it injects: short writes, failed closes and syncs,
// refused renames, free space that cannot be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fault_injection.h"
#include "tests/support/internal_access.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// This suite runs against the fault-injecting backend.
TEST(FaultSwitch, Enabled) {
    EXPECT_TRUE(PlatFaultInjectionEnabled());
}

// An armed op passes the given number of calls, then fails the given number,
// then works again; every call is counted.
TEST(FaultSwitch, PassesFailsAndCounts) {
    TempDir dir;
    int16_t handle = FileOpen("W.BIN", OPEN_WRITE | OPEN_CREATE);
    ASSERT_GE(handle, 0);
    PlatFaultArm(PlatFaultOp::Write, 1, 2);
    EXPECT_EQ(FilePutByte('a', handle), 'a');
    EXPECT_EQ(FilePutByte('b', handle), -1);
    EXPECT_EQ(FileWrite(handle, "cd", 2), 0);
    EXPECT_EQ(FilePutByte('e', handle), 'e');
    EXPECT_EQ(PlatFaultCalls(PlatFaultOp::Write), 4);
    EXPECT_EQ(FileClose(handle), ARQ_OK);
    EXPECT_EQ(dir.Read("W.BIN"), "ae");
}

// With failures negative the op fails until cleared; the state reset clears.
TEST(FaultSwitch, UntilClearedAndReset) {
    TempDir dir;
    dir.Write("A", "a");
    PlatFaultArm(PlatFaultOp::Open, 0);
    EXPECT_EQ(FileOpen("A", OPEN_READ), ARQ_FAILED);
    EXPECT_EQ(FileOpen("A", OPEN_READ), ARQ_FAILED);
    ResetAllState();
    int16_t handle = FileOpen("A", OPEN_READ);
    EXPECT_GE(handle, 0);
    FileClose(handle);
}

// A failed close still frees the slot and reports a write error; a failed
// sync is a write error too.
TEST(FaultSwitch, CloseAndSyncFailures) {
    TempDir dir;
    int16_t handle = FileOpen("C.BIN", OPEN_WRITE | OPEN_CREATE);
    ASSERT_GE(handle, 0);
    PlatFaultArm(PlatFaultOp::Sync, 0);
    EXPECT_EQ(FileSync(handle), ARQ_WRITE_ERROR);
    PlatFaultArm(PlatFaultOp::Close, 0);
    EXPECT_EQ(FileClose(handle), ARQ_WRITE_ERROR);
    EXPECT_EQ(FileSlotsInUse(), 0);
    EXPECT_EQ(FileClose(handle), ARQ_FILE_ERROR);
}

// A refused rename changes neither file.
TEST(FaultSwitch, RefusedRenameKeepsBoth) {
    TempDir dir;
    dir.Write("NEW", "new");
    dir.Write("OLD", "old");
    PlatFaultArm(PlatFaultOp::Rename, 0);
    EXPECT_EQ(FileRename("NEW", "OLD"), ARQ_FAILED);
    EXPECT_EQ(dir.Read("NEW"), "new");
    EXPECT_EQ(dir.Read("OLD"), "old");
}

// Free space that cannot be read counts as no room: CopyFile gives -33 and
// makes no destination.
TEST(FaultSwitch, UnreadableFreeSpaceStopsCopy) {
    TempDir dir;
    dir.Write("SRC", "");
    PlatFaultArm(PlatFaultOp::FreeSpace, 0);
    EXPECT_EQ(DriveFreeSpace("DST"), -1);
    EXPECT_EQ(CopyFile("SRC", "DST"), ARQ_NOT_ENOUGH_SPACE);
    EXPECT_FALSE(fs::exists(dir.path() / "DST"));
}

// A copy whose writes fail part way reports it; so does a failed final flush.
// The source spans several copy blocks, so the second block's write fails.
TEST(FaultSwitch, CopyFileWriteFailures) {
    TempDir dir;
    dir.Write("SRC", std::string(3 * IO_BLOCK_SIZE, 's'));
    PlatFaultArm(PlatFaultOp::Write, 1);
    EXPECT_EQ(CopyFile("SRC", "DST"), ARQ_FAILED);
    PlatFaultClear();
    PlatFaultArm(PlatFaultOp::Close, 1);  // the source closes first
    EXPECT_EQ(CopyFile("SRC", "DST2"), ARQ_WRITE_ERROR);
    EXPECT_EQ(FileSlotsInUse(), 0);
}

// When the exclusive create fails for another reason than a taken name,
// MakeTempName gives up at once instead of trying further numbers.
TEST(FaultSwitch, TempNameStopsOnCreateFailure) {
    TempDir dir;
    SetTempCounter(0);
    PlatFaultArm(PlatFaultOp::CreateExclusive, 0, 1);
    EXPECT_EQ(MakeTempName("", "CX"), nullptr);
    EXPECT_EQ(PlatFaultCalls(PlatFaultOp::CreateExclusive), 1);
    char* name = MakeTempName("", "CX");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "CX00002.$$$");
    MemFree(name);
}

}  // namespace
}  // namespace arq
