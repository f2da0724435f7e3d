// The directory walker: which files a pattern finds in its one directory,
// the paths it hands back (which must open exactly the file found), the end
// of a walk, a walk started over a running one, and its limits.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/internal_access.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

using testing::TempDir;

// Every file holds its own name, so opening a returned path shows which file
// it reached.
void WriteOwnNames(const TempDir& dir, const std::vector<std::string>& files) {
    for (const std::string& file : files)
        dir.Write(file, std::filesystem::path(file).filename().string());
}

std::string ContentAt(const std::string& path) {
    int16_t handle = FileOpen(path.c_str(), OPEN_READ);
    if (handle < 0) return "<cannot open>";
    char buffer[300] = {};
    uint16_t got = FileRead(handle, buffer, sizeof buffer - 1);
    FileClose(handle);
    return std::string(buffer, got);
}

// The walk's paths; each must open the file whose name ends the path.
std::vector<std::string> Walk(const std::string& pattern) {
    std::vector<std::string> paths;
    EXPECT_EQ(WalkStart(pattern.c_str()), ARQ_OK);
    while (const char* path = WalkNext()) {
        paths.emplace_back(path);
        std::string name = paths.back().substr(paths.back().find_last_of("\\/:") + 1);
        EXPECT_EQ(ContentAt(paths.back()), name) << paths.back();
    }
    WalkEnd();
    return paths;
}

class WalkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteOwnNames(dir_, {"A1.TXT", "B2.TXT", "D3.TXT", "README", "mixed.Txt", ".hidden.txt",
                             "SUB/A.TXT", "SUB/DEEP/B.TXT", ".HID/C.TXT", "DIR.TXT/E.TXT"});
    }
    TempDir dir_;
};

// The pattern cases: bare, relative, drive-relative and absolute directories,
// classes and the lone star; directories and hidden files never come back.
TEST_F(WalkerTest, FindsTheMatchingPlainFilesOfOneDirectory) {
    char current[MAX_FULL_PATH + 1];
    ASSERT_NE(CurrentDirectory(current, sizeof current), nullptr);
    const std::string absolute = std::string(current) + "\\";
    struct Case {
        std::string pattern;
        std::vector<std::string> paths;
    } cases[] = {
        {"*.TXT", {"A1.TXT", "B2.TXT", "D3.TXT", "mixed.Txt"}},
        {"*.*", {"A1.TXT", "B2.TXT", "D3.TXT", "README", "mixed.Txt"}},
        {"[A-C]*.TXT", {"A1.TXT", "B2.TXT"}},
        {"mixed.txt", {"mixed.Txt"}},
        {".\\SUB\\*.TXT", {"SUB\\A.TXT"}},
        {"sub/*.txt", {"sub/A.TXT"}},
        {"D:*.TXT", {"D:A1.TXT", "D:B2.TXT", "D:D3.TXT", "D:mixed.Txt"}},
        {absolute + "*.TXT",
         {absolute + "A1.TXT", absolute + "B2.TXT", absolute + "D3.TXT", absolute + "mixed.Txt"}},
        {"SUB\\*.*", {"SUB\\A.TXT"}},
        {".HID\\*.*", {".HID\\C.TXT"}},
        {"NOWHERE\\*.*", {}},
        {"*.DOC", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(Walk(c.pattern), c.paths);
    }
}

// Once a walk has run dry it keeps answering none until the next start.
TEST_F(WalkerTest, StaysDryUntilStartedAgain) {
    ASSERT_EQ(WalkStart("[A-B]*.TXT"), ARQ_OK);
    EXPECT_STREQ(WalkNext(), "A1.TXT");
    EXPECT_STREQ(WalkNext(), "B2.TXT");
    EXPECT_EQ(WalkNext(), nullptr);
    EXPECT_EQ(WalkNext(), nullptr);
    ASSERT_EQ(WalkStart("D*.TXT"), ARQ_OK);
    EXPECT_STREQ(WalkNext(), "D3.TXT");
    WalkEnd();
}

// Starting a walk while one is running walks the new pattern from its start.
TEST_F(WalkerTest, StartOverARunningWalkTakesTheNewPattern) {
    ASSERT_EQ(WalkStart("*.TXT"), ARQ_OK);
    EXPECT_STREQ(WalkNext(), "A1.TXT");
    ASSERT_EQ(WalkStart("SUB\\*.TXT"), ARQ_OK);
    EXPECT_STREQ(WalkNext(), "SUB\\A.TXT");
    EXPECT_EQ(WalkNext(), nullptr);
    WalkEnd();
}

// A host name of 255 bytes comes back whole; a pattern whose parts do not fit
// the walk's buffers, or no memory for the walk, yields nothing.
TEST(Walker, LongNamesAndRefusedStarts) {
    TempDir dir;
    const std::string longName = std::string(251, 'L') + ".TXT";
    dir.Write(longName, longName);
    EXPECT_EQ(Walk("*.TXT"), std::vector<std::string>{longName});

    struct Case {
        std::string pattern;
        long failAfter;
        int16_t result;
    } cases[] = {{std::string(256, 'N'), -1, ARQ_BAD_ARGUMENT},
                 {std::string(ARQ_MAX_DIRECTORY_PATH + 1, 'D') + "\\*.*", -1, ARQ_BAD_ARGUMENT},
                 {"*.TXT", 0, ARQ_NO_MEMORY}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern.size());
        MemFailAfter(c.failAfter);
        EXPECT_EQ(WalkStart(c.pattern.c_str()), c.result);
        MemFailAfter(-1);
        EXPECT_EQ(WalkNext(), nullptr);
        WalkEnd();
    }
}

}  // namespace
}  // namespace arq
