// Host mutex and thread tables for the audio library that hold one of its threads at the moment it
// is about to take a chosen mutex, so that a test can run the game thread's side of a race in a fixed
// order instead of hoping the scheduler finds it. The tables sit over the recording host's
// (support/QxALHost.h): mutexes are still counted, threads are the library's defaults.
//
// The held thread goes on when the game thread joins it (the safe order) or destroys the mutex it
// waits for (the fault: the thread would take a lock that no longer exists). In the second case the
// destroy is recorded and then waits until the held thread has let the mutex go again, so that the
// fault fails the test instead of hanging or corrupting the process.
#pragma once

namespace QxALLockPause {

// Installs the tables over the recording host's; nothing is armed. Uninstall puts the recording
// tables back, letting a thread that is still held go first.
void Install();
void Uninstall();

// The next thread the library starts is held the first time it locks `mutex` (a host mutex handle).
void Arm(void* mutex);
// Waits until the armed thread is held (a few seconds at most); false when it never got there.
bool WaitUntilHeld();
// Whether the armed mutex was destroyed while the held thread was waiting to take it.
bool DestroyedUnderHeldThread();

// Install for a scope.
class Scope {
public:
    Scope() { Install(); }
    ~Scope() { Uninstall(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

} // namespace QxALLockPause
