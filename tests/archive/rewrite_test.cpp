// Rewriting an archive through writable sessions: files added and entries
// deleted by pattern come back byte for byte, an add replaces exactly the
// entries of the names it wrote, and the commit keeps or removes the archive
// as it must.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/archive/writing_fixture.h"
#include "tests/support/archive_builder.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

using testing::Adding;
using testing::CompressibleText;
using testing::ExtractAll;
using testing::ListArchive;
using testing::ListNames;
using testing::RandomBytes;
using testing::ReadFileBytes;
using testing::RunWritingSession;
using testing::SessionJobs;
using testing::TempDir;
using testing::TempFilesIn;

using Names = std::vector<std::string>;

// Added files, compressed and stored, come back byte for byte, and so do the
// entries a second session copies while it adds one file and deletes another;
// with and without a password, with and without recursion.
TEST(Rewrite, AddedAndCopiedEntriesExtractBackByteForByte) {
    const std::string files[][2] = {{"A.TXT", CompressibleText(20000)},
                                    {"R.BIN", RandomBytes(9000)},
                                    {"P.ZIP", CompressibleText(3000, "beta")},
                                    {"E.TXT", ""}};
    for (const char* password : {static_cast<const char*>(nullptr), "secret"}) {
        for (uint16_t flags : {uint16_t{0}, uint16_t{ARQ_OPEN_RECURSE}}) {
            SCOPED_TRACE(std::string(password ? "password" : "no password") +
                         (flags ? ", recurse" : ""));
            TempDir dir;
            for (const auto& file : files) dir.Write("DATA/" + file[0], file[1]);
            dir.Write("MORE/N.TXT", CompressibleText(4000, "gamma"));
            const std::string prefix = flags != 0 ? "DATA\\" : "";

            ASSERT_EQ(RunWritingSession("PACK", Adding({"DATA\\*.*"}, flags, password)).close,
                      ARQ_OK);
            for (const testing::ListedEntry& entry : ListArchive("PACK")) {
                SCOPED_TRACE(entry.name);
                bool compressed = entry.name == prefix + "A.TXT";
                EXPECT_EQ(entry.method, compressed ? 2 : 1);
                EXPECT_EQ(entry.scrambled, password != nullptr);
            }
            ASSERT_EQ(ExtractAll("PACK", "OUT\\", flags, password), ARQ_OK);
            for (const auto& file : files)
                EXPECT_EQ(dir.Read("OUT/" + (flags ? "DATA/" : std::string()) + file[0]), file[1]);

            SessionJobs second = Adding({"MORE\\*.TXT"}, flags, password);
            second.remove = {"R.BIN"};
            testing::SessionResults results = RunWritingSession("PACK", second);
            EXPECT_EQ(results.execute, ARQ_OK);
            EXPECT_EQ(results.close, ARQ_OK);
            const std::string more = flags != 0 ? "MORE\\" : "";
            EXPECT_EQ(ListNames("PACK"), (Names{more + "N.TXT", prefix + "A.TXT", prefix + "E.TXT",
                                                prefix + "P.ZIP"}));
            std::filesystem::remove_all("OUT");
            ASSERT_EQ(ExtractAll("PACK", "OUT\\", flags, password), ARQ_OK);
            const std::string out = flags != 0 ? "OUT/DATA/" : "OUT/";
            EXPECT_EQ(dir.Read(out + "A.TXT"), files[0][1]);
            EXPECT_EQ(dir.Read(out + "P.ZIP"), files[2][1]);
            EXPECT_EQ(dir.Read(out + "E.TXT"), "");
            EXPECT_FALSE(std::filesystem::exists(out + "R.BIN"));
            EXPECT_EQ(dir.Read(flags != 0 ? "OUT/MORE/N.TXT" : "OUT/N.TXT"),
                      CompressibleText(4000, "gamma"));
            EXPECT_TRUE(TempFilesIn(dir.path()).empty());
        }
    }
}

// A delete job drops the entries its pattern selects; one that selects
// nothing leaves the archive file exactly as it was.
TEST(Rewrite, DeleteJobDropsWhatItSelectsAndNothingElse) {
    struct Case {
        const char* pattern;
        Names names;
    } cases[] = {{"*.TXT", {"B.DOC"}}, {"*.XYZ", {"A.TXT", "B.DOC", "C.TXT"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        TempDir dir;
        dir.Write("A.TXT", "a");
        dir.Write("B.DOC", "b");
        dir.Write("C.TXT", "c");
        ASSERT_EQ(RunWritingSession("PACK", Adding({"A.TXT", "B.DOC", "C.TXT"})).close, ARQ_OK);
        const std::string before = ReadFileBytes("PACK.arq");
        SessionJobs jobs;
        jobs.remove = {c.pattern};
        testing::SessionResults results = RunWritingSession("PACK", jobs);
        EXPECT_EQ(results.execute, ARQ_OK);
        EXPECT_EQ(results.close, ARQ_OK);
        EXPECT_EQ(ListNames("PACK"), c.names);
        if (c.names.size() == 3) {
            EXPECT_EQ(ReadFileBytes("PACK.arq"), before);
        }
        EXPECT_TRUE(TempFilesIn(dir.path()).empty());
    }
}

// A delete pattern with a directory part matches the whole stored name, so
// DOCS\*.TXT leaves the .TXT entries of other directories; one without a
// directory part still matches file-name parts under recursion.
TEST(Rewrite, DeletePatternWithADirectoryMatchesTheWholeName) {
    struct Case {
        const char* pattern;
        Names names;
    } cases[] = {
        {"DOCS\\*.TXT", {"OTHER\\A.TXT", "B.TXT", "DOCS\\C.DOC"}},
        {".\\OTHER\\A.TXT", {"DOCS\\A.TXT", "B.TXT", "DOCS\\C.DOC"}},
        {"*.TXT", {"DOCS\\C.DOC"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        TempDir dir;
        dir.Write("DOCS/A.TXT", "docs");
        dir.Write("OTHER/A.TXT", "other");
        dir.Write("B.TXT", "b");
        dir.Write("DOCS/C.DOC", "c");
        ASSERT_EQ(RunWritingSession("PACK",
                                    Adding({"DOCS\\A.TXT", "OTHER\\A.TXT", "B.TXT", "DOCS\\C.DOC"},
                                           ARQ_OPEN_RECURSE))
                      .close,
                  ARQ_OK);
        SessionJobs jobs;
        jobs.remove = {c.pattern};
        jobs.flags = ARQ_OPEN_RECURSE;
        testing::SessionResults results = RunWritingSession("PACK", jobs);
        EXPECT_EQ(results.execute, ARQ_OK);
        EXPECT_EQ(results.close, ARQ_OK);
        EXPECT_EQ(ListNames("PACK"), c.names);
    }
}

// An add job replaces the old entry of the very name it wrote and no other:
// with recursion DOCS\README.TXT replaces its own entry, not
// OTHER\README.TXT; an add whose pattern finds no file drops nothing, and
// one that names a missing file is refused before anything is written.
TEST(Rewrite, AddReplacesExactlyTheEntriesOfTheNamesItWrote) {
    TempDir dir;
    dir.Write("DOCS/README.TXT", "old docs");
    dir.Write("OTHER/README.TXT", "old other");
    dir.Write("GONE.TXT", "gone but kept");
    ASSERT_EQ(RunWritingSession(
                  "PACK", Adding({"DOCS\\*.TXT", "OTHER\\*.TXT", "GONE.TXT"}, ARQ_OPEN_RECURSE))
                  .close,
              ARQ_OK);
    dir.Write("DOCS/README.TXT", "new docs");
    std::filesystem::remove("GONE.TXT");

    const std::string before = testing::ReadFileBytes("PACK.arq");
    EXPECT_EQ(RunWritingSession("PACK", Adding({"DOCS\\README.TXT", "GONE.TXT"}, ARQ_OPEN_RECURSE))
                  .execute,
              ARQ_NO_SUCH_FILE);
    EXPECT_EQ(testing::ReadFileBytes("PACK.arq"), before);
    testing::SessionResults results =
        RunWritingSession("PACK", Adding({"DOCS\\README.TXT", "GONE.*"}, ARQ_OPEN_RECURSE));
    EXPECT_EQ(results.execute, ARQ_OK);
    EXPECT_EQ(results.close, ARQ_OK);
    EXPECT_EQ(ListNames("PACK"), (Names{"DOCS\\README.TXT", "OTHER\\README.TXT", "GONE.TXT"}));
    ASSERT_EQ(ExtractAll("PACK", "OUT\\", ARQ_OPEN_RECURSE), ARQ_OK);
    EXPECT_EQ(dir.Read("OUT/DOCS/README.TXT"), "new docs");
    EXPECT_EQ(dir.Read("OUT/OTHER/README.TXT"), "old other");
    EXPECT_EQ(dir.Read("OUT/GONE.TXT"), "gone but kept");
}

// An archive without entries does not stay: neither one a session created
// and left empty, nor one whose every entry was deleted.
TEST(Rewrite, ArchiveWithoutEntriesIsRemovedAtClose) {
    TempDir dir;
    EXPECT_EQ(RunWritingSession("NEW", SessionJobs{}).close, ARQ_OK);
    EXPECT_FALSE(std::filesystem::exists("NEW.arq"));

    dir.Write("A.TXT", "a");
    ASSERT_EQ(RunWritingSession("PACK", Adding({"A.TXT"})).close, ARQ_OK);
    ASSERT_TRUE(std::filesystem::exists("PACK.arq"));
    SessionJobs jobs;
    jobs.remove = {"*.*"};
    testing::SessionResults results = RunWritingSession("PACK", jobs);
    EXPECT_EQ(results.execute, ARQ_OK);
    EXPECT_EQ(results.close, ARQ_OK);
    EXPECT_FALSE(std::filesystem::exists("PACK.arq"));
    EXPECT_TRUE(TempFilesIn(dir.path()).empty());
}

// The rewritten archive keeps the old one's permission bits.
TEST(Rewrite, NewArchiveKeepsTheOldPermissions) {
    TempDir dir;
    dir.Write("A.TXT", "a");
    ASSERT_EQ(RunWritingSession("PACK", Adding({"A.TXT"})).close, ARQ_OK);
    namespace fs = std::filesystem;
    const fs::perms wanted = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions("PACK.arq", wanted);
    dir.Write("B.TXT", "b");
    ASSERT_EQ(RunWritingSession("PACK", Adding({"B.TXT"})).close, ARQ_OK);
    EXPECT_EQ(ListNames("PACK"), (Names{"B.TXT", "A.TXT"}));
    // Modes are applied under the umask, which a freshly made file shows.
    dir.Write("FRESH", "");
    const fs::perms allowed = fs::status("FRESH").permissions();
    EXPECT_EQ(fs::status("PACK.arq").permissions() & fs::perms::mask, wanted & allowed);
}

// An entry that cannot be copied ends the pass with the failure, and the old
// archive stays exactly as it was instead of a half-copied one.
TEST(Rewrite, FailedCopyKeepsTheOldArchive) {
    TempDir dir;
    testing::BuilderEntry good = testing::StoredEntry("GOOD.TXT", "good");
    testing::BuilderEntry cut = testing::StoredEntry("CUT.TXT", "0123456789");
    cut.compressedSize = 5000;  // the data runs past the end of the file
    const std::string before = testing::BuildArchive({good, cut}, false);
    testing::WriteFileBytes(dir.path() / "PACK.ARQ", before);
    dir.Write("NEW.TXT", "new");

    testing::SessionResults results = RunWritingSession("PACK", Adding({"NEW.TXT"}));
    EXPECT_LT(results.execute, 0);
    EXPECT_LT(results.close, 0);
    EXPECT_EQ(ReadFileBytes("PACK.ARQ"), before);
    EXPECT_TRUE(TempFilesIn(dir.path()).empty());
}

}  // namespace
}  // namespace arq
