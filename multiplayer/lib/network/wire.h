// Little-endian fields of a datagram, read and written with bounds checks: the one reader through which
// the peer and relay formats take bytes from the network, and the writer they build datagrams with.
// A read that the bytes left cannot satisfy fails and takes nothing, so a decoder stops at the
// datagram's end with every later field as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rollback {

class WireReader {
public:
    WireReader(const uint8_t* bytes, size_t length) : m_bytes(bytes), m_length(length) {}

    size_t Left() const { return m_length - m_at; }
    size_t Offset() const { return m_at; }

    // The next sizeof(T) bytes as a little-endian integer of T's width.
    template <class T> [[nodiscard]] bool Int(T* out) {
        if (Left() < sizeof(T)) return false;
        uint64_t v = 0;
        for (size_t i = 0; i < sizeof(T); i++) v |= uint64_t(m_bytes[m_at + i]) << (8 * i);
        m_at += sizeof(T);
        *out = T(v);
        return true;
    }
    // The next count bytes.
    [[nodiscard]] bool Bytes(void* out, size_t count) {
        if (Left() < count) return false;
        memcpy(out, m_bytes + m_at, count);
        m_at += count;
        return true;
    }
    // A fixed-width text field: all width bytes, kept with a terminating zero in the last one.
    [[nodiscard]] bool Text(char* out, size_t width) {
        if (!Bytes(out, width)) return false;
        out[width - 1] = '\0';
        return true;
    }

private:
    const uint8_t* m_bytes;
    size_t m_length;
    size_t m_at = 0;
};

class WireWriter {
public:
    WireWriter(uint8_t* bytes, size_t capacity) : m_bytes(bytes), m_capacity(capacity) {}

    size_t Length() const { return m_at; }

    // Appends a little-endian integer; false, writing nothing, when it does not fit.
    template <class T> bool Int(T value) {
        if (m_capacity - m_at < sizeof(T)) return false;
        const uint64_t v = uint64_t(value);
        for (size_t i = 0; i < sizeof(T); i++) m_bytes[m_at + i] = uint8_t(v >> (8 * i));
        m_at += sizeof(T);
        return true;
    }
    bool Bytes(const void* data, size_t count) {
        if (m_capacity - m_at < count) return false;
        if (count != 0) memcpy(m_bytes + m_at, data, count);
        m_at += count;
        return true;
    }

private:
    uint8_t* m_bytes;
    size_t m_capacity;
    size_t m_at = 0;
};

} // namespace rollback
