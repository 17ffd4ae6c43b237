// The primitive items of the rollback state bytes, each the bytes of one typed buffer operation
// (IBuffer::Write and IBuffer::Read) so that the buffer's own encoding is the format; on the state
// buffers (alignment 1, not wrapping) those bytes are copied in and out directly. The reads never pass the
// buffer's used end: an item that is not whole there reads as false and moves nothing.
#pragma once

#include <cstdint>

class IBuffer;

void RollbackItem_WriteU8(IBuffer* buffer, uint8_t v);
void RollbackItem_WriteS16(IBuffer* buffer, int16_t v);
void RollbackItem_WriteU32(IBuffer* buffer, uint32_t v);
void RollbackItem_WriteS32(IBuffer* buffer, int32_t v);
void RollbackItem_WriteF32(IBuffer* buffer, float v);
void RollbackItem_WriteF64(IBuffer* buffer, double v);
void RollbackItem_WriteU64(IBuffer* buffer, uint64_t v);
// The text and its NUL (a missing text as IBuffer::WriteString writes it).
void RollbackItem_WriteString(IBuffer* buffer, const char* text);

bool RollbackItem_ReadU8(IBuffer* buffer, uint8_t* out);
bool RollbackItem_ReadS16(IBuffer* buffer, int16_t* out);
bool RollbackItem_ReadU32(IBuffer* buffer, uint32_t* out);
bool RollbackItem_ReadS32(IBuffer* buffer, int32_t* out);
bool RollbackItem_ReadF32(IBuffer* buffer, float* out);
bool RollbackItem_ReadF64(IBuffer* buffer, double* out);
bool RollbackItem_ReadU64(IBuffer* buffer, uint64_t* out);
// A string whose NUL lies before the used end: a copy of its text (free with QxFree) into *out;
// false, with *out null, when the text has no NUL there.
bool RollbackItem_ReadString(IBuffer* buffer, char** out);
// Bytes between the position and the used end.
int64_t RollbackItem_BytesLeft(const IBuffer* buffer);
