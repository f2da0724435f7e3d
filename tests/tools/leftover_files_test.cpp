// Temporary files an interrupted run left behind ("CX" and five digits, or
// "~" and eight digits, then ".$$$"): an add of their directory never takes
// them, a named one is refused, and a command that writes in their directory
// names them in a warning and leaves them where they are.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "arq_runner.h"
#include "platform/testing/test_host.h"
#include "tests/support/temp_dir.h"

namespace arq::testing {
namespace {

namespace fs = std::filesystem;

const char* WARNING = " was left by an interrupted run; remove it when no other arq is running";

// Which names are leftovers and which are files like any other.
TEST(LeftoverFiles, AddOfADirectoryLeavesThemOut) {
    TempDir dir;
    struct Case {
        const char* name;
        bool leftover;
    };
    const Case cases[] = {
        {"CX00042.$$$", true},  {"cx00043.$$$", true},  {"~00000001.$$$", true},
        {"CX0042.$$$", false},  {"CX00042.TXT", false}, {"~0000001.$$$", false},
        {"CXA0042.$$$", false}, {"XX00042.$$$", false},
    };
    dir.Write("DATA/A.TXT", "a file");
    for (const Case& c : cases) dir.Write(std::string("DATA/") + c.name, c.name);
    ArqRun added = RunArq({"-v", "add", "PACK.ARQ", "DATA"});
    ASSERT_EQ(added.status, 0) << added.err;
    ArqRun listed = RunArq({"list", "PACK.ARQ"});
    EXPECT_NE(listed.out.find("DATA/A.TXT"), std::string::npos);
    for (const Case& c : cases) {
        std::string stored = std::string("DATA/") + c.name;
        for (char& ch : stored)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        EXPECT_EQ(listed.out.find(stored) == std::string::npos, c.leftover) << c.name;
        if (c.leftover) {
            EXPECT_NE(added.out.find(std::string("left out DATA/") + c.name), std::string::npos)
                << added.out;
        }
        EXPECT_TRUE(fs::exists(dir.path() / "DATA" / c.name)) << c.name;
    }

    // Named on its own, a leftover is left out with a warning and nothing changes.
    std::string before = ReadFileBytes("PACK.ARQ");
    ArqRun named = RunArq({"add", "PACK.ARQ", "DATA/CX00042.$$$"});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err,
              "arq: warning: left out DATA/CX00042.$$$: it is a temporary file left by an "
              "interrupted run\narq: nothing to add: DATA/CX00042.$$$ holds no file that can be "
              "added; nothing was added\n");
    EXPECT_EQ(ReadFileBytes("PACK.ARQ"), before);
}

// The writing commands name the leftovers where they write, once each; the
// reading ones say nothing; none removes a leftover.
TEST(LeftoverFiles, WritersNameThemAndLeaveThem) {
    TempDir dir;
    dir.Write("DATA/A.TXT", "a file");
    dir.Write("DATA/B.TXT", "b file");
    ASSERT_EQ(RunArq({"create", "PACK.ARQ", "DATA"}).status, 0);
    dir.Write("CX00042.$$$", "half an archive");
    dir.Write("~00000007.$$$", "half a launcher");
    dir.Write("OUT/DATA/CX00001.$$$", "half a file");

    for (const char* command : {"add", "delete"}) {
        SCOPED_TRACE(command);
        ArqRun run = std::string(command) == "add" ? RunArq({"add", "PACK.ARQ", "DATA"})
                                                   : RunArq({"delete", "PACK.ARQ", "DATA/B.TXT"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, std::string("arq: warning: CX00042.$$$") + WARNING +
                               "\narq: warning: ~00000007.$$$" + WARNING + "\n");
    }
    ArqRun extracted = RunArq({"extract", "-d", "OUT", "PACK.ARQ"});
    EXPECT_EQ(extracted.status, 0);
    EXPECT_EQ(extracted.err, std::string("arq: warning: OUT/DATA/CX00001.$$$") + WARNING + "\n");
    EXPECT_EQ(ReadFileBytes("OUT/DATA/A.TXT"), "a file");

    for (const char* command : {"list", "test"}) {
        ArqRun run = RunArq({command, "PACK.ARQ"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "") << command;
    }
    EXPECT_EQ(ReadFileBytes("CX00042.$$$"), "half an archive");
    EXPECT_EQ(ReadFileBytes("~00000007.$$$"), "half a launcher");
    EXPECT_EQ(ReadFileBytes("OUT/DATA/CX00001.$$$"), "half a file");
}

// Only real files are leftovers, and the directories looked in are never
// entered through a link: a link named like one beside the archive is not
// named, nor is a leftover in a directory that a link inside the destination
// leads to.
TEST(LeftoverFiles, LinksAreNeitherFollowedNorNamed) {
    TempDir dir;
    dir.Write("DATA/A.TXT", "a file");
    dir.Write("DATA/B.TXT", "b file");
    ASSERT_EQ(RunArq({"create", "PACK.ARQ", "DATA"}).status, 0);
    dir.Write("victim.txt", "someone's file");
    fs::create_symlink("victim.txt", dir.path() / "CX00003.$$$");
    dir.Write("outside/CX00009.$$$", "not the destination's");
    fs::create_directory(dir.path() / "OUT");
    fs::create_directory_symlink("../outside", dir.path() / "OUT/DATA");

    ArqRun deleted = RunArq({"delete", "PACK.ARQ", "DATA/B.TXT"});
    EXPECT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_EQ(deleted.err, "");
    ArqRun extracted = RunArq({"extract", "-d", "OUT", "PACK.ARQ"});
    EXPECT_EQ(extracted.status, 1);
    EXPECT_EQ(extracted.err.find("CX00009"), std::string::npos) << extracted.err;
    EXPECT_NE(extracted.err.find("refused DATA/A.TXT"), std::string::npos) << extracted.err;
    EXPECT_EQ(ReadFileBytes("victim.txt"), "someone's file");
    EXPECT_EQ(ReadFileBytes("outside/CX00009.$$$"), "not the destination's");
}

// The same while a process exchanges a directory of the destination with a
// link to another directory, again and again: the scan that follows each
// extraction never names what lies behind the link.
TEST(LeftoverFiles, SwappedDirectoryIsNeverListed) {
    TempDir dir;
    for (int i = 0; i < 20; ++i) dir.Write("src/SUB/F" + std::to_string(i) + ".TXT", "entry");
    ASSERT_EQ(RunArq({"create", "--dos-names", "pack.arq", "-C", "src", "SUB"}).status, 0);
    dir.Write("outside/CX00009.$$$", "not the destination's");
    constexpr long LEAST_ROUNDS = 200;
    long rounds = 0;
    int runs = 0;
    while ((rounds < LEAST_ROUNDS || runs < 20) && runs < 400) {
        fs::path dest = dir.path() / ("dest" + std::to_string(runs++));
        fs::create_directories(dest / "SUB");
        fs::create_directory_symlink(dir.path() / "outside", dest / "SWAP");
        testhost::Race race =
            testhost::StartExchange((dest / "SUB").string(), (dest / "SWAP").string());
        ASSERT_GE(race.pid, 0);
        ArqRun extracted = RunArq({"extract", "-d", dest.string(), "pack.arq"});
        rounds += testhost::StopRace(race);
        ASSERT_EQ(extracted.err.find("CX00009"), std::string::npos)
            << "run " << runs << ": " << extracted.err;
    }
    EXPECT_GE(rounds, LEAST_ROUNDS) << "the swapping process must have raced the scans";
    std::printf("%d extractions, %ld exchanges while they ran\n", runs, rounds);
}

}  // namespace
}  // namespace arq::testing
