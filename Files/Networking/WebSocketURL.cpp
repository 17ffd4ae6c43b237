/*
 * Splits a WebSocket address into secure flag, host, port and path in one scan from left to right.
 * Parse empties the fields first and fills them only after the whole url has passed, so a false
 * result leaves nothing half set; the destructor frees the two copied texts.
 */
#include "Files/Networking/WebSocketURL.h"

#include <cstring>

#include "Platform/MemoryManager.h"

namespace {

char* CopyText(const char* text, size_t length) {
    auto* out = static_cast<char*>(QX_MALLOC(length + 1));
    if (length > 0) memcpy(out, text, length);
    out[length] = '\0';
    return out;
}

} // namespace

WebSocketURL::~WebSocketURL() {
    QX_FREE(host);
    QX_FREE(path);
}

bool WebSocketURL::Parse(const char* url, bool defaultSecure) {
    QX_FREE(host);
    QX_FREE(path);
    host = nullptr;
    path = nullptr;
    port = 0;
    secure = 0;
    if (url == nullptr) return false;
    const size_t length = strlen(url);
    for (size_t i = 0; i < length; ++i) {
        // As a signed char, bytes from 0x80 up would be negative and fail the test below.
        const auto c = static_cast<unsigned char>(url[i]);
        if (c <= 0x20 || c == 0x7F) return false;
    }
    bool isSecure = defaultSecure;
    const char* start = url;
    if (const char* scheme = strstr(url, "://")) {
        const size_t schemeLength = size_t(scheme - url);
        if (schemeLength == 2 && memcmp(url, "ws", 2) == 0) {
            isSecure = false;
        } else if (schemeLength == 3 && memcmp(url, "wss", 3) == 0) {
            isSecure = true;
        } else {
            return false;
        }
        start = scheme + 1;
        while (*start == '/') ++start;
    }
    const char* hostEnd = start;
    while (*hostEnd != '\0' && *hostEnd != ':' && *hostEnd != '/') ++hostEnd;
    if (hostEnd == start) return false;
    const char* rest = hostEnd;
    uint32_t portValue = isSecure ? 443 : 80;
    if (*rest == ':') {
        ++rest;
        if (*rest < '0' || *rest > '9') return false;
        portValue = 0;
        while (*rest >= '0' && *rest <= '9') {
            portValue = portValue * 10 + uint32_t(*rest - '0');
            // Tested after each digit, so the value cannot overflow: "65536" fails on its fifth
            // digit.
            if (portValue > 65535) return false;
            ++rest;
        }
    }
    if (*rest != '\0' && *rest != '/') return false;
    secure = isSecure ? 1 : 0;
    port = uint16_t(portValue);
    host = CopyText(start, size_t(hostEnd - start));
    // The '/' stays in the path: "a:81/b" gives "/b".
    path = *rest == '\0' ? CopyText("/", 1) : CopyText(rest, strlen(rest));
    return true;
}
