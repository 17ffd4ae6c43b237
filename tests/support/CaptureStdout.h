// Captures what the process writes to standard output (file descriptor 1) while it is alive.
#pragma once

#include <string>

class CaptureStdout {
public:
    CaptureStdout();
    ~CaptureStdout();
    CaptureStdout(const CaptureStdout&) = delete;
    CaptureStdout& operator=(const CaptureStdout&) = delete;

    // Stops capturing (once) and returns everything written since construction.
    std::string Finish();

private:
    int saved_ = -1;
    int file_ = -1;
    std::string text_;
    bool finished_ = false;
};
