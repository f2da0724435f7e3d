// What the tests of the writers' lock need around a real process: holding an
// archive's lock the way a writing session does (an exclusive flock on an
// open file), and seeing in /proc/locks that another process waits for it.
#ifndef ARQ_TESTS_SUPPORT_ARCHIVE_LOCK_H
#define ARQ_TESTS_SUPPORT_ARCHIVE_LOCK_H

#include <sys/types.h>

#include <filesystem>

namespace arq::testing {

// Holds an exclusive lock on the file at path (opened once, so the lock stays
// with that file whatever later happens to its name) until Release or the end.
class HeldLock {
  public:
    explicit HeldLock(const std::filesystem::path& path);
    ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    bool held() const { return held_; }
    ino_t inode() const { return inode_; }
    void Release();
    // In a child forked while the lock is held: the child's copy of the file
    // would keep the lock after the parent releases it, so it lets go of it.
    void DropInChild();

  private:
    int fd_ = -1;
    bool held_ = false;
    ino_t inode_ = 0;
};

// Waits until /proc/locks shows process pid blocked on a lock of the file
// with that inode. False when it does not within a generous bound (the process
// ended, or never asked), so a broken lock fails the test instead of hanging it.
bool WaitUntilBlockedOnLock(pid_t pid, ino_t inode);

}  // namespace arq::testing

#endif
