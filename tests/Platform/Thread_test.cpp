/*
 * Runs the mutex, thread and main-thread wrappers on real threads. Most thread tests share one
 * pattern: a WaitProbe travels in userData, the body waits for a wake and stores the outcome, and
 * the test reads it after joining. Atomic flags, not delays, order most steps, because whether a
 * wake counts depends on the target already waiting or holding the wake mutex.
 */
#include "Platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

Thread* NewThread() {
    return new Thread();
}

// The order matters: the body may use the wake block until it ends, so the join comes before the
// cleanup, and the object is deleted last.
void FinishThread(Thread* t) {
    Thread_Join(t);
    Thread_Cleanup(t);
    delete t;
}

TEST(Mutex, RecursiveLockNeedsAsManyUnlocks) {
    Mutex m;
    Mutex_Init(&m, "TestMutex");
    ASSERT_TRUE(Mutex_Lock(&m));
    ASSERT_TRUE(Mutex_Lock(&m));
    Mutex_Unlock(&m);
    std::atomic<int> tryResult{-1};
    // Tried from another thread, since the owner of a recursive mutex could simply lock it again.
    std::thread other([&] { tryResult = pthread_mutex_trylock(&m.m); });
    other.join();
    EXPECT_EQ(tryResult, EBUSY) << "one unlock of two leaves the mutex held";
    Mutex_Unlock(&m);
    std::thread again([&] {
        tryResult = pthread_mutex_trylock(&m.m);
        // The thread that got the lock must release it itself, and the mutex has to be free before
        // it is destroyed.
        if (tryResult == 0) Mutex_Unlock(&m);
    });
    again.join();
    EXPECT_EQ(tryResult, 0);
    Mutex_Destroy(&m);
}

struct WaitProbe {
    // -2 means no result yet; the tests expect 0 for a wake and 1 for a timeout.
    std::atomic<int> result{-2};
    std::atomic<bool> go{false};
    int32_t timeout = 0;
    char name[32] = {};
};

// Needs passSelf set before the start: the argument is read as the Thread itself, and the probe is
// reached through its userData.
void* WaitBody(void* arg) {
    auto t = static_cast<Thread*>(arg);
    auto probe = static_cast<WaitProbe*>(t->userData);
    while (!probe->go.load()) std::this_thread::yield();
    pthread_getname_np(pthread_self(), probe->name, sizeof probe->name);
    probe->result = Thread_WaitForWake(t, probe->timeout);
    return nullptr;
}

TEST(Thread, WaitWithZeroTimeoutTimesOut) {
    WaitProbe probe;
    probe.timeout = 0;
    Thread* t = NewThread();
    t->passSelf = 1;
    ASSERT_TRUE(Thread_Start(t, WaitBody, &probe, "Job Worker Thread"));
    // Checked while go still holds the body back, so the block cannot come from the wait.
    EXPECT_NE(t->wake, nullptr) << "the wake block exists as soon as the thread starts";
    probe.go = true;
    FinishThread(t);
    EXPECT_EQ(probe.result, 1);
    EXPECT_STREQ(probe.name, "Job Worker Thre") << "the name reaches the system, cut to 15 characters";
}

TEST(Thread, WakeDeliveredWhileWaitingReturnsZero) {
    WaitProbe probe;
    probe.timeout = -1;
    Thread* t = NewThread();
    t->passSelf = 1;
    ASSERT_TRUE(Thread_Start(t, WaitBody, &probe, "GC Thread"));
    probe.go = true;
    while (!t->waiting.load()) std::this_thread::yield();
    // Sent only once waiting is set; an earlier wake would be lost and the body might never end.
    Thread_Wake(t);
    FinishThread(t);
    EXPECT_EQ(probe.result, 0);
    EXPECT_STREQ(probe.name, "GC Thread");
}

TEST(Thread, WakeWhileNotWaitingIsLost) {
    WaitProbe probe;
    // A finite timeout, so the join returns although the wake is lost.
    probe.timeout = 2000;
    Thread* t = NewThread();
    t->passSelf = 1;
    ASSERT_TRUE(Thread_Start(t, WaitBody, &probe, nullptr));
    Thread_Wake(t); // the body is not waiting yet
    probe.go = true;
    FinishThread(t);
    EXPECT_EQ(probe.result, 1);
}

void* HoldThenWaitBody(void* arg) {
    auto t = static_cast<Thread*>(arg);
    auto probe = static_cast<WaitProbe*>(t->userData);
    // Hold the wake mutex across the check for work and the wait, as the job workers do.
    Thread_LockWake(t);
    // Set with the mutex already held, so the waker cannot start before that.
    probe->go = true;
    // Gives the waker time to run into the held mutex before the wait begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    probe->result = Thread_WaitForWake(t, -1);
    return nullptr;
}

TEST(Thread, WakeWhileTheTargetHoldsTheWakeMutexIsNotLost) {
    WaitProbe probe;
    Thread* t = NewThread();
    t->passSelf = 1;
    ASSERT_TRUE(Thread_Start(t, HoldThenWaitBody, &probe, nullptr));
    while (!probe.go.load()) std::this_thread::yield();
    // Wakes repeat every millisecond until the body has stored a result in place of -2, so the
    // test does not hang on a single wake.
    std::thread waker([&] {
        // Blocks on the wake mutex until the target's wait releases it, then wakes it.
        while (probe.result.load() == -2) {
            Thread_Wake(t);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The waker may still be inside Thread_Wake when the target ends: join it before the wake block
    // is destroyed.
    Thread_Join(t);
    waker.join();
    Thread_Cleanup(t);
    delete t;
    EXPECT_EQ(probe.result, 0);
}

void* UserDataBody(void* arg) {
    static_cast<std::atomic<int>*>(arg)->store(42);
    return nullptr;
}

TEST(Thread, BodyGetsUserDataUnlessPassSelfAndRunningClearsAtTheEnd) {
    std::atomic<int> seen{0};
    Thread* t = NewThread();
    ASSERT_TRUE(Thread_Start(t, UserDataBody, &seen, "x"));
    // The steps of FinishThread are written out here because the fields are read between the join,
    // the cleanup and the delete.
    Thread_Join(t);
    EXPECT_EQ(seen, 42);
    EXPECT_EQ(t->running.load(), 0);
    EXPECT_EQ(t->createResult, 0);
    Thread_Cleanup(t);
    EXPECT_EQ(t->wake, nullptr);
    delete t;
}

TEST(Thread, SleepOfASecondOrMoreSleepsThatLong) {
    auto start = std::chrono::steady_clock::now();
    // One whole second plus 5 ms, so losing either part would fall below the bound. There is no
    // upper bound, as the scheduler may add delay.
    Thread_SleepMs(1005);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(ms.count(), 1005);
}

TEST(Thread, HardwareConcurrencyMatchesTheSystem) {
    EXPECT_EQ(Thread_HardwareConcurrency(), std::thread::hardware_concurrency());
}

TEST(MainThread, OnlyTheMarkedThreadIsTheMainThread) {
    MainThread_SetMarker(); // the test main marks this thread too; marking again keeps it marked
    EXPECT_TRUE(MainThread_IsCurrent());
    // Both flags start at the opposite of what is expected, so only the calls in the thread can
    // make the checks pass.
    bool otherBefore = true;
    bool otherAfterMarking = false;
    std::thread other([&] {
        otherBefore = MainThread_IsCurrent();
        MainThread_SetMarker();
        otherAfterMarking = MainThread_IsCurrent();
    });
    other.join();
    EXPECT_FALSE(otherBefore);
    EXPECT_TRUE(otherAfterMarking);
    EXPECT_TRUE(MainThread_IsCurrent()); // the marker is the thread's own
}

} // namespace
