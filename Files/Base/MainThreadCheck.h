// The check that code meant for the main thread runs there; the marker it reads is set by the
// runner's start-up (MainThread_SetMarker, Platform/Thread.h).
#pragma once

#include "Platform/Thread.h"

// The warning CheckMainThread gives, out of line.
void CheckMainThread_Report(const char* message);

// Warns, on the main console, when called from any thread but the main one:
// "THREAD SAFETY ERROR, this code can only be executed on the main thread:\n<message>\n". The
// caller goes on either way. Any thread. Inline: object registration and the collector's copies ask
// it every time, and on the main thread it is one load and compare.
inline void CheckMainThread(const char* message) {
    if (!MainThread_IsCurrent()) CheckMainThread_Report(message);
}
