// The threads that make entries' data in memory while the writer reads the
// next files and writes the entries that are done, each in its turn. A task
// is one MadeEntry; any thread may make it, and the writer waits for the one
// whose turn has come, making queued ones itself meanwhile.
#ifndef ARQ_ARCHIVE_ENTRY_POOL_H
#define ARQ_ARCHIVE_ENTRY_POOL_H

#include "archive/write/writing_side.h"

namespace arq {

// One entry handed to the pool. The fields below made are the pool's.
struct PoolTask {
    MadeEntry* made;
    bool taken;      // a thread has started on it
    bool done;       // its data is made
    PoolTask* next;  // the queue of tasks not yet taken
};

struct EntryPool;

// Starts workers threads (at least one), each with an encoder of its own.
// Null when the pool's own record cannot be had.
EntryPool* StartEntryPool(uint16_t workers);
// Queues the task; a free thread takes it.
void SubmitTask(EntryPool* pool, PoolTask* task);
// Returns when the task is done. While it is not, the calling thread makes
// queued tasks itself, on helper (which may be null: an encoder is made then).
void AwaitTask(EntryPool* pool, PoolTask* task, Encoder* helper);
// Gives the task back to its submitter: taken out of the queue when no
// thread has it yet, else waited for.
void WithdrawTask(EntryPool* pool, PoolTask* task);
// Ends every thread and frees the pool. No task may be queued any more.
void StopEntryPool(EntryPool* pool);

}  // namespace arq

#endif
