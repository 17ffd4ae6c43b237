/*
 * Carries finished background work to scripts through one linked list of requests guarded by a
 * single mutex. Producers link a request by constructing it and then store the complete status;
 * PostMap does both under the lock. Http_ProcessCompleted polls the requests, unlinks a completed
 * one and passes it to Deliver, which lets the completion fill g_AsyncLoadMap, broadcasts the
 * event, and leaves the map, the cleanup and the deletion to a scope object. Callables wait in a
 * separate queue that the pump empties before it walks the list.
 */
#include "Files/IO/AsyncRequest.h"

#include <cstring>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/VM_Call.h"
#include "Files/IO/IO_Events.h"
#include "Files/IO/Linux/Http.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/CEvent.h"
#include "Files/Support/Json.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Code_String.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

HTTP_REQ_CONTEXT* HttpRequestList = nullptr;
int32_t g_AsyncRequestId = 0;
int32_t g_AsyncLoadMap = -1;

namespace {

// The mutex is made in the initialiser of a function-local static, which C++ runs once even when
// several threads arrive together.
Mutex* HttpMutex() {
    static Mutex* mutex = [] {
        auto* m = new Mutex();
        Mutex_Init(m, "HttpMutex");
        return m;
    }();
    return mutex;
}

char* CopyText(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t length = strlen(text);
    auto* copy = static_cast<char*>(QX_MALLOC(length + 1));
    memcpy(copy, text, length + 1);
    return copy;
}

// ---- Posted maps ----

struct AsyncEventData {
    int32_t map;
    int32_t subtype;
    int32_t buffer; // -1: none
};

int32_t PostedMapComplete(HTTP_REQ_CONTEXT*, void* userData, int32_t* map) {
    auto* data = static_cast<AsyncEventData*>(userData);
    // The delivery owns the map from here and destroys it after the event; the cleanup must not
    // destroy the index again, which by then a producer thread may have taken for a new map.
    *map = data->map;
    data->map = -1;
    return data->subtype;
}

void PostedMapCleanup(HTTP_REQ_CONTEXT* request) {
    auto* data = static_cast<AsyncEventData*>(request->userData);
    if (data == nullptr) return;
    if (data->map >= 0) DsMap_Destroy(data->map); // never delivered (shutdown)
    // Unlike the map, the buffer is not handed over at completion, so it is freed here after a
    // delivered event as well as at shutdown.
    if (data->buffer >= 0) Buffer_Free(data->buffer);
    delete data;
    request->userData = nullptr;
}

// The new AsyncEventData takes charge of map and buffer until PostedMapCleanup deletes it. The
// request goes to the tail, so posted maps are delivered in the order they were posted.
int32_t PostMap(int32_t map, int32_t buffer, int32_t subtype) {
    auto* data = new AsyncEventData{map, subtype, buffer};
    // Held across construction and completion, so the pump never sees the request half made.
    HttpMutexLock lock;
    auto* request = new HTTP_REQ_CONTEXT(nullptr, 0, &PostedMapComplete, &PostedMapCleanup, data, true);
    request->SetStatus(HTTP_STATUS_COMPLETE);
    return request->id;
}

// ---- Queued callables ----

// The callables and arguments wait in a private map (keys: the entry's serial, times two, plus 0 for
// the callable and 1 for the argument), whose collector proxy keeps them alive until the call.
struct QueuedCallback {
    QueuedCallback* next;
    int64_t serial;
};
QueuedCallback* s_callbacksFirst = nullptr;
QueuedCallback* s_callbacksLast = nullptr;
int64_t s_callbackSerial = 0;
CDS_Map* s_callbackValues = nullptr;

// Gives the two values of an entry neighbouring keys that no other entry shares: serial 3 yields 6
// for the callable and 7 for the argument, serial 4 yields 8 and 9.
void KeyOf(RValue* key, int64_t serial, int32_t part) {
    RValue_SetReal(key, double(serial * 2 + part));
}

// Moves the stored value out of the map (the map's reference goes with it).
void TakeValue(int64_t serial, int32_t part, RValue* out) {
    RValue key;
    KeyOf(&key, serial, part);
    RValue_SetReal(out, 0.0);
    if (s_callbackValues == nullptr) return;
    if (DsMapElement* element = s_callbackValues->Find(&key)) RValue_Assign(out, &element->value);
    s_callbackValues->Delete(&key);
}

void RunQueuedCallbacks() {
    // The head is read anew on each turn, so a callable queued by a running one is called in this
    // same pump.
    while (QueuedCallback* entry = s_callbacksFirst) {
        s_callbacksFirst = entry->next;
        // Without this the tail would point at the entry deleted below, and the next
        // Async_QueueCallback would link behind freed memory.
        if (s_callbacksFirst == nullptr) s_callbacksLast = nullptr;
        RValue callable;
        RValue argument;
        RValue result;
        RValue_SetUndefined(&result);
        TakeValue(entry->serial, 0, &callable);
        TakeValue(entry->serial, 1, &argument);
        // The entry is unlinked, its values taken out and its memory freed before the call, so a
        // script exception leaves nothing of it behind and the next pump goes on with the entry
        // after it.
        delete entry;
        RValueRelease releaseCallable(&callable);
        RValueRelease releaseArgument(&argument);
        RValueRelease releaseResult(&result);
        RValue* args[1] = {&argument};
        auto* global = reinterpret_cast<CInstance*>(g_GlobalObject);
        Code_CallMethodValue(global, global, &result, 1, &callable, args);
    }
}

void FreeQueuedCallbacks() {
    while (QueuedCallback* entry = s_callbacksFirst) {
        s_callbacksFirst = entry->next;
        delete entry;
    }
    s_callbacksLast = nullptr;
    delete s_callbackValues;
    s_callbackValues = nullptr;
}

// ---- Delivery ----

// Everything that follows one delivered request's event, also when the event raised: the map
// destroyed, async_load back to -1, the cleanup run and the request deleted.
class DeliveryEnd {
public:
    explicit DeliveryEnd(HTTP_REQ_CONTEXT* request) : m_request(request) {}
    // The map the completion stored, as it was then: a script may destroy it during the event, and
    // another thread may then make a new map in the same index, which is not this delivery's.
    void Delivered(int32_t map) {
        m_map = map >= 0 ? DsMap_Get(map) : nullptr;
        m_known = true;
    }
    ~DeliveryEnd() {
        if (g_AsyncLoadMap >= 0) {
            // DsMutex is held over both the look-up and the destruction, so that no other thread
            // puts a new map into the index between the two.
            DsMutexLock lock;
            if (!m_known || DsMap_Get(g_AsyncLoadMap) == m_map) DsMap_Destroy(g_AsyncLoadMap);
        }
        g_AsyncLoadMap = -1;
        if (m_request->onCleanup != nullptr) m_request->onCleanup(m_request);
        delete m_request;
    }
    DeliveryEnd(const DeliveryEnd&) = delete;
    DeliveryEnd& operator=(const DeliveryEnd&) = delete;

private:
    HTTP_REQ_CONTEXT* m_request;
    CDS_Map* m_map = nullptr;
    bool m_known = false; // a completion that raised before storing: the index is all there is
};

// The progress map of a request in progress, posted every step until its status changes.
class ProgressEnd {
public:
    ProgressEnd() = default;
    // Runs when PostProgress returns and also when the event raises, so the progress map does not
    // outlive its event.
    ~ProgressEnd() {
        if (g_AsyncLoadMap >= 0) DsMap_Destroy(g_AsyncLoadMap);
        g_AsyncLoadMap = -1;
    }
    ProgressEnd(const ProgressEnd&) = delete;
    ProgressEnd& operator=(const ProgressEnd&) = delete;
};

void Deliver(HTTP_REQ_CONTEXT* request) {
    // Built before anything can return or raise: a request without a completion still gets its
    // cleanup and is deleted.
    DeliveryEnd end(request);
    g_AsyncLoadMap = -1;
    if (request->onComplete == nullptr) return;
    // The completion writes straight into g_AsyncLoadMap, so the map is already exposed when the
    // event starts. A subtype below 60 skips the event, but the map is destroyed all the same.
    const int32_t subtype = request->onComplete(request, request->userData, &g_AsyncLoadMap);
    end.Delivered(g_AsyncLoadMap);
    if (subtype >= 60) Async_BroadcastEvent(subtype);
}

void PostProgress(HTTP_REQ_CONTEXT* request) {
    ProgressEnd end;
    g_AsyncLoadMap = -1;
    if (request->onComplete == nullptr) return;
    // The arguments come in threes of key, number and text; where the text is null the number is
    // the value. The leading 5 must match the count of keys.
    g_AsyncLoadMap = DsMap_CreateFromPairs(5, "id", double(request->id), nullptr, "status", 1.0, nullptr, "url",
                                           0.0, request->url != nullptr ? request->url : "", "contentLength",
                                           double(request->contentLength), nullptr, "sizeDownloaded",
                                           double(request->received), nullptr);
    Async_BroadcastEvent(ASYNC_EVENT_HTTP);
}

AsyncCalls s_installedAsyncCalls = {nullptr};

// The gaps matter: 65 and 76 to 79 give false, so Async_BroadcastEvent does nothing for them
// although Deliver passes on any subtype from 60 up.
bool Broadcast(int32_t subtype) {
    return (subtype >= 60 && subtype <= 64) || (subtype >= 66 && subtype <= 75) || subtype == 80;
}

} // namespace

AsyncCalls g_AsyncCalls = {nullptr};

void AsyncCalls_Install(const AsyncCalls& calls) {
    s_installedAsyncCalls = calls;
    g_AsyncCalls = calls;
}

void AsyncCalls_Reset() {
    g_AsyncCalls = s_installedAsyncCalls;
}

void HttpMutex_Lock() {
    Mutex_Lock(HttpMutex());
}

void HttpMutex_Unlock() {
    Mutex_Unlock(HttpMutex());
}

HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(const char* requestUrl, int32_t size, HttpCompleteFn complete,
                                   HttpCleanupFn cleanup, void* user, bool append, HttpPollFn poll)
    : userData(user), onComplete(complete), onCleanup(cleanup), onPoll(poll) {
    // Held to the end of the constructor: the request is linked before its url, id and headers map
    // are set, and the pump must not walk over it until they are.
    HttpMutexLock lock;
    if (size > 0) {
        data = static_cast<char*>(QX_MALLOC(uint64_t(size)));
        memset(data, 0xFF, size_t(size));
        dataSize = size;
    }
    if (append && HttpRequestList != nullptr) {
        HTTP_REQ_CONTEXT* last = HttpRequestList;
        while (last->next != nullptr) last = last->next;
        last->next = this;
    } else {
        next = HttpRequestList;
        HttpRequestList = this;
    }
    url = CopyText(requestUrl);
    id = g_AsyncRequestId++;
    headersMap = DsMap_CreateFromPairs(0);
}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT() {
    HttpMutexLock lock;
    QX_FREE(data);
    QX_FREE(url);
    if (headersMap != -1) DsMap_Destroy(headersMap);
}

// Never shrinks: a size at or below dataSize changes nothing. Growing from 100 to 150 keeps bytes
// 0 to 99 and zeroes 100 to 149.
void HTTP_REQ_CONTEXT::ReserveData(int32_t size) {
    if (size <= dataSize) return;
    data = static_cast<char*>(QX_REALLOC(data, uint64_t(size)));
    memset(data + dataSize, 0, size_t(size - dataSize));
    dataSize = size;
}

int32_t CreateAsyncEventWithDSMap(int32_t map, int32_t subtype) {
    return PostMap(map, -1, subtype);
}

int32_t CreateAsyncEventWithDSMapAndBuffer(int32_t map, int32_t buffer, int32_t subtype) {
    return PostMap(map, buffer, subtype);
}

HTTP_REQ_CONTEXT* Async_CreateRequest(HttpCompleteFn onComplete, void* userData) {
    HttpMutexLock lock;
    auto* request = new HTTP_REQ_CONTEXT(nullptr, 0, onComplete, nullptr, userData, false);
    request->SetStatus(HTTP_STATUS_COMPLETE);
    return request;
}

void Http_CompleteById(const char* text, int32_t httpStatus, int32_t id) {
    HttpMutexLock lock;
    for (HTTP_REQ_CONTEXT* request = HttpRequestList; request != nullptr; request = request->next) {
        if (request->id != id) continue;
        request->httpStatus = httpStatus;
        if (text != nullptr) {
            const size_t length = strlen(text);
            if (length >= size_t(INT32_MAX)) continue; // cannot be counted in received
            request->ReserveData(int32_t(length + 1));
            memcpy(request->data, text, length + 1);
            request->received = int32_t(length + 1);
        }
        // Stored last, so a reader that sees the complete status also sees the text and the HTTP
        // status written above.
        request->SetStatus(HTTP_STATUS_COMPLETE);
    }
}

void Http_ProcessCompleted() {
    Http_PumpTransfers();
    HttpMutexLock lock;
    RunQueuedCallbacks();
    HTTP_REQ_CONTEXT* previous = nullptr;
    HTTP_REQ_CONTEXT* request = HttpRequestList;
    while (request != nullptr) {
        // Polled before the status is read, so a request whose poll finishes the work is delivered
        // in this same walk.
        if (request->onPoll != nullptr) request->onPoll(request);
        const int32_t status = request->Status();
        if (status == HTTP_STATUS_COMPLETE) {
            if (previous != nullptr)
                previous->next = request->next;
            else
                HttpRequestList = request->next;
            // Already out of the list before delivery, because DeliveryEnd deletes the request and
            // code run by the event may walk or extend the list.
            request->next = nullptr;
            Deliver(request);
            // The event may have linked new requests at the head or the tail, so previous can no
            // longer be relied on and the walk restarts.
            previous = nullptr;
            request = HttpRequestList;
            continue;
        }
        if (status == HTTP_STATUS_IN_PROGRESS) PostProgress(request);
        previous = request;
        request = request->next;
    }
}

void Async_BroadcastEvent(int32_t subtype) {
    if (!Broadcast(subtype)) return;
    if (g_AsyncCalls.sequenceRoomEvent != nullptr) g_AsyncCalls.sequenceRoomEvent(EVENT_TYPE_OTHER, subtype);
    const int64_t pass = EventPass_Next();
    if (g_IOEventCalls.raiseEventInPass != nullptr) g_IOEventCalls.raiseEventInPass(pass, EVENT_TYPE_OTHER, subtype);
}

void Async_QueueCallback(const RValue* callable, const char* jsonText) {
    if (callable == nullptr) return;
    if (s_callbackValues == nullptr) s_callbackValues = new CDS_Map();
    auto* entry = new QueuedCallback{nullptr, s_callbackSerial++};
    RValue argument;
    RValue_SetReal(&argument, 0.0);
    if (jsonText != nullptr) {
        RValue parsed;
        RValue_SetUndefined(&parsed);
        if (Json_Parse(&parsed, jsonText)) RValue_Assign(&argument, &parsed);
        RValue_Destroy(&parsed);
    }
    RValueRelease releaseArgument(&argument);
    RValue key;
    KeyOf(&key, entry->serial, 0);
    s_callbackValues->Set(&key, callable, nullptr);
    KeyOf(&key, entry->serial, 1);
    s_callbackValues->Set(&key, &argument, nullptr);
    // Linked after both values are in the map, so RunQueuedCallbacks finds them there when it
    // reaches the entry.
    if (s_callbacksLast != nullptr)
        s_callbacksLast->next = entry;
    else
        s_callbacksFirst = entry;
    s_callbacksLast = entry;
}

void Async_FreeAll() {
    HttpMutexLock lock;
    while (HTTP_REQ_CONTEXT* request = HttpRequestList) {
        // A posted map that was never delivered still has its index in the user data, so
        // PostedMapCleanup destroys it during this loop.
        HttpRequestList = request->next;
        request->next = nullptr;
        if (request->onCleanup != nullptr) request->onCleanup(request);
        delete request;
    }
    FreeQueuedCallbacks();
    g_AsyncLoadMap = -1;
}
