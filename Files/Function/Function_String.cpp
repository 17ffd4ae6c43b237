#include "Files/Function/Function_String.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <new>

#include "Files/Base/UTF8.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Call.h"
#include "Files/Function/Function_Array.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Value/StringBuilder.h"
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

// ---- the string builtins ----

namespace {

// A text argument: its bytes up to the terminator.
struct Text {
    const char* begin;
    const char* end;
    int64_t Size() const { return end - begin; }
};

Text MakeText(const char* text) {
    if (text == nullptr) text = "";
    return Text{text, text + strlen(text)};
}

// Argument i as text: a string's own bytes (its recorded length, when the terminator is there),
// anything else converted by the accessor.
Text ArgText(const RValue* args, int32_t i) {
    const RValue* v = &args[i];
    if ((v->kind & KIND_MASK) == VALUE_STRING && v->pRefString != nullptr && v->pRefString->m_text != nullptr) {
        const char* text = v->pRefString->m_text;
        const int64_t n = v->pRefString->Length();
        if (text[n] == '\0') return Text{text, text + n};
    }
    return MakeText(QxGetString(args, i));
}

bool IsContinuation(char c) {
    return (uint8_t(c) & 0xC0) == 0x80;
}

// Makes result a string that owns bytes[0 .. length] (NUL included), releasing what it held.
void TakeString(RValue* result, char* bytes, int64_t length) {
    RValue old = *result;
    result->pRefString = new (QX_MALLOC(sizeof(RefString))) RefString{bytes, 1, int32_t(length)};
    result->flags = 0;
    result->kind = VALUE_STRING;
    if (Kind_IsReference(old.kind)) RValue_Free(&old);
}

// A new string holding the n bytes at p.
void SetStringBytes(RValue* result, const char* p, int64_t n);

// The text a builtin builds. What cannot be held (2 GiB and more, or what the memory manager cannot
// give) is a script error naming the builtin; when that error is ignored the result is "".
class Out {
public:
    explicit Out(const char* builtin) : m_builtin(builtin) {}
    ~Out() { QX_FREE(m_bytes); }
    Out(const Out&) = delete;
    Out& operator=(const Out&) = delete;

    void Append(const char* p, int64_t n) {
        if (n <= 0) return;
        if (m_capacity - m_length <= n && !Grow(m_length + n + 1)) return;
        memcpy(m_bytes + m_length, p, size_t(n));
        m_length += n;
    }
    void Append(const Text& t) { Append(t.begin, t.Size()); }
    void AppendByte(char c) { Append(&c, 1); }
    void Drop(int64_t n) { m_length = n < m_length ? m_length - n : 0; }
    // Room for n more bytes without growing.
    void Reserve(int64_t n) {
        if (m_capacity - m_length <= n) Grow(m_length + n + 1);
    }
    int64_t Length() const { return m_length; }
    const char* Data() const { return m_bytes; }
    // Hands the bytes (NUL-terminated) to the caller, who frees them with QX_FREE; null when nothing
    // was added or the text could not be held.
    char* Release(int64_t* length) {
        if (m_failed || m_bytes == nullptr) return nullptr;
        m_bytes[m_length] = '\0';
        char* bytes = m_bytes;
        *length = m_length;
        m_bytes = nullptr;
        m_capacity = m_length = 0;
        return bytes;
    }
    // Hands the text to result.
    void Give(RValue* result) {
        if (m_failed || m_bytes == nullptr) {
            QxSetString(result, "");
            return;
        }
        m_bytes[m_length] = '\0';
        char* bytes = m_bytes;
        // A buffer grown by doubling gives its spare half back.
        if (m_capacity - m_length > 256 && m_capacity > m_length + m_length / 4) {
            char* fitted = static_cast<char*>(QX_REALLOC(bytes, uint64_t(m_length) + 1));
            if (fitted != nullptr) bytes = fitted;
        }
        const int64_t length = m_length;
        m_bytes = nullptr;
        m_capacity = m_length = 0;
        TakeString(result, bytes, length);
    }

private:
    static constexpr int64_t kMaxBytes = 0x7FFFFFFE;

    bool Grow(int64_t needed) {
        if (m_failed) return false;
        int64_t capacity = m_capacity * 2;
        if (capacity < 256) capacity = 256;
        if (capacity < needed) capacity = needed;
        if (capacity > kMaxBytes + 1) capacity = kMaxBytes + 1;
        char* fresh = needed <= kMaxBytes + 1 ? static_cast<char*>(QxAlloc(uint64_t(capacity))) : nullptr;
        if (fresh == nullptr) {
            m_failed = true;
            QxError("%s :: unable to allocate a string of %lld bytes", m_builtin, static_cast<long long>(needed));
            return false;
        }
        if (m_length > 0) memcpy(fresh, m_bytes, size_t(m_length));
        QX_FREE(m_bytes);
        m_bytes = fresh;
        m_capacity = capacity;
        return true;
    }

    const char* m_builtin;
    char* m_bytes = nullptr;
    int64_t m_length = 0;
    int64_t m_capacity = 0;
    bool m_failed = false;
};

void SetStringBytes(RValue* result, const char* p, int64_t n) {
    char* bytes = n < 0x7FFFFFFF ? static_cast<char*>(QxAlloc(uint64_t(n) + 1)) : nullptr;
    if (bytes == nullptr) {
        QxError("unable to allocate a string of %lld bytes", static_cast<long long>(n) + 1);
        QxSetString(result, "");
        return;
    }
    memcpy(bytes, p, size_t(n));
    bytes[n] = '\0';
    TakeString(result, bytes, n);
}

// A block of the memory manager freed when its scope ends, however it ends.
struct Block {
    explicit Block(uint64_t size) : p(size > 0 ? QxAlloc(size) : nullptr) {}
    ~Block() { QX_FREE(p); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    void* p;
};

// The first place in [p, end) where the m bytes of needle (m >= 1) occur, byte for byte. The first
// byte is looked for with memchr; a text where it keeps occurring without the rest following goes over
// to memmem, which stays linear.
const char* FindBytes(const char* p, const char* end, const char* needle, int64_t m) {
    if (m == 1) return static_cast<const char*>(memchr(p, needle[0], size_t(end - p)));
    for (int misses = 0; end - p >= m; ++misses) {
        if (misses == 16) return static_cast<const char*>(memmem(p, size_t(end - p), needle, size_t(m)));
        const char* c = static_cast<const char*>(memchr(p, needle[0], size_t(end - p - m + 1)));
        if (c == nullptr) return nullptr;
        if (memcmp(c + 1, needle + 1, size_t(m - 1)) == 0) return c;
        p = c + 1;
    }
    return nullptr;
}

// The first place at or after p (a sequence start) where the m bytes of needle (m >= 1) begin at a
// sequence start; null when none. *steps gains the sequences between p and that place.
const char* FindFrom(const char* p, const char* end, const char* needle, int64_t m, int64_t* steps) {
    for (;;) {
        if (end - p < m) return nullptr;
        const char* c = FindBytes(p, end, needle, m);
        if (c == nullptr) return nullptr;
        p = Utf8_StepTo(p, c, end, steps);
        if (p == c) return c;
        // The bytes matched inside a sequence; go on from the next sequence start.
    }
}

bool MatchesAt(const char* p, const char* end, const Text& needle) {
    return end - p >= needle.Size() && memcmp(p, needle.begin, size_t(needle.Size())) == 0;
}

// Skips index - 1 sequences (none for an index of 1 or less); false when the text ends first.
bool SkipTo(const Text& t, int64_t index, const char** p) {
    const int64_t wanted = index > 1 ? index - 1 : 0;
    int64_t skipped = 0;
    *p = Utf8_StepN(t.begin, t.end, wanted, &skipped);
    return skipped == wanted;
}

// The backward search shared by string_last_pos and string_last_pos_ext: from p (position pos) back
// to the start, stepping over continuation bytes.
int64_t SearchBack(const Text& str, const char* p, int64_t pos, const Text& sub) {
    for (;;) {
        if (MatchesAt(p, str.end, sub)) return pos;
        if (p <= str.begin || pos <= 1) return 0;
        do --p;
        while (p > str.begin && IsContinuation(*p));
        --pos;
    }
}

// The class of argument i's text t as ArgText read it: known only where t is the string's own record
// over its recorded length (unknown otherwise, and the caller goes the general way).
// ArgClass that also sets *sequences to the text's sequence count when its form is known.
Utf8TextClass ArgClassCounting(const RValue* args, int32_t i, const Text& t, int64_t* sequences) {
    const RValue* v = &args[i];
    if ((v->kind & KIND_MASK) != VALUE_STRING || v->pRefString == nullptr) return UTF8_TEXT_UNKNOWN;
    const RefString* record = v->pRefString;
    if (record->m_text != t.begin || record->Length() != t.Size()) return UTF8_TEXT_UNKNOWN;
    return RefString_TextClassCounting(record, sequences);
}
Utf8TextClass ArgClass(const RValue* args, int32_t i, const Text& t) {
    int64_t sequences = 0;
    return ArgClassCounting(args, i, t, &sequences);
}

// Text whose class is ASCII or well-formed is searched by bytes alone.
bool KnownForm(Utf8TextClass c) {
    return c == UTF8_TEXT_ASCII || c == UTF8_TEXT_WELL_FORMED;
}

// FindFrom on text of a known form, from p where the text's own stepping starts a sequence: in ASCII
// every byte starts one, in well-formed text every byte but a continuation byte does, so a needle
// that begins with one is never found and any other is found where its bytes first occur.
const char* FindKnown(const char* p, const char* end, const Text& needle, Utf8TextClass c) {
    if (end - p < needle.Size()) return nullptr;
    if (c == UTF8_TEXT_WELL_FORMED && IsContinuation(needle.begin[0])) return nullptr;
    return FindBytes(p, end, needle.begin, needle.Size());
}

// The sequences in [p, end) of text of a known form.
int64_t KnownSteps(const char* p, const char* end, Utf8TextClass c) {
    return c == UTF8_TEXT_ASCII ? end - p : (end - p) - Utf8_CountContinuation(p, end);
}

// FindKnown that also sets *steps to the sequences from p to the place found, counting them on the
// same pass as the search where it can.
const char* FindKnownCounting(const char* p, const char* end, const Text& needle, Utf8TextClass c, int64_t* steps) {
    const int64_t m = needle.Size();
    if (c == UTF8_TEXT_ASCII || end - p < m || IsContinuation(needle.begin[0])) {
        const char* hit = FindKnown(p, end, needle, c);
        if (hit != nullptr) *steps = hit - p;
        return hit;
    }
    int64_t continuation = 0;
    const char* from = p;
    for (int misses = 0; misses < 16; ++misses) {
        const char* first = Utf8_FindByteCounting(from, end - m + 1, needle.begin[0], &continuation);
        if (first == nullptr) return nullptr;
        if (memcmp(first + 1, needle.begin + 1, size_t(m - 1)) == 0) {
            *steps = (first - p) - continuation;
            return first;
        }
        // The byte found is no continuation byte (the needle's first is not), so counting goes on
        // just after it.
        from = first + 1;
    }
    // A first byte that keeps occurring without the rest following goes over to the linear search,
    // and the count follows it.
    const char* hit = FindBytes(from, end, needle.begin, m);
    if (hit != nullptr) *steps = (hit - p) - continuation - Utf8_CountContinuation(from, hit);
    return hit;
}

// FindKnownCounting from the start of a string's own text (record's, of class c). A long well-formed
// text is searched by bytes alone, as ASCII text is, and only the place found is counted: within the
// first 16 KB from the start (no marks are made for it), past them from the mark nearest to it
// (RefString_ContinuationBefore), at most 8 KB away. Counting on the search's own pass would cost
// more a byte than the search alone, all the way to the place.
const char* FindKnownInRecord(const RefString* record, const Text& str, const Text& needle, Utf8TextClass c,
                              int64_t* steps) {
    constexpr int64_t kSpan = int64_t(1) << REFSTRING_MARK_SHIFT;
    if (c != UTF8_TEXT_WELL_FORMED || str.Size() < kSpan + needle.Size())
        return FindKnownCounting(str.begin, str.end, needle, c, steps);
    const char* const hit = FindKnown(str.begin, str.end, needle, c);
    if (hit == nullptr) return nullptr;
    const int64_t offset = hit - str.begin;
    const int64_t continuation = offset < kSpan ? -1 : RefString_ContinuationBefore(record, offset);
    *steps = continuation >= 0 ? offset - continuation : KnownSteps(str.begin, hit, c);
    return hit;
}

// Arguments read as int64 from the int32 accessor, so that index arithmetic cannot overflow.
int64_t ArgInt(const RValue* args, int32_t i) {
    return QxGetInt32(args, i);
}

} // namespace

void F_Chr(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const uint32_t code = uint32_t(QxGetInt32(args, 0));
    char bytes[5] = {};
    if (code != 0) Utf8_EncodeCharToBuffer(bytes, code);
    QxSetString(&result, bytes);
}

void F_AnsiChar(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char bytes[2] = {char(QxGetInt32(args, 0) & 0xFF), 0};
    QxSetString(&result, bytes);
}

void F_Ord(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, double(Utf8_DecodeCharAt(ArgText(args, 0).begin)));
}

void F_StringLength(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const Text str = ArgText(args, 0);
    // Text of a known form has no NUL before its end, where the general count stops.
    int64_t sequences = 0;
    const Utf8TextClass c = ArgClassCounting(args, 0, str, &sequences);
    RValue_SetReal(&result, double(KnownForm(c) ? sequences : Utf8_Length(str.begin)));
}

void F_StringByteLength(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, double(ArgText(args, 0).Size()));
}

void F_StringPos(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0);
    const Text sub = ArgText(args, 0);
    const Text str = ArgText(args, 1);
    if (str.Size() < sub.Size()) return;
    if (sub.Size() == 0) {
        RValue_SetReal(&result, 1);
        return;
    }
    const Utf8TextClass c = ArgClass(args, 1, str);
    if (KnownForm(c)) {
        // (A known class means the text is the record's own.)
        int64_t steps = 0;
        if (FindKnownInRecord(args[1].pRefString, str, sub, c, &steps) != nullptr)
            RValue_SetReal(&result, double(steps + 1));
        return;
    }
    int64_t steps = 0;
    if (FindFrom(str.begin, str.end, sub.begin, sub.Size(), &steps) != nullptr)
        RValue_SetReal(&result, double(steps + 1));
}

void F_StringPosExt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0);
    const Text sub = ArgText(args, 0);
    const Text str = ArgText(args, 1);
    int64_t start = ArgInt(args, 2);
    if (start < 0) return;
    if (start == 0) start = 1;
    const Utf8TextClass c = ArgClass(args, 1, str);
    const char* p;
    if (c == UTF8_TEXT_ASCII) {
        if (start - 1 >= str.Size()) return;
        p = str.begin + (start - 1);
    } else if (!SkipTo(str, start, &p) || p == str.end) {
        return;
    }
    if (sub.Size() == 0) {
        RValue_SetReal(&result, double(start));
        return;
    }
    if (KnownForm(c)) {
        int64_t steps = 0;
        if (FindKnownCounting(p, str.end, sub, c, &steps) != nullptr) RValue_SetReal(&result, double(start + steps));
        return;
    }
    int64_t steps = 0;
    if (FindFrom(p, str.end, sub.begin, sub.Size(), &steps) != nullptr)
        RValue_SetReal(&result, double(start + steps));
}

void F_StringLastPos(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0);
    const Text sub = ArgText(args, 0);
    const Text str = ArgText(args, 1);
    if (str.Size() < sub.Size() || str.Size() == 0) return;
    const char* p = str.end - 1;
    while (p > str.begin && IsContinuation(*p)) --p;
    RValue_SetReal(&result, double(SearchBack(str, p, Utf8_Length(str.begin), sub)));
}

void F_StringLastPosExt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0);
    const Text sub = ArgText(args, 0);
    const Text str = ArgText(args, 1);
    int64_t start = ArgInt(args, 2);
    if (start < 0 || str.Size() < sub.Size() || str.Size() == 0) return;
    if (start == 0) start = 1;
    int64_t skipped = 0;
    const char* p = Utf8_StepN(str.begin, str.end, start - 1, &skipped);
    RValue_SetReal(&result, double(SearchBack(str, p, skipped + 1, sub)));
}

void F_StringCopy(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const Text str = ArgText(args, 0);
    const int64_t index = ArgInt(args, 1);
    const int64_t count = ArgInt(args, 2);
    if (ArgClass(args, 0, str) == UTF8_TEXT_ASCII) {
        const int64_t skip = index > 1 ? index - 1 : 0;
        if (skip > str.Size() || count <= 0) {
            QxSetString(&result, "");
            return;
        }
        SetStringBytes(&result, str.begin + skip, count < str.Size() - skip ? count : str.Size() - skip);
        return;
    }
    const char* p;
    if (!SkipTo(str, index, &p) || count <= 0) {
        QxSetString(&result, "");
        return;
    }
    int64_t taken = 0;
    const char* q = Utf8_StepN(p, str.end, count, &taken);
    SetStringBytes(&result, p, q - p);
}

void F_StringCharAt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const Text str = ArgText(args, 0);
    if (ArgClass(args, 0, str) == UTF8_TEXT_ASCII) {
        const int64_t index = ArgInt(args, 1);
        const int64_t skip = index > 1 ? index - 1 : 0;
        if (skip >= str.Size()) {
            QxSetString(&result, "");
            return;
        }
        SetStringBytes(&result, str.begin + skip, 1);
        return;
    }
    const char* p;
    if (!SkipTo(str, ArgInt(args, 1), &p) || p == str.end) {
        QxSetString(&result, "");
        return;
    }
    SetStringBytes(&result, p, Utf8_NextBefore(p, str.end) - p);
}

void F_StringOrdAt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const Text str = ArgText(args, 0);
    const char* p;
    if (!SkipTo(str, ArgInt(args, 1), &p)) {
        RValue_SetReal(&result, -1);
        return;
    }
    RValue_SetReal(&result, double(Utf8_DecodeCharAt(p)));
}

int32_t Direct_string_byte_at(const char* text, int32_t index) {
    if (text == nullptr || text[0] == '\0') return 0;
    const int64_t last = int64_t(strlen(text)) - 1;
    int64_t i = index > 1 ? int64_t(index) - 1 : 0;
    if (i > last) i = last;
    return uint8_t(text[i]);
}

void F_StringByteAt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const Text str = ArgText(args, 0);
    const int32_t index = QxGetInt32(args, 1);
    int32_t byte = 0;
    if (str.Size() > 0) {
        int64_t i = index > 1 ? int64_t(index) - 1 : 0;
        if (i > str.Size() - 1) i = str.Size() - 1;
        byte = uint8_t(str.begin[i]);
    }
    RValue_SetReal(&result, byte);
}

void F_StringSetByteAt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const Text str = ArgText(args, 0);
    const int64_t index = ArgInt(args, 1);
    const int32_t byte = QxGetInt32(args, 2);
    Out out("string_set_byte_at");
    out.Append(str);
    if (index < 1 || index > str.Size()) {
        out.Give(&result);
        QxError("string_set_byte_at : index beyond end of string");
        return;
    }
    out.Drop(out.Length());
    out.Append(str.begin, index - 1);
    // A 0 byte ends the text there.
    if ((byte & 0xFF) != 0) {
        out.AppendByte(char(byte & 0xFF));
        out.Append(str.begin + index, str.Size() - index);
    }
    out.Give(&result);
}

void F_StringDelete(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const Text str = ArgText(args, 0);
    const int64_t index = ArgInt(args, 1);
    const int64_t count = ArgInt(args, 2);
    const int64_t n = Utf8_Length(str.begin);
    if (n == 0) {
        SetStringBytes(&result, str.begin, str.Size());
        return;
    }
    const int64_t i = index > 0 ? index - 1 : index;
    const int64_t start = i < 0 ? (i + n > 0 ? i + n : 0) : (i < n - 1 ? i : n - 1);
    int64_t first, run;
    if (count >= 0) {
        first = start;
        run = count < n - start ? count : n - start;
    } else {
        run = -count < start + 1 ? -count : start + 1;
        first = start - run + 1;
    }
    int64_t stepped = 0;
    const char* from = Utf8_StepN(str.begin, str.end, first, &stepped);
    const char* to = Utf8_StepN(from, str.end, run, &stepped);
    Out out("string_delete");
    out.Reserve(str.Size() - (to - from));
    out.Append(str.begin, from - str.begin);
    out.Append(to, str.end - to);
    out.Give(&result);
}

void F_StringInsert(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const Text sub = ArgText(args, 0);
    const Text str = ArgText(args, 1);
    const char* p;
    SkipTo(str, ArgInt(args, 2), &p);
    Out out("string_insert");
    out.Reserve(str.Size() + sub.Size());
    out.Append(str.begin, p - str.begin);
    out.Append(sub);
    out.Append(p, str.end - p);
    out.Give(&result);
}

namespace {

// Case mapping through the wide-character tables of the locale the runner sets at start-up.
void MapCase(RValue& result, const RValue* args, const char* builtin, bool upper) {
    const Text str = ArgText(args, 0);
    Out out(builtin);
    out.Reserve(str.Size());
    for (const char* p = str.begin; p < str.end;) {
        const uint8_t b = uint8_t(*p);
        if (b < 0x80) {
            out.AppendByte(char(upper ? towupper(b) : towlower(b)));
            ++p;
            continue;
        }
        const char* q = p;
        uint32_t c = Utf8_DecodeChar(&q);
        if (q > str.end || q == p) q = Utf8_NextBefore(p, str.end);
        const wint_t w = wint_t(c);
        if (upper ? iswlower(w) : iswupper(w)) c = uint32_t(upper ? towupper(w) : towlower(w));
        char bytes[4];
        out.Append(bytes, Utf8_EncodeCharToBuffer(bytes, c));
        p = q;
    }
    out.Give(&result);
}

// Keeps the sequences whose first byte passes the test.
void Filter(RValue& result, const RValue* args, const char* builtin, bool (*keep)(uint8_t)) {
    const Text str = ArgText(args, 0);
    Out out(builtin);
    out.Reserve(str.Size());
    for (const char* p = str.begin; p < str.end;) {
        const char* q = Utf8_NextBefore(p, str.end);
        if (keep(uint8_t(*p))) out.Append(p, q - p);
        p = q;
    }
    out.Give(&result);
}

bool IsAsciiLetter(uint8_t b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}
bool IsAsciiDigit(uint8_t b) {
    return b >= '0' && b <= '9';
}
bool IsAsciiLetterOrDigit(uint8_t b) {
    return IsAsciiLetter(b) || IsAsciiDigit(b);
}

void Replace(RValue& result, const RValue* args, const char* builtin, bool all) {
    const Text str = ArgText(args, 0);
    const Text sub = ArgText(args, 1);
    const Text with = ArgText(args, 2);
    Out out(builtin);
    if (sub.Size() == 0) {
        out.Append(str);
        out.Give(&result);
        return;
    }
    // The places replaced are found first, so that the text is made in one block of its final size.
    Out found(builtin);
    int64_t count = 0;
    for (const char* p = str.begin;;) {
        int64_t steps = 0;
        const char* c = FindFrom(p, str.end, sub.begin, sub.Size(), &steps);
        if (c == nullptr) break;
        const int64_t at = c - str.begin;
        found.Append(reinterpret_cast<const char*>(&at), sizeof at);
        ++count;
        p = c + sub.Size();
        if (!all) break;
    }
    if (found.Length() != count * int64_t(sizeof(int64_t))) {
        QxSetString(&result, "");
        return;
    }
    out.Reserve(str.Size() + count * (with.Size() - sub.Size()));
    const char* copied = str.begin;
    for (int64_t i = 0; i < count; ++i) {
        int64_t at;
        memcpy(&at, found.Data() + i * int64_t(sizeof at), sizeof at);
        out.Append(copied, str.begin + at - copied);
        out.Append(with);
        copied = str.begin + at + sub.Size();
    }
    out.Append(copied, str.end - copied);
    out.Give(&result);
}

} // namespace

void F_StringLower(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    MapCase(result, args, "string_lower", false);
}

void F_StringUpper(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    MapCase(result, args, "string_upper", true);
}

void F_StringRepeat(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue text;
    RValue_SetUndefined(&text);
    RValueRelease release(&text);
    QxCreateString(&text, ArgText(args, 0).begin);
    RValue_SetInt32(&result, QxGetInt32(args, 1));
    String_Repeat(&result, &text);
    // A repeat that could not be made (and whose error was ignored) leaves the count: give "".
    if ((result.kind & KIND_MASK) != VALUE_STRING) QxSetString(&result, "");
}

void F_StringLetters(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    Filter(result, args, "string_letters", IsAsciiLetter);
}

void F_StringDigits(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    Filter(result, args, "string_digits", IsAsciiDigit);
}

void F_StringLettersDigits(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    Filter(result, args, "string_lettersdigits", IsAsciiLetterOrDigit);
}

void F_StringReplace(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    Replace(result, args, "string_replace", false);
}

void F_StringReplaceAll(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    Replace(result, args, "string_replace_all", true);
}

void F_StringCount(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const Text sub = ArgText(args, 0);
    const Text str = ArgText(args, 1);
    int64_t found = 0;
    const Utf8TextClass c = ArgClass(args, 1, str);
    if (KnownForm(c)) {
        if (sub.Size() == 0) {
            found = KnownSteps(str.begin, str.end, c);
        } else {
            // Each search goes on from the next sequence after the last place found.
            for (const char* p = str.begin; const char* hit = FindKnown(p, str.end, sub, c);) {
                ++found;
                p = c == UTF8_TEXT_ASCII ? hit + 1 : Utf8_NextBefore(hit, str.end);
            }
        }
    } else if (sub.Size() == 0) {
        Utf8_StepTo(str.begin, str.end, str.end, &found);
    } else {
        const char* p = str.begin;
        int64_t steps = 0;
        while (const char* c = FindFrom(p, str.end, sub.begin, sub.Size(), &steps)) {
            ++found;
            p = Utf8_NextBefore(c, str.end);
        }
    }
    RValue_SetReal(&result, double(found));
}

void F_StringHashToNewline(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const Text str = ArgText(args, 0);
    Out out("string_hash_to_newline");
    out.Reserve(str.Size() + str.Size() / 8);
    bool afterBackslash = false;
    for (const char* p = str.begin; p < str.end;) {
        const char* q = Utf8_NextBefore(p, str.end);
        if (*p == '#') {
            if (afterBackslash) {
                out.Drop(1);
                out.AppendByte('#');
            } else {
                out.Append("\r\n", 2);
            }
            afterBackslash = false;
        } else {
            out.Append(p, q - p);
            afterBackslash = *p == '\\';
        }
        p = q;
    }
    out.Give(&result);
}

namespace {

enum TrimEnds { kTrimStart = 1, kTrimEnd = 2 };

// Element i of the trim array as text; false when it is not a string.
bool TrimStrings(RValueArray* array, int32_t i, Text* t) {
    const RValue* v = Array_GetElement(array, i);
    if ((v->kind & KIND_MASK) != VALUE_STRING) return false;
    *t = MakeText(RValue_StringText(v));
    return true;
}

void Trim(RValue& result, int32_t argc, const RValue* args, const char* builtin, const char* countMessage,
          int ends) {
    if (argc != 1 && argc != 2) {
        QxError("%s", countMessage);
        return;
    }
    const Text str = ArgText(args, 0);
    const char* from = str.begin;
    const char* to = str.end;
    if (argc == 1) {
        if (ends & kTrimStart) {
            while (from < to && Utf8_IsSpace(from)) from = Utf8_NextBefore(from, to);
        }
        if (ends & kTrimEnd) {
            // The end of the last sequence that is not white space.
            const char* kept = from;
            for (const char* p = from; p < to;) {
                const char* q = Utf8_NextBefore(p, to);
                if (!Utf8_IsSpace(p)) kept = q;
                p = q;
            }
            to = kept;
        }
    } else {
        RValueArray* array = QxGetArray(args, 1, false);
        if (array == nullptr) return;
        const int32_t count = Array_GetLength(array);
        for (int32_t i = 0; i < count; ++i) {
            Text t;
            if (!TrimStrings(array, i, &t)) {
                QxError("%s :: argument1 should be an array of strings", builtin);
                return;
            }
        }
        // An element is matched again from the first after every cut; empty elements would match
        // forever and are passed over.
        auto cutOne = [&](bool atStart) {
            for (int32_t i = 0; i < count; ++i) {
                Text t;
                if (!TrimStrings(array, i, &t)) continue;
                const int64_t m = t.Size();
                if (m == 0 || m > to - from) continue;
                if (atStart ? memcmp(from, t.begin, size_t(m)) == 0 : memcmp(to - m, t.begin, size_t(m)) == 0) {
                    if (atStart)
                        from += m;
                    else
                        to -= m;
                    return true;
                }
            }
            return false;
        };
        if (ends & kTrimStart) {
            while (cutOne(true)) {}
        }
        if (ends & kTrimEnd) {
            while (cutOne(false)) {}
        }
    }
    SetStringBytes(&result, from, to - from);
}

} // namespace

void F_StringTrimStart(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    Trim(result, argc, args, "string_trim_start", "string_trim_start:: function expects either 1 or 2 arguments",
         kTrimStart);
}

void F_StringTrimEnd(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    Trim(result, argc, args, "string_trim_end", "string_trim_end :: function expects either 1 or 2 arguments",
         kTrimEnd);
}

void F_StringTrim(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    Trim(result, argc, args, "string_trim", "string_trim :: function expects either 1 or 2 arguments",
         kTrimStart | kTrimEnd);
}

void F_StringStartsWith(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const Text str = ArgText(args, 0);
    const Text sub = ArgText(args, 1);
    RValue_SetBool(&result, MatchesAt(str.begin, str.end, sub));
}

void F_StringEndsWith(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const Text str = ArgText(args, 0);
    const Text sub = ArgText(args, 1);
    RValue_SetBool(&result, sub.Size() <= str.Size() && MatchesAt(str.end - sub.Size(), str.end, sub));
}

// ---- building, splitting and joining ----

namespace {

// Appends the text form of a value: a string's own text, anything else as RValue_ToText writes it.
void AppendValueText(Out* out, const RValue* v) {
    if ((v->kind & KIND_MASK) == VALUE_STRING) {
        out->Append(MakeText(RValue_StringText(v)));
        return;
    }
    ToTextBuffer text(64);
    text.Append(v);
    out->Append(text.m_start, text.Length());
}

// Texts collected one after the other (each with its NUL) before any is used, so that converting one
// value cannot move the text of another (a text form can run script code).
class TextList {
public:
    explicit TextList(const char* builtin) : m_bytes(builtin) {}
    ~TextList() {
        QX_FREE(m_packed);
        QX_FREE(m_texts);
    }
    TextList(const TextList&) = delete;
    TextList& operator=(const TextList&) = delete;

    void Add(const RValue* v) {
        AppendValueText(&m_bytes, v);
        m_bytes.AppendByte('\0');
        ++m_count;
    }
    int32_t Count() const { return m_count; }
    // The texts, once all are added; they live as long as the list. Null when they could not be held.
    const Text* Texts() {
        if (m_texts != nullptr || m_count == 0) return m_texts;
        int64_t length = 0;
        m_packed = m_bytes.Release(&length);
        if (m_packed == nullptr) return nullptr;
        m_texts = static_cast<Text*>(QxAlloc(uint64_t(m_count) * sizeof(Text)));
        if (m_texts == nullptr) return nullptr;
        const char* p = m_packed;
        for (int32_t i = 0; i < m_count; ++i) {
            const char* end = p + strlen(p);
            m_texts[i] = Text{p, end};
            if (end < m_packed + length) p = end + 1;
        }
        return m_texts;
    }
    // Fills the placeholders of the format with the texts.
    void Format(StringBuilder* out, const char* format) {
        const Text* texts = Texts();
        Block pointers(uint64_t(m_count > 0 ? m_count : 1) * sizeof(const char*));
        const char** list = static_cast<const char**>(pointers.p);
        const int32_t count = texts != nullptr && list != nullptr ? m_count : 0;
        for (int32_t i = 0; i < count; ++i) list[i] = texts[i].begin;
        String_FormatPlaceholders(out, format, list, count);
    }

private:
    Out m_bytes;
    int32_t m_count = 0;
    char* m_packed = nullptr;
    Text* m_texts = nullptr;
};

// The array held by the value, or null.
RValueArray* ArrayOf(const RValue* v) {
    return (v->kind & KIND_MASK) == VALUE_ARRAY ? v->pArray : nullptr;
}

// Makes result a new empty array.
void NewArray(RValue* result) {
    RValue_Destroy(result);
    RValueArray* array = Array_Create();
    if (ArrayCopyOnWrite) array->m_copyOwner = CurrentArrayOwner;
    result->pArray = array;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
}

void PushPiece(RValue* array, int32_t* count, const char* p, int64_t n) {
    RValue piece;
    RValue_SetUndefined(&piece);
    RValueRelease release(&piece);
    SetStringBytes(&piece, p, n);
    RValue_SetIndexed(array, &piece, nullptr, (*count)++);
}

// The offset and length arguments at first and first + 1 over n elements.
ArrayRange RangeArgs(int32_t argc, const RValue* args, int32_t first, int64_t n) {
    const double offset = argc > first ? QxGetReal(args, first) : 0.0;
    const double length = argc > first + 1 ? QxGetReal(args, first + 1) : double(n);
    return ArrayRange_Resolve(n, offset, length);
}

// Appends the texts of the elements of the range, with the separator between them (none when null).
void AppendRange(Out* out, RValueArray* array, const ArrayRange& range, const Text* separator) {
    int64_t i = range.start;
    for (int64_t k = 0; k < range.count; ++k, i += range.step) {
        if (k > 0 && separator != nullptr) out->Append(*separator);
        // A text form can run script code; an element gone meanwhile reads as nothing.
        if (i < Array_GetLength(array)) AppendValueText(out, Array_GetElement(array, int32_t(i)));
    }
}

} // namespace

void F_String(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc <= 0) {
        QxSetString(&result, "");
        return;
    }
    if (argc >= 2 && args[0].kind == VALUE_STRING) {
        TextList texts("string");
        for (int32_t i = 1; i < argc; ++i) texts.Add(&args[i]);
        StringBuilder out;
        texts.Format(&out, ArgText(args, 0).begin);
        QxSetString(&result, out.Text());
        return;
    }
    ToTextBuffer text(256);
    text.Append(&args[0]);
    QxSetString(&result, text.m_start);
}

void F_StringExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 1 || (args[0].kind & KIND_MASK) != VALUE_STRING) {
        QxError("string_ext :: argument 0 is not a string");
        return;
    }
    RValueArray* array = argc >= 2 ? ArrayOf(&args[1]) : nullptr;
    if (array == nullptr) {
        QxError("string_ext :: argument 1 is not an array");
        return;
    }
    TextList texts("string_ext");
    for (int32_t i = 0; i < Array_GetLength(array); ++i) texts.Add(Array_GetElement(array, i));
    StringBuilder out;
    texts.Format(&out, ArgText(args, 0).begin);
    QxSetString(&result, out.Text());
}

void F_StringFormat(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (args[0].kind == VALUE_STRING) {
        RValue_Assign(&result, &args[0]);
        return;
    }
    QxSetString(&result, "");
    const double value = QxGetReal(args, 0);
    int32_t total = QxGetInt32(args, 1);
    int32_t decimals = QxGetInt32(args, 2);
    if (total < 0) total = 0;
    if (decimals < 0) decimals = 0;
    const int64_t width = int64_t(total) + decimals + (decimals > 0 ? 1 : 0);
    if (width > INT_MAX) {
        QxError("string_format :: width %lld is too large", static_cast<long long>(width));
        return;
    }
    const int needed = snprintf(nullptr, 0, "%*.*f", int(width), int(decimals), value);
    char* bytes = needed >= 0 && needed < 0x7FFFFFFF ? static_cast<char*>(QxAlloc(uint64_t(needed) + 1)) : nullptr;
    if (bytes == nullptr) {
        QxError("string_format :: unable to allocate a string of %lld bytes", static_cast<long long>(needed) + 1);
        return;
    }
    snprintf(bytes, size_t(needed) + 1, "%*.*f", int(width), int(decimals), value);
    TakeString(&result, bytes, needed);
}

namespace {

// The pieces between delimiters, added to result (an array) unless empty ones are removed; the
// delimiter found at each place is the first of delims that matches there. form: the class of str.
void SplitInto(RValue* result, const Text& str, Utf8TextClass form, const Text* delims, int32_t delimCount,
               bool removeEmpty, int64_t maxSplits) {
    int32_t count = 0;
    int64_t splits = 0;
    const char* piece = str.begin;
    const char* p = str.begin;
    while (splits < maxSplits && p < str.end) {
        if (delimCount == 1) {
            int64_t steps = 0;
            // A delimiter that ends inside a sequence leaves p on a continuation byte, which the
            // general stepping reads as a lead of its own.
            const char* c = form == UTF8_TEXT_ASCII || (form == UTF8_TEXT_WELL_FORMED && !IsContinuation(*p))
                                ? FindKnown(p, str.end, delims[0], form)
                                : FindFrom(p, str.end, delims[0].begin, delims[0].Size(), &steps);
            if (c == nullptr) break;
            if (c > piece || !removeEmpty) PushPiece(result, &count, piece, c - piece);
            ++splits;
            p = piece = c + delims[0].Size();
            continue;
        }
        bool anyFits = false;
        const Text* matched = nullptr;
        for (int32_t d = 0; d < delimCount; ++d) {
            const int64_t m = delims[d].Size();
            if (m == 0 || m > str.end - p) continue;
            anyFits = true;
            if (memcmp(p, delims[d].begin, size_t(m)) == 0) {
                matched = &delims[d];
                break;
            }
        }
        if (!anyFits) break;
        if (matched == nullptr) {
            p = Utf8_NextBefore(p, str.end);
            continue;
        }
        if (p > piece || !removeEmpty) PushPiece(result, &count, piece, p - piece);
        ++splits;
        p = piece = p + matched->Size();
    }
    if (str.end > piece || !removeEmpty) PushPiece(result, &count, piece, str.end - piece);
}

// An array holding the first argument as it was passed.
void ArrayOfFirst(RValue* result, const RValue* args) {
    NewArray(result);
    RValue_SetIndexed(result, &args[0], nullptr, 0);
}

} // namespace

void F_StringSplit(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    NewArray(&result);
    if (argc < 1) return;
    const Text delim = argc >= 2 ? ArgText(args, 1) : MakeText("");
    const bool removeEmpty = argc >= 3 && QxGetBool(args, 2);
    const int64_t maxSplits = argc >= 4 ? QxGetInt32(args, 3) : INT32_MAX;
    if (maxSplits <= 0 || delim.Size() == 0) {
        ArrayOfFirst(&result, args);
        return;
    }
    const Text str = ArgText(args, 0);
    SplitInto(&result, str, ArgClass(args, 0, str), &delim, 1, removeEmpty, maxSplits);
}

void F_StringSplitExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    NewArray(&result);
    RValueArray* array = argc >= 2 ? ArrayOf(&args[1]) : nullptr;
    if (array == nullptr) {
        QxError("string_split_ext :: argument 1 is not an array");
        return;
    }
    const bool removeEmpty = argc >= 3 && QxGetBool(args, 2);
    const int64_t maxSplits = argc >= 4 ? QxGetInt32(args, 3) : INT32_MAX;
    if (maxSplits <= 0) {
        ArrayOfFirst(&result, args);
        return;
    }
    // The delimiters' texts are gathered before any is used: converting one can run script code.
    TextList texts("string_split_ext");
    for (int32_t i = 0; i < Array_GetLength(array); ++i) texts.Add(Array_GetElement(array, i));
    const Text* delims = texts.Texts();
    const int32_t n = delims != nullptr ? texts.Count() : 0;
    const Text str = ArgText(args, 0);
    SplitInto(&result, str, ArgClass(args, 0, str), delims, n, removeEmpty, maxSplits);
}

void F_StringJoin(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    Out out("string_join");
    if (argc >= 2) {
        const Text delim = ArgText(args, 0);
        for (int32_t i = 1; i < argc; ++i) {
            if (i > 1) out.Append(delim);
            AppendValueText(&out, &args[i]);
        }
    }
    out.Give(&result);
}

void F_StringJoinExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 2) {
        QxSetString(&result, "");
        return;
    }
    RValueArray* array = ArrayOf(&args[1]);
    if (array == nullptr) {
        QxError("string_join_ext :: argument 1 is not an array");
        return;
    }
    const Text delim = ArgText(args, 0);
    const ArrayRange range = RangeArgs(argc, args, 2, Array_GetLength(array));
    Out out("string_join_ext");
    AppendRange(&out, array, range, &delim);
    out.Give(&result);
}

void F_StringConcat(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 1) {
        QxError("string_concat :: needs at least 1 argument to operate on");
        return;
    }
    Out out("string_concat");
    for (int32_t i = 0; i < argc; ++i) AppendValueText(&out, &args[i]);
    out.Give(&result);
}

void F_StringConcatExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValueArray* array = argc >= 1 ? ArrayOf(&args[0]) : nullptr;
    if (array == nullptr) {
        QxError("string_concat_ext :: argument 0 is not an array");
        return;
    }
    const ArrayRange range = RangeArgs(argc, args, 1, Array_GetLength(array));
    Out out("string_concat_ext");
    AppendRange(&out, array, range, nullptr);
    out.Give(&result);
}

void F_StringForeach(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    if (argc < 2) return;
    RValue* method = QxGetMethod(args, 1, self, other);
    if (method == nullptr) return;
    // The text and the start of each of its characters are kept in a block of their own: the
    // callback may change or free what the argument held.
    const Text arg = ArgText(args, 0);
    const int64_t bytes = arg.Size();
    int64_t n = 0;
    Utf8_StepTo(arg.begin, arg.end, arg.end, &n);
    Block block(uint64_t(bytes + 1) + uint64_t(n + 1) * sizeof(int64_t));
    if (block.p == nullptr) {
        QxError("string_foreach :: unable to allocate %lld bytes", static_cast<long long>(bytes + 1));
        return;
    }
    int64_t* starts = static_cast<int64_t*>(block.p);
    char* text = reinterpret_cast<char*>(starts + n + 1);
    memcpy(text, arg.begin, size_t(bytes) + 1);
    const char* end = text + bytes;
    int64_t k = 0;
    for (const char* p = text; p < end; p = Utf8_NextBefore(p, end)) starts[k++] = p - text;
    starts[n] = bytes;

    double pos = argc >= 3 ? QxGetReal(args, 2) : 1.0;
    const double length = argc >= 4 ? QxGetReal(args, 3) : double(n);
    // Positions from 1 count from the start, 0 is the first character, negative ones count from the end.
    if (pos >= 1) pos -= 1;
    const ArrayRange range = ArrayRange_Resolve(n, pos, length);
    int64_t i = range.start;
    for (int64_t visited = 0; visited < range.count; ++visited, i += range.step) {
        RValue call[2];
        RValue_SetUndefined(&call[0]);
        RValueRelease releaseCharacter(&call[0]);
        SetStringBytes(&call[0], text + starts[i], starts[i + 1] - starts[i]);
        RValue_SetReal(&call[1], double(i + 1));
        RValue* pointers[2] = {&call[0], &call[1]};
        RValue discarded;
        RValue_SetUndefined(&discarded);
        RValueRelease releaseResult(&discarded);
        Code_CallMethodValue(self, other, &discarded, 2, method, pointers);
    }
}
