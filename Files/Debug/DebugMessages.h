// The debugger link's message queue: typed texts (room switches, saves, debug output) kept for a
// debugger to collect. Nothing in this runner attaches a debugger, so the queue only fills up to its
// limit. Main thread only.
#pragma once

#include <cstdint>

// Each text is formatted into this many bytes (longer ones are cut to one byte less).
constexpr int32_t kDebugMessageBytes = 512;
// Messages beyond this many are dropped.
constexpr int32_t kDebugMessageLimit = 4096;

// Formats the message and appends (type, text); when the queue is full the message is dropped and
// the overflow flag set.
void Debug_QueueMessage(int32_t type, const char* format, ...) __attribute__((format(printf, 2, 3)));

int32_t Debug_MessageCount();
// Message i (0 = oldest): its text, with its type in *type; null outside the queue.
const char* Debug_MessageAt(int32_t i, int32_t* type);
// Set once a message was dropped because the queue was full.
bool Debug_MessagesOverflowed();
// Frees every queued message and clears the overflow flag.
void Debug_ClearMessages();
