// The tree walk's calls on a directory handle: a listing sorted by name with
// each entry's kind and id, links reported as links and never entered or
// opened through unless asked, and a file opened only when it is a regular
// file, with the id that tells it apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

PlatFileId IdOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return PlatFileId{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

bool Same(const PlatFileId& a, const PlatFileId& b) {
    return a.device == b.device && a.inode == b.inode;
}

TEST(TreeEntries, ListsEveryEntrySortedWithKindIdAndHidden) {
    TempDir dir;
    dir.Write("tree/b.txt", "bb");
    dir.Write("tree/A.txt", "a");
    dir.Write("tree/.hidden", "h");
    fs::create_directory("tree/sub");
    fs::create_symlink("b.txt", "tree/link");
    ASSERT_EQ(mkfifo("tree/pipe", 0600), 0);
    PlatDir* tree = PlatDirOpen("tree");
    ASSERT_NE(tree, nullptr);
    PlatListing* listing = PlatDirList(tree);
    ASSERT_NE(listing, nullptr);
    struct Expected {
        const char* name;
        PlatEntryKind kind;
        bool hidden;
    } expected[] = {
        {".hidden", PlatEntryKind::File, true}, {"A.txt", PlatEntryKind::File, false},
        {"b.txt", PlatEntryKind::File, false},  {"link", PlatEntryKind::Link, false},
        {"pipe", PlatEntryKind::Other, false},  {"sub", PlatEntryKind::Directory, false},
    };
    ASSERT_EQ(PlatListingCount(listing), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const PlatDirEntry* entry = PlatListingEntry(listing, i);
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(entry->name, expected[i].name);
        EXPECT_EQ(entry->kind, expected[i].kind);
        EXPECT_EQ(entry->hidden, expected[i].hidden);
        EXPECT_TRUE(Same(entry->id, IdOf(fs::path("tree") / expected[i].name)));
    }
    EXPECT_EQ(PlatListingEntry(listing, 2)->size, 2u);
    EXPECT_EQ(PlatListingEntry(listing, std::size(expected)), nullptr);
    PlatListingFree(listing);

    // A second listing of the same handle reads the directory from its start.
    listing = PlatDirList(tree);
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(PlatListingCount(listing), std::size(expected));
    PlatListingFree(listing);
    PlatDirClose(tree);
}

// Hundreds of long names outgrow the listing's first blocks of entries and
// of names: every name still reads back whole, sorted, beside its own entry.
TEST(TreeEntries, ListsADirectoryPastItsFirstBlocks) {
    TempDir dir;
    fs::create_directory("big");
    std::vector<std::string> names;
    for (int i = 299; i >= 0; --i) {
        std::string name = "n" + std::to_string(1000 + i) + std::string(120, 'x');
        dir.Write("big/" + name, std::string(static_cast<size_t>(i), 'z'));
        names.insert(names.begin(), name);
    }
    PlatDir* big = PlatDirOpen("big");
    ASSERT_NE(big, nullptr);
    PlatListing* listing = PlatDirList(big);
    PlatDirClose(big);
    ASSERT_NE(listing, nullptr);
    ASSERT_EQ(PlatListingCount(listing), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const PlatDirEntry* entry = PlatListingEntry(listing, i);
        EXPECT_EQ(entry->name, names[i]);
        EXPECT_EQ(entry->size, i) << names[i];
    }
    PlatListingFree(listing);
}

TEST(TreeEntries, LinksAreFollowedOnlyWhenAsked) {
    TempDir dir;
    dir.Write("outside/secret", "secret");
    dir.Write("tree/file", "plain");
    fs::create_directory("tree/sub");
    fs::create_symlink(fs::absolute("outside"), "tree/dirlink");
    fs::create_symlink(fs::absolute("outside/secret"), "tree/filelink");
    PlatDir* tree = PlatDirOpen("tree");
    ASSERT_NE(tree, nullptr);

    EXPECT_EQ(PlatDirOpenChild(tree, "dirlink", false), nullptr);
    EXPECT_EQ(PlatDirOpenChild(tree, "file", false), nullptr);
    for (const char* bad : {"", ".", "..", "sub/"})
        EXPECT_EQ(PlatDirOpenChild(tree, bad, true), nullptr) << bad;
    PlatDir* followed = PlatDirOpenChild(tree, "dirlink", true);
    ASSERT_NE(followed, nullptr);
    PlatFileId id{};
    ASSERT_EQ(PlatDirIdentify(followed, &id), 0);
    EXPECT_TRUE(Same(id, IdOf("outside")));
    char path[4096];
    ASSERT_EQ(PlatDirPath(followed, path, sizeof path), 0);
    EXPECT_EQ(fs::path(path), fs::canonical("outside"));
    PlatDirClose(followed);
    PlatDir* sub = PlatDirOpenChild(tree, "sub", false);
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(PlatDirIdentify(sub, &id), 0);
    EXPECT_TRUE(Same(id, IdOf("tree/sub")));
    PlatDirClose(sub);

    PlatDirEntry entry{};
    ASSERT_EQ(PlatStatEntryAt(tree, "filelink", false, &entry), 0);
    EXPECT_EQ(entry.kind, PlatEntryKind::Link);
    ASSERT_EQ(PlatStatEntryAt(tree, "filelink", true, &entry), 0);
    EXPECT_EQ(entry.kind, PlatEntryKind::File);
    EXPECT_TRUE(Same(entry.id, IdOf("outside/secret")));
    EXPECT_EQ(entry.size, 6u);
    EXPECT_EQ(PlatStatEntryAt(tree, "missing", true, &entry), -1);
    // Where a link leads: the target's id and canonical path, from one open.
    char where[4096];
    ASSERT_EQ(PlatResolveEntryAt(tree, "filelink", &entry, where, sizeof where), 0);
    EXPECT_EQ(entry.kind, PlatEntryKind::File);
    EXPECT_TRUE(Same(entry.id, IdOf("outside/secret")));
    EXPECT_EQ(fs::path(where), fs::canonical("outside/secret"));
    ASSERT_EQ(PlatResolveEntryAt(tree, "dirlink", &entry, where, sizeof where), 0);
    EXPECT_EQ(entry.kind, PlatEntryKind::Directory);
    EXPECT_EQ(fs::path(where), fs::canonical("outside"));
    fs::create_symlink("nowhere", "tree/dangling");
    EXPECT_EQ(PlatResolveEntryAt(tree, "dangling", &entry, where, sizeof where), -1);
    char text[4096];
    ASSERT_EQ(PlatReadLinkAt(tree, "filelink", text, sizeof text), 0);
    EXPECT_EQ(fs::path(text), fs::absolute("outside/secret"));
    EXPECT_EQ(PlatReadLinkAt(tree, "file", text, sizeof text), -1);
    EXPECT_EQ(PlatReadLinkAt(tree, "filelink", text, 4), -1);  // does not fit

    EXPECT_EQ(PlatOpenFileAt(tree, "filelink", false, &id), nullptr);
    PlatStream* stream = PlatOpenFileAt(tree, "filelink", true, &id);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(Same(id, IdOf("outside/secret")));
    PlatClose(stream);
    PlatDirClose(tree);
}

TEST(TreeEntries, OpensRegularFilesOnlyAndSaysWhichFile) {
    TempDir dir;
    dir.Write("tree/file", "contents");
    fs::create_directory("tree/sub");
    ASSERT_EQ(mkfifo("tree/pipe", 0600), 0);
    PlatDir* tree = PlatDirOpen("tree");
    ASSERT_NE(tree, nullptr);
    PlatFileId id{};
    PlatStream* stream = PlatOpenFileAt(tree, "file", false, &id);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(Same(id, IdOf("tree/file")));
    char buffer[16] = {};
    EXPECT_EQ(PlatRead(stream, buffer, sizeof buffer), 8u);
    EXPECT_STREQ(buffer, "contents");
    PlatClose(stream);
    // A pipe nobody writes would hold a blocking open up for ever.
    for (const char* refused : {"sub", "pipe", "missing", "..", "sub/x"})
        EXPECT_EQ(PlatOpenFileAt(tree, refused, true, &id), nullptr) << refused;
    PlatDirClose(tree);
}

// Paths are the directory's where it stands now, not where it was opened:
// after its parent is renamed, the handle's path and the paths of what it
// holds name the new place (where the host has no descriptor paths the
// backend walks up from the handle to find them). The root is "/".
TEST(TreeEntries, PathsFollowTheDirectoryWhereItMoves) {
    TempDir dir;
    dir.Write("tree/a/b/file", "x");
    ASSERT_EQ(mkfifo("tree/a/b/pipe", 0600), 0);
    fs::create_directory("tree/a/b/sub");
    PlatDir* tree = PlatDirOpen("tree");
    ASSERT_NE(tree, nullptr);
    PlatDir* a = PlatDirOpenChild(tree, "a", false);
    ASSERT_NE(a, nullptr);
    PlatDir* b = PlatDirOpenChild(a, "b", false);
    ASSERT_NE(b, nullptr);
    fs::rename("tree/a", "tree/moved");
    const fs::path now = fs::canonical("tree/moved/b");
    char path[4096];
    ASSERT_EQ(PlatDirPath(b, path, sizeof path), 0);
    EXPECT_EQ(fs::path(path), now);
    struct Case {
        const char* name;
        PlatEntryKind kind;
    } cases[] = {{"file", PlatEntryKind::File},
                 {"pipe", PlatEntryKind::Other},
                 {"sub", PlatEntryKind::Directory}};
    for (const Case& c : cases) {
        PlatDirEntry entry{};
        ASSERT_EQ(PlatResolveEntryAt(b, c.name, &entry, path, sizeof path), 0) << c.name;
        EXPECT_EQ(fs::path(path), now / c.name);
        EXPECT_EQ(entry.kind, c.kind) << c.name;
        EXPECT_TRUE(Same(entry.id, IdOf(now / c.name))) << c.name;
    }
    const size_t fits = now.string().size();
    EXPECT_EQ(PlatDirPath(b, path, fits), -1);  // no room for the NUL
    ASSERT_EQ(PlatDirPath(b, path, fits + 1), 0);
    EXPECT_EQ(fs::path(path), now);
    PlatDirEntry entry{};
    EXPECT_EQ(PlatResolveEntryAt(b, "file", &entry, path, fits + 5), -1);
    PlatDirClose(b);
    PlatDirClose(a);
    PlatDirClose(tree);
    PlatDir* root = PlatDirOpen("/");
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(PlatDirPath(root, path, sizeof path), 0);
    EXPECT_STREQ(path, "/");
    PlatDirClose(root);
}

// Where a link leads is answered for one object: another process turns the
// link from one file to another and back again and again, and every answer
// gives the id of the file its path names, never one's id with the other's
// path (an answer may fail instead). Without descriptor paths the backend
// reaches the two by separate calls and checks that they met the same file.
TEST(TreeEntries, ResolvedPathAndIdAreOfOneFileWhileTheLinkTurns) {
    TempDir dir;
    dir.Write("one/target", "1");
    dir.Write("two/target", "2");
    fs::create_directory("tree");
    const std::string targets[2] = {fs::absolute("one/target").string(),
                                    fs::absolute("two/target").string()};
    fs::create_symlink(targets[0], "tree/link");
    PlatDir* tree = PlatDirOpen("tree");
    ASSERT_NE(tree, nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (unsigned turn = 1;; ++turn) {
            unlink("tree/next");
            if (symlink(targets[turn % 2].c_str(), "tree/next") == 0)
                rename("tree/next", "tree/link");
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int rounds = 0;
    int answered = 0;
    int mixed = 0;
    for (; rounds < 3000 && std::chrono::steady_clock::now() < deadline; ++rounds) {
        PlatDirEntry entry{};
        char where[4096];
        if (PlatResolveEntryAt(tree, "link", &entry, where, sizeof where) != 0) continue;
        ++answered;
        if (!Same(entry.id, IdOf(where))) ++mixed;
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    PlatDirClose(tree);
    EXPECT_GE(rounds, 200);
    EXPECT_GE(answered, rounds / 10) << "the link must still be resolved most of the time";
    EXPECT_EQ(mixed, 0) << "of " << answered << " answers in " << rounds << " rounds";
}

TEST(TreeEntries, CurrentDirectoryMovesToTheHandle) {
    TempDir dir;
    dir.Write("tree/here", "x");
    PlatDir* tree = PlatDirOpen("tree");
    ASSERT_NE(tree, nullptr);
    fs::path before = fs::current_path();
    ASSERT_EQ(PlatSetCurrentDirectory(tree), 0);
    EXPECT_TRUE(fs::exists("here"));
    fs::current_path(before);
    PlatDirClose(tree);
}

}  // namespace
}  // namespace arq
