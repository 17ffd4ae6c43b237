/*
 * Switches the rollback library's log and clock through process-wide state, changed in
 * constructors and put back in destructors. LogReset has to follow each change of the environment,
 * or the library would keep its earlier decision. RollbackLogLines joins the log switch to a
 * capture of standard output.
 */
#include "support/RollbackLibrary.h"

#include <regex>
#include <utility>

#include "multiplayer/lib/log.h"
#include "multiplayer/lib/platform.h"
#include "support/CaptureStdout.h"
#include "support/Environment.h"

RollbackLogSwitch::RollbackLogSwitch(std::optional<std::string> log, std::optional<std::string> toFile)
    : m_savedLog(GetEnv("ggpo_log")), m_savedFile(GetEnv("ggpo_log_file")) {
    RestoreEnv("ggpo_log", log);
    RestoreEnv("ggpo_log_file", toFile);
    rollback::LogReset();
}

RollbackLogSwitch::~RollbackLogSwitch() {
    RestoreEnv("ggpo_log", m_savedLog);
    RestoreEnv("ggpo_log_file", m_savedFile);
    rollback::LogReset();
}

std::string RollbackLogLines(const std::function<void()>& work) {
    RollbackLogSwitch on("true");
    CaptureStdout capture;
    work();
    return WithoutLogTimes(capture.Finish());
}

std::string WithoutLogTimes(const std::string& text) {
    // The first group keeps the line break: "\n12.345 : x" becomes "\nx".
    static const std::regex prefix(R"((^|\n)\d+\.\d{3} : )");
    return std::regex_replace(text, prefix, "$1");
}

namespace {

// Starts well away from zero with nanoseconds set, so that the library's subtraction is exercised.
timespec g_fakeNow{};

void ReadFakeClock(timespec* out) {
    *out = g_fakeNow;
}

} // namespace

RollbackFakeClock::RollbackFakeClock() {
    g_fakeNow = timespec{123456, 789000000};
    rollback::SetClockReader(ReadFakeClock);
}

RollbackFakeClock::~RollbackFakeClock() {
    rollback::SetClockReader(nullptr);
}

void RollbackFakeClock::Advance(int64_t milliseconds) {
    // Carries nanoseconds into seconds. From 789000000 ns, advancing 1500 ms gives 1289000000, so
    // the seconds grow by 1 + 1 and 289000000 ns remain.
    int64_t ns = int64_t(g_fakeNow.tv_nsec) + (milliseconds % 1000) * 1000000;
    g_fakeNow.tv_sec += time_t(milliseconds / 1000 + ns / 1000000000);
    g_fakeNow.tv_nsec = long(ns % 1000000000);
}
