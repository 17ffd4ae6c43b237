// Asynchronous events raised from outside the frame (native extensions and their threads): each names
// a ds_map (and, for the buffer form, a buffer) and the Async event subtype to run. They wait in one
// queue, guarded by "HttpMutex" like every asynchronous result, until the step's asynchronous phase
// takes them in order, exposes each map as async_load and runs the event. Any thread may queue.
#pragma once

#include <cstdint>

// The id the next asynchronous request takes (each request takes the value and increments it).
extern int32_t g_AsyncRequestId;

struct AsyncEvent {
    int32_t map;
    int32_t buffer; // -1 when the event carries no buffer
    int32_t subtype;
};

void CreateAsyncEventWithDSMap(int32_t map, int32_t subtype);
void CreateAsyncEventWithDSMapAndBuffer(int32_t map, int32_t buffer, int32_t subtype);
// Moves up to max queued events into out, oldest first, and returns how many were moved.
int32_t AsyncEvents_Take(AsyncEvent* out, int32_t max);
// Queued events.
int32_t AsyncEvents_Count();
