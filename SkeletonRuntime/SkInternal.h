// What the runtime's own files share: allocation through the memory manager, owned text copies,
// error texts and growable arrays. Not part of the interface.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "Platform/MemoryManager.h"
#include "SkeletonRuntime/SkeletonRuntime.h"

#define SK_NEW(T) static_cast<T*>(QX_CALLOC(sizeof(T)))
#define SK_NEW_ARRAY(T, n) static_cast<T*>(QX_CALLOC(sizeof(T) * static_cast<uint64_t>((n) > 0 ? (n) : 1)))

// A copy of text (null for null).
char* Sk_strdup(const char* text);
char* Sk_strndup(const char* text, int32_t length);
// Frees *p and sets it to null.
void Sk_free(void* p);
// Formats into error when given.
void Sk_setError(SkError* error, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Grows a block of elements of size bytes to hold at least need, doubling.
void Sk_grow(void** items, int32_t* capacity, int32_t need, uint64_t size);

void SkFloatArray_setSize(SkFloatArray* array, int32_t count);
void SkFloatArray_add(SkFloatArray* array, float value);
void SkFloatArray_free(SkFloatArray* array);
void SkShortArray_setSize(SkShortArray* array, int32_t count);
void SkShortArray_add(SkShortArray* array, uint16_t value);
void SkShortArray_free(SkShortArray* array);

// Attachment making and freeing by kind (Attachments.cpp).
void SkAttachment_init(SkAttachment* attachment, const char* name, SkAttachmentType type);

// Timeline freeing (Animation.cpp).
void SkTimeline_dispose(SkTimeline* timeline);
void SkAnimation_dispose(SkAnimation* animation);

constexpr float SK_PI = 3.14159265358979323846f;
constexpr float SK_DEG_RAD = SK_PI / 180.0f;
constexpr float SK_RAD_DEG = 180.0f / SK_PI;
