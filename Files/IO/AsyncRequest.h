// The one road by which background results reach scripts. A producer on any thread constructs a
// request (which links itself into the process-wide request list) and marks it complete when its work
// is done, or fills a ds_map privately and posts it whole with CreateAsyncEventWithDSMap. Once per
// step the main thread's pump (Http_ProcessCompleted) walks the list: each complete request builds its
// result map, the map is exposed to scripts as async_load while the Async event of the request's
// subtype runs on every instance whose object has one, and then the map and the request are destroyed.
//
// Locks: "HttpMutex" (recursive) guards the list, the id counter and every request's fields but
// `status`, which producers may store outside it (it is atomic). The pump holds "HttpMutex" while the
// events run; "HttpMutex" is always taken before "DsMutex".
#pragma once

#include <atomic>
#include <cstdint>

#include "Files/Value/RValue.h"

class HTTP_REQ_CONTEXT;

// Builds the result map of a finished request: stores the ds_map index through map and returns the
// Async event subtype (below 60: no event). Runs on the main thread inside the pump.
typedef int32_t (*HttpCompleteFn)(HTTP_REQ_CONTEXT* request, void* userData, int32_t* map);
// Releases what the producer attached (userData). Runs once, right before the request is deleted.
typedef void (*HttpCleanupFn)(HTTP_REQ_CONTEXT* request);
// Called by the pump before it reads status, so the producer can advance the request.
typedef void (*HttpPollFn)(HTTP_REQ_CONTEXT* request);

// Request states.
constexpr int32_t HTTP_STATUS_STARTED = 1;       // created, or transferring
constexpr int32_t HTTP_STATUS_IN_PROGRESS = 3;   // the pump posts a progress map every step
constexpr int32_t HTTP_STATUS_COMPLETE = 7;      // delivered by the next pump
constexpr int32_t HTTP_STATUS_WAITING_BODY = 8;  // waiting to start a transfer that has a body
constexpr int32_t HTTP_STATUS_WAITING = 9;       // waiting to start a transfer without a body

// Async event subtypes (event type 7).
constexpr int32_t ASYNC_EVENT_IMAGE_LOADED = 60;
constexpr int32_t ASYNC_EVENT_HTTP = 62;
constexpr int32_t ASYNC_EVENT_DIALOG = 63;
constexpr int32_t ASYNC_EVENT_NETWORKING = 68;
constexpr int32_t ASYNC_EVENT_SAVE_LOAD = 72;
constexpr int32_t ASYNC_EVENT_SYSTEM = 75;

// The data block size of HTTP requests.
constexpr int32_t HTTP_DATA_BLOCK_SIZE = 0x20000;

class HTTP_REQ_CONTEXT {
public:
    // Constructs and links a request under "HttpMutex": a data block of dataSize bytes set to 0xFF when
    // dataSize is positive (else none), a copy of url (null stays null), status 1, the next request id,
    // httpStatus 200, an empty headers map. With append (and a non-empty list) the request goes to the
    // tail, otherwise to the head.
    HTTP_REQ_CONTEXT(const char* url, int32_t dataSize, HttpCompleteFn onComplete, HttpCleanupFn onCleanup,
                     void* userData, bool append, HttpPollFn onPoll = nullptr);
    // Frees the data block, the url and the headers map, under "HttpMutex". Does not unlink: the pump
    // (or Async_FreeAll) unlinks before it deletes.
    virtual ~HTTP_REQ_CONTEXT();
    HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
    HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;

    int32_t Status() const { return status.load(std::memory_order_acquire); }
    // A producer's store, with or without "HttpMutex": what it wrote before is seen by the pump.
    void SetStatus(int32_t value) { status.store(value, std::memory_order_release); }
    // Makes the data block hold at least size bytes, keeping its contents (the new bytes are zero).
    void ReserveData(int32_t size);

    HTTP_REQ_CONTEXT* next = nullptr;
    char* data = nullptr; // owned
    void* userData;
    char* url = nullptr; // owned copy
    HttpCompleteFn onComplete;
    HttpCleanupFn onCleanup;
    HttpPollFn onPoll;
    std::atomic<int32_t> status{HTTP_STATUS_STARTED};
    int32_t id = 0;
    uint8_t responded = 0;
    int32_t httpStatus = 200;
    int32_t headersMap = -1;
    int32_t dataSize = 0;
    int32_t received = 0;
    int32_t contentLength = -1;
};

// The head of the request list (guarded by "HttpMutex").
extern HTTP_REQ_CONTEXT* HttpRequestList;
// The id the next request takes (each request takes the value and increments it, under "HttpMutex").
extern int32_t g_AsyncRequestId;
// The ds_map of the Async event being delivered, which scripts read as async_load; -1 outside
// delivery, and during a completion until it stores its map. Main thread only.
extern int32_t g_AsyncLoadMap;

// "HttpMutex", created on first use.
void HttpMutex_Lock();
void HttpMutex_Unlock();
class HttpMutexLock {
public:
    HttpMutexLock() { HttpMutex_Lock(); }
    ~HttpMutexLock() { HttpMutex_Unlock(); }
    HttpMutexLock(const HttpMutexLock&) = delete;
    HttpMutexLock& operator=(const HttpMutexLock&) = delete;
};

// Posts a ds_map the producer has filled: a complete request at the tail of the list whose delivery
// exposes the map to the Async event of that subtype and then destroys it (a map the script destroyed
// itself is ignored). Any thread; the caller must not hold "DsMutex". Returns the request id.
int32_t CreateAsyncEventWithDSMap(int32_t map, int32_t subtype);
// The same, freeing the buffer (an index of 0 or more) after the event.
int32_t CreateAsyncEventWithDSMapAndBuffer(int32_t map, int32_t buffer, int32_t subtype);
// A complete request without url, data or cleanup, at the head of the list.
HTTP_REQ_CONTEXT* Async_CreateRequest(HttpCompleteFn onComplete, void* userData);
// Completes every request with that id: status 7, httpStatus set, and when text is given a copy of it
// with its terminating zero in data (received = its length + 1), the block grown when it does not fit.
void Http_CompleteById(const char* text, int32_t httpStatus, int32_t id);

// The pump, once per step on the main thread: first the HTTP transfers, then under "HttpMutex" the
// queued callables, then every complete request in list order, starting the walk again from the head
// after each delivery (so a map posted from inside an Async event arrives in the same pump). A script
// exception from an event travels on after that request's map, cleanup and deletion are done,
// async_load is -1 again and "HttpMutex" is free.
void Http_ProcessCompleted();
// The Async event of one subtype: for 60 to 64, 66 to 75 and 80, the current room's sequences first,
// then one event pass over the instances whose object has the event (instances made during it, and
// those flagged deleted, deactivated or awaiting destruction, are passed over). Other subtypes do
// nothing.
void Async_BroadcastEvent(int32_t subtype);
// Queues callable to be called in the next pump with the global object as self and other and one
// argument: the value the JSON text describes, or the number 0 without text (or when it is not JSON).
// The text stays the caller's. The callable and argument stay alive for the collector until the call.
// Main thread only.
void Async_QueueCallback(const RValue* callable, const char* jsonText);
// Shutdown: every request never delivered is unlinked and deleted after its cleanup, and queued
// callables are dropped. No event runs.
void Async_FreeAll();

// What the broadcast reaches besides the instance event pass (IOEventCalls.raiseEventInPass): the
// current room's sequences. Null until start-up installs the sequences' room event; tests replace it.
struct AsyncCalls {
    void (*sequenceRoomEvent)(int32_t type, int32_t subtype);
};
extern AsyncCalls g_AsyncCalls;
// Installs calls as the runtime's own: g_AsyncCalls becomes them and AsyncCalls_Reset puts them back.
void AsyncCalls_Install(const AsyncCalls& calls);
// Puts back the calls last installed (none: null entries).
void AsyncCalls_Reset();
