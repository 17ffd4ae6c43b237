// The rollback library's switches for tests: its log and its clock.
//
// The log switched for one test: its two environment variables set (or removed),
// and the library's decided flags forgotten so that its next line reads them. Both are put back when
// the switch goes. With the log on and no file, lines go to standard output: RollbackLogLines runs
// some work with the log on and returns what it logged.
//
//   RollbackLogSwitch on("true");                    // to standard output
//   std::string lines = RollbackLogLines([&] { queue.Dump(); });
#pragma once

#include <functional>
#include <cstdint>
#include <optional>
#include <string>

class RollbackLogSwitch {
public:
    // ggpo_log and ggpo_log_file: a value to set, nullopt to remove the variable.
    explicit RollbackLogSwitch(std::optional<std::string> log,
                               std::optional<std::string> toFile = std::nullopt);
    ~RollbackLogSwitch();
    RollbackLogSwitch(const RollbackLogSwitch&) = delete;
    RollbackLogSwitch& operator=(const RollbackLogSwitch&) = delete;

private:
    std::optional<std::string> m_savedLog;
    std::optional<std::string> m_savedFile;
};

// What work logs, with the log on to standard output (each line's time prefix removed).
std::string RollbackLogLines(const std::function<void()>& work);

// The text without the "<seconds>.<milliseconds> : " prefix at the start of each line.
std::string WithoutLogTimes(const std::string& text);

// The library's clock on a reading the test moves (from an arbitrary start), so that timers run
// without sleeping; the monotonic clock is back when the object goes. Either way the next NowMs
// reads 0. One at a time.
class RollbackFakeClock {
public:
    RollbackFakeClock();
    ~RollbackFakeClock();
    RollbackFakeClock(const RollbackFakeClock&) = delete;
    RollbackFakeClock& operator=(const RollbackFakeClock&) = delete;

    void Advance(int64_t milliseconds);
};
