// The archive reader object against the arq tool and against hostile bytes:
// every kind of source gives the entries `arq list --json` gives and the
// bytes `arq extract -c` gives; cut and damaged archives end in an error that
// says what happened; readers run on several threads beside a session that
// shuts down, with their own allocators, without touching the library's.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/internal_access.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace {

namespace fs = std::filesystem;
using arq::testing::BuilderEntry;
using arq::testing::TempDir;

// ---- The arq tool ----

std::string Shell(const std::string& command) {
    // A pipe that cannot be opened gives an empty string, so callers meet a failed start as
    // missing output and not as an error of its own.
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char piece[65536];
    // fread gives 0 both at the end and on an error, and a last short piece is appended with its
    // own length, so binary output with NUL bytes comes through whole.
    size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, pipe)) > 0) output.append(piece, got);
    // The command's exit status is dropped here. A test that needs it has the shell print it, as
    // the example test does with "echo status $?".
    pclose(pipe);
    return output;
}

// The tool's messages on stderr are thrown away so that they cannot mix with the JSON that
// ToolList parses.
std::string Tool(const std::string& arguments) {
    return Shell(std::string(ARQ_TOOL_PATH) + " " + arguments + " 2>/dev/null");
}

// The order of the members matters: ToolList fills them by position in a braced list.
struct Listed {
    std::string name;
    uint32_t size, compressedSize, crc, mtime;
    uint16_t mode, method, hostSystem, versionNeeded;
    bool scrambled;
};

// The entries of `arq list --json`, one object a line.
std::vector<Listed> ToolList(const fs::path& archive) {
    std::vector<Listed> entries;
    std::string json = Tool("list --json '" + archive.string() + "'");
    // The groups follow the order of the JSON text: 1 name, 2 size, 3 compressedSize, 4 method, 5
    // mtime, 6 crc, 7 mode, 8 hostSystem, 9 versionNeeded, 10 scrambled. An object that does not
    // match is skipped without a word, which is why the tests compare the number of entries with 5
    // before they trust the list.
    std::regex line(
        R"re(\{"name": "([^"]*)", "size": (\d+), "compressedSize": (\d+), "ratio": "[^"]*", )re"
        R"re("method": "(\w+)", "time": "[^"]*", "mtime": (\d+), "crc": "([0-9a-f]+)", )re"
        R"re("mode": (\d+), "hostSystem": (\d+), "versionNeeded": (\d+), "scrambled": (\w+)\})re");
    for (std::sregex_iterator it(json.begin(), json.end(), line), end; it != end; ++it) {
        const std::smatch& m = *it;
        // The values go in by the order of Listed, not of the groups, so the CRC (6, read as
        // hexadecimal) comes before the time (5), and the mode (7) before the method (4). Any
        // method word other than "stored" counts as method 2.
        entries.push_back(
            {m[1], static_cast<uint32_t>(std::stoul(m[2])), static_cast<uint32_t>(std::stoul(m[3])),
             static_cast<uint32_t>(std::stoul(m[6], nullptr, 16)),
             static_cast<uint32_t>(std::stoul(m[5])), static_cast<uint16_t>(std::stoul(m[7])),
             static_cast<uint16_t>(m[4] == "stored" ? 1 : 2),
             static_cast<uint16_t>(std::stoul(m[8])), static_cast<uint16_t>(std::stoul(m[9])),
             m[10] == "true"});
    }
    return entries;
}

// ---- Sources ----

struct MemorySource {
    // Here at stays within 0 and bytes.size(): Read advances it by no more than what is left and
    // Seek clamps it. Read's subtraction relies on this, since an unsigned difference below zero
    // would wrap to a huge count.
    std::string bytes;
    size_t at = 0;
    // This and readBytes are there for the tests: together they tell whether unread data was
    // jumped over or read and thrown away.
    int seeks = 0;
    size_t readBytes = 0;
    static size_t Read(void* context, void* buffer, size_t count) {
        auto* s = static_cast<MemorySource*>(context);
        // At the end of the bytes n is 0, which is how the callback says that there is no more
        // data.
        size_t n = std::min(count, s->bytes.size() - s->at);
        s->readBytes += n;
        std::memcpy(buffer, s->bytes.data() + s->at, n);
        s->at += n;
        return n;
    }
    static int Seek(void* context, uint64_t offset) {
        auto* s = static_cast<MemorySource*>(context);
        // Counted before the clamp, so a seek past the end counts like any other.
        ++s->seeks;
        // Like a file: a seek past the end succeeds, the read there gives 0.
        s->at = static_cast<size_t>(std::min<uint64_t>(offset, s->bytes.size()));
        return 0;
    }
};

// ForwardOnly is Callbacks with a null seek, and StdioPipe is a FILE that cannot seek, so these
// two make the reader pass over data by reading it.
enum class Kind { Memory, File, Callbacks, ForwardOnly, Stdio, StdioPipe };

const char* KindName(Kind kind) {
    // There is no default, so a compiler that warns about unhandled enumerators points here when a
    // Kind is added.
    switch (kind) {
        case Kind::Memory:
            return "memory";
        case Kind::File:
            return "file";
        case Kind::Callbacks:
            return "callbacks";
        case Kind::ForwardOnly:
            return "forward-only callbacks";
        case Kind::Stdio:
            return "stdio";
        case Kind::StdioPipe:
            return "stdio pipe";
    }
    return "?";
}

// Opens a reader of kind on the archive bytes (also in file path); keeps
// whatever the source needs alive.
struct OpenReader {
    // The reader may hold the address of bytes, of source or of the stream, all kept in this same
    // object. An OpenReader must therefore stay where it was built: a copy or a move would leave
    // the reader pointing into the old one.
    arq::Reader reader;
    MemorySource source;
    // A copy of the caller's archive, so that a Memory reader does not depend on how long the
    // caller's string lives.
    std::string bytes;
    FILE* stdio = nullptr;
    bool pipe = false;
    // The tests check this before they walk; the constructor itself reports nothing.
    int16_t opened = ARQ_FAILED;

    OpenReader(Kind kind, const std::string& archive, const fs::path& path,
               const ArqReaderOptions* options = nullptr)
        : bytes(archive) {
        source.bytes = archive;
        // The context is the member source and not a local, because the reader calls back long
        // after this constructor has returned.
        ArqReaderCallbacks callbacks{MemorySource::Read, MemorySource::Seek, &source};
        switch (kind) {
            case Kind::Memory:
                opened = reader.OpenMemory(bytes.data(), bytes.size(), options);
                break;
            case Kind::File:
                opened = reader.OpenFile(path.c_str(), options);
                break;
            case Kind::Callbacks:
                opened = reader.OpenCallbacks(callbacks, options);
                break;
            case Kind::ForwardOnly:
                // Clearing seek is the whole difference from Callbacks: the read function and its
                // context stay the same.
                callbacks.seek = nullptr;
                opened = reader.OpenCallbacks(callbacks, options);
                break;
            case Kind::Stdio:
                stdio = std::fopen(path.c_str(), "rb");
                opened = reader.OpenStdio(stdio, options);
                break;
            case Kind::StdioPipe:
                // The output of cat arrives through a pipe, so the FILE is real but has no
                // position to seek to.
                stdio = popen(("cat '" + path.string() + "'").c_str(), "r");
                // Remembered for the destructor: a stream from popen has to be closed with pclose,
                // which also waits for the child, and one from fopen with fclose.
                pipe = true;
                opened = reader.OpenStdio(stdio, options);
                break;
        }
    }
    ~OpenReader() {
        // The reader is closed first, while the stream and the buffers it reads from still exist.
        reader.Close();
        if (stdio != nullptr) pipe ? pclose(stdio) : std::fclose(stdio);
    }
};

// What a walk gave: the entries, each one's data and result, and how it ended.
struct Walked {
    // The vectors entries, names, data and readResults share one index. A Next that fails adds to
    // none of them; its result goes to end.
    std::vector<ArqReaderEntry> entries;
    // The names are copied as each entry arrives, so the tests compare these strings and do not
    // look at entry.name after a later Next.
    std::vector<std::string> names;
    std::vector<std::string> data;
    std::vector<int16_t> readResults;
    int16_t end = ARQ_OK;
};

// Walks the reader, reading every entry in pieces of piece bytes (0: the
// entry is not read at all; every other entry only partly when partly).
Walked Walk(arq::Reader& reader, size_t piece, bool partly = false) {
    Walked w;
    // With piece 0 the read loop does not run at all; the one byte is only there so that the
    // buffer is not empty.
    std::vector<char> buffer(piece == 0 ? 1 : piece);
    for (size_t index = 0;; ++index) {
        ArqReaderEntry entry{};
        int16_t next = reader.Next(entry);
        // Both the normal end and an error of Next end the walk here. A failed Read does not: its
        // result is noted and Next is asked for the following entry.
        if (next != ARQ_OK) {
            w.end = next;
            return w;
        }
        w.entries.push_back(entry);
        w.names.emplace_back(entry.name);
        std::string data;
        int16_t result = ARQ_OK;
        // The entries with an odd index are cut short, so each of them is followed by one that is
        // read whole or by the end.
        const bool shortRead = partly && index % 2 == 1;
        // For piece 0 this is skipped: data stays empty and the result noted is ARQ_OK.
        while (piece != 0) {
            size_t got = 0;
            result = reader.Read(buffer.data(), buffer.size(), got);
            // Appended before the result is looked at, because a call that fails its CRC check
            // still hands over the entry's last bytes.
            data.append(buffer.data(), got);
            // A got of 0 with ARQ_OK is the normal end of an entry. A short read stops once it has
            // at least 10 bytes: in pieces of 7 that is after the second call, at 14.
            if (result != ARQ_OK || got == 0 || (shortRead && data.size() >= 10)) break;
        }
        w.data.push_back(data);
        w.readResults.push_back(result);
    }
}

// ---- The fixture: an archive made by the arq tool ----

class ReaderOnToolArchive : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path archive;
    std::string bytes;
    std::vector<Listed> listed;
    // The reference for the data of all entries. There are no separators, so one entry is found by
    // adding up the sizes in listed.
    std::string extracted;  // arq extract -c: every entry's data in order

    // password: the archive's entries are scrambled with it.
    void Make(const std::string& password = "") {
        // The assignment stands directly before the tool in the command line, so it holds for that
        // one process. The tool is given the name of the variable and not the password itself.
        const std::string env = password.empty() ? "" : "ARQ_TEST_PASSWORD='" + password + "' ";
        const std::string options = password.empty() ? "" : "--password-env ARQ_TEST_PASSWORD ";
        // The files are chosen for their differences: text that compresses and is longer than
        // 65536 bytes, random bytes that end up stored, a short text, an empty file and a name in
        // mixed case. Together they hold 150000 + 70000 + 13 + 0 + 5000 = 225013 bytes.
        dir.Write("src/docs/big text.txt", arq::testing::Text(150000, "quick brown fox"));
        dir.Write("src/docs/noise.bin", arq::testing::RandomBytes(70000));
        dir.Write("src/small.txt", "a small file\n");
        dir.Write("src/empty", "");
        dir.Write("src/Mixed/Case.TXT", arq::testing::Text(5000, "Case"));
        archive = dir.path() / "made.arq";
        // The tool runs inside src so that the names in the archive are relative, such as
        // docs/noise.bin, which the tests search for. The operands also set the order that the
        // tests index by.
        Shell("cd '" + (dir.path() / "src").string() + "' && " + env + ARQ_TOOL_PATH +
              " -q create " + options + " '" + archive.string() + "' docs small.txt empty Mixed");
        bytes = arq::testing::ReadFileBytes(archive);
        // What the tool says here is what the reader is measured against. If the tool failed, both
        // would be empty and could agree with an empty walk, so the tests that call
        // ExpectSameAsTool check both sizes first.
        listed = ToolList(archive);
        extracted = Shell(env + ARQ_TOOL_PATH + " extract -c " + options + " '" + archive.string() +
                          "' 2>/dev/null");
    }

    void ExpectSameAsTool(const Walked& w, const std::string& where) {
        // An ASSERT in this helper leaves the helper and not the test. These two come first
        // because the loop below indexes the walk by the size of listed.
        ASSERT_EQ(w.end, ARQ_END_OF_ARCHIVE) << where;
        ASSERT_EQ(w.entries.size(), listed.size()) << where;
        std::string all;
        for (size_t i = 0; i < listed.size(); ++i) {
            const ArqReaderEntry& e = w.entries[i];
            const Listed& l = listed[i];
            SCOPED_TRACE(where + ", entry " + l.name);
            EXPECT_EQ(w.names[i], l.name);
            EXPECT_EQ(e.originalSize, l.size);
            EXPECT_EQ(e.compressedSize, l.compressedSize);
            EXPECT_EQ(e.entryCrc, l.crc);
            EXPECT_EQ(e.fileTime, l.mtime);
            EXPECT_EQ(e.fileMode, l.mode);
            EXPECT_EQ(e.method, l.method);
            EXPECT_EQ(e.hostSystem, l.hostSystem);
            EXPECT_EQ(e.versionNeeded, l.versionNeeded);
            EXPECT_EQ(e.scrambled, l.scrambled);
            EXPECT_EQ(w.readResults[i], ARQ_OK);
            // Joined in archive order, since extract -c gives the entries the same way.
            all += w.data[i];
        }
        // Compared with == inside EXPECT_TRUE so that a failure prints where it happened and not
        // 225013 bytes of data.
        EXPECT_TRUE(all == extracted) << where << ": the bytes differ from arq extract -c";
    }
};

TEST_F(ReaderOnToolArchive, EverySourceGivesWhatArqListAndExtractGive) {
    Make();
    // These sizes guard against a tool that did nothing, whose empty list would make the
    // comparisons below pass without checking anything.
    ASSERT_EQ(listed.size(), 5u);
    ASSERT_EQ(extracted.size(), 150000u + 70000u + 13u + 5000u);
    // Both methods are there, and a compressed entry larger than a chunk.
    EXPECT_TRUE(listed[0].method == 2 && listed[0].size > 65536);
    EXPECT_EQ(listed[1].method, 1);
    // The piece sizes run from a single byte over one that divides none of the large entries
    // evenly to 1 MiB, which is more than the largest entry holds.
    for (Kind kind : {Kind::Memory, Kind::File, Kind::Callbacks, Kind::ForwardOnly, Kind::Stdio,
                      Kind::StdioPipe})
        for (size_t piece : {size_t{1}, size_t{4095}, size_t{65536}, size_t{1} << 20}) {
            // Single bytes mean more than 225013 calls for a walk, so only two kinds do it. That
            // makes 2 kinds with 4 sizes and 4 kinds with 3, or 20 walks.
            if (piece == 1 && kind != Kind::Memory && kind != Kind::ForwardOnly) continue;
            OpenReader open(kind, bytes, archive);
            ASSERT_EQ(open.opened, ARQ_OK) << KindName(kind);
            ExpectSameAsTool(Walk(open.reader, piece),
                             std::string(KindName(kind)) + ", pieces of " + std::to_string(piece));
        }
}

// Entries read only in part, or not at all, are passed over: the next
// entries are still the right ones with the right bytes, on sources that
// seek and on those that only read forward.
TEST_F(ReaderOnToolArchive, EntriesNotReadToTheEndArePassedOver) {
    Make();
    for (Kind kind :
         {Kind::Memory, Kind::File, Kind::Callbacks, Kind::ForwardOnly, Kind::StdioPipe}) {
        SCOPED_TRACE(KindName(kind));
        {
            // The first walk reads no data at all. Its own block closes the reader before the
            // second one opens the same source.
            OpenReader open(kind, bytes, archive);
            Walked w = Walk(open.reader, 0);
            EXPECT_EQ(w.end, ARQ_END_OF_ARCHIVE);
            ASSERT_EQ(w.names.size(), listed.size());
            for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(w.names[i], listed[i].name);
        }
        OpenReader open(kind, bytes, archive);
        // Pieces of 7 with every other entry cut short: of docs/noise.bin 14 of 70000 bytes are
        // taken, and the reader has to get past the rest by itself.
        Walked w = Walk(open.reader, 7, true);
        ASSERT_EQ(w.end, ARQ_END_OF_ARCHIVE);
        ASSERT_EQ(w.data.size(), listed.size());
        // The offset of the current entry in extracted. It moves on by the full size even when the
        // entry was read in part: 0, 150000, 220000, 220013 and 220013 again, as the empty file
        // takes no room.
        size_t at = 0;
        for (size_t i = 0; i < listed.size(); ++i) {
            const std::string whole = extracted.substr(at, listed[i].size);
            at += listed[i].size;
            EXPECT_EQ(w.readResults[i], ARQ_OK) << listed[i].name;
            // The even entries were read to their end and must match in full. Of the odd ones the
            // walk has only a beginning, which must be a prefix of the real data.
            if (i % 2 == 0)
                EXPECT_TRUE(w.data[i] == whole) << listed[i].name;
            else
                EXPECT_TRUE(whole.compare(0, w.data[i].size(), w.data[i]) == 0) << listed[i].name;
        }
    }
}

TEST_F(ReaderOnToolArchive, SeekingSourcesSeekOverUnreadData) {
    Make();
    OpenReader open(Kind::Callbacks, bytes, archive);
    Walked w = Walk(open.reader, 0);
    EXPECT_EQ(w.end, ARQ_END_OF_ARCHIVE);
    // The large stored entry is seeked over, not read.
    EXPECT_GE(open.source.seeks, 1);
    // The entry docs/noise.bin is 70000 stored bytes. The limit leaves 10000 of them for reading
    // ahead, even if everything else in the archive is read; a reader that read its way through
    // would go over it.
    EXPECT_LT(open.source.readBytes, bytes.size() - 60000);
}

TEST_F(ReaderOnToolArchive, ScrambledArchiveReadsAsTheToolReadsIt) {
    Make("tool password");
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_TRUE(listed[0].scrambled && listed[1].scrambled);
    ASSERT_EQ(extracted.size(), 150000u + 70000u + 13u + 5000u);
    // One kind that has all the bytes at hand and one that only moves forward; the password works
    // on the data, whatever the source.
    for (Kind kind : {Kind::Memory, Kind::ForwardOnly}) {
        OpenReader open(kind, bytes, archive);
        // The password is set after opening and before the first Next, so it is in place for the
        // first entry.
        ASSERT_EQ(open.reader.SetPassword("tool password"), ARQ_OK);
        ExpectSameAsTool(Walk(open.reader, 10000), KindName(kind));
    }
}

// The example program of the embedding guide, run as a user would.
TEST_F(ReaderOnToolArchive, TheEmbeddingExampleReadsWhatTheToolWrote) {
    Make("example");
    // The archive is scrambled with "example", so each call of the program passes the same
    // password.
    const std::string example = std::string(ARQ_READER_EXAMPLE) + " -p example ";
    std::string expected;
    // One line for each entry, size first, as in "13 small.txt".
    for (const Listed& l : listed) expected += std::to_string(l.size) + " " + l.name + "\n";
    EXPECT_EQ(Shell(example + "'" + archive.string() + "'"), expected);
    EXPECT_TRUE(Shell(example + "-c '" + archive.string() + "'") == extracted);

    // One byte of the stored entry changed: its CRC fails, and the message
    // names the archive and the entry.
    std::string damaged = bytes;
    // The first place where the name occurs, moved past its 14 characters and then far enough on
    // to fall well inside the 70000 stored bytes. The name itself stays whole, as the message has
    // to show it.
    const size_t at = damaged.find("docs/noise.bin") + 14 + 33 + 1000;
    // Flipping a bit changes the byte whatever it was, while writing a fixed value might put back
    // the one already there.
    damaged[at] = static_cast<char>(damaged[at] ^ 1);
    const fs::path path = dir.Write("damaged.arq", damaged);
    // The messages go to stderr, so that is joined to the output here, and the shell prints the
    // exit status because Shell does not give it back.
    const std::string output = Shell(example + "'" + path.string() + "' 2>&1; echo status $?");
    EXPECT_NE(output.find("CRC error in docs/noise.bin of " + path.string()), std::string::npos)
        << output;
    EXPECT_NE(output.find("(ARQ_CRC_ERROR)"), std::string::npos) << output;
    EXPECT_NE(output.find("status 1"), std::string::npos) << output;
}

// ---- Passwords (archives from the test builder) ----

TEST(ReaderPassword, ScrambledEntriesNeedTheirPassword) {
    const std::string content = arq::testing::Text(3000, "secret");
    BuilderEntry compressed = arq::testing::CompressedEntry("c.txt", content);
    // Scrambling works on the entry as it stands, so here it covers the compressed bytes: the
    // reader has to unscramble before it can decompress.
    arq::testing::Scramble(compressed, "open sesame");
    BuilderEntry stored = arq::testing::StoredEntry("s.txt", content);
    arq::testing::Scramble(stored, "open sesame");
    const std::string archive = arq::testing::BuildArchive({compressed, stored});
    // No password and an empty one count alike, and the wrong one differs from the right one in
    // its last letter only. All three are answered with ARQ_NOT_HANDLED.
    const struct {
        const char* password;
        int16_t result;
    } cases[] = {
        {nullptr, ARQ_NOT_HANDLED},
        {"", ARQ_NOT_HANDLED},
        {"open sesamE", ARQ_NOT_HANDLED},
        {"open sesame", ARQ_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password != nullptr ? c.password : "(null)");
        arq::Reader reader;
        ASSERT_EQ(reader.OpenMemory(archive.data(), archive.size()), ARQ_OK);
        // Setting a password succeeds even when it is wrong or null. Whether it fits shows only
        // when an entry is read.
        ASSERT_EQ(reader.SetPassword(c.password), ARQ_OK);
        Walked w = Walk(reader, 1000);
        // An entry that cannot be unscrambled does not end the walk: both entries are still given,
        // with their headers, and Next reaches the end.
        EXPECT_EQ(w.end, ARQ_END_OF_ARCHIVE);
        ASSERT_EQ(w.entries.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_TRUE(w.entries[i].scrambled);
            EXPECT_EQ(w.readResults[i], c.result);
            if (c.result == ARQ_OK) {
                EXPECT_TRUE(w.data[i] == content) << w.names[i];
            }
        }
        // Reaching the end of the archive does not wipe out the earlier failure. The last one was
        // on the second entry, so that is the name the message holds.
        if (c.result != ARQ_OK) {
            EXPECT_EQ(reader.LastError(), ARQ_NOT_HANDLED);
            EXPECT_NE(std::strstr(reader.LastErrorMessage(), "s.txt"), nullptr)
                << reader.LastErrorMessage();
        }
    }
}

// ---- Cut archives ----

// Every length of a small archive: the reader ends, never crashes or hangs,
// and never gives wrong data. A cut exactly between two entries is an
// archive without its end marker, which the format allows: the walk ends
// there with the entries before it complete. Any other cut is an error.
TEST(ReaderCutArchive, EveryLengthEndsWithAnErrorOrAtAnEntryBoundary) {
    // A compressed entry, a stored one and a short compressed one, so that the cuts fall inside
    // both kinds of data and inside headers that follow each.
    const std::vector<BuilderEntry> entries = {
        arq::testing::CompressedEntry("dir/one.txt", arq::testing::Text(700, "one")),
        arq::testing::StoredEntry("two.bin", arq::testing::RandomBytes(90)),
        arq::testing::CompressedEntry("three", "abcabcabcabc"),
    };
    const std::string archive = arq::testing::BuildArchive(entries);
    // The offsets at which an entry ends, with 0 in front: an archive of no bytes counts as cut at
    // a boundary, and its walk ends normally with no entries.
    std::vector<size_t> boundaries = {0};
    for (const BuilderEntry& e : entries)
        boundaries.push_back(boundaries.back() + arq::testing::EntryBytes(e).size());
    TempDir dir;
    for (Kind kind : {Kind::Memory, Kind::Callbacks, Kind::ForwardOnly, Kind::File}) {
        // The full length is left out, so each archive here lacks at least the last byte of its
        // end marker.
        for (size_t length = 0; length < archive.size(); ++length) {
            SCOPED_TRACE(std::string(KindName(kind)) + ", length " + std::to_string(length));
            const std::string cut = archive.substr(0, length);
            const fs::path path = dir.Write("cut.arq", cut);
            OpenReader open(kind, cut, path);
            // Opening succeeds at every length, 0 included. What is missing shows later, in Next
            // or Read.
            ASSERT_EQ(open.opened, ARQ_OK);
            Walked w = Walk(open.reader, 64);
            size_t complete = 0;
            // Counts the entries that lie wholly within the cut. With boundaries 0, 100 and 250,
            // for example, a length of 120 gives complete 1, and as 100 is not 120 the cut must be
            // reported.
            while (complete + 1 < boundaries.size() && boundaries[complete + 1] <= length)
                ++complete;
            const bool atBoundary = boundaries[complete] == length;
            // A cut can show in two places, in Next when a header is incomplete or in a Read when
            // the data is, and either one counts.
            bool failed = w.end != ARQ_END_OF_ARCHIVE;
            for (int16_t r : w.readResults) failed = failed || r != ARQ_OK;
            EXPECT_EQ(failed, !atBoundary);
            if (failed) {
                EXPECT_NE(open.reader.LastError(), ARQ_OK);
                EXPECT_STRNE(open.reader.LastErrorMessage(), "");
            }
            // Whatever was read completely is right.
            for (size_t i = 0; i < w.data.size(); ++i)
                if (w.readResults[i] == ARQ_OK) {
                    // A Read that ends in ARQ_OK claims that the entry was complete, so only an
                    // entry wholly within the cut may do so.
                    EXPECT_LT(i, complete);
                    const BuilderEntry& e = entries[i];
                    // A stored entry's data is its content. A compressed one holds the packed
                    // bytes, so the original text is given again here and must stay the same as in
                    // the list above.
                    const std::string expected = e.method == 1 ? e.data
                                                 : i == 0      ? arq::testing::Text(700, "one")
                                                               : "abcabcabcabc";
                    EXPECT_TRUE(w.data[i] == expected) << i;
                }
        }
    }
}

// ---- Hostile headers ----

std::string Raw(const BuilderEntry& entry) {
    // Without an end marker, so that the cases can join entries, leave the marker out or put other
    // bytes in between.
    return arq::testing::EntryBytes(entry);
}

TEST(ReaderHostileHeaders, EachEndsWithItsErrorAndSaysWhat) {
    BuilderEntry good = arq::testing::StoredEntry("good.txt", "fine");
    BuilderEntry longName = arq::testing::StoredEntry("long", "x");
    // The builder makes a consistent entry, and then one field is changed, here and below, so that
    // each case fails for the one reason it is named after.
    longName.nameLength = 300;
    BuilderEntry nameCut = arq::testing::StoredEntry("cut", "x");
    // A length of 200 is within the limit of 254, so this one fails because the archive ends
    // before the name does, not because of the length itself.
    nameCut.nameLength = 200;
    BuilderEntry pastEnd = arq::testing::StoredEntry("past.bin", "data");
    // Close to the top of 32 bits, where adding an offset in 32-bit arithmetic could wrap round to
    // a small number. Both sizes are equal so that the check on a stored entry's two sizes is not
    // the one that fails.
    pastEnd.compressedSize = 0xFFFFFF00u;
    pastEnd.originalSize = 0xFFFFFF00u;
    BuilderEntry badMethod = arq::testing::StoredEntry("method.bin", "data");
    badMethod.method = 7;
    BuilderEntry twoSizes = arq::testing::StoredEntry("sizes.bin", "data");
    // The entry stores 4 bytes and claims 5. Next still gives it; the difference comes out when it
    // is read.
    twoSizes.originalSize = 5;
    BuilderEntry newer = arq::testing::StoredEntry("newer.bin", "data");
    // The two hexadecimal digits are the two parts of the version, so the message has to say 3.2.
    newer.versionNeeded = 0x32;
    // The length is given because a string made from the literal alone would end at the NUL and be
    // just "a".
    BuilderEntry nul = arq::testing::StoredEntry(std::string("a\0b", 3), "data");
    BuilderEntry damaged = arq::testing::CompressedEntry("damaged.txt", "some text");
    damaged.data[2] = static_cast<char>(0xFF);  // a bit-length count above 19
    // The CRC is made to fit the damaged bytes, so what fails is the decoding, with
    // ARQ_BAD_ARCHIVE, and not the CRC check.
    damaged.entryCrc = arq::testing::Crc32(damaged.data);
    BuilderEntry extraCut = arq::testing::StoredEntry("extra", "");
    extraCut.extraLength = 5000;
    const std::string end = arq::testing::EndMarker();

    // One row for each archive. In "data past the end", for example, Next gives the entry, reading
    // it answers ARQ_BAD_HEADER, and the Next after that answers the same.
    const struct {
        const char* what;
        std::string archive;
        size_t entries;     // entries Next gives
        int16_t next;       // what Next ends with
        int16_t read;       // what reading the last entry given answers (ARQ_OK: fine)
        const char* named;  // text the last message holds
    } cases[] = {
        {"a name longer than 254", Raw(good) + Raw(longName) + end, 1, ARQ_BAD_HEADER, ARQ_OK,
         "300"},
        {"a name past the end", Raw(good) + Raw(nameCut), 1, ARQ_BAD_HEADER, ARQ_OK, "ends inside"},
        {"data past the end", Raw(pastEnd) + end, 1, ARQ_BAD_HEADER, ARQ_BAD_HEADER, "past.bin"},
        {"a method unknown", Raw(badMethod) + Raw(good) + end, 2, ARQ_END_OF_ARCHIVE, ARQ_OK,
         "method 7"},
        {"a stored entry with two sizes", Raw(twoSizes) + end, 1, ARQ_END_OF_ARCHIVE,
         ARQ_BAD_HEADER, "sizes.bin"},
        {"a newer version", Raw(good) + Raw(newer) + end, 1, ARQ_BAD_VERSION, ARQ_OK, "3.2"},
        {"a NUL in the name", Raw(nul) + end, 0, ARQ_BAD_HEADER, ARQ_OK, "NUL"},
        {"a damaged stream", Raw(damaged) + end, 1, ARQ_END_OF_ARCHIVE, ARQ_BAD_ARCHIVE,
         "damaged.txt"},
        {"extra bytes past the end", Raw(extraCut), 0, ARQ_BAD_HEADER, ARQ_OK, "extra bytes"},
        {"no signature", Raw(good) + "not an archive at all, no, not at all" + end, 1,
         ARQ_BAD_HEADER, ARQ_OK, "signature"},
    };
    TempDir dir;
    for (const auto& c : cases)
        for (Kind kind : {Kind::Memory, Kind::Callbacks, Kind::ForwardOnly}) {
            SCOPED_TRACE(std::string(c.what) + " on " + KindName(kind));
            // There is no file called none. The three kinds used here take the bytes from memory
            // and do not open the path.
            OpenReader open(kind, c.archive, dir.path() / "none");
            arq::Reader& reader = open.reader;
            ArqReaderEntry entry{};
            size_t given = 0;
            int16_t next = ARQ_OK;
            int16_t read = ARQ_OK;
            // Each entry is read until its end or its error, so after the loop read holds the
            // answer of the last entry given.
            while ((next = reader.Next(entry)) == ARQ_OK) {
                ++given;
                char buffer[256];
                size_t got = 0;
                do read = reader.Read(buffer, sizeof buffer, got);
                while (read == ARQ_OK && got != 0);
                // In its case this entry is followed by a good one whose result overwrites read,
                // so it has to be checked inside the loop.
                if (std::string(entry.name) == "method.bin") {
                    EXPECT_EQ(read, ARQ_CRC_ERROR);  // and the walk goes on
                }
            }
            EXPECT_EQ(given, c.entries);
            EXPECT_EQ(next, c.next);
            // Without an entry nothing was read, and read would still hold the ARQ_OK it started
            // with.
            if (c.entries > 0 && std::string(c.what) != "a method unknown") {
                EXPECT_EQ(read, c.read);
            }
            // The walk stays ended.
            EXPECT_EQ(reader.Next(entry), next);
            // The message stays after a walk that ends normally: in the case of method 7 a good
            // entry and the end of the archive follow the failure, and the text is still there.
            EXPECT_NE(std::strstr(reader.LastErrorMessage(), c.named), nullptr)
                << reader.LastErrorMessage();

            // Passed over unread, the data past the end is found all the same.
            OpenReader unread(kind, c.archive, dir.path() / "none");
            size_t headers = 0;
            int16_t end = ARQ_OK;
            while ((end = unread.reader.Next(entry)) == ARQ_OK) ++headers;
            EXPECT_EQ(headers, c.entries);
            EXPECT_EQ(end, c.next);
        }
}

// ---- CRC ----

TEST(ReaderCrc, AMismatchIsTheLastReadsError) {
    const std::string content = arq::testing::Text(100000, "checked");
    BuilderEntry compressed = arq::testing::CompressedEntry("docs/c.txt", content);
    // The CRC is taken over the compressed bytes. Changing one bit of it makes sure that it cannot
    // match, while the data itself still decompresses to the right text.
    compressed.entryCrc = arq::testing::Crc32(compressed.data) ^ 1;
    BuilderEntry stored = arq::testing::StoredEntry("s.txt", content);
    // Offset 50000 lies in the second buffer of 30000, yet the error is expected only with the
    // last bytes, when the whole CRC is known.
    stored.data[50000] ^= 0x20;  // the data damaged, the header's CRC as it was
    stored.entryCrc = arq::testing::Crc32(content);
    const std::string archive = arq::testing::BuildArchive({compressed, stored});
    arq::Reader reader;
    ASSERT_EQ(reader.OpenMemory(archive.data(), archive.size()), ARQ_OK);
    for (const char* name : {"docs/c.txt", "s.txt"}) {
        SCOPED_TRACE(name);
        ArqReaderEntry entry{};
        ASSERT_EQ(reader.Next(entry), ARQ_OK);
        std::vector<char> buffer(30000);
        size_t total = 0;
        size_t got = 0;
        int16_t result;
        while ((result = reader.Read(buffer.data(), buffer.size(), got)) == ARQ_OK) {
            // Also keeps the loop from running for ever: an entry that ended quietly would answer
            // ARQ_OK with 0 bytes again and again.
            ASSERT_NE(got, 0u) << "the entry ended without its CRC check failing";
            total += got;
        }
        EXPECT_EQ(result, ARQ_CRC_ERROR);
        // The failing call is the one with the entry's last bytes.
        EXPECT_EQ(total + got, content.size());
        // Asking again repeats the error with no bytes, so a caller that missed it cannot take the
        // entry for complete.
        EXPECT_EQ(reader.Read(buffer.data(), buffer.size(), got), ARQ_CRC_ERROR);
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(reader.LastError(), ARQ_CRC_ERROR);
        EXPECT_NE(std::strstr(reader.LastErrorMessage(), name), nullptr);
    }
    // Two entries with a bad CRC do not keep the walk from reaching its normal end.
    ArqReaderEntry entry{};
    EXPECT_EQ(reader.Next(entry), ARQ_END_OF_ARCHIVE);
}

// ---- Files and messages ----

TEST(ReaderFile, PathIsUsedExactlyAndFailuresNameIt) {
    TempDir dir;
    const BuilderEntry entry = arq::testing::StoredEntry("a", "x");
    dir.Write("Pack.Arq", arq::testing::BuildArchive({entry}));
    dir.Write("noext", arq::testing::BuildArchive({entry}));
    fs::create_directory(dir.path() / "folder");
    // The last field is the errno that LastErrorNumber must report, 0 for a path that opens.
    const struct {
        std::string path;
        int16_t result;
        int error;
    } cases[] = {
        {(dir.path() / "Pack.Arq").string(), ARQ_OK, 0},
        {(dir.path() / "noext").string(), ARQ_OK, 0},                  // no extension added
        {(dir.path() / "pack.arq").string(), ARQ_FILE_ERROR, ENOENT},  // no case folding
        {(dir.path() / "PACK.ARQ").string(), ARQ_FILE_ERROR, ENOENT},
        {(dir.path() / "noext.arq").string(), ARQ_FILE_ERROR, ENOENT},
        {(dir.path() / "folder").string(), ARQ_FILE_ERROR, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        arq::Reader reader;
        EXPECT_EQ(reader.OpenFile(c.path.c_str()), c.result);
        // The last error follows the call on success too, where it is ARQ_OK.
        EXPECT_EQ(reader.LastError(), c.result);
        EXPECT_EQ(reader.LastErrorNumber(), c.error);
        ArqReaderEntry e{};
        if (c.result == ARQ_OK) {
            EXPECT_EQ(reader.Next(e), ARQ_OK);
            EXPECT_STREQ(e.name, "a");
            continue;
        }
        const std::string message = reader.LastErrorMessage();
        EXPECT_NE(message.find(c.path), std::string::npos) << message;
        // The message carries the system's own text for the errno, so a user sees why the path
        // failed and not just that it did.
        EXPECT_NE(message.find(std::strerror(c.error)), std::string::npos) << message;
        EXPECT_EQ(reader.Next(e), c.result);  // a reader that did not open stays so
    }
}

TEST(ReaderFile, DataErrorsNameTheArchiveAndTheEntry) {
    TempDir dir;
    BuilderEntry bad = arq::testing::StoredEntry("docs/readme.txt", "hello");
    // The CRC of "hello" is not 1, so the check is bound to fail.
    bad.entryCrc = 1;
    const fs::path path = dir.Write("bad.arq", arq::testing::BuildArchive({bad}));
    arq::Reader reader;
    ASSERT_EQ(reader.OpenFile(path.c_str()), ARQ_OK);
    ArqReaderEntry e{};
    ASSERT_EQ(reader.Next(e), ARQ_OK);
    char buffer[16];
    size_t got = 0;
    // The buffer of 16 takes all 5 bytes at once, so the first call is also the last and fails the
    // check right away.
    EXPECT_EQ(reader.Read(buffer, sizeof buffer, got), ARQ_CRC_ERROR);
    const std::string message = reader.LastErrorMessage();
    EXPECT_NE(message.find(path.string()), std::string::npos) << message;
    EXPECT_NE(message.find("docs/readme.txt"), std::string::npos) << message;
    // The data is wrong but no system call failed, so there is no errno to report.
    EXPECT_EQ(reader.LastErrorNumber(), 0);

    // The second option is a name for the archive in messages, which a program can give when the
    // path would mean nothing to its user. The same reader is opened again here without a Close in
    // between.
    ArqReaderOptions options{nullptr, "my setup data"};
    ASSERT_EQ(reader.OpenFile(path.c_str(), &options), ARQ_OK);
    ASSERT_EQ(reader.Next(e), ARQ_OK);
    EXPECT_EQ(reader.Read(buffer, sizeof buffer, got), ARQ_CRC_ERROR);
    EXPECT_NE(std::strstr(reader.LastErrorMessage(), "my setup data"), nullptr);
}

TEST(ReaderCallbacks, AFailingOrOverAnsweringReadIsAReadError) {
    const std::string archive = arq::testing::BuildArchive(
        {arq::testing::StoredEntry("one", arq::testing::RandomBytes(40000))});
    // Gives the first goodBytes bytes of the archive properly and from then on repeats answer
    // without filling the buffer.
    struct Bad {
        const std::string* bytes;
        size_t goodBytes;
        size_t answer;  // what the read answers once goodBytes are given
        size_t given = 0;
    };
    // The first answer is what a -1 from a read call becomes as a size_t; the second is a count
    // far larger than what was asked for. A reader that believed either would take bytes beyond
    // its buffer.
    for (size_t answer : {static_cast<size_t>(-1), size_t{1} << 30})
        for (size_t goodBytes : {size_t{0}, size_t{20}, size_t{30000}}) {
            SCOPED_TRACE(std::to_string(goodBytes) + " bytes, then " + std::to_string(answer));
            Bad bad{&archive, goodBytes, answer};
            // The lambda captures nothing, which lets it become the plain function pointer that
            // the callbacks need; its state comes in through context.
            auto read = [](void* context, void* buffer, size_t count) -> size_t {
                auto* b = static_cast<Bad*>(context);
                if (b->given >= b->goodBytes) return b->answer;
                size_t n = std::min(count, b->goodBytes - b->given);
                std::memcpy(buffer, b->bytes->data() + b->given, n);
                b->given += n;
                return n;
            };
            ArqReaderCallbacks callbacks{read, nullptr, &bad};
            arq::Reader reader;
            ASSERT_EQ(reader.OpenCallbacks(callbacks), ARQ_OK);
            Walked w = Walk(reader, 4096);
            // With no good bytes the first Next fails, while after 30000 the failure falls inside
            // the 40000 bytes of data and shows in a Read, so both places are looked at.
            bool readError = w.end == ARQ_READ_ERROR;
            for (int16_t r : w.readResults) readError = readError || r == ARQ_READ_ERROR;
            EXPECT_TRUE(readError);
            EXPECT_EQ(reader.LastError(), ARQ_READ_ERROR);
            EXPECT_NE(std::strstr(reader.LastErrorMessage(), "cannot read"), nullptr)
                << reader.LastErrorMessage();
        }
}

// ---- Memory ----

struct CountingAllocator {
    // Blocks given out and not yet released. It has to be back at 0 once the reader is gone.
    std::atomic<long> live{0};
    // Counts the failed allocation too, so exactly one request fails and those after it succeed.
    std::atomic<long> calls{0};
    // The numbers start at 0, so -1 matches none and nothing fails.
    long failAt = -1;  // the allocation of this number fails
    static void* Allocate(void* context, size_t size) {
        auto* a = static_cast<CountingAllocator*>(context);
        // The comparison uses the count before this call: failAt 0 fails the first allocation,
        // failAt 1 the second. A failed one does not raise live.
        if (a->calls++ == a->failAt) return nullptr;
        ++a->live;
        return std::malloc(size);
    }
    static void Release(void* context, void* block) {
        --static_cast<CountingAllocator*>(context)->live;
        std::free(block);
    }
};

TEST(ReaderMemory, EveryBlockComesFromTheReadersAllocator) {
    const std::string content = arq::testing::Text(80000, "allocated");
    const std::string archive = arq::testing::BuildArchive(
        {arq::testing::CompressedEntry("c", content), arq::testing::StoredEntry("s", "plain")});
    CountingAllocator counting;
    ArqAllocator allocator{CountingAllocator::Allocate, CountingAllocator::Release, &counting};
    ArqReaderOptions options{&allocator, nullptr};
    // The library's counter may already stand above 0 from earlier tests, so it is compared with
    // its value before.
    const long hookBefore = arq::MemAllocCount();
    {
        // The block ends the reader's life before the counts are checked, while counting, which
        // the reader's releases still need, lives on outside it.
        MemorySource source;
        source.bytes = archive;
        ArqReaderCallbacks callbacks{MemorySource::Read, nullptr, &source};
        arq::Reader reader;
        ASSERT_EQ(reader.OpenCallbacks(callbacks, &options), ARQ_OK);
        // No entry is scrambled; the password is set so that whatever the reader keeps for it goes
        // through the allocator as well.
        ASSERT_EQ(reader.SetPassword("unused"), ARQ_OK);
        Walked w = Walk(reader, 10000);
        ASSERT_EQ(w.end, ARQ_END_OF_ARCHIVE);
        EXPECT_TRUE(w.data[0] == content);
        // At least four blocks are still held while the reader is open, which shows that the
        // allocator was really used and that the 0 below means something.
        EXPECT_GT(counting.live.load(), 3);
    }
    EXPECT_EQ(counting.live.load(), 0);
    EXPECT_EQ(arq::MemAllocCount(), hookBefore) << "a reader used the library's allocation hook";
    // This holds only if no earlier test in the same process has left the table built.
    EXPECT_FALSE(arq::CrcTableReady()) << "a reader built the session's CRC table";
}

TEST(ReaderMemory, EachAllocationFailingInTurnIsNoMemoryAndLeaksNothing) {
    const std::string content = arq::testing::Text(80000, "scarce");
    const std::string archive =
        arq::testing::BuildArchive({arq::testing::CompressedEntry("c", content)});
    bool completed = false;
    // Each round fails one allocation later than the last, until failAt is past all that a full
    // walk needs. If that took 5, numbered 0 to 4, the round with failAt 5 would fail nothing and
    // end the loop.
    for (long failAt = 0; !completed; ++failAt) {
        SCOPED_TRACE("allocation " + std::to_string(failAt));
        // Ends the test if no round ever completes; it also means that a full walk may need at
        // most 19 allocations.
        ASSERT_LT(failAt, 20);
        CountingAllocator counting;
        counting.failAt = failAt;
        ArqAllocator allocator{CountingAllocator::Allocate, CountingAllocator::Release, &counting};
        ArqReaderOptions options{&allocator, nullptr};
        {
            arq::Reader reader;
            int16_t opened = reader.OpenMemory(archive.data(), archive.size(), &options);
            // The very first allocation is for the reader itself, so when it fails there is no
            // reader and the object tests as false. Only the result of the open can tell why.
            if (failAt == 0) {
                EXPECT_EQ(opened, ARQ_NO_MEMORY);
                EXPECT_FALSE(reader);
            } else if (opened == ARQ_OK && reader.SetPassword("pw") != ARQ_OK) {
                // The open went through and keeping the password ran out of memory, which leaves a
                // reader that can still be asked for its error.
                EXPECT_EQ(reader.LastError(), ARQ_NO_MEMORY);
            } else if (opened == ARQ_OK) {
                Walked w = Walk(reader, 50000);
                completed = w.end == ARQ_END_OF_ARCHIVE && w.readResults[0] == ARQ_OK;
                // A round that did not complete failed in one of two places: in the first Next,
                // which leaves readResults empty and the error in end, or in a read of the only
                // entry.
                if (completed)
                    EXPECT_TRUE(w.data[0] == content);
                else
                    EXPECT_EQ(w.readResults.empty() ? w.end : w.readResults[0], ARQ_NO_MEMORY);
            } else {
                // Here the reader exists and a later allocation of the open failed, so the last
                // error can be asked for as well.
                EXPECT_EQ(opened, ARQ_NO_MEMORY);
                EXPECT_EQ(reader.LastError(), ARQ_NO_MEMORY);
            }
        }
        // Checked after the block, when the reader is gone: whatever it had gathered before the
        // failure must have been released.
        EXPECT_EQ(counting.live.load(), 0);
    }
}

// ---- Threads ----

// Readers on four threads at once, each with its own archive and reader,
// while this thread runs sessions that build and free the library's CRC
// table and reset its state: a reader that used any of it would race (the
// sanitizers say so) or read freed tables.
TEST_F(ReaderOnToolArchive, ReadersOnSeveralThreadsBesideASession) {
    Make();
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> walks{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Two threads read the shared string and two open the file, which the sessions below
            // have open at the same time.
            const Kind kind = t % 2 == 0 ? Kind::Memory : Kind::File;
            // At least three walks, then more until the sessions are done, so that the two overlap
            // for as long as possible.
            for (int round = 0; round < 3 || !stop; ++round) {
                OpenReader open(kind, bytes, archive);
                Walked w = Walk(open.reader, 30000);
                std::string all;
                for (const std::string& d : w.data) all += d;
                // The threads only count what went wrong; the test thread checks the counters
                // after the join.
                if (w.end != ARQ_END_OF_ARCHIVE || all != extracted) ++failures;
                ++walks;
                // A bound for slow sessions: the break comes with round 51, so a thread makes 52
                // walks at most.
                if (round > 50) break;
            }
        });
    for (int round = 0; round < 20; ++round) {
        // A fresh string each round, because ArqOpen is given a writable pointer to the name.
        std::string name = archive.string();
        arq::ArqInit();
        ASSERT_EQ(arq::ArqOpen(name.data(), ARQ_OPEN_READ_ONLY | ARQ_OPEN_AS_NAMED), ARQ_OK);
        // The pattern takes in every entry, so the session computes CRCs while the readers compute
        // theirs.
        ASSERT_EQ(arq::ArqAddTestJob("*"), ARQ_OK);
        ASSERT_EQ(arq::ArqExecute(), ARQ_OK);
        arq::ArqClose();
        arq::ArqShutdown();
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // Four threads with at least three rounds each make 12 walks.
    EXPECT_GE(walks.load(), 12);
}

// ---- The codec's checks, as the reader runs them ----

TEST(ReaderChecks, CrcAndScramblerAgreeWithTheCodec) {
    // Built for the codec's side of the comparison; the reader's CrcBytes is given no table.
    ASSERT_EQ(arq::CrcBuildTable(), ARQ_OK);
    const std::string bytes = arq::testing::RandomBytes(1000, 3);
    // No bytes, one byte, and the lengths around eight, where code that takes several bytes at a
    // time has its edges; 1000 is a longer run.
    for (size_t length : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{1000}}) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
        EXPECT_EQ(arq::objects::CrcBytes(0xFFFFFFFFu, p, length),
                  arq::CrcUpdateBuffer(0xFFFFFFFFu, p, static_cast<uint32_t>(length)))
            << length;
    }
    arq::ScrambleKeys ours{};
    arq::ScrambleKeys codec{};
    arq::objects::PrepareKeys(&ours, "pass word");
    ASSERT_EQ(arq::InitScrambleKeys(&codec, "pass word"), ARQ_OK);
    // Taken as unsigned char, since a plain char above 127 could turn negative when widened.
    for (unsigned char c : bytes) {
        // Each call also moves its keys on, so the bytes are compared in order and the first
        // difference ends the test: those after it would say nothing new.
        ASSERT_EQ(arq::objects::Unscramble(&ours, c), arq::UnscrambleByte(&codec, c));
    }
    // After 1000 bytes the key state must agree as well, not just the bytes that came out.
    EXPECT_EQ(ours.key2, codec.key2);
}

}  // namespace
