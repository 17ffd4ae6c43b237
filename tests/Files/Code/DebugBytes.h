// The bytes a debugger message should hold, built field by field (little-endian, alignment 1) for
// comparing with what the writers put into a test buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class DebugBytes {
public:
    DebugBytes& U32(uint32_t v) { return Raw(&v, 4); }
    DebugBytes& S32(int32_t v) { return Raw(&v, 4); }
    DebugBytes& F32(float v) { return Raw(&v, 4); }
    DebugBytes& F64(double v) { return Raw(&v, 8); }
    DebugBytes& U64(uint64_t v) { return Raw(&v, 8); }
    DebugBytes& Ptr(const void* p) { return U64(uint64_t(reinterpret_cast<uintptr_t>(p))); }
    // A string field: the text and its NUL.
    DebugBytes& Str(const std::string& s) { return Raw(s.c_str(), s.size() + 1); }
    // A debugger string: u32 length + 1, then the string field.
    DebugBytes& Text(const std::string& s) { return U32(uint32_t(s.size() + 1)).Str(s); }
    DebugBytes& Append(const DebugBytes& other) {
        m_bytes.insert(m_bytes.end(), other.m_bytes.begin(), other.m_bytes.end());
        return *this;
    }
    const std::vector<uint8_t>& Get() const { return m_bytes; }

private:
    DebugBytes& Raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        m_bytes.insert(m_bytes.end(), b, b + n);
        return *this;
    }
    std::vector<uint8_t> m_bytes;
};
