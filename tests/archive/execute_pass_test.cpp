// The execute pass of read-only sessions: which entries each job takes, where
// they land, the done rule, entries passed over, failures that stop the pass
// and the ends of an archive, each seen as files on disk and progress events.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/session_runner.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

using testing::BuildArchive;
using testing::BuilderEntry;
using testing::CompressedEntry;
using testing::Extract;
using testing::FilesBelow;
using testing::StoredEntry;
using testing::TempDir;
using Files = std::vector<std::string>;

constexpr uint16_t READ_ONLY = ARQ_OPEN_READ_ONLY;

std::string Content(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 13 + seed * 7 + i / 5) & 0xFF);
    return bytes;
}

// Without stored paths every entry lands directly in the destination; with
// them the stored directories are made below it.
TEST(ExecutePass, PathsWithAndWithoutRecursion) {
    TempDir dir;
    std::string archive =
        BuildArchive({StoredEntry("A.TXT", "alpha"), CompressedEntry("DIR/B.TXT", "bravo")});
    testing::SessionRun flat = Extract(archive, READ_ONLY, {"*.*"}, "OUT");
    EXPECT_EQ(flat.execute, ARQ_OK);
    EXPECT_EQ(FilesBelow("OUT"), (Files{"A.TXT", "B.TXT"}));
    EXPECT_EQ(dir.Read("OUT/B.TXT"), "bravo");

    std::filesystem::remove_all(dir.path() / "OUT");
    testing::SessionRun deep = Extract(archive, READ_ONLY | ARQ_OPEN_RECURSE, {"*.*"}, "OUT");
    EXPECT_EQ(deep.execute, ARQ_OK);
    EXPECT_EQ(FilesBelow("OUT"), (Files{"A.TXT", "DIR/B.TXT"}));
    EXPECT_EQ(dir.Read("OUT/DIR/B.TXT"), "bravo");
    EXPECT_EQ(deep.Of(ARQ_EVENT_ENTRY_DONE).size(), 2u);
    ASSERT_EQ(deep.Of(ARQ_EVENT_WALK_END).size(), 1u);
    EXPECT_EQ(deep.Of(ARQ_EVENT_WALK_END)[0].result, ARQ_END_OF_ARCHIVE);
}

// An empty destination extracts into the current directory.
TEST(ExecutePass, EmptyDestination) {
    TempDir dir;
    EXPECT_EQ(Extract(BuildArchive({StoredEntry("A.TXT", "a")}), READ_ONLY, {"*"}, "").execute,
              ARQ_OK);
    EXPECT_EQ(dir.Read("A.TXT"), "a");
}

// A job naming one entry ends the pass after its first match, without
// reading the next header (damage behind it goes unseen).
TEST(ExecutePass, SingleNameJobStopsAtFirstMatch) {
    TempDir dir;
    std::string archive = testing::EntryBytes(StoredEntry("README.TXT", "first")) + "garbage";
    testing::SessionRun run = Extract(archive, READ_ONLY, {"readme.txt"}, "OUT");
    EXPECT_EQ(run.execute, ARQ_OK);
    EXPECT_EQ(dir.Read("OUT/README.TXT"), "first");
    ASSERT_EQ(run.Of(ARQ_EVENT_WALK_END).size(), 1u);
    EXPECT_EQ(run.Of(ARQ_EVENT_WALK_END)[0].result, ARQ_OK);
}

// With a second job still open the pass reads to the end marker, and the
// finished job takes no later entry of its name.
TEST(ExecutePass, TwoJobsReadToTheEnd) {
    TempDir dir;
    std::string archive =
        BuildArchive({StoredEntry("README.TXT", "first"), StoredEntry("X.DOC", "doc"),
                      StoredEntry("README.TXT", "second")});
    testing::SessionRun run = Extract(archive, READ_ONLY, {"README.TXT", "*.DOC"}, "OUT");
    EXPECT_EQ(run.execute, ARQ_OK);
    EXPECT_EQ(FilesBelow("OUT"), (Files{"README.TXT", "X.DOC"}));
    EXPECT_EQ(dir.Read("OUT/README.TXT"), "first");
    EXPECT_EQ(run.Of(ARQ_EVENT_WALK_END)[0].result, ARQ_END_OF_ARCHIVE);
}

// '+' is a wildcard: a job such as A+ goes on after its first entry.
TEST(ExecutePass, PlusKeepsJobOpen) {
    TempDir dir;
    std::string archive = BuildArchive({StoredEntry("AB", "1"), StoredEntry("AC", "2")});
    EXPECT_EQ(Extract(archive, READ_ONLY, {"A+"}, "OUT").execute, ARQ_OK);
    EXPECT_EQ(FilesBelow("OUT"), (Files{"AB", "AC"}));
}

struct SelectCase {
    const char* pattern;
    uint16_t flags;
    Files extracted;
};

// Which entries a pattern takes: file-name parts with recursion, whole names
// without it, and whole names for any pattern with a directory part.
TEST(ExecutePass, PatternSelection) {
    TempDir dir;
    std::string archive =
        BuildArchive({StoredEntry("A.TXT", "1"), StoredEntry("DOCS/B.TXT", "2"),
                      StoredEntry("OTHER/B.TXT", "3"), StoredEntry("DOCS/C.DOC", "4")});
    const uint16_t deep = READ_ONLY | ARQ_OPEN_RECURSE;
    const SelectCase cases[] = {
        {"*.TXT", READ_ONLY, {"A.TXT", "B.TXT"}},  // whole names: DOCS\B.TXT lands as B.TXT
        {"*.DOC", READ_ONLY, {"C.DOC"}},
        {"B.TXT", READ_ONLY, {}},  // no wildcard: only entries stored without a directory
        {"*", READ_ONLY, {"A.TXT", "B.TXT", "C.DOC"}},
        {"*.TXT", deep, {"A.TXT", "DOCS/B.TXT", "OTHER/B.TXT"}},
        {"DOCS\\*.TXT", deep, {"DOCS/B.TXT"}},
        {".\\DOCS\\*", deep, {"DOCS/B.TXT", "DOCS/C.DOC"}},
        {"C:DOCS\\B.TXT", deep, {"DOCS/B.TXT"}},
        {"docs\\*.txt", READ_ONLY, {"B.TXT"}},
        {"NOTHING", READ_ONLY, {}},
    };
    for (const SelectCase& c : cases) {
        std::filesystem::remove_all(dir.path() / "OUT");
        testing::SessionRun run = Extract(archive, c.flags, {c.pattern}, "OUT");
        EXPECT_EQ(run.execute, ARQ_OK) << c.pattern;
        EXPECT_EQ(FilesBelow("OUT"), c.extracted) << c.pattern;
    }
}

// A CRC mismatch fails that entry: the files before and after it are
// extracted, its temporary file is gone, the pass ends in ARQ_FAILED and the
// session stays ready.
TEST(ExecutePass, CrcMismatchFailsThatEntryOnly) {
    TempDir dir;
    BuilderEntry bad = CompressedEntry("B.TXT", "bravo");
    bad.entryCrc = 0x1234;
    std::string archive = BuildArchive({StoredEntry("A.TXT", "a"), bad, StoredEntry("C.TXT", "c")});
    testing::WriteFileBytes("PACK.ARQ", archive);
    ArqInit();
    char name[] = "pack";
    ASSERT_EQ(ArqOpen(name, READ_ONLY), ARQ_OK);
    ASSERT_EQ(ArqAddJob("*", "OUT"), ARQ_OK);
    EXPECT_EQ(ArqExecute(), ARQ_FAILED);
    EXPECT_EQ(ArqAddJob("*", "OUT"), ARQ_OK);  // still ready
    ArqClose();
    ArqShutdown();
    EXPECT_EQ(FilesBelow("OUT"), (Files{"A.TXT", "C.TXT"}));
}

// The failed entry's progress event names it and carries the precise code.
TEST(ExecutePass, FailureEventCarriesCode) {
    TempDir dir;
    BuilderEntry bad = StoredEntry("B.TXT", "bravo");
    bad.method = 3;
    testing::SessionRun run = Extract(BuildArchive({bad}), READ_ONLY, {"*"}, "OUT");
    EXPECT_EQ(run.execute, ARQ_FAILED);
    ASSERT_EQ(run.Of(ARQ_EVENT_ENTRY_FAILED).size(), 1u);
    EXPECT_EQ(run.Of(ARQ_EVENT_ENTRY_FAILED)[0].name, "B.TXT");
    EXPECT_EQ(run.Of(ARQ_EVENT_ENTRY_FAILED)[0].result, ARQ_CRC_ERROR);
    EXPECT_EQ(FilesBelow("OUT"), Files{});
}

struct EndCase {
    const char* what;
    std::string archive;
    int16_t execute;
    Files extracted;
};

// The ends of an archive: a missing end marker after a complete entry and an
// empty file are tolerated; a cut or damaged header, bad magic after data and
// a too-new entry end the pass with their code.
TEST(ExecutePass, EndsOfTheArchive) {
    TempDir dir;
    std::string two = testing::EntryBytes(StoredEntry("A.TXT", "a")) +
                      testing::EntryBytes(CompressedEntry("B.TXT", "b"));
    BuilderEntry newer = StoredEntry("C.TXT", "c");
    newer.versionNeeded = 0x32;
    const EndCase cases[] = {
        {"no end marker", two, ARQ_OK, {"A.TXT", "B.TXT"}},
        {"empty file", "", ARQ_OK, {}},
        {"cut header",
         two + testing::EntryBytes(StoredEntry("C.TXT", "c")).substr(0, 20),
         ARQ_BAD_HEADER,
         {"A.TXT", "B.TXT"}},
        {"bad magic",
         two + "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX",
         ARQ_BAD_HEADER,
         {"A.TXT", "B.TXT"}},
        {"too new", two + testing::EntryBytes(newer), ARQ_BAD_VERSION, {"A.TXT", "B.TXT"}},
        {"not an archive", "PK\x03\x04 something else entirely", ARQ_BAD_HEADER, {}},
    };
    for (const EndCase& c : cases) {
        std::filesystem::remove_all(dir.path() / "OUT");
        testing::SessionRun run = Extract(c.archive, READ_ONLY, {"*"}, "OUT");
        EXPECT_EQ(run.execute, c.execute) << c.what;
        EXPECT_EQ(FilesBelow("OUT"), c.extracted) << c.what;
        ASSERT_EQ(run.Of(ARQ_EVENT_WALK_END).size(), 1u) << c.what;
        EXPECT_EQ(run.Of(ARQ_EVENT_WALK_END)[0].result,
                  c.execute == ARQ_OK ? int16_t{ARQ_END_OF_ARCHIVE} : c.execute)
            << c.what;
    }
}

// A read-only target is left untouched and reported; a writable one is
// replaced and takes the entry's time and mode.
TEST(ExecutePass, ExistingTargets) {
    TempDir dir;
    dir.Write("OUT/KEEP.TXT", "old keep");
    dir.Write("OUT/SWAP.TXT", "old swap");
    chmod("OUT/KEEP.TXT", 0444);
    BuilderEntry swap = StoredEntry("SWAP.TXT", "new swap");
    swap.fileTime = 1000000000;
    swap.fileMode = 0x8124;  // read-only
    testing::SessionRun run =
        Extract(BuildArchive({StoredEntry("KEEP.TXT", "new keep"), swap}), READ_ONLY, {"*"}, "OUT");
    EXPECT_EQ(run.execute, ARQ_OK);
    EXPECT_EQ(dir.Read("OUT/KEEP.TXT"), "old keep");
    EXPECT_EQ(dir.Read("OUT/SWAP.TXT"), "new swap");
    struct stat info {};
    ASSERT_EQ(stat("OUT/SWAP.TXT", &info), 0);
    EXPECT_EQ(info.st_mtime, 1000000000);
    EXPECT_EQ(info.st_mode & 0200, 0u);
    ASSERT_EQ(run.Of(ARQ_EVENT_ENTRY_SKIPPED).size(), 1u);
    EXPECT_EQ(run.Of(ARQ_EVENT_ENTRY_SKIPPED)[0].name, "KEEP.TXT");
    EXPECT_EQ(run.Of(ARQ_EVENT_ENTRY_SKIPPED)[0].reason, ARQ_SKIP_READ_ONLY_TARGET);
    EXPECT_EQ(FilesBelow("OUT"), (Files{"KEEP.TXT", "SWAP.TXT"}));  // no temporary file left
}

// A name taken while its entry is being decoded (by a file, or by a link to a
// file elsewhere) is replaced once the entry is complete, as a target there
// from the start would be; the link's target is not touched, and nothing is
// left behind.
struct Planting {
    bool link;
    bool done;
};

void PlantTarget(const ArqProgress* progress, void* context) {
    auto* plant = static_cast<Planting*>(context);
    if (progress->event != ARQ_EVENT_BYTES || plant->done) return;
    plant->done = true;
    if (plant->link)
        EXPECT_EQ(symlink("../ELSEWHERE", "OUT/BIG"), 0);
    else
        testing::WriteFileBytes("OUT/BIG", "planted");
}

TEST(ExecutePass, TargetMadeDuringDecodingIsReplaced) {
    std::string big = Content(200000, 4);
    for (bool link : {false, true}) {
        TempDir dir;
        testing::WriteFileBytes("PACK.ARQ", BuildArchive({CompressedEntry("BIG", big)}));
        dir.Write("ELSEWHERE", "not to be touched");
        std::filesystem::create_directory("OUT");
        Planting plant{link, false};
        ArqInit();
        ArqSetProgressHook(PlantTarget, &plant);
        char name[] = "pack";
        ASSERT_EQ(ArqOpen(name, READ_ONLY), ARQ_OK);
        ASSERT_EQ(ArqAddJob("*", "OUT"), ARQ_OK);
        EXPECT_EQ(ArqExecute(), ARQ_OK) << "link " << link;
        ArqClose();
        ArqShutdown();
        EXPECT_TRUE(plant.done);
        EXPECT_FALSE(std::filesystem::is_symlink("OUT/BIG")) << "link " << link;
        EXPECT_EQ(dir.Read("OUT/BIG"), big) << "link " << link;
        EXPECT_EQ(dir.Read("ELSEWHERE"), "not to be touched");
        EXPECT_EQ(FilesBelow("OUT"), (Files{"BIG"})) << "link " << link;
    }
}

// An executable entry stays executable.
TEST(ExecutePass, ModeBitsApplied) {
    TempDir dir;
    BuilderEntry setup = StoredEntry("SETUP.EXE", "MZ");
    setup.fileMode = 0x81ED;
    ASSERT_EQ(Extract(BuildArchive({setup}), READ_ONLY, {"*"}, "OUT").execute, ARQ_OK);
    struct stat info {};
    ASSERT_EQ(stat("OUT/SETUP.EXE", &info), 0);
    EXPECT_NE(info.st_mode & 0100, 0u);
}

// A scrambled entry is passed over without the password and extracted with it.
TEST(ExecutePass, ScrambledEntry) {
    TempDir dir;
    std::string content = Content(3000, 1);
    BuilderEntry secret = CompressedEntry("SECRET.BIN", content);
    testing::Scramble(secret, "pw");
    std::string archive = BuildArchive({secret, StoredEntry("PLAIN.TXT", "p")});

    testing::SessionRun without = Extract(archive, READ_ONLY, {"*"}, "OUT");
    EXPECT_EQ(without.execute, ARQ_OK);
    EXPECT_EQ(FilesBelow("OUT"), (Files{"PLAIN.TXT"}));
    ASSERT_EQ(without.Of(ARQ_EVENT_ENTRY_SKIPPED).size(), 1u);
    EXPECT_EQ(without.Of(ARQ_EVENT_ENTRY_SKIPPED)[0].reason, ARQ_SKIP_WRONG_PASSWORD);

    testing::SessionRun with = Extract(archive, READ_ONLY, {"*"}, "out", "pw");
    EXPECT_EQ(with.execute, ARQ_OK);
    EXPECT_EQ(dir.Read("OUT/SECRET.BIN"), content);
}

// Entries of every size class come out whole, and a large one reports its
// bytes as they come out, ending at its size.
TEST(ExecutePass, SizesAndByteProgress) {
    TempDir dir;
    std::string big = Content(200000, 2);
    std::string archive = BuildArchive({CompressedEntry("E4097", Content(4097, 3)),
                                        StoredEntry("EMPTY", ""), CompressedEntry("BIG", big)});
    testing::SessionRun run = Extract(archive, READ_ONLY, {"*"}, "OUT");
    EXPECT_EQ(run.execute, ARQ_OK);
    EXPECT_EQ(dir.Read("OUT/E4097"), Content(4097, 3));
    EXPECT_EQ(dir.Read("OUT/EMPTY"), "");
    EXPECT_EQ(dir.Read("OUT/BIG"), big);
    std::vector<testing::Event> bytes = run.Of(ARQ_EVENT_BYTES);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.back().name, "BIG");
    EXPECT_EQ(bytes.back().bytesDone, 200000u);
    EXPECT_EQ(bytes.back().bytesTotal, 200000u);
    for (size_t i = 1; i < bytes.size(); ++i) EXPECT_GT(bytes[i].bytesDone, bytes[i - 1].bytesDone);
}

// A target longer than ARQ_MAX_FULL_PATH (268 on Windows) is refused, not cut
// to another name.
TEST(ExecutePass, OverlongTargetRefused) {
    TempDir dir;
    std::string destination;
    while (destination.size() + 80 <= ARQ_MAX_FULL_PATH)
        destination += std::string(100, 'D') + "\\";
    std::string name(80, 'N');
    testing::SessionRun run =
        Extract(BuildArchive({StoredEntry(name, "x")}), READ_ONLY, {"*"}, destination);
    EXPECT_EQ(run.execute, ARQ_FAILED);
    ASSERT_EQ(run.Of(ARQ_EVENT_ENTRY_FAILED).size(), 1u);
    EXPECT_EQ(run.Of(ARQ_EVENT_ENTRY_FAILED)[0].result, ARQ_BAD_ARGUMENT);
    EXPECT_EQ(FilesBelow("."), (Files{"PACK.ARQ"}));
}

// A test job decodes every entry, leaves no file behind, reports each
// failure by name and goes on to the end.
TEST(ExecutePass, TestJob) {
    TempDir dir;
    BuilderEntry bad = CompressedEntry("BAD.TXT", "bravo");
    bad.entryCrc = 0x1234;
    BuilderEntry worse = CompressedEntry("WORSE.TXT", "x");
    worse.data = std::string("\x00\x03\xF8\x00\x00\x00", 6);
    std::string archive = BuildArchive(
        {StoredEntry("A.TXT", "a"), bad, worse, CompressedEntry("C.TXT", Content(9000, 4))});
    testing::SessionRun run =
        testing::RunSession(archive, READ_ONLY, {{testing::Job::test, "*", ""}});
    EXPECT_EQ(run.execute, ARQ_FAILED);
    std::vector<testing::Event> failed = run.Of(ARQ_EVENT_ENTRY_FAILED);
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].name, "BAD.TXT");
    EXPECT_EQ(failed[0].result, ARQ_CRC_ERROR);
    EXPECT_EQ(failed[1].name, "WORSE.TXT");
    EXPECT_EQ(failed[1].result, ARQ_BAD_ARCHIVE);
    std::vector<testing::Event> done = run.Of(ARQ_EVENT_ENTRY_DONE);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1].name, "C.TXT");
    EXPECT_EQ(done[1].kind, ARQ_KIND_TEST);
    EXPECT_EQ(FilesBelow("."), (Files{"PACK.ARQ"}));

    testing::SessionRun clean = testing::RunSession(BuildArchive({StoredEntry("A.TXT", "a")}),
                                                    READ_ONLY, {{testing::Job::test, "*", ""}});
    EXPECT_EQ(clean.execute, ARQ_OK);
}

// An entry from a case-keeping host keeps the case of its stored name on disk.
TEST(ExecutePass, CaseKeepingHostName) {
    TempDir dir;
    BuilderEntry entry = StoredEntry("sub/Mixed.Txt", "m");
    entry.hostSystem = 3;
    ASSERT_EQ(
        Extract(BuildArchive({entry}), READ_ONLY | ARQ_OPEN_RECURSE, {"mixed.txt"}, "OUT").execute,
        ARQ_OK);
    EXPECT_EQ(FilesBelow("OUT"), (Files{"sub/Mixed.Txt"}));
}

struct NameList {
    std::vector<std::string> names;
};

void CollectName(const ArqEntryInfo* entry, void* context) {
    static_cast<NameList*>(context)->names.push_back(entry->name);
}

// In a rewrite, extracted entries and entries of a finished job are kept:
// only what a delete job takes leaves the archive.
TEST(ExecutePass, RewriteKeepsExtractedAndFinishedEntries) {
    TempDir dir;
    testing::WriteFileBytes(
        "PACK.ARQ", BuildArchive({StoredEntry("README.TXT", "first"), StoredEntry("X.DOC", "doc"),
                                  StoredEntry("README.TXT", "second")}));
    ArqInit();
    char name[] = "pack";
    ASSERT_EQ(ArqOpen(name, 0), ARQ_OK);
    ASSERT_EQ(ArqAddJob("README.TXT", "OUT"), ARQ_OK);
    ASSERT_EQ(ArqAddDeleteJob("X.DOC"), ARQ_OK);
    EXPECT_EQ(ArqExecute(), ARQ_OK);
    EXPECT_EQ(ArqClose(), ARQ_OK);
    EXPECT_EQ(dir.Read("OUT/README.TXT"), "first");

    ASSERT_EQ(ArqOpen(name, READ_ONLY), ARQ_OK);
    NameList listed;
    EXPECT_EQ(ArqListEntries(CollectName, &listed), ARQ_OK);
    ArqClose();
    ArqShutdown();
    EXPECT_EQ(listed.names, (std::vector<std::string>{"README.TXT", "README.TXT"}));
}

// The pass refuses to run before an open and after it has run.
TEST(ExecutePass, Preconditions) {
    TempDir dir;
    EXPECT_EQ(ArqExecute(), ARQ_BAD_ARCHIVE);
    testing::WriteFileBytes("PACK.ARQ", BuildArchive({}));
    char name[] = "pack";
    ASSERT_EQ(ArqOpen(name, READ_ONLY), ARQ_OK);
    EXPECT_EQ(ArqExecute(), ARQ_OK);  // no jobs: every entry passed over
    EXPECT_EQ(ArqExecute(), ARQ_BAD_ARCHIVE);
    ArqClose();
}

// What ArqPlanExtraction told, and what the pass run right after it in the
// same session then extracted.
struct Planned {
    int16_t plan = ARQ_OK;
    ArqExtractPlan totals{};
    int16_t execute = ARQ_OK;
    uint32_t extracted = 0;
    uint64_t extractedBytes = 0;
};

Planned PlanThenExtract(const std::string& archive, uint16_t flags,
                        const std::vector<std::string>& patterns, const char* password) {
    testing::WriteFileBytes("PACK.ARQ", archive);
    Planned planned;
    std::vector<testing::Event> events;
    char name[] = "pack.arq";
    EXPECT_EQ(ArqOpen(name, flags), ARQ_OK);
    ArqSetPassword(password);  // null: none, whatever the last case set
    for (const std::string& pattern : patterns)
        EXPECT_EQ(ArqAddJob(pattern.c_str(), "OUT"), ARQ_OK);
    planned.plan = ArqPlanExtraction(&planned.totals);
    ArqSetProgressHook(testing::CollectEvent, &events);
    planned.execute = ArqExecute();
    ArqClose();
    for (const testing::Event& e : events)
        if (e.event == ARQ_EVENT_ENTRY_DONE) {
            ++planned.extracted;
            planned.extractedBytes += e.bytesDone;
        }
    return planned;
}

// The plan counts exactly the entries the pass then extracts, by the pass's
// own choices: patterns in queue order, the done rule of a job naming one
// entry, refused names (with stored paths, not flat), a stored entry whose
// sizes differ and a scrambled entry without its password. It leaves the
// session ready for the pass.
TEST(ArqPlanExtraction, CountsWhatThePassExtracts) {
    TempDir dir;
    BuilderEntry unequal = StoredEntry("MIS.TXT", "eight b.");
    unequal.originalSize = 4;
    BuilderEntry secret = CompressedEntry("SEC.TXT", Content(300, 2));
    testing::Scramble(secret, "pw");
    const std::string archive = BuildArchive(
        {StoredEntry("A.TXT", Content(100, 1)), CompressedEntry("B.DAT", Content(5000, 3)),
         StoredEntry("../UP.TXT", Content(70, 4)), StoredEntry("A.TXT", Content(30, 5)), unequal,
         secret});
    struct Case {
        const char* what;
        uint16_t flags;
        std::vector<std::string> patterns;
        const char* password;
        uint32_t entries;
        uint64_t bytes;
    };
    const Case cases[] = {
        {"all, flat", READ_ONLY, {"*"}, nullptr, 4, 100 + 5000 + 70 + 30},
        {"all, with paths", READ_ONLY | ARQ_OPEN_RECURSE, {"*"}, nullptr, 3, 100 + 5000 + 30},
        {"all with the password", READ_ONLY, {"*"}, "pw", 5, 100 + 5000 + 70 + 30 + 300},
        {"one name: its first entry", READ_ONLY, {"a.txt"}, nullptr, 1, 100},
        // The second A.TXT stays with the finished job; "*.txt" takes no
        // "..\\UP.TXT", matched as a whole name without stored paths.
        {"one name before a wildcard that would take it",
         READ_ONLY,
         {"a.txt", "*.txt"},
         nullptr,
         1,
         100},
        {"the same with paths",
         READ_ONLY | ARQ_OPEN_RECURSE,
         {"a.txt", "*.txt"},
         "pw",
         2,
         100 + 300},
        {"no match", READ_ONLY, {"*.none"}, nullptr, 0, 0},
        // Shell-style jobs have no done rule: one name takes every entry of it.
        {"one name, shell-style",
         READ_ONLY | ARQ_OPEN_SHELL_PATTERNS,
         {"a.txt"},
         nullptr,
         2,
         100 + 30},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir.path() / "OUT");
        Planned p = PlanThenExtract(archive, c.flags, c.patterns, c.password);
        EXPECT_EQ(p.plan, ARQ_OK) << c.what;
        EXPECT_EQ(p.totals.entries, c.entries) << c.what;
        EXPECT_EQ(p.totals.totalBytes, c.bytes) << c.what;
        EXPECT_EQ(p.extracted, c.entries) << c.what << ": the pass took other entries";
        EXPECT_EQ(p.extractedBytes, c.bytes) << c.what;
    }
}

// What an entry claims is what counts, decoded or not; a walk that ends
// early answers its code with the totals before it; no plan without a ready
// session or a place for it.
TEST(ArqPlanExtraction, ClaimsDamageAndPreconditions) {
    TempDir dir;
    BuilderEntry claim = CompressedEntry("BIG.BIN", "tiny");
    claim.originalSize = 0xFFFFFFF0u;
    const std::string two = BuildArchive({claim, StoredEntry("A.TXT", "a")}, false);
    testing::WriteFileBytes("PACK.ARQ", two + "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX");
    ArqExtractPlan plan{};
    EXPECT_EQ(ArqPlanExtraction(&plan), ARQ_BAD_ARCHIVE);
    char name[] = "pack.arq";
    ASSERT_EQ(ArqOpen(name, READ_ONLY), ARQ_OK);
    ASSERT_EQ(ArqAddJob("*", "OUT"), ARQ_OK);
    EXPECT_EQ(ArqPlanExtraction(nullptr), ARQ_BAD_ARGUMENT);
    EXPECT_EQ(ArqPlanExtraction(&plan), ARQ_BAD_HEADER);
    EXPECT_EQ(plan.entries, 2u);
    EXPECT_EQ(plan.totalBytes, 0xFFFFFFF0ull + 1);
    ArqClose();
}

struct Listed {
    std::vector<std::string> names;
    std::vector<uint32_t> sizes;
    bool scrambled = false;
};

void Visit(const ArqEntryInfo* entry, void* context) {
    auto* listed = static_cast<Listed*>(context);
    listed->names.push_back(entry->name);
    listed->sizes.push_back(entry->originalSize);
    listed->scrambled = listed->scrambled || entry->scrambled;
}

int16_t List(const std::string& archive, Listed* listed) {
    testing::WriteFileBytes("PACK.ARQ", archive);
    char name[] = "pack";
    int16_t opened = ArqOpen(name, READ_ONLY);
    if (opened != ARQ_OK) return opened;
    int16_t result = ArqListEntries(Visit, listed);
    ArqClose();
    return result;
}

// Listing hands over every header in order and ends like the pass does.
TEST(ArqListEntries, WalksHeaders) {
    TempDir dir;
    BuilderEntry secret = CompressedEntry("DIR/S.BIN", "12345");
    testing::Scramble(secret, "pw");
    std::string two =
        testing::EntryBytes(StoredEntry("A.TXT", "abc")) + testing::EntryBytes(secret);

    Listed full;
    EXPECT_EQ(List(two + testing::EndMarker(), &full), ARQ_OK);
    EXPECT_EQ(full.names, (std::vector<std::string>{"A.TXT", "DIR\\S.BIN"}));
    EXPECT_EQ(full.sizes, (std::vector<uint32_t>{3, 5}));
    EXPECT_TRUE(full.scrambled);

    Listed unmarked;
    EXPECT_EQ(List(two, &unmarked), ARQ_OK);
    EXPECT_EQ(unmarked.names.size(), 2u);

    Listed cut;
    EXPECT_EQ(List(two + "\x67\x57", &cut), ARQ_BAD_HEADER);
    EXPECT_EQ(cut.names.size(), 2u);

    EXPECT_EQ(ArqListEntries(Visit, &cut), ARQ_BAD_ARCHIVE);  // no session
    EXPECT_EQ(ArqListEntries(nullptr, nullptr), ARQ_BAD_ARGUMENT);
}

}  // namespace
}  // namespace arq
