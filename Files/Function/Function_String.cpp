#include "Files/Function/Function_String.h"

#include <cstring>

#include "Files/Code/StringBuilder.h"
#include "Platform/MemoryManager.h"

namespace {

// Texts are kept below 2 GiB; what would not fit is left out.
constexpr int64_t kMaxTextBytes = 0x7FFFFFFE;

void AppendBytes(StringBuilder* out, const char* bytes, int64_t n) {
    if (n <= 0) return;
    const int64_t length = out->m_length;
    if (length + n > kMaxTextBytes) return;
    if (int64_t(out->m_capacity) - 1 - length < n) {
        int64_t grown = out->m_capacity == 0 ? 128 : int64_t(out->m_capacity) * 3 / 2;
        if (grown < length + n + 1) grown = (length + n + 1) * 3 / 2;
        if (grown > kMaxTextBytes + 1) grown = kMaxTextBytes + 1;
        char* fresh = static_cast<char*>(QX_MALLOC(uint64_t(grown)));
        if (out->m_pBytes != nullptr) memcpy(fresh, out->m_pBytes, size_t(length));
        QX_FREE(out->m_pBytes);
        out->m_pBytes = fresh;
        out->m_capacity = int32_t(grown);
    }
    memcpy(out->m_pBytes + length, bytes, size_t(n));
    out->m_length = int32_t(length + n);
    out->m_pBytes[out->m_length] = '\0';
}

// The index of the placeholder starting at p ('{'), and its length through the closing brace; -1
// when the characters there are no placeholder below count. An index is written the way "{%d}"
// writes it: no sign, no leading zero.
int32_t MatchPlaceholder(const char* p, int32_t count, int32_t* length) {
    const char* q = p + 1;
    if (*q < '0' || *q > '9') return -1;
    if (*q == '0' && q[1] != '}') return -1;
    int64_t index = 0;
    while (*q >= '0' && *q <= '9') {
        index = index * 10 + (*q - '0');
        if (index >= count) return -1;
        ++q;
    }
    if (*q != '}') return -1;
    *length = int32_t(q + 1 - p);
    return int32_t(index);
}

} // namespace

void String_FormatPlaceholders(StringBuilder* out, const char* format, const char* const* texts,
                               int32_t count) {
    if (format == nullptr) format = "";
    if (count <= 0) {
        AppendBytes(out, format, int64_t(strlen(format)));
        return;
    }
    // Braces are single bytes that never occur inside a multi-byte character, so scanning byte by
    // byte from brace to brace steps over whole characters.
    const char* copied = format;
    const char* p = strpbrk(format, "{}");
    while (p != nullptr) {
        int32_t length = 0;
        const int32_t index = *p == '{' ? MatchPlaceholder(p, count, &length) : -1;
        if (index >= 0) {
            AppendBytes(out, copied, p - copied);
            const char* text = texts[index] != nullptr ? texts[index] : "";
            AppendBytes(out, text, int64_t(strlen(text)));
            p += length;
            copied = p;
        } else if (p[1] == p[0]) {
            AppendBytes(out, copied, p - copied + 1);
            p += 2;
            copied = p;
        } else {
            ++p;
        }
        p = strpbrk(p, "{}");
    }
    AppendBytes(out, copied, int64_t(strlen(copied)));
}
