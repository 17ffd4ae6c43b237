// Typed fields of the save records (cameras, layers, rooms, instances, the game save's header): each
// value goes through the buffer's typed write and read, so a buffer of another alignment pads them
// as it pads any value. A read gives false, leaving out as it was, when the buffer ends there or
// holds no number; the records are outside input, so every reader checks every field.
#pragma once

#include <cstdint>

class IBuffer;

void IBuffer_WriteS32(IBuffer* buffer, int32_t v);
void IBuffer_WriteU32(IBuffer* buffer, uint32_t v);
void IBuffer_WriteF32(IBuffer* buffer, float v);
void IBuffer_WriteF64(IBuffer* buffer, double v);
// A boolean as an s32 1 or 0.
void IBuffer_WriteFlag(IBuffer* buffer, bool v);

bool IBuffer_ReadS32(IBuffer* buffer, int32_t* out);
bool IBuffer_ReadU32(IBuffer* buffer, uint32_t* out);
bool IBuffer_ReadF32(IBuffer* buffer, float* out);
bool IBuffer_ReadF64(IBuffer* buffer, double* out);
// An s32 that is true when not 0.
bool IBuffer_ReadFlag(IBuffer* buffer, bool* out);
// A text written by the buffer's string writer, owned by the caller (QxFree); the writer's mark for
// a missing text (the one-character text 0x04) comes back as none (null).
bool IBuffer_ReadText(IBuffer* buffer, char** out);

// The bytes between the position and the used end: what a count read from the record may claim.
int64_t IBuffer_BytesLeft(const IBuffer* buffer);
