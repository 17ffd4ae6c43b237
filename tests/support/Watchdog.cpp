/*
 * Runs a rescue on a second thread unless the destructor disarms it in time. The mutex guards both
 * flags. The destructor joins the thread, so a rescue already under way must finish before the
 * guard can go.
 */
#include "support/Watchdog.h"

#include <sys/socket.h>

#include <chrono>
#include <utility>

Watchdog::Watchdog(int timeoutMs, std::function<void()> rescue) : m_rescue(std::move(rescue)) {
    m_thread = std::thread([this, timeoutMs] {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Testing the flag covers spurious wakes and a disarm that comes before the wait begins.
        const bool disarmed =
            m_wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_disarmed; });
        if (disarmed) return;
        m_fired = true;
        // The rescue runs unlocked, so Fired() does not block and may already return true while
        // the rescue is still working.
        lock.unlock();
        m_rescue();
    });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_disarmed = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

bool Watchdog::Fired() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fired;
}

std::function<void()> ShutDownDescriptors(std::vector<int> descriptors) {
    return [descriptors = std::move(descriptors)] {
        for (const int fd : descriptors) shutdown(fd, SHUT_RDWR);
    };
}
