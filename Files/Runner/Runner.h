// The runner's start-up and shutdown, and the process-wide switches that go with them.
#pragma once

// Set by the builtin mvl_release_mode.
extern bool g_bReleaseMode;

// Warns, on the main console, when called from any thread but the main one:
// "THREAD SAFETY ERROR, this code can only be executed on the main thread:\n<message>\n". The
// caller goes on either way.
void CheckMainThread(const char* message);

// Stores the release-mode flag (the worker of mvl_release_mode).
void SetReleaseMode(bool release);
