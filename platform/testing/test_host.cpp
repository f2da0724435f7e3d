// Host services for the launcher's end-to-end tests, on POSIX: fork and exec
// with the environment changed and the output sent to files, flock, waiting
// for a file, mkfifo, chown.
#include "test_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace arq::testhost {

namespace {

// Starts real processes and sets up the files, locks, mounts and owners that end-to-end tests
// need, reporting failure through return values. Run changes the environment, forks, restores it,
// waits and then reads the child's output files back through this helper, which gives an empty
// string for a file it cannot open. HoldLock pairs with ReleaseLock, MountSmallDisk with
// UnmountSmallDisk, and StartExchange with StopRace, which must be called to end and reap the
// helper process.
std::string ReadBack(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs in the child between fork and exec: only calls that are safe there
// after the parent prepared every string.
[[noreturn]] void StartChild(const Command& command, char** argv) {
    // Set-up failures leave with 126 and a failed execv with 127, so a test can tell them apart in
    // exitStatus, unless the program itself uses these values.
    if (!command.workingDirectory.empty() && chdir(command.workingDirectory.c_str()) != 0)
        _exit(126);
    int out = open(command.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = open(command.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // dup2 gives descriptors 1 and 2 without the close-on-exec flag, so they survive execv while
    // out and err themselves are closed by it.
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    execv(argv[0], argv);
    _exit(127);
}

}  // namespace

Outcome Run(const Command& command) {
    std::vector<std::string> arguments = {command.program};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings held by arguments, so that vector must not change until
    // the child has been forked.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The environment is changed in the parent around the fork, so the child
    // needs no allocation; the test's own is restored right after.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const auto& [name, value] : command.environment) {
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    pid_t child = fork();
    if (child == 0) StartChild(command, argv.data());
    // Restores in reverse so that a name listed twice ends right: its second entry saved the first
    // entry's value, and its first entry, undone last, saved the original.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
    Outcome outcome = {-1, "", ""};
    if (child < 0) return outcome;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return outcome;
    }
    // A program ended by a signal has no exit status and keeps the -1 set above; its output is
    // still read.
    if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
    outcome.output = ReadBack(command.outputFile);
    outcome.errors = ReadBack(command.errorFile);
    return outcome;
}

int HoldLock(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // LOCK_NB makes a lock held elsewhere fail at once instead of blocking the test.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void ReleaseLock(int lock) {
    // Closing the descriptor drops the lock. O_CLOEXEC at the open keeps programs started by Run
    // from holding a copy of it past their exec.
    if (lock >= 0) close(lock);
}

bool WaitForFile(const std::filesystem::path& file) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool MountSmallDisk(const std::string& directory, unsigned long bytes) {
    std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    return mount("tmpfs", directory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

void UnmountSmallDisk(const std::string& directory) {
    // MNT_DETACH takes the mount out of the tree even while something still has files open on it.
    umount2(directory.c_str(), MNT_DETACH);
}

bool MakeFifo(const std::string& path) {
    return mkfifo(path.c_str(), 0600) == 0;
}

bool ChangeOwner(const std::string& path, unsigned user, unsigned group) {
    return chown(path.c_str(), static_cast<uid_t>(user), static_cast<gid_t>(group)) == 0;
}

bool ChangeLinkOwner(const std::string& link, unsigned user, unsigned group) {
    return lchown(link.c_str(), static_cast<uid_t>(user), static_cast<gid_t>(group)) == 0;
}

unsigned CurrentUser() {
    return static_cast<unsigned>(geteuid());
}

unsigned CurrentUmask() {
    // The mask can only be read by setting another, so 022 applies to the whole process until the
    // next line puts the old one back.
    mode_t mask = umask(022);
    umask(mask);
    return static_cast<unsigned>(mask);
}

namespace {

// Written by the signal handler and polled by the loop; volatile sig_atomic_t makes that access
// well defined.
volatile sig_atomic_t raceStopped = 0;

void StopRacing(int) {
    raceStopped = 1;
}

}  // namespace

Race StartExchange(const std::string& first, const std::string& second) {
    int report[2];
    if (pipe(report) != 0) return Race{-1, -1};
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        signal(SIGTERM, StopRacing);
        long rounds = 0;
        while (raceStopped == 0) {
            // RENAME_EXCHANGE swaps both names in one step, so neither is ever absent in between.
            // Failed attempts are retried and not counted.
            if (renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0)
                ++rounds;
        }
        ssize_t ignored = write(report[1], &rounds, sizeof rounds);
        (void)ignored;
        // _exit skips the exit handlers and stdio buffers copied from the test by fork, which
        // would otherwise run or be written twice.
        _exit(0);
    }
    // The parent must drop its write end, or the read in StopRace would wait forever when the
    // child ends without reporting.
    close(report[1]);
    if (child < 0) {
        close(report[0]);
        return Race{-1, -1};
    }
    return Race{child, report[0]};
}

long StopRace(Race race) {
    if (race.pid < 0) return -1;
    kill(race.pid, SIGTERM);
    long rounds = -1;
    // Blocks until the child has left its loop and written its count. A child ended before its
    // handler was in place writes nothing, so the read gets 0 bytes and the answer is -1.
    ssize_t got = read(race.report, &rounds, sizeof rounds);
    close(race.report);
    waitpid(race.pid, nullptr, 0);
    return got == sizeof rounds ? rounds : -1;
}

}  // namespace arq::testhost
