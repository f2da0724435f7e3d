// The compressor driver end to end: streams decode back to their source, the
// reference streams come out bit for bit, the look-ahead rule and the output
// limit behave as designed, and memory, abort and record fields are right.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/codec/codec_test_util.h"
#include "tests/codec/stream_fixture.h"
#include "tests/support/internal_access.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace arq {
namespace {

using testing::CompressBytes;
using testing::Compressed;
using testing::CrcOf;
using testing::DecodeBytes;
using testing::RandomBytes;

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

// The output limit: a stream may grow as long as the bytes read so far and
// no longer. A source that cannot beat it is given up as its own length (the
// caller stores it); random bytes meet it long before their end, so reading
// stops there with as many bytes written as read; 10 equal bytes fit exactly.
TEST(CompressEntry, OutputLimitStopsAStreamLongerThanItsSource) {
    struct Case {
        const char* name;
        std::string source;
        uint16_t unpackable;
        bool stopsEarly;  // the limit is met before the end of the source
    };
    const Case cases[] = {
        {"empty", "", 1, false},
        {"one byte", "A", 1, false},
        {"3 equal bytes", Repeat(3, 'a'), 1, false},
        {"4 equal bytes", Repeat(4, 'a'), 1, false},
        {"9 equal bytes", Repeat(9, 'a'), 1, false},
        {"abcXbcdeYabcdeZ", "abcXbcdeYabcdeZ", 1, false},
        {"10 equal bytes fit exactly", Repeat(10, 'a'), 0, false},
        {"random bytes", RandomBytes(400000, 5), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Compressed out = CompressBytes(c.source);
        EXPECT_EQ(out.result, ARQ_OK);
        EXPECT_EQ(out.unpackable, c.unpackable);
        if (c.stopsEarly) {
            EXPECT_LT(out.entry.originalSize, c.source.size());
            EXPECT_EQ(out.entry.compressedSize, out.entry.originalSize);
        } else {
            EXPECT_EQ(out.stream.size(), c.source.size());
            ExpectRecordDescribesStream(out, c.source.size());
        }
    }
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

using Symbols = std::vector<std::pair<uint16_t, uint16_t>>;

void Record(void* context, uint16_t symbol, uint16_t position) {
    static_cast<Symbols*>(context)->emplace_back(symbol, position);
}

Symbols SymbolsOf(const std::string& source) {
    Symbols symbols;
    CompressBytes(source, EntryStatus::CarryOn, {Record, &symbols});
    return symbols;
}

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

// Follows a stream's symbols: the bytes they cover, and whether a match ever
// reached back before the source's first byte.
struct Reach {
    size_t covered = 0;
    bool beforeStart = false;
};

void FollowReach(void* context, uint16_t symbol, uint16_t position) {
    auto* reach = static_cast<Reach*>(context);
    if (symbol >= 256 && size_t{position} + 1 > reach->covered) reach->beforeStart = true;
    reach->covered += symbol < 256 ? 1 : symbol - 253;
}

// Every level's stream decodes back to its source, whatever the source: the
// edges (nothing, one byte, a run, noise) and the sizes where the finders
// move their buffers (the tree's 4096-byte window, the chains' 64 KiB reads
// behind it). A level's stream is the same read from memory at once or from
// a file in pieces; the quick levels find real matches (a text shrinks to
// well under half), no match reaches before the first byte, and the default
// level is level 6.
TEST(CompressEntry, EveryLevelRoundTripsEverySource) {
    const uint32_t chainMove = CHAIN_BUFFER_SIZE - MAX_MATCH - MIN_MATCH;
    struct Case {
        const char* name;
        std::string source;
    };
    const Case cases[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"three bytes", "abc"},
        {"all the same", Repeat(70000, 'a')},
        {"random", RandomBytes(20000, 5)},
        {"text lines", QuickFoxLines(200000)},
        {"word soup", WordSoup(300000, 3)},
        {"window - 1", WordSoup(WINDOW_SIZE - 1, 4)},
        {"window", WordSoup(WINDOW_SIZE, 4)},
        {"window + 1", WordSoup(WINDOW_SIZE + 1, 4)},
        {"two windows + look-ahead", WordSoup(2 * WINDOW_SIZE + MAX_MATCH + 1, 6)},
        {"a chain buffer move", WordSoup(chainMove + 1, 8)},
        {"a run across a chain buffer move",
         Repeat(chainMove - 100, 'q') + "xyz" + Repeat(5000, 'q')},
        {"two chain buffers", WordSoup(2 * CHAIN_BUFFER_SIZE + 7, 9)},
        {"the test program itself", OwnExecutable(300000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint8_t level = FASTEST_LEVEL; level <= SMALLEST_LEVEL; ++level) {
            SCOPED_TRACE(static_cast<int>(level));
            Reach reach;
            Compressed m = CompressBytes(c.source, EntryStatus::CarryOn,
                                         testing::ObserverHook{FollowReach, &reach}, false, level);
            ASSERT_EQ(m.result, ARQ_OK);
            EXPECT_FALSE(reach.beforeStart) << "a match reaches before the first byte";
            Compressed f = CompressBytes(c.source, EntryStatus::CarryOn, {}, true, level);
            EXPECT_TRUE(f.stream == m.stream) << "the stream depends on how the source was read";
            if (m.unpackable != 0) {
                // A source of a few bytes cannot beat its own length either.
                EXPECT_TRUE(c.name == std::string("random") || c.source.size() < 16)
                    << "a compressible source met the limit";
                continue;
            }
            ExpectRecordDescribesStream(m, c.source.size());
            testing::Decoded d = DecodeBytes(m.stream, static_cast<uint32_t>(c.source.size()));
            ASSERT_TRUE(d.ok);
            EXPECT_TRUE(d.bytes == c.source) << "decoded bytes differ from the source";
            if (c.source.size() >= 100000 && c.name != std::string("the test program itself")) {
                EXPECT_LT(m.stream.size(), c.source.size() / 2);
            }
        }
        EXPECT_TRUE(
            CompressBytes(c.source, EntryStatus::CarryOn, {}, false, DEFAULT_LEVEL).stream ==
            CompressBytes(c.source).stream);
    }
}

// Levels differ where they should: the quick levels give up some size for
// speed and the highest ones never lose to the default on text.
TEST(CompressEntry, LevelsTradeSizeForEffort) {
    const std::string text = WordSoup(400000, 11) + QuickFoxLines(100000);
    auto size = [&](uint8_t level) {
        return CompressBytes(text, EntryStatus::CarryOn, {}, false, level).stream.size();
    };
    EXPECT_GT(size(1), size(6));
    EXPECT_GE(size(1), size(3));
    EXPECT_GE(size(3), size(5));
    EXPECT_LE(size(9), size(6));
}

// A source whose symbols fill several blocks decodes back.
TEST(CompressEntry, RoundTripsSourcesOfSeveralBlocks) {
    std::string source = WordSoup(300000, 9);
    EXPECT_GT(SymbolsOf(source).size(), 3u * 14544)
        << "the source must need more than three blocks";
    ExpectRoundTrip(source);
}

struct AbortAfter {
    EntryRecord* entry;
    size_t symbolsLeft;
    size_t bytesCovered;
};

void AbortAfterSome(void* context, uint16_t symbol, uint16_t) {
    auto* abort = static_cast<AbortAfter*>(context);
    abort->bytesCovered += symbol < 256 ? 1 : symbol - 253;
    if (--abort->symbolsLeft == 0) abort->entry->status = EntryStatus::Abort;
}

void AppendTo(void* context, const uint8_t* bytes, uint32_t count) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), count);
}

// A status of 30 set during the compression ends it after the current
// symbol; the stream is closed and decodes to the bytes covered so far.
TEST(CompressEntry, AbortMidwayClosesAValidStream) {
    std::string source = WordSoup(200000, 6);
    ASSERT_EQ(CrcBuildTable(), ARQ_OK);
    Encoder* encoder = CreateEncoder();
    ASSERT_NE(encoder, nullptr);
    EntryRecord entry{};
    AbortAfter abort{&entry, 15000, 0};  // past the first block
    encoder->blocks.observer = SymbolObserver{AbortAfterSome, &abort};
    encoder->blocks.output.unpackable = false;
    encoder->blocks.output.scrambling = false;
    MemorySource from{reinterpret_cast<const uint8_t*>(source.data()),
                      static_cast<uint32_t>(source.size()), 0};
    std::string stream;
    EXPECT_EQ(CompressEntry(*encoder, ByteSource{ReadFromMemory, &from},
                            ByteSink{AppendTo, &stream}, &entry),
              ARQ_ABORTED);
    EXPECT_FALSE(encoder->blocks.output.unpackable);
    DestroyEncoder(encoder);
    EXPECT_EQ(entry.compressedSize, stream.size());
    EXPECT_EQ(entry.entryCrc, CrcOf(stream));
    EXPECT_GE(entry.originalSize, abort.bytesCovered);
    EXPECT_LT(entry.originalSize, source.size());
    testing::Decoded d = DecodeBytes(stream, static_cast<uint32_t>(abort.bytesCovered));
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.bytes == source.substr(0, abort.bytesCovered));
}

// A status of 30 stops before the first symbol; the empty block is still sent
// (its size field 0) and the result is -30 with the record filled.
TEST(CompressEntry, AbortBeforeTheFirstSymbolClosesTheStream) {
    std::string source = WordSoup(5000, 1);
    Symbols none;
    Compressed c = CompressBytes(source, EntryStatus::Abort, {Record, &none});
    EXPECT_EQ(c.result, ARQ_ABORTED);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(c.unpackable, 0);
    ASSERT_GE(c.stream.size(), 2u);
    EXPECT_EQ(c.stream.substr(0, 2), std::string(2, '\0'));
    ExpectRecordDescribesStream(c, 4352);
}

// One source through an encoder the caller made, memory to memory.
Compressed CompressWith(Encoder* encoder, const std::string& source) {
    Compressed out{};
    encoder->blocks.output.unpackable = false;
    encoder->blocks.output.scrambling = false;
    MemorySource from{reinterpret_cast<const uint8_t*>(source.data()),
                      static_cast<uint32_t>(source.size()), 0};
    out.result = CompressEntry(*encoder, ByteSource{ReadFromMemory, &from},
                               ByteSink{AppendTo, &out.stream}, &out.entry);
    out.unpackable = encoder->blocks.output.unpackable ? 1 : 0;
    return out;
}

using Sources = std::vector<std::string>;

// Every way of compressing gives each source the stream and record a fresh
// encoder gives it alone, memory to memory: the compressor is deterministic,
// files and memory read and write alike, an encoder reused carries nothing
// of an earlier source over, and encoders on several threads share nothing.
TEST(CompressEntry, EveryWayGivesTheStreamOfAFreshEncoder) {
    struct Way {
        const char* name;
        std::vector<Compressed> (*run)(const Sources&);
    };
    const Way ways[] = {
        {"again, after another source",
         [](const Sources& sources) {
             std::vector<Compressed> out;
             for (const std::string& source : sources) {
                 CompressBytes(RandomBytes(5000, 1));
                 out.push_back(CompressBytes(source));
             }
             return out;
         }},
        {"read from a file and written to one",
         [](const Sources& sources) {
             std::vector<Compressed> out;
             for (const std::string& source : sources)
                 out.push_back(CompressBytes(source, EntryStatus::CarryOn, {}, true));
             return out;
         }},
        {"one encoder reused",
         [](const Sources& sources) {
             std::vector<Compressed> out;
             Encoder* encoder = CreateEncoder();
             if (encoder == nullptr) return out;
             for (const std::string& source : sources) out.push_back(CompressWith(encoder, source));
             DestroyEncoder(encoder);
             return out;
         }},
        {"an encoder on each of several threads at once",
         [](const Sources& sources) {
             std::vector<Compressed> out(sources.size());
             std::vector<std::thread> threads;
             for (size_t i = 0; i < sources.size(); ++i) {
                 threads.emplace_back([&, i] {
                     Encoder* encoder = CreateEncoder();
                     if (encoder == nullptr) return;
                     out[i] = CompressWith(encoder, sources[i]);
                     DestroyEncoder(encoder);
                 });
             }
             for (std::thread& t : threads) t.join();
             return out;
         }},
    };
    const Sources sources = {
        WordSoup(100000, 8), RandomBytes(20000, 2), Repeat(5000, 'x'),   "",
        WordSoup(70000, 1),  Repeat(300, 'a'),      QuickFoxLines(9000), RandomBytes(3000, 4),
        WordSoup(5000, 2),   WordSoup(60000, 20),   WordSoup(65000, 21), WordSoup(30000, 3)};
    ASSERT_EQ(CrcBuildTable(), ARQ_OK);
    std::vector<Compressed> alone;
    for (const std::string& source : sources) alone.push_back(CompressBytes(source));
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        std::vector<Compressed> got = way.run(sources);
        ASSERT_EQ(got.size(), sources.size());
        for (size_t i = 0; i < sources.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].result, alone[i].result);
            EXPECT_EQ(got[i].unpackable, alone[i].unpackable);
            EXPECT_TRUE(got[i].stream == alone[i].stream);
            EXPECT_EQ(got[i].entry.originalSize, alone[i].entry.originalSize);
            EXPECT_EQ(got[i].entry.compressedSize, alone[i].entry.compressedSize);
            EXPECT_EQ(got[i].entry.entryCrc, alone[i].entry.entryCrc);
        }
    }
}

// An encoder is two blocks, the encoder itself and its 16384-byte symbol
// buffer; compressing takes nothing more, and destroying it gives both back.
TEST(CreateEncoder, TakesTwoBlocksAndCompressingTakesNoMore) {
    ASSERT_EQ(CrcBuildTable(), ARQ_OK);
    long countBefore = MemAllocCount();
    long liveBefore = MemLiveBlocks();
    size_t bytesBefore = MemLiveBytes();
    Encoder* encoder = CreateEncoder();
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(MemAllocCount() - countBefore, 2);
    EXPECT_EQ(MemLiveBytes() - bytesBefore, sizeof(Encoder) + SYMBOL_BUFFER_SIZE);
    std::string source = WordSoup(20000, 2);
    MemorySource from{reinterpret_cast<const uint8_t*>(source.data()),
                      static_cast<uint32_t>(source.size()), 0};
    std::string stream;
    EntryRecord entry{};
    encoder->blocks.output.unpackable = false;
    encoder->blocks.output.scrambling = false;
    EXPECT_EQ(CompressEntry(*encoder, ByteSource{ReadFromMemory, &from},
                            ByteSink{AppendTo, &stream}, &entry),
              ARQ_OK);
    EXPECT_EQ(MemAllocCount() - countBefore, 2);
    DestroyEncoder(encoder);
    EXPECT_EQ(MemLiveBlocks(), liveBefore);
    EXPECT_EQ(MemLiveBytes(), bytesBefore);
}

// Without memory for the encoder or for any symbol buffer there is no
// encoder and nothing is held; a refused buffer size only shrinks the buffer.
TEST(CreateEncoder, ShortMemory) {
    struct Case {
        const char* name;
        long failAfter;  // allocations granted before one fails (-1: none)
        long failFrom;   // allocations granted before every later one fails (-1: none)
        bool made;
        uint16_t bufferSize;
    };
    const Case cases[] = {{"no shortage", -1, -1, true, 16384},
                          {"the encoder", 0, -1, false, 0},
                          {"the first buffer size", 1, -1, true, 14742},
                          {"every buffer size", -1, 1, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long liveBefore = MemLiveBlocks();
        MemFailAfter(c.failAfter);
        MemFailFrom(c.failFrom);
        Encoder* encoder = CreateEncoder();
        MemResetControls();
        EXPECT_EQ(encoder != nullptr, c.made);
        if (encoder != nullptr) {
            EXPECT_EQ(encoder->blocks.symbolBufferSize, c.bufferSize);
            DestroyEncoder(encoder);
        }
        EXPECT_EQ(MemLiveBlocks(), liveBefore);
    }
}

}  // namespace
}  // namespace arq
