// Custom resources on POSIX. An executable has no resource section here, so a
// payload travels behind the program's own bytes with a trailer naming its
// size, type and id (payload_trailer.h); it is found through /proc/self/exe.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

constexpr const char* SELF_PATH = "/proc/self/exe";
constexpr uint32_t RESOURCE_UNIT = 256;

constinit bool payloadLooked = false;
constinit bool payloadFound = false;
constinit ResourceObject payload = {0, 0, 0, 0};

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

void LookForPayload() {
    // Set before the attempt, so a failed open or a rejected trailer is not tried again.
    payloadLooked = true;
    int fd = open(SELF_PATH, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info;
    unsigned char raw[PAYLOAD_TRAILER_SIZE];
    PayloadTrailer trailer;
    if (fstat(fd, &info) == 0 && info.st_size >= static_cast<off_t>(PAYLOAD_TRAILER_SIZE) &&
        ReadAll(fd, raw, sizeof raw, info.st_size - static_cast<off_t>(PAYLOAD_TRAILER_SIZE)) &&
        DecodePayloadTrailer(raw, static_cast<uint64_t>(info.st_size), &trailer)) {
        payload.size = trailer.size;
        // Counted back from the end of the file: the data stops where the trailer begins.
        payload.offset = static_cast<uint64_t>(info.st_size) - PAYLOAD_TRAILER_SIZE - trailer.size;
        payload.type = trailer.type;
        payload.id = trailer.id;
        payloadFound = true;
    }
    close(fd);
}

// Rounds up to a multiple of 256: 1 gives 256, 256 stays 256, 257 gives 512.
uint32_t WholeUnits(uint32_t size) {
    return (size + RESOURCE_UNIT - 1) / RESOURCE_UNIT * RESOURCE_UNIT;
}

}  // namespace

ResourceHandle LocateResource(InstanceHandle, uint16_t id, uint16_t type) {
    if (!payloadLooked) LookForPayload();
    if (!payloadFound || payload.id != id || payload.type != type) return nullptr;
    return &payload;
}

FileHandle AccessResource(InstanceHandle, ResourceHandle resource) {
    if (resource == nullptr) return WIN_HFILE_ERROR;
    int fd = open(SELF_PATH, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return WIN_HFILE_ERROR;
    // The reader owns fd from here; with the handle table full, the callee closes it.
    return AdoptResourceReader(fd, resource->offset, resource->size, WholeUnits(resource->size));
}

// Reports the padded size, matching what a reader delivers: 300 bytes of data give 512, the last
// 212 being zeros.
uint32_t SizeofResource(InstanceHandle, ResourceHandle resource) {
    return resource != nullptr ? WholeUnits(resource->size) : 0;
}

}  // namespace arq::win16
