// Buffered streams over stdio. A stream remembers whether it last read or
// wrote, so a switch between the two repositions first as stdio requires;
// every stream is close-on-exec, so a started program inherits none.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "posix_internal.h"

namespace arq {

enum class LastOp { None, Read, Write };

struct PlatStream {
    FILE* file;
    LastOp last;
};

namespace {

PlatStream* Wrap(FILE* file) {
    auto* stream = static_cast<PlatStream*>(std::malloc(sizeof(PlatStream)));
    if (stream == nullptr) {
        std::fclose(file);
        return nullptr;
    }
    stream->file = file;
    stream->last = LastOp::None;
    return stream;
}

void BeforeRead(PlatStream* stream) {
    if (stream->last == LastOp::Write) std::fflush(stream->file);
    stream->last = LastOp::Read;
}

void BeforeWrite(PlatStream* stream) {
    if (stream->last == LastOp::Read) std::fseek(stream->file, 0, SEEK_CUR);
    stream->last = LastOp::Write;
}

bool IsDirectoryStream(FILE* file) {
    struct stat info;
    return fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

PlatStream* PlatOpen(const char* name, const char* mode) {
    if (posix::FaultHit(PlatFaultOp::Open)) return nullptr;
    if (name == nullptr || mode == nullptr) return nullptr;
    char host[posix::HOST_PATH_SIZE];
    if (posix::HostPath(name, host, sizeof host) != posix::Lookup::Found) return nullptr;
    // "e": close-on-exec.
    char hostMode[8];
    size_t length = std::strlen(mode);
    if (length + 2 > sizeof hostMode) return nullptr;
    std::memcpy(hostMode, mode, length);
    hostMode[length] = 'e';
    hostMode[length + 1] = '\0';
    FILE* file = std::fopen(host, hostMode);
    if (file == nullptr) return nullptr;
    // A directory opens for reading on this host; as a file it does not exist.
    if (IsDirectoryStream(file)) {
        std::fclose(file);
        return nullptr;
    }
    return Wrap(file);
}

PlatStream* PlatCreateExclusive(const char* name, bool* exists) {
    bool taken = false;
    PlatStream* stream = nullptr;
    char host[posix::HOST_PATH_SIZE];
    if (posix::FaultHit(PlatFaultOp::CreateExclusive) || name == nullptr) {
        // refused
    } else if (posix::Lookup found = posix::HostPath(name, host, sizeof host);
               found != posix::Lookup::Found) {
        taken = found == posix::Lookup::Ambiguous;
    } else {
        // O_EXCL refuses any existing name, a symbolic link (even a dangling
        // one) included, so the file made is always a new one of our own.
        int fd = open(host, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            taken = errno == EEXIST;
        } else if (FILE* file = fdopen(fd, "w+b"); file == nullptr) {
            close(fd);
            unlink(host);
        } else {
            stream = Wrap(file);
        }
    }
    if (exists != nullptr) *exists = taken;
    return stream;
}

int PlatClose(PlatStream* stream) {
    if (stream == nullptr) return -1;
    bool failed = posix::FaultHit(PlatFaultOp::Close);
    if (std::fclose(stream->file) != 0) failed = true;
    std::free(stream);
    return failed ? -1 : 0;
}

size_t PlatRead(PlatStream* stream, void* buffer, size_t count) {
    if (stream == nullptr || buffer == nullptr) return 0;
    if (posix::FaultHit(PlatFaultOp::Read)) return 0;
    BeforeRead(stream);
    return std::fread(buffer, 1, count, stream->file);
}

size_t PlatWrite(PlatStream* stream, const void* buffer, size_t count) {
    if (stream == nullptr || buffer == nullptr) return 0;
    if (posix::FaultHit(PlatFaultOp::Write)) return 0;
    BeforeWrite(stream);
    return std::fwrite(buffer, 1, count, stream->file);
}

int PlatGetByte(PlatStream* stream) {
    if (stream == nullptr) return -1;
    if (posix::FaultHit(PlatFaultOp::Read)) return -1;
    BeforeRead(stream);
    int c = std::fgetc(stream->file);
    return c == EOF ? -1 : c;
}

int PlatPutByte(int byte, PlatStream* stream) {
    if (stream == nullptr) return -1;
    if (posix::FaultHit(PlatFaultOp::Write)) return -1;
    BeforeWrite(stream);
    int c = std::fputc(byte, stream->file);
    return c == EOF ? -1 : c;
}

int PlatSeek(PlatStream* stream, int32_t offset, int origin) {
    if (stream == nullptr || origin < 0 || origin > 2) return -1;
    if (posix::FaultHit(PlatFaultOp::Seek)) return -1;
    static constexpr int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (std::fseek(stream->file, offset, whence[origin]) != 0) return -1;
    stream->last = LastOp::None;
    return 0;
}

int32_t PlatTell(PlatStream* stream) {
    if (stream == nullptr) return -1;
    if (posix::FaultHit(PlatFaultOp::Seek)) return -1;
    long position = std::ftell(stream->file);
    if (position < 0 || position > INT32_MAX) return -1;
    return static_cast<int32_t>(position);
}

int PlatSync(PlatStream* stream) {
    if (stream == nullptr) return -1;
    if (posix::FaultHit(PlatFaultOp::Sync)) return -1;
    if (std::fflush(stream->file) != 0) return -1;
    return fsync(fileno(stream->file)) == 0 ? 0 : -1;
}

int PlatStatStream(PlatStream* stream, StatRecord* record) {
    if (stream == nullptr || record == nullptr) return -1;
    // Bytes still in the stream's buffer count towards the size.
    if (stream->last == LastOp::Write) std::fflush(stream->file);
    struct stat info;
    if (fstat(fileno(stream->file), &info) != 0) return -1;
    posix::FillStatRecord(info, record);
    return 0;
}

}  // namespace arq
