// Archives with more entries than there are temporary names: every entry
// that replaces a file is extracted through a named temporary file of its
// own, so the name counter must wrap around instead of running out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/internal_access.h"
#include "tests/support/session_runner.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

namespace fs = std::filesystem;

// 70,000 entries replace 70,000 files in one directory: each replacement
// takes a temporary name, the counter starts close to its end and wraps, and
// every file comes out new with no temporary file left.
TEST(ManyEntries, SeventyThousandReplacementsWrapTheTempCounter) {
    testing::TempDir dir;
    constexpr int ENTRIES = 70000;
    std::vector<testing::BuilderEntry> entries;
    entries.reserve(ENTRIES);
    fs::create_directory(dir.path() / "OUT");
    for (int i = 0; i < ENTRIES; ++i) {
        std::string name = "F" + std::to_string(i) + ".TXT";
        entries.push_back(testing::StoredEntry(name, std::to_string(i)));
        dir.Write("OUT/" + name, "old");
    }
    SetTempCounter(60000);  // the wrap comes early in the run
    testing::SessionRun run = testing::Extract(testing::BuildArchive(entries), 0, {"*.*"}, "OUT\\");
    EXPECT_EQ(run.execute, ARQ_OK);
    EXPECT_EQ(run.Of(ARQ_EVENT_ENTRY_DONE).size(), static_cast<size_t>(ENTRIES));
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path() / "OUT")) {
        EXPECT_NE(entry.path().extension(), ".$$$") << entry.path();
        ++files;
    }
    EXPECT_EQ(files, static_cast<size_t>(ENTRIES));
    EXPECT_EQ(dir.Read("OUT/F0.TXT"), "0");
    EXPECT_EQ(dir.Read("OUT/F5600.TXT"), "5600");  // past the wrap
    EXPECT_EQ(dir.Read("OUT/F69999.TXT"), "69999");
}

}  // namespace
}  // namespace arq
