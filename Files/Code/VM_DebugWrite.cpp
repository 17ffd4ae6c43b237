/*
 * Wraps each field in a temporary RValue, integers as int64 and floats as real, and hands it to
 * the buffer's Write with the field's type code. Counts go out as 0 and are overwritten once
 * known.
 */
#include "Files/Code/VM_DebugWrite.h"

#include <cstring>

#include "Files/Code/IBuffer.h"
#include "Files/Value/RValue.h"

namespace {

void WriteInt(IBuffer* buffer, int32_t type, int64_t value) {
    RValue v;
    RValue_SetInt64(&v, value);
    buffer->Write(type, &v);
}

void WriteReal(IBuffer* buffer, int32_t type, double value) {
    RValue v;
    RValue_SetReal(&v, value);
    buffer->Write(type, &v);
}

} // namespace

void VMDebug_WriteU32(IBuffer* buffer, uint32_t value) {
    WriteInt(buffer, BUFFER_U32, int64_t(value));
}

void VMDebug_WriteS32(IBuffer* buffer, int32_t value) {
    WriteInt(buffer, BUFFER_S32, value);
}

void VMDebug_WriteF32(IBuffer* buffer, float value) {
    WriteReal(buffer, BUFFER_F32, double(value));
}

void VMDebug_WriteF64(IBuffer* buffer, double value) {
    WriteReal(buffer, BUFFER_F64, value);
}

void VMDebug_WriteU64(IBuffer* buffer, uint64_t value) {
    WriteInt(buffer, BUFFER_U64, int64_t(value));
}

void VMDebug_WriteText(IBuffer* buffer, const char* text) {
    if (text == nullptr) text = "<null>";
    VMDebug_WriteU32(buffer, uint32_t(strlen(text) + 1));
    buffer->WriteString(text);
}

VMDebugCount::VMDebugCount(IBuffer* buffer) : m_buffer(buffer) {
    VMDebug_WriteU32(buffer, 0);
    // Taken after the write because padding may come first: from position 5 the field lands at 8
    // and ends at 12, so 8 is kept.
    m_position = buffer->Position() - 4;
}

void VMDebugCount::Patch(uint32_t count) {
    const int32_t end = m_buffer->Position();
    m_buffer->Seek(0, m_position);
    VMDebug_WriteU32(m_buffer, count);
    // Without this return to the end, the next field would overwrite the items behind the count.
    m_buffer->Seek(0, end);
}
