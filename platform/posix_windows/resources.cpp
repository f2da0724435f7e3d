// Custom resources on POSIX. An executable has no resource section here, so a
// payload travels behind the program's own bytes with a trailer naming its
// size, type and id (payload_format.h). The program's own file is opened once,
// through /proc/self/exe, or where no /proc is mounted (an empty root) or the
// build uses none of Linux's own calls by the name it was started by, and that
// one descriptor serves every later read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if ARQ_HAVE_GETAUXVAL
#include <sys/auxv.h>
#endif

#include <cerrno>
#include <climits>

#include "platform/host_extras.h"
#include "platform/payload_format.h"
#include "windows_posix_internal.h"

namespace arq::win16 {

// Finds the single payload appended to the running executable and serves it as a resource. The
// first LocateResource call reads the trailer at the end of the file and keeps the outcome in
// statics; later calls only compare id and type. AccessResource opens the executable anew for each
// reader, and _lclose ends that reader.
struct ResourceObject {
    uint64_t offset;  // of the data in the executable
    uint32_t size;    // bytes of data
    uint16_t type;
    uint16_t id;
};

namespace {

constexpr uint32_t RESOURCE_UNIT = 256;

constinit bool payloadLooked = false;
constinit PayloadState payloadState = PayloadState::None;
constinit ResourceObject payload = {0, 0, 0, 0};
constinit int selfFd = -1;

// One pread may return fewer bytes than asked, so it repeats; reaching the end of the file early
// counts as failure.
bool ReadAll(int fd, unsigned char* buffer, size_t count, off_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t got = pread(fd, buffer + done, count - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// The file the kernel ran, from /proc; else the name it was run by, which the
// kernel keeps (AT_EXECFN); else the name the entry noted (NoteProgramName),
// found as the exec would have found it. The last two are names: a program
// whose directory others may write could be swapped between its start and
// this open, which only /proc/self/exe rules out.
int OpenSelf() {
#if ARQ_HAVE_PROC_SELF
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return fd;
#endif
#if ARQ_HAVE_GETAUXVAL
    // The launcher has not changed directory yet.
    auto name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (name != nullptr) return open(name, O_RDONLY | O_CLOEXEC);
#endif
    char noted[PATH_MAX];
    return posix::StartedProgramPath(noted, sizeof noted) ? open(noted, O_RDONLY | O_CLOEXEC) : -1;
}

void LookForPayload() {
    payloadLooked = true;
    if (selfFd < 0) selfFd = OpenSelf();
    if (selfFd < 0) return;
    struct stat info;
    unsigned char raw[PAYLOAD_TRAILER_SIZE];
    PayloadTrailer trailer = {0, 0, 0};
    if (fstat(selfFd, &info) == 0 && info.st_size >= static_cast<off_t>(PAYLOAD_TRAILER_SIZE) &&
        ReadAll(selfFd, raw, sizeof raw, info.st_size - static_cast<off_t>(PAYLOAD_TRAILER_SIZE))) {
        payloadState = ClassifyPayloadTrailer(raw, static_cast<uint64_t>(info.st_size), &trailer);
    }
    if (payloadState != PayloadState::Whole) return;
    payload.size = trailer.size;
    payload.offset = static_cast<uint64_t>(info.st_size) - PAYLOAD_TRAILER_SIZE - trailer.size;
    payload.type = trailer.type;
    payload.id = trailer.id;
}

// Rounds up to a multiple of 256: 1 gives 256, 256 stays 256, 257 gives 512.
uint32_t WholeUnits(uint32_t size) {
    return (size + RESOURCE_UNIT - 1) / RESOURCE_UNIT * RESOURCE_UNIT;
}

}  // namespace

void NoteProgramName(const char* argv0) {
    posix::NoteStartedAs(argv0);
    if (selfFd < 0) selfFd = OpenSelf();
}

ResourceHandle LocateResource(InstanceHandle, uint16_t id, uint16_t type) {
    if (!payloadLooked) LookForPayload();
    if (payloadState != PayloadState::Whole || payload.id != id || payload.type != type)
        return nullptr;
    return &payload;
}

FileHandle AccessResource(InstanceHandle, ResourceHandle resource) {
    if (resource == nullptr || selfFd < 0) return WIN_HFILE_ERROR;
    // Reads go by offset (pread), so the copy may share the original's position.
    int fd = fcntl(selfFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return WIN_HFILE_ERROR;
    return AdoptResourceReader(fd, resource->offset, resource->size, WholeUnits(resource->size));
}

// Reports the padded size, matching what a reader delivers: 300 bytes of data give 512, the last
// 212 being zeros.
uint32_t SizeofResource(InstanceHandle, ResourceHandle resource) {
    return resource != nullptr ? WholeUnits(resource->size) : 0;
}

bool PayloadCutShort() {
    if (!payloadLooked) LookForPayload();
    return payloadState == PayloadState::Cut;
}

}  // namespace arq::win16
