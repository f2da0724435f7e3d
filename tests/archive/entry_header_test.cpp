// Entry headers: the byte layout written and read back, the end marker, the
// version and name-length limits, extra bytes, the name forms and the
// case-keeping host, and walks that must stay inside the file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "tests/support/archive_builder.h"
#include "tests/support/internal_access.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

using testing::BuilderEntry;
using testing::TempDir;

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Opens file for reading into a fresh record.
struct ReadFixture {
    EntryRecord record{};
    explicit ReadFixture(const char* file) {
        record.inHandle = FileOpen(file, OPEN_READ);
        record.outHandle = -1;
    }
    ~ReadFixture() {
        if (record.inHandle >= 0) FileClose(record.inHandle);
    }
};

int16_t ReadOne(const std::string& bytes, EntryRecord* out, bool* endOfFile = nullptr) {
    testing::WriteFileBytes("ONE.ARQ", bytes);
    ReadFixture fixture("ONE.ARQ");
    int16_t result = ReadEntryHeader(&fixture.record, endOfFile);
    *out = fixture.record;
    return result;
}

// The example header of the format is written byte for byte and reads back.
TEST(EntryHeader, ExampleHeaderWrittenAndReadBack) {
    TempDir dir;
    EntryRecord record{};
    record.outHandle = FileOpen("EX.ARQ", OPEN_WRITE | OPEN_CREATE);
    ASSERT_GE(record.outHandle, 0);
    std::strcpy(record.name, "SETUP.EXE");
    record.versionNeeded = 0x12;
    record.fileTime = 0x3175738A;
    record.fileMode = 0x81B6;
    record.compressedSize = 699;
    record.originalSize = 2128;
    record.entryCrc = 0xE7458D04;
    record.method = METHOD_COMPRESSED;
    record.hostSystem = HOST_THIS;
    ASSERT_EQ(WriteEntryHeader(&record), ARQ_OK);
    ASSERT_EQ(FileClose(record.outHandle), ARQ_OK);

    EXPECT_EQ(Hex(dir.Read("EX.ARQ")),
              "67 57 04 01 31 12 09 00 53 45 54 55 50 2E 45 58 45 8A 73 75 31 B6 81 00 00 00 00 "
              "BB 02 00 00 50 08 00 00 04 8D 45 E7 02 0A 00 00 00 00 00 00 00 00 00");

    ReadFixture in("EX.ARQ");
    ASSERT_EQ(ReadEntryHeader(&in.record), ARQ_OK);
    EXPECT_STREQ(in.record.name, "SETUP.EXE");
    EXPECT_EQ(in.record.nameLength, 9);
    EXPECT_EQ(in.record.versionMadeBy, 0x31);
    EXPECT_EQ(in.record.versionNeeded, 0x12);
    EXPECT_EQ(in.record.fileTime, 0x3175738Au);
    EXPECT_EQ(in.record.fileMode, 0x81B6);
    EXPECT_EQ(in.record.compressedSize, 699u);
    EXPECT_EQ(in.record.originalSize, 2128u);
    EXPECT_EQ(in.record.entryCrc, 0xE7458D04u);
    EXPECT_EQ(in.record.method, METHOD_COMPRESSED);
    EXPECT_EQ(in.record.hostSystem, HOST_THIS);
    EXPECT_EQ(FileTell(in.record.inHandle), 50);  // at the first byte of the data
}

// A local name is stored in archive form and left in local form in the record.
TEST(EntryHeader, NameStoredInArchiveForm) {
    TempDir dir;
    EntryRecord record{};
    record.outHandle = FileOpen("N.ARQ", OPEN_WRITE | OPEN_CREATE);
    std::strcpy(record.name, "DIR\\FILE.TXT");
    ASSERT_EQ(WriteEntryHeader(&record), ARQ_OK);
    FileClose(record.outHandle);
    EXPECT_STREQ(record.name, "DIR\\FILE.TXT");
    EXPECT_EQ(record.nameLength, 12);
    EXPECT_EQ(dir.Read("N.ARQ").substr(6, 14), std::string("\x0C\x00", 2) + "DIR/FILE.TXT");
}

// Re-writing a header read elsewhere names this library as writer and keeps
// version needed, host, flags, reserved and the check bytes.
TEST(EntryHeader, RewriteKeepsCarriedFields) {
    TempDir dir;
    BuilderEntry entry = testing::StoredEntry("A.TXT", "abc");
    entry.versionMadeBy = 0x20;
    entry.versionNeeded = 0x31;
    entry.hostSystem = 7;
    entry.flags = 4;
    entry.reserved = 9;
    entry.passwordCheck[1] = 0xAA;
    entry.passwordCheck[2] = 0x55;
    entry.extra = "xyz";
    EntryRecord record{};
    ASSERT_EQ(ReadOne(testing::EntryBytes(entry), &record), ARQ_OK);
    record.outHandle = FileOpen("OUT.ARQ", OPEN_WRITE | OPEN_CREATE);
    ASSERT_EQ(WriteEntryHeader(&record), ARQ_OK);
    FileClose(record.outHandle);

    std::string written = dir.Read("OUT.ARQ");
    ASSERT_EQ(written.size(), 41u + 5u);  // extra bytes dropped
    EXPECT_EQ(static_cast<uint8_t>(written[4]), 0x31);
    EXPECT_EQ(static_cast<uint8_t>(written[5]), 0x31);
    std::string fixed = written.substr(13);
    EXPECT_EQ(static_cast<uint8_t>(fixed[23]), 7);
    EXPECT_EQ(static_cast<uint8_t>(fixed[24]), 4);
    EXPECT_EQ(static_cast<uint8_t>(fixed[25]), 9);
    EXPECT_EQ(static_cast<uint8_t>(fixed[27]), 0xAA);
    EXPECT_EQ(static_cast<uint8_t>(fixed[28]), 0x55);
    EXPECT_EQ(fixed.substr(31), std::string("\0\0", 2));
}

// A name longer than a reader accepts is refused before anything is written.
TEST(EntryHeader, OverlongNameNotWritten) {
    TempDir dir;
    EntryRecord record{};
    record.outHandle = FileOpen("L.ARQ", OPEN_WRITE | OPEN_CREATE);
    std::memset(record.name, 'A', 255);
    record.name[255] = '\0';
    EXPECT_EQ(WriteEntryHeader(&record), ARQ_BAD_ARGUMENT);
    FileClose(record.outHandle);
    EXPECT_EQ(dir.Read("L.ARQ").size(), 0u);
    record.outHandle = -1;
    EXPECT_EQ(WriteEntryHeader(&record), ARQ_FILE_ERROR);
}

// The end marker is 41 bytes and reads as the end of the archive with an empty name.
TEST(EntryHeader, EndMarker) {
    TempDir dir;
    EntryRecord record{};
    record.outHandle = FileOpen("E.ARQ", OPEN_WRITE | OPEN_CREATE);
    record.compressedSize = 1234;  // values of the last entry ride along
    ASSERT_EQ(WriteEntryHeader(&record), ARQ_OK);
    FileClose(record.outHandle);
    std::string bytes = dir.Read("E.ARQ");
    ASSERT_EQ(bytes.size(), 41u);
    EXPECT_EQ(bytes.substr(6, 2), std::string("\0\0", 2));

    EntryRecord read{};
    std::strcpy(read.name, "OLD");
    EXPECT_EQ(ReadOne(bytes, &read), ARQ_END_OF_ARCHIVE);
    EXPECT_STREQ(read.name, "");
}

struct VersionCase {
    uint8_t versionNeeded;
    int16_t result;
};

// Version needed up to 3.1 is accepted, anything newer refused; version made by is free.
TEST(EntryHeader, VersionNeeded) {
    TempDir dir;
    const VersionCase cases[] = {{0x12, ARQ_OK},          {0x31, ARQ_OK},
                                 {0x2F, ARQ_OK},          {0x32, ARQ_BAD_VERSION},
                                 {0x40, ARQ_BAD_VERSION}, {0xFF, ARQ_BAD_VERSION}};
    for (const VersionCase& c : cases) {
        BuilderEntry entry = testing::StoredEntry("A", "x");
        entry.versionNeeded = c.versionNeeded;
        entry.versionMadeBy = 0xFF;
        EntryRecord record{};
        EXPECT_EQ(ReadOne(testing::EntryBytes(entry), &record), c.result)
            << "version needed " << int(c.versionNeeded);
    }
}

// Name length 254 is read; 255 is a damaged header and clears the length.
TEST(EntryHeader, NameLengthLimit) {
    TempDir dir;
    EntryRecord record{};
    EXPECT_EQ(
        ReadOne(testing::EntryBytes(testing::StoredEntry(std::string(254, 'N'), "")), &record),
        ARQ_OK);
    EXPECT_EQ(std::strlen(record.name), 254u);
    EXPECT_EQ(
        ReadOne(testing::EntryBytes(testing::StoredEntry(std::string(255, 'N'), "")), &record),
        ARQ_BAD_HEADER);
    EXPECT_EQ(record.nameLength, 0);
}

// Extra bytes after the fixed block are passed over: the data starts after them.
TEST(EntryHeader, ExtraBytesSkipped) {
    TempDir dir;
    BuilderEntry entry = testing::StoredEntry("A.TXT", "DATA");
    entry.extra = "\x01\x02\x03";
    testing::WriteFileBytes("X.ARQ", testing::EntryBytes(entry));
    ReadFixture in("X.ARQ");
    ASSERT_EQ(ReadEntryHeader(&in.record), ARQ_OK);
    EXPECT_EQ(in.record.extraLength, 3);
    char data[4];
    ASSERT_EQ(FileRead(in.record.inHandle, data, 4), 4);
    EXPECT_EQ(std::string(data, 4), "DATA");
}

// Stored names come to local form upper-cased, except from a case-keeping host.
TEST(EntryHeader, NameFormsByHost) {
    TempDir dir;
    BuilderEntry entry = testing::StoredEntry("dir/readme.txt", "");
    EntryRecord record{};
    ASSERT_EQ(ReadOne(testing::EntryBytes(entry), &record), ARQ_OK);
    EXPECT_STREQ(record.name, "DIR\\README.TXT");
    entry.hostSystem = HOST_CASE_KEEPING;
    ASSERT_EQ(ReadOne(testing::EntryBytes(entry), &record), ARQ_OK);
    EXPECT_STREQ(record.name, "dir\\readme.txt");
    // The switch is back on for the next name.
    entry.hostSystem = HOST_THIS;
    ASSERT_EQ(ReadOne(testing::EntryBytes(entry), &record), ARQ_OK);
    EXPECT_STREQ(record.name, "DIR\\README.TXT");
}

// An empty file, a file that ends where a header would start, and every cut
// header are told apart; a NUL inside a name is damage.
TEST(EntryHeader, EndsAndDamage) {
    TempDir dir;
    EntryRecord record{};
    bool endOfFile = true;
    EXPECT_EQ(ReadOne("", &record, &endOfFile), ARQ_BAD_ARCHIVE);

    std::string entry = testing::EntryBytes(testing::StoredEntry("AB", "xy"));
    testing::WriteFileBytes("T.ARQ", entry);
    {
        ReadFixture in("T.ARQ");
        ASSERT_EQ(ReadEntryHeader(&in.record), ARQ_OK);
        ASSERT_EQ(SkipEntryData(&in.record), ARQ_OK);
        EXPECT_EQ(ReadEntryHeader(&in.record, &endOfFile), ARQ_BAD_HEADER);
        EXPECT_TRUE(endOfFile);  // nothing of a next header: the marker is just missing
    }
    // Cut anywhere inside the header: damaged, never the tolerated end.
    for (size_t cut = 1; cut < entry.size() - 2; ++cut) {
        endOfFile = true;
        EXPECT_EQ(ReadOne(entry.substr(0, cut), &record, &endOfFile), ARQ_BAD_HEADER) << cut;
        EXPECT_FALSE(endOfFile) << cut;
    }
    EXPECT_EQ(ReadOne("PK\x03\x04 not an archive at all", &record), ARQ_BAD_HEADER);
    EXPECT_EQ(
        ReadOne(testing::EntryBytes(testing::StoredEntry(std::string("A\0B", 3), "")), &record),
        ARQ_BAD_HEADER);
    EXPECT_EQ(ReadOne(testing::EndMarker().substr(0, 30), &record), ARQ_BAD_HEADER);
}

// A handle that is not open is refused before anything is read.
TEST(EntryHeader, BadHandle) {
    EntryRecord record{};
    record.inHandle = 5;
    EXPECT_EQ(ReadEntryHeader(&record), ARQ_FILE_ERROR);
    record.inHandle = -1;
    EXPECT_EQ(ReadEntryHeader(&record), ARQ_FILE_ERROR);
}

// A skip never leaves the file: sizes past its end, 2^31 and 0xFFFFFFF0 are
// damaged headers and the position stays where it was.
TEST(EntryHeader, SkipStaysInsideFile) {
    TempDir dir;
    const uint32_t sizes[] = {5, 0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFFu};
    for (uint32_t size : sizes) {
        BuilderEntry entry = testing::StoredEntry("A", "abcd");
        entry.compressedSize = size;
        testing::WriteFileBytes("S.ARQ", testing::BuildArchive({entry}, false));
        ReadFixture in("S.ARQ");
        ASSERT_EQ(ReadEntryHeader(&in.record), ARQ_OK);
        int32_t before = FileTell(in.record.inHandle);
        EXPECT_EQ(SkipEntryData(&in.record), ARQ_BAD_HEADER) << size;
        EXPECT_EQ(FileTell(in.record.inHandle), before);
        EXPECT_EQ(ReadNextEntryHeader(&in.record), ARQ_BAD_HEADER);
    }
}

// A check that found an entry's data inside the file is taken again only for
// the same entry at the same place in the same file: a larger size, a later
// position, another (shorter) file or a new header read ask the file anew.
TEST(EntryHeader, DataFitsCheckAnswersOnlyForTheEntryItChecked) {
    TempDir dir;
    const std::string whole = testing::BuildArchive({testing::StoredEntry("A", "abcd")}, false);
    testing::WriteFileBytes("F.ARQ", whole);
    testing::WriteFileBytes("SHORT.ARQ", whole.substr(0, whole.size() - 2));
    enum class Change { None, Larger, Later, OtherFile, HeaderRead };
    const struct {
        Change change;
        int16_t expected;
    } cases[] = {
        {Change::None, ARQ_OK},          {Change::Larger, ARQ_BAD_HEADER},
        {Change::Later, ARQ_BAD_HEADER}, {Change::OtherFile, ARQ_BAD_HEADER},
        {Change::HeaderRead, ARQ_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.change));
        ReadFixture in("F.ARQ");
        ASSERT_EQ(ReadEntryHeader(&in.record), ARQ_OK);
        int32_t dataStart = FileTell(in.record.inHandle);
        ASSERT_EQ(CheckEntryDataFits(&in.record), ARQ_OK);
        int16_t other = -1;
        switch (c.change) {
            case Change::None:
                break;
            case Change::Larger:
                ++in.record.compressedSize;
                break;
            case Change::Later:
                FileSeek(in.record.inHandle, dataStart + 1, 0);
                break;
            case Change::OtherFile:
                other = FileOpen("SHORT.ARQ", OPEN_READ);
                ASSERT_GE(other, 0);
                FileSeek(other, dataStart, 0);
                std::swap(in.record.inHandle, other);
                break;
            case Change::HeaderRead:
                // The same entry read again: it still fits, asked anew.
                FileSeek(in.record.inHandle, 0, 0);
                ASSERT_EQ(ReadEntryHeader(&in.record), ARQ_OK);
                EXPECT_EQ(in.record.fitsCheckedAt, 0u);
                break;
        }
        EXPECT_EQ(CheckEntryDataFits(&in.record), c.expected);
        if (other >= 0) FileClose(other);
    }
}

// A walk goes from the first header through every entry to the end marker.
TEST(EntryHeader, WalkToEndMarker) {
    TempDir dir;
    testing::WriteFileBytes("W.ARQ", testing::BuildArchive({testing::StoredEntry("A", "1"),
                                                            testing::StoredEntry("B", "22")}));
    ReadFixture in("W.ARQ");
    FileSeek(in.record.inHandle, 7, 0);
    ASSERT_EQ(ReadFirstEntryHeader(&in.record), ARQ_OK);
    EXPECT_STREQ(in.record.name, "A");
    ASSERT_EQ(ReadNextEntryHeader(&in.record), ARQ_OK);
    EXPECT_STREQ(in.record.name, "B");
    EXPECT_EQ(ReadNextEntryHeader(&in.record), ARQ_END_OF_ARCHIVE);
}

// The little-endian helpers of the format.
TEST(EntryHeader, LittleEndian) {
    uint8_t bytes[4] = {};
    PutLittleEndian(4, 0x3175738A, bytes);
    EXPECT_EQ(bytes[0], 0x8A);
    EXPECT_EQ(bytes[1], 0x73);
    EXPECT_EQ(bytes[2], 0x75);
    EXPECT_EQ(bytes[3], 0x31);
    const uint8_t mode[2] = {0xB6, 0x81};
    EXPECT_EQ(GetLittleEndian(2, mode), 0x81B6u);
    uint8_t one[2] = {0, 0x77};
    PutLittleEndian(1, 0x1234, one);
    EXPECT_EQ(one[0], 0x34);
    EXPECT_EQ(one[1], 0x77);  // only count bytes are touched
    EXPECT_EQ(GetLittleEndian(4, bytes), 0x3175738Au);
}

}  // namespace
}  // namespace arq
