// Entry creation and copying: the choice between compressing and storing,
// the final header over the provisional one, scrambled entries and their
// check bytes, the output left at the entry's start on failure, and the raw
// copy of an entry into a rewritten archive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/archive/writing_fixture.h"
#include "tests/support/archive_builder.h"
#include "tests/support/internal_access.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

using testing::CompressibleText;
using testing::RandomBytes;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

constexpr const char* OUTPUT = "out.arq";

struct AddOutcome {
    int16_t result;
    int32_t positionAfter;  // the output's position right after AddEntry
    std::string archive;    // the output file's bytes
};

// Adds the file content under the entry name into a fresh output file.
AddOutcome AddOne(const std::string& entryName, const std::string& content, EntryRecord* record) {
    WriteFileBytes("source.bin", content);
    int16_t in = FileOpen("source.bin", OPEN_READ);
    int16_t out = FileOpen(OUTPUT, OPEN_READ | OPEN_WRITE | OPEN_CREATE);
    EXPECT_GE(in, 0);
    EXPECT_GE(out, 0);
    record->inHandle = in;
    record->outHandle = out;
    record->versionMadeBy = LIBRARY_VERSION;
    record->versionNeeded = VERSION_NEEDED_DEFAULT;
    record->hostSystem = HOST_THIS;
    EXPECT_TRUE(BoundedCopy(record->name, sizeof record->name, entryName.c_str()));
    AddOutcome outcome{};
    outcome.result = AddEntry(record);
    outcome.positionAfter = FileTell(out);
    FileClose(in);
    FileClose(out);
    outcome.archive = ReadFileBytes(OUTPUT);
    return outcome;
}

AddOutcome AddOne(const std::string& entryName, const std::string& content) {
    EntryRecord record{};
    return AddOne(entryName, content, &record);
}

// The first header of the output, read back by the reader.
EntryRecord ReadBackHeader() {
    EntryRecord header{};
    header.inHandle = FileOpen(OUTPUT, OPEN_READ);
    EXPECT_EQ(ReadEntryHeader(&header), ARQ_OK);
    FileClose(header.inHandle);
    header.inHandle = -1;
    return header;
}

// Extracts the first entry of the output, with the password the session was
// given, and returns the bytes it gave.
std::string ExtractFirst() {
    EntryRecord header{};
    header.inHandle = FileOpen(OUTPUT, OPEN_READ);
    EXPECT_EQ(ReadEntryHeader(&header), ARQ_OK);
    header.outHandle = FileOpen("extracted.bin", OPEN_WRITE | OPEN_CREATE);
    BoundedCopy(header.name, sizeof header.name, "extracted.bin");
    Extractor extractor{};
    extractor.password = Session().password;
    EXPECT_EQ(ExtractEntry(extractor, &header), ARQ_OK);
    ReleaseExtractor(extractor);
    FileClose(header.inHandle);
    FileClose(header.outHandle);
    return ReadFileBytes("extracted.bin");
}

std::string DataOf(const std::string& archive, const EntryRecord& header) {
    return archive.substr(HEADER_START_SIZE + FIXED_BLOCK_SIZE + header.nameLength,
                          header.compressedSize);
}

// Names whose extension text occurs in the stored list, in any letter case,
// are stored; others are compressed, and both come back byte for byte.
TEST(AddEntry, ChoosesTheMethodByTheExtensionList) {
    TempDir dir;
    const std::string content = CompressibleText(3000);
    struct Case {
        const char* name;
        uint16_t method;
    } cases[] = {{"X.ZIP", METHOD_STORED},
                 {"X.Z", METHOD_STORED},
                 {"X.AR", METHOD_STORED},
                 {"X.", METHOD_STORED},
                 {"X.TXT", METHOD_COMPRESSED},
                 {"X", METHOD_COMPRESSED},
                 {"DIR.ZIP\\X", METHOD_COMPRESSED},
                 // Case-keeping names are stored as spelled.
                 {"x.zip", METHOD_STORED},
                 {"lib.a", METHOD_STORED},
                 {"x.Z", METHOD_STORED},
                 {"x.Lzh", METHOD_STORED},
                 {"x.txt", METHOD_COMPRESSED},
                 {"x.zipx", METHOD_COMPRESSED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddOutcome added = AddOne(c.name, content);
        ASSERT_EQ(added.result, ARQ_OK);
        EntryRecord header = ReadBackHeader();
        EXPECT_EQ(header.method, c.method);
        EXPECT_EQ(header.originalSize, content.size());
        EXPECT_EQ(header.entryCrc, testing::Crc32(DataOf(added.archive, header)));
        EXPECT_EQ(ExtractFirst(), content);
    }
}

// A stored extension never runs the compressor: it succeeds where the
// compressor's memory cannot be had, which comes back as ARQ_NO_MEMORY.
TEST(AddEntry, StoredExtensionNeedsNoCompressorMemory) {
    TempDir dir;
    const std::string content = CompressibleText(3000);
    MemSetSizeLimit(CHUNK_SIZE);
    EXPECT_EQ(AddOne("X.ZIP", content).result, ARQ_OK);
    EXPECT_EQ(AddOne("X.TXT", content).result, ARQ_NO_MEMORY);
}

// An empty file is stored with both sizes 0 and CRC 0, header and nothing else.
TEST(AddEntry, EmptyFileIsStoredWithZeroSizesAndCrc) {
    TempDir dir;
    AddOutcome added = AddOne("EMPTY.TXT", "");
    ASSERT_EQ(added.result, ARQ_OK);
    EntryRecord header = ReadBackHeader();
    EXPECT_EQ(header.method, METHOD_STORED);
    EXPECT_EQ(header.compressedSize, 0u);
    EXPECT_EQ(header.originalSize, 0u);
    EXPECT_EQ(header.entryCrc, 0u);
    EXPECT_EQ(added.archive.size(), HEADER_START_SIZE + FIXED_BLOCK_SIZE + 9);
}

// Random data abandons compression; the output moves back to the data start
// and holds exactly the file after the header, nothing of the abandoned stream.
TEST(AddEntry, IncompressibleDataIsStoredOverTheAbandonedStream) {
    TempDir dir;
    const std::string content = RandomBytes(20000);
    AddOutcome added = AddOne("R.BIN", content);
    ASSERT_EQ(added.result, ARQ_OK);
    EntryRecord header = ReadBackHeader();
    EXPECT_EQ(header.method, METHOD_STORED);
    EXPECT_EQ(header.compressedSize, content.size());
    EXPECT_EQ(header.originalSize, content.size());
    EXPECT_EQ(added.archive.size(), HEADER_START_SIZE + FIXED_BLOCK_SIZE + 5 + content.size());
    EXPECT_EQ(DataOf(added.archive, header), content);
    EXPECT_EQ(added.positionAfter, static_cast<int32_t>(added.archive.size()));
}

// A compressible file gets method 2 and the final header replaces the
// provisional one: the sizes and CRC read back describe the stream written,
// and the output stands right after it.
TEST(AddEntry, CompressedEntryCarriesItsFinalHeader) {
    TempDir dir;
    const std::string content = CompressibleText(10000);
    EntryRecord record{};
    record.compressedSize = 0xDEADBEEF;  // left over from an earlier entry
    record.entryCrc = 0x12345678;
    AddOutcome added = AddOne("TEXT.TXT", content, &record);
    ASSERT_EQ(added.result, ARQ_OK);
    EntryRecord header = ReadBackHeader();
    EXPECT_EQ(header.method, METHOD_COMPRESSED);
    EXPECT_LT(header.compressedSize, header.originalSize);
    EXPECT_EQ(header.originalSize, content.size());
    EXPECT_EQ(added.archive.size(),
              HEADER_START_SIZE + FIXED_BLOCK_SIZE + 8 + header.compressedSize);
    EXPECT_EQ(header.entryCrc, testing::Crc32(DataOf(added.archive, header)));
    EXPECT_EQ(added.positionAfter, static_cast<int32_t>(added.archive.size()));
    EXPECT_EQ(ExtractFirst(), content);
}

// With a password a stored entry carries the flag and check bytes that pass
// the password check, while its data stays plain.
TEST(AddEntry, StoredEntryWithPasswordHasFlagCheckBytesAndPlainData) {
    TempDir dir;
    const std::string content = CompressibleText(2000);
    ASSERT_EQ(ArqSetPassword("secret"), ARQ_OK);
    AddOutcome added = AddOne("DATA.ZIP", content);
    ASSERT_EQ(added.result, ARQ_OK);
    EntryRecord header = ReadBackHeader();
    EXPECT_EQ(header.method, METHOD_STORED);
    EXPECT_NE(header.flags & FLAG_SCRAMBLED, 0);
    EXPECT_EQ(DataOf(added.archive, header), content);
    EXPECT_TRUE(CheckPassword(&header, "secret"));
    EXPECT_EQ(ExtractFirst(), content);
    EXPECT_FALSE(CheckPassword(&header, "wrong"));
}

// A compressed entry written with a password is scrambled: its stored bytes
// differ from the plain stream, and only the password brings the file back.
TEST(AddEntry, CompressedEntryWithPasswordIsScrambled) {
    TempDir dir;
    const std::string content = CompressibleText(5000);
    AddOutcome plain = AddOne("TEXT.TXT", content);
    ASSERT_EQ(plain.result, ARQ_OK);
    ASSERT_EQ(ArqSetPassword("secret"), ARQ_OK);
    AddOutcome scrambled = AddOne("TEXT.TXT", content);
    ASSERT_EQ(scrambled.result, ARQ_OK);
    EntryRecord header = ReadBackHeader();
    EXPECT_EQ(header.method, METHOD_COMPRESSED);
    EXPECT_NE(header.flags & FLAG_SCRAMBLED, 0);
    EXPECT_EQ(scrambled.archive.size(), plain.archive.size());
    EXPECT_NE(DataOf(scrambled.archive, header), DataOf(plain.archive, header));
    EXPECT_EQ(ExtractFirst(), content);
}

// Without a password the flag and check bytes a reused record still holds
// from a scrambled entry are not written again.
TEST(AddEntry, UnscrambledEntryClearsLeftoverCheckBytes) {
    TempDir dir;
    EntryRecord record{};
    record.flags = FLAG_SCRAMBLED;
    const uint8_t leftover[5] = {1, 2, 3, 4, 5};
    std::memcpy(record.passwordCheck, leftover, sizeof leftover);
    ASSERT_EQ(AddOne("A.TXT", CompressibleText(500), &record).result, ARQ_OK);
    EntryRecord header = ReadBackHeader();
    EXPECT_EQ(header.flags & FLAG_SCRAMBLED, 0);
    const uint8_t zeros[5] = {0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(header.passwordCheck, zeros, sizeof zeros), 0);
}

// Names a reader would refuse (empty: the end marker; over 254 characters)
// are refused before anything is written; 254 characters are accepted.
TEST(AddEntry, RefusesNamesAHeaderCannotCarry) {
    TempDir dir;
    struct Case {
        std::string name;
        int16_t result;
    } cases[] = {{std::string(255, 'N'), ARQ_BAD_ARGUMENT},
                 {"", ARQ_BAD_ARGUMENT},
                 {std::string(254, 'N'), ARQ_OK}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        AddOutcome added = AddOne(c.name, "content");
        EXPECT_EQ(added.result, c.result);
        if (c.result != ARQ_OK) {
            EXPECT_TRUE(added.archive.empty());
        }
    }
}

// A failure after the provisional header leaves the output at the start of
// that header, so what is written next replaces the failed entry; the
// failure is noted for the pass.
TEST(AddEntry, FailureLeavesTheOutputAtTheEntrysStart) {
    TempDir dir;
    struct Case {
        const char* what;
        EntryStatus status;
        size_t memoryLimit;
        int16_t result;
    } cases[] = {{"abort", EntryStatus::Abort, 0, ARQ_ABORTED},
                 {"no compressor memory", EntryStatus::CarryOn, CHUNK_SIZE, ARQ_NO_MEMORY}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetAllState();
        MemSetSizeLimit(c.memoryLimit);
        EntryRecord record{};
        record.status = c.status;
        AddOutcome added = AddOne("TEXT.TXT", CompressibleText(5000), &record);
        MemSetSizeLimit(0);
        EXPECT_EQ(added.result, c.result);
        EXPECT_EQ(added.positionAfter, 0);
        EXPECT_EQ(WritingFailure(), c.result);
    }
}

// Whichever allocation fails (one of them, or every one from there on), an
// entry is either written whole or refused with the output back at its
// start: a failed read never passes for the end of the file.
TEST(AddEntry, AllocationFailuresNeverGiveATruncatedEntry) {
    TempDir dir;
    const std::string content = CompressibleText(9000);
    WriteFileBytes("source.bin", content);
    for (const char* name : {"TEXT.TXT", "DATA.ZIP"}) {
        for (bool persistent : {false, true}) {
            bool unhurt = false;
            for (long n = 0; !unhurt && n < 400; ++n) {
                SCOPED_TRACE(std::string(name) + (persistent ? " from " : " at ") +
                             std::to_string(n));
                ResetAllState();
                EntryRecord record{};
                record.inHandle = FileOpen("source.bin", OPEN_READ);
                record.outHandle = FileOpen(OUTPUT, OPEN_READ | OPEN_WRITE | OPEN_CREATE);
                BoundedCopy(record.name, sizeof record.name, name);
                long before = MemAllocCount();
                persistent ? MemFailFrom(n) : MemFailAfter(n);
                int16_t result = AddEntry(&record);
                unhurt = MemAllocCount() - before < n;
                MemResetControls();
                int32_t position = FileTell(record.outHandle);
                FileClose(record.inHandle);
                FileClose(record.outHandle);
                if (result == ARQ_OK) {
                    EXPECT_EQ(ReadBackHeader().originalSize, content.size());
                    EXPECT_TRUE(ExtractFirst() == content)
                        << "the entry does not give the file back";
                } else {
                    EXPECT_EQ(position, 0);
                }
            }
            EXPECT_TRUE(unhurt);
        }
    }
}

// One entry written from the file, or from the data MakeEntryInMemory made of
// the file's bytes: the result, the record left behind, the output and the
// events reported for it.
struct Written {
    int16_t result;
    EntryRecord record;
    int32_t positionAfter;
    std::string output;
    std::vector<std::string> events;
};

void KeepEvent(const ArqProgress* p, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(
        std::to_string(p->event) + " " + std::to_string(p->bytesDone) + "/" +
        std::to_string(p->bytesTotal) + " method " + std::to_string(p->method) + " sizes " +
        std::to_string(p->originalSize) + " " + std::to_string(p->compressedSize));
}

// The file is written once before both ways, so both see the same time.
Written WriteOne(const std::string& name, const std::string& content, EntryStatus status,
                 bool inMemory) {
    WriteFileBytes(OUTPUT, "");
    Written written{};
    SetProgressHook(KeepEvent, &written.events);
    EntryRecord& record = written.record;
    record.inHandle = FileOpen("source.bin", OPEN_READ);
    record.outHandle = FileOpen(OUTPUT, OPEN_READ | OPEN_WRITE);
    BoundedCopy(record.name, sizeof record.name, name.c_str());
    record.status = status;
    record.compressedSize = 0xDEADBEEF;  // left over from an earlier entry
    if (!inMemory) {
        written.result = AddEntry(&record, "P");
    } else {
        MadeEntry made{};
        EXPECT_EQ(FileStatHandle(record.inHandle, &made.stat), 0);
        made.fileSize = static_cast<uint32_t>(content.size());
        made.file = static_cast<uint8_t*>(MemAlloc(content.size() + 1));
        std::memcpy(made.file, content.data(), content.size());
        made.storedByName = HasStoredExtension(record.name);
        EXPECT_EQ(PrepareDataScrambling(&made.scrambling, &made.scrambleKeys), ARQ_OK);
        made.status = status;
        EXPECT_EQ(CrcBuildTable(), ARQ_OK);
        MakeEntryInMemory(nullptr, &made);
        written.result = AddEntry(&record, "P", nullptr, &made);
        FreeMadeEntry(&made);
    }
    written.positionAfter = FileTell(record.outHandle);
    FileClose(record.inHandle);
    FileClose(record.outHandle);
    SetProgressHook(nullptr, nullptr);
    written.output = ReadFileBytes(OUTPUT);
    return written;
}

// The data a pool thread makes in memory is written as the file itself is:
// the same entry, the same record and the same byte events, whether it is
// compressed, stored after the compression gave up (events in both steps),
// stored by its name, scrambled, or abandoned at an abort.
TEST(AddEntry, DataMadeInMemoryIsWrittenAsTheFileIs) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        const char* password;
        EntryStatus status;
        int16_t result;
    } cases[] = {
        {"TEXT.TXT", CompressibleText(200000), nullptr, EntryStatus::CarryOn, ARQ_OK},
        {"NOISE.BIN", RandomBytes(150000, 3), nullptr, EntryStatus::CarryOn, ARQ_OK},
        {"DATA.ZIP", CompressibleText(70000), nullptr, EntryStatus::CarryOn, ARQ_OK},
        {"EMPTY.TXT", "", nullptr, EntryStatus::CarryOn, ARQ_OK},
        {"TEXT.TXT", CompressibleText(90000), "secret", EntryStatus::CarryOn, ARQ_OK},
        {"NOISE.BIN", RandomBytes(90000, 5), "secret", EntryStatus::CarryOn, ARQ_OK},
        {"TEXT.TXT", CompressibleText(90000), nullptr, EntryStatus::Abort, ARQ_ABORTED},
        {"DATA.ZIP", CompressibleText(90000), nullptr, EntryStatus::Abort, ARQ_ABORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.password != nullptr ? " with password" : "") +
                     (c.status == EntryStatus::Abort ? " aborted" : ""));
        ASSERT_EQ(ArqSetPassword(c.password), ARQ_OK);
        WriteFileBytes("source.bin", c.content);
        Written file = WriteOne(c.name, c.content, c.status, false);
        Written made = WriteOne(c.name, c.content, c.status, true);
        EXPECT_EQ(file.result, c.result);
        EXPECT_EQ(made.result, file.result);
        EXPECT_EQ(made.positionAfter, file.positionAfter);
        // What a failed entry left past its start is written over next.
        if (file.result == ARQ_OK) {
            EXPECT_TRUE(made.output == file.output) << "the outputs differ";
        }
        EXPECT_EQ(made.events, file.events);
        EXPECT_EQ(made.record.method, file.record.method);
        EXPECT_EQ(made.record.originalSize, file.record.originalSize);
        EXPECT_EQ(made.record.compressedSize, file.record.compressedSize);
        EXPECT_EQ(made.record.entryCrc, file.record.entryCrc);
        EXPECT_EQ(made.record.flags, file.record.flags);
        EXPECT_EQ(std::memcmp(made.record.passwordCheck, file.record.passwordCheck,
                              sizeof file.record.passwordCheck),
                  0);
    }
}

// CopyEntry writes the header again without its 3 extra bytes and with our
// version-made-by, keeps every other field, copies exactly the data, and
// leaves the source at the next header.
TEST(CopyEntry, DropsExtraBytesAndCopiesTheDataExactly) {
    TempDir dir;
    testing::BuilderEntry entry = testing::StoredEntry("DIR/FILE.BIN", RandomBytes(5000));
    testing::Scramble(entry, "secret");
    entry.versionMadeBy = 0x20;
    entry.extra = "xyz";
    testing::BuilderEntry next = testing::StoredEntry("NEXT", "next");
    WriteFileBytes("source.arq", testing::BuildArchive({entry, next}));

    EntryRecord record{};
    int16_t from = FileOpen("source.arq", OPEN_READ);
    int16_t to = FileOpen(OUTPUT, OPEN_WRITE | OPEN_CREATE);
    record.inHandle = from;
    ASSERT_EQ(ReadEntryHeader(&record), ARQ_OK);
    EXPECT_EQ(CopyEntry(from, to, &record), ARQ_OK);
    EXPECT_EQ(ReadEntryHeader(&record), ARQ_OK);
    EXPECT_STREQ(record.name, "NEXT");
    FileClose(from);
    FileClose(to);

    testing::BuilderEntry expected = entry;
    expected.versionMadeBy = 0x31;
    expected.extra.clear();
    EXPECT_EQ(ReadFileBytes(OUTPUT), testing::EntryBytes(expected));
}

// A source shorter than the entry's data gives ARQ_READ_ERROR and notes the
// failure, so the rewritten archive is never committed.
TEST(CopyEntry, ShortSourceIsAReadErrorNotedForThePass) {
    TempDir dir;
    testing::BuilderEntry entry = testing::StoredEntry("A.TXT", "0123456789");
    entry.compressedSize = 10000;
    WriteFileBytes("source.arq", testing::EntryBytes(entry));

    EntryRecord record{};
    int16_t from = FileOpen("source.arq", OPEN_READ);
    int16_t to = FileOpen(OUTPUT, OPEN_WRITE | OPEN_CREATE);
    record.inHandle = from;
    ASSERT_EQ(ReadEntryHeader(&record), ARQ_OK);
    EXPECT_EQ(CopyEntry(from, to, &record), ARQ_READ_ERROR);
    EXPECT_EQ(WritingFailure(), ARQ_READ_ERROR);
    FileClose(from);
    FileClose(to);
}

}  // namespace
}  // namespace arq
