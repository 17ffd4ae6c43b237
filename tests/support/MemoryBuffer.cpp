#include "support/MemoryBuffer.h"

#include <cstring>

#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Conversions.h"
#include "Platform/MemoryManager.h"

namespace {

int32_t RoundAlignment(int32_t alignment) {
    int32_t a = 1;
    while (a < alignment && a < 1024) a <<= 1;
    return a;
}

int32_t SizeOfType(int32_t dataType) {
    switch (dataType) {
    case BUFFER_U8:
    case BUFFER_S8:
    case BUFFER_BOOL:
        return 1;
    case BUFFER_U16:
    case BUFFER_S16:
    case BUFFER_F16:
        return 2;
    case BUFFER_U32:
    case BUFFER_S32:
    case BUFFER_F32:
        return 4;
    case BUFFER_F64:
    case BUFFER_U64:
        return 8;
    default:
        return 0;
    }
}

} // namespace

TestMemoryBuffer::TestMemoryBuffer(int32_t size, int32_t type, int32_t alignment) {
    m_type = type;
    m_alignment = RoundAlignment(alignment);
    Resize(size > 0 ? size : 0);
}

TestMemoryBuffer* TestMemoryBuffer::FromBytes(const std::vector<uint8_t>& bytes, int32_t alignment) {
    auto* buffer = new TestMemoryBuffer(int32_t(bytes.size()), BUFFER_FIXED, alignment);
    if (!bytes.empty()) memcpy(buffer->m_pData, bytes.data(), bytes.size());
    buffer->m_usedSize = int32_t(bytes.size());
    return buffer;
}

TestMemoryBuffer::~TestMemoryBuffer() {
    MemoryManager::Free(m_pRawBlock);
}

void TestMemoryBuffer::Resize(int32_t size) {
    int32_t rawSize = size + m_alignment;
    void* raw = MemoryManager::Alloc(uint64_t(rawSize), __FILE__, __LINE__, true);
    auto* data = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + uintptr_t(m_alignment) - 1) &
                                            ~(uintptr_t(m_alignment) - 1));
    if (m_pData != nullptr) memcpy(data, m_pData, size_t(m_size < size ? m_size : size));
    MemoryManager::Free(m_pRawBlock);
    m_pRawBlock = raw;
    m_rawSize = rawSize;
    m_pData = data;
    m_size = size;
    if (m_usedSize > size) m_usedSize = size;
}

void TestMemoryBuffer::Pad() {
    int64_t p = int64_t(m_position) + m_alignment - 1;
    p &= ~int64_t(m_alignment - 1);
    m_position = p > INT32_MAX ? INT32_MAX : int32_t(p);
}

int32_t TestMemoryBuffer::Write(int32_t dataType, const RValue* value) {
    Pad();
    if (m_position >= m_size && m_type != BUFFER_GROW) return BUFFER_FULL;
    if (dataType < BUFFER_U8 || dataType > BUFFER_TEXT || dataType == BUFFER_F16) return BUFFER_ERROR;
    uint8_t bytes[8];
    const uint8_t* source = bytes;
    int64_t n = SizeOfType(dataType);
    switch (dataType) {
    case BUFFER_U8:
    case BUFFER_S8:
        bytes[0] = uint8_t(QxGetInt32(value, 0));
        break;
    case BUFFER_U16: {
        uint16_t v = uint16_t(QxGetUint32(value, 0));
        memcpy(bytes, &v, 2);
        break;
    }
    case BUFFER_S16: {
        uint16_t v = uint16_t(QxGetInt32(value, 0));
        memcpy(bytes, &v, 2);
        break;
    }
    case BUFFER_U32: {
        uint32_t v = QxGetUint32(value, 0);
        memcpy(bytes, &v, 4);
        break;
    }
    case BUFFER_S32: {
        int32_t v = QxGetInt32(value, 0);
        memcpy(bytes, &v, 4);
        break;
    }
    case BUFFER_F32: {
        float v = QxGetFloat(value, 0);
        memcpy(bytes, &v, 4);
        break;
    }
    case BUFFER_F64: {
        double v = QxGetReal(value, 0);
        memcpy(bytes, &v, 8);
        break;
    }
    case BUFFER_BOOL:
        bytes[0] = QxGetBool(value, 0) ? 1 : 0;
        break;
    case BUFFER_U64: {
        int64_t v = RValue_ToInt64(value);
        memcpy(bytes, &v, 8);
        break;
    }
    case BUFFER_STRING:
    case BUFFER_TEXT: {
        const char* text = QxGetString(value, 0);
        if (text == nullptr) return BUFFER_ERROR;
        source = reinterpret_cast<const uint8_t*>(text);
        n = int64_t(strlen(text)) + (dataType == BUFFER_STRING ? 1 : 0);
        break;
    }
    default:
        return BUFFER_ERROR;
    }
    int64_t end = int64_t(m_position) + n;
    if (end > m_size) {
        if (m_type != BUFFER_GROW || end > INT32_MAX / 2) return BUFFER_FULL;
        int64_t grown = m_size > 0 ? m_size : 4;
        while (grown < end) grown *= 2;
        Resize(int32_t(grown));
    }
    if (n > 0) memcpy(m_pData + m_position, source, size_t(n));
    m_position = int32_t(end);
    if (m_usedSize < m_position) m_usedSize = m_position < m_size ? m_position : m_size;
    return BUFFER_OK;
}

int32_t TestMemoryBuffer::Read(int32_t dataType, RValue* out) {
    RValue_SetReal(out, 0.0);
    Pad();
    if (int64_t(m_size) - m_position <= 0 || dataType < BUFFER_U8 || dataType > BUFFER_TEXT ||
        dataType == BUFFER_F16) {
        RValue_SetReal(out, BUFFER_READ_FAILED);
        return BUFFER_ERROR;
    }
    const uint8_t* at = m_pData + m_position;
    if (dataType == BUFFER_STRING || dataType == BUFFER_TEXT) {
        int32_t left = m_size - m_position;
        int32_t length = 0;
        while (length < left && at[length] != 0) ++length;
        char* text =
            static_cast<char*>(MemoryManager::Alloc(uint64_t(length) + 1, __FILE__, __LINE__, false));
        memcpy(text, at, size_t(length));
        text[length] = '\0';
        QxCreateString(out, text);
        MemoryManager::Free(text);
        m_position += length + 1;
        return BUFFER_OK;
    }
    int32_t n = SizeOfType(dataType);
    if (int64_t(m_position) + n > m_size) {
        RValue_SetReal(out, BUFFER_READ_FAILED);
        return BUFFER_ERROR;
    }
    switch (dataType) {
    case BUFFER_U8:
    case BUFFER_BOOL:
        RValue_SetInt32(out, at[0]);
        break;
    case BUFFER_S8:
        RValue_SetInt32(out, int8_t(at[0]));
        break;
    case BUFFER_U16: {
        uint16_t v;
        memcpy(&v, at, 2);
        RValue_SetInt32(out, v);
        break;
    }
    case BUFFER_S16: {
        int16_t v;
        memcpy(&v, at, 2);
        RValue_SetInt32(out, v);
        break;
    }
    case BUFFER_U32: {
        uint32_t v;
        memcpy(&v, at, 4);
        RValue_SetInt64(out, v);
        break;
    }
    case BUFFER_S32: {
        int32_t v;
        memcpy(&v, at, 4);
        RValue_SetInt32(out, v);
        break;
    }
    case BUFFER_F32: {
        float v;
        memcpy(&v, at, 4);
        RValue_SetReal(out, v);
        break;
    }
    case BUFFER_F64: {
        double v;
        memcpy(&v, at, 8);
        RValue_SetReal(out, v);
        break;
    }
    case BUFFER_U64: {
        int64_t v;
        memcpy(&v, at, 8);
        RValue_SetInt64(out, v);
        break;
    }
    default:
        break;
    }
    m_position += n;
    return BUFFER_OK;
}

int32_t TestMemoryBuffer::Seek(int32_t base, int32_t offset) {
    switch (base) {
    case 0:
        m_position = offset > 0 ? offset : 0;
        break;
    case 1: {
        int64_t p = int64_t(m_position) + offset;
        m_position = p < 0 ? 0 : (p > INT32_MAX ? INT32_MAX : int32_t(p));
        break;
    }
    case 2: {
        int32_t back = offset > 0 ? offset : 0;
        if (back > m_size) back = m_size;
        m_position = m_size - back;
        break;
    }
    default:
        return m_position;
    }
    m_wrapPhase = 0;
    return m_position;
}

std::vector<uint8_t> TestMemoryBuffer::Bytes() const {
    return std::vector<uint8_t>(m_pData, m_pData + m_usedSize);
}
