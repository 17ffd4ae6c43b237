// The whole-buffer transforms of IBuffer: base64, digests, copies between buffers, zlib.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Files/Base/Base64.h"
#include "Files/Base/CRC32.h"
#include "Files/Base/Console.h"
#include "Files/Base/MD5.h"
#include "Files/Base/SHA1.h"
#include "Files/Code/IBuffer.h"
#include "Files/Value/Code_String.h"
#include "Platform/MemoryManager.h"

namespace {

int64_t TransformModulo(int64_t value, int64_t size) {
    int64_t r = value % size;
    return r < 0 ? r + size : r;
}

// Calls feed(bytes, count) over the digest range, in pieces where it runs around the end of a wrap
// buffer. Nothing for a buffer of size 0.
template <typename Feed>
void ForDigestRange(const IBuffer& b, int32_t offset, int32_t size, Feed feed) {
    if (b.m_size <= 0 || b.m_pData == nullptr) return;
    int64_t length = size < 0 ? b.m_size : size;
    if (b.m_type == BUFFER_WRAP) {
        int64_t at = TransformModulo(offset, b.m_size);
        while (length > 0) {
            const int64_t piece = std::min<int64_t>(length, b.m_size - at);
            feed(b.m_pData + at, piece);
            length -= piece;
            at = 0;
        }
        return;
    }
    const int64_t at = std::clamp<int64_t>(offset, 0, b.m_size - 1);
    length = std::min<int64_t>(length, b.m_size - at);
    if (length > 0) feed(b.m_pData + at, length);
}

// The used range, read in place: the offset clamped into the used bytes, a negative size meaning all
// of them, the size cut at the used size.
const uint8_t* UsedRange(const IBuffer& b, int32_t offset, int32_t size, int32_t* length) {
    *length = 0;
    if (b.m_usedSize <= 0 || b.m_pData == nullptr) return b.m_pData;
    const int64_t start = std::clamp<int64_t>(offset, 0, b.m_usedSize - 1);
    const int64_t n = size < 0 ? b.m_usedSize : size;
    *length = int32_t(std::min<int64_t>(n, b.m_usedSize - start));
    return b.m_pData + start;
}

void SetHex(RValue* out, const uint8_t* bytes, int32_t count) {
    static const char kDigits[] = "0123456789abcdef";
    char text[2 * 20 + 1];
    for (int32_t i = 0; i < count; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    text[2 * count] = '\0';
    QxSetString(out, text);
}

void PrintInflateFailure(int error, const char* message) {
    g_MainConsole->Output("inflate failed with error:%d %s\n", error, message != nullptr ? message : "");
}

} // namespace

void IBuffer::Base64Encode(RValue* out, int32_t offset, int32_t size) {
    int32_t length = 0;
    const uint8_t* range = UsedRange(*this, offset, size, &length);
    // floor(4n/3) + 4 holds the encoding and its terminator; a text beyond int32 is not made.
    const int64_t room = int64_t(length) * 4 / 3 + 4;
    if (room > INT32_MAX) {
        QxSetString(out, "");
        return;
    }
    // The text is encoded once, straight into the block the string then owns.
    const int64_t encoded = 4 * ((int64_t(length) + 2) / 3);
    char* text = static_cast<char*>(QX_MALLOC(uint64_t(encoded) + 1));
    if (text == nullptr) {
        QxSetString(out, "");
        return;
    }
    if (!Base64_Encode(range, length, text, int32_t(encoded) + 1)) text[0] = '\0';
    QxSetStringOwned(out, text, text[0] == '\0' ? 0 : int32_t(encoded));
}

bool IBuffer::Base64Decode(const char* text, int32_t destinationOffset, int32_t count) {
    if (text == nullptr) return false;
    const int32_t announced = base64_decoded_length(text);
    if (announced <= 0) return false;
    uint8_t* block = static_cast<uint8_t*>(QX_MALLOC(uint64_t(announced)));
    // Decoding stops at the first character outside the alphabet: only the bytes before it are copied.
    const int32_t decoded = Base64_Decode(text, announced, block, false);
    Buffer_CopyFromMemory(this, block, decoded, 0, count, destinationOffset, m_type == BUFFER_GROW || m_size == 0,
                          m_type == BUFFER_WRAP, false);
    QX_FREE(block);
    return true;
}

void IBuffer::MD5(RValue* out, int32_t offset, int32_t size) {
    if (m_size <= 0) return;
    MD5Context context;
    MD5_Init(&context);
    ForDigestRange(*this, offset, size,
                   [&](const uint8_t* bytes, int64_t n) { MD5_Update(&context, bytes, uint32_t(n)); });
    MD5_Final(&context);
    SetHex(out, context.digest, 16);
}

void IBuffer::SHA1(RValue* out, int32_t offset, int32_t size) {
    SHA1Context context;
    SHA1_Reset(&context);
    ForDigestRange(*this, offset, size,
                   [&](const uint8_t* bytes, int64_t n) { SHA1_Input(&context, bytes, uint32_t(n)); });
    SHA1_Result(&context);
    char text[41];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x%08x", context.hash[0], context.hash[1], context.hash[2],
                  context.hash[3], context.hash[4]);
    QxSetString(out, text);
}

void IBuffer::CRC32(RValue* out, int32_t offset, int32_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    ForDigestRange(*this, offset, size,
                   [&](const uint8_t* bytes, int64_t n) { crc = CRC32_Update(bytes, int32_t(n), crc); });
    RValue_Free(out);
    RValue_SetReal(out, double(crc));
}

void IBuffer::CopyTo(int32_t sourceOffset, int32_t size, IBuffer* destination, int32_t destinationOffset,
                     bool onlyWhenUsed) {
    if (destination == nullptr) return;
    if (onlyWhenUsed) {
        const int64_t from = std::min<int64_t>(sourceOffset, m_usedSize);
        if (std::min<int64_t>(size, m_usedSize - from) == 0) return;
    }
    Buffer_CopyFromMemory(destination, m_pData, m_size, sourceOffset, size, destinationOffset,
                          destination->m_type == BUFFER_GROW || destination->m_size == 0,
                          destination->m_type == BUFFER_WRAP, m_type == BUFFER_WRAP);
}

uint8_t* IBuffer::Compress(int32_t offset, int32_t size, int32_t* outLength) {
    if (outLength != nullptr) *outLength = 0;
    int32_t length = 0;
    const uint8_t* range = UsedRange(*this, offset, size, &length);
    if (length <= 0) return nullptr;
    // n + n/100 + 12 bytes, or zlib's own bound when that is larger.
    uLongf room = std::max<uLongf>(uLongf(length) + uLongf(length) / 100 + 12, compressBound(uLong(length)));
    uint8_t* block = static_cast<uint8_t*>(QX_MALLOC(room));
    const int status = compress(block, &room, range, uLong(length));
    if (status != Z_OK || room > uLongf(kBufferMaxSize)) {
        QX_FREE(block);
        return nullptr;
    }
    block = static_cast<uint8_t*>(QX_REALLOC(block, room));
    if (outLength != nullptr) *outLength = int32_t(room);
    return block;
}

uint8_t* IBuffer::Decompress(int32_t* outLength) {
    if (outLength != nullptr) *outLength = 0;
    if (m_pData == nullptr || m_usedSize <= 0) return nullptr;
    return Buffer_Inflate(m_pData, m_usedSize, kBufferMaxSize, outLength);
}

uint8_t* Buffer_Inflate(const uint8_t* data, int32_t size, int64_t limit, int32_t* outLength) {
    if (outLength != nullptr) *outLength = 0;
    if (data == nullptr || size <= 0 || limit <= 0) return nullptr;
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(size);
    int status = inflateInit(&stream);
    if (status != Z_OK) {
        g_MainConsole->Output("inflateInit failed with error:%d\n", status);
        return nullptr;
    }
    const int64_t step = size >= 8191 ? int64_t(size) * 2 : 8192;
    int64_t capacity = std::min(step, limit);
    uint8_t* block = static_cast<uint8_t*>(QX_MALLOC(uint64_t(capacity)));
    int64_t produced = 0;
    for (;;) {
        // Full: grow by the step or by doubling, whichever is more, so that a large output costs
        // linear time, but never past the largest buffer (a zlib bomb ends there). At the ceiling
        // inflate runs once more without room, which still lets it read the stream's end.
        if (produced == capacity && capacity < limit) {
            capacity = std::min(capacity + std::max(step, capacity), limit);
            block = static_cast<uint8_t*>(QX_REALLOC(block, uint64_t(capacity)));
        }
        stream.next_out = block + produced;
        const int64_t room = std::min<int64_t>(capacity - produced, UINT32_MAX);
        stream.avail_out = uInt(room);
        status = inflate(&stream, Z_NO_FLUSH);
        produced += room - int64_t(stream.avail_out);
        if (status == Z_STREAM_END) {
            inflateEnd(&stream);
            if (outLength != nullptr) *outLength = int32_t(produced);
            return block;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            PrintInflateFailure(status, stream.msg);
            break;
        }
        if (room == 0) {
            PrintInflateFailure(Z_BUF_ERROR, "output larger than a buffer can hold");
            break;
        }
        // No more input and still no end: the stream was cut short.
        if (stream.avail_in == 0 && stream.avail_out != 0) {
            PrintInflateFailure(Z_BUF_ERROR, "unexpected end of stream");
            break;
        }
    }
    inflateEnd(&stream);
    QX_FREE(block);
    return nullptr;
}
