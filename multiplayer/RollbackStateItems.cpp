/*
 * Moves single numbers and texts between memory and an IBuffer, by direct byte copy where the
 * buffer's layout allows it and by the buffer's own typed operations elsewhere. The inline
 * templates try the direct copy first; the typed overloads here are their fallback, carrying each
 * number through an RValue. Writers take room, copy, then advance, so the position moves only once
 * the bytes are in place. Readers compare against the used end before they touch anything.
 */
#include "multiplayer/RollbackStateItems.h"

#include <algorithm>
#include <cstring>

#include "Files/Code/IBuffer.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"

namespace {

void WriteTyped(IBuffer* buffer, int32_t type, const RValue& value) {
    buffer->Write(type, &value);
}

// The state buffers have alignment 1, where a typed write of a number is its little-endian bytes at
// the position: those bytes are copied straight in, without the value's round trip. Any other buffer
// takes the typed write.
bool AppendRaw(IBuffer* buffer, const void* bytes, int32_t n) {
    uint8_t* room = RollbackItem_Room(buffer, n);
    if (room == nullptr) return false;
    memcpy(room, bytes, size_t(n));
    RollbackItem_Advance(buffer, n);
    return true;
}

void WriteInt(IBuffer* buffer, int32_t type, int32_t v) {
    RValue value;
    RValue_SetInt32(&value, v);
    WriteTyped(buffer, type, value);
}

// One fixed-size item read whole from before the used end, else nothing moves.
bool ReadTyped(IBuffer* buffer, int32_t type, RValue* out) {
    // An exact fit passes: with four bytes left an S32 is read, with three it is refused before
    // Read is called.
    if (RollbackItem_BytesLeft(buffer) < Buffer_SizeOfType(type)) return false;
    return buffer->Read(type, out) == BUFFER_OK;
}

} // namespace

// The slow half of RollbackItem_Room, reached when the bytes do not fit the present size or the
// buffer is no state buffer, which is why that test is made again here.
uint8_t* RollbackItem_RoomGrowing(IBuffer* buffer, int32_t n) {
    if (!RollbackItem_IsStateBuffer(buffer)) return nullptr;
    // Summed in 64 bits, as a position near INT32_MAX plus n would overflow an int32_t.
    const int64_t end = int64_t(buffer->m_position) + n;
    if (end > buffer->m_size) {
        if (buffer->m_type != BUFFER_GROW) return nullptr;
        // Doubling keeps resizes rare over many small writes. With size 64, position 60 and n 8,
        // end is 68 and 128 is asked for; with n 200, end is 260 and wins over 128.
        const int64_t doubled = std::max<int64_t>(end, int64_t(buffer->m_size) * 2);
        // Where the doubled size is not allowed, just the bytes needed are asked for.
        const int64_t wanted = Buffer_SizeFits(doubled, 1) ? doubled : end;
        if (buffer->Resize(int32_t(wanted)) < end) return nullptr;
    }
    // The data pointer is read after the resize, since growing may move the block; a pointer taken
    // earlier could be stale.
    return buffer->m_pData + buffer->m_position;
}

void RollbackItem_WriteTyped(IBuffer* buffer, uint8_t v) {
    WriteInt(buffer, BUFFER_U8, v);
}
void RollbackItem_WriteTyped(IBuffer* buffer, int16_t v) {
    WriteInt(buffer, BUFFER_S16, v);
}
void RollbackItem_WriteTyped(IBuffer* buffer, int32_t v) {
    WriteInt(buffer, BUFFER_S32, v);
}
void RollbackItem_WriteTyped(IBuffer* buffer, uint32_t v) {
    RValue value;
    // Goes through int64 because values above INT32_MAX, such as 4000000000, would turn negative
    // in an int32.
    RValue_SetInt64(&value, int64_t(v));
    WriteTyped(buffer, BUFFER_U32, value);
}
void RollbackItem_WriteTyped(IBuffer* buffer, float v) {
    RValue value;
    RValue_SetReal(&value, double(v));
    WriteTyped(buffer, BUFFER_F32, value);
}
void RollbackItem_WriteTyped(IBuffer* buffer, double v) {
    RValue value;
    RValue_SetReal(&value, v);
    WriteTyped(buffer, BUFFER_F64, value);
}
void RollbackItem_WriteTyped(IBuffer* buffer, uint64_t v) {
    RValue value;
    // The cast keeps all 64 bits, so a value with its top bit set comes back unchanged through the
    // matching read.
    RValue_SetInt64(&value, int64_t(v));
    WriteTyped(buffer, BUFFER_U64, value);
}

// In each of these overloads *out is assigned only after a successful read, so a failure leaves
// the caller's value as it was.
bool RollbackItem_ReadTyped(IBuffer* buffer, uint8_t* out) {
    RValue v;
    if (!ReadTyped(buffer, BUFFER_U8, &v)) return false;
    *out = uint8_t(v.v32);
    return true;
}
bool RollbackItem_ReadTyped(IBuffer* buffer, int16_t* out) {
    RValue v;
    if (!ReadTyped(buffer, BUFFER_S16, &v)) return false;
    *out = int16_t(v.v32);
    return true;
}
bool RollbackItem_ReadTyped(IBuffer* buffer, uint32_t* out) {
    RValue v;
    // The value is taken from the 64-bit field, mirroring the write, so the upper half of the
    // unsigned range survives.
    if (!ReadTyped(buffer, BUFFER_U32, &v)) return false;
    *out = uint32_t(v.v64);
    return true;
}
bool RollbackItem_ReadTyped(IBuffer* buffer, int32_t* out) {
    RValue v;
    if (!ReadTyped(buffer, BUFFER_S32, &v)) return false;
    *out = v.v32;
    return true;
}
bool RollbackItem_ReadTyped(IBuffer* buffer, float* out) {
    RValue v;
    if (!ReadTyped(buffer, BUFFER_F32, &v)) return false;
    *out = float(v.val);
    return true;
}
bool RollbackItem_ReadTyped(IBuffer* buffer, double* out) {
    RValue v;
    if (!ReadTyped(buffer, BUFFER_F64, &v)) return false;
    *out = v.val;
    return true;
}
bool RollbackItem_ReadTyped(IBuffer* buffer, uint64_t* out) {
    RValue v;
    if (!ReadTyped(buffer, BUFFER_U64, &v)) return false;
    *out = uint64_t(v.v64);
    return true;
}

void RollbackItem_WriteString(IBuffer* buffer, const char* text) {
    // A missing text still takes a field, as the buffer's own string write gives it.
    const char* written = text != nullptr ? text : "\x04";
    // The length includes the NUL: "abc" takes four bytes. The fallback passes the original text,
    // null included, so that the buffer applies its own rule for a missing one.
    if (!AppendRaw(buffer, written, int32_t(strlen(written)) + 1)) buffer->WriteString(text);
}

// The result points into the buffer, so a later write that makes it grow may leave the pointer
// dangling.
const char* RollbackItem_TakeString(IBuffer* buffer, size_t* length) {
    if (!RollbackItem_IsStateBuffer(buffer)) return nullptr;
    const int64_t left = RollbackItem_BytesLeft(buffer);
    if (left <= 0) return nullptr;
    const auto* start = reinterpret_cast<const char*>(buffer->m_pData + buffer->m_position);
    // Names and most strings are short: the first bytes are looked at here, the rest by memchr.
    constexpr int64_t kShort = 32;
    const char* end = start;
    const char* const shortEnd = start + std::min(left, kShort);
    while (end < shortEnd && *end != 0) ++end;
    // No NUL in the bytes looked at so far. With 100 bytes left and a 40-character text, memchr
    // searches the other 68, and the position then moves by 41. With 32 or fewer left there is
    // nothing more to search.
    if (end == shortEnd) {
        end = left > kShort ? static_cast<const char*>(std::memchr(shortEnd, 0, size_t(left - kShort))) : nullptr;
        if (end == nullptr) return nullptr;
    }
    *length = size_t(end - start);
    buffer->m_position += int32_t(*length) + 1;
    return start;
}

bool RollbackItem_ReadString(IBuffer* buffer, char** out) {
    *out = nullptr;
    const int64_t left = RollbackItem_BytesLeft(buffer);
    if (left <= 0) return false;
    const auto* start = reinterpret_cast<const char*>(buffer->Data() + buffer->Position());
    // Finding the NUL first bounds the text: the copy below runs to a NUL and would otherwise read
    // past the used end.
    const auto* end = static_cast<const char*>(std::memchr(start, 0, size_t(left)));
    if (end == nullptr) return false;
    if (buffer->m_alignment == 1 && buffer->m_type != BUFFER_WRAP) {
        *out = QxStrDup(start);
        // The offset counts from the current position and steps over the text and its NUL.
        buffer->Seek(1, int32_t(end - start) + 1);
        return *out != nullptr;
    }
    *out = buffer->ReadString();
    // An empty text may come back without a record; the NUL was there, so it is the empty string.
    if (*out == nullptr) *out = QxStrDup("");
    return *out != nullptr;
}
