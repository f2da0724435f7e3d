// The writers' lock: a writable session holds its archive's lock from open to
// close, so a second writer is refused at once or waits, and one that waits
// works on the archive as the holder left it, even when the holder renamed a
// new file over the name meanwhile. Readers are never held up. And a session
// removes only files it knows to be its own: a name swapped under it while it
// works keeps whatever was put there.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/archive/writing_fixture.h"
#include "tests/support/archive_lock.h"
#include "tests/support/internal_access.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

namespace fs = std::filesystem;

using testing::Adding;
using testing::HeldLock;
using testing::ListNames;
using testing::ReadFileBytes;
using testing::RunWritingSession;
using testing::SessionJobs;
using testing::SessionResults;
using testing::TempDir;
using testing::TempFilesIn;

using Names = std::vector<std::string>;

constexpr const char* ARCHIVE = "PACK.arq";

void MakeArchive(const TempDir& dir, const Names& files) {
    for (const std::string& file : files) dir.Write(file, "bytes of " + file);
    SessionJobs jobs = Adding(files);
    ASSERT_EQ(RunWritingSession("PACK", jobs).close, ARQ_OK);
}

// While another process holds the lock, a writable open is refused at once
// and leaves nothing behind; readers still list the archive, but a reader
// does not remove an empty archive that a writer holds. Released, the lock is
// free for the next writer.
TEST(WriterLock, HeldArchiveRefusesWritersNotReaders) {
    TempDir dir;
    MakeArchive(dir, {"A.TXT"});
    const std::string before = ReadFileBytes(ARCHIVE);
    dir.Write("B.TXT", "b");
    dir.Write("EMPTY.ARQ", "");
    {
        HeldLock lock(ARCHIVE);
        HeldLock emptyLock("EMPTY.ARQ");
        ASSERT_TRUE(lock.held() && emptyLock.held());
        for (uint16_t flags : {uint16_t{0}, uint16_t{ARQ_OPEN_RECURSE | ARQ_OPEN_KEEP_PATHS}}) {
            char name[] = "pack";
            EXPECT_EQ(ArqOpen(name, flags), ARQ_ARCHIVE_BUSY) << flags;
            EXPECT_FALSE(Session().ready);
            EXPECT_EQ(Session().archiveName, nullptr);
            EXPECT_EQ(FileSlotsInUse(), 0);
        }
        EXPECT_EQ(RunWritingSession("PACK", Adding({"B.TXT"})).open, ARQ_ARCHIVE_BUSY);
        EXPECT_EQ(ListNames("PACK"), Names{"A.TXT"});
        char empty[] = "empty";
        ASSERT_EQ(ArqOpen(empty, ARQ_OPEN_READ_ONLY), ARQ_OK);
        EXPECT_EQ(ArqClose(), ARQ_OK);
        EXPECT_TRUE(fs::exists("EMPTY.ARQ"));
    }
    EXPECT_EQ(ReadFileBytes(ARCHIVE), before);
    EXPECT_TRUE(TempFilesIn(dir.path()).empty());

    EXPECT_EQ(RunWritingSession("PACK", Adding({"B.TXT"})).close, ARQ_OK);
    EXPECT_EQ(ListNames("PACK"), (Names{"B.TXT", "A.TXT"}));
    char empty[] = "empty";
    ASSERT_EQ(ArqOpen(empty, ARQ_OPEN_READ_ONLY), ARQ_OK);
    EXPECT_EQ(ArqClose(), ARQ_OK);
    EXPECT_FALSE(fs::exists("EMPTY.ARQ"));
}

struct NameFormCase {
    const char* given;    // the archive's name as the caller gives it
    const char* onDisk;   // where the archive must be
    const char* spooled;  // the directory the temporary archive must be in
};

struct SpoolSeen {
    fs::path directory;
    bool there = false;
};

// A writer works in the archive's own directory, whatever form its name has:
// the temporary archive is made there and renamed within it, and none is left.
TEST(WriterLock, TemporaryArchiveBesideTheArchiveForEveryNameForm) {
    const NameFormCase cases[] = {
        {"pack", "PACK.arq", "."},
        {"c:pack", "PACK.arq", "."},
        {".\\pack", "PACK.arq", "."},
        {"data\\pack", "DATA/PACK.arq", "DATA"},
        {"data/pack", "DATA/PACK.arq", "DATA"},
        {"c:data\\pack.zip", "DATA/PACK.ZIP", "DATA"},
    };
    for (const NameFormCase& c : cases) {
        SCOPED_TRACE(c.given);
        TempDir dir;
        fs::create_directory("DATA");
        dir.Write("A.TXT", "a");
        SpoolSeen seen{dir.path() / c.spooled};
        SessionJobs jobs = Adding({"A.TXT"});
        jobs.hook = [](const ArqProgress* progress, void* context) {
            auto* spool = static_cast<SpoolSeen*>(context);
            if (progress->event == ARQ_EVENT_ENTRY_DONE)
                spool->there = TempFilesIn(spool->directory).size() == 1;
        };
        jobs.hookContext = &seen;
        SessionResults results = RunWritingSession(c.given, jobs);
        EXPECT_EQ(results.close, ARQ_OK);
        EXPECT_EQ(ListNames(c.onDisk), Names{"A.TXT"});
        EXPECT_TRUE(seen.there) << "the temporary archive is not beside the archive";
        EXPECT_TRUE(TempFilesIn(dir.path()).empty());
        EXPECT_TRUE(TempFilesIn(dir.path() / "DATA").empty());
    }
}

// What the holder of the lock leaves at the archive's name while another
// writer waits for it.
enum class Holder { Releases, CommitsAnotherArchive, RemovesTheArchive };

struct WaitCase {
    const char* what;
    Holder holder;
    Names expected;  // the archive after the waiting writer added B.TXT
};

void RunWaitCase(const WaitCase& c) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    MakeArchive(dir, {"A.TXT"});
    dir.Write("B.TXT", "b");
    dir.Write("C.TXT", "c");
    // The archive the holder will have made, ready before the writer starts.
    ASSERT_EQ(RunWritingSession("OTHER", Adding({"A.TXT", "C.TXT"})).close, ARQ_OK);
    HeldLock lock(ARCHIVE);
    ASSERT_TRUE(lock.held());

    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        lock.DropInChild();
        SessionResults results = RunWritingSession("PACK", Adding({"B.TXT"}, ARQ_OPEN_WAIT));
        _exit(results.open == ARQ_OK && results.execute == ARQ_OK && results.close == ARQ_OK
                  ? 0
                  : 10 - results.open);
    }
    EXPECT_TRUE(testing::WaitUntilBlockedOnLock(writer, lock.inode()))
        << "the writer did not wait for the lock";
    EXPECT_EQ(ListNames("PACK"), Names{"A.TXT"}) << "the writer went ahead of the lock";
    if (c.holder == Holder::CommitsAnotherArchive) fs::rename("OTHER.arq", ARCHIVE);
    if (c.holder == Holder::RemovesTheArchive) fs::remove(ARCHIVE);
    lock.Release();

    int status = -1;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ListNames("PACK"), c.expected);
    EXPECT_TRUE(TempFilesIn(dir.path()).empty());
}

// A writer opened with ARQ_OPEN_WAIT blocks while the lock is held and then
// adds to whatever the holder left: the old archive, a new file renamed over
// the name (the waiter must not keep the lock of the file that name no longer
// means), or no archive at all.
TEST(WriterLock, WaitingWriterAddsToWhatTheHolderLeft) {
    const WaitCase cases[] = {
        {"the holder releases", Holder::Releases, {"B.TXT", "A.TXT"}},
        {"the holder commits", Holder::CommitsAnotherArchive, {"B.TXT", "A.TXT", "C.TXT"}},
        {"the holder removes it", Holder::RemovesTheArchive, {"B.TXT"}},
    };
    for (const WaitCase& c : cases) RunWaitCase(c);
}

// What another process puts in place of a name while the pass runs.
enum class Swap { TemporaryArchive, NewArchive };

struct SwapCase {
    const char* what;
    Swap swap;
    Names files;           // what the add job finds; two A.TXT make the pass fail
    int16_t close;         // what ArqClose answers
    bool oldArchiveStays;  // the archive's bytes are the old ones afterwards
};

struct SwapHook {
    Swap swap;
    std::string planted;  // the file put in place
    std::string at;       // the name it was put at
};

void SwapOnFirstEntry(const ArqProgress* progress, void* context) {
    auto* hook = static_cast<SwapHook*>(context);
    if (progress->event != ARQ_EVENT_ENTRY_DONE || !hook->at.empty()) return;
    hook->at = hook->swap == Swap::TemporaryArchive ? Session().tempName : ARCHIVE;
    testing::WriteFileBytes("PLANTED", hook->planted);
    fs::rename("PLANTED", hook->at);
}

void RunSwapCase(const SwapCase& c) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.swap == Swap::TemporaryArchive) MakeArchive(dir, {"OLD.TXT"});
    const std::string before = fs::exists(ARCHIVE) ? ReadFileBytes(ARCHIVE) : "";
    dir.Write("A.TXT", "a");
    dir.Write("SUB/A.TXT", "another a");
    SwapHook hook{c.swap, c.swap == Swap::NewArchive ? "" : "someone else's file", ""};
    SessionJobs jobs = Adding(c.files);
    jobs.hook = SwapOnFirstEntry;
    jobs.hookContext = &hook;
    SessionResults results = RunWritingSession("PACK", jobs);
    EXPECT_EQ(results.close, c.close);
    ASSERT_FALSE(hook.at.empty()) << "the pass never reached its first entry";
    ASSERT_TRUE(fs::exists(hook.at)) << "the planted file was removed";
    EXPECT_EQ(ReadFileBytes(hook.at), hook.planted);
    if (c.oldArchiveStays) {
        EXPECT_EQ(ReadFileBytes(ARCHIVE), before);
    }
    Names left = TempFilesIn(dir.path());
    EXPECT_EQ(left, c.swap == Swap::TemporaryArchive ? Names{hook.at} : Names{});
}

// A file put at the temporary archive's name or at a new archive's name
// during the pass is never removed, and never renamed over the archive: the
// session works only on the files it made, known by their ids.
TEST(WriterLock, SwappedNamesAreLeftToWhoeverSwappedThem) {
    const SwapCase cases[] = {
        {"temporary archive swapped, clean pass",
         Swap::TemporaryArchive,
         {"A.TXT"},
         ARQ_FAILED,
         true},
        {"temporary archive swapped, failed pass",
         Swap::TemporaryArchive,
         {"A.TXT", "SUB\\A.TXT"},
         ARQ_BAD_ARGUMENT,
         true},
        {"empty new archive swapped, failed pass",
         Swap::NewArchive,
         {"A.TXT", "SUB\\A.TXT"},
         ARQ_BAD_ARGUMENT,
         false},
    };
    for (const SwapCase& c : cases) RunSwapCase(c);
}

}  // namespace
}  // namespace arq
