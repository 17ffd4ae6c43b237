// The HTTP builtins: scripts start GET, POST and free-form requests that return an id at once; when
// the transfer has ended, the asynchronous pump runs one of the completions below, whose result map
// the Async HTTP event (subtype 62) sees as async_load. The map's "id" is the id the builtin returned.
//
// Result maps, keys in this order: "id", "url", "result", "http_status", "response_headers", then for
// the buffer completion "contentLength" and "sizeDownloaded", then "status". "response_headers" names
// the request's own ds_map of response headers, which is destroyed with the request after the event:
// scripts copy what they keep.
//
// Main thread only.
#pragma once

#include <cstdint>

class CInstance;
class HTTP_REQ_CONTEXT;
struct RValue;

// The connect time-out handed to every request these builtins make (milliseconds, 1 to 600,000;
// 60,000 at start).
extern int32_t Http_ConnectTimeoutMs;
constexpr int32_t HTTP_CONNECT_TIMEOUT_DEFAULT_MS = 60000;
constexpr int32_t HTTP_CONNECT_TIMEOUT_MAX_MS = 600000;

// "result" is the received body as text (cut at a zero byte); "status" 0 when the server answered,
// else -1.
int32_t Http_TextCompletion(HTTP_REQ_CONTEXT* request, void* userData, int32_t* map);
// userData is the save-area path (a memory-manager block freed by the request's cleanup). A transfer
// that got an answer is written there whole (an error page too) and "status" is 0 when the write
// worked; a transfer that got no answer writes nothing, so a good file is never replaced by an empty
// one, and "status" is -1. "result" is the path.
int32_t Http_FileCompletion(HTTP_REQ_CONTEXT* request, void* userData, int32_t* map);
// userData is the buffer's index: the body is copied in at its position, which then moves past it;
// "result" is the new position, "contentLength" and "sizeDownloaded" the body size. The buffer's
// pending-user count, raised when the request was made, is lowered again.
int32_t Http_BufferCompletion(HTTP_REQ_CONTEXT* request, void* userData, int32_t* map);

#define QX_HTTP_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
// http_get(url), http_get_file(url, file), http_post_string(url, body) and
// http_request(url, method, header map, body): the request's id, or -1 (and no event) for an address
// that does not begin with "http://" or "https://" (case counts).
QX_HTTP_BUILTIN(F_HttpGet);
QX_HTTP_BUILTIN(F_HttpGetFile);
QX_HTTP_BUILTIN(F_HttpPostString);
QX_HTTP_BUILTIN(F_HttpRequest);
// The cross-origin setting does not exist here: the getter gives "", the setter does nothing.
QX_HTTP_BUILTIN(F_HttpGetRequestCrossOrigin);
QX_HTTP_BUILTIN(F_HttpSetRequestCrossOrigin);
QX_HTTP_BUILTIN(F_HttpGetConnectTimeout);
// Stores the milliseconds clamped into 1 to 600,000.
QX_HTTP_BUILTIN(F_HttpSetConnectTimeout);
#undef QX_HTTP_BUILTIN
