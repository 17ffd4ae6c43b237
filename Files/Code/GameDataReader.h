// Bounds-checked reads of a game data image (or the debug image): every offset a loader follows is
// checked against the image before anything is read through it.
#pragma once

#include <cstdint>
#include <cstring>

struct GameDataReader {
    const uint8_t* base = nullptr;
    uint32_t size = 0;

    // True when [offset, offset + length) lies inside the image.
    bool Contains(uint64_t offset, uint64_t length) const {
        return offset <= size && length <= size - offset;
    }
    // The u32 at offset; false when it does not lie inside the image.
    bool U32(uint64_t offset, uint32_t* out) const {
        if (!Contains(offset, 4)) return false;
        memcpy(out, base + offset, 4);
        return true;
    }
    bool U64(uint64_t offset, uint64_t* out) const {
        if (!Contains(offset, 8)) return false;
        memcpy(out, base + offset, 8);
        return true;
    }
    bool F32(uint64_t offset, float* out) const {
        if (!Contains(offset, 4)) return false;
        memcpy(out, base + offset, 4);
        return true;
    }
    bool I32(uint64_t offset, int32_t* out) const {
        uint32_t v;
        if (!U32(offset, &v)) return false;
        *out = int32_t(v);
        return true;
    }
    // The NUL-terminated text at offset, null when the offset is outside the image or the text runs
    // to its end without a terminator.
    const char* String(uint64_t offset) const {
        if (offset >= size) return nullptr;
        const void* nul = memchr(base + offset, 0, size - offset);
        return nul != nullptr ? reinterpret_cast<const char*>(base + offset) : nullptr;
    }
    // A list at offset: a u32 count then count u32 entries. False when the count or the entries do not
    // fit inside limit bytes from offset (limit: the end of the chunk holding the list).
    bool List(uint64_t offset, uint64_t limit, uint32_t* count) const {
        if (!U32(offset, count)) return false;
        return limit >= 4 && uint64_t(*count) <= (limit - 4) / 4 &&
               Contains(offset + 4, uint64_t(*count) * 4);
    }
    // A list at offset whose entries are each record bytes long: false when count x record bytes do
    // not fit in limit bytes from offset (the product is computed in 64 bits).
    bool RecordList(uint64_t offset, uint64_t limit, uint64_t record, uint32_t* count) const {
        if (!U32(offset, count)) return false;
        return limit >= 4 && uint64_t(*count) * record <= limit - 4 &&
               Contains(offset + 4, uint64_t(*count) * record);
    }
    // Word-aligned pointer to 4 x count bytes at offset, or null when they do not fit or are not aligned.
    const uint32_t* Words(uint64_t offset, uint64_t count) const {
        if (count > UINT32_MAX / 4 || !Contains(offset, count * 4)) return nullptr;
        if ((reinterpret_cast<uintptr_t>(base + offset) & 3) != 0) return nullptr;
        return reinterpret_cast<const uint32_t*>(base + offset);
    }
};
