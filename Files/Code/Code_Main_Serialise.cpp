/*
 * Saves an RValue to an IBuffer as a kind word followed by its payload, and rebuilds it from
 * there. Arrays store a count and then their elements in the same form, so both directions recurse
 * and share one nesting limit. Every field except written strings passes through the buffer's
 * m_scratch value, which is emptied before either entry point returns. The field order and widths
 * in Writer::Write and Read must stay matched. A failure returns false; a failed read leaves the
 * target undefined, while bytes already written are not taken back.
 */
#include "Files/Code/Code_Main_Serialise.h"

#include <cstring>

#include "Files/Code/Code_Main.h"
#include "Files/Code/IBuffer.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

namespace {

// Writes one field through the buffer's scratch value.
bool WriteField(IBuffer* buffer, int32_t dataType) {
    return buffer->Write(dataType, &buffer->m_scratch) == BUFFER_OK;
}

// A double holds every 32-bit integer exactly, so the narrow integer fields can travel as reals.
// The 64-bit payloads cannot and are set as int64 instead.
bool SerialiseWriteNumber(IBuffer* buffer, int32_t dataType, double number) {
    RValue_SetReal(&buffer->m_scratch, number);
    return WriteField(buffer, dataType);
}

class Writer {
public:
    explicit Writer(IBuffer* buffer) : m_buffer(buffer) {}

    bool Write(const RValue* value, int32_t depth) {
        int32_t kind = RValue_Kind(value);
        // The cast to uint32_t brings any kind into the range of the unsigned field; Read takes
        // the same four bytes back as a signed number.
        if (!SerialiseWriteNumber(m_buffer, BUFFER_U32, double(uint32_t(kind)))) return false;
        switch (kind) {
        case VALUE_REAL:
        case VALUE_BOOL:
            return SerialiseWriteNumber(m_buffer, BUFFER_F64, value->val);
        case VALUE_PTR:
        case VALUE_INT64:
        case VALUE_REF:
            RValue_SetInt64(&m_buffer->m_scratch, value->v64);
            return WriteField(m_buffer, BUFFER_U64);
        case VALUE_INT32:
            return SerialiseWriteNumber(m_buffer, BUFFER_S32, value->v32);
        case VALUE_STRING:
            return m_buffer->WriteString(RValue_StringText(value)) == BUFFER_OK;
        case VALUE_ARRAY:
            return WriteArray(value->pArray, depth);
        default:
            // The remaining kinds consist of the kind word alone. Read gives a known one back with
            // a zero payload.
            return true;
        }
    }

private:
    bool WriteArray(RValueArray* array, int32_t depth) {
        // A null array and one without items are both stored as a count of 0 and come back as an
        // empty array.
        int32_t length = array != nullptr && array->m_pItems != nullptr ? array->m_length : 0;
        if (!SerialiseWriteNumber(m_buffer, BUFFER_S32, length)) return false;
        if (length == 0) return true;
        // The top value has depth 0, so arrays with elements may stand at depths 0 to the limit
        // minus 1. Empty arrays have already returned above, and Read makes the same exception.
        if (depth >= SERIALISED_MAX_NESTING) {
            QxError("Unable to save an array nested more than %d deep", SERIALISED_MAX_NESTING);
            return false;
        }
        // Only the arrays on the path from the top value down can make a cycle; an array met again
        // elsewhere is merely shared and is written again.
        if (m_path.Contains(array)) {
            QxError("Unable to save an array that contains itself");
            return false;
        }
        m_path.Insert(array, array);
        bool ok = true;
        for (int32_t i = 0; ok && i < array->m_length; ++i) ok = Write(&array->m_pItems[i], depth + 1);
        // The array leaves the path even after a failed element; if it stayed, a second, merely
        // shared use would be taken for a cycle.
        m_path.Remove(array);
        return ok;
    }

    IBuffer* m_buffer;
    PtrSet<RValueArray> m_path;
};

// The scratch value is emptied after every read so that a string read into it is not kept.
class ScratchReader {
public:
    explicit ScratchReader(IBuffer* buffer) : m_buffer(buffer) {}
    ~ScratchReader() { Release(); }
    ScratchReader(const ScratchReader&) = delete;
    ScratchReader& operator=(const ScratchReader&) = delete;

    // The field as the scratch value; null when the read failed.
    const RValue* Read(int32_t dataType) {
        // There is one scratch value per buffer, so a pointer from an earlier Read shows the new
        // field after this. Callers must copy what they need before reading on.
        Release();
        if (m_buffer->Read(dataType, &m_buffer->m_scratch) != BUFFER_OK) return nullptr;
        return &m_buffer->m_scratch;
    }
    void Release() {
        RValue_Free(&m_buffer->m_scratch);
        RValue_SetUndefined(&m_buffer->m_scratch);
    }

private:
    IBuffer* m_buffer;
};

bool IsKnownKind(int32_t kindWord) {
    // The kind comes from the data and later decides how RValue_Free treats the value, so it is
    // checked before it is stored.
    return (kindWord >= VALUE_REAL && kindWord <= VALUE_REF) || kindWord == VALUE_UNSET;
}

// Every element needs at least its kind word: a count the bytes left cannot hold is damaged data.
int64_t BytesLeft(const IBuffer* buffer) {
    // The subtraction is done in 64 bits, and a position beyond the size counts as nothing left.
    int64_t left = int64_t(buffer->Size()) - buffer->Position();
    return left > 0 ? left : 0;
}

// The target's flags word is left as it was.
void MakeUndefined(RValue* target) {
    target->v64 = 0;
    target->kind = VALUE_UNDEFINED;
}

// Read fails leave the target undefined; anything already built in it is released.
bool Fail(RValue* target) {
    // This relies on the payload matching the kind already stored: either still zero from
    // MakeUndefined or something the target owns.
    RValue_Free(target);
    MakeUndefined(target);
    return false;
}

bool Read(RValue* target, IBuffer* buffer, ScratchReader& reader, int32_t depth) {
    // The old payload is overwritten without being released, so the target must not own anything
    // when it is passed in.
    MakeUndefined(target);
    const RValue* field = reader.Read(BUFFER_S32);
    if (field == nullptr) return false;
    int32_t kindWord = QxGetInt32(field, 0);
    if (!IsKnownKind(kindWord)) return false;
    target->kind = kindWord;
    switch (kindWord) {
    case VALUE_REAL:
    case VALUE_BOOL:
        field = reader.Read(BUFFER_F64);
        if (field == nullptr) return Fail(target);
        target->v64 = field->v64;
        return true;
    case VALUE_PTR:
        // Consumed, never restored: an address from a file must not become a pointer.
        if (reader.Read(BUFFER_U64) == nullptr) return Fail(target);
        MakeUndefined(target);
        return true;
    case VALUE_INT64:
    case VALUE_REF:
        field = reader.Read(BUFFER_U64);
        if (field == nullptr) return Fail(target);
        target->v64 = field->v64;
        return true;
    case VALUE_INT32:
        field = reader.Read(BUFFER_S32);
        if (field == nullptr) return Fail(target);
        target->v32 = QxGetInt32(field, 0);
        return true;
    case VALUE_STRING: {
        field = reader.Read(BUFFER_STRING);
        if (field == nullptr || RValue_Kind(field) != VALUE_STRING) return Fail(target);
        // QxCreateString may set the flags word, so the target's own flags are put back
        // afterwards.
        int32_t flags = target->flags;
        QxCreateString(target, RValue_StringText(field));
        target->flags = flags;
        return true;
    }
    case VALUE_ARRAY: {
        field = reader.Read(BUFFER_S32);
        if (field == nullptr) return Fail(target);
        int32_t count = QxGetInt32(field, 0);
        // The product is taken in 64 bits so that a huge count cannot overflow. With 100 bytes
        // left a count of 25 passes and 26 (104 bytes) fails, before any memory is allocated for
        // the elements.
        if (count < 0 || int64_t(count) * 4 > BytesLeft(buffer) ||
            (count > 0 && depth >= SERIALISED_MAX_NESTING)) {
            return Fail(target);
        }
        RValueArray* array = Array_Create();
        // The array is attached before its elements are read, so that Fail can release a partly
        // filled one through the target.
        target->pArray = array;
        if (count > 0) {
            array->m_pItems = static_cast<RValue*>(
                MemoryManager::Alloc(uint64_t(count) * sizeof(RValue), "Files/Code/Code_Main", 2358, true));
            array->m_length = count;
        }
        for (int32_t i = 0; i < count; ++i) {
            // The failed element has already made itself undefined; each enclosing level then
            // releases its own array on the way out.
            if (!Read(&array->m_pItems[i], buffer, reader, depth + 1)) return Fail(target);
        }
        return true;
    }
    default:
        return true;
    }
}

} // namespace

bool RValue_WriteToBuffer(const RValue* value, IBuffer* buffer) {
    Writer writer(buffer);
    bool ok = writer.Write(value, 0);
    // This runs after a failed write as well, so the last value set does not linger in the buffer.
    RValue_Free(&buffer->m_scratch);
    RValue_SetUndefined(&buffer->m_scratch);
    return ok;
}

bool RValue_ReadFromBuffer(RValue* target, IBuffer* buffer) {
    // The reader's destructor empties the scratch value on every way out.
    ScratchReader reader(buffer);
    return Read(target, buffer, reader, 0);
}
