#include "Files/Function/Function_Http.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/IBuffer.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/Linux/Http.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

int32_t Http_ConnectTimeoutMs = HTTP_CONNECT_TIMEOUT_DEFAULT_MS;

namespace {

// The save-area path of http_get_file, the size its mapping may take.
constexpr size_t kFilePathMax = 1024;

bool AddressAccepted(const char* url) {
    return url != nullptr && (std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0);
}

const char* UrlOf(const HTTP_REQ_CONTEXT* request) {
    return request->url != nullptr ? request->url : "";
}

// The received body as zero-terminated text: a body holding a zero byte ends there.
std::string ReceivedText(const HTTP_REQ_CONTEXT* request) {
    if (request->data == nullptr || request->received <= 0) return std::string();
    const size_t length = strnlen(request->data, size_t(request->received));
    return std::string(request->data, length);
}

// Lowers the pending-user count of the buffer at index, as every asynchronous user does when it is done.
void ReleaseBuffer(int32_t index) {
    MutexLock lock(&g_BufferAllocMutex);
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr) return;
    if (buffer->m_refCount <= 0) g_MainConsole->Output("Decrementing buffer ref count to less than zero\n");
    --buffer->m_refCount;
}

// The buffer target travels as its index, so a buffer freed meanwhile is found missing, not used.
void* IndexAsUserData(int32_t index) {
    return reinterpret_cast<void*>(intptr_t(index) + 1);
}
int32_t IndexOfUserData(void* userData) {
    return int32_t(reinterpret_cast<intptr_t>(userData) - 1);
}

// Runs when the request goes, delivered or not: the buffer's count is lowered once, by the completion
// or here (a request dropped at shutdown, or a completion that raised before it got there).
void BufferCleanup(HTTP_REQ_CONTEXT* request) {
    if (request->userData == nullptr) return;
    ReleaseBuffer(IndexOfUserData(request->userData));
    request->userData = nullptr;
}

void FileCleanup(HTTP_REQ_CONTEXT* request) {
    QX_FREE(request->userData);
    request->userData = nullptr;
}

void SetId(RValue& result, int32_t id) {
    RValue_SetReal(&result, double(id));
}

// A header value's number: leading blanks, then at least one digit (what follows is ignored). Negative
// or non-numeric values give -1, as if the line were absent; huge ones stop at INT32_MAX.
int64_t ContentLengthValue(const char* text) {
    if (text == nullptr) return -1;
    while (*text == ' ' || *text == '\t') ++text;
    if (!std::isdigit(static_cast<unsigned char>(*text))) return -1;
    int64_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) value = std::min<int64_t>(value * 10 + (*text - '0'), INT32_MAX);
    return value;
}

bool HoldsLineBreak(const char* text) {
    return text != nullptr && std::strpbrk(text, "\r\n") != nullptr;
}

// The text of a map key or value as scripts see it (strings as they are, other kinds rendered).
const char* TextOf(const RValue* value) {
    if (RValue_Kind(value) == VALUE_STRING) {
        const char* text = RValue_StringText(value);
        return text != nullptr ? text : "";
    }
    const char* text = QxGetString(value, 0);
    return text != nullptr ? text : "";
}

struct HeaderText {
    std::string lines;
    std::string contentLengthKey; // the map's own spelling of Content-Length, "" when it has none
    int64_t contentLength = -1;   // its value, -1 when absent or not a number
};

// The header lines of the map at index, one "key: value\r\n" each, in the map's order. An entry whose
// key or value holds a line break would smuggle in lines of its own and is left out; Content-Length
// (any case) is kept aside, to be written with the bytes actually sent.
HeaderText ReadHeaderMap(int32_t index) {
    HeaderText out;
    DsMutexLock lock;
    int32_t used = 0;
    CDS_Map** pool = DsMap_GetPool(&used);
    if (index < 0 || index >= used || pool[index] == nullptr) return out;
    CDS_Map* map = pool[index];
    for (RValue* key = map->FindFirst(); key != nullptr; key = map->FindNext(key)) {
        DsMapElement* element = map->Find(key);
        if (element == nullptr) continue;
        const std::string keyText = TextOf(key);
        const std::string valueText = TextOf(&element->value);
        if (HoldsLineBreak(keyText.c_str()) || HoldsLineBreak(valueText.c_str())) continue;
        if (strcasecmp(keyText.c_str(), "Content-Length") == 0) {
            const int64_t value = ContentLengthValue(valueText.c_str());
            if (value < 0) continue;
            if (out.contentLengthKey.empty() || value < out.contentLength) {
                out.contentLengthKey = keyText;
                out.contentLength = value;
            }
            continue;
        }
        out.lines += keyText;
        out.lines += ": ";
        out.lines += valueText;
        out.lines += "\r\n";
    }
    return out;
}

} // namespace

int32_t Http_TextCompletion(HTTP_REQ_CONTEXT* request, void*, int32_t* map) {
    const std::string text = ReceivedText(request);
    *map = DsMap_CreateFromPairs(6, "id", double(request->id), nullptr, "url", 0.0, UrlOf(request), "result", 0.0,
                                 text.c_str(), "http_status", double(request->httpStatus), nullptr,
                                 "response_headers", double(request->headersMap), nullptr, "status",
                                 request->responded != 0 ? 0.0 : -1.0, nullptr);
    return ASYNC_EVENT_HTTP;
}

int32_t Http_FileCompletion(HTTP_REQ_CONTEXT* request, void* userData, int32_t* map) {
    const char* path = userData != nullptr ? static_cast<const char*>(userData) : "";
    bool written = false;
    if (request->responded != 0) {
        const int32_t size = request->data != nullptr ? std::max(request->received, 0) : 0;
        written = LoadSave_WriteSaveFile(path, request->data, size);
    }
    *map = DsMap_CreateFromPairs(6, "id", double(request->id), nullptr, "url", 0.0, UrlOf(request), "result", 0.0,
                                 path, "http_status", double(request->httpStatus), nullptr, "response_headers",
                                 double(request->headersMap), nullptr, "status", written ? 0.0 : -1.0, nullptr);
    return ASYNC_EVENT_HTTP;
}

int32_t Http_BufferCompletion(HTTP_REQ_CONTEXT* request, void* userData, int32_t* map) {
    const int32_t index = IndexOfUserData(userData);
    double position = -1.0;
    {
        MutexLock lock(&g_BufferAllocMutex);
        if (IBuffer* buffer = Buffer_Get(index)) {
            if (request->data != nullptr && request->received > 0) {
                const int32_t end = Buffer_CopyFromMemory(
                    buffer, request->data, request->received, 0, request->received, buffer->m_position,
                    buffer->m_type == BUFFER_GROW || buffer->m_size == 0, buffer->m_type == BUFFER_WRAP, false);
                if (end >= 0) buffer->Seek(0, end);
            }
            position = buffer->m_position;
        }
    }
    *map = DsMap_CreateFromPairs(8, "id", double(request->id), nullptr, "url", 0.0, UrlOf(request), "result", position,
                                 nullptr, "http_status", double(request->httpStatus), nullptr, "response_headers",
                                 double(request->headersMap), nullptr, "contentLength", double(request->received),
                                 nullptr, "sizeDownloaded", double(request->received), nullptr, "status",
                                 request->responded != 0 ? 0.0 : -1.0, nullptr);
    // Lowered here, before the event runs, so the event may delete the buffer; the cleanup then has
    // nothing left to do.
    request->userData = nullptr;
    ReleaseBuffer(index);
    return ASYNC_EVENT_HTTP;
}

void F_HttpGet(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    HttpInUse = true;
    const char* url = QxGetString(args, 0);
    SetId(result, -1);
    if (!AddressAccepted(url)) return;
    SetId(result, Http_Get(url, &Http_TextCompletion, nullptr, nullptr, Http_ConnectTimeoutMs));
}

void F_HttpPostString(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    HttpInUse = true;
    const char* url = QxGetString(args, 0);
    const char* body = QxGetString(args, 1);
    SetId(result, -1);
    if (!AddressAccepted(url)) return;
    SetId(result, Http_Post(url, body, &Http_TextCompletion, nullptr, nullptr, Http_ConnectTimeoutMs));
}

void F_HttpGetFile(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    HttpInUse = true;
    const char* url = QxGetString(args, 0);
    const char* file = QxGetString(args, 1);
    SetId(result, -1);
    if (!AddressAccepted(url)) return;
    char path[kFilePathMax];
    // A name the save area refuses (one that climbs out of it) starts no transfer.
    if (LoadSave_SavePath(path, sizeof path, file) != 0) return;
    File_CreateParentDirectory(path);
    const size_t length = std::strlen(path);
    auto* copy = static_cast<char*>(QX_MALLOC(length + 1));
    std::memcpy(copy, path, length + 1);
    SetId(result, Http_Get(url, &Http_FileCompletion, &FileCleanup, copy, Http_ConnectTimeoutMs));
}

void F_HttpRequest(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    HttpInUse = true;
    const char* url = QxGetString(args, 0);
    const char* method = QxGetString(args, 1);
    const int32_t headerMap = QxGetInt32(args, 2);
    SetId(result, -1);

    // The body: a text (an empty string too), or the used bytes of a buffer. An empty buffer is the
    // target of the answer.
    const char* text = nullptr;
    if (RValue_Kind(&args[3]) == VALUE_STRING) {
        text = RValue_StringText(&args[3]);
        if (text == nullptr) text = "";
    }
    int32_t bufferIndex = -1;
    IBuffer* buffer = nullptr;
    int64_t held = 0;
    if (text != nullptr) {
        held = std::min<int64_t>(int64_t(std::strlen(text)), INT32_MAX);
    } else {
        bufferIndex = QxGetRefValidated(args, 3, REFTYPE_BUFFER, nullptr, false, true);
        buffer = Buffer_Get(bufferIndex);
        if (buffer != nullptr) held = buffer->m_usedSize;
    }

    HeaderText headers = ReadHeaderMap(headerMap);
    // Whatever the map says, its Content-Length line states the bytes that are sent: a larger claim
    // would leave the server waiting for bytes that never come.
    const int64_t sent = headers.contentLength >= 0 ? std::min(headers.contentLength, held) : held;
    if (!headers.contentLengthKey.empty())
        headers.lines += headers.contentLengthKey + ": " + std::to_string(sent) + "\r\n";

    if (!AddressAccepted(url)) return;
    const char* lines = headers.lines.empty() ? nullptr : headers.lines.c_str();
    int32_t id = -1;
    if (text != nullptr) {
        id = Http_Request(url, method, lines, text, &Http_TextCompletion, nullptr, nullptr, Http_ConnectTimeoutMs,
                          int32_t(sent));
    } else if (buffer == nullptr) {
        id = Http_Request(url, method, lines, nullptr, &Http_TextCompletion, nullptr, nullptr, Http_ConnectTimeoutMs,
                          0);
    } else if (held > 0) {
        id = Http_Request(url, method, lines, buffer->m_pData, &Http_TextCompletion, nullptr, nullptr,
                          Http_ConnectTimeoutMs, int32_t(sent));
    } else {
        {
            MutexLock lock(&g_BufferAllocMutex);
            ++buffer->m_refCount;
        }
        id = Http_Request(url, method, lines, nullptr, &Http_BufferCompletion, &BufferCleanup,
                          IndexAsUserData(bufferIndex), Http_ConnectTimeoutMs, 0);
    }
    SetId(result, id);
}

void F_HttpGetRequestCrossOrigin(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetUndefined(&result);
    QxCreateString(&result, "");
}

void F_HttpSetRequestCrossOrigin(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

void F_HttpGetConnectTimeout(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetInt32(&result, Http_ConnectTimeoutMs);
}

void F_HttpSetConnectTimeout(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t ms = QxGetInt32(args, 0);
    Http_ConnectTimeoutMs = ms <= 0 ? 1 : std::min(ms, HTTP_CONNECT_TIMEOUT_MAX_MS);
}
