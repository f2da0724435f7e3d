// The entry pool: a few threads, one queue of tasks under one lock. Making an
// entry's data touches nothing shared but the allocation hook and the CRC
// table (built before any task is queued), so a task needs the lock only to
// be taken and to be marked done.
#include "archive/write/entry_pool.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "base/mem.h"

namespace arq {

struct EntryPool {
    std::mutex lock;
    std::condition_variable queued;  // a task was queued, or the pool stops
    std::condition_variable made;    // a task is done
    PoolTask* first;                 // the queue, oldest first
    PoolTask* last;
    bool stopping;
    uint16_t threadCount;
    std::thread* threads;  // threadCount of them, in a block of their own
};

namespace {

// Takes the oldest queued task; called with the lock held.
PoolTask* TakeQueued(EntryPool& pool) {
    PoolTask* task = pool.first;
    if (task == nullptr) return nullptr;
    pool.first = task->next;
    if (pool.first == nullptr) pool.last = nullptr;
    task->next = nullptr;
    task->taken = true;
    return task;
}

void Make(EntryPool& pool, PoolTask* task, Encoder* encoder) {
    MakeEntryInMemory(encoder, task->made);
    std::lock_guard<std::mutex> hold(pool.lock);
    task->done = true;
    pool.made.notify_all();
}

void Work(EntryPool* pool) {
    // The encoder is made for the first task, so a pass that hands out none
    // (one large file) costs no memory for it. Without an encoder of its own
    // the thread still works: each task then tries for one, and reports
    // ARQ_NO_MEMORY when it gets none.
    Encoder* encoder = nullptr;
    bool tried = false;
    for (;;) {
        PoolTask* task = nullptr;
        {
            std::unique_lock<std::mutex> hold(pool->lock);
            pool->queued.wait(hold, [pool] { return pool->first != nullptr || pool->stopping; });
            task = TakeQueued(*pool);
        }
        if (task == nullptr) break;  // stopping, and nothing is left
        if (!tried) {
            encoder = CreateEncoder();
            tried = true;
        }
        Make(*pool, task, encoder);
    }
    DestroyEncoder(encoder);
}

}  // namespace

EntryPool* StartEntryPool(uint16_t workers) {
    if (workers == 0) workers = 1;
    void* block = MemAlloc(sizeof(EntryPool));
    void* threadBlock = MemAlloc(sizeof(std::thread) * workers);
    if (block == nullptr || threadBlock == nullptr) {
        MemFree(block);
        MemFree(threadBlock);
        return nullptr;
    }
    auto* pool = new (block) EntryPool{};
    pool->first = nullptr;
    pool->last = nullptr;
    pool->stopping = false;
    pool->threadCount = workers;
    pool->threads = static_cast<std::thread*>(threadBlock);
    for (uint16_t i = 0; i < workers; ++i) new (&pool->threads[i]) std::thread(Work, pool);
    return pool;
}

void SubmitTask(EntryPool* pool, PoolTask* task) {
    task->taken = false;
    task->done = false;
    task->next = nullptr;
    std::lock_guard<std::mutex> hold(pool->lock);
    if (pool->last != nullptr) {
        pool->last->next = task;
    } else {
        pool->first = task;
    }
    pool->last = task;
    pool->queued.notify_one();
}

void AwaitTask(EntryPool* pool, PoolTask* task, Encoder* helper) {
    std::unique_lock<std::mutex> hold(pool->lock);
    while (!task->done) {
        PoolTask* other = TakeQueued(*pool);
        if (other == nullptr) {
            pool->made.wait(hold);
            continue;
        }
        hold.unlock();
        Make(*pool, other, helper);
        hold.lock();
    }
}

void WithdrawTask(EntryPool* pool, PoolTask* task) {
    std::unique_lock<std::mutex> hold(pool->lock);
    if (!task->taken) {
        PoolTask** link = &pool->first;
        PoolTask* previous = nullptr;
        while (*link != task) {
            previous = *link;
            link = &(*link)->next;
        }
        *link = task->next;
        if (pool->last == task) pool->last = previous;
        task->next = nullptr;
        return;
    }
    pool->made.wait(hold, [task] { return task->done; });
}

void StopEntryPool(EntryPool* pool) {
    if (pool == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->stopping = true;
        pool->queued.notify_all();
    }
    for (uint16_t i = 0; i < pool->threadCount; ++i) {
        pool->threads[i].join();
        pool->threads[i].~thread();
    }
    MemFree(pool->threads);
    pool->~EntryPool();
    MemFree(pool);
}

}  // namespace arq
