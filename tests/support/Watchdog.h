// A guard that makes a test fail rather than hang: when the test has not disarmed it (by letting it
// go) within the time, it runs the rescue on its own thread and remembers that it fired. The rescue
// must free whatever the test's thread may be stuck in, e.g. shut a descriptor down so that a blocked
// send or receive returns.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class Watchdog {
public:
    Watchdog(int timeoutMs, std::function<void()> rescue);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Whether the time ran out (and the rescue ran).
    bool Fired();

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_disarmed = false;
    bool m_fired = false;
    std::function<void()> m_rescue;
    std::thread m_thread;
};

// A rescue that shuts the descriptors down (they stay open): a send or receive blocked on one of them
// returns.
std::function<void()> ShutDownDescriptors(std::vector<int> descriptors);
