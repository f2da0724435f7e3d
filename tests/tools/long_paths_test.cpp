// Paths on disk as long as the host allows: arq works from a current
// directory, on an archive and into a destination deeper than the classic
// 253 characters, while a stored name keeps the format's limit of 254.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "arq_runner.h"
#include "tests/support/temp_dir.h"

namespace arq::testing {
namespace {

namespace fs = std::filesystem;

// A directory below root whose path is longer than length characters, in
// components short enough for the host.
fs::path DeepBelow(const fs::path& root, size_t length, char letter) {
    fs::path deep = root;
    while (deep.string().size() <= length) deep /= std::string(60, letter);
    fs::create_directories(deep);
    return deep;
}

// The current directory goes deep for one test and comes back after it.
class LongPaths : public ::testing::Test {
  protected:
    void SetUp() override {
        deep_ = DeepBelow(dir_.path(), 600, 'c');
        fs::current_path(deep_);
        dir_.Write(fs::relative(deep_ / "src/a.txt", dir_.path()).string(), "alpha\n");
        dir_.Write(fs::relative(deep_ / "src/sub/b.txt", dir_.path()).string(),
                   std::string(70000, 'b'));
    }
    void TearDown() override { fs::current_path(dir_.path()); }

    TempDir dir_;
    fs::path deep_;
};

// create, test and extract run from a directory deeper than 300 characters,
// with the archive and the destination named relative to it or by absolute
// paths deeper still.
TEST_F(LongPaths, CommandsRunDeepAndIntoDeepDestinations) {
    ASSERT_GT(deep_.string().size(), 300u);
    ArqRun created = RunArq({"-q", "create", "pack.arq", "src"});
    ASSERT_EQ(created.status, 0) << created.err;
    const fs::path farArchive = DeepBelow(dir_.path(), 900, 'a') / "far.arq";
    ASSERT_EQ(RunArq({"-q", "create", farArchive.string(), "src"}).status, 0);
    const std::string archives[] = {"pack.arq", farArchive.string()};
    for (const std::string& archive : archives) {
        SCOPED_TRACE(archive.size());
        ArqRun tested = RunArq({"test", archive});
        EXPECT_EQ(tested.status, 0) << tested.err;
        EXPECT_NE(tested.out.find("2 entries OK"), std::string::npos);
    }
    const fs::path farDestination = DeepBelow(dir_.path(), 1500, 'd');
    for (const fs::path& destination : {fs::path("out"), farDestination}) {
        SCOPED_TRACE(destination.string().size());
        ArqRun extracted = RunArq({"-q", "extract", "-d", destination.string(), "pack.arq"});
        EXPECT_EQ(extracted.status, 0) << extracted.err;
        EXPECT_EQ(ReadFileBytes(destination / "src/a.txt"), "alpha\n");
        EXPECT_EQ(ReadFileBytes(destination / "src/sub/b.txt"), std::string(70000, 'b'));
    }
    // Added to from deep down too, through the library's temporary archive.
    dir_.Write(fs::relative(deep_ / "src/c.txt", dir_.path()).string(), "gamma\n");
    ArqRun added = RunArq({"-q", "add", farArchive.string(), "src/c.txt"});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_NE(RunArq({"list", farArchive.string()}).out.find("src/c.txt"), std::string::npos);
}

// However deep the paths, a stored name longer than 254 characters is
// refused before anything changes.
TEST_F(LongPaths, StoredNamesKeepTheFormatsLimit) {
    ASSERT_EQ(RunArq({"-q", "create", "pack.arq", "src"}).status, 0);
    const std::string before = ReadFileBytes("pack.arq");
    const std::string fits = "src/" + std::string(250, 'n');  // 254 characters stored
    const std::string over = fits + "x";
    dir_.Write(fs::relative(deep_ / fits, dir_.path()).string(), "fits");
    dir_.Write(fs::relative(deep_ / over, dir_.path()).string(), "over");
    ArqRun refused = RunArq({"add", "pack.arq", over});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("longer than 254 characters"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFileBytes("pack.arq"), before);
    ArqRun added = RunArq({"-q", "add", "pack.arq", fits});
    EXPECT_EQ(added.status, 0) << added.err;
}

}  // namespace
}  // namespace arq::testing
