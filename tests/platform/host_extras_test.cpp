// The POSIX backends' own answers where Linux's calls are not used: the
// program that a start name leads to (as exec would find it), the running
// program's own file from the name noted at its start, and random bytes.
#include "platform/host_extras.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace arq {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void Executable(const TempDir& dir, const std::string& relative, bool mayRun) {
    dir.Write(relative, "#!/bin/sh\n");
    fs::permissions(dir.path() / relative,
                    mayRun ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

// Each start name leads where exec would have gone: a name with a '/' from
// the current directory, a bare name along the search list, past what may
// not be run, directories and missing entries, an empty entry meaning ".";
// links come out resolved.
TEST(HostExtras, StartNameLeadsWhereExecWouldGo) {
    TempDir dir;
    Executable(dir, "bin/tool", true);
    Executable(dir, "plain/tool", false);  // no execute bit: exec passes it by
    Executable(dir, "local", true);
    fs::create_directories(dir.path() / "dirs/tool");
    fs::create_symlink(dir.path() / "bin/tool", dir.path() / "linked");
    const std::string bin = (dir.path() / "bin").string();
    const std::string plain = (dir.path() / "plain").string();
    const std::string dirs = (dir.path() / "dirs").string();
    const std::string root = fs::canonical(dir.path()).string();
    struct Case {
        const char* argv0;
        std::string searchList;
        std::string expected;  // empty: not found
    } cases[] = {
        {"./bin/tool", "", root + "/bin/tool"},
        {"bin/../bin/tool", "/nonexistent", root + "/bin/tool"},
        {"tool", "/nonexistent:" + plain + ":" + dirs + ":" + bin, root + "/bin/tool"},
        {"tool", plain + ":" + dirs, ""},
        {"local", bin + "::/nonexistent", root + "/local"},
        {"local", bin, ""},
        {"linked", "/nonexistent:.", root + "/bin/tool"},
        {"./missing", bin, ""},
        {"", bin, ""},
    };
    for (const Case& c : cases) {
        char path[4096] = "unchanged";
        bool found = posix::FindStartedProgram(c.argv0, c.searchList.c_str(), path, sizeof path);
        EXPECT_EQ(found, !c.expected.empty()) << c.argv0 << " in " << c.searchList;
        if (found) {
            EXPECT_EQ(std::string(path), c.expected) << c.argv0 << " in " << c.searchList;
        }
    }
    char small[8];
    EXPECT_FALSE(posix::FindStartedProgram("./bin/tool", nullptr, small, sizeof small));
}

// The program's own file is known after the current directory moves on:
// the name noted at the start is resolved when it is noted (on a build
// without /proc/self/exe this is the only way the program finds itself).
TEST(HostExtras, OwnFileIsKnownAfterTheDirectoryChanges) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path started = fs::current_path();
    fs::current_path(self.parent_path());
    posix::NoteStartedAs(("./" + self.filename().string()).c_str());
    fs::current_path(started);
    TempDir elsewhere;
    char path[4096];
    ASSERT_TRUE(posix::StartedProgramPath(path, sizeof path));
    EXPECT_EQ(fs::path(path), fs::canonical(self));
    char small[4];
    EXPECT_FALSE(posix::StartedProgramPath(small, sizeof small));
}

// Random bytes are filled in, and differ from one call to the next.
TEST(HostExtras, RandomBytesDifferEachCall) {
    unsigned char first[16] = {};
    unsigned char second[16] = {};
    ASSERT_TRUE(posix::RandomBytes(first, sizeof first));
    ASSERT_TRUE(posix::RandomBytes(second, sizeof second));
    EXPECT_NE(std::string(first, first + 16), std::string(16, '\0'));
    EXPECT_NE(std::string(first, first + 16), std::string(second, second + 16));
}

// In a root without the kernel's device, what someone planted at
// /dev/urandom (a file of known bytes, or a link to one) is never taken for
// random bytes: the answer is no bytes, or bytes of the kernel's own.
TEST(HostExtras, PlantedRandomDeviceIsNeverRead) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for chroot";
    const std::string planted(16, 'A');
    for (bool asLink : {false, true}) {
        TempDir dir;
        fs::create_directories(dir.path() / "root/dev");
        if (asLink) {
            dir.Write("root/known", planted);
            fs::create_symlink("/known", dir.path() / "root/dev/urandom");
        } else {
            dir.Write("root/dev/urandom", planted);
        }
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (chroot((dir.path() / "root").c_str()) != 0 || chdir("/") != 0) _exit(2);
            unsigned char bytes[16] = {};
            bool answered = posix::RandomBytes(bytes, sizeof bytes);
            _exit(answered && std::string(bytes, bytes + 16) == planted ? 1 : 0);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << (asLink ? "link" : "file");
        EXPECT_EQ(WEXITSTATUS(status), 0) << (asLink ? "a link" : "a file") << " was read";
    }
}

}  // namespace
}  // namespace arq
