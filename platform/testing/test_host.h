// Host services for end-to-end tests of the launcher: run a program with a
// chosen environment and capture what it prints, hold a lock file as another
// running copy would, wait for a file a started program makes, race a run
// with a process that swaps names, make a FIFO, change a file's owner, and
// ask who we are, mount a small disk.
#ifndef ARQ_PLATFORM_TESTING_TEST_HOST_H
#define ARQ_PLATFORM_TESTING_TEST_HOST_H

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace arq::testhost {

struct Command {
    std::string program;
    std::vector<std::string> arguments;
    // Environment changes over the test's own: a value sets, nullopt removes.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    std::string workingDirectory;  // empty: the test's
    std::string outputFile;        // where stdout and stderr go (files, not pipes:
    std::string errorFile;         // a detached child may keep them open)
};

struct Outcome {
    int exitStatus;  // the program's exit status, or -1 when it did not exit normally
    std::string output;
    std::string errors;
};

// Runs the program to its end. Output and errors are read back from the files.
Outcome Run(const Command& command);

// Takes an exclusive lock on the file (created if missing); -1 when it is held
// elsewhere or cannot be opened. ReleaseLock closes it.
int HoldLock(const std::string& path);
void ReleaseLock(int lock);

// True once the file exists; false when it has not appeared within 30 seconds
// (a program that hangs fails its test instead of stopping the suite).
bool WaitForFile(const std::filesystem::path& file);

// A helper process that attacks while a test runs: it exchanges two names
// (a directory and a link, two directories) again and again, as someone who
// may rename in their parent directory would, until StopRace ends it and
// answers how many exchanges it made.
struct Race {
    int pid;
    int report;
};
Race StartExchange(const std::string& first, const std::string& second);
long StopRace(Race race);

// Mounts a fresh tmpfs of `bytes` on directory (which must exist), so a test
// can fill a real disk; false when this process may not mount one (not root,
// or a container without the right). UnmountSmallDisk takes it away again.
bool MountSmallDisk(const std::string& directory, unsigned long bytes);
void UnmountSmallDisk(const std::string& directory);

bool MakeFifo(const std::string& path);
bool ChangeOwner(const std::string& path, unsigned user, unsigned group);
bool ChangeLinkOwner(const std::string& link, unsigned user, unsigned group);  // the link itself
unsigned CurrentUser();
unsigned CurrentUmask();

}  // namespace arq::testhost

#endif
