// The session: the names ArqOpen opens, its refusals and clean failures,
// the job queue with its destinations, the states, the settings, and closing
// with the archive file left as it should be.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support/archive_builder.h"
#include "tests/support/internal_access.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

using testing::TempDir;

// The names a directory holds, in their own spelling.
std::set<std::string> DirectoryNames(const std::filesystem::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

struct OpenCase {
    const char* given;       // the caller's name
    const char* opened;      // the session's archive name
    const char* fileOnDisk;  // the file that must exist for the open
};

// ArqOpen keeps the caller's name as spelled, drops trailing blanks and
// appends ".arq" only when the name has no extension of its own; the
// caller's string comes back as it went in. An existing file of another case
// is still found where it is the only one.
TEST(ArqOpen, NameForms) {
    TempDir dir;
    const OpenCase cases[] = {
        {"data\\pack", "data\\pack.arq", "data/pack.arq"},
        {"pack.zip", "pack.zip", "pack.zip"},
        {".\\pack", ".\\pack.arq", "pack.arq"},
        {"pack.zip  ", "pack.zip", "pack.zip"},
        {"c:pack", "c:pack.arq", "pack.arq"},
        {"Pack.Zip", "Pack.Zip", "PACK.ZIP"},  // found ignoring case
    };
    for (const OpenCase& c : cases) {
        dir.Write(c.fileOnDisk, testing::EndMarker());
        char name[64];
        std::strcpy(name, c.given);
        ASSERT_EQ(ArqOpen(name, ARQ_OPEN_READ_ONLY), ARQ_OK) << c.given;
        EXPECT_STREQ(name, c.given);
        EXPECT_STREQ(Session().archiveName, c.opened);
        EXPECT_EQ(ArqClose(), ARQ_OK);
        std::filesystem::remove(dir.path() / c.fileOnDisk);
    }
}

// An absolute name in any case, with or without a drive (c:\data\pack),
// opens the archive it names, and the session keeps it as given. The test
// directory's name holds a dot, which counts as an extension of the whole
// path: no ".arq" is appended then.
TEST(ArqOpen, AbsoluteNameAsGiven) {
    TempDir dir;
    ASSERT_NE(dir.path().string().find('.'), std::string::npos);
    dir.Write("DATA/PACK", testing::EndMarker());
    for (const std::string drive : {"", "c:"}) {
        std::string path = drive + (dir.path() / "data" / "pack").string();
        for (char& c : path)
            if (c == '/') c = '\\';
        SCOPED_TRACE(path);
        const std::string given = path;
        ASSERT_EQ(ArqOpen(path.c_str(), ARQ_OPEN_READ_ONLY), ARQ_OK);
        EXPECT_EQ(path, given);
        EXPECT_EQ(std::string(Session().archiveName), given);
        EXPECT_EQ(ArqClose(), ARQ_OK);
    }
}

// The refusals of ArqOpen leave the session closed with nothing held.
TEST(ArqOpen, Refusals) {
    TempDir dir;
    EXPECT_EQ(ArqOpen(nullptr, 0), ARQ_BAD_ARGUMENT);
    char empty[] = "";
    EXPECT_EQ(ArqOpen(empty, ARQ_OPEN_READ_ONLY), ARQ_BAD_ARGUMENT);
    char blanks[] = "   ";
    EXPECT_EQ(ArqOpen(blanks, ARQ_OPEN_READ_ONLY), ARQ_BAD_ARGUMENT);
    std::string longName(ARQ_MAX_DIRECTORY_PATH + 1, 'A');
    EXPECT_EQ(ArqOpen(longName.data(), ARQ_OPEN_READ_ONLY), ARQ_BAD_ARGUMENT);
    EXPECT_EQ(longName, std::string(ARQ_MAX_DIRECTORY_PATH + 1, 'A'));  // refused untouched
    char missing[] = "missing";
    EXPECT_EQ(ArqOpen(missing, ARQ_OPEN_READ_ONLY), ARQ_FILE_ERROR);
    std::filesystem::create_directory(dir.path() / "FOLDER.ARQ");
    char folder[] = "folder.arq";
    EXPECT_EQ(ArqOpen(folder, ARQ_OPEN_READ_ONLY), ARQ_FILE_ERROR);
    EXPECT_EQ(Session().ready, 0);
    EXPECT_EQ(Session().archiveName, nullptr);
    EXPECT_EQ(FileSlotsInUse(), 0);
    EXPECT_EQ(MemLiveBlocks(), 0);
}

// A name of ARQ_MAX_DIRECTORY_PATH characters (253 on Windows) still fits
// the archive's work buffer.
TEST(ArqOpen, LongestName) {
    TempDir dir;
    // Absolute, so that the host's path is no longer than the name.
    std::string name = dir.path().string() + "/";
    while (name.size() + 101 + 4 < ARQ_MAX_DIRECTORY_PATH) name += std::string(100, 'D') + "/";
    name += std::string(ARQ_MAX_DIRECTORY_PATH - 4 - name.size(), 'B') + ".ARQ";
    std::filesystem::create_directories(std::filesystem::path(name).parent_path());
    testing::WriteFileBytes(name, testing::EndMarker());
    ASSERT_EQ(name.size(), ARQ_MAX_DIRECTORY_PATH);
    ASSERT_EQ(ArqOpen(name.data(), ARQ_OPEN_READ_ONLY), ARQ_OK);
    ArqClose();
}

// A second open while ready is refused; after close a new session opens,
// with flags of its own only.
TEST(ArqOpen, OneSessionAtATime) {
    TempDir dir;
    dir.Write("PACK.ARQ", testing::EndMarker());
    char name[] = "pack";
    ASSERT_EQ(ArqOpen(name, ARQ_OPEN_READ_ONLY | ARQ_OPEN_KEEP_PATHS | ARQ_OPEN_RECURSE), ARQ_OK);
    EXPECT_EQ(Session().keepPaths, 1);
    EXPECT_EQ(ArqOpen(name, ARQ_OPEN_READ_ONLY), ARQ_ALREADY_OPEN);
    ASSERT_EQ(ArqClose(), ARQ_OK);
    ASSERT_EQ(ArqOpen(name, ARQ_OPEN_READ_ONLY), ARQ_OK);
    EXPECT_EQ(Session().keepPaths, 0);
    EXPECT_EQ(Session().keepStoredDirectories, 0);
    ArqClose();
}

// Every allocation failure of ArqOpen leaves nothing allocated or open.
TEST(ArqOpen, AllocationFailures) {
    TempDir dir;
    dir.Write("PACK.ARQ", testing::BuildArchive({testing::StoredEntry("A", "a")}));
    for (long n = 0; n < 12; ++n) {
        for (uint16_t flags : {uint16_t{ARQ_OPEN_READ_ONLY}, uint16_t{0}}) {
            char name[] = "pack";
            MemFailAfter(n);
            int16_t result = ArqOpen(name, flags);
            MemFailAfter(-1);
            if (result == ARQ_OK) {
                ArqClose();
                continue;
            }
            EXPECT_EQ(Session().ready, 0);
            EXPECT_EQ(FileSlotsInUse(), 0) << n;
            EXPECT_EQ(MemLiveBlocks(), 0) << n;
        }
    }
    EXPECT_EQ(dir.Read("PACK.ARQ"), testing::BuildArchive({testing::StoredEntry("A", "a")}));
}

// A writable session creates a missing archive and its temporary archive;
// a close without entries removes both.
TEST(ArqOpen, WritableSessionWithoutEntries) {
    TempDir dir;
    ASSERT_EQ(ArqOpen("new", 0), ARQ_OK);
    ASSERT_NE(Session().tempName, nullptr);
    std::string tempName = Session().tempName;
    EXPECT_NE(tempName.find("CX"), std::string::npos);
    EXPECT_EQ(DirectoryNames(dir.path()).count("new.arq"), 1u);
    EXPECT_EQ(ArqClose(), ARQ_OK);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A read-only session leaves its archive untouched; an empty one is removed.
TEST(ArqClose, ReadOnlyArchiveKeptUnlessEmpty) {
    TempDir dir;
    std::string bytes = testing::BuildArchive({testing::StoredEntry("A", "a")});
    dir.Write("PACK.ARQ", bytes);
    dir.Write("EMPTY.ARQ", "");
    char pack[] = "pack";
    ASSERT_EQ(ArqOpen(pack, ARQ_OPEN_READ_ONLY), ARQ_OK);
    ASSERT_EQ(ArqClose(), ARQ_OK);
    EXPECT_EQ(dir.Read("PACK.ARQ"), bytes);
    char empty[] = "empty";
    ASSERT_EQ(ArqOpen(empty, ARQ_OPEN_READ_ONLY), ARQ_OK);
    ASSERT_EQ(ArqClose(), ARQ_OK);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "EMPTY.ARQ"));
}

struct DestinationCase {
    const char* pattern;
    const char* destination;
    const char* queuedPattern;
    const char* queuedDestination;
};

// Jobs are queued in order with copies: patterns upper-cased, destinations
// as given; a destination gets a closing '\' unless it is empty or ends in
// ':' or '\'.
TEST(ArqAddJob, QueuedCopies) {
    TempDir dir;
    dir.Write("PACK.ARQ", testing::EndMarker());
    char name[] = "pack";
    ASSERT_EQ(ArqOpen(name, ARQ_OPEN_READ_ONLY), ARQ_OK);
    const DestinationCase cases[] = {
        {"*.txt", "c:\\out", "*.TXT", "c:\\out\\"},
        {"a*", "a:", "A*", "a:"},
        {"b", "", "B", ""},
        {"c", "x\\", "C", "x\\"},
    };
    for (const DestinationCase& c : cases) ASSERT_EQ(ArqAddJob(c.pattern, c.destination), ARQ_OK);
    const JobSpec* job = Session().jobs;
    for (const DestinationCase& c : cases) {
        ASSERT_NE(job, nullptr);
        EXPECT_STREQ(job->pattern, c.queuedPattern);
        EXPECT_STREQ(job->destination, c.queuedDestination);
        EXPECT_EQ(job->operation, JobOperation::Extract);
        job = job->next;
    }
    EXPECT_EQ(job, nullptr);
    ArqClose();
}

// ArqAddJob refuses null strings, bad patterns and a session not ready.
TEST(ArqAddJob, Refusals) {
    TempDir dir;
    EXPECT_EQ(ArqAddJob("*.*", ""), ARQ_BAD_ARCHIVE);  // before ArqOpen
    dir.Write("PACK.ARQ", testing::EndMarker());
    char name[] = "pack";
    ASSERT_EQ(ArqOpen(name, ARQ_OPEN_READ_ONLY), ARQ_OK);
    EXPECT_EQ(ArqAddJob(nullptr, ""), ARQ_BAD_ARGUMENT);
    EXPECT_EQ(ArqAddJob("*", nullptr), ARQ_BAD_ARGUMENT);
    EXPECT_EQ(ArqAddJob("[AB", ""), ARQ_BAD_ARGUMENT);
    EXPECT_EQ(ArqAddJob("ABC\\", ""), ARQ_BAD_ARGUMENT);
    EXPECT_EQ(Session().jobs, nullptr);
    ASSERT_EQ(ArqExecute(), ARQ_OK);
    EXPECT_EQ(ArqAddJob("*", ""), ARQ_BAD_ARCHIVE);  // after the pass
    EXPECT_EQ(ArqExecute(), ARQ_BAD_ARCHIVE);
    ArqClose();
}

// A job whose strings cannot all be had is not queued at all.
TEST(ArqAddJob, AllocationFailureQueuesNothing) {
    TempDir dir;
    dir.Write("PACK.ARQ", testing::EndMarker());
    char name[] = "pack";
    ASSERT_EQ(ArqOpen(name, ARQ_OPEN_READ_ONLY), ARQ_OK);
    ASSERT_EQ(ArqAddJob("FIRST", ""), ARQ_OK);
    for (long n = 0; n < 3; ++n) {
        MemFailAfter(n);
        EXPECT_EQ(ArqAddJob("SECOND", "OUT"), ARQ_NO_MEMORY) << n;
        MemFailAfter(-1);
        ASSERT_NE(Session().jobs, nullptr);
        EXPECT_EQ(Session().jobs->next, nullptr) << n;
    }
    ArqClose();
}

// TrimTrailingSpaces cuts blanks at the end only.
TEST(TrimTrailingSpaces, EndOnly) {
    char a[] = " A B  ";
    TrimTrailingSpaces(a);
    EXPECT_STREQ(a, " A B");
    char b[] = "   ";
    TrimTrailingSpaces(b);
    EXPECT_STREQ(b, "");
}

// The password is a copy kept until replaced or shut down; empty means none.
TEST(ArqSetPassword, CopyAndNone) {
    char given[] = "secret";
    ASSERT_EQ(ArqSetPassword(given), ARQ_OK);
    given[0] = 'X';
    EXPECT_STREQ(Session().password, "secret");
    ASSERT_EQ(ArqSetPassword(""), ARQ_OK);
    EXPECT_EQ(Session().password, nullptr);
    ASSERT_EQ(ArqSetPassword("again"), ARQ_OK);
    ArqShutdown();
    EXPECT_EQ(Session().password, nullptr);
    MemFailAfter(0);
    EXPECT_EQ(ArqSetPassword("again"), ARQ_NO_MEMORY);
    MemFailAfter(-1);
}

// Shutdown closes a session the caller left open, releasing every file.
TEST(ArqShutdown, ClosesLeftOpenSession) {
    TempDir dir;
    dir.Write("PACK.ARQ", testing::BuildArchive({testing::StoredEntry("A", "a")}));
    ArqInit();
    char name[] = "pack";
    ASSERT_EQ(ArqOpen(name, 0), ARQ_OK);
    ASSERT_EQ(ArqAddJob("*", "OUT"), ARQ_OK);
    EXPECT_EQ(ArqShutdown(), ARQ_OK);
    EXPECT_EQ(FileSlotsInUse(), 0);
    EXPECT_EQ(Session().ready, 0);
    EXPECT_EQ(MemLiveBlocks(), 0);
    // Only the archive remains: the temporary archive is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
}  // namespace arq
