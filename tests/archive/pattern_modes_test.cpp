// Job selection in both pattern modes, over one small archive: the classic
// forward-scan rules (and a literal job done after its first entry) against
// ARQ_OPEN_SHELL_PATTERNS, for test, extract and delete jobs alike, and the
// listing of selected entries, which must choose as the pass does while
// reading headers only.
#include <arq.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/session_runner.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

using testing::BuilderEntry;
using testing::StoredEntry;
using testing::TempDir;
using Names = std::vector<std::string>;

constexpr uint16_t SELECTING = ARQ_OPEN_READ_ONLY | ARQ_OPEN_RECURSE | ARQ_OPEN_KEEP_CASE;

BuilderEntry CaseKeeping(const std::string& name) {
    BuilderEntry entry = StoredEntry(name, "data of " + name);
    entry.hostSystem = ARQ_HOST_CASE_KEEPING;
    return entry;
}

// Case-keeping entries (matched exactly) and one upper-case entry (matched
// ignoring case), three of them named copyright.
std::string Archive() {
    return testing::BuildArchive({CaseKeeping("doc/a/copyright"), CaseKeeping("doc/a.b.txt"),
                                  CaseKeeping("abab.c"), CaseKeeping("doc/b/copyright"),
                                  CaseKeeping("libstdc++6"), CaseKeeping("libstdcxy6"),
                                  CaseKeeping("copyright"), StoredEntry("README.TXT", "r")});
}

// Stored names with '/' between components, as the builder takes them.
std::string Slashed(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

void CollectName(const ArqEntryInfo* entry, void* context) {
    static_cast<Names*>(context)->push_back(Slashed(entry->name));
}

// The pattern in a mode's form: classic patterns separate directories with
// '\', shell-style ones with '/'.
std::string InMode(std::string pattern, bool shell) {
    if (!shell) std::replace(pattern.begin(), pattern.end(), '/', '\\');
    return pattern;
}

struct Selection {
    Names listed;  // by ArqListSelected
    Names tested;  // by the test pass that follows it in the same session
};

Selection Select(uint16_t flags, const std::vector<std::string>& patterns) {
    Selection selection;
    ArqInit();
    char name[] = "PACK.ARQ";
    EXPECT_EQ(ArqOpen(name, flags), ARQ_OK);
    for (const std::string& p : patterns) EXPECT_EQ(ArqAddTestJob(p.c_str()), ARQ_OK) << p;
    EXPECT_EQ(ArqListSelected(CollectName, &selection.listed), ARQ_OK);
    std::vector<testing::Event> events;
    ArqSetProgressHook(testing::CollectEvent, &events);
    EXPECT_EQ(ArqExecute(), ARQ_OK);
    ArqClose();
    ArqShutdown();
    for (const testing::Event& e : events)
        if (e.event == ARQ_EVENT_ENTRY_DONE && e.kind == ARQ_KIND_TEST)
            selection.tested.push_back(Slashed(e.name));
    return selection;
}

struct ModeCase {
    const char* pattern;  // shell form; '/' becomes '\' for the classic mode
    Names classic;
    Names shell;
};

const ModeCase MODE_CASES[] = {
    // The classic scan takes the first '.' after the '*'; the upper-case
    // entry ignores case in both modes.
    {"*.txt", {"README.TXT"}, {"doc/a.b.txt", "README.TXT"}},
    {"*ab.c", {}, {"abab.c"}},
    // A literal name: the classic job is done after its first entry.
    {"copyright", {"doc/a/copyright"}, {"doc/a/copyright", "doc/b/copyright", "copyright"}},
    // '+' is one or more characters in the classic mode, itself in the shell's.
    {"libstdc++6", {"libstdc++6", "libstdcxy6"}, {"libstdc++6"}},
    {"libstdc\\+\\+6", {}, {"libstdc++6"}},
    {"libstdc[+][+]6", {"libstdc++6"}, {"libstdc++6"}},
    {"doc/*",
     {"doc/a/copyright", "doc/a.b.txt", "doc/b/copyright"},
     {"doc/a/copyright", "doc/a.b.txt", "doc/b/copyright"}},
    {"./doc/[!a]/*", {"doc/b/copyright"}, {"doc/b/copyright"}},
    // Case-keeping entries are matched exactly, upper-case ones ignoring case.
    {"Copyright", {}, {}},
    {"readme.txt", {"README.TXT"}, {"README.TXT"}},
    {"*.*",
     {"doc/a/copyright", "doc/a.b.txt", "abab.c", "doc/b/copyright", "libstdc++6", "libstdcxy6",
      "copyright", "README.TXT"},
     {"doc/a.b.txt", "abab.c", "README.TXT"}},
};

// Each pattern in both modes: the listing and the test pass take the same
// entries, and they are the expected ones.
TEST(PatternModes, SelectEntriesByEachModesRules) {
    TempDir dir;
    dir.Write("PACK.ARQ", Archive());
    for (const ModeCase& c : MODE_CASES) {
        for (bool shell : {false, true}) {
            SCOPED_TRACE(std::string(c.pattern) + (shell ? " (shell)" : " (classic)"));
            Selection s = Select(SELECTING | (shell ? ARQ_OPEN_SHELL_PATTERNS : 0),
                                 {InMode(c.pattern, shell)});
            const Names& expected = shell ? c.shell : c.classic;
            EXPECT_EQ(s.listed, expected);
            EXPECT_EQ(s.tested, expected);
        }
    }
}

// The classic rules drop every leading '.' of a pattern, so ".profile"
// selects "profile"; the shell-style rules drop only "./" and "/".
TEST(PatternModes, LeadingDots) {
    TempDir dir;
    dir.Write("PACK.ARQ",
              testing::BuildArchive({CaseKeeping("home/.profile"), CaseKeeping("home/profile")}));
    struct Case {
        const char* pattern;
        Names classic;
        Names shell;
    } cases[] = {
        {".profile", {"home/profile"}, {"home/.profile"}},
        {"./home/.p*", {"home/.profile"}, {"home/.profile"}},
        {"/home/p*", {"home/profile"}, {"home/profile"}},
    };
    for (const Case& c : cases) {
        for (bool shell : {false, true}) {
            SCOPED_TRACE(std::string(c.pattern) + (shell ? " (shell)" : " (classic)"));
            Selection s = Select(SELECTING | (shell ? ARQ_OPEN_SHELL_PATTERNS : 0),
                                 {InMode(c.pattern, shell)});
            EXPECT_EQ(s.listed, shell ? c.shell : c.classic);
            EXPECT_EQ(s.tested, s.listed);
        }
    }
}

// The first job in queue order takes an entry; a later job never sees it,
// and in the classic mode a finished literal job still holds its name back.
TEST(PatternModes, EarlierJobsTakeEntriesFirst) {
    TempDir dir;
    dir.Write("PACK.ARQ", Archive());
    Selection classic = Select(SELECTING, {"copyright", "*"});
    EXPECT_EQ(classic.listed, (Names{"doc/a/copyright", "doc/a.b.txt", "abab.c", "libstdc++6",
                                     "libstdcxy6", "README.TXT"}));
    EXPECT_EQ(classic.tested, classic.listed);
    Selection shell = Select(SELECTING | ARQ_OPEN_SHELL_PATTERNS, {"doc/*", "*copyright"});
    EXPECT_EQ(shell.listed,
              (Names{"doc/a/copyright", "doc/a.b.txt", "doc/b/copyright", "copyright"}));
    EXPECT_EQ(shell.tested, shell.listed);
}

// One literal pattern extracts every entry of that name in the shell mode,
// the first one only in the classic mode.
TEST(PatternModes, LiteralExtractJob) {
    for (bool shell : {false, true}) {
        SCOPED_TRACE(shell ? "shell" : "classic");
        TempDir dir;
        testing::SessionRun run = testing::Extract(
            Archive(),
            ARQ_OPEN_RECURSE | ARQ_OPEN_KEEP_CASE | (shell ? ARQ_OPEN_SHELL_PATTERNS : 0),
            {"copyright"}, "OUT");
        EXPECT_EQ(run.execute, ARQ_OK);
        EXPECT_EQ(testing::FilesBelow((dir.path() / "OUT").string()),
                  shell ? (Names{"copyright", "doc/a/copyright", "doc/b/copyright"})
                        : (Names{"doc/a/copyright"}));
    }
}

Names ListAll() {
    Names names;
    ArqInit();
    char name[] = "PACK.ARQ";
    EXPECT_EQ(ArqOpen(name, ARQ_OPEN_READ_ONLY), ARQ_OK);
    EXPECT_EQ(ArqListEntries(CollectName, &names), ARQ_OK);
    ArqClose();
    ArqShutdown();
    return names;
}

// Delete jobs follow the mode's matcher: "*.txt" drops a.b.txt only in the
// shell mode; a literal delete drops every entry of its name in both.
TEST(PatternModes, DeleteJobs) {
    for (bool shell : {false, true}) {
        SCOPED_TRACE(shell ? "shell" : "classic");
        TempDir dir;
        dir.Write("PACK.ARQ", Archive());
        ArqInit();
        char name[] = "PACK.ARQ";
        ASSERT_EQ(ArqOpen(name, ARQ_OPEN_RECURSE | ARQ_OPEN_KEEP_CASE |
                                    (shell ? ARQ_OPEN_SHELL_PATTERNS : 0)),
                  ARQ_OK);
        EXPECT_EQ(ArqAddDeleteJob("*.txt"), ARQ_OK);
        EXPECT_EQ(ArqAddDeleteJob("copyright"), ARQ_OK);
        Names listed;
        EXPECT_EQ(ArqListSelected(CollectName, &listed), ARQ_OK);
        EXPECT_EQ(ArqExecute(), ARQ_OK);
        EXPECT_EQ(ArqClose(), ARQ_OK);
        ArqShutdown();
        Names kept = ListAll();
        const Names remaining = shell ? Names{"abab.c", "libstdc++6", "libstdcxy6"}
                                      : Names{"doc/a.b.txt", "abab.c", "libstdc++6", "libstdcxy6"};
        EXPECT_EQ(kept, remaining);
        // What the listing named is exactly what the pass dropped.
        Names all = {"doc/a/copyright", "doc/a.b.txt", "abab.c",    "doc/b/copyright",
                     "libstdc++6",      "libstdcxy6",  "copyright", "README.TXT"};
        Names dropped;
        for (const std::string& n : all)
            if (std::find(kept.begin(), kept.end(), n) == kept.end()) dropped.push_back(n);
        EXPECT_EQ(listed, dropped);
    }
}

// The shell syntax check refuses what it cannot read when the job is queued;
// the classic check is unchanged (it takes "[]" and "[A-C" is refused).
TEST(PatternModes, EachModeChecksItsOwnSyntax) {
    TempDir dir;
    dir.Write("PACK.ARQ", Archive());
    struct Check {
        const char* pattern;
        int16_t classic;
        int16_t shell;
    } checks[] = {
        {"[]", ARQ_OK, ARQ_BAD_ARGUMENT},
        {"[]a]", ARQ_OK, ARQ_OK},
        {"[A-]", ARQ_BAD_ARGUMENT, ARQ_OK},
        {"abc\\", ARQ_BAD_ARGUMENT, ARQ_BAD_ARGUMENT},
        {"[ab", ARQ_BAD_ARGUMENT, ARQ_BAD_ARGUMENT},
    };
    for (bool shell : {false, true}) {
        ArqInit();
        char name[] = "PACK.ARQ";
        ASSERT_EQ(ArqOpen(name, SELECTING | (shell ? ARQ_OPEN_SHELL_PATTERNS : 0)), ARQ_OK);
        for (const Check& c : checks)
            EXPECT_EQ(ArqAddTestJob(c.pattern), shell ? c.shell : c.classic)
                << c.pattern << (shell ? " (shell)" : " (classic)");
        ArqClose();
        ArqShutdown();
    }
}

// A reader that counts the bytes the library asks it for.
struct CountingReader {
    std::string bytes;
    size_t position = 0;
    uint64_t read = 0;
    static size_t Read(void* context, void* buffer, size_t count) {
        auto* self = static_cast<CountingReader*>(context);
        size_t n =
            std::min(count, self->bytes.size() - std::min(self->position, self->bytes.size()));
        std::copy_n(self->bytes.data() + self->position, n, static_cast<char*>(buffer));
        self->position += n;
        self->read += n;
        return n;
    }
    static int Seek(void* context, uint32_t offset) {
        static_cast<CountingReader*>(context)->position = offset;
        return 0;
    }
};

// Listing what the jobs select reads headers and passes over the data, in
// both modes: of three 4 MiB entries, far less than one is read. The test
// pass afterwards reads them all, which shows the count sees data reads.
TEST(PatternModes, ListingSelectedEntriesReadsNoData) {
    const std::string big(4u << 20, 'x');
    CountingReader source;
    source.bytes = testing::BuildArchive(
        {StoredEntry("ONE.BIN", big), StoredEntry("TWO.BIN", big), StoredEntry("THREE.TXT", big)});
    for (bool shell : {false, true}) {
        SCOPED_TRACE(shell ? "shell" : "classic");
        source.position = 0;
        source.read = 0;
        ArqReader reader{CountingReader::Read, CountingReader::Seek,
                         static_cast<uint32_t>(source.bytes.size()), &source};
        ArqInit();
        ASSERT_EQ(ArqOpenReader(&reader, "big", SELECTING | (shell ? ARQ_OPEN_SHELL_PATTERNS : 0)),
                  ARQ_OK);
        ASSERT_EQ(ArqAddTestJob("*.bin"), ARQ_OK);
        Names listed;
        EXPECT_EQ(ArqListSelected(CollectName, &listed), ARQ_OK);
        EXPECT_EQ(listed, (Names{"ONE.BIN", "TWO.BIN"}));
        EXPECT_LT(source.read, 1u << 20);
        EXPECT_EQ(ArqExecute(), ARQ_OK);
        EXPECT_GT(source.read, 2 * big.size());
        ArqClose();
        ArqShutdown();
    }
}

}  // namespace
}  // namespace arq
