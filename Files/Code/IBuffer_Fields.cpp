/*
 * Carries plain C++ numbers to and from a buffer by wrapping each in an RValue. The writers share
 * WriteNumber and the number readers share ReadNumber, with double as the common type in between:
 * it holds every 32-bit integer exactly, so 4294967295 survives the trip as a u32. Flags are built
 * on the s32 pair, while texts bypass the RValue path.
 */
#include "Files/Code/IBuffer_Fields.h"

#include <cstring>

#include "Files/Code/IBuffer.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"

namespace {

void WriteNumber(IBuffer* buffer, int32_t type, double v) {
    RValue value;
    RValue_SetReal(&value, v);
    buffer->Write(type, &value);
}

// The kind of the value after the read picks the conversion, so a number stored as real, int32 or
// int64 is accepted whatever type was asked for.
bool ReadNumber(IBuffer* buffer, int32_t type, double* out) {
    RValue value;
    RValue_SetReal(&value, 0.0);
    const bool read = buffer->Read(type, &value) == BUFFER_OK;
    switch (RValue_Kind(&value)) {
    case VALUE_REAL:
        *out = value.val;
        break;
    case VALUE_INT32:
        *out = double(value.v32);
        break;
    case VALUE_INT64:
        *out = double(value.v64);
        break;
    default:
        // Another kind, such as a string, may own memory, so it is released before the failure is
        // reported.
        RValue_Free(&value);
        return false;
    }
    return read;
}

} // namespace

void IBuffer_WriteS32(IBuffer* buffer, int32_t v) {
    WriteNumber(buffer, BUFFER_S32, double(v));
}
void IBuffer_WriteU32(IBuffer* buffer, uint32_t v) {
    WriteNumber(buffer, BUFFER_U32, double(v));
}
void IBuffer_WriteF32(IBuffer* buffer, float v) {
    WriteNumber(buffer, BUFFER_F32, double(v));
}
void IBuffer_WriteF64(IBuffer* buffer, double v) {
    WriteNumber(buffer, BUFFER_F64, v);
}
void IBuffer_WriteFlag(IBuffer* buffer, bool v) {
    IBuffer_WriteS32(buffer, v ? 1 : 0);
}

bool IBuffer_ReadS32(IBuffer* buffer, int32_t* out) {
    // The read lands in a local, so a failure leaves the caller's value untouched.
    double d = 0.0;
    if (!ReadNumber(buffer, BUFFER_S32, &d)) return false;
    *out = int32_t(d);
    return true;
}
bool IBuffer_ReadU32(IBuffer* buffer, uint32_t* out) {
    double d = 0.0;
    if (!ReadNumber(buffer, BUFFER_U32, &d)) return false;
    *out = uint32_t(d);
    return true;
}
bool IBuffer_ReadF32(IBuffer* buffer, float* out) {
    double d = 0.0;
    if (!ReadNumber(buffer, BUFFER_F32, &d)) return false;
    *out = float(d);
    return true;
}
bool IBuffer_ReadF64(IBuffer* buffer, double* out) {
    return ReadNumber(buffer, BUFFER_F64, out);
}
bool IBuffer_ReadFlag(IBuffer* buffer, bool* out) {
    int32_t v = 0;
    if (!IBuffer_ReadS32(buffer, &v)) return false;
    *out = v != 0;
    return true;
}

bool IBuffer_ReadText(IBuffer* buffer, char** out) {
    char* text = buffer->ReadString();
    if (text == nullptr) return false;
    // A true result can therefore come with a null text; an empty text stays a non-null string
    // that the caller must free.
    if (strcmp(text, "\x04") == 0) {
        QxFree(text);
        text = nullptr;
    }
    *out = text;
    return true;
}

int64_t IBuffer_BytesLeft(const IBuffer* buffer) {
    // Widened before subtracting; the result is negative when the position lies past the used
    // size.
    return int64_t(buffer->UsedSize()) - buffer->Position();
}
