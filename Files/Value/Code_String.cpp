#include "Files/Value/Code_String.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Files/Base/UTF8.h"
#include "Files/Value/Allocation.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

namespace {
RefString* NewRecord(const char* text, int32_t length) {
    return new (QX_MALLOC(sizeof(RefString))) RefString{text, 1, length};
}

// What follows an inline text's NUL: its class (one byte), whether its marks are made (one byte),
// then from the next 4-byte boundary of the text (which begins on one: blocks are at least 8-aligned
// and the record is 16 bytes) its sequence count and its marks (RefString_ContinuationBefore), one
// 4-byte word each.
constexpr uint64_t CountOffset(int64_t length) {
    return (uint64_t(length) + 3 + 3) & ~uint64_t(3);
}
constexpr int64_t MarkCount(int64_t length) {
    return length >> REFSTRING_MARK_SHIFT;
}
static_assert(sizeof(RefString) % 4 == 0, "an inline text begins on a 4-byte boundary");

// A record with room for length bytes of text, the NUL just after it, and after that what is kept
// of the text (unknown until asked), in one block (a string's record and its text are made and freed
// together); the text is the caller's to write. Null when the memory manager has no block.
RefString* NewInlineRecord(int64_t length) {
    void* block = QX_MALLOC(uint64_t(sizeof(RefString)) + CountOffset(length) +
                            sizeof(uint32_t) * uint64_t(1 + MarkCount(length)));
    if (block == nullptr) return nullptr;
    auto* record = static_cast<RefString*>(block);
    reinterpret_cast<uint8_t*>(record + 1)[length + 1] = UTF8_TEXT_UNKNOWN;
    reinterpret_cast<uint8_t*>(record + 1)[length + 2] = 0;
    return new (record) RefString{reinterpret_cast<const char*>(record + 1), 1, int32_t(length)};
}

char* InlineText(RefString* record) {
    return reinterpret_cast<char*>(record + 1);
}

// Where a record keeps its text's class: the byte after the NUL of text made in the record's own
// block. A record of a shorter text might only seem to hold its text inline: a separate block of 16
// bytes or less can come from the records' own pool right behind it, and has no such byte; any
// longer block comes from another pool or from the system, never right behind a record. Texts that
// short are classified again at each use, which costs no more than looking.
constexpr int32_t kClassKeptFrom = 32;

uint8_t* ClassSlot(const RefString* s) {
    if (!s->TextInline() || s->Length() < kClassKeptFrom) return nullptr;
    return const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(s->m_text)) + s->Length() + 1;
}
// The sequence count kept beside a class slot (meaningful once the slot says ASCII or well formed).
uint32_t* CountSlot(const RefString* s) {
    return reinterpret_cast<uint32_t*>(const_cast<char*>(s->m_text) + CountOffset(s->Length()));
}

// The class a join of two texts has, when the classes of both are known: ASCII with ASCII stays
// ASCII, well-formed (or ASCII) with well-formed stays well-formed; a join with anything else may
// mend or break a sequence, so it is left to be asked.
Utf8TextClass JoinedClass(Utf8TextClass a, Utf8TextClass b) {
    if (a == UTF8_TEXT_UNKNOWN || a == UTF8_TEXT_OTHER || b == UTF8_TEXT_UNKNOWN || b == UTF8_TEXT_OTHER)
        return UTF8_TEXT_UNKNOWN;
    return a == UTF8_TEXT_ASCII && b == UTF8_TEXT_ASCII ? UTF8_TEXT_ASCII : UTF8_TEXT_WELL_FORMED;
}

bool Counted(Utf8TextClass c) {
    return c == UTF8_TEXT_ASCII || c == UTF8_TEXT_WELL_FORMED;
}

// The class already known of a record's text, with its sequence count for a counted class: kept, or
// the empty text's; unknown otherwise.
Utf8TextClass KnownClass(const RefString* s, int64_t* sequences) {
    if (s == nullptr || s->m_text == nullptr || s->Length() == 0) {
        *sequences = 0;
        return UTF8_TEXT_ASCII;
    }
    const uint8_t* slot = ClassSlot(s);
    if (slot == nullptr) return UTF8_TEXT_UNKNOWN;
    // (The count was stored before the class: RefString_TextClassCounting.)
    const Utf8TextClass c = Utf8TextClass(__atomic_load_n(slot, __ATOMIC_ACQUIRE));
    if (Counted(c)) *sequences = __atomic_load_n(CountSlot(s), __ATOMIC_RELAXED);
    return c;
}

// Keeps a class, and for a counted class its sequence count first, so that whoever reads the class
// finds the count with it.
void KeepClass(RefString* s, Utf8TextClass c, int64_t sequences) {
    uint8_t* slot = ClassSlot(s);
    if (slot == nullptr) return;
    if (Counted(c)) __atomic_store_n(CountSlot(s), uint32_t(sequences), __ATOMIC_RELAXED);
    __atomic_store_n(slot, uint8_t(c), __ATOMIC_RELEASE);
}
} // namespace

Utf8TextClass RefString_TextClass(const RefString* s) {
    int64_t sequences = 0;
    return RefString_TextClassCounting(s, &sequences);
}

int64_t RefString_ContinuationBefore(const RefString* s, int64_t offset) {
    constexpr int64_t kSpan = int64_t(1) << REFSTRING_MARK_SHIFT;
    if (s == nullptr || s->m_text == nullptr || s->Length() < kSpan || offset < 0 || offset > s->Length())
        return -1;
    uint8_t* const slot = ClassSlot(s);
    int64_t sequences = 0;
    if (slot == nullptr || RefString_TextClassCounting(s, &sequences) != UTF8_TEXT_WELL_FORMED) return -1;
    // Mark k - 1: the continuation bytes before byte k * kSpan. Made by whoever asks first; two
    // threads asking at once write the same counts.
    uint32_t* const marks = CountSlot(s) + 1;
    const int64_t n = MarkCount(s->Length());
    if (__atomic_load_n(slot + 1, __ATOMIC_ACQUIRE) == 0) {
        int64_t total = 0;
        for (int64_t k = 0; k < n; ++k) {
            total += Utf8_CountContinuation(s->m_text + k * kSpan, s->m_text + (k + 1) * kSpan);
            __atomic_store_n(&marks[k], uint32_t(total), __ATOMIC_RELAXED);
        }
        __atomic_store_n(slot + 1, uint8_t(1), __ATOMIC_RELEASE);
    }
    // From the nearest mark (the text's start is mark 0), forward or back.
    const int64_t k = std::min((offset + kSpan / 2) >> REFSTRING_MARK_SHIFT, n);
    const char* const mark = s->m_text + k * kSpan;
    const char* const at = s->m_text + offset;
    const int64_t base = k == 0 ? 0 : int64_t(__atomic_load_n(&marks[k - 1], __ATOMIC_RELAXED));
    return at >= mark ? base + Utf8_CountContinuation(mark, at) : base - Utf8_CountContinuation(at, mark);
}

Utf8TextClass RefString_TextClassCounting(const RefString* s, int64_t* sequences) {
    if (s == nullptr || s->m_text == nullptr) {
        *sequences = 0;
        return UTF8_TEXT_ASCII;
    }
    uint8_t* slot = ClassSlot(s);
    // A long text with nowhere to keep its class would be read once more at every asking.
    if (slot == nullptr) {
        return s->Length() < kClassKeptFrom
                   ? Utf8_ClassifyCounting(s->m_text, s->m_text + s->Length(), sequences)
                   : UTF8_TEXT_UNKNOWN;
    }
    // Records are shared between threads; a class asked twice at once is the same both times, and so
    // is its count.
    Utf8TextClass c = KnownClass(s, sequences);
    if (c == UTF8_TEXT_UNKNOWN) {
        c = Utf8_ClassifyCounting(s->m_text, s->m_text + s->Length(), sequences);
        KeepClass(const_cast<RefString*>(s), c, *sequences);
    }
    return c;
}

void QxCreateString(RValue* value, const char* text) {
    RefString* record;
    if (text != nullptr) {
        const size_t n = strlen(text);
        record = NewInlineRecord(int64_t(n));
        memcpy(InlineText(record), text, n + 1);
    } else {
        record = NewRecord(nullptr, 0);
    }
    value->pRefString = record;
    value->flags = 0;
    value->kind = VALUE_STRING;
}

void QxSetString(RValue* value, const char* text) {
    RValue old = *value;
    QxCreateString(value, text);
    if (Kind_IsReference(old.kind)) RValue_Free(&old);
}

void QxSetStringOwned(RValue* value, char* text, int32_t length) {
    RValue old = *value;
    value->pRefString = NewRecord(text, text != nullptr ? length : 0);
    value->flags = 0;
    value->kind = VALUE_STRING;
    if (Kind_IsReference(old.kind)) RValue_Free(&old);
}

void RValue_SetStringConst(RValue* value, const char* text) {
    int32_t length = text != nullptr ? int32_t(strlen(text)) | REFSTRING_LITERAL : 0;
    value->pRefString = NewRecord(text, length);
    value->flags = 0;
    value->kind = VALUE_STRING;
}

char* QxStrDup(const char* text) {
    if (text == nullptr) return nullptr;
    size_t n = strlen(text);
    char* copy = static_cast<char*>(QX_MALLOC(n + 1));
    memcpy(copy, text, n + 1);
    return copy;
}

void RefString_Concat(RValue* dst, const RValue* src) {
    const RefString* a = dst->pRefString;
    const RefString* b = src->pRefString;
    int64_t lengthA = a != nullptr && a->m_text != nullptr ? a->Length() : 0;
    int64_t lengthB = b != nullptr && b->m_text != nullptr ? b->Length() : 0;
    int64_t total = lengthA + lengthB;
    // Lengths live in 31 bits; a join that cannot be held is a script error, not a short buffer.
    RefString* joined = total < 0x7FFFFFFF ? NewInlineRecord(total) : nullptr;
    if (joined == nullptr) {
        QxError("unable to allocate a string of %lld bytes", static_cast<long long>(total));
        return;
    }
    char* text = InlineText(joined);
    if (lengthA > 0) memcpy(text, a->m_text, size_t(lengthA));
    if (lengthB > 0) memcpy(text + lengthA, b->m_text, size_t(lengthB));
    text[total] = '\0';
    // Texts of counted classes join at sequence boundaries, so their counts add up.
    int64_t sequencesA = 0, sequencesB = 0;
    const Utf8TextClass classA = KnownClass(a, &sequencesA);
    const Utf8TextClass classB = KnownClass(b, &sequencesB);
    KeepClass(joined, JoinedClass(classA, classB), sequencesA + sequencesB);
    RefString* old = dst->pRefString;
    dst->pRefString = joined;
    dst->kind = VALUE_STRING;
    RefString_Release(old);
}

bool RefString_AppendText(RValue* dst, const char* text, int32_t length) {
    const RefString* a = dst->pRefString;
    const int64_t lengthA = a != nullptr && a->m_text != nullptr ? a->Length() : 0;
    const int64_t total = lengthA + (length > 0 ? length : 0);
    if (total >= 0x7FFFFFFF) return false;
    RefString* joined = NewInlineRecord(total);
    if (joined == nullptr) return false;
    char* out = InlineText(joined);
    if (lengthA > 0) memcpy(out, a->m_text, size_t(lengthA));
    if (length > 0) memcpy(out + lengthA, text, size_t(length));
    out[total] = '\0';
    RefString* old = dst->pRefString;
    dst->pRefString = joined;
    dst->flags = 0;
    dst->kind = VALUE_STRING;
    RefString_Release(old);
    return true;
}

int32_t QxStrNLen(const char* buffer, int32_t n) {
    if (buffer == nullptr || n <= 0) return n > 0 ? n : 0;
    const void* nul = memchr(buffer, '\0', size_t(n));
    return nul != nullptr ? int32_t(static_cast<const char*>(nul) - buffer) : n;
}

void RValue_SetStringCopyHeader(RValue* value, RefString* record) {
    RValue_Destroy(value);
    if (record == nullptr) {
        QxCreateString(value, "");
        return;
    }
    record->m_refCount.fetch_add(1, std::memory_order_relaxed);
    value->pRefString = record;
    value->flags = 0;
    value->kind = VALUE_STRING;
}
