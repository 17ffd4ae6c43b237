// What a test's child process (a death-test body) tells its parent: lines appended to a file that the
// parent reads once the child is gone. And a wait on the real clock for something another thread or
// process does.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

// Appends line and a newline to the file at path.
void AppendReportLine(const std::string& path, const std::string& line);
// The file's lines, without their newlines; none when it does not exist.
std::vector<std::string> ReadReportLines(const std::string& path);

// Polls condition every millisecond of real time until it holds (true) or a minute has passed (false).
template <typename Condition> bool WaitForReal(Condition condition) {
    for (int i = 0; i < 60000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
