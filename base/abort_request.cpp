// The abort request: one process-wide flag, lock-free so that a signal
// handler may set it and relaxed loads cost nothing in the compressor's loop.
#include "base/abort_request.h"

#include <atomic>

#include "base/state_reset.h"

namespace arq {
namespace {

constinit std::atomic<bool> abortRequest{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets the request");

const bool registered = RegisterReset(ClearAbortRequest);

}  // namespace

void RequestAbort() {
    abortRequest.store(true, std::memory_order_relaxed);
}

void ClearAbortRequest() {
    abortRequest.store(false, std::memory_order_relaxed);
}

bool AbortRequested() {
    return abortRequest.load(std::memory_order_relaxed);
}

}  // namespace arq
