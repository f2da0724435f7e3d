// The lock holder and the /proc/locks watch of the writers' lock tests.
#include "archive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace arq::testing {

HeldLock::HeldLock(const std::filesystem::path& path) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd_ < 0 || fstat(fd_, &info) != 0) return;
    inode_ = info.st_ino;
    held_ = flock(fd_, LOCK_EX) == 0;
}

HeldLock::~HeldLock() {
    Release();
}

void HeldLock::Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    held_ = false;
}

void HeldLock::DropInChild() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

namespace {

// A line of /proc/locks for a waiter reads "N: -> FLOCK  ADVISORY  WRITE PID
// MAJ:MIN:INODE START END".
bool Blocked(pid_t pid, ino_t inode) {
    std::ifstream locks("/proc/locks");
    const std::string who = " " + std::to_string(pid) + " ";
    const std::string what = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(who) != std::string::npos &&
            line.find(what) != std::string::npos)
            return true;
    return false;
}

// Gone, or a zombie waiting for its parent: it will never ask again.
bool Ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    size_t close = text.rfind(") ");
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

}  // namespace

bool WaitUntilBlockedOnLock(pid_t pid, ino_t inode) {
    // Polled, not timed: the bound only keeps a broken build from hanging.
    for (int round = 0; round < 20000; ++round) {
        if (Blocked(pid, inode)) return true;
        if (Ended(pid)) return false;
        usleep(1000);
    }
    return false;
}

}  // namespace arq::testing
