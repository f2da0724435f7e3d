// The buffered stream of the file backends, built into each of them: reads,
// writes, positioning and close on the stdio FILE a backend opened, with the
// fault switch asked first. The opens, and what asks the host file itself
// (stat, identity, mode, time, lock), stay in each backend's streams.cpp.
#include "platform/stream_wrapper.h"

#include <climits>
#include <cstdlib>

#include "platform/fault_hit.h"

namespace arq {

namespace backend {

PlatStream* Wrap(std::FILE* file) {
    auto* stream = static_cast<PlatStream*>(std::malloc(sizeof(PlatStream)));
    if (stream == nullptr) {
        std::fclose(file);
        return nullptr;
    }
    stream->file = file;
    stream->last = LastOp::None;
    stream->failed = false;
    stream->volumeKnown = false;
    stream->volume = 0;
    stream->awaitingName = false;
    return stream;
}

void FlushPending(PlatStream* stream) {
    if (stream->last == LastOp::Write) std::fflush(stream->file);
}

}  // namespace backend

namespace {

using backend::FaultHit;
using backend::LastOp;

void BeforeRead(PlatStream* stream) {
    if (stream->last == LastOp::Write) std::fflush(stream->file);
    stream->last = LastOp::Read;
}

void BeforeWrite(PlatStream* stream) {
    if (stream->last == LastOp::Read) std::fseek(stream->file, 0, SEEK_CUR);
    stream->last = LastOp::Write;
}

}  // namespace

int PlatClose(PlatStream* stream) {
    if (stream == nullptr) return -1;
    bool failed = FaultHit(PlatFaultOp::Close);
    if (std::fclose(stream->file) != 0) failed = true;
    std::free(stream);
    return failed ? -1 : 0;
}

size_t PlatRead(PlatStream* stream, void* buffer, size_t count) {
    if (stream == nullptr || buffer == nullptr) return 0;
    if (FaultHit(PlatFaultOp::Read)) {
        stream->failed = true;
        return 0;
    }
    BeforeRead(stream);
    return std::fread(buffer, 1, count, stream->file);
}

size_t PlatWrite(PlatStream* stream, const void* buffer, size_t count) {
    if (stream == nullptr || buffer == nullptr) return 0;
    if (FaultHit(PlatFaultOp::Write)) {
        stream->failed = true;
        return 0;
    }
    BeforeWrite(stream);
    return std::fwrite(buffer, 1, count, stream->file);
}

int PlatGetByte(PlatStream* stream) {
    if (stream == nullptr) return -1;
    if (FaultHit(PlatFaultOp::Read)) {
        stream->failed = true;
        return -1;
    }
    BeforeRead(stream);
    int c = std::fgetc(stream->file);
    return c == EOF ? -1 : c;
}

int PlatPutByte(int byte, PlatStream* stream) {
    if (stream == nullptr) return -1;
    if (FaultHit(PlatFaultOp::Write)) {
        stream->failed = true;
        return -1;
    }
    BeforeWrite(stream);
    int c = std::fputc(byte, stream->file);
    return c == EOF ? -1 : c;
}

int PlatSeek(PlatStream* stream, int32_t offset, int origin) {
    if (stream == nullptr || origin < 0 || origin > 2) return -1;
    if (FaultHit(PlatFaultOp::Seek)) return -1;
    static constexpr int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (std::fseek(stream->file, offset, whence[origin]) != 0) return -1;
    stream->last = LastOp::None;
    stream->failed = false;
    std::clearerr(stream->file);
    return 0;
}

int32_t PlatTell(PlatStream* stream) {
    if (stream == nullptr) return -1;
    if (FaultHit(PlatFaultOp::Seek)) return -1;
    long position = std::ftell(stream->file);
    if (position < 0 || position > INT32_MAX) return -1;
    return static_cast<int32_t>(position);
}

int PlatSync(PlatStream* stream) {
    if (stream == nullptr) return -1;
    if (FaultHit(PlatFaultOp::Sync)) return -1;
    if (std::fflush(stream->file) != 0) return -1;
    return backend::SyncHostFile(stream->file);
}

int PlatStreamFailed(PlatStream* stream) {
    if (stream == nullptr) return 1;
    return stream->failed || std::ferror(stream->file) != 0 ? 1 : 0;
}

}  // namespace arq
