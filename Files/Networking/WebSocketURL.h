// A WebSocket address taken apart: "ws://host:port/path" or "wss://...", or without a scheme
// "host:port/path" (secure as the socket type says). A bracketed IPv6 literal is not supported.
#pragma once

#include <cstdint>

struct WebSocketURL {
    int32_t secure = 0; // 0 "ws", 1 "wss"
    char* host = nullptr;
    uint16_t port = 0;
    char* path = nullptr; // starts with "/"

    WebSocketURL() = default;
    ~WebSocketURL();
    WebSocketURL(const WebSocketURL&) = delete;
    WebSocketURL& operator=(const WebSocketURL&) = delete;

    // Fills the fields from the url: false (fields emptied) for a scheme but "ws" or "wss", an empty
    // host, a port that is not 0 to 65,535 in digits, anything but '/' after host and port, or a
    // space or control character anywhere. The port defaults to 443 when secure, else 80.
    bool Parse(const char* url, bool defaultSecure);
};
