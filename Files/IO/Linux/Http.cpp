/*
 * Runs HTTP requests through one libcurl multi handle, with a single transfer in flight at a time.
 * The entry points build a request and either start it or mark it waiting; each pump then lets
 * libcurl work, and its callbacks append header text and body bytes to the request. When libcurl
 * reports the end, the pump records the outcome, parses the headers, marks the request complete
 * and starts the oldest waiting one, or tears the multi handle down. HttpCurrentRequest ties these
 * steps together: null means a new request may start at once.
 */
#include "Files/IO/Linux/Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

bool HttpInUse = false;
int64_t g_HttpConnectTimeoutMs = 60000;

namespace {

bool CurlGlobalInitDone = false;
// Created by the first transfer after an idle spell and destroyed by GoIdle or Http_Shutdown.
CURLM* HttpMultiHandle = nullptr;
// The request whose easy handle is in the multi handle. It is not owned: it is dropped here
// without being deleted.
HTTP_REQ_CONTEXT_LINUX* HttpCurrentRequest = nullptr;
int64_t s_lowSpeedLimit = HTTP_LOW_SPEED_LIMIT;
int64_t s_lowSpeedTime = HTTP_LOW_SPEED_TIME_SECONDS;
size_t s_maxBody = HTTP_MAX_BODY;

char* CopyText(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t length = strlen(text);
    auto* copy = static_cast<char*>(QX_MALLOC(length + 1));
    memcpy(copy, text, length + 1);
    return copy;
}

// Clamps instead of wrapping negative: 3,000,000,000 becomes 2,147,483,647.
int32_t SizeAsInt32(size_t size) {
    return size > size_t(INT32_MAX) ? INT32_MAX : int32_t(size);
}

// Makes the data block hold at least size bytes. The block grows geometrically underneath, so a long
// download is not copied again for every 128 KiB; what the request reports as its size is the caller's.
void ReserveBlock(HTTP_REQ_CONTEXT_LINUX* request, size_t size) {
    if (size <= request->dataCapacity) return;
    // Doubling is capped at one byte above the largest body, but the size asked for wins when it
    // is larger. From 131,072 bytes, a call for 200,000 allocates 262,144.
    const size_t capacity = std::max(size, std::min(request->dataCapacity * 2, HTTP_MAX_BODY + 1));
    request->data = static_cast<char*>(QX_REALLOC(request->data, capacity));
    // Only the received bytes count as content; the rest of the block, old and new, is zeroed.
    const size_t keep = size_t(request->received);
    memset(request->data + keep, 0, capacity - keep);
    request->dataCapacity = capacity;
}

// libcurl's body callback, run inside curl_multi_perform. Returning a count other than the one
// offered makes libcurl abort the transfer with a write error, which the pump then sees as a
// failed result.
size_t WriteBody(char* bytes, size_t size, size_t count, void* user) {
    auto* request = static_cast<HTTP_REQ_CONTEXT_LINUX*>(user);
    if (size != 0 && count > SIZE_MAX / size) return 0;
    const size_t n = size * count;
    const size_t received = size_t(request->received);
    if (n > s_maxBody - received) return 0; // the transfer fails: the body would pass the maximum
    const size_t total = received + n;
    // Growing on equality too leaves a spare byte behind the body. With dataSize 131,072 and
    // 131,000 bytes received, 100 more give a total of 131,100, so dataSize becomes 262,172.
    if (total >= size_t(request->dataSize)) {
        const size_t grown = total + size_t(HTTP_DATA_BLOCK_SIZE);
        if (HttpInUse) g_MainConsole->Output("Growing http buffer to %d bytes\n", SizeAsInt32(grown));
        ReserveBlock(request, std::min(grown, HTTP_MAX_BODY + 1));
        // Near the maximum, dataSize stops at 2,147,483,647 while the block itself may hold one
        // byte more, so the largest body still has its spare byte.
        request->dataSize = SizeAsInt32(grown);
    }
    if (n > 0) memcpy(request->data + received, bytes, n);
    request->received = int32_t(total);
    return n;
}

// libcurl's header callback, called once per header line, status line included. The bytes come
// without a terminating zero, so one is kept after the joined text for ParseHeaders.
size_t WriteHeader(char* bytes, size_t size, size_t count, void* user) {
    auto* request = static_cast<HTTP_REQ_CONTEXT_LINUX*>(user);
    if (size != 0 && count > SIZE_MAX / size) return 0;
    const size_t n = size * count;
    // headerLength never exceeds the maximum because of this very check, so the subtraction cannot
    // wrap.
    if (n > HTTP_MAX_HEADER_TEXT - request->headerLength) return 0;
    const size_t needed = request->headerLength + n + 1;
    if (needed > request->headerCapacity) {
        // Lines of 17, 30 and 25 bytes need 18, 48 and 73 bytes in turn, and the capacity goes 18,
        // 48, 96.
        const size_t capacity = std::max(needed, request->headerCapacity * 2);
        request->headerText = static_cast<char*>(QX_REALLOC(request->headerText, capacity));
        request->headerCapacity = capacity;
    }
    memcpy(request->headerText + request->headerLength, bytes, n);
    request->headerLength += n;
    request->headerText[request->headerLength] = '\0';
    return n;
}

// Each response-header line holding ": " becomes a key (before the first ": ") and its value (all
// after it, spaces kept); the first of several equal names wins. The text is split in place.
void ParseHeaders(HTTP_REQ_CONTEXT_LINUX* request) {
    if (request->headerText == nullptr) return;
    DsMutexLock lock;
    // The map may no longer exist by the time the response ends; the headers are then dropped, but
    // the request still completes.
    if (DsMap_Get(request->headersMap) == nullptr) {
        g_MainConsole->Output("Unable to find ResponseHeaders map\n");
        return;
    }
    char* text = request->headerText;
    char* const end = text + request->headerLength;
    while (text < end) {
        // At the end of the text lineEnd lands on the terminating zero, which WriteHeader
        // allocated, so the write stays in bounds. A CR LF pair yields an empty piece between the
        // two characters, which holds no separator and is skipped.
        char* lineEnd = text;
        while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
        *lineEnd = '\0';
        if (char* separator = strstr(text, ": ")) {
            *separator = '\0';
            // "Content-Type: text/html" gives the key "Content-Type" and the value "text/html".
            // The status line has no ": " and adds nothing.
            DsMap_AddString(request->headersMap, text, separator + 2);
        }
        text = lineEnd + 1;
    }
}

// Accepts null and a request without a handle, so callers need not check. The easy handle must
// leave the multi handle before it is cleaned up.
void RemoveEasyHandle(HTTP_REQ_CONTEXT_LINUX* request) {
    if (request == nullptr || request->easyHandle == nullptr) return;
    if (HttpMultiHandle != nullptr) curl_multi_remove_handle(HttpMultiHandle, request->easyHandle);
    curl_easy_cleanup(request->easyHandle);
    request->easyHandle = nullptr;
}

// Nothing waits: the engine goes idle.
void GoIdle() {
    g_MainConsole->Output("done 1\n");
    if (HttpMultiHandle == nullptr) return;
    // The easy handle goes first, since the multi handle it belongs to is destroyed below.
    RemoveEasyHandle(HttpCurrentRequest);
    HttpCurrentRequest = nullptr;
    curl_multi_cleanup(HttpMultiHandle);
    HttpMultiHandle = nullptr;
}

// The oldest waiting HTTP request (requests are linked at the head: the one nearest the tail).
HTTP_REQ_CONTEXT_LINUX* OldestWaiting() {
    HttpMutexLock lock;
    HTTP_REQ_CONTEXT_LINUX* oldest = nullptr;
    // There is no early exit: each match replaces the one before, so the last match, the oldest,
    // remains. The cast passes over waiting requests of other kinds in the shared list.
    for (HTTP_REQ_CONTEXT* request = HttpRequestList; request != nullptr; request = request->next) {
        const int32_t status = request->Status();
        if (status != HTTP_STATUS_WAITING && status != HTTP_STATUS_WAITING_BODY) continue;
        if (auto* http = dynamic_cast<HTTP_REQ_CONTEXT_LINUX*>(request)) oldest = http;
    }
    return oldest;
}

// Ends a request whose libcurl setup failed at some step, possibly before it had an easy handle.
// The request is only marked complete, not deleted, so the entry points can still read its id
// afterwards.
void FailToStart(HTTP_REQ_CONTEXT_LINUX* request) {
    if (HttpInUse) g_MainConsole->Output("Error starting http request\n");
    RemoveEasyHandle(request);
    if (HttpCurrentRequest == request) HttpCurrentRequest = nullptr;
    request->responded = 0;
    request->httpStatus = 0;
    request->SetStatus(HTTP_STATUS_COMPLETE);
    GoIdle();
}

// Puts a body of length bytes at the start of the data block (a larger block when it does not fit).
void SetBody(HTTP_REQ_CONTEXT_LINUX* request, const void* body, size_t length) {
    if (body == nullptr || length == 0) return;
    // The old block is freed without copying, so the body must be set before a transfer uses the
    // data. A body of 131,072 bytes still fits the first block; one byte more replaces it.
    if (length > size_t(request->dataSize)) {
        QX_FREE(request->data);
        request->data = static_cast<char*>(QX_MALLOC(length));
        request->dataCapacity = length;
        request->dataSize = int32_t(length);
    }
    memcpy(request->data, body, length);
    request->bodyLength = int32_t(length);
}

// A body given as text: its length by its zero, which must be countable in int32.
bool SetTextBody(HTTP_REQ_CONTEXT_LINUX* request, const char* text) {
    if (text == nullptr) return true;
    const size_t length = strlen(text);
    if (length > HTTP_MAX_BODY) return false;
    SetBody(request, text, length);
    return true;
}

// The waiting status is the whole queue entry: OldestWaiting finds the request by it once the slot
// is free.
void StartOrWait(HTTP_REQ_CONTEXT_LINUX* request) {
    if (HttpCurrentRequest == nullptr)
        Http_StartTransfer(request);
    else
        request->SetStatus(request->bodyLength > 0 ? HTTP_STATUS_WAITING_BODY : HTTP_STATUS_WAITING);
}

// A request that cannot be sent completes as failed, delivered by the next pump.
int32_t Refuse(HTTP_REQ_CONTEXT_LINUX* request) {
    request->httpStatus = 0;
    request->SetStatus(HTTP_STATUS_COMPLETE);
    return request->id;
}

} // namespace

HTTP_REQ_CONTEXT_LINUX::HTTP_REQ_CONTEXT_LINUX(const char* url, const char* requestMethod,
                                               HttpCompleteFn complete, HttpCleanupFn cleanup, void* user,
                                               int64_t timeoutMs)
    : HTTP_REQ_CONTEXT(url, HTTP_DATA_BLOCK_SIZE, complete, cleanup, user, false),
      method(CopyText(requestMethod)), connectTimeoutMs(timeoutMs), dataCapacity(HTTP_DATA_BLOCK_SIZE) {}

HTTP_REQ_CONTEXT_LINUX::~HTTP_REQ_CONTEXT_LINUX() {
    QX_FREE(method);
    QX_FREE(headerText);
    // libcurl does not copy this list when it is set on the easy handle, so it has to live until
    // the transfer has ended.
    curl_slist_free_all(requestHeaders);
}

int32_t Http_Get(const char* url, HttpCompleteFn onComplete, HttpCleanupFn onCleanup, void* userData,
                 int64_t connectTimeoutMs) {
    auto* request = new HTTP_REQ_CONTEXT_LINUX(url, "GET", onComplete, onCleanup, userData, connectTimeoutMs);
    StartOrWait(request);
    return request->id;
}

int32_t Http_Post(const char* url, const char* body, HttpCompleteFn onComplete, HttpCleanupFn onCleanup,
                  void* userData, int64_t connectTimeoutMs) {
    auto* request = new HTTP_REQ_CONTEXT_LINUX(url, "POST", onComplete, onCleanup, userData, connectTimeoutMs);
    if (!SetTextBody(request, body)) return Refuse(request);
    StartOrWait(request);
    return request->id;
}

int32_t Http_Request(const char* url, const char* method, const char* headers, const void* body,
                     HttpCompleteFn onComplete, HttpCleanupFn onCleanup, void* userData,
                     int64_t connectTimeoutMs, int32_t bodyLength) {
    auto* request = new HTTP_REQ_CONTEXT_LINUX(url, method, onComplete, onCleanup, userData, connectTimeoutMs);
    if (headers != nullptr) {
        // strtok_r writes zeros into its input, so it works on a copy. curl_slist_append
        // duplicates each piece, which lets the copy be freed after the loop.
        char* text = CopyText(headers);
        char* save = nullptr;
        for (char* piece = strtok_r(text, "\r\n", &save); piece != nullptr; piece = strtok_r(nullptr, "\r\n", &save)) {
            curl_slist* list = curl_slist_append(request->requestHeaders, piece);
            // A failed append returns null; keeping the old head then preserves the lines already
            // collected.
            if (list != nullptr) request->requestHeaders = list;
        }
        QX_FREE(text);
    }
    if (bodyLength < 0) {
        if (!SetTextBody(request, static_cast<const char*>(body))) return Refuse(request);
    } else {
        SetBody(request, body, size_t(bodyLength));
    }
    StartOrWait(request);
    return request->id;
}

// Prepares an easy handle and hands it to the multi handle; the network work happens in later
// pumps. Call it only when no transfer is in flight, since it overwrites HttpCurrentRequest.
void Http_StartTransfer(HTTP_REQ_CONTEXT_LINUX* request) {
    if (!CurlGlobalInitDone) {
        curl_global_init(CURL_GLOBAL_ALL);
        CurlGlobalInitDone = true;
    }
    if (HttpMultiHandle == nullptr) HttpMultiHandle = curl_multi_init();
    if (HttpMultiHandle == nullptr) return FailToStart(request);
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return FailToStart(request);
    request->easyHandle = easy;
    // Emptied first, because the pump takes a non-empty buffer as an error message.
    request->errorBuffer[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, request->errorBuffer);
    // curl_easy_setopt is variadic and reads numeric options as long, hence the casts here and
    // below.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(request->connectTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_URL, request->url != nullptr ? request->url : "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(request));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &WriteHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<void*>(request));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    if (request->bodyLength > 0) {
        // The size must be set before CURLOPT_COPYPOSTFIELDS, which otherwise measures the body up
        // to its first zero. libcurl has to take a copy because WriteBody stores the response in
        // the same data block.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, long(request->bodyLength));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request->data);
    }
    // This replaces only the method word in the request. Whether a body goes out is decided by the
    // options above, so a PUT with a body sends it too.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request->method != nullptr ? request->method : "GET");
    if (request->requestHeaders != nullptr) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request->requestHeaders);
    // No total time-out (a long download may take its time), but a transfer that all but stops fails.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, long(s_lowSpeedLimit));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(s_lowSpeedTime));
    if (curl_multi_add_handle(HttpMultiHandle, easy) != CURLM_OK) return FailToStart(request);
    request->SetStatus(HTTP_STATUS_STARTED);
    HttpCurrentRequest = request;
}

void Http_PumpTransfers() {
    HTTP_REQ_CONTEXT_LINUX* request = HttpCurrentRequest;
    if (request == nullptr || HttpMultiHandle == nullptr) return;
    int running = 0;
    // Does what can be done without waiting and runs WriteBody and WriteHeader from here. While
    // the transfer is still running, the rest is left to a later pump.
    curl_multi_perform(HttpMultiHandle, &running);
    if (running > 0) return;

    CURLcode result = CURLE_OK;
    int queued = 0;
    // Drains the message queue and copies the result out, since a message does not outlive the
    // removal of its handle.
    while (CURLMsg* message = curl_multi_info_read(HttpMultiHandle, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == request->easyHandle)
            result = message->data.result;
    }
    long code = 0;
    // Must be read before RemoveEasyHandle frees the handle. The code stays 0 when no status line
    // arrived.
    curl_easy_getinfo(request->easyHandle, CURLINFO_RESPONSE_CODE, &code);
    // A transfer that broke after its status line (reset, body limit, low-speed abort) has failed,
    // whatever status arrived: its body is cut.
    const bool failed = result != CURLE_OK;
    if (request->errorBuffer[0] != '\0' || failed)
        g_MainConsole->Output("Http Error: %s\n",
                              request->errorBuffer[0] != '\0' ? request->errorBuffer : curl_easy_strerror(result));
    // A complete 404 answer gives responded 1 and httpStatus 404; a connection reset after a 200
    // status line gives responded 0 and httpStatus 200.
    request->responded = !failed && code != 0 ? 1 : 0;
    request->httpStatus = int32_t(code);
    // The headers go into the map before the status says complete, so a completed request already
    // has them.
    ParseHeaders(request);
    RemoveEasyHandle(request);
    HttpCurrentRequest = nullptr;
    request->SetStatus(HTTP_STATUS_COMPLETE);

    if (HTTP_REQ_CONTEXT_LINUX* next = OldestWaiting()) {
        Http_StartTransfer(next);
        return;
    }
    GoIdle();
}

void Http_Shutdown() {
    // The multi handle is created only after the global set-up, so without that there is nothing
    // to release. The order below is easy handle, multi handle, global state.
    if (!CurlGlobalInitDone) return;
    g_MainConsole->Output("done 1\n");
    if (HttpMultiHandle != nullptr) {
        RemoveEasyHandle(HttpCurrentRequest);
        curl_multi_cleanup(HttpMultiHandle);
        HttpMultiHandle = nullptr;
    }
    HttpCurrentRequest = nullptr;
    curl_global_cleanup();
    // Cleared so that a later transfer would set libcurl up again.
    CurlGlobalInitDone = false;
}

HTTP_REQ_CONTEXT_LINUX* Http_CurrentRequest() {
    return HttpCurrentRequest;
}

// The values are copied into the easy handle at the start, so a transfer in flight keeps its old
// ones.
void Http_SetLowSpeed(int64_t bytesPerSecond, int64_t seconds) {
    s_lowSpeedLimit = bytesPerSecond;
    s_lowSpeedTime = seconds;
}

void Http_SetMaxBody(size_t bytes) {
    // WriteBody reads this limit at every block, so a change also reaches the transfer in flight.
    // The cap keeps the received count within int32.
    s_maxBody = bytes < HTTP_MAX_BODY ? bytes : HTTP_MAX_BODY;
}

void Http_ResetLowSpeed() {
    s_lowSpeedLimit = HTTP_LOW_SPEED_LIMIT;
    s_lowSpeedTime = HTTP_LOW_SPEED_TIME_SECONDS;
    s_maxBody = HTTP_MAX_BODY;
}
