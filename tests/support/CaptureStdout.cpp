/*
 * Swaps descriptor 1 itself for an unlinked temporary file, so raw writes are caught as well as
 * stdio's.
 */
#include "support/CaptureStdout.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

CaptureStdout::CaptureStdout() {
    // Text buffered earlier must reach the old output first, or it would land in the capture.
    fflush(stdout);
    char path[] = "/tmp/qx-stdout-XXXXXX";
    file_ = mkstemp(path);
    if (file_ < 0) abort();
    unlink(path);
    saved_ = dup(STDOUT_FILENO);
    dup2(file_, STDOUT_FILENO);
}

CaptureStdout::~CaptureStdout() {
    Finish();
}

std::string CaptureStdout::Finish() {
    if (finished_) return text_;
    finished_ = true;
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    lseek(file_, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(file_, buf, sizeof buf)) > 0) text_.append(buf, size_t(n));
    close(file_);
    return text_;
}
