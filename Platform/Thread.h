// Threads, named recursive mutexes and read-write locks over POSIX threads.
//
// Every thread the runner starts goes through Thread_Start; every lock is a Mutex or an RWLock.
// The RAII guards at the end are what runtime code uses, so that a script error unwinding as an
// exception never leaves a lock held.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

// Recursive mutex. The name given at construction is for the reader of the code only.
struct Mutex {
    void* reserved;
    pthread_mutex_t m;
};

void Mutex_Init(Mutex* mutex, const char* name);
void Mutex_InitBase(Mutex* mutex, const char* name);
void Mutex_Destroy(Mutex* mutex);
bool Mutex_Lock(Mutex* mutex);
void Mutex_Unlock(Mutex* mutex);

// Exclusive lock with read-write lock storage. Constant-initialisable, so locks that guard the memory
// manager exist before any static constructor runs: RWLock l = QX_RWLOCK_INITIALIZER;
struct RWLock {
    pthread_rwlock_t l;
};
#define QX_RWLOCK_INITIALIZER                                                                                \
    { PTHREAD_RWLOCK_INITIALIZER }

void RWLock_Init(RWLock* lock);
void RWLock_Destroy(RWLock* lock);
void RWLock_WriteLock(RWLock* lock);
// Shared mode, for lookups that only read what the lock guards.
void RWLock_ReadLock(RWLock* lock);
void RWLock_Unlock(RWLock* lock);

struct ThreadWakeBlock {
    pthread_mutex_t m;
    pthread_cond_t c;
    std::atomic<int32_t> holdCount;
};

typedef void* (*ThreadBody)(void*);

// Allocated and zero-initialised by its owner.
struct Thread {
    pthread_t handle;
    int32_t createResult;
    uint8_t stopRequested; // set by the owner under terminateMutex
    std::atomic<uint8_t> running;
    uint8_t unused;
    uint8_t passSelf; // body receives the Thread itself rather than the user data
    void* userData;
    ThreadBody body;
    Mutex* terminateMutex; // "TermMutex", created and destroyed by the owner
    std::atomic<uint8_t> waiting;
    ThreadWakeBlock* wake;
};

// Starts body on a new thread. The wake block exists before the body runs, so a body may wait at once.
// The name is given to the system thread (cut to the 15 characters the system keeps).
bool Thread_Start(Thread* thread, ThreadBody body, void* userData, const char* name);
void Thread_Join(Thread* thread);
void Thread_Cleanup(Thread* thread);
// 0 when woken, 1 when the time ran out, -1 on any other error; a negative timeout waits forever.
int32_t Thread_WaitForWake(Thread* thread, int32_t timeoutMicros);
void Thread_Wake(Thread* thread);
void Thread_LockWake(Thread* thread);
void Thread_UnlockWake(Thread* thread);
void Thread_SleepMs(int32_t ms);
unsigned Thread_HardwareConcurrency();

// The main-thread marker: a thread-local word that start-up sets on the main thread, so that code
// shared by every thread can tell whether it runs where the game, the virtual machine and GL live.
constexpr uint32_t kMainThreadMarker = 0x1337c0de;

// Marks the calling thread as the main thread. Start-up calls it once per pass on the same thread.
void MainThread_SetMarker();
// The marker word itself, read in place by MainThread_IsCurrent: the collector's write barrier and
// every object registration ask it, and a call for one load cost more than the load.
extern constinit thread_local uint32_t t_mainThreadMarker;
// True when the calling thread carries the marker; every other thread keeps 0.
inline bool MainThread_IsCurrent() {
    return t_mainThreadMarker == kMainThreadMarker;
}

class MutexLock {
public:
    explicit MutexLock(Mutex* m) : m_(m) { Mutex_Lock(m_); }
    ~MutexLock() { Mutex_Unlock(m_); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex* m_;
};

class RWLockWriteGuard {
public:
    explicit RWLockWriteGuard(RWLock* l) : l_(l) { RWLock_WriteLock(l_); }
    ~RWLockWriteGuard() { RWLock_Unlock(l_); }
    RWLockWriteGuard(const RWLockWriteGuard&) = delete;
    RWLockWriteGuard& operator=(const RWLockWriteGuard&) = delete;

private:
    RWLock* l_;
};

// A short-hold exclusive lock for the memory manager's pools, where a system lock would cost more
// than the work it guards. Spins briefly, then yields the processor.
struct SpinLock {
    std::atomic<bool> locked{false};

    void Lock() {
        for (int spins = 0;; ++spins) {
            if (!locked.exchange(true, std::memory_order_acquire)) return;
            while (locked.load(std::memory_order_relaxed)) {
                if (spins < 64) {
                    __builtin_ia32_pause();
                    ++spins;
                } else {
                    SpinLock_Yield();
                }
            }
        }
    }
    void Unlock() { locked.store(false, std::memory_order_release); }

private:
    static void SpinLock_Yield();
};

class SpinLockGuard {
public:
    explicit SpinLockGuard(SpinLock* l) : l_(l) { l_->Lock(); }
    ~SpinLockGuard() { l_->Unlock(); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    SpinLock* l_;
};
