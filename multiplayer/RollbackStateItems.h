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
inline __attribute__((always_inline)) bool RollbackItem_IsStateBuffer(const IBuffer* buffer) {
    return buffer->m_alignment == 1 && buffer->m_type != BUFFER_WRAP && buffer->m_position >= 0;
}
// The place for n bytes at the position of a state buffer, a grow buffer doubling ahead of them; null
// for any other buffer or one that cannot hold them. Copying there writes nothing until
// RollbackItem_Advance moves the position (and the used end) past the bytes copied.
uint8_t* RollbackItem_RoomGrowing(IBuffer* buffer, int32_t n);
inline __attribute__((always_inline)) uint8_t* RollbackItem_Room(IBuffer* buffer, int32_t n) {
    if (RollbackItem_IsStateBuffer(buffer) && int64_t(buffer->m_position) + n <= buffer->m_size)
        return buffer->m_pData + buffer->m_position;
    return RollbackItem_RoomGrowing(buffer, n);
}
inline __attribute__((always_inline)) void RollbackItem_Advance(IBuffer* buffer, int32_t n) {
    buffer->m_position += n;
    if (buffer->m_position > buffer->m_usedSize) buffer->m_usedSize = buffer->m_position;
}
// The n bytes before the used end at the position of a state buffer, the position moved past them;
// null (nothing moved) for any other buffer or when fewer bytes are left.
inline __attribute__((always_inline)) const uint8_t* RollbackItem_Take(IBuffer* buffer, int32_t n) {
    if (!RollbackItem_IsStateBuffer(buffer) || int64_t(buffer->m_usedSize) - buffer->m_position < n)
        return nullptr;
    const uint8_t* at = buffer->m_pData + buffer->m_position;
    buffer->m_position += n;
    return at;
}

// The typed forms of the number items (IBuffer::Write and IBuffer::Read), one overload for each
// item type, which the items take for a buffer that is not a state buffer or, reading, when too few
// bytes are left.
void RollbackItem_WriteTyped(IBuffer* buffer, uint8_t v);
void RollbackItem_WriteTyped(IBuffer* buffer, int16_t v);
void RollbackItem_WriteTyped(IBuffer* buffer, uint32_t v);
void RollbackItem_WriteTyped(IBuffer* buffer, int32_t v);
void RollbackItem_WriteTyped(IBuffer* buffer, float v);
void RollbackItem_WriteTyped(IBuffer* buffer, double v);
void RollbackItem_WriteTyped(IBuffer* buffer, uint64_t v);
bool RollbackItem_ReadTyped(IBuffer* buffer, uint8_t* out);
bool RollbackItem_ReadTyped(IBuffer* buffer, int16_t* out);
bool RollbackItem_ReadTyped(IBuffer* buffer, uint32_t* out);
bool RollbackItem_ReadTyped(IBuffer* buffer, int32_t* out);
bool RollbackItem_ReadTyped(IBuffer* buffer, float* out);
bool RollbackItem_ReadTyped(IBuffer* buffer, double* out);
bool RollbackItem_ReadTyped(IBuffer* buffer, uint64_t* out);

// A number's bytes copied straight into a state buffer; false, nothing written, when it has no room.
template <typename T> inline __attribute__((always_inline)) bool RollbackItem_PutRaw(IBuffer* buffer, T v) {
    uint8_t* room = RollbackItem_Room(buffer, int32_t(sizeof v));
    if (room == nullptr) return false;
    std::memcpy(room, &v, sizeof v);
    RollbackItem_Advance(buffer, int32_t(sizeof v));
    return true;
}
// A number's bytes copied straight out of a state buffer; false, nothing moved, when they are not
// whole before the used end.
template <typename T>
inline __attribute__((always_inline)) bool RollbackItem_TakeRaw(IBuffer* buffer, T* out) {
    const uint8_t* at = RollbackItem_Take(buffer, int32_t(sizeof *out));
    if (at == nullptr) return false;
    std::memcpy(out, at, sizeof *out);
    return true;
}

// One number item of type T: its bytes straight in or out of a state buffer, else the typed form.
// Forced inline: a record's reads and writes are a few instructions each on a state buffer, and a
// call around each of them (the compiler leaves these out of line) cost more than the copy itself.
template <typename T> inline __attribute__((always_inline)) void RollbackItem_Write(IBuffer* buffer, T v) {
    if (!RollbackItem_PutRaw(buffer, v)) RollbackItem_WriteTyped(buffer, v);
}
template <typename T> inline __attribute__((always_inline)) bool RollbackItem_Read(IBuffer* buffer, T* out) {
    return RollbackItem_TakeRaw(buffer, out) || RollbackItem_ReadTyped(buffer, out);
}

// The items by name.
inline constexpr auto RollbackItem_WriteU8 = RollbackItem_Write<uint8_t>;
inline constexpr auto RollbackItem_WriteS16 = RollbackItem_Write<int16_t>;
inline constexpr auto RollbackItem_WriteU32 = RollbackItem_Write<uint32_t>;
inline constexpr auto RollbackItem_WriteS32 = RollbackItem_Write<int32_t>;
inline constexpr auto RollbackItem_WriteF32 = RollbackItem_Write<float>;
inline constexpr auto RollbackItem_WriteF64 = RollbackItem_Write<double>;
inline constexpr auto RollbackItem_WriteU64 = RollbackItem_Write<uint64_t>;
inline constexpr auto RollbackItem_ReadU8 = RollbackItem_Read<uint8_t>;
inline constexpr auto RollbackItem_ReadS16 = RollbackItem_Read<int16_t>;
inline constexpr auto RollbackItem_ReadU32 = RollbackItem_Read<uint32_t>;
inline constexpr auto RollbackItem_ReadS32 = RollbackItem_Read<int32_t>;
inline constexpr auto RollbackItem_ReadF32 = RollbackItem_Read<float>;
inline constexpr auto RollbackItem_ReadF64 = RollbackItem_Read<double>;
inline constexpr auto RollbackItem_ReadU64 = RollbackItem_Read<uint64_t>;

// The text and its NUL (a missing text as IBuffer::WriteString writes it).
void RollbackItem_WriteString(IBuffer* buffer, const char* text);
// A string whose NUL lies before the used end: a copy of its text (free with QxFree) into *out;
// false, with *out null, when the text has no NUL there.
bool RollbackItem_ReadString(IBuffer* buffer, char** out);
// The same string left where it lies in a state buffer: its text (valid while the buffer's bytes
// are) and length, the position moved past its NUL; null, nothing moved, for any other buffer or
// when the text has no NUL before the used end.
const char* RollbackItem_TakeString(IBuffer* buffer, size_t* length);
// Bytes between the position and the used end.
inline __attribute__((always_inline)) int64_t RollbackItem_BytesLeft(const IBuffer* buffer) {
    return int64_t(buffer->UsedSize()) - buffer->Position();
}
