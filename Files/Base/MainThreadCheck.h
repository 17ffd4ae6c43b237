// The check that code meant for the main thread runs there; the marker it reads is set by the
// runner's start-up (MainThread_SetMarker, Platform/Thread.h).
#pragma once

// Warns, on the main console, when called from any thread but the main one:
// "THREAD SAFETY ERROR, this code can only be executed on the main thread:\n<message>\n". The
// caller goes on either way. Any thread.
void CheckMainThread(const char* message);
