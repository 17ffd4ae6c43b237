/*
 * Marks a thread by storing a constant in its own thread-local word.
 */
#include "Linux/MainThread.h"

namespace {
thread_local uint32_t t_mainThreadMarker = 0;
} // namespace

void MainThread_SetMarker() {
    t_mainThreadMarker = kMainThreadMarker;
}

bool MainThread_IsCurrent() {
    return t_mainThreadMarker == kMainThreadMarker;
}
