// Listing an open directory by its descriptor: a fresh open of "." below the
// handle (its own read position), each entry's kind from the directory itself
// or from a stat that never follows a link, so a listing cannot be led
// anywhere the handle does not stand for.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/platform.h"
#include "posix_internal.h"

namespace arq {

namespace {

bool Addressable(const char* name) {
    return std::strchr(name, '\\') == nullptr && std::strchr(name, ':') == nullptr;
}

uint16_t KindOf(int fd, const dirent* entry) {
    switch (entry->d_type) {
        case DT_REG:
            return 0x8000;
        case DT_DIR:
            return 0x4000;
        case DT_UNKNOWN:
            break;
        default:
            return 0;
    }
    struct stat info;
    if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    return S_ISREG(info.st_mode) ? 0x8000 : S_ISDIR(info.st_mode) ? 0x4000 : 0;
}

}  // namespace

int PlatDirList(PlatDir* dir, bool (*visit)(const PlatDirEntry* entry, void* context),
                void* context) {
    if (dir == nullptr || visit == nullptr || posix::FaultHit(PlatFaultOp::Open)) return -1;
    int fd = openat(posix::DirectoryDescriptor(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    DIR* stream = fdopendir(fd);
    if (stream == nullptr) {
        close(fd);
        return -1;
    }
    for (;;) {
        const dirent* entry = readdir(stream);
        if (entry == nullptr) break;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || !Addressable(name))
            continue;
        PlatDirEntry found;
        std::memset(&found, 0, sizeof found);
        std::memcpy(found.name, name, strnlen(name, sizeof found.name - 1));
        found.mode = KindOf(dirfd(stream), entry);
        if (!visit(&found, context)) break;
    }
    closedir(stream);
    return 0;
}

}  // namespace arq
