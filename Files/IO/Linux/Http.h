// HTTP and HTTPS transfers over libcurl's multi interface, one at a time. Http_Get, Http_Post and
// Http_Request build a request (an asynchronous request, AsyncRequest.h, linked at the head of the
// list) and start its transfer at once when none is in flight, or leave it waiting (status 9, or 8 with
// a body). The per-step pump calls Http_PumpTransfers first, which drives the transfer in flight,
// completes it when libcurl is done with it, and starts the oldest waiting request. The caller's
// completion turns the finished request (data/received, responded, httpStatus, headersMap) into its
// result map.
//
// A transfer fails (responded 0, "Http Error: %s\n" printed with libcurl's text) when it cannot
// connect, resolve or verify the peer's certificate, when the connection breaks, when the body would
// pass HTTP_MAX_BODY bytes, or when fewer than the low-speed limit's bytes per second arrive for its
// whole time. httpStatus keeps whatever status line arrived.
//
// Main thread only: the constructors, the pump and the shutdown, and libcurl's callbacks, which run
// inside the pump.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/IO/AsyncRequest.h"

struct curl_slist;

// The largest response body a transfer may receive (2 GiB - 1): the request counts it in int32.
constexpr size_t HTTP_MAX_BODY = 0x7FFFFFFF;
// The largest response-header text kept for one transfer; more fails the transfer.
constexpr size_t HTTP_MAX_HEADER_TEXT = 16u << 20;
// The low-speed abort: a transfer that receives fewer than this many bytes per second for the whole of
// the time below fails, so a server that accepts and then stalls cannot hold the one transfer slot.
constexpr int64_t HTTP_LOW_SPEED_LIMIT = 1;
constexpr int64_t HTTP_LOW_SPEED_TIME_SECONDS = 60;
// The connect time-out handed to the native-extension interface's requests (milliseconds).
extern int64_t g_HttpConnectTimeoutMs;

class HTTP_REQ_CONTEXT_LINUX : public HTTP_REQ_CONTEXT {
public:
    // A request with a data block of 131,072 bytes at the head of the list; method is copied.
    HTTP_REQ_CONTEXT_LINUX(const char* url, const char* method, HttpCompleteFn onComplete,
                           HttpCleanupFn onCleanup, void* userData, int64_t connectTimeoutMs);
    // Frees the method, the header text and the request header list. The transfer has ended by then.
    ~HTTP_REQ_CONTEXT_LINUX() override;

    char* method = nullptr;     // owned
    char* headerText = nullptr; // owned, zero-terminated; null until the first header line
    curl_slist* requestHeaders = nullptr;
    int32_t bodyLength = 0;     // body bytes at the start of data to send
    void* easyHandle = nullptr; // libcurl's easy handle while the transfer is set up or running
    char errorBuffer[256] = {};
    int64_t connectTimeoutMs;

    size_t headerLength = 0;   // bytes of headerText before its zero
    size_t headerCapacity = 0; // bytes allocated for headerText
    size_t dataCapacity = 0;   // bytes allocated for data (at least dataSize)
};

// Set by every HTTP entry of the script builtins and of the native-extension interface; enables the
// diagnostics "Growing http buffer to %d bytes\n" and "Error starting http request\n".
extern bool HttpInUse;

// GET url. Returns the request id.
int32_t Http_Get(const char* url, HttpCompleteFn onComplete, HttpCleanupFn onCleanup, void* userData,
                 int64_t connectTimeoutMs);
// POST url with a text body (null or "" for none; a body longer than the data block enlarges it).
// Returns the request id.
int32_t Http_Post(const char* url, const char* body, HttpCompleteFn onComplete, HttpCleanupFn onCleanup,
                  void* userData, int64_t connectTimeoutMs);
// Any method. headers: request header lines separated by CR or LF (empty pieces skipped; null for
// none). body: with a negative bodyLength a text (its length by its zero), else exactly bodyLength
// bytes; null for none. Returns the request id.
int32_t Http_Request(const char* url, const char* method, const char* headers, const void* body,
                     HttpCompleteFn onComplete, HttpCleanupFn onCleanup, void* userData,
                     int64_t connectTimeoutMs, int32_t bodyLength);
// Starts the request's transfer (status 1, the request in flight). When libcurl cannot be set up the
// request completes at once as failed (status 7, httpStatus 0).
void Http_StartTransfer(HTTP_REQ_CONTEXT_LINUX* request);
// Drives the transfer in flight; when it has ended, completes it and starts the oldest waiting one, or
// prints "done 1\n" and lets the engine go idle.
void Http_PumpTransfers();
// Ends the engine at shutdown: the transfer in flight is abandoned (its request stays in the list for
// Async_FreeAll), libcurl's handles and global state are released.
void Http_Shutdown();
// The request in flight, or null.
HTTP_REQ_CONTEXT_LINUX* Http_CurrentRequest();

// For tests: the low-speed abort's limit (bytes per second) and time (seconds) of transfers started
// from now on. Http_ResetLowSpeed puts back the constants above.
void Http_SetLowSpeed(int64_t bytesPerSecond, int64_t seconds);
// For tests: a smaller body maximum (at most HTTP_MAX_BODY). Http_ResetLowSpeed puts it back too.
void Http_SetMaxBody(size_t bytes);
void Http_ResetLowSpeed();
