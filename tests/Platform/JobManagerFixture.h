// Shared by the job manager tests: a fixture that marks the test thread as the main thread and
// collects what reaches the main console, a clock the test moves by hand, a gate that holds jobs,
// and a bounded wait for things other threads do.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "Files/Base/Console.h"
#include "Platform/JobManager.h"
#include "Platform/Thread.h"

namespace jobtest {

inline std::mutex& ConsoleMutex() {
    static std::mutex m;
    return m;
}
inline std::string& ConsoleText() {
    static std::string text;
    return text;
}
inline void CollectConsole(const char* text) {
    std::lock_guard<std::mutex> lock(ConsoleMutex());
    ConsoleText() += text;
}

inline std::atomic<int64_t>& FakeNow() {
    static std::atomic<int64_t> now{0};
    return now;
}
inline int64_t FakeClock() {
    return FakeNow().load();
}

// Polls pred until it holds, at most about 30 s; a fixed number of rounds, never a timing claim.
template <class Pred> bool WaitUntil(Pred pred) {
    for (int i = 0; i < 30000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// Holds the jobs that pass through it until opened.
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void Pass() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

class JobManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainThread_SetMarker();
        {
            std::lock_guard<std::mutex> lock(ConsoleMutex());
            ConsoleText().clear();
        }
        m_previousHook = Console_GetOutputHook();
        Console_SetOutputHook(&CollectConsole);
        FakeNow().store(0);
    }
    void TearDown() override { Console_SetOutputHook(m_previousHook); }

    static std::string Console() {
        std::lock_guard<std::mutex> lock(ConsoleMutex());
        return ConsoleText();
    }
    static int Occurrences(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
        return n;
    }
    static std::string Format(const char* format, int value) {
        char buf[256];
        snprintf(buf, sizeof buf, format, value);
        return buf;
    }

    // A manager with the given hardware thread count, a hand-moved clock and an idle limit.
    static JobManagerTuning Tuning(int32_t hardwareThreads, int64_t idleLimit = 1000) {
        JobManagerTuning t;
        t.hardwareThreads = hardwareThreads;
        t.idleLimitMicros = idleLimit;
        t.clock = &FakeClock;
        return t;
    }

private:
    ConsoleOutputHook m_previousHook = nullptr;
};

} // namespace jobtest
