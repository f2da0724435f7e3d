// Extraction of one entry: both methods, the CRC over the stored bytes, the
// password test, malformed streams and methods this library cannot unpack,
// and where the archive stands afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "tests/support/archive_builder.h"
#include "tests/support/internal_access.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

using testing::BuilderEntry;
using testing::TempDir;

std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 7) & 0xFF);
    return bytes;
}

struct Extraction {
    int16_t result;
    std::string output;
    std::string next;  // name of the header that follows, read after the call
};

// Writes the archive, reads its first header and extracts it into OUT.BIN
// with the extractor given.
Extraction ExtractWith(Extractor& extractor, const std::vector<BuilderEntry>& entries) {
    testing::WriteFileBytes("T.ARQ", testing::BuildArchive(entries));
    EntryRecord record{};
    record.inHandle = FileOpen("T.ARQ", OPEN_READ);
    EXPECT_EQ(ReadEntryHeader(&record), ARQ_OK);
    record.outHandle = FileOpen("OUT.BIN", OPEN_WRITE | OPEN_CREATE);
    std::strcpy(record.name, "OUT.BIN");
    Extraction done{};
    done.result = ExtractEntry(extractor, &record);
    FileClose(record.outHandle);
    if (ReadEntryHeader(&record) >= ARQ_OK) done.next = record.name;
    FileClose(record.inHandle);
    done.output = testing::ReadFileBytes("OUT.BIN");
    return done;
}

// The same with an extractor of its own, for entries scrambled with password.
Extraction Extract(const std::vector<BuilderEntry>& entries, const char* password = nullptr) {
    Extractor extractor{};
    extractor.password = password;
    Extraction done = ExtractWith(extractor, entries);
    ReleaseExtractor(extractor);
    return done;
}

// Stored and compressed entries of the sizes that matter come out byte for
// byte, and the archive then stands at the next header.
TEST(ExtractEntry, BothMethodsRoundTrip) {
    TempDir dir;
    const size_t sizes[] = {0, 1, 4095, 4096, 4097, 10000, 70000};
    for (size_t size : sizes) {
        std::string content = Pattern(size);
        for (bool compressed : {false, true}) {
            BuilderEntry entry = compressed ? testing::CompressedEntry("A", content)
                                            : testing::StoredEntry("A", content);
            Extraction done = Extract({entry, testing::StoredEntry("NEXT", "n")});
            EXPECT_EQ(done.result, ARQ_OK) << size << " compressed " << compressed;
            EXPECT_EQ(done.output, content) << size << " compressed " << compressed;
            EXPECT_EQ(done.next, "NEXT") << size << " compressed " << compressed;
        }
    }
}

// Where memory is short, extraction goes on in smaller pieces with the same
// result: the decoder's room behind the window halves down to 4096 bytes and
// then to the 4096-byte piece buffer alone, the stored copy's block down to
// 256 bytes. Without even the piece buffer a compressed entry cannot be
// decoded (the decoder's tables were allocated by an earlier entry).
TEST(ExtractEntry, ScarceMemoryGivesTheSameFiles) {
    TempDir dir;
    Extractor extractor{};
    ASSERT_EQ(ExtractWith(extractor, {testing::CompressedEntry("WARM", Pattern(10))}).result,
              ARQ_OK);
    struct Case {
        size_t limit;
        int16_t compressed;  // the result for a compressed entry
    };
    const Case cases[] = {
        {0, ARQ_OK}, {40000, ARQ_OK}, {9000, ARQ_OK}, {5000, ARQ_OK}, {4000, ARQ_NO_MEMORY}};
    for (size_t size : {size_t{1}, size_t{4097}, size_t{70000}, size_t{200000}}) {
        std::string content = Pattern(size) + std::string(size / 2, 'q');
        for (const Case& c : cases) {
            for (bool compressed : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "size " << content.size() << " limit "
                                                  << c.limit << (compressed ? " compressed" : ""));
                BuilderEntry entry = compressed ? testing::CompressedEntry("A", content)
                                                : testing::StoredEntry("A", content);
                testing::WriteFileBytes(
                    "T.ARQ", testing::BuildArchive({entry, testing::StoredEntry("NEXT", "n")}));
                EntryRecord record{};
                record.inHandle = FileOpen("T.ARQ", OPEN_READ);
                ASSERT_EQ(ReadEntryHeader(&record), ARQ_OK);
                record.outHandle = FileOpen("OUT.BIN", OPEN_WRITE | OPEN_CREATE);
                std::strcpy(record.name, "OUT.BIN");
                MemSetSizeLimit(c.limit);
                int16_t result = ExtractEntry(extractor, &record);
                MemSetSizeLimit(0);
                FileClose(record.outHandle);
                const int16_t expected = compressed ? c.compressed : int16_t{ARQ_OK};
                EXPECT_EQ(result, expected);
                if (expected == ARQ_OK) {
                    EXPECT_TRUE(testing::ReadFileBytes("OUT.BIN") == content);
                    ASSERT_EQ(ReadEntryHeader(&record), ARQ_OK);
                    EXPECT_STREQ(record.name, "NEXT");
                }
                FileClose(record.inHandle);
            }
        }
    }
    ReleaseExtractor(extractor);
}

// The ten stored bytes of a known stream decode to six bytes 0x61.
TEST(ExtractEntry, KnownStreamWithMatch) {
    TempDir dir;
    BuilderEntry entry;
    entry.name = "SIX";
    entry.data = std::string("\x00\x02\x20\x04\x30\x31\x36\x46\x40\x10", 10);
    entry.originalSize = 6;
    entry.method = METHOD_COMPRESSED;
    Extraction done = Extract({entry});
    EXPECT_EQ(done.result, ARQ_OK);
    EXPECT_EQ(done.output, "aaaaaa");
}

// A CRC that differs fails the entry, for both methods, with the archive
// after the entry's data.
TEST(ExtractEntry, CrcMismatch) {
    TempDir dir;
    for (bool compressed : {false, true}) {
        BuilderEntry entry = compressed ? testing::CompressedEntry("A", "hello")
                                        : testing::StoredEntry("A", "hello");
        entry.entryCrc = testing::Crc32(entry.data) ^ 1;
        Extraction done = Extract({entry, testing::StoredEntry("NEXT", "")});
        EXPECT_EQ(done.result, ARQ_CRC_ERROR);
        EXPECT_EQ(done.next, "NEXT");
    }
}

// One flipped byte anywhere in a compressed entry's data never passes.
TEST(ExtractEntry, FlippedByteNeverPasses) {
    TempDir dir;
    BuilderEntry good = testing::CompressedEntry("A", Pattern(300));
    good.entryCrc = testing::Crc32(good.data);
    for (size_t i = 0; i < good.data.size(); ++i) {
        BuilderEntry bad = good;
        bad.data[i] = static_cast<char>(bad.data[i] ^ 0x10);
        int16_t result = Extract({bad}).result;
        EXPECT_TRUE(result == ARQ_BAD_ARCHIVE || result == ARQ_CRC_ERROR) << i << ": " << result;
    }
}

// An original size larger than the stream holds is found out as soon as the
// decoder would read past the stored bytes, not after gigabytes of zeros.
TEST(ExtractEntry, SizeBeyondStream) {
    TempDir dir;
    BuilderEntry entry = testing::CompressedEntry("A", "abc");
    entry.originalSize = 0x7FFFFFF0u;
    Extraction done = Extract({entry});
    EXPECT_EQ(done.result, ARQ_BAD_ARCHIVE);
    EXPECT_LE(done.output.size(), 4096u * 16);
}

// A stream whose first block header is malformed gives ARQ_BAD_ARCHIVE.
TEST(ExtractEntry, MalformedStream) {
    TempDir dir;
    BuilderEntry entry;
    entry.name = "BAD";
    entry.data = std::string("\x00\x03\xF8\x00\x00\x00", 6);  // bit-length count 31
    entry.originalSize = 3;
    entry.method = METHOD_COMPRESSED;
    EXPECT_EQ(Extract({entry}).result, ARQ_BAD_ARCHIVE);
}

// A method this library cannot unpack fails, whatever its stored CRC, and
// the data is passed over.
TEST(ExtractEntry, UnknownMethodFails) {
    TempDir dir;
    for (uint32_t crc : {0x12345678u, 0xFFFFFFFFu}) {
        BuilderEntry entry = testing::StoredEntry("A", "payload");
        entry.method = 3;
        entry.entryCrc = crc;
        Extraction done = Extract({entry, testing::StoredEntry("NEXT", "")});
        EXPECT_EQ(done.result, ARQ_CRC_ERROR);
        EXPECT_EQ(done.output, "");
        EXPECT_EQ(done.next, "NEXT");
    }
}

// Sizes that do not fit the file or each other are found before anything is
// written: data past the end is a damaged header, a stored entry's two sizes
// that differ are a size mismatch of their own.
TEST(ExtractEntry, InconsistentSizes) {
    TempDir dir;
    BuilderEntry stored = testing::StoredEntry("A", "abc");
    stored.originalSize = 2;
    EXPECT_EQ(Extract({stored}).result, ARQ_SIZE_MISMATCH);
    BuilderEntry past = testing::CompressedEntry("A", "abc");
    past.compressedSize = 0xFFFFFFF0u;
    Extraction done = Extract({past});
    EXPECT_EQ(done.result, ARQ_BAD_HEADER);
    EXPECT_EQ(done.output, "");
}

// A scrambled entry is passed over without a password or with a wrong one,
// and extracts with the right one; stored data stays plain.
TEST(ExtractEntry, ScrambledEntries) {
    TempDir dir;
    for (bool compressed : {true, false}) {
        std::string content = Pattern(5000);
        BuilderEntry entry = compressed ? testing::CompressedEntry("S", content)
                                        : testing::StoredEntry("S", content);
        testing::Scramble(entry, "open sesame");
        std::vector<BuilderEntry> archive = {entry, testing::StoredEntry("NEXT", "")};

        Extraction none = Extract(archive);
        EXPECT_EQ(none.result, ARQ_OK);
        EXPECT_EQ(none.output, "");
        EXPECT_EQ(none.next, "NEXT");

        Extraction wrong = Extract(archive, "open sesamE");
        EXPECT_EQ(wrong.result, ARQ_OK);
        EXPECT_EQ(wrong.output, "");
        EXPECT_EQ(wrong.next, "NEXT");

        Extraction right = Extract(archive, "open sesame");
        EXPECT_EQ(right.result, ARQ_OK);
        EXPECT_EQ(right.output, content);
        EXPECT_EQ(right.next, "NEXT");
    }
}

// Negative handles are refused before anything is read.
TEST(ExtractEntry, NegativeHandles) {
    Extractor extractor{};
    EntryRecord record{};
    record.inHandle = -1;
    record.outHandle = 0;
    EXPECT_EQ(ExtractEntry(extractor, &record), ARQ_FILE_ERROR);
    record.inHandle = 0;
    record.outHandle = -1;
    EXPECT_EQ(ExtractEntry(extractor, &record), ARQ_FILE_ERROR);
}

// An abort request stops the copy and wins over the CRC comparison.
TEST(ExtractEntry, AbortRequest) {
    TempDir dir;
    testing::WriteFileBytes("T.ARQ", testing::BuildArchive({testing::StoredEntry("A", "abc")}));
    EntryRecord record{};
    record.inHandle = FileOpen("T.ARQ", OPEN_READ);
    ASSERT_EQ(ReadEntryHeader(&record), ARQ_OK);
    record.outHandle = FileOpen("OUT.BIN", OPEN_WRITE | OPEN_CREATE);
    std::strcpy(record.name, "OUT.BIN");
    record.status = EntryStatus::Abort;
    Extractor extractor{};
    EXPECT_EQ(ExtractEntry(extractor, &record), ARQ_ABORTED);
    ReleaseExtractor(extractor);
    FileClose(record.outHandle);
    FileClose(record.inHandle);
}

// Text that compresses into long matches and many blocks, different for
// every seed.
std::string Words(size_t size, uint32_t seed) {
    static const char* const WORDS[] = {"entry ",  "archive ", "window ",  "match ", "block ",
                                        "stream ", "huffman ", "literal ", "\n",     "0123 "};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) text += WORDS[random() % 10];
    text.resize(size);
    return text;
}

// One archive extracted on its own thread: every entry's bytes handed to the
// extractor's sink, collected by name.
struct ThreadedArchive {
    std::string file;
    const char* password;
    std::vector<BuilderEntry> entries;
    std::map<std::string, std::string> expected;
    std::map<std::string, std::string> got;
    int16_t handle = -1;
    int16_t failure = ARQ_OK;
};

bool Collect(const char* name, const void* data, size_t size, void* context) {
    auto* archive = static_cast<ThreadedArchive*>(context);
    archive->got[name].append(static_cast<const char*>(data), size);
    return true;
}

void ExtractAll(ThreadedArchive& archive, int rounds) {
    Extractor extractor{};
    extractor.password = archive.password;
    extractor.sink = Collect;
    extractor.sinkContext = &archive;
    for (int round = 0; round < rounds && archive.failure == ARQ_OK; ++round) {
        archive.got.clear();
        if (FileSeek(archive.handle, 0, 0) != 0) archive.failure = ARQ_FILE_ERROR;
        EntryRecord record{};
        record.inHandle = archive.handle;
        record.outHandle = OUTPUT_CALLER;
        while (archive.failure == ARQ_OK && ReadEntryHeader(&record) == ARQ_OK) {
            int16_t result = ExtractEntry(extractor, &record);
            if (result != ARQ_OK) archive.failure = result;
        }
        if (archive.got != archive.expected) archive.failure = ARQ_CRC_ERROR;
    }
    ReleaseExtractor(extractor);
}

// Two extractions of different archives, with different passwords, run at
// once on two threads of one process, each with its own extractor: every
// entry of both comes out byte for byte, round after round. A decoder state
// shared between them would mix the streams' bits, tables or windows.
TEST(ExtractEntry, TwoArchivesAtOnceOnTwoThreads) {
    TempDir dir;
    ThreadedArchive archives[2];
    const char* const passwords[] = {"first secret", "second"};
    for (int a = 0; a < 2; ++a) {
        ThreadedArchive& archive = archives[a];
        archive.file = a == 0 ? "ONE.ARQ" : "TWO.ARQ";
        archive.password = passwords[a];
        const auto seed = static_cast<uint32_t>(100 * a);
        const std::pair<std::string, std::string> contents[] = {
            {"BIG", Words(300000 + 1000 * a, seed + 1)},
            {"PATTERN", Pattern(70000 + 7 * a) + Words(5000, seed + 2)},
            {"SCRAMBLED", Words(150000 - 3000 * a, seed + 3)},
            {"STORED", Words(20000 + a, seed + 4)},
        };
        for (const auto& [name, content] : contents) {
            BuilderEntry entry = name == "STORED" ? testing::StoredEntry(name, content)
                                                  : testing::CompressedEntry(name, content);
            if (name == "SCRAMBLED") testing::Scramble(entry, archive.password);
            archive.entries.push_back(entry);
            archive.expected[name] = content;
        }
        testing::WriteFileBytes(archive.file, testing::BuildArchive(archive.entries));
        // The file table is not the threads' to share: its slots are taken
        // before they start, and each thread reads only through its own.
        archive.handle = FileOpen(archive.file.c_str(), OPEN_READ);
        ASSERT_GE(archive.handle, 0);
    }
    ASSERT_NE(archives[0].expected["BIG"], archives[1].expected["BIG"]);
    // The CRC table is the one piece both read: it is built before they start.
    ASSERT_EQ(CrcBuildTable(), ARQ_OK);
    constexpr int ROUNDS = 6;
    std::thread other([&archives] { ExtractAll(archives[1], ROUNDS); });
    ExtractAll(archives[0], ROUNDS);
    other.join();
    for (ThreadedArchive& archive : archives) {
        SCOPED_TRACE(archive.file);
        EXPECT_EQ(archive.failure, ARQ_OK);
        ASSERT_EQ(archive.got.size(), archive.expected.size());
        for (const auto& [name, content] : archive.expected)
            EXPECT_TRUE(archive.got[name] == content) << name;
        FileClose(archive.handle);
    }
}

}  // namespace
}  // namespace arq
