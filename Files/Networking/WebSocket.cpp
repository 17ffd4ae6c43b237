/*
 * Turns messages into WebSocket frames, reads frame headers back, and judges a client's opening
 * request, all on memory the caller supplies and with nothing kept between calls. Encoding sizes
 * the header first, then writes it and copies the payload behind it, masking during the copy when
 * asked. On the server's side, the key found by WebSocket_ParseUpgrade goes to
 * WebSocket_AcceptValue. That key points into the request, so the request's bytes must stay in
 * place until the accept value is made.
 */
#include "Files/Networking/WebSocket.h"

#include <sys/random.h>

#include <cstring>

#include "Files/Base/Base64.h"
#include "Files/Base/SHA1.h"
#include "Platform/Timing.h"

namespace {

// 125 bytes need a 2-byte header, 126 need 4 and 65536 need 10, plus 4 for a key. These limits
// must match the branches in WebSocket_EncodeFrame, whose capacity check relies on this size.
int32_t HeaderSize(int64_t length, bool masked) {
    const int32_t size = length < 126 ? 2 : length < 65536 ? 4 : 10;
    return masked ? size + 4 : size;
}

// Whether the count bytes at text contain the word.
bool Contains(const char* text, int64_t count, const char* word) {
    const int64_t n = int64_t(strlen(word));
    // A word longer than the text never enters the loop, which gives false.
    for (int64_t i = 0; i + n <= count; ++i) {
        if (memcmp(text + i, word, size_t(n)) == 0) return true;
    }
    return false;
}

bool NameIs(const char* name, int64_t length, const char* expected) {
    // The lengths are compared first, so memcmp cannot run past the name, which has no terminator.
    return length == int64_t(strlen(expected)) && memcmp(name, expected, size_t(length)) == 0;
}

} // namespace

void WebSocket_Mask(uint8_t* target, const uint8_t* source, int64_t count, const uint8_t key[4], int64_t phase) {
    uint8_t pattern[8];
    // Turns the key so that pattern[0] belongs to the first byte: phase 3 gives key bytes 3, 0, 1,
    // 2, 3, 0, 1, 2. Eight is a multiple of the key's length, so one word fits every step.
    for (int32_t i = 0; i < 8; ++i) pattern[i] = key[(phase + i) & 3];
    uint64_t word;
    memcpy(&word, pattern, sizeof word);
    int64_t i = 0;
    // Four words a step; the compiler turns this into vector XORs.
    for (; i + 32 <= count; i += 32) {
        uint64_t v[4];
        // The whole block is loaded before any of it is stored, which lets target and source be
        // the same block. memcpy also spares both from having to be aligned.
        memcpy(v, source + i, sizeof v);
        v[0] ^= word;
        v[1] ^= word;
        v[2] ^= word;
        v[3] ^= word;
        memcpy(target + i, v, sizeof v);
    }
    for (; i + 8 <= count; i += 8) {
        uint64_t v;
        memcpy(&v, source + i, sizeof v);
        v ^= word;
        memcpy(target + i, &v, sizeof v);
    }
    // i is a multiple of 8 on entry, so the pattern carries on in step. For 45 bytes, the loops
    // take 32, then 8, and this one the last 5 with pattern[0] to pattern[4].
    for (; i < count; ++i) target[i] = uint8_t(source[i] ^ pattern[i & 7]);
}

void WebSocket_MaskingKey(uint8_t key[4]) {
    if (getrandom(key, 4, 0) == 4) return;
    // Only when the system has no random source at all: the clock at least varies.
    const uint32_t clock = uint32_t(Timing_NowMicros());
    key[0] = uint8_t(clock);
    key[1] = uint8_t(clock >> 8);
    key[2] = uint8_t(clock >> 16);
    key[3] = uint8_t(clock >> 24);
}

bool WebSocket_EncodeFrame(uint8_t* out, int64_t* capacity, const void* data, int64_t length, bool masked, bool text) {
    if (length < 0 || (length > 0 && data == nullptr)) {
        *capacity = 0;
        return false;
    }
    const int32_t headerSize = HeaderSize(length, masked);
    const int64_t frameSize = int64_t(headerSize) + length;
    // A null out works as a size query: 5 masked bytes report 2 + 4 + 5 = 11.
    if (out == nullptr || *capacity < frameSize) {
        *capacity = frameSize;
        return false;
    }
    out[0] = text ? 0x81 : 0x82;
    const uint8_t maskBit = masked ? 0x80 : 0x00;
    int32_t at = 2;
    if (length < 126) {
        out[1] = uint8_t(maskBit | uint8_t(length));
    } else if (length < 65536) {
        out[1] = uint8_t(maskBit | 126);
        // Big-endian: 300 is sent as 126, 0x01, 0x2C.
        out[2] = uint8_t(length >> 8);
        out[3] = uint8_t(length);
        at = 4;
    } else {
        out[1] = uint8_t(maskBit | 127);
        for (int32_t i = 0; i < 8; ++i) out[2 + i] = uint8_t(uint64_t(length) >> (56 - 8 * i));
        at = 10;
    }
    const uint8_t* payload = static_cast<const uint8_t*>(data);
    if (masked) {
        uint8_t key[4];
        WebSocket_MaskingKey(key);
        memcpy(out + at, key, 4);
        at += 4;
        // The key is new for each frame and the payload starts at its first byte, hence phase 0.
        // An empty payload may come with null data, as a count of 0 touches neither block.
        WebSocket_Mask(out + at, payload, length, key, 0);
    } else if (length > 0) {
        memcpy(out + at, payload, size_t(length));
    }
    *capacity = frameSize;
    return true;
}

int32_t WebSocket_ReadHeader(const uint8_t* bytes, int64_t available, WebSocketFrameHeader* header) {
    if (available < 2) return 0;
    header->first = bytes[0];
    header->opcode = uint8_t(bytes[0] & 0x0F);
    header->fin = (bytes[0] & 0x80) != 0;
    header->masked = (bytes[1] & 0x80) != 0;
    const uint8_t shortLength = uint8_t(bytes[1] & 0x7F);
    const int32_t extra = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
    header->headerSize = 2 + extra + (header->masked ? 4 : 0);
    // By now some fields are already written, so the header means something only after a result of
    // 1. Nothing is consumed, and the caller can try again from the same first byte once more has
    // arrived.
    if (available < header->headerSize) return 0;
    uint64_t length = shortLength;
    if (extra > 0) {
        length = 0;
        // The bytes arrive most significant first: 0x01, 0x2C gives 1 * 256 + 44 = 300.
        for (int32_t i = 0; i < extra; ++i) length = (length << 8) | bytes[2 + i];
    }
    header->length = length;
    if (header->masked) {
        memcpy(header->key, bytes + 2 + extra, 4);
    } else {
        memset(header->key, 0, 4);
    }
    return 1;
}

WebSocketUpgradeRequest WebSocket_ParseUpgrade(const uint8_t* bytes, int32_t length) {
    WebSocketUpgradeRequest result{false, false, nullptr, nullptr, 0};
    // The length test comes before memcmp, so a very short packet is refused without being read.
    if (bytes == nullptr || length < 4 || memcmp(bytes, "GET", 3) != 0) {
        result.notHttp = true;
        result.reason = "first packet isn't a HTTP request";
        return result;
    }
    const char* text = reinterpret_cast<const char*>(bytes);
    const char* const end = text + length;
    bool connection = false;
    bool upgrade = false;
    const char* line = text;
    while (line < end) {
        const char* lineEnd = line;
        while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
        // Only the first colon divides name from value. The request line passes through here too,
        // but matches none of the names below.
        const char* colon = static_cast<const char*>(memchr(line, ':', size_t(lineEnd - line)));
        if (colon != nullptr) {
            // One space after the colon is assumed; a line that ends sooner has an empty value.
            const char* value = colon + 2 <= lineEnd ? colon + 2 : lineEnd;
            const int64_t nameLength = colon - line;
            const int64_t valueLength = lineEnd - value;
            if (NameIs(line, nameLength, "Sec-WebSocket-Key")) {
                // Points into the request without a terminator, so it is usable only together with
                // keyLength. If the header is repeated, the last one counts.
                result.key = value;
                result.keyLength = int32_t(valueLength);
            } else if (NameIs(line, nameLength, "Connection")) {
                // A search rather than a comparison, because the value may be a list such as
                // "keep-alive, Upgrade".
                if (!Contains(value, valueLength, "Upgrade")) {
                    result.reason = "'Connection' does not contain 'Upgrade'";
                    return result;
                }
                connection = true;
            } else if (NameIs(line, nameLength, "Upgrade")) {
                if (valueLength < 9 || memcmp(value, "websocket", 9) != 0) {
                    result.reason = "'Upgrade' is not 'websocket'";
                    return result;
                }
                upgrade = true;
            }
        }
        // "\r\n" ends one line.
        line = lineEnd;
        // Either character alone also ends a line. At least one is consumed whenever the scan
        // stopped before the end, so the loop advances even over blank lines.
        if (line < end && *line == '\r') ++line;
        if (line < end && *line == '\n') ++line;
    }
    if (result.key == nullptr || result.keyLength <= 0) {
        result.reason = "'Sec-WebSocket-Key' was not sent";
        result.key = nullptr;
        result.keyLength = 0;
        return result;
    }
    if (!connection) {
        result.reason = "'Connection' was not sent";
        return result;
    }
    if (!upgrade) {
        result.reason = "'Upgrade' was not sent";
        return result;
    }
    result.ok = true;
    return result;
}

void WebSocket_AcceptValue(const char* key, int32_t keyLength, char* out) {
    SHA1Context context;
    SHA1_Reset(&context);
    SHA1_Input(&context, key, uint32_t(keyLength));
    // sizeof counts the terminating zero, which must not enter the digest.
    SHA1_Input(&context, kWebSocketAcceptKey, uint32_t(sizeof kWebSocketAcceptKey - 1));
    SHA1_Result(&context);
    uint8_t digest[20];
    for (int32_t i = 0; i < 5; ++i) {
        const uint32_t word = context.hash[i];
        // Shifts take the most significant byte first, so the digest is the same whatever the
        // machine's byte order.
        digest[4 * i] = uint8_t(word >> 24);
        digest[4 * i + 1] = uint8_t(word >> 16);
        digest[4 * i + 2] = uint8_t(word >> 8);
        digest[4 * i + 3] = uint8_t(word);
    }
    Base64_Encode(digest, 20, out, kWebSocketAcceptLength + 1);
}
