// Directory search: the regular files of one directory, listed at once and
// sorted by name so archives come out the same on every run. Names keep the
// directory's own spelling; names starting with '.' are marked hidden.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/search_list.h"
#include "posix_internal.h"

namespace arq {

namespace {

// A name the library's own form cannot carry: '\' would split it, ':' would
// read as a drive.
bool Addressable(const char* name) {
    return std::strchr(name, '\\') == nullptr && std::strchr(name, ':') == nullptr;
}

// Lists the directory open at fd (taken over); null when it cannot be read
// or memory fails.
PlatSearch* List(int fd) {
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return nullptr;
    }
    // The descriptor may be a copy of an open directory handle's, which shares
    // its position with every other copy: a listing made before leaves it at
    // the end, and this one must start at the beginning all the same.
    rewinddir(dir);
    PlatSearch* search = search_list::Make();
    while (search != nullptr) {
        const dirent* entry = readdir(dir);
        if (entry == nullptr) break;
        struct stat info;
        // stat follows a link: a link to a regular file is listed, a link to
        // a directory is not.
        if (!Addressable(entry->d_name) || fstatat(dirfd(dir), entry->d_name, &info, 0) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        PlatFindData data;
        std::memset(&data, 0, sizeof data);
        // d_name holds at most 255 bytes and a NUL, which is exactly what name holds.
        std::memcpy(data.name, entry->d_name, strnlen(entry->d_name, sizeof data.name - 1));
        data.hidden = entry->d_name[0] == '.';
        StatRecord record;
        posix::FillStatRecord(info, &record);
        data.size = record.size;
        data.modTime = record.modTime;
        if (!search_list::Add(search, data)) {
            search_list::Release(search);
            search = nullptr;
        }
    }
    closedir(dir);
    return search;
}

}  // namespace

PlatSearch* PlatFindFirst(const char* directory, PlatFindData* data) {
    if (directory == nullptr || data == nullptr) return nullptr;
    // The directory is named with a trailing separator, or is the current one.
    char where[posix::HOST_PATH_SIZE + 2];
    size_t length = std::strlen(directory);
    if (length + 2 > sizeof where) return nullptr;
    std::memcpy(where, directory, length);
    bool named = length != 0 && (directory[length - 1] == '\\' || directory[length - 1] == '/');
    if (length == 0 || directory[length - 1] == ':') where[length++] = '.';
    if (!named) where[length++] = '\\';
    where[length] = '\0';
    posix::Resolved resolved;
    if (posix::ResolveName(where, &resolved) != posix::Resolution::Ok) {
        posix::ReleaseResolved(&resolved);
        return nullptr;
    }
    int fd = resolved.dirfd;
    resolved.dirfd = -1;
    return search_list::Start(List(fd), data);
}

}  // namespace arq
