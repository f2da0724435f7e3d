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

// Free space that cannot be read counts as no room.
TEST(FaultSwitch, UnreadableFreeSpace) {
    TempDir dir;
    PlatFaultArm(PlatFaultOp::FreeSpace, 0);
    EXPECT_EQ(DriveFreeSpace("DST"), -1);
}

// When the exclusive create fails for another reason than a taken name,
// MakeTempFileAt gives up at once instead of trying further numbers.
TEST(FaultSwitch, TempNameStopsOnCreateFailure) {
    TempDir dir;
    SetTempCounter(0);
    PlatDir* here = PlatDirOpen(".");
    ASSERT_NE(here, nullptr);
    PlatFaultArm(PlatFaultOp::CreateExclusive, 0, 1);
    char* name = nullptr;
    EXPECT_EQ(MakeTempFileAt(here, "CX", &name), ARQ_TEMP_FILE_ERROR);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(PlatFaultCalls(PlatFaultOp::CreateExclusive), 1);
    int16_t handle = MakeTempFileAt(here, "CX", &name);
    ASSERT_GE(handle, 0);
    EXPECT_STREQ(name, "CX00002.$$$");
    EXPECT_EQ(FileClose(handle), ARQ_OK);
    MemFree(name);
    PlatDirClose(here);
}

}  // namespace
}  // namespace arq
