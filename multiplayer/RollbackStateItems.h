// The primitive items of the rollback state bytes, each the bytes of one typed buffer operation
// (IBuffer::Write and IBuffer::Read) so that the buffer's own encoding is the format; on the state
// buffers (alignment 1, not wrapping) those bytes are copied in and out directly. The reads never pass the
// buffer's used end: an item that is not whole there reads as false and moves nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Files/Code/IBuffer.h"

// A state buffer: alignment 1 and not wrapping, where an item's bytes lie at the position as they are
// in memory (little-endian), so that items can be copied in and out directly.
inline bool RollbackItem_IsStateBuffer(const IBuffer* buffer) {
    return buffer->m_alignment == 1 && buffer->m_type != BUFFER_WRAP && buffer->m_position >= 0;
}
// The place for n bytes at the position of a state buffer, a grow buffer doubling ahead of them; null
// for any other buffer or one that cannot hold them. Copying there writes nothing until
// RollbackItem_Advance moves the position (and the used end) past the bytes copied.
uint8_t* RollbackItem_RoomGrowing(IBuffer* buffer, int32_t n);
inline uint8_t* RollbackItem_Room(IBuffer* buffer, int32_t n) {
    if (RollbackItem_IsStateBuffer(buffer) && int64_t(buffer->m_position) + n <= buffer->m_size)
        return buffer->m_pData + buffer->m_position;
    return RollbackItem_RoomGrowing(buffer, n);
}
inline void RollbackItem_Advance(IBuffer* buffer, int32_t n) {
    buffer->m_position += n;
    if (buffer->m_position > buffer->m_usedSize) buffer->m_usedSize = buffer->m_position;
}
// The n bytes before the used end at the position of a state buffer, the position moved past them;
// null (nothing moved) for any other buffer or when fewer bytes are left.
inline const uint8_t* RollbackItem_Take(IBuffer* buffer, int32_t n) {
    if (!RollbackItem_IsStateBuffer(buffer) || int64_t(buffer->m_usedSize) - buffer->m_position < n)
        return nullptr;
    const uint8_t* at = buffer->m_pData + buffer->m_position;
    buffer->m_position += n;
    return at;
}

// The typed forms of the items below (IBuffer::Write and IBuffer::Read), which the items take for a
// buffer that is not a state buffer or, reading, when too few bytes are left.
void RollbackItem_WriteU8Typed(IBuffer* buffer, uint8_t v);
void RollbackItem_WriteS16Typed(IBuffer* buffer, int16_t v);
void RollbackItem_WriteU32Typed(IBuffer* buffer, uint32_t v);
void RollbackItem_WriteS32Typed(IBuffer* buffer, int32_t v);
void RollbackItem_WriteF32Typed(IBuffer* buffer, float v);
void RollbackItem_WriteF64Typed(IBuffer* buffer, double v);
void RollbackItem_WriteU64Typed(IBuffer* buffer, uint64_t v);
bool RollbackItem_ReadU8Typed(IBuffer* buffer, uint8_t* out);
bool RollbackItem_ReadS16Typed(IBuffer* buffer, int16_t* out);
bool RollbackItem_ReadU32Typed(IBuffer* buffer, uint32_t* out);
bool RollbackItem_ReadS32Typed(IBuffer* buffer, int32_t* out);
bool RollbackItem_ReadF32Typed(IBuffer* buffer, float* out);
bool RollbackItem_ReadF64Typed(IBuffer* buffer, double* out);
bool RollbackItem_ReadU64Typed(IBuffer* buffer, uint64_t* out);

// A number's bytes copied straight into a state buffer; false, nothing written, when it has no room.
template <typename T> inline bool RollbackItem_PutRaw(IBuffer* buffer, T v) {
    uint8_t* room = RollbackItem_Room(buffer, int32_t(sizeof v));
    if (room == nullptr) return false;
    std::memcpy(room, &v, sizeof v);
    RollbackItem_Advance(buffer, int32_t(sizeof v));
    return true;
}
// A number's bytes copied straight out of a state buffer; false, nothing moved, when they are not
// whole before the used end.
template <typename T> inline bool RollbackItem_TakeRaw(IBuffer* buffer, T* out) {
    const uint8_t* at = RollbackItem_Take(buffer, int32_t(sizeof *out));
    if (at == nullptr) return false;
    std::memcpy(out, at, sizeof *out);
    return true;
}

inline void RollbackItem_WriteU8(IBuffer* b, uint8_t v) {
    if (!RollbackItem_PutRaw(b, v)) RollbackItem_WriteU8Typed(b, v);
}
inline void RollbackItem_WriteS16(IBuffer* b, int16_t v) {
    if (!RollbackItem_PutRaw(b, v)) RollbackItem_WriteS16Typed(b, v);
}
inline void RollbackItem_WriteU32(IBuffer* b, uint32_t v) {
    if (!RollbackItem_PutRaw(b, v)) RollbackItem_WriteU32Typed(b, v);
}
inline void RollbackItem_WriteS32(IBuffer* b, int32_t v) {
    if (!RollbackItem_PutRaw(b, v)) RollbackItem_WriteS32Typed(b, v);
}
inline void RollbackItem_WriteF32(IBuffer* b, float v) {
    if (!RollbackItem_PutRaw(b, v)) RollbackItem_WriteF32Typed(b, v);
}
inline void RollbackItem_WriteF64(IBuffer* b, double v) {
    if (!RollbackItem_PutRaw(b, v)) RollbackItem_WriteF64Typed(b, v);
}
inline void RollbackItem_WriteU64(IBuffer* b, uint64_t v) {
    if (!RollbackItem_PutRaw(b, v)) RollbackItem_WriteU64Typed(b, v);
}
// The text and its NUL (a missing text as IBuffer::WriteString writes it).
void RollbackItem_WriteString(IBuffer* buffer, const char* text);

inline bool RollbackItem_ReadU8(IBuffer* b, uint8_t* out) {
    return RollbackItem_TakeRaw(b, out) || RollbackItem_ReadU8Typed(b, out);
}
inline bool RollbackItem_ReadS16(IBuffer* b, int16_t* out) {
    return RollbackItem_TakeRaw(b, out) || RollbackItem_ReadS16Typed(b, out);
}
inline bool RollbackItem_ReadU32(IBuffer* b, uint32_t* out) {
    return RollbackItem_TakeRaw(b, out) || RollbackItem_ReadU32Typed(b, out);
}
inline bool RollbackItem_ReadS32(IBuffer* b, int32_t* out) {
    return RollbackItem_TakeRaw(b, out) || RollbackItem_ReadS32Typed(b, out);
}
inline bool RollbackItem_ReadF32(IBuffer* b, float* out) {
    return RollbackItem_TakeRaw(b, out) || RollbackItem_ReadF32Typed(b, out);
}
inline bool RollbackItem_ReadF64(IBuffer* b, double* out) {
    return RollbackItem_TakeRaw(b, out) || RollbackItem_ReadF64Typed(b, out);
}
inline bool RollbackItem_ReadU64(IBuffer* b, uint64_t* out) {
    return RollbackItem_TakeRaw(b, out) || RollbackItem_ReadU64Typed(b, out);
}
// A string whose NUL lies before the used end: a copy of its text (free with QxFree) into *out;
// false, with *out null, when the text has no NUL there.
bool RollbackItem_ReadString(IBuffer* buffer, char** out);
// The same string left where it lies in a state buffer: its text (valid while the buffer's bytes
// are) and length, the position moved past its NUL; null, nothing moved, for any other buffer or
// when the text has no NUL before the used end.
const char* RollbackItem_TakeString(IBuffer* buffer, size_t* length);
// Bytes between the position and the used end.
int64_t RollbackItem_BytesLeft(const IBuffer* buffer);
