// A request to stop the running pass, made from outside it: a signal
// handler, another thread, a progress hook. It lives apart from every
// EntryRecord so that the pool's threads see it as well as the pass does.
#ifndef ARQ_BASE_ABORT_REQUEST_H
#define ARQ_BASE_ABORT_REQUEST_H

#include "base/entry_record.h"
#include "base/internal.h"

namespace arq {

// Sets the request. Async-signal-safe: one store to a lock-free atomic.
void RequestAbort();
// Clears it, for a new session.
void ClearAbortRequest();
bool AbortRequested();

// The entry operations' test between chunks: the record's status asks for
// an abort, or a request came since the session opened.
inline bool AbortWanted(const EntryRecord* record) {
    return record->status == EntryStatus::Abort || AbortRequested();
}

}  // namespace arq

#endif
