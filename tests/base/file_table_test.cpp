// The file table: opening in slots, the mode texts, reads and writes through
// the transfer buffer under scarce memory, bytes, seek and tell, close.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/internal_access.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

using testing::TempDir;

std::string Bytes(size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i * 7 + 1);
    return bytes;
}

// Opening a 21st file while 20 are open is refused and leaves no stream open.
TEST(FileTable, TwentyFirstOpenRefusedAndClosed) {
    TempDir dir;
    dir.Write("A.TXT", "a");
    std::vector<int16_t> handles;
    for (int i = 0; i < FILE_TABLE_SLOTS; ++i) {
        int16_t handle = FileOpen("A.TXT", OPEN_READ);
        ASSERT_EQ(handle, i);
        handles.push_back(handle);
    }
    long fdsBefore = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                   std::filesystem::directory_iterator());
    EXPECT_EQ(FileOpen("A.TXT", OPEN_READ), ARQ_TOO_MANY_FILES);
    long fdsAfter = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                  std::filesystem::directory_iterator());
    EXPECT_EQ(fdsAfter, fdsBefore);
    EXPECT_EQ(FileSlotsInUse(), FILE_TABLE_SLOTS);
    for (int16_t handle : handles) EXPECT_EQ(FileClose(handle), ARQ_OK);
}

// A freed slot is the first one handed out again; the slot keeps the name
// upper-cased and starts with a 512-byte transfer buffer.
TEST(FileTable, SlotReuseAndRecord) {
    TempDir dir;
    dir.Write("mixed.txt", "x");
    int16_t first = FileOpen("mixed.txt", OPEN_READ);
    int16_t second = FileOpen("mixed.txt", OPEN_READ);
    ASSERT_EQ(first, 0);
    ASSERT_EQ(second, 1);
    EXPECT_EQ(FileClose(first), ARQ_OK);
    EXPECT_EQ(FileSlot(first), nullptr);
    int16_t again = FileOpen("mixed.txt", OPEN_READ);
    EXPECT_EQ(again, 0);
    FileSlotRecord* slot = FileSlot(again);
    ASSERT_NE(slot, nullptr);
    EXPECT_STREQ(slot->fileName, "MIXED.TXT");
    EXPECT_EQ(slot->inUse, 1);
    EXPECT_EQ(slot->transferSize, TRANSFER_START);
    EXPECT_NE(slot->transferBuffer, nullptr);
    FileClose(again);
    FileClose(second);
}

// Every refusal of FileOpen: bad arguments, a missing file, no memory.
TEST(FileTable, OpenRefusals) {
    TempDir dir;
    dir.Write("A.TXT", "a");
    long liveBefore = MemLiveBlocks();
    EXPECT_EQ(FileOpen(nullptr, OPEN_READ), ARQ_BAD_ARGUMENT);
    EXPECT_EQ(FileOpen("A.TXT", 0), ARQ_BAD_ARGUMENT);
    EXPECT_EQ(FileOpen("MISSING.TXT", OPEN_READ), ARQ_FAILED);
    EXPECT_EQ(FileOpen(".", OPEN_READ), ARQ_FAILED);  // a directory is no file
    MemFailAfter(0);
    EXPECT_EQ(FileOpen("A.TXT", OPEN_READ), ARQ_NO_MEMORY);
    MemFailAfter(1);
    EXPECT_EQ(FileOpen("A.TXT", OPEN_READ), ARQ_NO_MEMORY);
    EXPECT_EQ(FileSlotsInUse(), 0);
    EXPECT_EQ(MemLiveBlocks(), liveBefore);
}

// What each combination of flags does to an existing file of 3 bytes:
// whether it is truncated, and where a write lands.
TEST(FileTable, ModeTexts) {
    struct Case {
        uint16_t flags;
        const char* after;  // file contents after writing "Z" at the open position
        bool readable;
    };
    const Case cases[] = {
        {OPEN_READ | OPEN_CREATE, "Z", true},                  // w+
        {OPEN_WRITE | OPEN_CREATE, "Z", false},                // w
        {OPEN_READ | OPEN_WRITE | OPEN_APPEND, "abcZ", true},  // a+
        {OPEN_WRITE | OPEN_APPEND, "abcZ", false},             // a
        {OPEN_READ | OPEN_WRITE, "Zbc", true},                 // r+
        {OPEN_WRITE, "Z", false},                              // w: truncates like create
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        dir.Write("F.BIN", "abc");
        int16_t handle = FileOpen("F.BIN", c.flags);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(FilePutByte('Z', handle), 'Z');
        EXPECT_EQ(FileSeek(handle, 0, 0), 0);
        EXPECT_EQ(FileGetByte(handle) >= 0, c.readable);
        EXPECT_EQ(FileClose(handle), ARQ_OK);
        EXPECT_EQ(dir.Read("F.BIN"), c.after);
    }
    // Read only: the file must exist and stays as it was.
    int16_t handle = FileOpen("F.BIN", OPEN_READ);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(FilePutByte('Q', handle), -1);
    FileClose(handle);
}

// Line ends pass through unchanged in both directions.
TEST(FileTable, BinaryTransfer) {
    TempDir dir;
    const std::string bytes("a\r\nb\n\x1A\0c", 8);
    int16_t out = FileOpen("B.BIN", OPEN_WRITE | OPEN_CREATE);
    ASSERT_GE(out, 0);
    EXPECT_EQ(FileWrite(out, bytes.data(), 8), 8);
    EXPECT_EQ(FileClose(out), ARQ_OK);
    EXPECT_EQ(dir.Read("B.BIN"), bytes);
    int16_t in = FileOpen("B.BIN", OPEN_READ);
    char back[8];
    EXPECT_EQ(FileRead(in, back, 8), 8);
    EXPECT_EQ(std::string(back, 8), bytes);
    FileClose(in);
}

// With only 500 bytes of memory to be had after the open, a read of 1001
// bytes is done in steps of 500, 500 and 1 and delivers every byte.
TEST(FileTable, ReadInHalvedSteps) {
    TempDir dir;
    const std::string bytes = Bytes(2000);
    dir.Write("D.BIN", bytes);
    int16_t handle = FileOpen("D.BIN", OPEN_READ);
    ASSERT_GE(handle, 0);
    MemSetSizeLimit(500);
    std::vector<char> buffer(1001);
    EXPECT_EQ(FileRead(handle, buffer.data(), 1001), 1001);
    EXPECT_EQ(std::string(buffer.data(), 1001), bytes.substr(0, 1001));
    EXPECT_EQ(FileSlot(handle)->transferSize, 500);
    EXPECT_EQ(FileTell(handle), 1001);
    FileClose(handle);
}

// The transfer buffer grows to the largest count asked and stays; when no
// buffer can be had at all the call moves nothing, and a later call retries.
TEST(FileTable, TransferBufferGrowthAndRecovery) {
    TempDir dir;
    dir.Write("D.BIN", Bytes(3000));
    int16_t handle = FileOpen("D.BIN", OPEN_READ);
    std::vector<char> buffer(3000);
    EXPECT_EQ(FileRead(handle, buffer.data(), 2000), 2000);
    EXPECT_EQ(FileSlot(handle)->transferSize, 2000);
    EXPECT_EQ(FileRead(handle, buffer.data(), 100), 100);
    EXPECT_EQ(FileSlot(handle)->transferSize, 2000);
    MemSetSizeLimit(200);  // 2500, 1250, 625, 312: all refused
    EXPECT_EQ(FileRead(handle, buffer.data(), 2500), 0);
    EXPECT_EQ(FileSlot(handle)->transferBuffer, nullptr);
    EXPECT_EQ(FileTell(handle), 2100);
    MemSetSizeLimit(0);
    EXPECT_EQ(FileRead(handle, buffer.data(), 100), 100);
    FileClose(handle);
}

// A write larger than the buffer memory allows arrives whole, in pieces.
TEST(FileTable, WriteInHalvedSteps) {
    TempDir dir;
    const std::string bytes = Bytes(3000);
    int16_t handle = FileOpen("W.BIN", OPEN_WRITE | OPEN_CREATE);
    MemSetSizeLimit(800);
    EXPECT_EQ(FileWrite(handle, bytes.data(), 3000), 3000);
    EXPECT_EQ(FileSlot(handle)->transferSize, 750);
    MemSetSizeLimit(0);
    EXPECT_EQ(FileClose(handle), ARQ_OK);
    EXPECT_EQ(dir.Read("W.BIN"), bytes);
}

// End of file: a read brings 0 bytes and FileGetByte -1; seeking to the end
// gives the size, and a read after a write sees the written bytes.
TEST(FileTable, EndOfFileSeekAndTell) {
    TempDir dir;
    dir.Write("E.BIN", "hello");
    int16_t handle = FileOpen("E.BIN", OPEN_READ | OPEN_WRITE);
    char buffer[8];
    EXPECT_EQ(FileRead(handle, buffer, 8), 5);
    EXPECT_EQ(FileRead(handle, buffer, 8), 0);
    EXPECT_EQ(FileGetByte(handle), -1);
    EXPECT_EQ(FileSeek(handle, 0, 2), 5);
    EXPECT_EQ(FileTell(handle), 5);
    EXPECT_EQ(FileSeek(handle, -2, 1), 3);
    EXPECT_EQ(FileSeek(handle, -10, 0), -1);
    EXPECT_EQ(FileSeek(handle, 0, 3), -1);
    EXPECT_EQ(FileSeek(handle, 1, 0), 1);
    EXPECT_EQ(FilePutByte('E', handle), 'E');
    EXPECT_EQ(FileGetByte(handle), 'l');  // a write then a read, no seek between
    FileClose(handle);
    EXPECT_EQ(dir.Read("E.BIN"), "hEllo");
}

// Handles that name no open file are refused by every operation, and nothing
// is touched.
TEST(FileTable, InvalidHandles) {
    TempDir dir;
    dir.Write("A.TXT", "abc");
    int16_t closed = FileOpen("A.TXT", OPEN_READ);
    FileClose(closed);
    char buffer[4];
    for (int16_t handle : {int16_t{-1}, int16_t{20}, int16_t{-32768}, closed}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(FileClose(handle), ARQ_FILE_ERROR);
        EXPECT_EQ(FileRead(handle, buffer, 4), 0);
        EXPECT_EQ(FileWrite(handle, buffer, 4), 0);
        EXPECT_EQ(FileReadBlock(handle, buffer, 4), 0u);
        EXPECT_EQ(FileWriteBlock(handle, buffer, 4), 0u);
        EXPECT_EQ(FileGetByte(handle), -1);
        EXPECT_EQ(FilePutByte('x', handle), -1);
        EXPECT_EQ(FileTell(handle), -1);
        EXPECT_EQ(FileSeek(handle, 0, 0), -1);
        EXPECT_EQ(FileSlot(handle), nullptr);
        EXPECT_EQ(FileSync(handle), ARQ_FILE_ERROR);
    }
    int16_t open = FileOpen("A.TXT", OPEN_READ);
    EXPECT_EQ(FileRead(open, nullptr, 4), 0);
    EXPECT_EQ(FileRead(open, buffer, 0), 0);
    EXPECT_EQ(FileReadBlock(open, nullptr, 4), 0u);
    EXPECT_EQ(FileReadBlock(open, buffer, 0), 0u);
    EXPECT_EQ(FileTell(open), 0);
    FileClose(open);
}

// Block transfers move more than a 16-bit count in one call, need no memory
// at all (the slot's transfer buffer stays as it was), read short only at the
// end of the file, and share the stream's position with the byte operations.
TEST(FileTable, BlockTransfers) {
    TempDir dir;
    const std::string bytes = Bytes(200000);
    int16_t out = FileOpen("B.BIN", OPEN_WRITE | OPEN_CREATE);
    ASSERT_GE(out, 0);
    MemFailFrom(0);
    EXPECT_EQ(FileWriteBlock(out, bytes.data(), 150000), 150000u);
    EXPECT_EQ(FilePutByte(bytes[150000], out), static_cast<uint8_t>(bytes[150000]));
    EXPECT_EQ(FileWriteBlock(out, bytes.data() + 150001, 49999), 49999u);
    MemFailFrom(-1);
    EXPECT_EQ(FileSlot(out)->transferSize, TRANSFER_START);
    EXPECT_EQ(FileClose(out), ARQ_OK);
    EXPECT_EQ(dir.Read("B.BIN"), bytes);

    int16_t in = FileOpen("B.BIN", OPEN_READ);
    ASSERT_GE(in, 0);
    std::vector<char> buffer(bytes.size());
    MemFailFrom(0);
    EXPECT_EQ(FileReadBlock(in, buffer.data(), 70000), 70000u);
    EXPECT_EQ(FileGetByte(in), static_cast<uint8_t>(bytes[70000]));
    EXPECT_EQ(FileReadBlock(in, buffer.data() + 70001, 200000), 129999u);
    EXPECT_EQ(FileReadBlock(in, buffer.data(), 10), 0u);
    MemFailFrom(-1);
    buffer[70000] = bytes[70000];
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), bytes);
    EXPECT_EQ(FileSeek(in, 5, 0), 5);
    EXPECT_EQ(FileReadBlock(in, buffer.data(), 3), 3u);
    EXPECT_EQ(std::string(buffer.data(), 3), bytes.substr(5, 3));
    EXPECT_EQ(FileTell(in), 8);
    FileClose(in);
}

// The reset closes whatever a caller left open and frees the slots' memory.
TEST(FileTable, ResetClosesLeftovers) {
    TempDir dir;
    long liveBefore = MemLiveBlocks();
    int16_t handle = FileOpen("L.BIN", OPEN_WRITE | OPEN_CREATE);
    ASSERT_GE(handle, 0);
    FileWrite(handle, "left", 4);
    ResetAllState();
    EXPECT_EQ(FileSlotsInUse(), 0);
    EXPECT_EQ(MemLiveBlocks(), liveBefore);
    EXPECT_EQ(dir.Read("L.BIN"), "left");
}

}  // namespace
}  // namespace arq
