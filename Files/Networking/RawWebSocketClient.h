// The WebSocket client's connection to its server: the HTTP/1.1 upgrade through a Stream (a plain one
// for "ws" addresses, a TLS one for "wss" addresses, Files/Networking/WebSocketClientStreams.h, both
// over an already connected, non-blocking qxSocket), then every message as one masked frame out and
// frames read back into messages.
//
// The answer to the upgrade must carry the accept value of the key sent; the answer's header block
// and body are held to 64 KiB. Frames and messages above kWebSocketMaxMessage are closed with
// status 1009 and the client is closed. Main thread.
#pragma once

#include <cstdint>

struct WebSocketURL;

class WebSocketClient {
public:
    virtual ~WebSocketClient() = default;
    // One step of the opening handshake: 0 pending, 1 upgraded, 2 failed.
    virtual int32_t Update() = 0;
    // Steps (50 ms apart) until a result or until the time has passed (then 0); negative: no limit.
    virtual int32_t WaitForHandshake(int32_t milliseconds) = 0;
    // Queues one masked frame and writes what the stream takes; what is left goes out later (frames
    // queued before the upgrade wait for it).
    virtual bool SendMessage(const void* data, int32_t length, bool text) = 0;
    // The next complete message, valid until the next call.
    virtual bool ReceiveMessage(const uint8_t** data, int32_t* length, bool* text) = 0;
    virtual bool IsClosed() = 0;
};

class RawWebSocketClient : public WebSocketClient {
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

    // The largest answer to the upgrade (header block and body).
    static constexpr int32_t kMaxResponse = 65536;

    // Takes the stream over; the protocol (may be null) is not owned.
    RawWebSocketClient(int32_t socketId, const WebSocketURL& url, Stream* stream, const char* protocol);
    ~RawWebSocketClient() override;
    RawWebSocketClient(const RawWebSocketClient&) = delete;
    RawWebSocketClient& operator=(const RawWebSocketClient&) = delete;

    int32_t Update() override;
    int32_t WaitForHandshake(int32_t milliseconds) override;
    bool SendMessage(const void* data, int32_t length, bool text) override;
    bool ReceiveMessage(const uint8_t** data, int32_t* length, bool* text) override;
    bool IsClosed() override { return m_closed != 0; }

private:
    bool SendRequest();
    int32_t JudgeResponse(int32_t headerEnd);
    void Flush();
    // Reads what the stream has into the held bytes: false when it gave nothing.
    bool ReadMore();
    // Takes frames apart: true with a complete message.
    bool TakeFrames(const uint8_t** data, int32_t* length, bool* text);
    void CloseTooBig();
    void WriteControl(uint8_t opcode, const uint8_t* payload, int32_t length);

    int32_t m_socketId;
    char* m_host;
    uint16_t m_hostPort;
    char* m_path;
    Stream* m_stream;
    uint8_t m_streamReady = 0;
    uint8_t m_requestSent = 0;
    uint8_t m_upgraded = 0;
    uint8_t m_closed = 0;
    const char* m_protocol;
    uint8_t* m_recvBytes = nullptr;
    int32_t m_recvCount = 0; // bytes held from m_recvStart
    int32_t m_recvStart = 0;
    int32_t m_recvCap = 0;
    uint8_t* m_message = nullptr;
    int32_t m_messageLength = 0;
    int32_t m_messageCap = 0;
    uint8_t m_messageText = 0;
    uint8_t m_messageReady = 0;
    uint8_t* m_sendQueue = nullptr;
    int32_t m_sendCount = 0;
    int32_t m_sendCap = 0;
    char m_key[32] = {};
};
