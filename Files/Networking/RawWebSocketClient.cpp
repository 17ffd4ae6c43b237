/*
 * Runs the client side of a WebSocket over a Stream: an HTTP upgrade first, then framed messages
 * both ways. Update is called repeatedly to connect, send the request and judge the answer, giving
 * 1 once upgraded. ReadMore fills one receive block, described by m_recvStart and m_recvCount,
 * which JudgeResponse and TakeFrames consume from the front, so frames arriving together with the
 * answer are kept. Messages are assembled in a separate block, since ReadMore moves the held
 * bytes. Outgoing messages queue until the upgrade, and m_closed stops receiving.
 */
#include "Files/Networking/RawWebSocketClient.h"

#include <strings.h>
#include <sys/random.h>

#include <cstring>

#include "Files/Base/Base64.h"
#include "Files/Base/Console.h"
#include "Files/Networking/WebSocket.h"
#include "Files/Networking/WebSocketURL.h"
#include "Files/Networking/qxSocket.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace {

// The caller owns the copy and frees it with QX_FREE. Null becomes an empty string, so the host
// and path can go to %s.
char* CopyText(const char* text) {
    const size_t length = text != nullptr ? strlen(text) : 0;
    auto* out = static_cast<char*>(QX_MALLOC(length + 1));
    if (length > 0) memcpy(out, text, length);
    out[length] = '\0';
    return out;
}

// Appends bytes to a memory-manager block: false when it would pass the runner's limit.
bool Append(uint8_t** block, int32_t* count, int32_t* capacity, const void* bytes, int64_t length) {
    const int64_t need = int64_t(*count) + length;
    if (need > *capacity) {
        // Doubling spares a growth for each small fragment. With 90 of 100 bytes used, 50 more
        // need 140 and 200 is asked for; if that is refused, exactly 140 is tried before giving
        // up.
        int64_t grown = int64_t(*capacity) * 2;
        if (grown < need) grown = need;
        if (!qxSocket::Reserve(block, capacity, grown) && !qxSocket::Reserve(block, capacity, need)) return false;
    }
    if (length > 0) memcpy(*block + *count, bytes, size_t(length));
    *count = int32_t(need);
    return true;
}

// The value of a header of the block (name without regard to case, spaces around the colon).
bool FindHeader(const char* block, int32_t length, const char* name, const char** value, int32_t* valueLength) {
    const size_t nameLength = strlen(name);
    const char* end = block + length;
    // Starting at the first line feed skips the status line.
    const char* line = static_cast<const char*>(memchr(block, '\n', size_t(length)));
    while (line != nullptr && line < end) {
        ++line;
        const char* lineEnd = line;
        while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
        const char* colon = static_cast<const char*>(memchr(line, ':', size_t(lineEnd - line)));
        if (colon != nullptr) {
            const char* nameEnd = colon;
            while (nameEnd > line && nameEnd[-1] == ' ') --nameEnd;
            if (size_t(nameEnd - line) == nameLength && strncasecmp(line, name, nameLength) == 0) {
                // The value points into the block without a terminating zero: use it with its
                // length, and before the block moves.
                const char* v = colon + 1;
                while (v < lineEnd && *v == ' ') ++v;
                const char* vEnd = lineEnd;
                while (vEnd > v && vEnd[-1] == ' ') --vEnd;
                *value = v;
                *valueLength = int32_t(vEnd - v);
                return true;
            }
        }
        line = static_cast<const char*>(memchr(lineEnd, '\n', size_t(end - lineEnd)));
    }
    return false;
}

const uint8_t* FindBlockEnd(const uint8_t* bytes, int32_t count) {
    // Searches from the front each time, so an end marker split between two reads is found once
    // its last byte is in.
    for (int32_t i = 0; i + 4 <= count; ++i) {
        if (memcmp(bytes + i, "\r\n\r\n", 4) == 0) return bytes + i + 4;
    }
    return nullptr;
}

} // namespace

// Takes ownership of stream and copies the host and path, but keeps protocol as a bare pointer:
// that text must live until the request is sent.
RawWebSocketClient::RawWebSocketClient(int32_t socketId, const WebSocketURL& url, Stream* stream, const char* protocol)
    : m_socketId(socketId),
      m_host(CopyText(url.host)),
      m_hostPort(url.port),
      m_path(CopyText(url.path)),
      m_stream(stream),
      m_protocol(protocol) {}

RawWebSocketClient::~RawWebSocketClient() {
    delete m_stream;
    QX_FREE(m_host);
    QX_FREE(m_path);
    QX_FREE(m_recvBytes);
    QX_FREE(m_message);
    QX_FREE(m_sendQueue);
}

bool RawWebSocketClient::SendRequest() {
    // The protocol goes into a header line as it stands; a line break in it would end that line
    // and start another.
    if (m_protocol != nullptr && strpbrk(m_protocol, "\r\n") != nullptr) {
        g_MainConsole->Output("Socket(%d): WebSocket handshake failed (%s).\n", m_socketId,
                              "the protocol holds a line break");
        return false;
    }
    uint8_t nonce[16];
    if (getrandom(nonce, sizeof nonce, 0) != ssize_t(sizeof nonce)) {
        const int64_t a = Timing_NowMicros();
        const int64_t b = Timing_NowMicros();
        memcpy(nonce, &a, 8);
        memcpy(nonce + 8, &b, 8);
    }
    // Kept in m_key because JudgeResponse computes the expected accept value from it. The 16 bytes
    // give 24 Base64 characters.
    Base64_Encode(nonce, int32_t(sizeof nonce), m_key, int32_t(sizeof m_key));
    char port[16] = "";
    // 80 is the default port of HTTP, so Host names the port only when it differs: 8080 gives
    // ":8080".
    if (m_hostPort != 80) snprintf(port, sizeof port, ":%u", unsigned(m_hostPort));
    const char* protocol = m_protocol != nullptr && m_protocol[0] != '\0' ? m_protocol : nullptr;
    // This call only measures. Both calls must keep the same format and arguments, or the block
    // would not fit the text.
    const int length = snprintf(nullptr, 0,
                                "GET %s HTTP/1.1\r\nHost: %s%s\r\nUser-Agent: Mavrel\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n%s%s%s\r\n",
                                m_path, m_host, port, m_key, protocol ? "Sec-WebSocket-Protocol: " : "",
                                protocol ? protocol : "", protocol ? "\r\n" : "");
    auto* request = static_cast<char*>(QX_MALLOC(size_t(length) + 1));
    snprintf(request, size_t(length) + 1,
             "GET %s HTTP/1.1\r\nHost: %s%s\r\nUser-Agent: Mavrel\r\nUpgrade: websocket\r\n"
             "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n%s%s%s\r\n",
             m_path, m_host, port, m_key, protocol ? "Sec-WebSocket-Protocol: " : "", protocol ? protocol : "",
             protocol ? "\r\n" : "");
    const int32_t written = m_stream->Write(request, length);
    QX_FREE(request);
    return written == length;
}

// headerEnd is the size of the header block including its blank line. A 101 answer with the right
// accept value gives 1 and a wrong one 2; another status is printed and gives 2, after waiting
// with 0 for the body that Content-Length announces.
int32_t RawWebSocketClient::JudgeResponse(int32_t headerEnd) {
    const auto* block = reinterpret_cast<const char*>(m_recvBytes + m_recvStart);
    if (headerEnd >= 12 && memcmp(block, "HTTP/1.1 101", 12) == 0) {
        const char* accept = nullptr;
        int32_t acceptLength = 0;
        char expected[kWebSocketAcceptLength + 1];
        WebSocket_AcceptValue(m_key, int32_t(strlen(m_key)), expected);
        const char* reason = nullptr;
        if (!FindHeader(block, headerEnd, "Sec-WebSocket-Accept", &accept, &acceptLength)) {
            reason = "'Sec-WebSocket-Accept' was not sent";
        } else if (acceptLength != kWebSocketAcceptLength || memcmp(accept, expected, size_t(acceptLength)) != 0) {
            reason = "'Sec-WebSocket-Accept' does not match the key";
        }
        if (reason != nullptr) {
            g_MainConsole->Output("Socket(%d): WebSocket handshake failed (%s).\n", m_socketId, reason);
            return 2;
        }
        // Bytes after the header block are the first frame bytes.
        m_recvStart += headerEnd;
        m_recvCount -= headerEnd;
        m_upgraded = 1;
        return 1;
    }
    int64_t bodyLength = m_recvCount - headerEnd;
    const char* value = nullptr;
    int32_t valueLength = 0;
    if (FindHeader(block, headerEnd, "Content-Length", &value, &valueLength)) {
        int64_t announced = 0;
        bool valid = valueLength > 0;
        for (int32_t i = 0; valid && i < valueLength; ++i) {
            valid = value[i] >= '0' && value[i] <= '9';
            announced = announced * 10 + (value[i] - '0');
            // Tested after each digit, so a long row of digits is stopped before announced can
            // overflow.
            if (announced > kMaxResponse) valid = false;
        }
        if (!valid || headerEnd + announced > kMaxResponse) {
            g_MainConsole->Output("Socket(%d): WebSocket handshake failed (%s).\n", m_socketId,
                                  "'Content-Length' is not a length this answer can have");
            return 2;
        }
        // Nothing has been consumed, so a later Update judges the same block again with more body
        // behind it: with 100 bytes announced and 60 held, this waits.
        if (bodyLength < announced) return 0;
        bodyLength = announced;
    }
    // The block ends in CR LF CR LF, so a CR is always found.
    const char* lineEnd = static_cast<const char*>(memchr(block, '\r', size_t(headerEnd)));
    g_MainConsole->Output("Socket(%d): %.*s\n", m_socketId, int(lineEnd - block), block);
    const char* body = block + headerEnd;
    const char* bodyEnd = body + bodyLength;
    while (body < bodyEnd) {
        const char* newline = static_cast<const char*>(memchr(body, '\n', size_t(bodyEnd - body)));
        const char* end = newline != nullptr ? newline : bodyEnd;
        g_MainConsole->Output("Socket(%d): %.*s\n", m_socketId, int(end - body), body);
        body = newline != nullptr ? newline + 1 : bodyEnd;
    }
    return 2;
}

bool RawWebSocketClient::ReadMore() {
    // Held bytes move to the front before the block grows.
    if (m_recvStart > 0) {
        if (m_recvCount > 0) memmove(m_recvBytes, m_recvBytes + m_recvStart, size_t(m_recvCount));
        m_recvStart = 0;
    }
    // The block may move here, so earlier pointers into it must not be used afterwards.
    if (!qxSocket::Reserve(&m_recvBytes, &m_recvCap, int64_t(m_recvCount) + 65536)) return false;
    const int32_t n = m_stream->Read(m_recvBytes + m_recvCount, m_recvCap - m_recvCount);
    if (n <= 0) return false;
    m_recvCount += n;
    return true;
}

int32_t RawWebSocketClient::Update() {
    if (m_upgraded != 0) return 1;
    if (m_streamReady == 0) {
        const int32_t connected = m_stream->Connect();
        if (connected != 1) return connected;
        m_streamReady = 1;
    }
    if (m_requestSent == 0) {
        if (!SendRequest()) return 2;
        m_requestSent = 1;
    }
    if (!m_stream->HasData()) return 0;
    if (!ReadMore()) return 2;
    const uint8_t* held = m_recvBytes + m_recvStart;
    const uint8_t* blockEnd = FindBlockEnd(held, m_recvCount);
    if (blockEnd == nullptr) {
        if (m_recvCount < kMaxResponse) return 0;
        g_MainConsole->Output("Socket(%d): WebSocket handshake failed (%s).\n", m_socketId,
                              "the answer's header block is longer than 65536 bytes");
        return 2;
    }
    return JudgeResponse(int32_t(blockEnd - held));
}

int32_t RawWebSocketClient::WaitForHandshake(int32_t milliseconds) {
    const int64_t start = Timing_NowMicros();
    for (;;) {
        const int32_t result = Update();
        if (result != 0) return result;
        Timing_Sleep(50000, false);
        // Checked after an attempt and a sleep, so a limit of 0 still tries once and the wait can
        // overrun by a sleep. A negative limit waits until Update settles.
        if (milliseconds >= 0 && Timing_NowMicros() - start > int64_t(milliseconds) * 1000) return 0;
    }
}

void RawWebSocketClient::Flush() {
    // Frames wait for the upgrade: before it, the stream carries the request and its answer only.
    if (m_sendCount <= 0 || m_upgraded == 0) return;
    const int32_t written = m_stream->Write(m_sendQueue, m_sendCount);
    if (written <= 0) return;
    // A partial write keeps the rest in order at the front: with 60 of 100 queued bytes written,
    // 40 stay for the next Flush.
    memmove(m_sendQueue, m_sendQueue + written, size_t(m_sendCount - written));
    m_sendCount -= written;
}

bool RawWebSocketClient::SendMessage(const void* data, int32_t length, bool text) {
    if (length < 0 || (length > 0 && data == nullptr)) return false;
    int64_t size = 0;
    // Without an output block the call only reports the frame's size, which Reserve needs. In the
    // second call, size goes in as the free room and comes back as the bytes written.
    WebSocket_EncodeFrame(nullptr, &size, data, length, true, text);
    if (!qxSocket::Reserve(&m_sendQueue, &m_sendCap, int64_t(m_sendCount) + size)) return false;
    size = int64_t(m_sendCap) - m_sendCount;
    if (!WebSocket_EncodeFrame(m_sendQueue + m_sendCount, &size, data, length, true, text)) return false;
    m_sendCount += int32_t(size);
    Flush();
    // True means queued, not sent: Flush may leave bytes behind, and before the upgrade it sends
    // nothing.
    return true;
}

// length must be 0 to 125: that is the room in frame, and longer payloads need a length form that
// is not written here.
void RawWebSocketClient::WriteControl(uint8_t opcode, const uint8_t* payload, int32_t length) {
    // Control frames go out masked, as the client's every frame must.
    uint8_t frame[2 + 4 + 125];
    frame[0] = uint8_t(0x80 | opcode);
    frame[1] = uint8_t(0x80 | length);
    uint8_t key[4];
    WebSocket_MaskingKey(key);
    memcpy(frame + 2, key, 4);
    WebSocket_Mask(frame + 6, payload, length, key, 0);
    m_stream->Write(frame, 6 + length);
}

void RawWebSocketClient::CloseTooBig() {
    g_MainConsole->Output("Socket(%d): WebSocket message above %lld bytes, closing (1009).\n", m_socketId,
                          static_cast<long long>(kWebSocketMaxMessage));
    // The status is big-endian: 0x03 * 256 + 0xF1 = 768 + 241 = 1009.
    const uint8_t status[2] = {0x03, 0xF1};
    WriteControl(kWebSocketOpClose, status, 2);
    m_closed = 1;
}

// Consumes whole frames until one completes a message. False means that more bytes are needed or,
// with m_closed set, that receiving is over. An unfinished message stays in m_message between
// calls, so pings and pongs may come between its fragments.
bool RawWebSocketClient::TakeFrames(const uint8_t** data, int32_t* length, bool* text) {
    while (m_recvCount >= 2) {
        uint8_t* frame = m_recvBytes + m_recvStart;
        WebSocketFrameHeader header;
        if (WebSocket_ReadHeader(frame, m_recvCount, &header) == 0) return false;
        // Judged on the announced length alone, before waiting for the payload to arrive.
        if (header.length > uint64_t(kWebSocketMaxMessage)) {
            CloseTooBig();
            return false;
        }
        const int64_t frameSize = int64_t(header.headerSize) + int64_t(header.length);
        // Nothing is consumed or changed until the whole frame is held, so the payload is unmasked
        // in place exactly once.
        if (frameSize > m_recvCount) return false;
        uint8_t* payload = frame + header.headerSize;
        const int32_t payloadLength = int32_t(header.length);
        if (header.masked) WebSocket_Mask(payload, payload, payloadLength, header.key, 0);
        bool complete = false;
        switch (header.opcode) {
        case kWebSocketOpText:
        case kWebSocketOpBinary:
            m_messageText = header.opcode == kWebSocketOpText ? 1 : 0;
            // A text or binary frame starts a new message; its type is remembered because
            // continuation frames do not carry it.
            m_messageLength = 0;
            [[fallthrough]];
        case kWebSocketOpContinuation:
            // The limit applies to the assembled message, so small fragments cannot pass it
            // together.
            if (int64_t(m_messageLength) + payloadLength > kWebSocketMaxMessage) {
                CloseTooBig();
                return false;
            }
            Append(&m_message, &m_messageLength, &m_messageCap, payload, payloadLength);
            complete = header.fin;
            break;
        case kWebSocketOpClose:
            if (payloadLength < 2) {
                g_MainConsole->Output("WebSocket connection closed, no error.\n");
            } else {
                // The code is the payload's first two bytes, high byte first: 0x03 0xE8 gives
                // 1000.
                g_MainConsole->Output("WebSocket connection closed, error code %d.\n",
                                      (int32_t(payload[0]) << 8) | int32_t(payload[1]));
            }
            m_closed = 1;
            return false;
        case kWebSocketOpPing:
            WriteControl(kWebSocketOpPong, nullptr, 0);
            break;
        case kWebSocketOpPong:
            break;
        default:
            g_MainConsole->Output("Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n",
                                  int32_t(header.opcode), uint32_t(header.first), payloadLength);
            break;
        }
        m_recvStart += int32_t(frameSize);
        m_recvCount -= int32_t(frameSize);
        if (complete) {
            m_messageReady = 1;
            *data = m_message;
            *length = m_messageLength;
            *text = m_messageText != 0;
            return true;
        }
    }
    return false;
}

// Hands out one message per call. The data points into m_message, which the next call empties and
// reuses, so the caller must be done with it by then.
bool RawWebSocketClient::ReceiveMessage(const uint8_t** data, int32_t* length, bool* text) {
    if (m_upgraded == 0) {
        g_MainConsole->Output("WARNING: RawWebSocketClient::ReceiveMessage() called before handshake completed\n");
        return false;
    }
    if (m_messageReady != 0) {
        m_messageReady = 0;
        m_messageLength = 0;
    }
    Flush();
    while (m_closed == 0) {
        // Held frames come first: messages that arrived in one read are handed out before the
        // stream is read again.
        if (TakeFrames(data, length, text)) return true;
        if (m_closed != 0 || !m_stream->HasData()) return false;
        // A read that brings nothing although HasData reported some, or a block that cannot grow,
        // ends receiving.
        if (!ReadMore()) m_closed = 1;
    }
    return false;
}
