// The Linux launcher's command line: which arguments are its own options and
// which go to SETUP.EXE, in order and unchanged, and the usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/posix_setup.h"

namespace {

using arq::launcher::LaunchMode;
using arq::launcher::LaunchOptions;
using arq::launcher::ParseLaunchOptions;

// Each row is parsed into fresh options and all five results are compared, so a row also pins the
// values of options it does not name.
TEST(LaunchOptions, OwnOptionsAndInstallerArguments) {
    using Args = std::vector<std::string>;
    struct Case {
        Args arguments;
        LaunchMode mode;
        bool quiet;
        bool keep;
        std::string directory;
        Args passed;
    };
    // In the third row the first "--" is dropped and the second is passed on, as is the empty
    // argument; "--keep" stands after the first, so keep stays false. "--extract=--list" takes
    // "--list" as the directory, not as a second mode, and the same mode given twice is no
    // conflict.
    std::vector<Case> cases = {
        {{}, LaunchMode::Install, false, false, "", {}},
        {{"--", "a", "b c"}, LaunchMode::Install, false, false, "", {"a", "b c"}},
        // Unknown options go on in their place; options after "--" are the installer's.
        {{"--prefix=/x", "--quiet", "-v", "--", "--keep", "--", ""},
         LaunchMode::Install,
         true,
         false,
         "",
         {"--prefix=/x", "-v", "--keep", "--", ""}},
        {{"--keep", "x"}, LaunchMode::Install, false, true, "", {"x"}},
        {{"--extract", "out dir", "--quiet"}, LaunchMode::Extract, true, false, "out dir", {}},
        {{"--extract=--list"}, LaunchMode::Extract, false, false, "--list", {}},
        {{"--check", "--check"}, LaunchMode::Check, false, false, "", {}},
        {{"--list"}, LaunchMode::List, false, false, "", {}},
        {{"--info"}, LaunchMode::Info, false, false, "", {}},
        {{"a", "--help"}, LaunchMode::Help, false, false, "", {"a"}},
    };
    for (const auto& c : cases) {
        LaunchOptions options;
        std::string error;
        std::string what = ::testing::PrintToString(c.arguments);
        // A failed parse ends the whole test here, since the fields below would mean nothing; a
        // wrong field lets the later rows still run.
        ASSERT_TRUE(ParseLaunchOptions(c.arguments, &options, &error)) << what << ": " << error;
        EXPECT_EQ(options.mode, c.mode) << what;
        EXPECT_EQ(options.quiet, c.quiet) << what;
        EXPECT_EQ(options.keep, c.keep) << what;
        EXPECT_EQ(options.extractDirectory, c.directory) << what;
        EXPECT_EQ(options.installerArguments, c.passed) << what;
    }
}

TEST(LaunchOptions, UsageErrors) {
    struct Case {
        std::vector<std::string> arguments;
        // Only the start of the expected message, so a row may give a shortened text such as
        // "choose one of".
        std::string error;
    };
    std::vector<Case> cases = {
        {{"--extract"}, "--extract needs a directory"},
        {{"--extract="}, "--extract needs a directory"},
        {{"--list", "--check"}, "choose one of --help, --info, --list, --check and --extract"},
        {{"--extract", "d", "--info"}, "choose one of"},
    };
    for (const auto& c : cases) {
        LaunchOptions options;
        std::string error;
        // The row's first argument labels a failure, so no row here may have an empty argument
        // list.
        EXPECT_FALSE(ParseLaunchOptions(c.arguments, &options, &error)) << c.arguments[0];
        // rfind from position 0 can match only at the start: it gives 0 for a message beginning
        // with c.error, otherwise npos.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

}  // namespace
