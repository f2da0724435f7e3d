// The in-place name helpers: file-name part, directory part, extension test
// and the separator conversions, with and without upper-casing.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/internal_access.h"

namespace arq {
namespace {

// UpperCaseAndFindNamePart and UpperCaseAndCutToDirectory split after the
// last ':' or '\', and upper-case the whole path in place while the switch is
// on.
TEST(PathNames, NamePartAndDirectory) {
    struct Case {
        const char* path;
        const char* name;
        const char* directory;
    };
    const Case cases[] = {
        {"c:\\dir\\file.txt", "FILE.TXT", "C:\\DIR\\"},
        {"d:file.txt", "FILE.TXT", "D:"},
        {"file", "FILE", ""},
        {"dir\\", "", "DIR\\"},
        {"\\", "", "\\"},
        {"", "", ""},
        {"a/b\\c", "C", "A/B\\"},  // '/' is no separator of the local form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string path = c.path;
        char* part = UpperCaseAndFindNamePart(path.data());
        EXPECT_STREQ(part, c.name);
        EXPECT_EQ(path.c_str() + (path.size() - std::string(c.name).size()), part);
        std::string cut = c.path;
        EXPECT_EQ(UpperCaseAndCutToDirectory(cut.data()), cut.data());
        EXPECT_STREQ(cut.c_str(), c.directory);
    }
}

// With upperCaseNames off the helpers leave the letters as they are.
TEST(PathNames, SwitchOffKeepsCase) {
    upperCaseNames = false;
    std::string path = "c:\\Dir\\File.txt";
    EXPECT_STREQ(UpperCaseAndFindNamePart(path.data()), "File.txt");
    std::string local = "dir/Sub/file.Txt";
    EXPECT_STREQ(ToLocalForm(local.data()), "dir\\Sub\\file.Txt");
    upperCaseNames = true;
    EXPECT_STREQ(ToLocalForm(local.data()), "DIR\\SUB\\FILE.TXT");
}

// HasExtension looks at the last '.', wherever it lies.
TEST(PathNames, HasExtension) {
    struct Case {
        const char* path;
        int expected;
    };
    const Case cases[] = {
        {"C:\\DIR\\FILE.TXT", 1},
        {"C:\\DIR.X\\FILE", 1},
        {"C:\\DIR\\FILE", 0},
        {".PROFILE", 0},
        {"..\\FILE", 0},
        {"A.", 1},
        {"DIR\\.HIDDEN", 0},
        {"A..B", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(HasExtension(c.path), c.expected) << c.path;
}

// ToArchiveForm turns only '\' into '/' and changes no letter.
TEST(PathNames, ArchiveForm) {
    std::string name = "Dir\\sub\\a.txt";
    EXPECT_STREQ(ToArchiveForm(name.data()), "Dir/sub/a.txt");
    EXPECT_EQ(ToArchiveForm(nullptr), nullptr);
}

}  // namespace
}  // namespace arq
