// The runner's binary buffer: a block of bytes with a capacity, an alignment, a behaviour type, one
// read and write position and a used size, read and written by typed operations. Typed writes and
// reads first pad the position to the alignment; multi-byte values are little-endian.
//
// IBuffer carries the state every buffer shares and the string helpers; the positional operations
// are virtual, provided by each kind of buffer. The interface lives in the core because values are
// serialised into buffers and the debugger's messages are written through it; the kinds of buffer
// and the buffer builtins are built above it.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

enum BufferType : int32_t {
    BUFFER_FIXED = 0,
    BUFFER_GROW = 1,
    BUFFER_WRAP = 2,
    BUFFER_FAST = 3,
    BUFFER_VBUFFER = 4,
};

// Data types of the typed operations (the codes scripts pass).
enum BufferDataType : int32_t {
    BUFFER_U8 = 1,
    BUFFER_S8 = 2,
    BUFFER_U16 = 3,
    BUFFER_S16 = 4,
    BUFFER_U32 = 5, // written from QxGetUint32, read back as an int64
    BUFFER_S32 = 6, // written from QxGetInt32, read back as an int32
    BUFFER_F16 = 7,
    BUFFER_F32 = 8,     // written from QxGetFloat, read back as a real
    BUFFER_F64 = 9,     // written from QxGetReal, read back as a real
    BUFFER_BOOL = 10,   // one byte, 1 or 0
    BUFFER_STRING = 11, // the text and its terminating zero, read back as a string
    BUFFER_U64 = 12,    // written from RValue_ToInt64, read back as an int64
    BUFFER_TEXT = 13,   // the text without terminator
};

// Results of the typed operations.
constexpr int32_t BUFFER_OK = 0;
constexpr int32_t BUFFER_ERROR = -1;      // bad data type, a value that gives no text, nothing to read
constexpr int32_t BUFFER_FULL = -2;       // the value does not fit a buffer that cannot grow
constexpr double BUFFER_READ_FAILED = -3; // the number a failed read leaves in its out value

class IBuffer {
public:
    IBuffer();
    virtual ~IBuffer();
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    // Pads the position, then writes the value as the data type: BUFFER_OK, BUFFER_ERROR or BUFFER_FULL.
    virtual int32_t Write(int32_t dataType, const RValue* value) = 0;
    // Pads the position, then reads the data type into out: BUFFER_OK, or BUFFER_ERROR with out the
    // number -3 when nothing could be read.
    virtual int32_t Read(int32_t dataType, RValue* out) = 0;
    // base 0 from the start, 1 from the position, 2 back from the end; returns the new position.
    virtual int32_t Seek(int32_t base, int32_t offset) = 0;

    // Writes the text as a string through the scratch value; a null text is written as the one-byte
    // text 0x04 and its zero.
    int32_t WriteString(const char* text);
    // Reads a string through the scratch value: a copy of its text (free with QxFree), or null when the
    // read gave no string.
    char* ReadString();

    int32_t Position() const { return m_position; }
    uint8_t* Data() const { return m_pData; }
    int32_t UsedSize() const { return m_usedSize; }
    int32_t Size() const { return m_size; }
    int32_t Alignment() const { return m_alignment; }

    void* m_pRawBlock = nullptr; // the allocation that holds the bytes
    int32_t m_rawSize = 0;       // bytes in the raw block
    uint8_t* m_pData = nullptr;  // first byte of the buffer
    int32_t m_size = 0;          // capacity in bytes
    int32_t m_alignment = 1;     // a power of two from 1 to 1024
    int32_t m_type = BUFFER_GROW;
    int32_t m_position = 0;
    int32_t m_usedSize = 0;  // bytes considered written, 0 to m_size
    int32_t m_wrapPhase = 0; // wrap buffers: stream position of byte 0 modulo the alignment
    RValue m_scratch;        // the value typed writes and reads of the helpers go through
    bool m_ownsData = true;
    int32_t m_refCount = 0; // pending asynchronous users
};
