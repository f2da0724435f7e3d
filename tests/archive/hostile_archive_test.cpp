// Hostile archives: names that try to leave the destination, links inside
// it, archives cut at every offset, sizes past the end of the file and
// damaged bytes anywhere. Each gives a result code; none writes outside the
// destination or leaves a temporary file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/session_runner.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

using testing::BuildArchive;
using testing::BuilderEntry;
using testing::CompressedEntry;
using testing::Extract;
using testing::FilesBelow;
using testing::StoredEntry;
using testing::TempDir;
using Files = std::vector<std::string>;
namespace fs = std::filesystem;

constexpr uint16_t READ_ONLY = ARQ_OPEN_READ_ONLY;
constexpr uint16_t KEEP_PATHS = ARQ_OPEN_READ_ONLY | ARQ_OPEN_RECURSE;

// Every file of the test directory outside OUT except the archive itself.
Files Escaped() {
    Files escaped;
    for (const std::string& file : FilesBelow("."))
        if (file != "PACK.ARQ" && file.rfind("OUT/", 0) != 0 && file.rfind("OUTSIDE/", 0) != 0)
            escaped.push_back(file);
    for (const std::string& file : FilesBelow("OUTSIDE")) escaped.push_back("OUTSIDE/" + file);
    return escaped;
}

// Temporary files left in the destination.
Files LeftoverTemps() {
    Files temps;
    for (const std::string& file : FilesBelow("OUT"))
        if (fs::path(file).filename().string().rfind("CX", 0) == 0) temps.push_back(file);
    return temps;
}

struct NameCase {
    const char* stored;  // the name bytes in the archive
    int16_t flat;        // result without stored paths
    int16_t keepPaths;   // result with them
};

// Names with '..', absolute paths, drive prefixes, empty or dot-only parts
// are refused where they would be used; their file-name part alone is safe.
TEST(HostileArchive, TraversalAndAbsoluteNames) {
    TempDir dir;
    const NameCase cases[] = {
        {"../EVIL.TXT", ARQ_OK, ARQ_BAD_HEADER},        {"..\\EVIL.TXT", ARQ_OK, ARQ_BAD_HEADER},
        {"DIR/../../EVIL.TXT", ARQ_OK, ARQ_BAD_HEADER}, {"DIR/./EVIL.TXT", ARQ_OK, ARQ_BAD_HEADER},
        {"DIR/.. /EVIL.TXT", ARQ_OK, ARQ_BAD_HEADER},   {"DIR//EVIL.TXT", ARQ_OK, ARQ_BAD_HEADER},
        {"/TMP/EVIL.TXT", ARQ_OK, ARQ_BAD_HEADER},      {"\\EVIL.TXT", ARQ_OK, ARQ_BAD_HEADER},
        {"C:/EVIL.TXT", ARQ_OK, ARQ_BAD_HEADER},        {"C:EVIL.TXT", ARQ_OK, ARQ_BAD_HEADER},
        {"..", ARQ_BAD_HEADER, ARQ_BAD_HEADER},         {"...", ARQ_BAD_HEADER, ARQ_BAD_HEADER},
        {"DIR/", ARQ_BAD_HEADER, ARQ_BAD_HEADER},       {"DIR/..", ARQ_BAD_HEADER, ARQ_BAD_HEADER},
        {"C:", ARQ_BAD_HEADER, ARQ_BAD_HEADER},         {"SUB/OK.TXT", ARQ_OK, ARQ_OK},
    };
    for (const NameCase& c : cases) {
        std::string archive = BuildArchive({StoredEntry(c.stored, "evil")});
        for (bool keep : {false, true}) {
            fs::remove_all(dir.path() / "OUT");
            testing::SessionRun run = Extract(archive, keep ? KEEP_PATHS : READ_ONLY, {"*"}, "out");
            // A refused name fails that entry with its code; the pass ends in ARQ_FAILED.
            int16_t expected = keep ? c.keepPaths : c.flat;
            EXPECT_EQ(run.execute, expected == ARQ_OK ? ARQ_OK : ARQ_FAILED)
                << c.stored << " keep " << keep;
            if (expected != ARQ_OK && run.Of(ARQ_EVENT_ENTRY_FAILED).size() == 1) {
                EXPECT_EQ(run.Of(ARQ_EVENT_ENTRY_FAILED)[0].result, expected) << c.stored;
            }
            EXPECT_EQ(Escaped(), Files{}) << c.stored << " keep " << keep;
            EXPECT_EQ(LeftoverTemps(), Files{}) << c.stored;
            if (run.execute == ARQ_OK)
                EXPECT_EQ(FilesBelow("OUT").size(), 1u) << c.stored << " keep " << keep;
            else
                EXPECT_EQ(FilesBelow("OUT"), Files{}) << c.stored << " keep " << keep;
        }
        EXPECT_FALSE(fs::exists(dir.path().parent_path() / "EVIL.TXT"));
        EXPECT_FALSE(fs::exists("/TMP/EVIL.TXT"));
        EXPECT_FALSE(fs::exists("/EVIL.TXT"));
    }
}

// A symbolic link inside the destination is never passed through as a
// directory, whether it leads outside or not.
TEST(HostileArchive, LinkInDestination) {
    TempDir dir;
    fs::create_directories(dir.path() / "OUT" / "SUB");
    fs::create_directories(dir.path() / "OUTSIDE");
    fs::create_directory_symlink(dir.path() / "OUTSIDE", dir.path() / "OUT" / "LINK");
    fs::create_directory_symlink(dir.path() / "OUTSIDE", dir.path() / "OUT" / "SUB" / "DEEP");
    const char* names[] = {"LINK/X.TXT", "SUB/DEEP/X.TXT", "link/x.txt"};
    for (const char* name : names) {
        testing::SessionRun run = Extract(BuildArchive({StoredEntry(name, "through the link")}),
                                          KEEP_PATHS, {"*"}, "out");
        EXPECT_EQ(run.execute, ARQ_FAILED) << name;
        EXPECT_EQ(FilesBelow("OUTSIDE"), Files{}) << name;
        ASSERT_EQ(run.Of(ARQ_EVENT_ENTRY_FAILED).size(), 1u) << name;
        EXPECT_EQ(run.Of(ARQ_EVENT_ENTRY_FAILED)[0].result, ARQ_BAD_HEADER);
    }
}

// A target that is itself a link is replaced by the extracted file; the file
// it pointed to is not written.
TEST(HostileArchive, TargetLinkReplacedNotFollowed) {
    TempDir dir;
    dir.Write("OUTSIDE/VICTIM.TXT", "precious");
    fs::create_directories(dir.path() / "OUT");
    fs::create_symlink(dir.path() / "OUTSIDE" / "VICTIM.TXT", dir.path() / "OUT" / "T.TXT");
    testing::SessionRun run =
        Extract(BuildArchive({StoredEntry("T.TXT", "new")}), READ_ONLY, {"*"}, "out");
    EXPECT_EQ(run.execute, ARQ_OK);
    EXPECT_EQ(dir.Read("OUTSIDE/VICTIM.TXT"), "precious");
    EXPECT_FALSE(fs::is_symlink(dir.path() / "OUT" / "T.TXT"));
    EXPECT_EQ(dir.Read("OUT/T.TXT"), "new");
}

// An archive cut at any offset either reads as one that simply ends after a
// complete entry (or is empty) or fails with a code; what is extracted is
// always whole, and nothing is left behind.
TEST(HostileArchive, TruncatedAtEveryOffset) {
    TempDir dir;
    std::string first = testing::EntryBytes(StoredEntry("A.TXT", "alpha alpha"));
    std::string second = testing::EntryBytes(CompressedEntry("B.TXT", "bravo bravo bravo"));
    std::string whole = first + second + testing::EndMarker();
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        fs::remove_all(dir.path() / "OUT");
        testing::SessionRun run = Extract(whole.substr(0, cut), READ_ONLY, {"*"}, "out");
        bool tolerated = cut == 0 || cut == first.size() || cut == first.size() + second.size() ||
                         cut == whole.size();
        if (tolerated)
            EXPECT_EQ(run.execute, ARQ_OK) << cut;
        else
            EXPECT_LT(run.execute, 0) << cut;
        for (const std::string& file : FilesBelow("OUT")) {
            if (file == "A.TXT")
                EXPECT_EQ(dir.Read("OUT/A.TXT"), "alpha alpha") << cut;
            else if (file == "B.TXT")
                EXPECT_EQ(dir.Read("OUT/B.TXT"), "bravo bravo bravo") << cut;
            else
                ADD_FAILURE() << "unexpected " << file << " at cut " << cut;
        }
        EXPECT_EQ(Escaped(), Files{}) << cut;
    }
}

// Sizes past the end of the file, 2^31 and 0xFFFFFFF0 among them, end the
// pass with ARQ_BAD_HEADER whether the entry is extracted or passed over.
TEST(HostileArchive, SizesPastTheEnd) {
    TempDir dir;
    const uint32_t sizes[] = {1000, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFFu};
    for (uint32_t size : sizes) {
        for (bool compressed : {false, true}) {
            BuilderEntry entry = compressed ? CompressedEntry("A.TXT", "abcdefgh")
                                            : StoredEntry("A.TXT", "abcdefgh");
            entry.compressedSize = size;
            if (!compressed) entry.originalSize = size;
            std::string archive = BuildArchive({entry, StoredEntry("B.TXT", "b")});
            for (const char* pattern : {"*", "NONE"}) {
                fs::remove_all(dir.path() / "OUT");
                testing::SessionRun run = Extract(archive, READ_ONLY, {pattern}, "out");
                EXPECT_EQ(run.execute, ARQ_BAD_HEADER) << size << " " << pattern;
                EXPECT_EQ(FilesBelow("OUT"), Files{}) << size << " " << pattern;
            }
        }
    }
}

// Any single damaged byte of a small archive, header or data, gives a result
// code and leaves nothing outside the destination and no temporary file.
TEST(HostileArchive, DamagedByteAnywhere) {
    TempDir dir;
    BuilderEntry secret = CompressedEntry("S/SECRET.BIN", "scrambled data here");
    testing::Scramble(secret, "pw");
    std::string whole = BuildArchive({StoredEntry("A/A.TXT", "alpha"),
                                      CompressedEntry("B/B.TXT", std::string(300, 'b')), secret});
    for (size_t i = 0; i < whole.size(); ++i) {
        for (int mask : {0x01, 0x80, 0xFF}) {
            std::string damaged = whole;
            damaged[i] = static_cast<char>(damaged[i] ^ mask);
            fs::remove_all(dir.path() / "OUT");
            // Half the damage goes through a test job, which reads on after a failure.
            testing::Job job = mask == 0x01 ? testing::Job{testing::Job::test, "*", ""}
                                            : testing::Job{testing::Job::extract, "*", "out"};
            testing::SessionRun run = testing::RunSession(damaged, KEEP_PATHS, {job}, "pw");
            EXPECT_LE(run.execute, ARQ_OK);
            EXPECT_EQ(Escaped(), Files{}) << i << " mask " << mask;
            EXPECT_EQ(LeftoverTemps(), Files{}) << i << " mask " << mask;
        }
    }
}

}  // namespace
}  // namespace arq
