// The rename that never replaces a name: it moves a file to a free name in
// its directory, and refuses (saying the name is taken) whatever already has
// the name, in any spelling the lookup matches, a link included, which is
// neither replaced nor followed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(RenameNoReplace, MovesOnlyToAFreeName) {
    TempDir dir;
    struct Case {
        const char* what;
        const char* there;  // what has the target's name first: "", "file", "link", "other case"
        const char* to;
        int result;
        bool exists;
    };
    const Case cases[] = {
        {"free name", "", "NEW.TXT", 0, false},
        {"a file", "file", "NEW.TXT", -1, true},
        {"a link to a file elsewhere", "link", "NEW.TXT", -1, true},
        {"the name in another case", "other case", "NEW.TXT", -1, true},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir.path() / "d");
        dir.Write("d/TEMP.$$$", "new bytes");
        dir.Write("elsewhere.txt", "elsewhere");
        const std::string there = c.there;
        if (there == "file") dir.Write("d/NEW.TXT", "old bytes");
        if (there == "link")
            fs::create_symlink(dir.path() / "elsewhere.txt", dir.path() / "d/NEW.TXT");
        if (there == "other case") dir.Write("d/new.txt", "old bytes");
        PlatDir* d = PlatDirOpen("D");
        ASSERT_NE(d, nullptr);
        bool exists = !c.exists;
        EXPECT_EQ(PlatRenameNoReplaceAt(d, "TEMP.$$$", c.to, &exists), c.result) << c.what;
        EXPECT_EQ(exists, c.exists) << c.what;
        PlatDirClose(d);
        EXPECT_EQ(fs::exists(dir.path() / "d/TEMP.$$$"), c.result != 0) << c.what;
        EXPECT_EQ(dir.Read("elsewhere.txt"), "elsewhere") << c.what;
        // What has the name afterwards: the moved file, or what was there.
        const fs::path target = dir.path() / "d/NEW.TXT";
        std::string after = fs::is_symlink(target) ? "link"
                            : fs::exists(target)   ? dir.Read("d/NEW.TXT")
                                                   : "nothing";
        const char* expected = there.empty()     ? "new bytes"
                               : there == "file" ? "old bytes"
                               : there == "link" ? "link"
                                                 : "nothing";
        EXPECT_EQ(after, expected) << c.what;
    }
    // A source that is not there is no taken name.
    fs::create_directories(dir.path() / "e");
    PlatDir* e = PlatDirOpen("E");
    ASSERT_NE(e, nullptr);
    bool exists = true;
    EXPECT_EQ(PlatRenameNoReplaceAt(e, "MISSING.$$$", "NEW.TXT", &exists), -1);
    EXPECT_FALSE(exists);
    PlatDirClose(e);
}

}  // namespace
}  // namespace arq
