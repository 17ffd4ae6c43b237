#include "support/QxALLockPause.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "QxAL/src/QxAL.h"
#include "support/QxALHost.h"

namespace {

// Where the armed thread is: started but not yet at the mutex, held before it, let go and taking
// it, done with it.
enum class Phase { Idle, Armed, Held, Running, Finished };

// Long enough for any loaded machine; only a broken test ever waits this long.
constexpr auto kPatience = std::chrono::seconds(10);

std::mutex g_lock;
std::condition_variable g_changed;
Phase g_phase = Phase::Idle;
bool g_armNextThread = false;
void* g_armedMutex = nullptr;
void* g_armedThread = nullptr;
bool g_destroyedUnderHeld = false;

// Set on the armed thread only: whether it may still be held; once let go, the mutex it was held
// before and how deep it holds it.
thread_local bool t_armed = false;
thread_local void* t_heldMutex = nullptr;
thread_local int t_depth = 0;

struct ThreadStart {
    void (*function)(void*);
    void* argument;
};

void ArmedThreadMain(void* argument) {
    auto* start = static_cast<ThreadStart*>(argument);
    t_armed = true;
    start->function(start->argument);
    t_armed = false;
    delete start;
}

void SetPhase(Phase phase) {
    g_phase = phase;
    g_changed.notify_all();
}

int PauseThreadCreate(void** handle, void (*function)(void*), void* argument) {
    const QxALThreadFunctions& threads = QxAL_DefaultThreadFunctions();
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (!g_armNextThread) return threads.Create(handle, function, argument);
        g_armNextThread = false;
        SetPhase(Phase::Armed);
    }
    auto* start = new ThreadStart{function, argument};
    const int result = threads.Create(handle, ArmedThreadMain, start);
    std::lock_guard<std::mutex> hold(g_lock);
    if (result != 0) {
        // No thread runs it: nothing is armed any more.
        delete start;
        SetPhase(Phase::Idle);
        return result;
    }
    g_armedThread = *handle;
    return result;
}

void PauseThreadStop(void* handle) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (handle != nullptr && handle == g_armedThread) {
            // Joined before it reached the mutex it is not held at all; joined while held it goes on.
            if (g_phase == Phase::Armed) SetPhase(Phase::Idle);
            if (g_phase == Phase::Held) SetPhase(Phase::Running);
            g_armedThread = nullptr;
        }
    }
    QxAL_DefaultThreadFunctions().Stop(handle);
}

void PauseMutexLock(void* mutex) {
    if (t_armed) {
        std::unique_lock<std::mutex> hold(g_lock);
        if (mutex == g_armedMutex && g_phase == Phase::Armed) {
            t_armed = false;
            SetPhase(Phase::Held);
            if (!g_changed.wait_for(hold, kPatience, [] { return g_phase != Phase::Held; })) {
                ADD_FAILURE() << "a held library thread was neither joined nor had its mutex destroyed";
                SetPhase(Phase::Running);
            }
            t_heldMutex = mutex;
        }
    }
    QxALRecordingHost::Mutex().Lock(mutex);
    if (mutex == t_heldMutex) ++t_depth;
}

void PauseMutexUnlock(void* mutex) {
    QxALRecordingHost::Mutex().Unlock(mutex);
    if (mutex == t_heldMutex && --t_depth == 0) {
        t_heldMutex = nullptr;
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_phase == Phase::Running) SetPhase(Phase::Finished);
    }
}

void PauseMutexDestroy(void* mutex) {
    {
        std::unique_lock<std::mutex> hold(g_lock);
        if (mutex != nullptr && mutex == g_armedMutex) {
            if (g_phase == Phase::Held) {
                // The fault under test: let the thread take the lock it was about to take, and keep
                // the mutex alive until it has let it go, so that the test fails rather than hangs.
                g_destroyedUnderHeld = true;
                SetPhase(Phase::Running);
                g_changed.wait_for(hold, kPatience, [] { return g_phase == Phase::Finished; });
            }
            g_armedMutex = nullptr;
        }
    }
    QxALRecordingHost::Mutex().Destroy(mutex);
}

void* PauseMutexCreate() {
    return QxALRecordingHost::Mutex().Create();
}

const QxALMutexFunctions kPauseMutexes = {PauseMutexCreate, PauseMutexDestroy, PauseMutexLock,
                                          PauseMutexUnlock};

QxALThreadFunctions MakeThreadTable() {
    QxALThreadFunctions table = QxAL_DefaultThreadFunctions();
    table.Create = PauseThreadCreate;
    table.Stop = PauseThreadStop;
    return table;
}
const QxALThreadFunctions kPauseThreads = MakeThreadTable();

void Reset() {
    g_armNextThread = false;
    g_armedMutex = nullptr;
    g_armedThread = nullptr;
    g_destroyedUnderHeld = false;
    // A thread still held goes on.
    SetPhase(g_phase == Phase::Held ? Phase::Running : Phase::Idle);
}

} // namespace

namespace QxALLockPause {

void Install() {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        Reset();
    }
    EXPECT_EQ(QxAL_SetMutexFunctions(&kPauseMutexes), QxAL_Success);
    EXPECT_EQ(QxAL_SetThreadFunctions(&kPauseThreads), QxAL_Success);
}

void Uninstall() {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        Reset();
    }
    EXPECT_EQ(QxAL_SetMutexFunctions(&QxALRecordingHost::Mutex()), QxAL_Success);
    EXPECT_EQ(QxAL_SetThreadFunctions(nullptr), QxAL_Success);
}

void Arm(void* mutex) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_armedMutex = mutex;
    g_armNextThread = true;
}

bool WaitUntilHeld() {
    std::unique_lock<std::mutex> hold(g_lock);
    return g_changed.wait_for(hold, kPatience, [] { return g_phase == Phase::Held; });
}

bool DestroyedUnderHeldThread() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_destroyedUnderHeld;
}

} // namespace QxALLockPause
