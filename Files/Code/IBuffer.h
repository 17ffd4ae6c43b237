// The runner's binary buffer: a block of bytes with a capacity, an alignment, a behaviour type, one
// read and write position and a used size, read and written by typed operations. Typed writes and
// reads first pad the position to the alignment; multi-byte values are little-endian.
//
// IBuffer carries the state every buffer shares and implements every positional operation; they are
// virtual so that a kind of buffer (the byte-only fast buffer) can replace them. It lives in the core
// because values are serialised into buffers and the debugger's messages are written through it; the
// kinds of buffer (Files/Buffer/Buffer.h) and the buffer builtins are built above it.
#pragma once

#include <cstdint>

#include "Files/Value/RValue.h"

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
constexpr int32_t BUFFER_BAD_TYPE = -4;   // a raw or fast-buffer operation given a type but u8

// The largest block a buffer holds: its size plus its alignment stays within int32.
constexpr int64_t kBufferMaxRawSize = INT32_MAX;
// The most bytes one buffer can hold (2 GiB - 1): the ceiling of anything a transform produces.
constexpr int64_t kBufferMaxSize = INT32_MAX;

// Bytes of a data type: 0 for string, text and unknown codes.
int32_t Buffer_SizeOfType(int32_t dataType);
// An alignment rounded up to a power of two from 1 to 1024.
int32_t Buffer_RoundAlignment(int32_t alignment);
// True when a block of size + (rounded) alignment bytes is within int32.
bool Buffer_SizeFits(int64_t size, int32_t alignment);

// IEEE half precision, on bit patterns: round to nearest even, overflow to infinity, NaN kept quiet.
uint16_t Half_FromFloat(uint32_t floatBits);
uint32_t Half_ToFloat(uint16_t halfBits);
uint16_t Half_Add(uint16_t a, uint16_t b);
uint16_t Half_Multiply(uint16_t a, uint16_t b);

class IBuffer;
// Copies count bytes (negative: memorySize) of memory from sourceOffset into the buffer at
// destinationOffset. The source offset is clamped (or, with wrapSource, taken modulo memorySize and
// the copy runs around its end); a grow buffer with grow set is enlarged to hold the copy; otherwise
// the destination is cut at the end of the buffer or, with wrapDestination, runs around it. The used
// size follows each piece. Returns the destination offset after the last byte, or -1 for a null
// buffer or memory, an empty memory, an empty buffer or a start past its end. Safe on job workers
// over buffers they own.
int32_t Buffer_CopyFromMemory(IBuffer* buffer, const void* memory, int32_t memorySize, int32_t sourceOffset,
                              int32_t count, int32_t destinationOffset, bool grow, bool wrapDestination,
                              bool wrapSource);
// The same copy between two plain blocks (no growth, no used size); the target offset after the copy,
// or -1.
int32_t Buffer_CopyElements(void* target, int32_t targetSize, const void* source, int32_t sourceSize,
                            int32_t sourceOffset, int32_t count, int32_t targetOffset, bool wrapTarget,
                            bool wrapSource);

// Inflates size bytes of one zlib stream into a new memory-manager block (the caller frees it) of at
// most limit bytes; *outLength receives its length (0 on failure). The block starts at 8192 bytes, or
// at twice the input when that is larger, and grows by that step or by doubling, whichever is more.
// A stream that is corrupt, ends
// early or would pass limit prints "inflate failed with error:%d %s\n" (or "inflateInit failed with
// error:%d\n") on the main console and gives null.
uint8_t* Buffer_Inflate(const uint8_t* data, int32_t size, int64_t limit, int32_t* outLength);

class IBuffer {
public:
    // An empty buffer: no block, size 0, alignment 1, grow, owning.
    IBuffer();
    // A zero-filled owned block of size bytes aligned to the rounded alignment. A size that is
    // negative or does not fit (Buffer_SizeFits) leaves the buffer empty, with size 0 and no block.
    IBuffer(int32_t size, int32_t type, int32_t alignment);
    // A buffer over an existing block, freed on destruction only when owns is set.
    IBuffer(void* memory, int32_t size, int32_t type, int32_t alignment, bool owns);
    virtual ~IBuffer();
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    // Pads the position, then writes the value as the data type: BUFFER_OK, BUFFER_ERROR or BUFFER_FULL.
    // A grow buffer doubles until the value fits; a wrap buffer writes around its end.
    virtual int32_t Write(int32_t dataType, const RValue* value);
    // Appends count raw bytes at the position (no padding, no wrapping): BUFFER_OK, BUFFER_BAD_TYPE for
    // a type but u8, BUFFER_FULL when a buffer that cannot grow lacks room.
    virtual int32_t WriteRaw(int32_t dataType, const void* memory, int32_t count);
    // Pads the position, then reads the data type into out: BUFFER_OK, or BUFFER_ERROR with out the
    // number -3 when nothing could be read.
    virtual int32_t Read(int32_t dataType, RValue* out);
    // base 0 from the start, 1 from the position, 2 back from the end; returns the new position.
    virtual int32_t Seek(int32_t base, int32_t offset);
    // Reads at offset without padding or moving the position; out is untouched when the offset does
    // not hold a whole value.
    virtual void Peek(int32_t offset, int32_t dataType, RValue* out);
    // Writes at offset without padding or moving the position; nothing when it does not hold the value.
    virtual void Poke(int32_t offset, int32_t dataType, const RValue* value);
    // Reallocates to newSize bytes, keeping the first bytes and zeroing the rest; the buffer owns the
    // new block. A position outside the new size goes back to 0. Returns the size afterwards (the old
    // one when newSize does not fit).
    virtual int32_t Resize(int32_t newSize);

    // ---- whole-buffer transforms ----
    // Two ranges occur. The used range (Base64Encode, Compress): the offset clamped into the used
    // bytes, a negative size meaning all of them, the size cut at the used size. The digest range
    // (MD5, SHA1, CRC32): a negative size means the capacity; a wrap buffer takes the offset modulo
    // its size and reads around its end as often as the size asks; other buffers clamp the offset into
    // the capacity and cut the size there. All offsets and sizes are computed in 64 bits.

    // out becomes the used range as base64 text (standard alphabet, "=" padding).
    virtual void Base64Encode(RValue* out, int32_t offset, int32_t size);
    // Decodes text up to its first "=" or foreign character and copies count of the decoded bytes
    // (negative: all) to destinationOffset, growing a grow (or empty) buffer and wrapping a wrap
    // buffer. False for a null text or one that announces no bytes.
    virtual bool Base64Decode(const char* text, int32_t destinationOffset, int32_t count);
    // out becomes the digest of the digest range as 32 (MD5) or 40 (SHA1) lower-case hex digits. MD5
    // leaves out alone on a buffer of size 0; SHA1 gives the digest of no bytes there.
    virtual void MD5(RValue* out, int32_t offset, int32_t size);
    virtual void SHA1(RValue* out, int32_t offset, int32_t size);
    // out becomes the CRC32_Buffer of the digest range (no final inversion) as a real; 4294967295
    // for no bytes.
    virtual void CRC32(RValue* out, int32_t offset, int32_t size);
    // Copies size bytes from sourceOffset (read up to the capacity, around the end of a wrap source)
    // into destination at destinationOffset, growing a grow (or empty) destination and wrapping a wrap
    // one. With onlyWhenUsed nothing is copied when no used byte lies in the source range.
    virtual void CopyTo(int32_t sourceOffset, int32_t size, IBuffer* destination, int32_t destinationOffset,
                        bool onlyWhenUsed);
    // Lays copies of the value (as the data type; types 3 to 6 from QxGetInt32) over the region of size
    // bytes (negative: the capacity) from offset: each copy on the next multiple of the alignment, or
    // every stride bytes when stride is positive (a stride below the element's size writes only its
    // first stride bytes). With zeroGaps the bytes between copies become zero. Stops when the rest of
    // the region is shorter than one element and returns that rest. Nothing for a buffer of size 0, an
    // unknown type, an element of no bytes, or (except in a wrap buffer) an offset outside.
    virtual int32_t Fill(int32_t offset, int32_t size, int32_t dataType, const RValue* value, int32_t stride,
                         bool zeroGaps);
    // The used range deflated into a new zlib block (header and Adler-32) that the caller frees; null
    // for an empty range or a zlib failure. *outLength receives the compressed length.
    virtual uint8_t* Compress(int32_t offset, int32_t size, int32_t* outLength);
    // The used bytes inflated as one zlib stream into a new block that the caller frees, at most
    // kBufferMaxSize bytes (Buffer_Inflate); null, after printing why, for data that is not zlib.
    virtual uint8_t* Decompress(int32_t* outLength);

    // elementSize * count bytes at the position, without padding; returns the bytes moved.
    int32_t WriteMemory(const void* memory, int32_t elementSize, int32_t count);
    int32_t ReadMemory(void* memory, int32_t elementSize, int32_t count);
    // A range copied into a new memory-manager block (the caller frees it): of the used bytes, or with
    // wrap of the whole capacity around its end. False only for null out arguments.
    bool CopyOut(uint8_t** outBlock, int32_t* outSize, int32_t offset, int32_t size, bool wrap) const;
    // Copies memory in with Buffer_CopyFromMemory, growing a grow (or empty) buffer and wrapping a
    // wrap buffer; false only for null memory.
    bool WriteAt(const void* memory, int32_t byteCount, int32_t sourceOffset, int32_t count,
                 int32_t destinationOffset);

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

protected:
    // Pads the position to the alignment, continuing the padding across the wraps of a wrap buffer.
    void Pad();
    void NoteUsed(int64_t end);
};
