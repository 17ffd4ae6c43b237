/*
 * Holds the runtime's hook table and its small shared helpers: string copies, error text, growable
 * arrays and colour operations. Both array kinds get their room from Sk_grow, so a zeroed array is
 * a valid empty one and adding may move the items, leaving old pointers into them stale.
 */
#include "SkeletonRuntime/SkInternal.h"

#include <cstdio>
#include <cstring>

SkeletonRuntimeCalls g_SkeletonRuntimeCalls = {};

// Copies exactly length bytes, so text needs no terminator but must have that many readable; the
// caller owns the copy.
char* Sk_strndup(const char* text, int32_t length) {
    if (text == nullptr) return nullptr;
    char* copy = static_cast<char*>(QX_MALLOC(static_cast<uint64_t>(length) + 1));
    std::memcpy(copy, text, static_cast<size_t>(length));
    copy[length] = '\0';
    return copy;
}

char* Sk_strdup(const char* text) {
    if (text == nullptr) return nullptr;
    return Sk_strndup(text, static_cast<int32_t>(std::strlen(text)));
}

void Sk_free(void* p) {
    if (p != nullptr) QX_FREE(p);
}

void Sk_setError(SkError* error, const char* fmt, ...) {
    if (error == nullptr) return;
    va_list args;
    va_start(args, fmt);
    // Text too long for the buffer is cut to 255 characters, still terminated.
    std::vsnprintf(error->text, sizeof error->text, fmt, args);
    va_end(args);
}

void Sk_grow(void** items, int32_t* capacity, int32_t need, uint64_t size) {
    if (need <= *capacity) return;
    // Doubling from 4 keeps repeated adds cheap: from empty, a need of 9 goes 4, 8, 16.
    int32_t next = *capacity > 0 ? *capacity : 4;
    while (next < need) next *= 2;
    *items = QX_REALLOC(*items, size * static_cast<uint64_t>(next));
    *capacity = next;
}

// Floats gained by growing are not initialised; shrinking keeps the block for reuse.
void SkFloatArray_setSize(SkFloatArray* array, int32_t count) {
    Sk_grow(reinterpret_cast<void**>(&array->items), &array->capacity, count, sizeof(float));
    array->count = count;
}

void SkFloatArray_add(SkFloatArray* array, float value) {
    Sk_grow(reinterpret_cast<void**>(&array->items), &array->capacity, array->count + 1, sizeof(float));
    array->items[array->count++] = value;
}

void SkFloatArray_free(SkFloatArray* array) {
    Sk_free(array->items);
    *array = {};
}

void SkShortArray_setSize(SkShortArray* array, int32_t count) {
    Sk_grow(reinterpret_cast<void**>(&array->items), &array->capacity, count, sizeof(uint16_t));
    array->count = count;
}

void SkShortArray_add(SkShortArray* array, uint16_t value) {
    Sk_grow(reinterpret_cast<void**>(&array->items), &array->capacity, array->count + 1, sizeof(uint16_t));
    array->items[array->count++] = value;
}

// Zeroing the array afterwards lets it be filled or freed again.
void SkShortArray_free(SkShortArray* array) {
    Sk_free(array->items);
    *array = {};
}

void SkColour_set(SkColour* colour, float r, float g, float b, float a) {
    *colour = {r, g, b, a};
}

namespace {
float Clamp01(float v) {
    // NaN fails both comparisons and comes back unchanged.
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}
} // namespace

void SkColour_clamp(SkColour* colour) {
    colour->r = Clamp01(colour->r);
    colour->g = Clamp01(colour->g);
    colour->b = Clamp01(colour->b);
    colour->a = Clamp01(colour->a);
}

void SkColour_copy(SkColour* to, const SkColour* from) {
    *to = *from;
}
