/*
 * Holds async events in a first-in, first-out queue guarded by one mutex. The create functions
 * append an event, with buffer -1 when it has none, and AsyncEvents_Take moves the oldest ones out
 * to the caller.
 */
#include "Files/IO/AsyncEventQueue.h"

#include <deque>

#include "Platform/Thread.h"

int32_t g_AsyncRequestId = 0;

namespace {

std::deque<AsyncEvent> s_queue;

Mutex* QueueMutex() {
    // C++ runs this initialiser once even when threads arrive together; the mutex is never
    // deleted.
    static Mutex* mutex = [] {
        Mutex* m = new Mutex();
        Mutex_Init(m, "HttpMutex");
        return m;
    }();
    return mutex;
}

void Queue(int32_t map, int32_t buffer, int32_t subtype) {
    MutexLock lock(QueueMutex());
    s_queue.push_back({map, buffer, subtype});
}

} // namespace

void CreateAsyncEventWithDSMap(int32_t map, int32_t subtype) {
    Queue(map, -1, subtype);
}

void CreateAsyncEventWithDSMapAndBuffer(int32_t map, int32_t buffer, int32_t subtype) {
    Queue(map, buffer, subtype);
}

int32_t AsyncEvents_Take(AsyncEvent* out, int32_t max) {
    MutexLock lock(QueueMutex());
    int32_t n = 0;
    // Events beyond max stay queued in order; a max of 0 takes nothing.
    while (n < max && !s_queue.empty()) {
        out[n++] = s_queue.front();
        s_queue.pop_front();
    }
    return n;
}

int32_t AsyncEvents_Count() {
    MutexLock lock(QueueMutex());
    return int32_t(s_queue.size());
}
