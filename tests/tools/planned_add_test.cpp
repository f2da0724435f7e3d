// arq add from its own walk: the archive is told apart by which file it is,
// however the walk reaches it (by its name in the tree, or through a link
// with -L), so an add into a tree never stores the archive in itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/tools/arq_runner.h"

namespace arq::testing {
namespace {

namespace fs = std::filesystem;

TEST(PlannedAdd, TheArchiveIsNeverAddedHoweverTheWalkReachesIt) {
    TempDir dir;
    dir.Write("tree/a.txt", "a");
    dir.Write("tree/sub/b.txt", "b");
    fs::create_symlink("../pack.arq", "tree/sub/link.arq");
    struct Case {
        std::vector<std::string> args;
        int status[2];                   // of the add that makes it, and of the next one
        std::vector<std::string> notes;  // how the next add says it left the archive out
    } cases[] = {
        // Without -L the link is left out as any link is (exit status 1).
        {{"-v", "add", "tree/pack.arq", "tree"}, {1, 1}, {"tree/pack.arq"}},
        // With -L it leads nowhere at first, then to the archive.
        {{"-v", "add", "-L", "tree/pack.arq", "tree"},
         {1, 0},
         {"tree/pack.arq", "tree/sub/link.arq"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[2]);
        fs::remove("tree/pack.arq");
        for (int round = 0; round < 2; ++round) {
            ArqRun added = RunArq(c.args);
            EXPECT_EQ(added.status, c.status[round]) << added.err;
            if (round == 0) continue;
            for (const std::string& shown : c.notes) {
                EXPECT_NE(
                    added.out.find("left out " + shown + ": the archive itself is never added"),
                    std::string::npos)
                    << added.out;
            }
        }
        ArqRun listed = RunArq({"list", "--json", "tree/pack.arq"});
        EXPECT_EQ(listed.status, 0) << listed.err;
        // Exactly the two files: no entry of the archive or of the link to it.
        size_t entries = 0;
        for (size_t at = listed.out.find("{\"name\""); at != std::string::npos;
             at = listed.out.find("{\"name\"", at + 1))
            ++entries;
        EXPECT_EQ(entries, 2u) << listed.out;
        EXPECT_NE(listed.out.find("{\"name\": \"tree/sub/b.txt\""), std::string::npos)
            << listed.out;
    }
}

}  // namespace
}  // namespace arq::testing
