// Writers at once on one archive, as users start them: real arq processes
// released together. Every update is either in the archive or refused with
// the plain-word message and status 1, never lost with status 0; --wait never
// gives up; readers started alongside always read a complete archive; and no
// process removes a file it did not make, such as temp-like names that a third
// party put into the archive's directory before and during the runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "arq_runner.h"
#include "tests/support/archive_lock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace arq::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* BUSY_MESSAGE =
    "arq: cannot change pack.arq: the archive is being changed by another process (try again, "
    "or give --wait to wait for it)\n";
constexpr const char* PLANTED = "a file of somebody else's\n";

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// "CX" + five digits + ".$$$" in any letter case: the names temporary files take.
bool TempLike(const std::string& name) {
    if (name.size() != 11 || Upper(name.substr(0, 2)) != "CX" || name.substr(7) != ".$$$")
        return false;
    for (size_t i = 2; i < 7; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

std::set<std::string> TempLikeNames(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        if (TempLike(entry.path().filename().string())) names.insert(entry.path().filename());
    return names;
}

bool Plant(const fs::path& file) {
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool written =
        write(fd, PLANTED, std::strlen(PLANTED)) == static_cast<ssize_t>(std::strlen(PLANTED));
    close(fd);
    return written;
}

// The third party: whenever a temporary name in directory is freed (renamed
// away or removed), it puts a file of its own there at once, and lists every
// such name in the file list. Runs in a process of its own until stopped.
class Planter {
  public:
    Planter(const fs::path& directory, const fs::path& list) {
        int stop[2];
        if (pipe2(stop, O_CLOEXEC) != 0) return;
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(stop[1]);
            close(ready[0]);
            Run(directory, list, stop[0], ready[1]);
            _exit(0);
        }
        close(stop[0]);
        close(ready[1]);
        stop_ = stop[1];
        char byte = 0;
        started_ = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~Planter() { Stop(); }
    bool started() const { return started_; }
    // Stops the planter and waits for it; true when it ended cleanly.
    bool Stop() {
        if (pid_ <= 0) return false;
        close(stop_);
        int status = -1;
        bool ended = waitpid(pid_, &status, 0) == pid_;
        pid_ = -1;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    static void Run(const fs::path& directory, const fs::path& list, int stop, int ready) {
        int watch = inotify_init1(IN_CLOEXEC);
        if (watch < 0 || inotify_add_watch(watch, directory.c_str(), IN_MOVED_FROM | IN_DELETE) < 0)
            _exit(1);
        std::FILE* out = std::fopen(list.c_str(), "w");
        if (out == nullptr) _exit(1);
        (void)!write(ready, "r", 1);
        close(ready);
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            pollfd fds[2] = {{watch, POLLIN, 0}, {stop, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) _exit(1);
            if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) break;
            if ((fds[0].revents & POLLIN) == 0) continue;
            ssize_t got = read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                std::string name = event->len > 0 ? event->name : "";
                if (TempLike(name) && Plant(directory / name))
                    std::fprintf(out, "%s\n", name.c_str());
            }
        }
        std::fclose(out);
    }

    int pid_ = -1;
    int stop_ = -1;
    bool started_ = false;
};

std::set<std::string> ReadList(const fs::path& list) {
    std::set<std::string> names;
    std::FILE* in = std::fopen(list.c_str(), "r");
    if (in == nullptr) return names;
    char line[64];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        std::string name = line;
        if (!name.empty() && name.back() == '\n') name.pop_back();
        names.insert(name);
    }
    std::fclose(in);
    return names;
}

// Every file below out with its bytes, by path relative to out.
std::map<std::string, std::string> FilesBelow(const fs::path& out) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(out))
        if (entry.is_regular_file())
            found[fs::relative(entry.path(), out).generic_string()] = ReadFileBytes(entry.path());
    return found;
}

struct Writer {
    std::string file;  // what it adds
    bool wait;
    ArqRun run;
};

constexpr int PAIRS = 50;

TEST(ConcurrentWriters, EveryUpdateIsInTheArchiveOrRefused) {
    TempDir dir;
    fs::create_directory("work");
    fs::current_path("work");
    const fs::path work = dir.path() / "work";
    dir.Write("work/base.txt", Text(30000, "base"));
    ASSERT_EQ(RunArq({"create", "--dos-names", "pack.arq", "base.txt"}).status, 0);

    // Names a writer may well try first, taken beforehand by someone else
    // (some in lower case, which the library counts as the same name).
    std::set<std::string> planted;
    for (unsigned n = 0; n < 65536; n += 37) {
        char name[16];
        std::snprintf(name, sizeof name, n % 3 == 0 ? "cx%05u.$$$" : "CX%05u.$$$", n);
        ASSERT_TRUE(Plant(work / name)) << name;
        planted.insert(name);
    }
    Planter planter(work, dir.path() / "planted.list");
    ASSERT_TRUE(planter.started());

    std::vector<Writer> writers;
    int refused = 0;
    for (int pair = 0; pair < PAIRS; ++pair) {
        // Both fail at once, both wait, or one of each.
        bool waits[2] = {pair % 4 == 1 || pair % 4 == 2, pair % 4 == 1 || pair % 4 == 3};
        StartGate gate;
        ArqProcess started[2];
        for (int side = 0; side < 2; ++side) {
            Writer writer{std::string(side == 0 ? "a" : "b") + std::to_string(pair) + ".txt",
                          waits[side],
                          {}};
            dir.Write("work/" + writer.file, Text(20000 + 1000 * side, writer.file));
            std::vector<std::string> args = {"add", "--dos-names", "pack.arq", writer.file};
            if (writer.wait) args.insert(args.begin() + 1, "--wait");
            started[side] = ArqProcess::Start(args, &gate);
            writers.push_back(writer);
        }
        // A reader alongside sees the old or the new archive, always whole.
        ArqProcess reader = ArqProcess::Start({"test", "-q", "pack.arq"}, &gate);
        gate.Open();
        for (int side = 0; side < 2; ++side) {
            Writer& writer = writers[writers.size() - 2 + static_cast<size_t>(side)];
            writer.run = started[side].Finish();
            if (writer.run.status != 0) ++refused;
        }
        ArqRun read = reader.Finish();
        EXPECT_EQ(read.status, 0) << "pair " << pair << ": " << read.err;
    }
    ASSERT_TRUE(planter.Stop());
    std::set<std::string> replanted = ReadList(dir.path() / "planted.list");

    std::map<std::string, std::string> expected = {{"BASE.TXT", Text(30000, "base")}};
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.file + (writer.wait ? " (--wait)" : ""));
        if (writer.run.status == 0) {
            EXPECT_EQ(writer.run.out, "pack.arq: added 1 file\n");
            expected[Upper(writer.file)] = ReadFileBytes(work / writer.file);
        } else {
            EXPECT_FALSE(writer.wait) << "a waiting writer gave up";
            EXPECT_EQ(writer.run.status, 1);
            EXPECT_EQ(writer.run.err, BUSY_MESSAGE);
        }
    }
    ArqRun extract = RunArq({"extract", "pack.arq", "-d", (dir.path() / "out").string()});
    ASSERT_EQ(extract.status, 0) << extract.err;
    std::map<std::string, std::string> found = FilesBelow(dir.path() / "out");
    for (const auto& [name, bytes] : expected)
        EXPECT_TRUE(found.count(name) != 0 && found[name] == bytes)
            << name << ": an update that succeeded is missing or wrong";
    for (const auto& entry : found)
        EXPECT_EQ(expected.count(entry.first), 1u)
            << entry.first << ": an update that was refused is in the archive";

    // Temporary names left are exactly the third party's files, untouched.
    std::set<std::string> theirs = planted;
    theirs.insert(replanted.begin(), replanted.end());
    EXPECT_EQ(TempLikeNames(work), theirs);
    for (const std::string& name : theirs) EXPECT_EQ(ReadFileBytes(work / name), PLANTED) << name;

    std::printf("%d pairs: %d of %zu updates refused as busy, %zu names freed and taken over\n",
                PAIRS, refused, writers.size(), replanted.size());
}

enum class Race { Adds, WaitingAdds, Creates };

struct NewArchiveCase {
    const char* what;
    Race race;
};

// Names in directory that the library would take for pack.arq.
int ArchiveSpellings(const fs::path& directory) {
    int found = 0;
    for (const auto& entry : fs::directory_iterator(directory))
        if (Upper(entry.path().filename().string()) == "PACK.ARQ") ++found;
    return found;
}

// Two writers that both find no archive make one between them: both adds end
// up in it, or one is refused as busy; of two creates exactly one succeeds
// and the other says the archive exists or is being changed.
TEST(ConcurrentWriters, TwoWritersMakingOneNewArchive) {
    const NewArchiveCase cases[] = {
        {"add and add", Race::Adds},
        {"add --wait twice", Race::WaitingAdds},
        {"create and create", Race::Creates},
    };
    constexpr int ROUNDS = 10;
    TempDir dir;
    dir.Write("a.txt", Text(20000, "a"));
    dir.Write("b.txt", Text(20000, "b"));
    for (const NewArchiveCase& c : cases) {
        for (int round = 0; round < ROUNDS; ++round) {
            SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
            fs::remove(dir.path() / "pack.arq");
            StartGate gate;
            ArqProcess started[2];
            for (int side = 0; side < 2; ++side) {
                std::vector<std::string> args = {c.race == Race::Creates ? "create" : "add",
                                                 "pack.arq", side == 0 ? "a.txt" : "b.txt"};
                if (c.race == Race::WaitingAdds) args.insert(args.begin() + 1, "--wait");
                started[side] = ArqProcess::Start(args, &gate);
            }
            gate.Open();
            ArqRun runs[2] = {started[0].Finish(), started[1].Finish()};
            ArqRun listed = RunArq({"list", "--json", "pack.arq"});
            ASSERT_EQ(listed.status, 0) << listed.err;
            EXPECT_EQ(ArchiveSpellings(dir.path()), 1);
            EXPECT_TRUE(TempLikeNames(dir.path()).empty());
            int succeeded = 0;
            for (int side = 0; side < 2; ++side) {
                const ArqRun& run = runs[side];
                bool in =
                    listed.out.find(side == 0 ? "\"a.txt\"" : "\"b.txt\"") != std::string::npos;
                EXPECT_EQ(in, run.status == 0) << run.err;
                if (run.status == 0) {
                    ++succeeded;
                    continue;
                }
                EXPECT_NE(c.race, Race::WaitingAdds) << run.err;
                EXPECT_EQ(run.status, 1);
                bool explained = run.err == BUSY_MESSAGE ||
                                 (c.race == Race::Creates &&
                                  run.err.find("pack.arq exists already") != std::string::npos);
                EXPECT_TRUE(explained) << run.err;
            }
            // Whoever holds the lock finishes; a create finds the other's archive.
            if (c.race == Race::Creates)
                EXPECT_EQ(succeeded, 1);
            else
                EXPECT_GE(succeeded, c.race == Race::WaitingAdds ? 2 : 1);
        }
    }
}

struct HeldCase {
    std::vector<std::string> args;
    bool waits;
    std::set<std::string> entriesAfter;  // listed once the lock is let go
};

// While the archive's lock is held, a writer without --wait is refused at
// once with the message, the archive untouched; a reader goes ahead; one with
// --wait blocks (seen in /proc/locks) and does its work once the lock is free.
TEST(ConcurrentWriters, HeldLockRefusesOrMakesWait) {
    const HeldCase cases[] = {
        {{"add", "--dos-names", "pack.arq", "new.txt"}, false, {"OLD.TXT", "KEEP.TXT"}},
        {{"delete", "pack.arq", "old.txt"}, false, {"OLD.TXT", "KEEP.TXT"}},
        {{"create", "--dos-names", "--force", "pack.arq", "new.txt"},
         false,
         {"OLD.TXT", "KEEP.TXT"}},
        {{"add", "--dos-names", "--wait", "pack.arq", "new.txt"},
         true,
         {"OLD.TXT", "KEEP.TXT", "NEW.TXT"}},
        {{"delete", "--wait", "pack.arq", "old.txt"}, true, {"KEEP.TXT"}},
    };
    TempDir dir;
    dir.Write("old.txt", "old\n");
    dir.Write("keep.txt", "keep\n");
    dir.Write("new.txt", "new\n");
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        fs::remove(dir.path() / "pack.arq");
        ASSERT_EQ(RunArq({"create", "--dos-names", "pack.arq", "old.txt", "keep.txt"}).status, 0);
        const std::string before = ReadFileBytes(dir.path() / "pack.arq");
        HeldLock lock(dir.path() / "pack.arq");
        ASSERT_TRUE(lock.held());
        ArqProcess writer = ArqProcess::Start(c.args);
        if (c.waits) {
            EXPECT_TRUE(WaitUntilBlockedOnLock(writer.pid, lock.inode()));
        } else {
            ArqRun run = writer.Finish();
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, BUSY_MESSAGE);
        }
        EXPECT_EQ(ReadFileBytes(dir.path() / "pack.arq"), before);
        ArqRun list = RunArq({"list", "pack.arq"});
        EXPECT_EQ(list.status, 0) << list.err;
        lock.Release();
        if (c.waits) {
            ArqRun run = writer.Finish();
            EXPECT_EQ(run.status, 0) << run.err;
        }
        ArqRun after = RunArq({"list", "--json", "pack.arq"});
        std::set<std::string> entries;
        for (const char* name : {"OLD.TXT", "KEEP.TXT", "NEW.TXT"})
            if (after.out.find("\"name\": \"" + std::string(name) + "\"") != std::string::npos)
                entries.insert(name);
        EXPECT_EQ(entries, c.entriesAfter);
        EXPECT_TRUE(TempLikeNames(dir.path()).empty());
    }
}

}  // namespace
}  // namespace arq::testing
