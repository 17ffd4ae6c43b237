// The main-thread marker: a thread-local word that start-up sets on the main thread, so that code
// shared by every thread can tell whether it runs where the game, the virtual machine and GL live.
#pragma once

#include <cstdint>

constexpr uint32_t kMainThreadMarker = 0x1337c0de;

// Marks the calling thread as the main thread. Start-up calls it once per pass on the same thread.
void MainThread_SetMarker();
// True when the calling thread carries the marker; every other thread keeps 0.
bool MainThread_IsCurrent();
