/*
 * Plays a whole WebSocket session in memory: a scripted stream serves the input's pieces as the
 * server's side, and the client is stepped first through its upgrade and then through its
 * messages. The two directions meet in one place: the key in the client's request yields the
 * accept value that later reads put in for "@ACCEPT@". The request therefore has to be written
 * before the read that holds the token is first served.
 */
#include "fuzz/WebSocketClientFuzzInput.h"

#include <cstring>
#include <string>
#include <vector>

#include "Files/Networking/RawWebSocketClient.h"
#include "Files/Networking/WebSocket.h"
#include "Files/Networking/WebSocketURL.h"
#include "fuzz/FuzzReads.h"

namespace {

// The server's side as reads cut from the input; what the client writes is kept only for its key.
class ScriptedStream : public RawWebSocketClient::Stream {
public:
    ScriptedStream(const uint8_t* data, size_t size) {
        Fuzz_ForEachRead(data, size, [this](const uint8_t* read, size_t length) {
            m_reads.emplace_back(reinterpret_cast<const char*>(read), length);
        });
    }

    int32_t Connect() override { return 1; }
    bool HasData() override { return m_next < m_reads.size(); }
    int32_t Read(void* buffer, int32_t capacity) override {
        if (m_next >= m_reads.size() || capacity <= 0) return 0;
        std::string& read = m_reads[m_next];
        // The token is replaced when a piece is first served, not in the constructor, because the
        // accept value exists only after the client has written its key. The flag keeps this to
        // once per piece, so m_offset stays valid when a small capacity spreads the piece over
        // several calls.
        if (!m_substituted) {
            for (size_t at = read.find("@ACCEPT@"); at != std::string::npos; at = read.find("@ACCEPT@", at))
                read.replace(at, 8, m_accept);
            m_substituted = true;
        }
        const size_t n = read.size() - m_offset < size_t(capacity) ? read.size() - m_offset : size_t(capacity);
        memcpy(buffer, read.data() + m_offset, n);
        m_offset += n;
        // An empty piece also ends here, returning 0 but still moving on, so HasData cannot stay
        // true for ever.
        if (m_offset == read.size()) {
            ++m_next;
            m_offset = 0;
            m_substituted = false;
        }
        return int32_t(n);
    }
    int32_t Write(const void* data, int32_t length) override {
        // Only the first key counts; once m_accept is set, later writes are not searched. The 19
        // below is the length of "Sec-WebSocket-Key: ".
        if (m_accept.empty() && length > 0) {
            const std::string request(static_cast<const char*>(data), size_t(length));
            const size_t at = request.find("Sec-WebSocket-Key: ");
            if (at != std::string::npos) {
                const size_t end = request.find("\r\n", at);
                const std::string key = request.substr(at + 19, end - at - 19);
                char accept[kWebSocketAcceptLength + 1] = {};
                WebSocket_AcceptValue(key.c_str(), int32_t(key.size()), accept);
                m_accept = accept;
            }
        }
        return length;
    }

private:
    std::vector<std::string> m_reads;
    size_t m_next = 0;
    size_t m_offset = 0;
    bool m_substituted = false;
    std::string m_accept;
};

} // namespace

int64_t WebSocketClientFuzz_OneInput(const uint8_t* data, size_t size) {
    WebSocketURL url;
    if (!url.Parse("ws://fuzz.test:8080/game", false)) return 0;
    auto* stream = new ScriptedStream(data, size);
    RawWebSocketClient client(7, url, stream, "fuzz");
    // Every step takes at most one read, so the reads bound the steps.
    int32_t result = 0;
    for (size_t step = 0; step <= size + 1 && result == 0; ++step) {
        result = client.Update();
        if (result == 0 && !stream->HasData()) break;
    }
    if (result != 1) return 0;
    // Starting at 1000 tells an accepted upgrade without messages (1000) from a refused one (0);
    // three messages give 1003.
    int64_t messages = 1000;
    for (size_t step = 0; step <= size + 1; ++step) {
        const uint8_t* message = nullptr;
        int32_t length = 0;
        bool text = false;
        if (client.ReceiveMessage(&message, &length, &text)) {
            // The volatile sink keeps the compiler from dropping the loop, so every byte the
            // client claims to have given is really read.
            volatile uint8_t sink = 0;
            for (int32_t i = 0; i < length; ++i) sink = sink ^ message[i];
            if (length < 0) __builtin_trap();
            ++messages;
            // An answer goes out as the game's would, masked and queued.
            client.SendMessage(message, length < 16 ? length : 16, text);
            continue;
        }
        if (client.IsClosed() || !stream->HasData()) break;
    }
    return messages;
}
