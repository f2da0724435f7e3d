// extract -n, -u and -c raced by a process that swaps a directory of the
// destination for a link to somewhere else again and again while thousands
// of entries go into it: whatever the mode, nothing lands outside, and no
// file there is replaced.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "platform/testing/test_host.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/arq_runner.h"

namespace arq::testing {
namespace {

namespace fs = std::filesystem;

// Every regular file below directory with its bytes.
std::map<std::string, std::string> FilesIn(const fs::path& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(directory))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), directory).generic_string()] =
                ReadFileBytes(entry.path());
    return files;
}

// How many files of after are new or changed against before.
size_t Landed(const std::map<std::string, std::string>& before,
              const std::map<std::string, std::string>& after) {
    size_t landed = 0;
    for (const auto& [name, bytes] : after) {
        auto it = before.find(name);
        landed += it == before.end() || it->second != bytes ? 1 : 0;
    }
    return landed;
}

TEST(ExtractionModesRace, SwappedDirectoryNeverLeadsOutside) {
    TempDir dir;
    constexpr int ENTRIES = 3000;
    for (int i = 0; i < ENTRIES; ++i)
        dir.Write("src/SUB/F" + std::to_string(i) + ".TXT", "entry " + std::to_string(i));
    ArqRun packed = RunArq({"create", "--dos-names", "pack.arq", "-C", "src", "SUB"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 10);
    size_t dataSize = 0;
    for (int i = 0; i < ENTRIES; ++i) dataSize += ("entry " + std::to_string(i)).size();

    struct Mode {
        const char* flag;
        // Old files in the destination's directory and outside it: -u would
        // replace them, -n keeps them; -n meets none inside, so it writes.
        bool oldFilesInside;
        bool oldFilesOutside;
    };
    const Mode modes[] = {{"-n", false, false}, {"-u", true, true}, {"-c", false, true}};
    for (const Mode& mode : modes) {
        long rounds = 0;
        for (int run = 0; run < 2; ++run) {
            const std::string label = std::string(mode.flag) + " run " + std::to_string(run);
            fs::path dest =
                dir.path() / ("dest" + std::string(mode.flag + 1) + std::to_string(run));
            fs::path outside =
                dir.path() / ("outside" + std::string(mode.flag + 1) + std::to_string(run));
            fs::create_directories(dest / "SUB");
            fs::create_directories(outside);
            for (int i = 0; i < ENTRIES; ++i) {
                std::string leaf = "F" + std::to_string(i) + ".TXT";
                for (const auto& [wanted, file, bytes] :
                     {std::tuple{mode.oldFilesInside, dest / "SUB" / leaf, "old inside"},
                      std::tuple{mode.oldFilesOutside, outside / leaf, "outside"}}) {
                    if (!wanted) continue;
                    WriteFileBytes(file, bytes);
                    fs::last_write_time(file, old);
                }
            }
            const auto outsideBefore = FilesIn(outside);
            fs::create_directory_symlink(outside, dest / "SWAP");

            testhost::Race race =
                testhost::StartExchange((dest / "SUB").string(), (dest / "SWAP").string());
            ASSERT_GE(race.pid, 0);
            ArqRun extracted;
            if (std::string(mode.flag) == "-c") {
                // Standard output only: run where the destination would be.
                fs::current_path(dest);
                extracted = RunArq({"extract", "-c", dir.path().string() + "/pack.arq"});
                fs::current_path(dir.path());
            } else {
                extracted = RunArq({"-q", "extract", mode.flag, "-d", dest.string(), "pack.arq"});
            }
            rounds += testhost::StopRace(race);
            const auto outsideAfter = FilesIn(outside);
            EXPECT_EQ(Landed(outsideBefore, outsideAfter), 0u) << label << ": " << extracted.err;
            EXPECT_EQ(outsideAfter.size(), outsideBefore.size()) << label;
            if (std::string(mode.flag) == "-c") {
                EXPECT_EQ(extracted.status, 0) << label << ": " << extracted.err;
                EXPECT_EQ(extracted.out.size(), dataSize) << label;
                EXPECT_TRUE(FilesIn(dest).empty()) << label << ": -c writes no file";
                continue;
            }
            // Whatever the race did, every entry is in the destination's own
            // directory or its failure was reported.
            if (extracted.status == 0) {
                size_t inside = 0;
                for (const char* name : {"SUB", "SWAP"})
                    if (fs::is_directory(fs::symlink_status(dest / name)))
                        for (const auto& [file, bytes] : FilesIn(dest / name))
                            inside += bytes.rfind("entry ", 0) == 0 ? 1 : 0;
                EXPECT_EQ(inside, static_cast<size_t>(ENTRIES)) << label;
            }
        }
        RecordProperty(std::string("rounds") + mode.flag, std::to_string(rounds));
        EXPECT_GE(rounds, 200) << mode.flag << ": the swapping process must have raced it";
    }
}

}  // namespace
}  // namespace arq::testing
