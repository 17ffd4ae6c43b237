// The WebSocket client's connection to its server. It reads and writes through a Stream: a plain one
// for "ws" addresses, a TLS one for "wss" addresses (Files/Networking/WebSocketClientStreams.h), both
// over an already connected, non-blocking qxSocket.
#pragma once

#include <cstdint>

class RawWebSocketClient {
public:
    class Stream {
    public:
        virtual ~Stream() = default;
        // One step of setting the stream up: 0 pending, 1 ready, 2 failed.
        virtual int32_t Connect() = 0;
        // Bytes read into the buffer (at most capacity), 0 or negative when none came.
        virtual int32_t Read(void* buffer, int32_t capacity) = 0;
        // Whether bytes are waiting to be read.
        virtual bool HasData() = 0;
        // Bytes written, 0 or negative when none went.
        virtual int32_t Write(const void* data, int32_t length) = 0;
    };
};
