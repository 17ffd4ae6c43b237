/*
 * Wraps POSIX mutexes, read-write locks and threads, and gives a thread a wake block on which it
 * can sleep until another thread signals it. Thread_Start makes the block before the thread
 * exists, Thread_WaitForWake and Thread_Wake meet on its mutex and condition variable, and
 * Thread_Cleanup frees it. Joining does not free the block, so cleanup is a separate step once no
 * thread can still use it.
 */
#include "Platform/Thread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <sched.h>
#include <thread>

#include "Platform/PlatformOutput.h"

void Mutex_Init(Mutex* mutex, const char* /*name*/) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive, so a thread that already holds the mutex can lock it again; it needs one unlock
    // per lock.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex->m, &attr);
    pthread_mutexattr_destroy(&attr);
}

void Mutex_InitBase(Mutex* mutex, const char* name) {
    Mutex_Init(mutex, name);
}

void Mutex_Destroy(Mutex* mutex) {
    pthread_mutex_destroy(&mutex->m);
}

bool Mutex_Lock(Mutex* mutex) {
    return pthread_mutex_lock(&mutex->m) == 0;
}

void Mutex_Unlock(Mutex* mutex) {
    pthread_mutex_unlock(&mutex->m);
}

void RWLock_Init(RWLock* lock) {
    pthread_rwlock_init(&lock->l, nullptr);
}

void RWLock_Destroy(RWLock* lock) {
    pthread_rwlock_destroy(&lock->l);
}

void RWLock_WriteLock(RWLock* lock) {
    pthread_rwlock_wrlock(&lock->l);
}

void RWLock_ReadLock(RWLock* lock) {
    pthread_rwlock_rdlock(&lock->l);
}

void RWLock_Unlock(RWLock* lock) {
    pthread_rwlock_unlock(&lock->l);
}

// The Thread object must outlive the body, because running is cleared through it afterwards.
// passSelf is read here and not set by Thread_Start, so it has to be set before the start.
static void* CommonThreadBody(void* arg) {
    Thread* thread = static_cast<Thread*>(arg);
    thread->body(thread->passSelf ? static_cast<void*>(thread) : thread->userData);
    thread->running.store(0);
    return nullptr;
}

bool Thread_Start(Thread* thread, ThreadBody body, void* userData, const char* name) {
    thread->userData = userData;
    thread->body = body;
    // Set before creation; set later, it could overwrite the 0 stored by a body that finishes at
    // once.
    thread->running.store(1);

    // The wake block must exist before the body can run, since a body may wait on it at once.
    if (thread->wake == nullptr) {
        ThreadWakeBlock* wake = new ThreadWakeBlock;
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        if (pthread_mutex_init(&wake->m, &attr) != 0) Platform_Print("Error creating thread wake mutex\n");
        pthread_mutexattr_destroy(&attr);
        if (pthread_cond_init(&wake->c, nullptr) != 0)
            Platform_Print("Error creating thread wake condition variable\n");
        wake->holdCount.exchange(0);
        thread->wake = wake;
    }

    thread->createResult = pthread_create(&thread->handle, nullptr, CommonThreadBody, thread);
    if (thread->createResult != 0) {
        thread->running.store(0);
        Thread_Cleanup(thread);
        return false;
    }
    if (name != nullptr && name[0] != '\0') {
        // Linux accepts thread names of at most 15 characters plus the terminator and refuses
        // longer ones, so the name is cut to fit.
        char shortName[16];
        snprintf(shortName, sizeof shortName, "%s", name);
        pthread_setname_np(thread->handle, shortName);
    }
    return true;
}

void Thread_Join(Thread* thread) {
    pthread_join(thread->handle, nullptr);
}

void Thread_Cleanup(Thread* thread) {
    ThreadWakeBlock* wake = thread->wake;
    if (wake == nullptr) return;
    pthread_mutex_destroy(&wake->m);
    pthread_cond_destroy(&wake->c);
    delete wake;
    thread->wake = nullptr;
}

// holdCount changes only while the mutex is held, so it tells the holder how deep its recursive
// locking goes.
static void WakeLock(ThreadWakeBlock* wake) {
    pthread_mutex_lock(&wake->m);
    wake->holdCount.fetch_add(1);
}

static void WakeUnlock(ThreadWakeBlock* wake) {
    wake->holdCount.fetch_sub(1);
    pthread_mutex_unlock(&wake->m);
}

// Returns 0 when woken, 1 on timeout and -1 on an error or without a wake block; a negative
// timeout waits indefinitely. Once past the null check, holds taken earlier with Thread_LockWake
// are gone on return. A condition wait may also end spuriously with 0, so callers should recheck
// what they wait for.
int32_t Thread_WaitForWake(Thread* thread, int32_t timeoutMicros) {
    ThreadWakeBlock* wake = thread->wake;
    if (wake == nullptr) return -1;
    WakeLock(wake);
    // The caller may already hold the recursive wake mutex (Thread_LockWake); release all but one
    // hold so that the condition wait releases it completely.
    while (wake->holdCount.load() > 1) WakeUnlock(wake);
    thread->waiting.exchange(1);

    int rc;
    if (timeoutMicros < 0) {
        rc = pthread_cond_wait(&wake->c, &wake->m);
    } else {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        // The timed wait takes an absolute real-time deadline. At 10 s and 900,000,000 ns, a
        // timeout of 250,000 gives 11,150,000 microseconds, split into 11 s and 150,000,000 ns.
        int64_t deadline = int64_t(now.tv_sec) * 1000000 + timeoutMicros + now.tv_nsec / 1000;
        timespec until;
        until.tv_sec = time_t(deadline / 1000000);
        until.tv_nsec = long((deadline % 1000000) * 1000);
        rc = pthread_cond_timedwait(&wake->c, &wake->m, &until);
    }
    thread->waiting.exchange(0);
    WakeUnlock(wake);
    if (rc == 0) return 0;
    if (rc == ETIMEDOUT) return 1;
    return -1;
}

// A wake is not remembered when no thread is waiting. Clearing waiting here keeps a second call
// from signalling again before the woken thread has run.
void Thread_Wake(Thread* thread) {
    ThreadWakeBlock* wake = thread->wake;
    if (wake == nullptr) return;
    WakeLock(wake);
    if (thread->waiting.load()) {
        pthread_cond_signal(&wake->c);
        thread->waiting.exchange(0);
    }
    WakeUnlock(wake);
}

void Thread_LockWake(Thread* thread) {
    if (thread->wake != nullptr) WakeLock(thread->wake);
}

void Thread_UnlockWake(Thread* thread) {
    if (thread->wake != nullptr) WakeUnlock(thread->wake);
}

void Thread_SleepMs(int32_t ms) {
    if (ms <= 0) return;
    timespec req;
    req.tv_sec = ms / 1000;
    req.tv_nsec = long(ms % 1000) * 1000000L;
    // Sleep the whole time even when a signal interrupts it.
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
}

unsigned Thread_HardwareConcurrency() {
    return std::thread::hardware_concurrency();
}

// Each thread has its own copy, which stays 0 unless that thread calls MainThread_SetMarker.
constinit thread_local uint32_t t_mainThreadMarker = 0;

void MainThread_SetMarker() {
    t_mainThreadMarker = kMainThreadMarker;
}

void SpinLock::SpinLock_Yield() {
    sched_yield();
}
