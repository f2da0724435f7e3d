// End-to-end tests of the arq tool: each runs the built program on real files
// in a fresh temporary directory and checks what a user sees: the files it
// leaves, its exit status and its messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "arq_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace arq::testing {
namespace {

namespace fs = std::filesystem;

std::string Binary(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i % 64 < 32) ? i % 256 : i * 31 % 7);
    return bytes;
}

// The tree the tests pack: text, binary, empty, already compressed and random
// files in subdirectories. Stored names are below TREE/.
const std::map<std::string, std::string>& TreeFiles() {
    static const std::map<std::string, std::string> files = {
        {"tree/readme.txt", Text(20000, "the quick brown fox")},
        {"tree/empty.txt", ""},
        {"tree/docs/manual.txt", Text(9000, "a manual page")},
        {"tree/docs/sub/notes.txt", "short notes\n"},
        {"tree/bin/tool.bin", Binary(8192)},
        {"tree/bin/bundle.zip", RandomBytes(3000, 7)},
        {"tree/data/random.dat", RandomBytes(10000, 99)},
    };
    return files;
}

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

class ArqTool : public ::testing::Test {
  protected:
    void MakeTree() {
        for (const auto& [name, bytes] : TreeFiles()) dir_.Write(name, bytes);
    }
    // The tree as extraction gives it back: stored names are upper case.
    std::map<std::string, std::string> UpperTree() const {
        std::map<std::string, std::string> expected;
        for (const auto& [name, bytes] : TreeFiles()) expected[Upper(name)] = bytes;
        return expected;
    }
    void Pack() {
        MakeTree();
        ArqRun run = RunArq({"create", "--dos-names", "pack.arq", "tree"});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    std::string ArchiveBytes() const { return ReadFileBytes(dir_.path() / "pack.arq"); }

    TempDir dir_;
};

// A created archive extracts elsewhere into the same bytes, with upper-case names.
TEST_F(ArqTool, CreatedArchiveExtractsByteForByte) {
    Pack();
    ArqRun run = RunArq({"extract", "pack.arq", "-d", "out"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(FilesBelow(dir_.path() / "out"), UpperTree());
    EXPECT_EQ(run.err, "");
}

// The text listing shows every stored name, its method and the total line.
TEST_F(ArqTool, ListShowsEveryEntryAndTotal) {
    Pack();
    ArqRun run = RunArq({"list", "pack.arq"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& [name, bytes] : TreeFiles())
        EXPECT_NE(run.out.find(" " + Upper(name) + "\n"), std::string::npos) << name;
    EXPECT_NE(run.out.find("7 entries"), std::string::npos) << run.out;
    // The .zip file is kept as it is; text is compressed.
    std::string zipLine = run.out.substr(run.out.rfind('\n', run.out.find("TREE/BIN/BUNDLE.ZIP")));
    EXPECT_NE(zipLine.find("stored"), std::string::npos) << zipLine;
    std::string textLine = run.out.substr(run.out.rfind('\n', run.out.find("TREE/README.TXT")));
    EXPECT_NE(textLine.find("compressed"), std::string::npos) << textLine;
}

// The JSON listing carries each entry's fields and says the walk completed.
TEST_F(ArqTool, JsonListCarriesEntryFields) {
    Pack();
    ArqRun run = RunArq({"list", "--json", "pack.arq"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("{\"name\": \"TREE/EMPTY.TXT\", \"size\": 0, \"compressedSize\": 0"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(
                  "{\"name\": \"TREE/BIN/BUNDLE.ZIP\", \"size\": 3000, \"compressedSize\": 3000"),
              std::string::npos);
    EXPECT_NE(run.out.find("\"method\": \"compressed\""), std::string::npos);
    EXPECT_NE(run.out.find("\"total\": {\"entries\": 7"), std::string::npos);
    EXPECT_NE(run.out.find("\"complete\": true"), std::string::npos);
    EXPECT_NE(run.out.find("\"error\": null"), std::string::npos);
}

// list takes patterns by the rules of extract: it shows exactly the entries
// extract would unpack, and a pattern matching nothing fails.
TEST_F(ArqTool, ListShowsOnlyMatchingEntries) {
    Pack();
    struct Case {
        std::vector<std::string> patterns;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {{"*.TXT"},
         {"TREE/README.TXT", "TREE/EMPTY.TXT", "TREE/DOCS/MANUAL.TXT", "TREE/DOCS/SUB/NOTES.TXT"}},
        {{"tree/docs/"}, {"TREE/DOCS/MANUAL.TXT", "TREE/DOCS/SUB/NOTES.TXT"}},
        {{"notes.txt", "*.zip"}, {"TREE/DOCS/SUB/NOTES.TXT", "TREE/BIN/BUNDLE.ZIP"}},
        {{"[rt]*"}, {"TREE/README.TXT", "TREE/BIN/TOOL.BIN", "TREE/DATA/RANDOM.DAT"}},
    };
    ArqRun all = RunArq({"list", "pack.arq"});
    std::vector<std::string> order = ListedNames(all.out);
    ASSERT_EQ(order.size(), 7u) << all.out;
    for (const Case& c : cases) {
        std::vector<std::string> args = {"list", "pack.arq"};
        args.insert(args.end(), c.patterns.begin(), c.patterns.end());
        ArqRun run = RunArq(args);
        EXPECT_EQ(run.status, 0) << c.patterns[0] << ": " << run.err;
        // In archive order, as the full listing has them.
        std::vector<std::string> expected;
        for (const std::string& name : order)
            for (const std::string& wanted : c.listed)
                if (name == wanted) expected.push_back(name);
        EXPECT_EQ(ListedNames(run.out), expected) << c.patterns[0] << "\n" << run.out;
        EXPECT_NE(run.out.find(std::to_string(expected.size()) + " entr"), std::string::npos);
    }
    ArqRun json = RunArq({"list", "--json", "pack.arq", "bundle.zip"});
    EXPECT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("\"total\": {\"entries\": 1,"), std::string::npos) << json.out;
    ArqRun none = RunArq({"list", "pack.arq", "*.none"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "arq: no entry of pack.arq matches the given patterns\n");
    ArqRun broken = RunArq({"list", "pack.arq", "[a-"});
    EXPECT_EQ(broken.status, 2);
    EXPECT_NE(broken.err.find("bad pattern [a-"), std::string::npos) << broken.err;
}

// A scrambled entry is selected by its name even without the password.
TEST_F(ArqTool, ListPatternFindsScrambledEntries) {
    MakeTree();
    RunSettings secret{{"ARQ_SECRET=open sesame"}, 0, false, {}, {}};
    ASSERT_EQ(RunArq({"create", "--dos-names", "--password-env", "ARQ_SECRET", "pack.arq", "tree"},
                     secret)
                  .status,
              0);
    ArqRun run = RunArq({"list", "pack.arq", "readme.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ListedNames(run.out), std::vector<std::string>{"*TREE/README.TXT"}) << run.out;
}

// test decodes every entry, reports them all good and leaves no file behind.
TEST_F(ArqTool, TestChecksEveryEntryAndWritesNothing) {
    Pack();
    auto before = FilesBelow(dir_.path());
    ArqRun run = RunArq({"test", "pack.arq"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "pack.arq: 7 entries OK\n");
    EXPECT_EQ(FilesBelow(dir_.path()), before);
}

// Output that is not a terminal gets no entry lines; -v asks for them.
TEST_F(ArqTool, EntryLinesOnlyOnTerminalOrVerbose) {
    Pack();
    ArqRun plain = RunArq({"test", "pack.arq"});
    EXPECT_EQ(plain.out.find("testing:"), std::string::npos);
    ArqRun verbose = RunArq({"-v", "test", "pack.arq"});
    EXPECT_NE(verbose.out.find("testing: TREE/README.TXT OK ("), std::string::npos) << verbose.out;
    EXPECT_NE(verbose.out.find("testing: TREE/BIN/BUNDLE.ZIP OK (stored)"), std::string::npos);
    ArqRun quiet = RunArq({"-q", "test", "pack.arq"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
}

// delete drops the matching entries; every other entry still extracts intact.
TEST_F(ArqTool, DeleteDropsMatchingEntriesOnly) {
    Pack();
    ArqRun run = RunArq({"delete", "pack.arq", "tree/docs/*", "empty.txt"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "pack.arq: deleted 3 entries\n");
    ASSERT_EQ(RunArq({"extract", "pack.arq", "-d", "out"}).status, 0);
    auto expected = UpperTree();
    expected.erase("TREE/DOCS/MANUAL.TXT");
    expected.erase("TREE/DOCS/SUB/NOTES.TXT");
    expected.erase("TREE/EMPTY.TXT");
    EXPECT_EQ(FilesBelow(dir_.path() / "out"), expected);
}

// A delete that matches nothing fails and leaves the archive's bytes as they were.
TEST_F(ArqTool, DeleteOfNothingLeavesArchiveUnchanged) {
    Pack();
    std::string before = ArchiveBytes();
    ArqRun run = RunArq({"delete", "pack.arq", "*.none"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no entry of pack.arq matches"), std::string::npos) << run.err;
    EXPECT_EQ(ArchiveBytes(), before);
}

// Adding again replaces exactly the entries of the same stored names.
TEST_F(ArqTool, AddAgainReplacesOnlySameNamedEntries) {
    Pack();
    dir_.Write("other/readme.txt", "another readme\n");
    ASSERT_EQ(RunArq({"add", "--dos-names", "pack.arq", "other"}).status, 0);
    dir_.Write("tree/readme.txt", "changed\n");
    dir_.Write("tree/docs/new.txt", "new file\n");
    ArqRun run = RunArq({"add", "--dos-names", "pack.arq", "tree/readme.txt", "tree/docs/new.txt"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "pack.arq: added 2 files (1 replaced)\n");
    ASSERT_EQ(RunArq({"extract", "pack.arq", "-d", "out"}).status, 0);
    auto expected = UpperTree();
    expected["TREE/README.TXT"] = "changed\n";
    expected["TREE/DOCS/NEW.TXT"] = "new file\n";
    expected["OTHER/README.TXT"] = "another readme\n";
    EXPECT_EQ(FilesBelow(dir_.path() / "out"), expected);
}

// Entries written with a password are marked, and need it to test and extract.
TEST_F(ArqTool, PasswordScramblesAndIsNeededToRead) {
    MakeTree();
    RunSettings secret{{"ARQ_SECRET=open sesame"}, 0, false, {}, {}};
    ASSERT_EQ(RunArq({"create", "--dos-names", "--password-env", "ARQ_SECRET", "pack.arq", "tree"},
                     secret)
                  .status,
              0);
    EXPECT_EQ(ArchiveBytes().find("the quick brown fox"), std::string::npos);

    ArqRun list = RunArq({"list", "pack.arq"});
    EXPECT_NE(list.out.find("*TREE/README.TXT"), std::string::npos) << list.out;

    ArqRun without = RunArq({"test", "pack.arq"});
    EXPECT_EQ(without.status, 1);
    EXPECT_NE(without.err.find("TREE/README.TXT is scrambled: give its password"),
              std::string::npos)
        << without.err;

    dir_.Write("wrong.txt", "not it\n");
    ArqRun wrong = RunArq({"extract", "--password-file", "wrong.txt", "pack.arq", "-d", "bad"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("wrong password for TREE/README.TXT"), std::string::npos) << wrong.err;
    EXPECT_EQ(FilesBelow(dir_.path() / "bad"), (std::map<std::string, std::string>{}));

    dir_.Write("right.txt", "open sesame\n");
    EXPECT_EQ(RunArq({"test", "--password-file", "right.txt", "pack.arq"}).status, 0);
    ASSERT_EQ(
        RunArq({"extract", "--password-env", "ARQ_SECRET", "pack.arq", "-d", "out"}, secret).status,
        0);
    EXPECT_EQ(FilesBelow(dir_.path() / "out"), UpperTree());
}

// -p asks on the terminal with echo off, twice when new entries are scrambled.
TEST_F(ArqTool, PasswordPromptReadsTerminalWithoutEcho) {
    dir_.Write("a.txt", "hidden text\n");
    ArqRun run = RunArq({"create", "--dos-names", "-p", "pack.arq", "a.txt"},
                        {{}, 0, true, {"pw1", "pw1"}, {}});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Password: "), std::string::npos);
    EXPECT_EQ(run.out.find("pw1"), std::string::npos) << run.out;
    dir_.Write("pw.txt", "pw1");
    EXPECT_EQ(RunArq({"test", "--password-file", "pw.txt", "pack.arq"}).status, 0);
    // Without a terminal there is no one to ask.
    ArqRun noTerminal = RunArq({"test", "-p", "pack.arq"});
    EXPECT_EQ(noTerminal.status, 1);
    EXPECT_NE(noTerminal.err.find("without a terminal"), std::string::npos) << noTerminal.err;
}

// --flat stores and extracts file names without their directories.
TEST_F(ArqTool, FlatNamesWithoutDirectories) {
    MakeTree();
    ASSERT_EQ(RunArq({"create", "--dos-names", "pack.arq", "tree"}).status, 0);
    ASSERT_EQ(RunArq({"extract", "--flat", "pack.arq", "-d", "flat", "*.txt"}).status, 0);
    EXPECT_EQ(
        FilesBelow(dir_.path() / "flat"),
        (std::map<std::string, std::string>{{"README.TXT", TreeFiles().at("tree/readme.txt")},
                                            {"EMPTY.TXT", ""},
                                            {"MANUAL.TXT", TreeFiles().at("tree/docs/manual.txt")},
                                            {"NOTES.TXT", "short notes\n"}}));

    ASSERT_EQ(RunArq({"create", "--dos-names", "--flat", "names.arq", "tree/docs"}).status, 0);
    ArqRun list = RunArq({"list", "names.arq"});
    EXPECT_NE(list.out.find(" MANUAL.TXT\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(" NOTES.TXT\n"), std::string::npos);
    EXPECT_EQ(list.out.find("DOCS/"), std::string::npos);
}

// Two entries meant for one file are refused up front, or named when patterns chose them.
TEST_F(ArqTool, FlatExtractionOfEqualFileNames) {
    dir_.Write("a/x.txt", "from a\n");
    dir_.Write("b/x.txt", "from b\n");
    ASSERT_EQ(RunArq({"create", "--dos-names", "pack.arq", "a", "b"}).status, 0);
    ArqRun all = RunArq({"extract", "--flat", "pack.arq", "-d", "out"});
    EXPECT_EQ(all.status, 1);
    EXPECT_NE(all.err.find("entries A/X.TXT and B/X.TXT would both be written to X.TXT"),
              std::string::npos)
        << all.err;
    EXPECT_FALSE(fs::exists(dir_.path() / "out"));
    ArqRun chosen = RunArq({"extract", "--flat", "pack.arq", "-d", "out", "*x.txt"});
    EXPECT_EQ(chosen.status, 1);
    EXPECT_NE(chosen.err.find("the later replaced the earlier"), std::string::npos) << chosen.err;
}

// -C stores paths below another directory; -t builds the new archive elsewhere and leaves nothing
// there.
TEST_F(ArqTool, BaseAndTempDirectoryOptions) {
    MakeTree();
    fs::create_directory(dir_.path() / "scratch");
    ArqRun run =
        RunArq({"create", "--dos-names", "-C", "tree", "-t", "scratch", "pack.arq", "docs"});
    ASSERT_EQ(run.status, 0) << run.err;
    ArqRun list = RunArq({"list", "pack.arq"});
    EXPECT_NE(list.out.find(" DOCS/MANUAL.TXT\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(" DOCS/SUB/NOTES.TXT\n"), std::string::npos);
    EXPECT_NE(list.out.find("2 entries"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir_.path() / "scratch"));
    ArqRun missing = RunArq({"add", "--dos-names", "-t", "nowhere", "pack.arq", "tree/empty.txt"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "arq: cannot use the temporary directory nowhere: no such directory\n");
    // A new archive whose session never started leaves no file behind.
    EXPECT_EQ(
        RunArq({"create", "--dos-names", "-t", "nowhere", "new.arq", "tree/empty.txt"}).status, 1);
    EXPECT_FALSE(fs::exists(dir_.path() / "new.arq"));
}

// A pattern with a directory part selects by whole stored name; one without by file-name part.
TEST_F(ArqTool, PatternsMatchWholeNameOrFileNamePart) {
    Pack();
    struct Case {
        const char* pattern;
        std::vector<std::string> extracted;
    };
    const Case cases[] = {
        {"notes.txt", {"TREE/DOCS/SUB/NOTES.TXT"}},
        {"tree/*.txt",
         {"TREE/DOCS/MANUAL.TXT", "TREE/DOCS/SUB/NOTES.TXT", "TREE/EMPTY.TXT", "TREE/README.TXT"}},
        {"tree/docs/", {"TREE/DOCS/MANUAL.TXT", "TREE/DOCS/SUB/NOTES.TXT"}},
        {"*.ZIP", {"TREE/BIN/BUNDLE.ZIP"}},
        {"[rt]*", {"TREE/BIN/TOOL.BIN", "TREE/DATA/RANDOM.DAT", "TREE/README.TXT"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string out = "out" + std::to_string(n++);
        ArqRun run = RunArq({"extract", "pack.arq", "-d", out, c.pattern});
        EXPECT_EQ(run.status, 0) << c.pattern << ": " << run.err;
        std::vector<std::string> names;
        for (const auto& [name, bytes] : FilesBelow(dir_.path() / out)) names.push_back(name);
        EXPECT_EQ(names, c.extracted) << c.pattern;
    }
}

// An existing read-only file is passed over with a warning, its bytes
// untouched, and the run fails: the user did not get that file. --overwrite
// replaces it.
TEST_F(ArqTool, ReadOnlyTargetIsPassedOverUnlessOverwritten) {
    Pack();
    fs::path locked = dir_.Write("out/TREE/README.TXT", "keep me\n");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read);
    ArqRun run = RunArq({"extract", "pack.arq", "-d", "out"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "arq: warning: passed over TREE/README.TXT: the file there is read-only\n");
    EXPECT_EQ(run.out,
              "pack.arq: extracted 6 entries into out, passed over 1 read-only (--overwrite "
              "replaces it)\n");
    EXPECT_EQ(ReadFileBytes(locked), "keep me\n");
    EXPECT_EQ(ReadFileBytes(dir_.path() / "out/TREE/EMPTY.TXT"), "");
    // Keeping existing files was asked for: a read-only one is kept as any.
    ArqRun kept = RunArq({"extract", "-n", "pack.arq", "-d", "out", "readme.txt"});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(kept.out, "pack.arq: extracted 0 entries into out, kept 1 existing\n");

    ArqRun forced = RunArq({"extract", "--overwrite", "pack.arq", "-d", "out"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.err, "");
    EXPECT_EQ(ReadFileBytes(locked), TreeFiles().at("tree/readme.txt"));
    EXPECT_EQ(RunArq({"extract", "--overwrite", "-n", "pack.arq"}).status, 2);
    EXPECT_EQ(RunArq({"extract", "--overwrite", "-c", "pack.arq"}).status, 2);
}

struct HeaderAt {
    size_t offset;     // first byte of the header
    std::string name;  // as stored ('/' between components)
    size_t dataStart;
    size_t dataSize;
};

uint32_t Le(const std::string& bytes, size_t at, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The entry headers of a well-formed archive, in order.
std::vector<HeaderAt> Headers(const std::string& bytes) {
    std::vector<HeaderAt> headers;
    for (size_t at = 0; at + 41 <= bytes.size();) {
        size_t length = Le(bytes, at + 6, 2);
        if (length == 0) break;
        size_t data = at + 41 + length;
        size_t size = Le(bytes, at + 8 + length + 10, 4);
        headers.push_back({at, bytes.substr(at + 8, length), data, size});
        at = data + size;
    }
    return headers;
}

// Archive damage is named in plain words, with exit status 1, by every reading command.
TEST_F(ArqTool, DamagedArchivesGiveClearMessages) {
    Pack();
    const std::string good = ArchiveBytes();
    std::vector<HeaderAt> headers = Headers(good);
    ASSERT_EQ(headers.size(), 7u);
    size_t k = 1;  // an entry with data, followed by another entry
    while (headers[k].dataSize < 100) ++k;
    const HeaderAt& entry = headers[k];
    const HeaderAt& next = headers[k + 1];

    std::string badMagic = good;
    badMagic[next.offset] = 'X';
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"cut inside an entry's data", good.substr(0, entry.dataStart + entry.dataSize / 2),
         "pack.arq is truncated: entry " + entry.name + " is cut short"},
        {"cut inside the next header", good.substr(0, next.offset + 20),
         "pack.arq is truncated after entry " + entry.name},
        {"next header overwritten", badMagic,
         "pack.arq is damaged: the entry header after " + entry.name + " is not valid"},
    };
    dir_.Write("more.txt", "more\n");
    for (const Case& c : cases) {
        WriteFileBytes(dir_.path() / "pack.arq", c.bytes);
        for (const char* command : {"list", "test", "extract"}) {
            ArqRun run = RunArq({command, "-q", "pack.arq"});
            EXPECT_EQ(run.status, 1) << c.what << ", " << command;
            EXPECT_EQ(run.err, "arq: " + c.message + "\n") << c.what << ", " << command;
        }
        // Writing commands refuse to build on a damaged archive and keep it.
        ArqRun add = RunArq({"add", "--dos-names", "pack.arq", "more.txt"});
        EXPECT_EQ(add.status, 1) << c.what;
        EXPECT_EQ(add.err, "arq: " + c.message + "; nothing was added\n") << c.what;
        ArqRun del = RunArq({"delete", "pack.arq", "*.txt"});
        EXPECT_EQ(del.status, 1) << c.what;
        EXPECT_EQ(del.err, "arq: " + c.message + "; pack.arq is unchanged\n") << c.what;
        EXPECT_EQ(ArchiveBytes(), c.bytes) << c.what;
    }
    // The summary says what the damage cost: the entries before it were done.
    WriteFileBytes(dir_.path() / "pack.arq", badMagic);
    for (const char* command : {"test", "extract"}) {
        ArqRun run = RunArq({command, "pack.arq"});
        EXPECT_NE(run.out.find(std::to_string(k + 1) + " entries"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(", the rest of the archive could not be read\n"), std::string::npos)
            << command << ": " << run.out;
    }
}

// What ends a walk at a header is said as it is: damage to the first header
// of an archive is damage, not another kind of file, and an entry made for a
// newer format says which version it needs.
TEST_F(ArqTool, HeaderProblemsSayWhatIsWrong) {
    Pack();
    const std::string good = ArchiveBytes();
    std::vector<HeaderAt> headers = Headers(good);
    ASSERT_GE(headers.size(), 2u);
    std::string longName = good;
    longName[6] = '\xff';  // a name length past the format's limit
    longName[7] = '\xff';
    std::string firstTooNew = good;
    firstTooNew[5] = 0x40;
    std::string secondTooNew = good;
    secondTooNew[headers[1].offset + 5] = 0x32;
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"first header damaged", longName,
         "pack.arq is damaged: its first entry header is not valid"},
        {"first entry too new", firstTooNew,
         "pack.arq: the first entry needs version 4.0 of the format (this arq reads up to 3.1)"},
        {"second entry too new", secondTooNew,
         "pack.arq: the entry after " + headers[0].name +
             " needs version 3.2 of the format (this arq reads up to 3.1)"},
    };
    for (const Case& c : cases) {
        WriteFileBytes(dir_.path() / "pack.arq", c.bytes);
        for (const char* command : {"list", "test", "extract"}) {
            ArqRun run = RunArq({command, "-q", "pack.arq"});
            EXPECT_EQ(run.status, 1) << c.what << ", " << command;
            EXPECT_EQ(run.err, "arq: " + c.message + "\n") << c.what << ", " << command;
        }
    }
}

// A delete that takes the last entry says that the archive file is gone.
TEST_F(ArqTool, DeletingEveryEntryRemovesTheArchive) {
    Pack();
    ArqRun some = RunArq({"delete", "pack.arq", "*.txt"});
    EXPECT_EQ(some.out, "pack.arq: deleted 4 entries\n");
    ArqRun rest = RunArq({"delete", "pack.arq", "*"});
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(rest.out,
              "pack.arq: deleted 3 entries; no entry was left, so the archive file was removed\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "pack.arq"));
}

// A CRC mismatch is reported by entry name and the other entries are still tested.
TEST_F(ArqTool, CrcErrorNamedAndOtherEntriesTested) {
    Pack();
    std::string bytes = ArchiveBytes();
    size_t name = bytes.find("TREE/BIN/BUNDLE.ZIP");  // stored: its data are the file's bytes
    ASSERT_NE(name, std::string::npos);
    bytes[name + 19 + 33 + 100] ^= 0x01;
    WriteFileBytes(dir_.path() / "pack.arq", bytes);
    ArqRun run = RunArq({"-v", "test", "pack.arq"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("arq: CRC error in TREE/BIN/BUNDLE.ZIP\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("6 entries OK, 1 failed"), std::string::npos) << run.out;
    ArqRun extract = RunArq({"extract", "pack.arq", "-d", "out", "bundle.zip"});
    EXPECT_EQ(extract.status, 1);
    EXPECT_NE(extract.err.find("CRC error in TREE/BIN/BUNDLE.ZIP"), std::string::npos)
        << extract.err;
    EXPECT_FALSE(fs::exists(dir_.path() / "out/TREE/BIN/BUNDLE.ZIP"));
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::map<std::string, std::string> LowerNames(const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> lowered;
    for (const auto& [name, bytes] : files) lowered[Lower(name)] = bytes;
    return lowered;
}

// One damaged entry in the middle of the archive costs that entry only: the
// extraction goes on, writes every other entry and names the bad one.
TEST_F(ArqTool, DamagedEntryInTheMiddleCostsOnlyThatEntry) {
    Pack();
    std::string bytes = ArchiveBytes();
    const std::string bad = "tree/docs/manual.txt";
    size_t name = Lower(bytes).find(bad);
    ASSERT_NE(name, std::string::npos);
    ASSERT_GT(name, 100u) << "the damaged entry should not be the first";
    bytes[name + bad.size() + 33 + 20] ^= 0x5A;  // inside its compressed data
    WriteFileBytes(dir_.path() / "pack.arq", bytes);

    ArqRun run = RunArq({"extract", "pack.arq", "-d", "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(Lower(run.err).find(bad), std::string::npos) << run.err;
    std::map<std::string, std::string> expected = LowerNames(UpperTree());
    expected.erase(bad);
    EXPECT_EQ(LowerNames(FilesBelow(dir_.path() / "out")), expected);
}

// A directory made read-only for the scope of a test: a read-only tmpfs when
// running as root (whom permission bits do not stop), else its mode.
class ReadOnlyDirectory {
  public:
    explicit ReadOnlyDirectory(fs::path path) : path_(std::move(path)) {
        fs::create_directory(path_);
        if (geteuid() == 0)
            mounted_ = Shell("mount -t tmpfs -o size=16m tmpfs '" + path_.string() + "'");
    }
    ~ReadOnlyDirectory() {
        if (mounted_)
            Shell("umount '" + path_.string() + "'");
        else
            fs::permissions(path_, fs::perms::owner_all);
    }
    bool usable() const { return mounted_ || geteuid() != 0; }
    // Seals the directory once its files are in place.
    bool Seal() {
        if (mounted_) return Shell("mount -o remount,ro '" + path_.string() + "'");
        fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_exec);
        return true;
    }

  private:
    static bool Shell(const std::string& command) {
        return std::system((command + " 2>/dev/null").c_str()) == 0;
    }
    fs::path path_;
    bool mounted_ = false;
};

// Testing needs no writable directory and no free space.
TEST_F(ArqTool, TestWorksInAReadOnlyDirectory) {
    dir_.Write("big/text.txt", Text(6 << 20, "a large file to test"));
    dir_.Write("big/random.dat", RandomBytes(2 << 20, 5));
    ASSERT_EQ(RunArq({"create", "big.arq", "big"}).status, 0);
    ReadOnlyDirectory ro(dir_.path() / "ro");
    if (!ro.usable())
        GTEST_SKIP() << "root without a tmpfs mount: no way to make a read-only place";
    fs::copy_file(dir_.path() / "big.arq", dir_.path() / "ro/big.arq");
    ASSERT_TRUE(ro.Seal());
    ArqRun run = RunArq({"test", (dir_.path() / "ro/big.arq").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("2 entries OK"), std::string::npos) << run.out;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_.path() / "ro"))
        left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"big.arq"});
}

// Files that are no archive, empty or missing are refused by name and left alone.
TEST_F(ArqTool, NotAnArchiveMissingOrEmpty) {
    dir_.Write("pack.zip", "PK\x03\x04 this is some other kind of file");
    dir_.Write("empty.arq", "");
    struct Case {
        const char* archive;
        const char* message;
    };
    const Case cases[] = {
        {"pack.zip", "arq: not an archive: pack.zip\n"},
        {"empty", "arq: not an archive: empty.arq (the file is empty)\n"},
        {"missing.arq", "arq: cannot open archive missing.arq: no such file\n"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"list", "test", "extract"}) {
            ArqRun run = RunArq({command, c.archive});
            EXPECT_EQ(run.status, 1) << c.archive << ", " << command;
            EXPECT_EQ(run.err, c.message) << command;
        }
    }
    EXPECT_TRUE(fs::exists(dir_.path() / "empty.arq"));
    EXPECT_EQ(ReadFileBytes(dir_.path() / "pack.zip"),
              "PK\x03\x04 this is some other kind of file");
}

// Requests the archive cannot take are refused before anything is written,
// and so is an add that leaves out everything it was given.
TEST_F(ArqTool, BadAddsChangeNothing) {
    Pack();
    const std::string before = ArchiveBytes();
    dir_.Write("clash/readme.txt", "one\n");
    dir_.Write("clash/README.TXT", "two\n");
    dir_.Write("ok.txt", "fine\n");
    dir_.Write("tree/.hidden", "dot file\n");
    fs::resize_file(dir_.Write("huge.bin", ""), 4ull << 30);  // sparse
    fs::resize_file(dir_.Write("big1.bin", ""), 1100ull << 20);
    fs::resize_file(dir_.Write("big2.bin", ""), 1100ull << 20);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"add", "--dos-names", "pack.arq", "ok.txt", "nothere.txt"},
         "cannot add nothere.txt: no such file or directory"},
        {{"add", "--dos-names", "pack.arq", "clash"}, "only in letter case"},
        {{"add", "--dos-names", "pack.arq", "huge.bin"},
         "left out huge.bin: it is 4 GiB or larger"},
        {{"add", "--dos-names", "pack.arq", "big1.bin", "big2.bin"},
         "archives must stay below 2 GiB"},
        {{"create", "--dos-names", "pack.arq", "ok.txt"}, "pack.arq exists already"},
        {{"add", "--no-hidden", "pack.arq", "tree/.hidden"}, "left out with --no-hidden"},
    };
    for (const Case& c : cases) {
        ArqRun run = RunArq(c.args);
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(ArchiveBytes(), before) << c.message;
    }
    ArqRun limit = RunArq({"create", "--dos-names", "new.arq", "big1.bin", "big2.bin"});
    EXPECT_EQ(limit.status, 1);
    EXPECT_FALSE(fs::exists(dir_.path() / "new.arq"));
}

// create --force replaces the whole archive: the old entries are gone.
TEST_F(ArqTool, CreateForceReplacesArchive) {
    Pack();
    dir_.Write("fresh/one.txt", "one\n");
    ArqRun run = RunArq({"create", "--dos-names", "--force", "pack.arq", "fresh"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(RunArq({"extract", "pack.arq", "-d", "out"}).status, 0);
    EXPECT_EQ(FilesBelow(dir_.path() / "out"),
              (std::map<std::string, std::string>{{"FRESH/ONE.TXT", "one\n"}}));
}

// A write that fails during an add (here: past the file-size limit) fails it
// and keeps the old archive whole. The library does not say why a write
// failed, so the message names the failure and guesses no full disk.
TEST_F(ArqTool, FailedWriteKeepsOldArchive) {
    Pack();
    const std::string before = ArchiveBytes();
    dir_.Write("large.dat", RandomBytes(400000, 5));
    ArqRun run =
        RunArq({"add", "--dos-names", "pack.arq", "large.dat"}, {{}, 200000, false, {}, {}});
    EXPECT_EQ(run.status, 1);
    // Where the write fails depends on when the entry reaches the archive (as
    // it is compressed, or from memory at the end of the pass): the add fails
    // either way, names a failed write and guesses nothing more.
    EXPECT_TRUE(run.err ==
                    "arq: cannot add large.dat: incomplete write\n"
                    "arq: nothing was added; pack.arq is unchanged\n" ||
                run.err ==
                    "arq: cannot put the new archive in place of pack.arq: write error "
                    "(the old archive is kept)\n")
        << run.err;
    EXPECT_EQ(run.err.find("disk full"), std::string::npos) << run.err;
    EXPECT_EQ(ArchiveBytes(), before);
    for (const auto& [name, bytes] : FilesBelow(dir_.path()))
        EXPECT_EQ(name.find(".$$$"), std::string::npos) << name;
}

// Where the tool writes itself, a full disk is named because the system
// says so: standard output on /dev/full fails with its own words.
TEST_F(ArqTool, OutputToAFullDeviceGivesTheSystemsCause) {
    Pack();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"list", "pack.arq"}, "arq: cannot write the output: No space left on device\n"},
        {{"extract", "-c", "pack.arq", "readme.txt"},
         "arq: cannot write TREE/README.TXT to standard output: No space left on device\n"},
    };
    RunSettings full;
    full.outputFile = "/dev/full";
    for (const Case& c : cases) {
        ArqRun run = RunArq(c.args, full);
        EXPECT_EQ(run.status, 1) << c.args[0];
        EXPECT_EQ(run.err, c.message) << c.args[0];
    }
}

// Names kept exactly as given may climb out; extraction refuses to follow them.
TEST_F(ArqTool, ClimbingNamesAreNotExtracted) {
    dir_.Write("outside.txt", "outside\n");
    fs::create_directory(dir_.path() / "work");
    fs::current_path(dir_.path() / "work");
    ArqRun made = RunArq({"create", "--dos-names", "--keep-paths", "pack.arq", "../outside.txt"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(RunArq({"list", "pack.arq"}).out.find(" ../OUTSIDE.TXT\n"), std::string::npos);
    fs::remove(dir_.path() / "outside.txt");
    ArqRun run = RunArq({"extract", "pack.arq", "-d", "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("refused ../OUTSIDE.TXT: a name that leads outside the destination"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(dir_.path() / "outside.txt"));
    EXPECT_FALSE(fs::exists(dir_.path() / "OUTSIDE.TXT"));
}

// An archive file that exists is used under the name given, extension or
// not, by every command; ".arq" is added only when no such file exists.
TEST_F(ArqTool, ExistingArchiveNameWithoutExtension) {
    Pack();
    fs::rename(dir_.path() / "pack.arq", dir_.path() / "mypack");
    dir_.Write("new.txt", "new\n");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"test", "mypack"}, "mypack: 7 entries OK\n"},
        {{"extract", "mypack", "-d", "out", "notes.txt"}, "mypack: extracted 1 entry into out\n"},
        {{"add", "--dos-names", "mypack", "new.txt"}, "mypack: added 1 file\n"},
        {{"delete", "mypack", "empty.txt"}, "mypack: deleted 1 entry\n"},
        {{"create", "--dos-names", "--force", "mypack", "new.txt"}, "mypack: added 1 file\n"},
    };
    ASSERT_NE(RunArq({"list", "mypack"}).out.find("7 entries"), std::string::npos);
    for (const Case& c : cases) {
        ArqRun run = RunArq(c.args);
        EXPECT_EQ(run.status, 0) << c.args[0] << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.args[0];
        EXPECT_FALSE(fs::exists(dir_.path() / "mypack.arq")) << c.args[0];
    }
    EXPECT_EQ(ReadFileBytes(dir_.path() / "out/TREE/DOCS/SUB/NOTES.TXT"), "short notes\n");
    ArqRun list = RunArq({"list", "--json", "mypack"});
    EXPECT_NE(list.out.find("\"archive\": \"mypack\""), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\"total\": {\"entries\": 1,"), std::string::npos) << list.out;
    // A name that finds no file, or only a directory, means the .arq file.
    ArqRun fresh = RunArq({"add", "--dos-names", "fresh", "new.txt"});
    EXPECT_EQ(fresh.out, "fresh.arq: added 1 file\n") << fresh.err;
    EXPECT_TRUE(fs::is_regular_file(dir_.path() / "fresh.arq"));
    fs::create_directory(dir_.path() / "tree2");
    ASSERT_EQ(RunArq({"create", "--dos-names", "tree2", "new.txt"}).status, 0);
    EXPECT_EQ(RunArq({"test", "tree2"}).out, "tree2.arq: 1 entry OK\n");
}

// extract -c writes the matching entries' bytes in archive order to standard
// output and nothing else: no summary, no entry lines, no file on disk.
TEST_F(ArqTool, ExtractToStandardOutput) {
    Pack();
    std::vector<std::string> order = ListedNames(RunArq({"list", "pack.arq"}).out);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> entries;  // whose bytes make the output
    };
    const Case cases[] = {
        {{"extract", "-c", "pack.arq", "*.txt"},
         {"tree/readme.txt", "tree/empty.txt", "tree/docs/manual.txt", "tree/docs/sub/notes.txt"}},
        {{"-v", "extract", "--stdout", "pack.arq", "tool.bin"}, {"tree/bin/tool.bin"}},
        {{"extract", "-c", "--flat", "pack.arq", "tree/data/random.dat"}, {"tree/data/random.dat"}},
        {{"extract", "-c", "pack.arq"},
         {"tree/readme.txt", "tree/empty.txt", "tree/docs/manual.txt", "tree/docs/sub/notes.txt",
          "tree/bin/tool.bin", "tree/bin/bundle.zip", "tree/data/random.dat"}},
    };
    auto before = FilesBelow(dir_.path());
    for (const Case& c : cases) {
        ArqRun run = RunArq(c.args);
        EXPECT_EQ(run.status, 0) << c.args[2] << ": " << run.err;
        EXPECT_EQ(run.err, "");
        std::string expected;
        for (const std::string& name : order)
            for (const std::string& entry : c.entries)
                if (Upper(entry) == name) expected += TreeFiles().at(entry);
        EXPECT_EQ(run.out.size(), expected.size()) << c.args[2];
        EXPECT_TRUE(run.out == expected) << c.args[2];
        EXPECT_EQ(FilesBelow(dir_.path()), before) << "no file is left behind";
    }
    ArqRun none = RunArq({"extract", "-c", "pack.arq", "*.none"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(RunArq({"extract", "-c", "-d", "out", "pack.arq"}).status, 2);
    EXPECT_EQ(RunArq({"extract", "-c", "-n", "pack.arq"}).status, 2);
}

// extract -n never replaces an existing file and -u only one older than its
// entry; what stays is reported as kept, missing files are written.
TEST_F(ArqTool, ExtractKeepsExistingOrOlderFiles) {
    Pack();
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 5);
    const auto future = fs::file_time_type::clock::now() + std::chrono::hours(24);
    struct Case {
        std::vector<std::string> flags;
        std::string readme;  // an older file there
        std::string manual;  // a newer file there
        std::string summary;
    };
    const Case cases[] = {
        {{"-n"}, "old readme\n", "new manual\n", "extracted 5 entries into out, kept 2 existing"},
        {{"--keep-existing"},
         "old readme\n",
         "new manual\n",
         "extracted 5 entries into out, kept 2 existing"},
        {{"-u"},
         TreeFiles().at("tree/readme.txt"),
         "new manual\n",
         "extracted 6 entries into out, kept 1 existing"},
        {{"--newer", "-v"},
         TreeFiles().at("tree/readme.txt"),
         "new manual\n",
         "kept: TREE/DOCS/MANUAL.TXT (the file is not older than the entry)"},
        {{},
         TreeFiles().at("tree/readme.txt"),
         TreeFiles().at("tree/docs/manual.txt"),
         "extracted 7 entries into out"},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir_.path() / "out");
        fs::path readme = dir_.Write("out/TREE/README.TXT", "old readme\n");
        fs::path manual = dir_.Write("out/TREE/DOCS/MANUAL.TXT", "new manual\n");
        fs::last_write_time(readme, old);
        fs::last_write_time(manual, future);
        std::vector<std::string> args = {"extract", "pack.arq", "-d", "out"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        ArqRun run = RunArq(args);
        std::string what = c.flags.empty() ? "plain" : c.flags[0];
        EXPECT_EQ(run.status, 0) << what << ": " << run.err;
        EXPECT_NE(run.out.find(c.summary), std::string::npos) << what << ": " << run.out;
        EXPECT_EQ(ReadFileBytes(readme), c.readme) << what;
        EXPECT_EQ(ReadFileBytes(manual), c.manual) << what;
        auto found = FilesBelow(dir_.path() / "out");
        EXPECT_EQ(found.size(), 7u) << what;
        EXPECT_EQ(found["TREE/DOCS/SUB/NOTES.TXT"], "short notes\n") << what;
        // No temporary file or directory is left beside the entries.
        for (const auto& entry : fs::directory_iterator(dir_.path() / "out"))
            EXPECT_EQ(entry.path().filename(), "TREE") << what;
    }
    EXPECT_EQ(RunArq({"extract", "-n", "-u", "pack.arq"}).status, 2);
}

// Where -n or -u meets a directory or a link at an entry's name, that entry
// fails in plain words and the rest go on; the link's target is not touched.
TEST_F(ArqTool, ExtractKeepingFilesRefusesWhatIsNoFile) {
    Pack();
    fs::path outside = dir_.Write("outside.txt", "outside\n");
    fs::create_directories(dir_.path() / "out/TREE/README.TXT");
    fs::create_directories(dir_.path() / "out/TREE/DOCS");
    fs::create_symlink(outside, dir_.path() / "out/TREE/DOCS/MANUAL.TXT");
    for (const char* flag : {"-n", "-u"}) {
        ArqRun run = RunArq({"extract", flag, "pack.arq", "-d", "out"});
        EXPECT_EQ(run.status, 1) << flag;
        EXPECT_NE(
            run.err.find("arq: cannot extract TREE/README.TXT: what is there is not a file\n"),
            std::string::npos)
            << flag << ": " << run.err;
        EXPECT_NE(
            run.err.find("arq: cannot extract TREE/DOCS/MANUAL.TXT: what is there is not a file\n"),
            std::string::npos)
            << flag << ": " << run.err;
        EXPECT_NE(run.out.find(", 2 failed"), std::string::npos) << flag << ": " << run.out;
        EXPECT_EQ(ReadFileBytes(outside), "outside\n") << flag;
        EXPECT_EQ(ReadFileBytes(dir_.path() / "out/TREE/DOCS/SUB/NOTES.TXT"), "short notes\n");
    }
}

// add -u adds only files newer than their entry, or not in the archive; with
// nothing changed the archive keeps its bytes.
TEST_F(ArqTool, AddUpdateTakesOnlyChangedFiles) {
    Pack();
    const std::string before = ArchiveBytes();
    ArqRun same = RunArq({"add", "--dos-names", "-u", "pack.arq", "tree"});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "pack.arq: added 0 files (every entry is up to date)\n");
    EXPECT_EQ(ArchiveBytes(), before);

    fs::path readme = dir_.Write("tree/readme.txt", "changed\n");
    fs::last_write_time(readme, fs::file_time_type::clock::now() + std::chrono::hours(1));
    fs::path manual = dir_.Write("tree/docs/manual.txt", "changed but older\n");
    fs::last_write_time(manual, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    dir_.Write("tree/docs/added.txt", "new\n");
    ArqRun run = RunArq({"-v", "add", "--dos-names", "--update", "pack.arq", "tree"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("pack.arq: added 2 files (1 replaced)\n"), std::string::npos) << run.out;
    ASSERT_EQ(RunArq({"extract", "pack.arq", "-d", "out"}).status, 0);
    auto expected = UpperTree();
    expected["TREE/README.TXT"] = "changed\n";
    expected["TREE/DOCS/ADDED.TXT"] = "new\n";
    EXPECT_EQ(FilesBelow(dir_.path() / "out"), expected);
    EXPECT_EQ(RunArq({"create", "--dos-names", "-u", "x.arq", "tree"}).status, 2);
}

// --dry-run says what add and delete would change and changes nothing; a
// missing archive is not made.
TEST_F(ArqTool, DryRunChangesNothing) {
    Pack();
    const std::string before = ArchiveBytes();
    dir_.Write("tree/readme.txt", "changed\n");
    dir_.Write("new.txt", "new\n");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"add", "--dos-names", "--dry-run", "pack.arq", "tree/readme.txt", "new.txt"},
         "would replace: TREE/README.TXT\nwould add: NEW.TXT\n"
         "pack.arq: would add 2 files (1 replaced); nothing was changed\n"},
        {{"delete", "--dry-run", "pack.arq", "tree/docs/"},
         "would delete: TREE/DOCS/MANUAL.TXT\nwould delete: TREE/DOCS/SUB/NOTES.TXT\n"
         "pack.arq: would delete 2 entries; nothing was changed\n"},
        {{"create", "--dos-names", "--dry-run", "--force", "pack.arq", "new.txt"},
         "would drop the 7 entries of pack.arq\nwould add: NEW.TXT\n"
         "pack.arq: would add 1 file; nothing was changed\n"},
        {{"add", "--dos-names", "--dry-run", "fresh.arq", "new.txt"},
         "would add: NEW.TXT\nfresh.arq: would add 1 file; nothing was changed\n"},
    };
    for (const Case& c : cases) {
        ArqRun run = RunArq(c.args);
        EXPECT_EQ(run.status, 0) << c.args[0] << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.args[0];
        EXPECT_EQ(ArchiveBytes(), before) << c.args[0];
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "fresh.arq"));
    ArqRun all = RunArq({"delete", "--dry-run", "pack.arq", "*"});
    EXPECT_NE(all.out.find("leaving no entry: the archive file would be removed"),
              std::string::npos)
        << all.out;
    EXPECT_EQ(ArchiveBytes(), before);
    ArqRun none = RunArq({"delete", "--dry-run", "pack.arq", "*.none"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(RunArq({"extract", "--dry-run", "pack.arq"}).status, 2);
}

// True when text holds a control character other than a line feed, or bytes
// that are not UTF-8 (it is ASCII here but for the names tested).
bool HasRawControlOrBadUtf8(const std::string& text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || c == 0x7F || c >= 0x80) return true;
    return false;
}

// Stored names are outside input: a carriage return, an escape sequence or
// bytes that are not UTF-8 in one are shown escaped by list, list -v, the
// entry lines and the messages, and list --json stays valid JSON. Extraction
// refuses such a name.
TEST_F(ArqTool, HostileNamesAreShownEscaped) {
    dir_.Write("aaaaaaaaaaaaaaaaaaaa.txt", "payload\n");
    dir_.Write("plain.txt", "plain\n");
    ASSERT_EQ(RunArq({"create", "--dos-names", "pack.arq", "aaaaaaaaaaaaaaaaaaaa.txt", "plain.txt"})
                  .status,
              0);
    std::string bytes = ArchiveBytes();
    size_t at = bytes.find("AAAAAAAAAAAAAAAAAAAA.TXT");
    ASSERT_NE(at, std::string::npos);
    // Same length: "README.TXT" CR, an ANSI colour sequence, then 0xFF 0xC3
    // (no UTF-8) and a C1 control written as UTF-8 (0xC2 0x9B); the library
    // upper-cases the letters when it reads the name.
    const std::string hostile = std::string("README.TXT\r\x1b[31mX\xff\xc3\xc2\x9bZZZ", 24);
    bytes.replace(at, hostile.size(), hostile);
    WriteFileBytes(dir_.path() / "pack.arq", bytes);
    const std::string shown = "README.TXT\\x0d\\x1b[31MX\\xff\\xc3\\xc2\\x9bZZZ";

    struct Case {
        std::vector<std::string> args;
        std::string expected;  // the escaped name as it must appear
        bool onStderr;
    };
    const Case cases[] = {
        {{"list", "pack.arq"}, " " + shown + "\n", false},
        {{"list", "-v", "pack.arq"}, " " + shown + "\n", false},
        {{"-v", "test", "pack.arq"}, "testing: " + shown + " OK", false},
        {{"list", "--json", "pack.arq"},
         "{\"name\": \"" + std::string("README.TXT\\\\x0d") +
             "\\\\x1b[31MX\\\\xff\\\\xc3\\\\xc2\\\\x9bZZZ\"",
         false},
        {{"delete", "--dry-run", "pack.arq", "readme.txt*"},
         "would delete: " + shown + "\n",
         false},
    };
    for (const Case& c : cases) {
        ArqRun run = RunArq(c.args);
        EXPECT_EQ(run.status, 0) << c.args[0] << ": " << run.err;
        const std::string& where = c.onStderr ? run.err : run.out;
        EXPECT_NE(where.find(c.expected), std::string::npos) << c.args[0] << ":\n" << where;
        EXPECT_FALSE(HasRawControlOrBadUtf8(run.out)) << c.args[0];
        EXPECT_FALSE(HasRawControlOrBadUtf8(run.err)) << c.args[0];
    }
    // A CRC error names the entry escaped too.
    size_t data = bytes.find("payload");
    ASSERT_NE(data, std::string::npos);
    bytes[data] ^= 0x01;
    WriteFileBytes(dir_.path() / "pack.arq", bytes);
    ArqRun crc = RunArq({"test", "pack.arq"});
    EXPECT_EQ(crc.status, 1);
    EXPECT_NE(crc.err.find("CRC error in " + shown + "\n"), std::string::npos) << crc.err;
    EXPECT_FALSE(HasRawControlOrBadUtf8(crc.err));
    // Extraction refuses a name with control characters, to a file or to
    // standard output alike, and says so with the name escaped.
    bytes[data] ^= 0x01;
    WriteFileBytes(dir_.path() / "pack.arq", bytes);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"extract", "--flat", "pack.arq", "-d", "out"},
          std::vector<std::string>{"extract", "-c", "pack.arq", "readme.txt*"}}) {
        ArqRun refused = RunArq(args);
        EXPECT_EQ(refused.status, 1) << args[1];
        EXPECT_NE(refused.err.find("arq: refused " + shown + ": a name with a control character\n"),
                  std::string::npos)
            << refused.err;
        EXPECT_FALSE(HasRawControlOrBadUtf8(refused.err));
        EXPECT_EQ(refused.out.find("payload"), std::string::npos) << args[1];
    }
    EXPECT_EQ(FilesBelow(dir_.path() / "out"),
              (std::map<std::string, std::string>{{"PLAIN.TXT", "plain\n"}}));
}

// Bad command lines exit with status 2 and say what is wrong.
TEST_F(ArqTool, BadUsageExitsWithTwo) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{}, "arq: no command given\n"},
        {{"frobnicate", "x.arq"}, "arq: unknown command 'frobnicate'\n"},
        {{"lsit", "x.arq"}, "arq: unknown command 'lsit'; did you mean list?\n"},
        {{"list"}, "arq: no archive named\n"},
        {{"add", "--dos-names", "x.arq"}, "arq: nothing to add"},
        {{"delete", "x.arq"}, "arq: name the entries to delete"},
        {{"extract", "--json", "x.arq"}, "arq: option --json does not apply to extract\n"},
        {{"list", "--bogus", "x.arq"}, "arq: unknown option --bogus for list\n"},
        {{"test", "--password=secret", "x.arq"}, "a password is never taken from the command line"},
        {{"extract", "-d"}, "arq: option -d needs a value\n"},
        {{"-q", "-v", "list", "x.arq"}, "arq: -q and -v exclude each other\n"},
    };
    for (const Case& c : cases) {
        ArqRun run = RunArq(c.args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.err.rfind(c.message, 0) == 0 || run.err.find(c.message) != std::string::npos,
                  true)
            << run.err;
    }
}

// A pattern that fails the syntax check is bad usage too.
TEST_F(ArqTool, BrokenPatternIsBadUsage) {
    Pack();
    ArqRun run = RunArq({"extract", "pack.arq", "[a-"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("bad pattern [a-"), std::string::npos) << run.err;
}

// Every command has help naming the case rule where names matter, and --version answers.
TEST_F(ArqTool, HelpAndVersion) {
    ArqRun tool = RunArq({"--help"});
    EXPECT_EQ(tool.status, 0);
    EXPECT_NE(tool.out.find("Stored names keep\ntheir case"), std::string::npos) << tool.out;
    for (const char* command : {"add", "create", "list", "test", "extract", "delete"}) {
        ArqRun run = RunArq({command, "--help"});
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_EQ(run.out.rfind("Usage: arq ", 0), 0u) << command;
    }
    EXPECT_NE(RunArq({"extract", "--help"}).out.find("whole stored name"), std::string::npos);
    ArqRun version = RunArq({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("arq ", 0), 0u);
}

// -j N (before or after the command word) and --threads N choose the threads that
// compress; the archive is the same byte for byte for any count, and a count
// that is not 1 to 256 is bad usage.
TEST_F(ArqTool, ThreadCountLeavesTheArchiveAsItIs) {
    MakeTree();
    for (int i = 0; i < 40; ++i)
        dir_.Write("tree/many/f" + std::to_string(i) + ".txt", Text(900 + 37 * i, "many"));
    ArqRun one = RunArq({"-j", "1", "create", "one.arq", "tree"});
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string expected = ReadFileBytes(dir_.path() / "one.arq");
    const std::vector<std::vector<std::string>> ways = {
        {"-j", "4", "create", "other.arq", "tree"},
        {"-j8", "create", "other.arq", "tree"},
        {"--threads=3", "create", "other.arq", "tree"},
        {"create", "--threads", "2", "other.arq", "tree"},
        {"create", "-j", "4", "other.arq", "tree"},
        {"create", "other.arq", "-j2", "tree"},
        {"create", "other.arq", "tree"},
    };
    for (const auto& args : ways) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        fs::remove(dir_.path() / "other.arq");
        ArqRun run = RunArq(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(ReadFileBytes(dir_.path() / "other.arq") == expected);
    }
    for (const char* bad : {"0", "257", "x", "-1"}) {
        SCOPED_TRACE(bad);
        ArqRun run = RunArq({"-j", bad, "create", "bad.arq", "tree"});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("number of threads"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir_.path() / "bad.arq"));
    }
    ArqRun list = RunArq({"list", "--threads", "2", "one.arq"});
    EXPECT_EQ(list.status, 2);
}

// -1 .. -9 (before or after the command word of add and create) choose the
// level: each level's archive is the same for any thread count and tests
// whole, -6 is the archive without a level, the quick ones differ from it, and
// other commands and other digits refuse it.
TEST_F(ArqTool, LevelsChangeTheStreamsAndNothingElse) {
    MakeTree();
    for (int i = 0; i < 20; ++i)
        dir_.Write("tree/many/f" + std::to_string(i) + ".txt", Text(3000 + 37 * i, "many"));
    ASSERT_EQ(RunArq({"create", "plain.arq", "tree"}).status, 0);
    const std::string plain = ReadFileBytes(dir_.path() / "plain.arq");
    for (int level = 1; level <= 9; ++level) {
        const std::string flag = "-" + std::to_string(level);
        SCOPED_TRACE(flag);
        fs::remove(dir_.path() / "one.arq");
        ArqRun one = RunArq({flag, "-j", "1", "create", "one.arq", "tree"});
        ASSERT_EQ(one.status, 0) << one.err;
        const std::string expected = ReadFileBytes(dir_.path() / "one.arq");
        fs::remove(dir_.path() / "many.arq");
        ArqRun many = RunArq({"create", "-j", "4", "many.arq", "tree", flag});
        ASSERT_EQ(many.status, 0) << many.err;
        EXPECT_TRUE(ReadFileBytes(dir_.path() / "many.arq") == expected);
        // Files this small fit one block, where the levels above 6 have no
        // codes yet to weigh matches by: only the quick levels differ.
        if (level <= 6) {
            EXPECT_EQ(expected == plain, level == 6);
        }
        ArqRun test = RunArq({"test", "one.arq"});
        EXPECT_EQ(test.status, 0) << test.err;
    }
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"extract", "-1", "plain.arq"},
                                               {"list", "-9", "plain.arq"},
                                               {"-3", "test", "plain.arq"},
                                               {"create", "-0", "bad.arq", "tree"},
                                               {"create", "-12", "bad.arq", "tree"}}) {
        SCOPED_TRACE(bad[0] + " " + bad[1]);
        EXPECT_EQ(RunArq(bad).status, 2);
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "bad.arq"));
}

}  // namespace
}  // namespace arq::testing
