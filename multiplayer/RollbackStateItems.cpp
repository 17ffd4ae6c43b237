#include "multiplayer/RollbackStateItems.h"

#include <cstring>

#include "Files/Code/Code_String.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/RValue.h"

namespace {

void WriteTyped(IBuffer* buffer, int32_t type, const RValue& value) {
    buffer->Write(type, &value);
}

void WriteInt(IBuffer* buffer, int32_t type, int32_t v) {
    RValue value;
    RValue_SetInt32(&value, v);
    WriteTyped(buffer, type, value);
}

// One fixed-size item read whole from before the used end, else nothing moves.
bool ReadTyped(IBuffer* buffer, int32_t type, RValue* out) {
    if (RollbackItem_BytesLeft(buffer) < Buffer_SizeOfType(type)) return false;
    return buffer->Read(type, out) == BUFFER_OK;
}

} // namespace

int64_t RollbackItem_BytesLeft(const IBuffer* buffer) {
    return int64_t(buffer->UsedSize()) - buffer->Position();
}

void RollbackItem_WriteU8(IBuffer* buffer, uint8_t v) {
    WriteInt(buffer, BUFFER_U8, v);
}
void RollbackItem_WriteS16(IBuffer* buffer, int16_t v) {
    WriteInt(buffer, BUFFER_S16, v);
}
void RollbackItem_WriteS32(IBuffer* buffer, int32_t v) {
    WriteInt(buffer, BUFFER_S32, v);
}
void RollbackItem_WriteU32(IBuffer* buffer, uint32_t v) {
    RValue value;
    RValue_SetInt64(&value, int64_t(v));
    WriteTyped(buffer, BUFFER_U32, value);
}
void RollbackItem_WriteF32(IBuffer* buffer, float v) {
    RValue value;
    RValue_SetReal(&value, double(v));
    WriteTyped(buffer, BUFFER_F32, value);
}
void RollbackItem_WriteF64(IBuffer* buffer, double v) {
    RValue value;
    RValue_SetReal(&value, v);
    WriteTyped(buffer, BUFFER_F64, value);
}
void RollbackItem_WriteU64(IBuffer* buffer, uint64_t v) {
    RValue value;
    RValue_SetInt64(&value, int64_t(v));
    WriteTyped(buffer, BUFFER_U64, value);
}

bool RollbackItem_ReadU8(IBuffer* buffer, uint8_t* out) {
    RValue v;
    if (!ReadTyped(buffer, BUFFER_U8, &v)) return false;
    *out = uint8_t(v.v32);
    return true;
}
bool RollbackItem_ReadS16(IBuffer* buffer, int16_t* out) {
    RValue v;
    if (!ReadTyped(buffer, BUFFER_S16, &v)) return false;
    *out = int16_t(v.v32);
    return true;
}
bool RollbackItem_ReadU32(IBuffer* buffer, uint32_t* out) {
    RValue v;
    if (!ReadTyped(buffer, BUFFER_U32, &v)) return false;
    *out = uint32_t(v.v64);
    return true;
}
bool RollbackItem_ReadS32(IBuffer* buffer, int32_t* out) {
    RValue v;
    if (!ReadTyped(buffer, BUFFER_S32, &v)) return false;
    *out = v.v32;
    return true;
}
bool RollbackItem_ReadF32(IBuffer* buffer, float* out) {
    RValue v;
    if (!ReadTyped(buffer, BUFFER_F32, &v)) return false;
    *out = float(v.val);
    return true;
}
bool RollbackItem_ReadF64(IBuffer* buffer, double* out) {
    RValue v;
    if (!ReadTyped(buffer, BUFFER_F64, &v)) return false;
    *out = v.val;
    return true;
}
bool RollbackItem_ReadU64(IBuffer* buffer, uint64_t* out) {
    RValue v;
    if (!ReadTyped(buffer, BUFFER_U64, &v)) return false;
    *out = uint64_t(v.v64);
    return true;
}

bool RollbackItem_ReadString(IBuffer* buffer, char** out) {
    *out = nullptr;
    const int64_t left = RollbackItem_BytesLeft(buffer);
    if (left <= 0) return false;
    if (std::memchr(buffer->Data() + buffer->Position(), 0, size_t(left)) == nullptr) return false;
    *out = buffer->ReadString();
    // An empty text may come back without a record; the NUL was there, so it is the empty string.
    if (*out == nullptr) *out = QxStrDup("");
    return *out != nullptr;
}
