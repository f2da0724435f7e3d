// The compressor driver end to end: streams decode back to their source, the
// reference streams come out bit for bit, the look-ahead rule and the output
// limit behave as designed, and memory, abort and record fields are right.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/codec/codec_test_util.h"
#include "tests/codec/stream_fixture.h"
#include "tests/support/internal_access.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

using testing::CompressBytes;
using testing::Compressed;
using testing::CrcOf;
using testing::DecodeBytes;

std::string Repeat(size_t count, char byte) {
    return std::string(count, byte);
}

std::string QuickFoxLines(size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; ++i)
        text += "line " + std::to_string((7 * i) % 1000) +
                ": the quick brown fox jumps over the lazy dog\n";
    text.resize(size);
    return text;
}

// Letters from a small generator, with a copy of 300 bytes from 1000 back at
// every multiple of 1500.
std::string LettersWithRepeats() {
    std::string text;
    uint64_t x = 12345;
    while (text.size() < 70000) {
        if (text.size() % 1500 == 0 && text.size() >= 1000) {
            text += text.substr(text.size() - 1000, 300);
        } else {
            x = (x * 1103515245u + 12345u) % (1u << 31);
            text.push_back(static_cast<char>(65 + ((x >> 16) % 16)));
        }
    }
    text.resize(70000);
    return text;
}

std::string SevensAroundByteValues() {
    std::string text = Repeat(300, 7);
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b) text.push_back(static_cast<char>(b));
    return text + Repeat(300, 7);
}

std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Words from a small vocabulary with random separators: compressible, with
// matches of every distance, many buffer moves for large sizes.
std::string WordSoup(size_t size, uint32_t seed) {
    static const char* const words[] = {"alpha",  "beta",  "gamma",   "delta", "setup",  "archive",
                                        "window", "match", "literal", "block", "stream", "tree"};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) {
        text += words[random() % 12];
        text.push_back(" ,.\n"[random() % 4]);
        if (random() % 50 == 0) text += RandomBytes(1 + random() % 40, random());
    }
    text.resize(size);
    return text;
}

// The record, the stream file and the codec agree: sizes and CRC are those of
// the bytes written and read.
void ExpectRecordDescribesStream(const Compressed& c, size_t sourceSize) {
    EXPECT_EQ(c.entry.compressedSize, c.stream.size());
    EXPECT_EQ(c.entry.originalSize, sourceSize);
    EXPECT_EQ(c.entry.entryCrc, CrcOf(c.stream));
}

void ExpectRoundTrip(const std::string& source) {
    Compressed c = CompressBytes(source);
    ASSERT_EQ(c.result, ARQ_OK);
    ASSERT_EQ(c.unpackable, 0) << "a compressible source must not meet the limit";
    ExpectRecordDescribesStream(c, source.size());
    EXPECT_LE(c.stream.size(), source.size());
    testing::Decoded d = DecodeBytes(c.stream, static_cast<uint32_t>(source.size()));
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.bytes == source) << "decoded bytes differ from the source";
}

std::string OwnExecutable(size_t limit) {
    std::string bytes = testing::ReadFileBytes(std::filesystem::read_symlink("/proc/self/exe"));
    if (bytes.size() > limit) bytes.resize(limit);
    return bytes;
}

// Compressible sources of every kind decode back to the same bytes.
TEST(CompressEntry, RoundTripsCompressibleSources) {
    struct Case {
        const char* name;
        std::string source;
    };
    const Case cases[] = {
        {"10 equal bytes", Repeat(10, 'z')},
        {"1000 equal bytes", Repeat(1000, 'a')},
        {"1 MiB of zeros", Repeat(1 << 20, '\0')},
        {"text lines", QuickFoxLines(20000)},
        {"word soup over many buffer moves", WordSoup(300000, 7)},
        {"256-byte repeats", SevensAroundByteValues()},
        {"letters with repeats", LettersWithRepeats()},
        {"the test program itself", OwnExecutable(400000)},
        {"a run across the first move", Repeat(4351, 'q') + "xyz" + Repeat(5000, 'q')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRoundTrip(c.source);
    }
}

// Sources too short to pack meet the limit once the stream has as many bytes
// as the source: the result is 0 with unpackable set.
TEST(CompressEntry, GivesUpWhenTheStreamWouldOutgrowTheSource) {
    struct Case {
        const char* name;
        std::string source;
    };
    const Case cases[] = {
        {"one byte", "A"},
        {"3 equal bytes", Repeat(3, 'a')},
        {"4 equal bytes", Repeat(4, 'a')},
        {"9 equal bytes", Repeat(9, 'a')},
        {"abcXbcdeYabcdeZ", "abcXbcdeYabcdeZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Compressed out = CompressBytes(c.source);
        EXPECT_EQ(out.result, ARQ_OK);
        EXPECT_EQ(out.unpackable, 1);
        EXPECT_EQ(out.stream.size(), c.source.size());
        ExpectRecordDescribesStream(out, c.source.size());
    }
}

// On random bytes the stream catches up with the source read so far: the
// compression ends there, with as many bytes written as read, long before
// the end of the source.
TEST(CompressEntry, StopsReadingOnceUnpackable) {
    std::string source = RandomBytes(400000, 5);
    Compressed c = CompressBytes(source);
    EXPECT_EQ(c.unpackable, 1);
    EXPECT_LT(c.entry.originalSize, source.size());
    EXPECT_EQ(c.entry.compressedSize, c.entry.originalSize);
}

// An empty source writes nothing: the final block's first byte meets the limit.
TEST(CompressEntry, EmptySourceWritesNothing) {
    Compressed c = CompressBytes("");
    EXPECT_EQ(c.result, ARQ_OK);
    EXPECT_EQ(c.unpackable, 1);
    EXPECT_TRUE(c.stream.empty());
    EXPECT_EQ(c.entry.compressedSize, 0u);
    EXPECT_EQ(c.entry.originalSize, 0u);
    EXPECT_EQ(c.entry.entryCrc, 0u);
}

// 10 equal bytes fit exactly in a 10-byte stream; 9 meet the limit after 9.
TEST(CompressEntry, OutputLimitAllowsAStreamAsLongAsItsSource) {
    Compressed ten = CompressBytes(Repeat(10, 'a'));
    EXPECT_EQ(ten.unpackable, 0);
    EXPECT_EQ(ten.stream.size(), 10u);
    Compressed nine = CompressBytes(Repeat(9, 'a'));
    EXPECT_EQ(nine.unpackable, 1);
    EXPECT_EQ(nine.stream.size(), 9u);
    EXPECT_EQ(nine.entry.compressedSize, 9u);
}

struct Golden {
    const char* name;
    std::string source;
    uint32_t sourceCrc;
    size_t streamSize;
    uint32_t streamCrc;
};

// The reference streams come out bit for bit.
TEST(CompressEntry, ProducesTheReferenceStreams) {
    const Golden cases[] = {
        {"1000 a", Repeat(1000, 'a'), 0x9A38DA03u, 13, 0xFB290487u},
        {"text lines", QuickFoxLines(20000), 0xF71F32E4u, 927, 0x38F69DDDu},
        {"letters with repeats", LettersWithRepeats(), 0x09F8734Au, 31938, 0x07FDCBAAu},
        {"sevens around byte values", SevensAroundByteValues(), 0x490CB335u, 319, 0x4736E231u},
    };
    for (const Golden& g : cases) {
        SCOPED_TRACE(g.name);
        ASSERT_EQ(CrcOf(g.source), g.sourceCrc) << "the source is not the reference source";
        Compressed c = CompressBytes(g.source);
        ASSERT_EQ(c.result, ARQ_OK);
        EXPECT_EQ(c.unpackable, 0);
        EXPECT_EQ(c.stream.size(), g.streamSize);
        EXPECT_EQ(c.entry.entryCrc, g.streamCrc);
        EXPECT_EQ(CrcOf(c.stream), g.streamCrc);
    }
}

// 1000 equal bytes give exactly these 13 bytes.
TEST(CompressEntry, ThousandEqualBytesGiveTheReferenceBytes) {
    Compressed c = CompressBytes(Repeat(1000, 'a'));
    const std::string expected = testing::Bytes(
        {0x00, 0x05, 0x28, 0x04, 0x4b, 0xfc, 0x26, 0xeb, 0x76, 0x02, 0x40, 0x10, 0xc0});
    EXPECT_EQ(c.stream, expected);
}

// Compressing the same source twice gives identical bytes.
TEST(CompressEntry, IsDeterministic) {
    std::string source = WordSoup(30000, 3);
    Compressed first = CompressBytes(source);
    CompressBytes(RandomBytes(5000, 1));  // something else in between
    Compressed second = CompressBytes(source);
    EXPECT_EQ(first.stream, second.stream);
}

std::vector<std::pair<uint16_t, uint16_t>>* recorded = nullptr;

void Record(uint16_t symbol, uint16_t position) {
    recorded->emplace_back(symbol, position);
}

std::vector<std::pair<uint16_t, uint16_t>> SymbolsOf(const std::string& source) {
    std::vector<std::pair<uint16_t, uint16_t>> symbols;
    recorded = &symbols;
    SetSymbolObserver(Record);
    CompressBytes(source);
    SetSymbolObserver(nullptr);
    recorded = nullptr;
    return symbols;
}

using Symbols = std::vector<std::pair<uint16_t, uint16_t>>;

Symbols Literals(const std::string& text) {
    Symbols out;
    for (unsigned char c : text) out.emplace_back(c, 0);
    return out;
}

Symbols operator+(Symbols a, const Symbols& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The look-ahead rule: a match is taken only when the next position's match is
// not longer, never below 3 bytes and never past the bytes read.
TEST(CompressEntry, ChoosesLiteralsAndMatchesByLookAhead) {
    struct Case {
        const char* name;
        std::string source;
        Symbols symbols;
    };
    const Case cases[] = {
        {"3 equal bytes: the second position's match is cut to 2", "aaa", Literals("aaa")},
        {"4 equal bytes", "aaaa", Literals("a") + Symbols{{256, 0}}},
        {"1000 equal bytes", Repeat(1000, 'a'),
         Literals("a") + Symbols{{509, 0}, {509, 0}, {509, 0}, {484, 0}}},
        {"a longer match one position on wins", "abcXbcdeYabcdeZ",
         Literals("abcXbcdeYa") + Symbols{{257, 5}} + Literals("Z")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SymbolsOf(c.source), c.symbols);
    }
}

// Matches across the first move of the buffer keep their position values: in
// a 300-byte random pattern repeated past the move every match reaches back a
// multiple of the period, and the stream decodes back.
TEST(CompressEntry, MatchesAcrossABufferMoveKeepTheirDistance) {
    std::string pattern = RandomBytes(300, 11);
    std::string source;
    while (source.size() < 12000) source += pattern;
    Symbols symbols = SymbolsOf(source);
    size_t produced = 0;
    bool sawMatchAfterMove = false;
    for (const auto& [symbol, position] : symbols) {
        if (symbol >= 256) {
            if (produced >= 4096) {
                EXPECT_EQ((position + 1) % 300, 0) << "at source offset " << produced;
                sawMatchAfterMove = true;
            }
            produced += symbol - 253;
        } else {
            ++produced;
        }
    }
    EXPECT_TRUE(sawMatchAfterMove);
    EXPECT_EQ(produced, source.size());
    ExpectRoundTrip(source);
}

// A source whose symbols fill several blocks decodes back.
TEST(CompressEntry, RoundTripsSourcesOfSeveralBlocks) {
    std::string source = WordSoup(300000, 9);
    EXPECT_GT(SymbolsOf(source).size(), 3u * 14544)
        << "the source must need more than three blocks";
    ExpectRoundTrip(source);
}

EntryRecord* abortTarget = nullptr;
size_t symbolsBeforeAbort = 0;
size_t bytesCovered = 0;

void AbortAfterSome(uint16_t symbol, uint16_t) {
    bytesCovered += symbol < 256 ? 1 : symbol - 253;
    if (--symbolsBeforeAbort == 0) abortTarget->status = EntryStatus::Abort;
}

// A status of 30 set during the compression ends it after the current
// symbol; the stream is closed and decodes to the bytes covered so far.
TEST(CompressEntry, AbortMidwayClosesAValidStream) {
    std::string source = WordSoup(200000, 6);
    ASSERT_EQ(CrcBuildTable(), ARQ_OK);
    testing::TempDir dir;
    dir.Write("source.bin", source);
    int16_t in = FileOpen("source.bin", OPEN_READ);
    int16_t out = FileOpen("stream.bin", OPEN_WRITE | OPEN_CREATE);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    Codec().inputHandle = in;
    Codec().outputHandle = out;
    Codec().unpackable = 0;
    Codec().scrambling = 0;
    EntryRecord entry{};
    abortTarget = &entry;
    symbolsBeforeAbort = 15000;  // past the first block
    bytesCovered = 0;
    SetSymbolObserver(AbortAfterSome);
    EXPECT_EQ(CompressEntry(&entry), ARQ_ABORTED);
    SetSymbolObserver(nullptr);
    abortTarget = nullptr;
    EXPECT_EQ(Codec().unpackable, 0);
    FileClose(in);
    ASSERT_EQ(FileClose(out), 0);
    std::string stream = dir.Read("stream.bin");
    EXPECT_EQ(entry.compressedSize, stream.size());
    EXPECT_EQ(entry.entryCrc, CrcOf(stream));
    EXPECT_GE(entry.originalSize, bytesCovered);
    EXPECT_LT(entry.originalSize, source.size());
    testing::Decoded d = DecodeBytes(stream, static_cast<uint32_t>(bytesCovered));
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.bytes == source.substr(0, bytesCovered));
}

// A status of 30 stops before the first symbol; the empty block is still sent
// (its size field 0) and the result is -30 with the record filled.
TEST(CompressEntry, AbortBeforeTheFirstSymbolClosesTheStream) {
    std::string source = WordSoup(5000, 1);
    ASSERT_EQ(CrcBuildTable(), ARQ_OK);
    long liveBefore = MemLiveBlocks();
    Symbols none;
    recorded = &none;
    SetSymbolObserver(Record);
    Compressed c = CompressBytes(source, EntryStatus::Abort);
    SetSymbolObserver(nullptr);
    recorded = nullptr;
    EXPECT_EQ(c.result, ARQ_ABORTED);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(c.unpackable, 0);
    ASSERT_GE(c.stream.size(), 2u);
    EXPECT_EQ(c.stream.substr(0, 2), std::string(2, '\0'));
    ExpectRecordDescribesStream(c, 4352);
    EXPECT_EQ(MemLiveBlocks(), liveBefore) << "the match finder and the symbol buffer are released";
}

long liveBeforeCompress = 0;
long peakBlocks = 0;
size_t peakBytes = 0;

void WatchMemory(uint16_t, uint16_t) {
    peakBlocks = std::max(peakBlocks, MemLiveBlocks() - liveBeforeCompress);
    peakBytes = std::max(peakBytes, MemLiveBytes());
}

// CompressEntry takes the seven match-finder blocks (87792 bytes) and the
// 16384-byte symbol buffer, and gives every one of them back.
TEST(CompressEntry, TakesTheMatchFinderAndSymbolBufferAndReleasesThem) {
    ASSERT_EQ(CrcBuildTable(), ARQ_OK);
    testing::TempDir dir;
    dir.Write("source.bin", WordSoup(20000, 2));
    int16_t in = FileOpen("source.bin", OPEN_READ);
    int16_t out = FileOpen("stream.bin", OPEN_WRITE | OPEN_CREATE);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    // The file table grows a slot's transfer buffer on its first large read;
    // have that happen before counting.
    std::vector<uint8_t> prime(4352);
    ASSERT_EQ(FileRead(in, prime.data(), 4352), 4352);
    ASSERT_EQ(FileSeek(in, 0, 0), 0);
    Codec().inputHandle = in;
    Codec().outputHandle = out;
    Codec().unpackable = 0;
    Codec().scrambling = 0;
    long countBefore = MemAllocCount();
    liveBeforeCompress = MemLiveBlocks();
    size_t bytesBefore = MemLiveBytes();
    peakBlocks = 0;
    peakBytes = 0;
    SetSymbolObserver(WatchMemory);
    EntryRecord entry{};
    EXPECT_EQ(CompressEntry(&entry), ARQ_OK);
    SetSymbolObserver(nullptr);
    EXPECT_EQ(MemAllocCount() - countBefore, 8);
    EXPECT_EQ(peakBlocks, 8);
    EXPECT_EQ(peakBytes - bytesBefore, 87792u + SYMBOL_BUFFER_SIZE);
    EXPECT_EQ(MemLiveBlocks(), liveBeforeCompress);
    EXPECT_EQ(MemLiveBytes(), bytesBefore);
    FileClose(in);
    FileClose(out);
}

// Without memory for the match finder or any symbol buffer the result is
// ARQ_NO_MEMORY: nothing read or written, the record untouched, nothing held.
TEST(CompressEntry, ReportsShortMemoryWithoutSideEffects) {
    struct Case {
        const char* name;
        bool crcTable;  // whether the CRC table is there before the call
        long failFrom;  // allocations granted before every later one fails
    };
    const Case cases[] = {{"the CRC table", false, 0},
                          {"first match-finder block", true, 0},
                          {"last match-finder block", true, 6},
                          {"every symbol buffer size", true, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.crcTable) {
            ASSERT_EQ(CrcBuildTable(), ARQ_OK);
        } else {
            CrcFreeTable();
        }
        testing::TempDir dir;
        dir.Write("source.bin", WordSoup(5000, 4));
        int16_t in = FileOpen("source.bin", OPEN_READ);
        int16_t out = FileOpen("stream.bin", OPEN_WRITE | OPEN_CREATE);
        Codec().inputHandle = in;
        Codec().outputHandle = out;
        Codec().unpackable = 0;
        Codec().scrambling = 0;
        long liveBefore = MemLiveBlocks();
        EntryRecord entry{};
        entry.compressedSize = 111;
        entry.originalSize = 222;
        entry.entryCrc = 333;
        MemFailFrom(c.failFrom);
        EXPECT_EQ(CompressEntry(&entry), ARQ_NO_MEMORY);
        MemFailFrom(-1);
        EXPECT_EQ(MemLiveBlocks(), liveBefore);
        EXPECT_EQ(entry.compressedSize, 111u);
        EXPECT_EQ(entry.originalSize, 222u);
        EXPECT_EQ(entry.entryCrc, 333u);
        EXPECT_EQ(FileTell(in), 0) << "nothing was read";
        FileClose(in);
        FileClose(out);
        EXPECT_EQ(dir.Read("stream.bin"), "") << "nothing was written";
    }
}

}  // namespace
}  // namespace arq
