// What arq says and does with entries it will not write, archives that claim
// more than may be unpacked, files that are no archive, and file times an
// entry cannot hold: each run judged by the files it leaves, its exit status
// and its exact messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "arq_runner.h"
#include "tests/support/archive_builder.h"
#include "tests/support/temp_dir.h"

namespace arq::testing {
namespace {

namespace fs = std::filesystem;

// Every regular file below root (relative path, '/') with its bytes, and
// every directory as "DIR/".
std::map<std::string, std::string> TreeBelow(const fs::path& root) {
    std::map<std::string, std::string> found;
    if (!fs::exists(root)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(entry.path(), root).generic_string();
        if (entry.is_directory())
            found[name + "/"] = "";
        else
            found[name] = ReadFileBytes(entry.path());
    }
    return found;
}

class ExtractRefusals : public ::testing::Test {
  protected:
    void WriteArchive(const std::vector<BuilderEntry>& entries) {
        WriteFileBytes(dir_.path() / "pack.arq", BuildArchive(entries));
    }
    TempDir dir_;
};

// Every entry refused for its name or its sizes is named with what is wrong
// with it and passed over; the good ones around them are extracted, nothing
// lands outside the destination, the summary counts the refusals and the
// run fails. test, which writes nothing, reads the same archive to its end.
TEST_F(ExtractRefusals, EachRefusalIsNamedAndTheRestIsExtracted) {
    BuilderEntry unequal = StoredEntry("SIZE.TXT", "eight b.");
    unequal.originalSize = 0xFFFFFFF0u;
    struct Refusal {
        BuilderEntry entry;
        std::string message;
    };
    const Refusal refusals[] = {
        {StoredEntry("../UP.TXT", "up"),
         "arq: refused ../UP.TXT: a name that leads outside the destination"},
        {StoredEntry("DIR/../../UP2.TXT", "up"),
         "arq: refused DIR/../../UP2.TXT: a name that leads outside the destination"},
        {StoredEntry("/ABS.TXT", "abs"),
         "arq: refused /ABS.TXT: an absolute name (it starts at the root)"},
        {StoredEntry("C:DRIVE.TXT", "drive"),
         "arq: refused C:DRIVE.TXT: a name with a drive or a ':'"},
        {StoredEntry("NEW\nLINE.TXT", "newline"),
         "arq: refused NEW\\x0aLINE.TXT: a name with a control character"},
        {StoredEntry("DIR/./DOT.TXT", "dot"),
         "arq: refused DIR/./DOT.TXT: a name with an empty or '.' part"},
        {unequal, "arq: refused SIZE.TXT: a stored size that does not match its data"},
    };
    std::vector<BuilderEntry> entries = {StoredEntry("FIRST.TXT", "first")};
    std::string expectedErr;
    for (const Refusal& r : refusals) {
        entries.push_back(r.entry);
        expectedErr += r.message + "\n";
    }
    entries.push_back(CompressedEntry("DIR/LAST.TXT", "last"));
    WriteArchive(entries);
    fs::create_directory(dir_.path() / "work");
    fs::current_path(dir_.path() / "work");

    ArqRun run = RunArq({"extract", "../pack.arq", "-d", "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, expectedErr);
    EXPECT_EQ(run.out, "../pack.arq: extracted 2 entries into out, refused 7\n");
    EXPECT_EQ(TreeBelow(dir_.path()),
              (std::map<std::string, std::string>{{"pack.arq", ReadFileBytes("../pack.arq")},
                                                  {"work/", ""},
                                                  {"work/out/", ""},
                                                  {"work/out/FIRST.TXT", "first"},
                                                  {"work/out/DIR/", ""},
                                                  {"work/out/DIR/LAST.TXT", "last"}}));

    ArqRun test = RunArq({"test", "../pack.arq"});
    EXPECT_EQ(test.status, 1);
    EXPECT_EQ(test.err,
              "arq: damaged header of SIZE.TXT: a stored size that does not match its "
              "data\n");
    EXPECT_EQ(test.out, "../pack.arq: 8 entries OK, 1 failed\n");
}

// A file that is no archive gets one message and exit status 1 from every
// command that reads one, and no summary after it.
TEST_F(ExtractRefusals, NotAnArchiveGetsOneMessage) {
    dir_.Write("notes.zip", "PK\x03\x04 this is some other kind of file, long enough for a header");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"list", "notes.zip"},
                                               {"test", "notes.zip"},
                                               {"extract", "notes.zip", "-d", "out"},
                                               {"extract", "-c", "notes.zip"},
                                               {"delete", "notes.zip", "*"}}) {
        ArqRun run = RunArq(args);
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_EQ(run.out, "") << args[0];
        EXPECT_EQ(run.err.rfind("arq: not an archive: notes.zip", 0), 0u) << args[0] << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << args[0] << ": " << run.err;
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "out"));
}

// --max-size weighs what the entries to be extracted claim, before anything
// is written (the destination is not even made): a claim of 4 GiB from a
// few bytes is refused whatever it would decode to. Only the entries the
// patterns take count.
TEST_F(ExtractRefusals, MaxSizeRefusesBeforeAnythingIsWritten) {
    BuilderEntry claim = CompressedEntry("BOMB.BIN", "tiny");
    claim.originalSize = 0xFFFFFFF0u;
    WriteArchive({StoredEntry("A.TXT", std::string(1024, 'a')),
                  StoredEntry("B.TXT", std::string(1000, 'b')), claim});
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"--max-size", "1G"},
         1,
         "arq: refusing to extract pack.arq: it would unpack to 4.0 GiB (4294969304 bytes) in 3 "
         "entries, more than --max-size allows (1073741824 bytes); nothing was written\n"},
        {{"--max-size", "2023", "*.txt"},
         1,
         "arq: refusing to extract pack.arq: it would unpack to 2.0 KiB (2024 bytes) in 2 "
         "entries, more than --max-size allows (2023 bytes); nothing was written\n"},
        {{"--max-size=1k", "a.txt"}, 0, ""},
        {{"--max-size", "2024", "*.txt"}, 0, ""},
        {{"--max-size", "12X"}, 2, ""},
        {{"--max-size", "K"}, 2, ""},
        {{"--max-size", "99999999999999999999"}, 2, ""},
        {{"--max-size", "17179869184G"}, 2, ""},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir_.path() / "out");
        std::vector<std::string> args = {"extract", "-q", "pack.arq", "-d", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ArqRun run = RunArq(args);
        EXPECT_EQ(run.status, c.status) << c.args[1] << ": " << run.err;
        if (c.status == 2) {
            EXPECT_NE(run.err.find("option --max-size needs a size"), std::string::npos) << run.err;
            continue;
        }
        EXPECT_EQ(run.err, c.err) << c.args[1];
        EXPECT_EQ(fs::exists(dir_.path() / "out"), c.status == 0) << c.args[1];
        if (c.status == 0) {
            EXPECT_EQ(ReadFileBytes(dir_.path() / "out/A.TXT"), std::string(1024, 'a'));
        }
    }
    // Standard output is bounded as well.
    ArqRun piped = RunArq({"extract", "-c", "--max-size", "100M", "pack.arq"});
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.out, "");
}

// A file time an entry cannot hold (after 2106-02-07 06:28:15 UTC, before
// 1970) is stored as the nearest it can, with a warning naming the file; -v
// says once what an archive never keeps.
TEST_F(ExtractRefusals, FileTimesAnEntryCannotHoldAreNamed) {
    using Clock = fs::file_time_type::clock;
    auto at = [](int64_t seconds) {
        return Clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
    };
    fs::last_write_time(dir_.Write("future.txt", "f"), at(7258118400));  // 2200-01-01
    fs::last_write_time(dir_.Write("past.txt", "p"), at(-315619200));    // 1960-01-01
    fs::last_write_time(dir_.Write("now.txt", "n"), at(1700000000));
    ArqRun run = RunArq({"-v", "create", "pack.arq", "future.txt", "past.txt", "now.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              "arq: warning: the time of future.txt is past 2106-02-07 06:28:15 UTC, later than "
              "an entry can hold: it is stored as that time\n"
              "arq: warning: the time of past.txt is before 1970, earlier than an entry can "
              "hold: it is stored as 1970-01-01 00:00:00 UTC\n");
    size_t note = run.out.find("note: an archive keeps files only");
    EXPECT_NE(note, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("note:", note + 1), std::string::npos) << "said once: " << run.out;

    ArqRun json = RunArq({"list", "--json", "pack.arq"});
    for (const char* time : {"\"mtime\": 4294967295,", "\"mtime\": 0,", "\"mtime\": 1700000000,"})
        EXPECT_NE(json.out.find(time), std::string::npos) << time << "\n" << json.out;
    ArqRun quiet = RunArq({"add", "pack.arq", "now.txt"});
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out.find("note:"), std::string::npos);
}

}  // namespace
}  // namespace arq::testing
