// Private to the file backends: the buffered stream both of them hand out.
// The C runtime's stdio buffers it over the host file each backend opens;
// stream_wrapper.cpp (built into each backend) holds what every host does
// alike, and each backend adds the opens and what asks the host file itself.
#ifndef ARQ_PLATFORM_STREAM_WRAPPER_H
#define ARQ_PLATFORM_STREAM_WRAPPER_H

#include <cstdio>

#include "platform/platform.h"

namespace arq {

namespace backend {
enum class LastOp { None, Read, Write };
}  // namespace backend

// stdio must be repositioned between a read and a write, so the stream
// remembers which came last; failed records an injected failure, which
// leaves no mark on the FILE. volume is the backend's own note of the
// volume the file is on, where it learnt that without asking the file
// (volumeKnown false: ask the file). awaitingName marks a file made without
// a name where the host has none of its own (Windows), until it is named.
struct PlatStream {
    std::FILE* file;
    backend::LastOp last;
    bool failed;
    bool volumeKnown;
    uint32_t volume;
    bool awaitingName;
};

namespace backend {

// A stream over file (taken over: closed when memory runs out, then null).
PlatStream* Wrap(std::FILE* file);
// Hands bytes still buffered for writing to the host file, so that what the
// host reports of the file (its size) counts them.
void FlushPending(PlatStream* stream);

// Each backend's part: the host's own buffers of the file under an open FILE
// (whose stdio buffer is empty) go to disk. 0 or -1.
int SyncHostFile(std::FILE* file);

}  // namespace backend

}  // namespace arq

#endif
