/*
 * Implements a byte buffer with one shared position, from which typed values, raw bytes and whole
 * ranges are stored and fetched. A typed write pads the position, encodes the value into a small
 * record, makes room if the buffer may grow, and copies the bytes in; a typed read pads, copies
 * the bytes out and decodes them. Positional peeks, pokes and fills use the same conversions but
 * leave the position alone. Range copies share one piecewise loop that can run around the end of
 * either block. Resize replaces the block, so code here takes the data pointer afresh after
 * growing.
 */
#include "Files/Code/IBuffer.h"

#include <algorithm>
#include <cstring>

#include "Files/Code/Code_Main.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Platform/MemoryManager.h"

namespace {

// Setting the value to undefined after the free lets this run again on the same scratch, as the
// string helpers do before and after each use and the destructor does once more.
void ReleaseScratch(RValue* scratch) {
    RValue_Free(scratch);
    RValue_SetUndefined(scratch);
}

// Works only for a power of two, because the mask clears the low bits. With alignment 4, 13
// becomes (13 + 3) & ~3 = 16, while 12 stays 12.
uint64_t Align(uint64_t value, int32_t alignment) {
    return (value + uint64_t(alignment) - 1) & ~(uint64_t(alignment) - 1);
}

} // namespace

IBuffer::IBuffer() {
    RValue_SetUndefined(&m_scratch);
}

IBuffer::~IBuffer() {
    ReleaseScratch(&m_scratch);
    // m_pData may point some bytes into the block to meet the alignment, so the raw pointer is the
    // one that goes back to the memory manager. A borrowed block is left to its owner.
    if (m_ownsData && m_pRawBlock != nullptr) QX_FREE(m_pRawBlock);
    m_pRawBlock = nullptr;
    m_pData = nullptr;
    m_size = 0;
    m_rawSize = 0;
    m_usedSize = 0;
}

int32_t IBuffer::WriteString(const char* text) {
    // A missing text still takes a field, so that a reader stays in step.
    static const char kMissingText[] = "\x04";
    ReleaseScratch(&m_scratch);
    QxCreateString(&m_scratch, text != nullptr ? text : kMissingText);
    // Write is virtual, so a kind of buffer that replaces it also decides how this text is stored.
    int32_t result = Write(BUFFER_STRING, &m_scratch);
    ReleaseScratch(&m_scratch);
    return result;
}

char* IBuffer::ReadString() {
    ReleaseScratch(&m_scratch);
    Read(BUFFER_STRING, &m_scratch);
    char* copy = nullptr;
    // The text belongs to the scratch value, so it must be duplicated before the release below. A
    // failed read leaves a number in the scratch, which fails the kind test and gives null.
    if (RValue_Kind(&m_scratch) == VALUE_STRING) copy = QxStrDup(RValue_StringText(&m_scratch));
    ReleaseScratch(&m_scratch);
    return copy;
}

// ---- sizes, alignment and half precision ----

int32_t Buffer_SizeOfType(int32_t dataType) {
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

// Zero and negative alignments give 1, 3 gives 4, and anything above 1024 gives 1024. Align
// depends on the result being a power of two.
int32_t Buffer_RoundAlignment(int32_t alignment) {
    int32_t rounded = 1;
    while (rounded < alignment && rounded < 1024) rounded *= 2;
    return rounded;
}

bool Buffer_SizeFits(int64_t size, int32_t alignment) {
    // The sum is taken in 64 bits, so a size near the limit cannot overflow before the comparison.
    // With alignment 4 the largest size accepted is 2147483647 - 4 = 2147483643.
    return size >= 0 && size + Buffer_RoundAlignment(alignment) <= kBufferMaxRawSize;
}

uint16_t Half_FromFloat(uint32_t f) {
    const uint32_t sign = (f >> 16) & 0x8000u;
    const int32_t exponent = int32_t((f >> 23) & 0xFFu);
    uint32_t mantissa = f & 0x7FFFFFu;
    // Infinity keeps a zero mantissa. For a NaN the 0x200 bit is forced on, since a payload held
    // only in the 13 dropped bits would otherwise leave a zero mantissa and turn the NaN into
    // infinity.
    if (exponent == 0xFF) return uint16_t(sign | 0x7C00u | (mantissa != 0 ? 0x200u | (mantissa >> 13) : 0u));
    const int32_t e = exponent - 127 + 15;
    if (e >= 31) return uint16_t(sign | 0x7C00u);
    // Results too small for a normal half become subnormal: the implicit leading one is made
    // explicit and shifted right by 14 to 24 places. For 2^-24 the float exponent is 103, so e is
    // -9, the shift is 23 and the half is 0x0001. Below 2^-25 only the sign remains. Rounding up
    // from 0x3FF gives 0x400, which is correctly the smallest normal half.
    if (e <= 0) {
        if (e < -10) return uint16_t(sign);
        mantissa |= 0x800000u;
        const int32_t shift = 14 - e;
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1u);
        const uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1u) != 0)) ++half;
        return uint16_t(sign | half);
    }
    // The 13 dropped bits decide the rounding, and a tie goes to the even result: 0x3F801000 lies
    // halfway and stays 0x3C00, while 0x3F803000 goes from 0x3C01 up to 0x3C02. For 65520 the half
    // 0x7BFF rounds up to 0x7C00, infinity.
    uint32_t half = (uint32_t(e) << 10) | (mantissa >> 13);
    const uint32_t rest = mantissa & 0x1FFFu;
    // A carry out of the mantissa steps the exponent, up to infinity.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u) != 0)) ++half;
    return uint16_t(sign | half);
}

uint32_t Half_ToFloat(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 0x1Fu;
    uint32_t mantissa = h & 0x3FFu;
    if (exponent == 0x1F) return sign | 0x7F800000u | (mantissa << 13);
    if (exponent == 0) {
        if (mantissa == 0) return sign;
        // A subnormal half is a normal float, so the mantissa is shifted until its leading one
        // reaches bit 10, lowering the exponent each time. For 0x0001 that takes ten shifts, e
        // ends at -24 and the float exponent field is 103, which is 2^-24. The zero case must
        // leave earlier or the loop would not end.
        int32_t e = -14;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --e;
        }
        mantissa &= 0x3FFu;
        return sign | (uint32_t(e + 127) << 23) | (mantissa << 13);
    }
    return sign | ((exponent - 15 + 127) << 23) | (mantissa << 13);
}

namespace {
float BitsToFloat(uint32_t bits) {
    float f;
    // Copying the bytes reinterprets the pattern without breaking the aliasing rules, as a pointer
    // cast would.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
uint32_t FloatToBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}
} // namespace

uint16_t Half_Add(uint16_t a, uint16_t b) {
    return Half_FromFloat(FloatToBits(BitsToFloat(Half_ToFloat(a)) + BitsToFloat(Half_ToFloat(b))));
}

// Two 11-bit significands give a product of at most 22 bits, which a float holds exactly, so the
// only rounding is the one in Half_FromFloat.
uint16_t Half_Multiply(uint16_t a, uint16_t b) {
    return Half_FromFloat(FloatToBits(BitsToFloat(Half_ToFloat(a)) * BitsToFloat(Half_ToFloat(b))));
}

// ---- copies ----

namespace {

// The % operator takes the sign of the value, so a negative remainder is moved up by one size: -3
// with size 10 gives 7. The size must be above 0, which callers check first.
int64_t Modulo(int64_t value, int64_t size) {
    int64_t r = value % size;
    return r < 0 ? r + size : r;
}

// The shared body of the memory copies: count bytes from source[s] to target[d], in pieces at the
// ends of either block when it wraps. *used (when given) follows each piece. Returns d after the copy.
int64_t CopyPieces(uint8_t* target, int64_t targetSize, int64_t d, const uint8_t* source, int64_t sourceSize,
                   int64_t s, int64_t count, bool wrapTarget, bool wrapSource, int32_t* used) {
    // A side that wraps must start below its size, or the piece would not be positive; a side that
    // does not wrap must already have its count cut to fit. With a wrapping target of 10 bytes, d
    // = 8 and count = 5, the pieces are 2 and 3 bytes and the result is 3.
    while (count > 0) {
        int64_t piece = count;
        if (wrapSource) piece = std::min(piece, sourceSize - s);
        if (wrapTarget) piece = std::min(piece, targetSize - d);
        // Source and target may be the same block, so each piece is moved in a way that allows
        // overlap.
        std::memmove(target + d, source + s, size_t(piece));
        d += piece;
        s += piece;
        count -= piece;
        // This must come before the offsets return to 0: a piece that ends at the end of the
        // target then marks the whole target as used, and later pieces at the front cannot lower
        // that.
        if (used != nullptr) *used = int32_t(std::min<int64_t>(targetSize, std::max<int64_t>(*used, d)));
        if (wrapSource && s == sourceSize) s = 0;
        if (wrapTarget && d == targetSize) d = 0;
    }
    return d;
}

// Source side of a copy: the start and the count, clamped or wrapped.
bool PrepareSource(int32_t memorySize, int32_t sourceOffset, int32_t* count, bool wrapSource, int64_t* start) {
    if (memorySize <= 0) return false;
    if (*count < 0) *count = memorySize;
    // Without wrapping, an offset past the end becomes the last byte instead of failing: 8 bytes
    // of memory, offset 20 and count 4 give start 7 and count 1. With wrapping the count is not
    // cut, so it may run over the source several times.
    if (wrapSource) {
        *start = Modulo(sourceOffset, memorySize);
    } else {
        *start = std::clamp<int64_t>(sourceOffset, 0, memorySize - 1);
        *count = int32_t(std::min<int64_t>(*count, memorySize - *start));
    }
    return true;
}

} // namespace

int32_t Buffer_CopyFromMemory(IBuffer* buffer, const void* memory, int32_t memorySize, int32_t sourceOffset,
                              int32_t count, int32_t destinationOffset, bool grow, bool wrapDestination,
                              bool wrapSource) {
    if (buffer == nullptr || memory == nullptr) return -1;
    int64_t s = 0;
    if (!PrepareSource(memorySize, sourceOffset, &count, wrapSource, &s)) return -1;
    int64_t d = std::max(destinationOffset, 0);
    bool wrap = false;
    // Growth needs both the flag and a grow buffer; otherwise the copy is cut or wrapped inside
    // the present capacity. The block is enlarged to exactly the end of the copy, without
    // doubling.
    if (grow && buffer->m_type == BUFFER_GROW) {
        if (d + count > buffer->m_size) {
            if (!Buffer_SizeFits(d + count, buffer->m_alignment)) return -1;
            buffer->Resize(int32_t(d + count));
        }
    } else {
        if (buffer->m_size <= 0) return -1;
        if (wrapDestination) {
            d = Modulo(destinationOffset, buffer->m_size);
            wrap = true;
        } else {
            if (d >= buffer->m_size) return -1;
            count = int32_t(std::min<int64_t>(count, buffer->m_size - d));
        }
    }
    return int32_t(CopyPieces(buffer->m_pData, buffer->m_size, d, static_cast<const uint8_t*>(memory), memorySize,
                              s, count, wrap, wrapSource, &buffer->m_usedSize));
}

int32_t Buffer_CopyElements(void* target, int32_t targetSize, const void* source, int32_t sourceSize,
                            int32_t sourceOffset, int32_t count, int32_t targetOffset, bool wrapTarget,
                            bool wrapSource) {
    if (target == nullptr || source == nullptr || targetSize <= 0) return -1;
    int64_t s = 0;
    if (!PrepareSource(sourceSize, sourceOffset, &count, wrapSource, &s)) return -1;
    int64_t d;
    if (wrapTarget) {
        d = Modulo(targetOffset, targetSize);
    } else {
        d = std::max(targetOffset, 0);
        if (d >= targetSize) return -1;
        count = int32_t(std::min<int64_t>(count, targetSize - d));
    }
    return int32_t(CopyPieces(static_cast<uint8_t*>(target), targetSize, d, static_cast<const uint8_t*>(source),
                              sourceSize, s, count, wrapTarget, wrapSource, nullptr));
}

// ---- construction ----

IBuffer::IBuffer(int32_t size, int32_t type, int32_t alignment) {
    RValue_SetUndefined(&m_scratch);
    m_alignment = Buffer_RoundAlignment(alignment);
    m_type = type;
    // Leaving here keeps the member defaults, with no block and size 0, but the type and alignment
    // are already set, so a grow buffer can still be enlarged later.
    if (!Buffer_SizeFits(size, m_alignment)) return;
    // The extra alignment bytes leave room to slide the data start up to an aligned address. If
    // the block begins at 0x1008 and the alignment is 16, the data starts 8 bytes in, at 0x1010.
    m_rawSize = size + m_alignment;
    m_pRawBlock = QX_CALLOC(uint64_t(m_rawSize));
    uintptr_t raw = reinterpret_cast<uintptr_t>(m_pRawBlock);
    m_pData = static_cast<uint8_t*>(m_pRawBlock) + (Align(raw, m_alignment) - raw);
    m_size = size;
}

IBuffer::IBuffer(void* memory, int32_t size, int32_t type, int32_t alignment, bool owns) {
    RValue_SetUndefined(&m_scratch);
    // The block is used as it stands, without aligning its address, so the alignment governs only
    // positions. The used size stays 0, so a CopyOut without wrap gives an empty block until
    // something is written. When owns is set, the block must come from the memory manager, because
    // it is freed there.
    m_pRawBlock = memory;
    m_pData = static_cast<uint8_t*>(memory);
    m_size = memory != nullptr ? std::max(size, 0) : 0;
    m_rawSize = m_size;
    m_alignment = Buffer_RoundAlignment(alignment);
    m_type = type;
    m_ownsData = owns;
}

// ---- positional operations ----

namespace {

// A value converted to the bytes of a data type.
struct Encoded {
    uint8_t bytes[8];
    // For numbers this points into the record itself, so an Encoded is passed by pointer: a copy
    // would still refer to the bytes of the first one. For text it points at the characters of the
    // value, which must outlive the record.
    const uint8_t* data = bytes;
    int64_t size = 0;
};

template <typename T>
void Put(Encoded* e, T value) {
    std::memcpy(e->bytes, &value, sizeof value); // little-endian host
    e->size = sizeof value;
}

bool Encode(int32_t dataType, const RValue* value, Encoded* e) {
    switch (dataType) {
    case BUFFER_U8:
    case BUFFER_S8:
        // Signed and unsigned bytes share the low 8 bits of the integer, and the sign matters only
        // when read back: 300 is stored as 44, and -1 as 255, which Decode turns into -1 again for
        // BUFFER_S8.
        Put(e, uint8_t(QxGetInt32(value, 0)));
        return true;
    case BUFFER_U16:
        Put(e, uint16_t(QxGetUint32(value, 0)));
        return true;
    case BUFFER_S16:
        Put(e, uint16_t(QxGetInt32(value, 0)));
        return true;
    case BUFFER_U32:
        Put(e, QxGetUint32(value, 0));
        return true;
    case BUFFER_S32:
        Put(e, QxGetInt32(value, 0));
        return true;
    case BUFFER_F16:
        Put(e, Half_FromFloat(FloatToBits(float(QxGetReal(value, 0)))));
        return true;
    case BUFFER_F32:
        Put(e, QxGetFloat(value, 0));
        return true;
    case BUFFER_F64:
        Put(e, QxGetReal(value, 0));
        return true;
    case BUFFER_BOOL:
        Put(e, uint8_t(QxGetBool(value, 0) ? 1 : 0));
        return true;
    case BUFFER_U64:
        Put(e, RValue_ToInt64(value));
        return true;
    case BUFFER_STRING:
    case BUFFER_TEXT: {
        const char* text = QxGetString(value, 0);
        if (text == nullptr) return false;
        e->data = reinterpret_cast<const uint8_t*>(text);
        e->size = int64_t(std::strlen(text)) + (dataType == BUFFER_STRING ? 1 : 0);
        return true;
    }
    default:
        return false;
    }
}

template <typename T>
T Get(const uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

void Decode(int32_t dataType, const uint8_t* b, RValue* out) {
    switch (dataType) {
    case BUFFER_U8:
    case BUFFER_BOOL:
        RValue_SetInt32(out, b[0]);
        break;
    case BUFFER_S8:
        RValue_SetInt32(out, int8_t(b[0]));
        break;
    case BUFFER_U16:
        RValue_SetInt32(out, Get<uint16_t>(b));
        break;
    case BUFFER_S16:
        RValue_SetInt32(out, Get<int16_t>(b));
        break;
    case BUFFER_U32:
        // An unsigned 32-bit value can exceed the int32 range, so it goes out as an int64 and
        // 4294967295 stays positive.
        RValue_SetInt64(out, Get<uint32_t>(b));
        break;
    case BUFFER_S32:
        RValue_SetInt32(out, Get<int32_t>(b));
        break;
    case BUFFER_F16:
        RValue_SetReal(out, double(BitsToFloat(Half_ToFloat(Get<uint16_t>(b)))));
        break;
    case BUFFER_F32:
        RValue_SetReal(out, double(Get<float>(b)));
        break;
    case BUFFER_F64:
        RValue_SetReal(out, Get<double>(b));
        break;
    case BUFFER_U64:
        RValue_SetInt64(out, Get<int64_t>(b));
        break;
    default:
        break;
    }
}

// The text from data[start] up to a zero byte or end, as a string value.
void ReadText(const uint8_t* data, int64_t start, int64_t end, RValue* out, int64_t* length) {
    // The search is bounded by end because stored text may lack a zero. The copy below then adds
    // the terminator that creating the string needs.
    const void* zero = std::memchr(data + start, 0, size_t(end - start));
    *length = zero != nullptr ? static_cast<const uint8_t*>(zero) - (data + start) : end - start;
    char* text = static_cast<char*>(QX_MALLOC(uint64_t(*length) + 1));
    std::memcpy(text, data + start, size_t(*length));
    text[*length] = '\0';
    QxCreateString(out, text);
    QX_FREE(text);
}

bool IsStringType(int32_t dataType) {
    return dataType == BUFFER_STRING || dataType == BUFFER_TEXT;
}

} // namespace

void IBuffer::Pad() {
    // In a wrap buffer the alignment follows the continuous stream of bytes, not the index in the
    // block, so the phase is added before rounding and taken off again. With size 10, alignment 4,
    // phase 0 and position 9, padding reaches 12; one lap is removed, leaving position 2 and phase
    // 2, and 2 + 2 is again a multiple of 4.
    int64_t padded = int64_t(Align(uint64_t(int64_t(m_position) + m_wrapPhase), m_alignment)) - m_wrapPhase;
    if (m_type == BUFFER_WRAP && m_size > 0 && padded >= m_size) {
        int64_t laps = padded / m_size;
        m_wrapPhase = int32_t((m_wrapPhase + laps * m_size) % m_alignment);
        padded -= laps * m_size;
    }
    m_position = int32_t(std::min<int64_t>(padded, INT32_MAX));
}

void IBuffer::NoteUsed(int64_t end) {
    // The mark only rises here and stops at the capacity, so callers may pass an end beyond the
    // buffer, as Poke does when it wraps.
    m_usedSize = int32_t(std::min<int64_t>(m_size, std::max<int64_t>(m_usedSize, end)));
}

int32_t IBuffer::Write(int32_t dataType, const RValue* value) {
    Pad();
    // Pad has brought the position of a non-empty wrap buffer below its size, so of the wrap
    // buffers only an empty one stops here.
    if (m_position >= m_size && m_type != BUFFER_GROW) return BUFFER_FULL;
    Encoded e;
    // The value is encoded before any growth, so one that cannot be converted does not enlarge the
    // buffer.
    if (!Encode(dataType, value, &e)) return BUFFER_ERROR;
    const int64_t end = int64_t(m_position) + e.size;
    if (end > m_size && m_type != BUFFER_WRAP) {
        if (m_type != BUFFER_GROW || !Buffer_SizeFits(end, m_alignment)) return BUFFER_FULL;
        // An empty buffer starts from 4, since doubling 0 would never end. A size of 10 that must
        // hold 45 bytes goes 20, 40, 80.
        int64_t grown = m_size > 0 ? m_size : 4;
        while (grown < end) grown *= 2;
        // Doubling stops at the largest block; the value still fits there.
        grown = std::min<int64_t>(grown, kBufferMaxRawSize - m_alignment);
        Resize(int32_t(grown));
    }
    if (end <= m_size) {
        std::memcpy(m_pData + m_position, e.data, size_t(e.size));
        m_position = int32_t(end);
        if (m_type == BUFFER_WRAP && m_position == m_size) {
            m_position = 0;
            m_wrapPhase = int32_t((int64_t(m_wrapPhase) + m_size) % m_alignment);
        }
    } else {
        // Each pass over the end moves the phase on by the size. With size 10, alignment 4 and
        // phase 0, four bytes written at 8 land in 8, 9, 0 and 1, leaving position 2 and phase 2,
        // so the next Pad adds nothing.
        for (int64_t i = 0; i < e.size; ++i) {
            m_pData[m_position++] = e.data[i];
            if (m_position == m_size) {
                m_position = 0;
                m_wrapPhase = int32_t((int64_t(m_wrapPhase) + m_size) % m_alignment);
            }
        }
    }
    NoteUsed(m_position);
    return BUFFER_OK;
}

int32_t IBuffer::Read(int32_t dataType, RValue* out) {
    RValue_SetReal(out, 0.0);
    Pad();
    if (int64_t(m_size) - m_position <= 0) {
        RValue_SetReal(out, BUFFER_READ_FAILED);
        return BUFFER_ERROR;
    }
    if (IsStringType(dataType)) {
        int64_t length = 0;
        ReadText(m_pData, m_position, m_size, out, &length);
        // The extra one steps over the terminating zero. If none was found, the position ends one
        // past the capacity, and a further read from a buffer that does not wrap fails.
        m_position = int32_t(m_position + length + 1);
        return BUFFER_OK;
    }
    const int32_t n = Buffer_SizeOfType(dataType);
    if (n == 0 || (int64_t(m_position) + n > m_size && m_type != BUFFER_WRAP)) {
        RValue_SetReal(out, BUFFER_READ_FAILED);
        return BUFFER_ERROR;
    }
    uint8_t bytes[8];
    if (int64_t(m_position) + n <= m_size) {
        std::memcpy(bytes, m_pData + m_position, size_t(n));
        m_position += n;
        if (m_type == BUFFER_WRAP && m_position == m_size) {
            m_position = 0;
            m_wrapPhase = int32_t((int64_t(m_wrapPhase) + m_size) % m_alignment);
        }
    } else {
        for (int32_t i = 0; i < n; ++i) {
            bytes[i] = m_pData[m_position++];
            if (m_position == m_size) {
                m_position = 0;
                m_wrapPhase = int32_t((int64_t(m_wrapPhase) + m_size) % m_alignment);
            }
        }
    }
    Decode(dataType, bytes, out);
    return BUFFER_OK;
}

int32_t IBuffer::Seek(int32_t base, int32_t offset) {
    switch (base) {
    case 0:
        // The position is not held to the capacity: a grow buffer enlarges on the next write
        // there, while a fixed one reports that it is full.
        m_position = std::max(offset, 0);
        m_wrapPhase = 0;
        break;
    case 2:
        m_position = m_size - std::min(std::max(offset, 0), m_size);
        m_wrapPhase = 0;
        break;
    case 1: {
        int64_t p = int64_t(m_position) + offset;
        if (m_type == BUFFER_WRAP) {
            if (m_size <= 0) {
                m_position = 0;
                break;
            }
            int64_t phase = m_wrapPhase;
            if (p < 0) {
                // Going back, laps is the distance below 0 rounded up to whole sizes, and the
                // phase drops by the size per lap; adding the complement keeps it from going
                // negative. With size 10, alignment 4, position 2, phase 2 and offset -5, p is -3,
                // one lap gives position 7 and phase (2 + 2) % 4 = 0.
                int64_t laps = (-p + m_size - 1) / m_size;
                phase = (phase + laps * (m_alignment - m_size % m_alignment)) % m_alignment;
                p += laps * m_size;
            }
            if (p >= m_size) {
                int64_t laps = p / m_size;
                phase = (phase + laps * m_size) % m_alignment;
                p -= laps * m_size;
            }
            m_wrapPhase = int32_t(phase);
        }
        m_position = int32_t(std::clamp<int64_t>(p, 0, INT32_MAX));
        break;
    }
    default:
        break;
    }
    return m_position;
}

void IBuffer::Peek(int32_t offset, int32_t dataType, RValue* out) {
    if (offset < 0) return;
    const bool text = IsStringType(dataType);
    const int32_t n = Buffer_SizeOfType(dataType);
    if (!text && n == 0) return;
    int64_t at = offset;
    if (m_type == BUFFER_WRAP) {
        if (m_size <= 0) return;
        at = Modulo(offset, m_size);
    } else if (at > int64_t(m_size) - n) {
        return;
    }
    if (text) {
        int64_t length = 0;
        RValue_SetReal(out, 0.0);
        ReadText(m_pData, at, m_size, out, &length);
        return;
    }
    uint8_t bytes[8];
    for (int32_t i = 0; i < n; ++i) {
        bytes[i] = m_pData[at++];
        // Only a wrap buffer goes on reading from byte 0; for the others the range check above
        // ends the loop at the capacity at the latest.
        if (at == m_size) at = 0;
    }
    Decode(dataType, bytes, out);
}

void IBuffer::Poke(int32_t offset, int32_t dataType, const RValue* value) {
    if (offset < 0 || dataType < BUFFER_U8 || dataType > BUFFER_TEXT) return;
    const bool wrap = m_type == BUFFER_WRAP;
    if (wrap && m_size <= 0) return;
    // Single bytes check the offset before the value is converted; wider values convert first.
    const bool byteType = dataType == BUFFER_U8 || dataType == BUFFER_S8;
    if (byteType && !wrap && offset >= m_size) return;
    Encoded e;
    if (!Encode(dataType, value, &e)) return;
    int64_t at = offset;
    if (wrap) {
        at = Modulo(offset, m_size);
    } else if (at > int64_t(m_size) - e.size) {
        return;
    }
    // A poke around the end marks the whole capacity as used: 4 bytes at offset 8 of a 10-byte
    // wrap buffer pass 12, which is cut to 10.
    NoteUsed(at + e.size);
    CopyPieces(m_pData, m_size, at, e.data, e.size, 0, e.size, wrap, false, nullptr);
}

int32_t IBuffer::WriteRaw(int32_t dataType, const void* memory, int32_t count) {
    if (dataType != BUFFER_U8) return BUFFER_BAD_TYPE;
    if (count <= 0) return BUFFER_OK;
    if (memory == nullptr) return BUFFER_ERROR;
    const int64_t end = int64_t(m_position) + count;
    if (end > m_size) {
        if (m_type != BUFFER_GROW || !Buffer_SizeFits(end, m_alignment)) return BUFFER_FULL;
        // Growing to at least twice the size keeps a run of small appends from reallocating each
        // time; a block larger than that sets the size itself.
        int64_t grown = std::max<int64_t>(int64_t(m_size) * 2, end);
        grown = std::min<int64_t>(grown, kBufferMaxRawSize - m_alignment);
        Resize(int32_t(grown));
    }
    std::memcpy(m_pData + m_position, memory, size_t(count));
    m_position = int32_t(end);
    NoteUsed(m_position);
    return BUFFER_OK;
}

int32_t IBuffer::WriteMemory(const void* memory, int32_t elementSize, int32_t count) {
    const int64_t n = int64_t(elementSize) * count;
    if (memory == nullptr || n <= 0 || n > INT32_MAX) return 0;
    const uint8_t* source = static_cast<const uint8_t*>(memory);
    if (m_type == BUFFER_WRAP) {
        if (m_size <= 0) return 0;
        // Seek from the start can leave the position beyond the capacity, and CopyPieces needs a
        // start inside the block.
        const int64_t start = Modulo(m_position, m_size);
        m_position = int32_t(CopyPieces(m_pData, m_size, start, source, n, 0, n, true, false, &m_usedSize));
        return int32_t(n);
    }
    int64_t length = n;
    if (m_type == BUFFER_GROW) {
        if (int64_t(m_position) + n > m_size) {
            if (!Buffer_SizeFits(int64_t(m_position) + n, m_alignment)) return 0;
            Resize(int32_t(m_position + n));
        }
    } else {
        if (m_position >= m_size) return 0;
        // A buffer that cannot grow takes what fits, so the result may be less than was asked and
        // callers should compare it.
        length = std::min<int64_t>(n, int64_t(m_size) - m_position);
    }
    std::memcpy(m_pData + m_position, source, size_t(length));
    m_position = int32_t(m_position + length);
    NoteUsed(m_position);
    return int32_t(length);
}

int32_t IBuffer::ReadMemory(void* memory, int32_t elementSize, int32_t count) {
    const int64_t n = int64_t(elementSize) * count;
    if (memory == nullptr || n <= 0 || n > INT32_MAX) return 0;
    uint8_t* target = static_cast<uint8_t*>(memory);
    if (m_type == BUFFER_WRAP) {
        if (m_size <= 0) return 0;
        const int64_t start = Modulo(m_position, m_size);
        // The target does not wrap, so CopyPieces returns n and the position moves on around the
        // end: size 10, start 8 and n = 5 leave it at 3.
        m_position = int32_t(CopyPieces(target, n, 0, m_pData, m_size, start, n, false, true, nullptr) == n
                                 ? Modulo(start + n, m_size)
                                 : 0);
        return int32_t(n);
    }
    // The limit is the capacity, not the used size, so bytes that were never written can be read
    // too.
    if (m_position >= m_size) return 0;
    const int64_t length = std::min<int64_t>(n, int64_t(m_size) - m_position);
    std::memcpy(target, m_pData + m_position, size_t(length));
    m_position = int32_t(m_position + length);
    return int32_t(length);
}

bool IBuffer::CopyOut(uint8_t** outBlock, int32_t* outSize, int32_t offset, int32_t size, bool wrap) const {
    if (outBlock == nullptr || outSize == nullptr) return false;
    int64_t start = 0;
    int64_t length = 0;
    if (wrap) {
        if (m_size > 0) {
            start = Modulo(offset, m_size);
            length = size < 0 ? m_size : size;
        }
    } else if (m_usedSize > 0) {
        start = std::clamp<int64_t>(offset, 0, m_usedSize - 1);
        length = size < 0 ? m_usedSize : size;
        length = std::min<int64_t>(length, m_usedSize - start);
    }
    // The added byte keeps the request above zero for an empty range. Its content is not set, and
    // the reported size leaves it out.
    uint8_t* block = static_cast<uint8_t*>(QX_MALLOC(uint64_t(length) + 1));
    if (length > 0) CopyPieces(block, length, 0, m_pData, m_size, start, length, false, wrap, nullptr);
    *outBlock = block;
    *outSize = int32_t(length);
    return true;
}

bool IBuffer::WriteAt(const void* memory, int32_t byteCount, int32_t sourceOffset, int32_t count,
                      int32_t destinationOffset) {
    if (memory == nullptr) return false;
    Buffer_CopyFromMemory(this, memory, byteCount, sourceOffset, count, destinationOffset,
                          m_type == BUFFER_GROW || m_size == 0, m_type == BUFFER_WRAP, false);
    return true;
}

int32_t IBuffer::Resize(int32_t newSize) {
    newSize = std::max(newSize, 0);
    if (!Buffer_SizeFits(newSize, m_alignment)) return m_size;
    const int32_t rawSize = newSize + m_alignment;
    void* raw = QX_MALLOC(uint64_t(rawSize));
    uintptr_t address = reinterpret_cast<uintptr_t>(raw);
    uint8_t* data = static_cast<uint8_t*>(raw) + (Align(address, m_alignment) - address);
    const int32_t kept = std::min(m_size, newSize);
    if (kept > 0) std::memcpy(data, m_pData, size_t(kept));
    std::memset(data + kept, 0, size_t(newSize - kept));
    // The old block is released only after its bytes were copied. Pointers taken from Data()
    // before this call are no longer valid if the block was owned; a borrowed one stays with its
    // owner, and the buffer owns the new block from here on.
    if (m_ownsData && m_pRawBlock != nullptr) QX_FREE(m_pRawBlock);
    m_pRawBlock = raw;
    m_rawSize = rawSize;
    m_pData = data;
    m_size = newSize;
    m_ownsData = true;
    // A position equal to the new size also goes back to 0. Writers that grow ask for more than
    // the present position when they have bytes to add, so theirs survives.
    if (m_position >= newSize) {
        m_position = 0;
        m_wrapPhase = 0;
    }
    NoteUsed(m_position);
    m_usedSize = std::min(m_usedSize, newSize);
    return newSize;
}

// ---- fill ----

int32_t IBuffer::Fill(int32_t offset, int32_t size, int32_t dataType, const RValue* value, int32_t stride,
                      bool zeroGaps) {
    if (m_size <= 0 || dataType < BUFFER_U8 || dataType > BUFFER_TEXT) return 0;
    Encoded e;
    if (dataType >= BUFFER_U16 && dataType <= BUFFER_S32) {
        // Types 3 to 6 take the value as a signed 32-bit number, whatever their width.
        const int32_t number = QxGetInt32(value, 0);
        if (dataType <= BUFFER_S16)
            Put(&e, uint16_t(number));
        else
            Put(&e, number);
    } else if (!Encode(dataType, value, &e)) {
        return 0;
    }
    int64_t n = e.size;
    // A stride shorter than the element cuts it, so neighbouring copies do not overlap: a 4-byte
    // value with stride 3 lays down its first 3 bytes each time.
    if (stride > 0 && stride < n) n = stride;

    const bool wrap = m_type == BUFFER_WRAP;
    int64_t start = offset;
    int64_t length = size < 0 ? m_size : size;
    if (wrap) {
        start = Modulo(offset, m_size);
    } else {
        if (offset < 0 || offset >= m_size) return 0;
        length = std::min<int64_t>(length, int64_t(m_size) - start);
    }
    // An element of no bytes (an empty text) would never advance: nothing is laid down.
    if (n <= 0) return int32_t(length);

    const int64_t end = start + length;
    // Writes count bytes (zeros when bytes is null) at region offset at, around the end of a wrap buffer.
    auto put = [&](int64_t at, const uint8_t* bytes, int64_t count) {
        static const uint8_t kZero[64] = {};
        while (count > 0) {
            // The offset passed in keeps counting past the capacity and is reduced only here, so a
            // region longer than a wrap buffer goes around it again.
            const int64_t b = wrap ? Modulo(at, m_size) : at;
            const int64_t piece = std::min<int64_t>(count, int64_t(m_size) - b);
            const int64_t chunk = bytes != nullptr ? piece : std::min<int64_t>(piece, sizeof kZero);
            std::memcpy(m_pData + b, bytes != nullptr ? bytes : kZero, size_t(chunk));
            NoteUsed(b + chunk);
            if (bytes != nullptr) bytes += chunk;
            at += chunk;
            count -= chunk;
        }
    };
    // With alignment 4, offset 1, size 10, one-byte elements and no stride, the region is 1 to 10
    // and copies land at 4 and 8. With zeroGaps, bytes 1 to 3, 5 to 7, and 9 and 10 are cleared.
    // The next place, 12, is past the end, so the result is 0.
    int64_t at = int64_t(Align(uint64_t(start), m_alignment));
    if (zeroGaps) put(start, nullptr, std::min(at, end) - start);
    while (end - at >= n) {
        put(at, e.data, n);
        const int64_t next = stride > 0 ? at + stride : int64_t(Align(uint64_t(at + n), m_alignment));
        if (zeroGaps) put(at + n, nullptr, std::min(next, end) - (at + n));
        at = next;
    }
    return int32_t(std::max<int64_t>(end - at, 0));
}
