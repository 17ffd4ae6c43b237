/*
 * Keeps a growable byte buffer with one position shared by reads and writes, and builds
 * length-prefixed records, zlib sections, file output and hex text on it. Writes pass through Grow
 * for room and reads are bounded by BytesLeft, so a caller has to rewind before reading back what
 * it wrote. The storage is either owned, and released through MemoryManager, or borrowed, and then
 * left for its owner to free. The size field counts storage, not bytes written: growth by doubling
 * can leave it past the last byte written.
 */
#include "Files/Support/Support_Stream.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <zlib.h>

#include "Files/Base/Console.h"
#include "Platform/MemoryManager.h"

static_assert(std::endian::native == std::endian::little, "stored forms are written with memcpy");

namespace {

// Serves both as the largest piece of input handed to zlib at once and as the size of the output
// buffer on the stack.
constexpr int64_t kZlibWindow = 16384;

// A position past the end is legal after a seek and counts as nothing left, so readers never see a
// negative count.
int64_t BytesLeft(const Stream* s) {
    if (s->data == nullptr || s->position >= s->size) return 0;
    return s->size - s->position;
}

// Makes room for needed bytes behind the position. A borrowed stream moves into memory of its own.
bool Grow(Stream* s, int64_t needed) {
    if (needed <= 0) return true;
    // This test also passes for a borrowed stream, so a write that fits goes straight into the
    // lender's memory; the private copy is made when more room is needed.
    if (s->data != nullptr && s->position <= s->size && s->size - s->position >= needed) return true;
    // The sum below must not overflow; the setters keep the position at 0 or above, which makes
    // this subtraction valid.
    if (needed > std::numeric_limits<int64_t>::max() - s->position) return false;
    const int64_t want = s->position + needed;
    // Doubling keeps repeated small writes cheap, and want takes over where doubling falls short.
    // With size 100, position 90 and 20 bytes needed, want is 110 and the new size 200; with
    // position 250 and 4 needed, it is 254.
    int64_t newSize = s->size > std::numeric_limits<int64_t>::max() / 2 ? want : s->size * 2;
    if (newSize < want) newSize = want;

    uint8_t* grown;
    if (s->borrowed) {
        grown = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(newSize), __FILE__, __LINE__, true));
        if (grown == nullptr) return false;
        // A borrowed stream may hold no data, for example after Stream_Free, which leaves the
        // borrowed flag set.
        if (s->data != nullptr && s->size > 0) memcpy(grown, s->data, size_t(s->size));
        s->borrowed = false;
    } else {
        grown = static_cast<uint8_t*>(MemoryManager::Realloc(s->data, uint64_t(newSize), __FILE__, __LINE__));
        if (grown == nullptr) return false;
        // Clears the new tail, so a gap left by seeking past the end reads as zeros and so does
        // the unused storage behind the last write.
        memset(grown + s->size, 0, size_t(newSize - s->size));
    }
    s->data = grown;
    s->size = newSize;
    return true;
}

// Reads exactly n bytes or nothing.
bool ReadExact(Stream* s, void* out, int64_t n) {
    if (BytesLeft(s) < n) return false;
    memcpy(out, s->data + s->position, size_t(n));
    s->position += n;
    return true;
}

// Leaves position and the borrowed flag as they were; callers that reuse the stream set them
// afterwards.
void ReleaseData(Stream* s) {
    if (!s->borrowed && s->data != nullptr) MemoryManager::Free(s->data);
    s->data = nullptr;
    s->size = 0;
}

// Adds a signed offset to a position or size and clamps the result to 0 and the int64 maximum: 10
// with offset -25 gives 0.
int64_t Saturate(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : 0;
    return r < 0 ? 0 : r;
}

// The product is widened to 64 bits before multiplying, because zlib passes two 32-bit factors.
voidpf ZAlloc(voidpf, uInt items, uInt size) {
    return MemoryManager::Alloc(uint64_t(items) * size, __FILE__, __LINE__, true);
}

void ZFree(voidpf, voidpf p) {
    MemoryManager::Free(p);
}

} // namespace

// Overwrites the fields without releasing anything, so the stream must not own a block at this
// point. If the allocation fails, the stream is left empty with size 0.
void Stream_Init(Stream* s, int64_t size) {
    s->borrowed = false;
    s->position = 0;
    s->data = nullptr;
    s->size = 0;
    if (size > 0) {
        s->data = static_cast<uint8_t*>(MemoryManager::Realloc(nullptr, uint64_t(size), __FILE__, __LINE__));
        if (s->data != nullptr) s->size = size;
    }
}

void Stream_Free(Stream* s) {
    ReleaseData(s);
}

// The stream object itself must come from new, as those of Stream_ReadStream and
// Stream_ZDecompress do.
void Stream_Delete(Stream* s) {
    if (s == nullptr) return;
    ReleaseData(s);
    delete s;
}

void Stream_Wrap(Stream* s, void* data, int64_t size) {
    // Wrapping the block the stream already holds must not free it first. The stream gives up
    // ownership in that case, and freeing the block falls to the caller.
    if (s->data != data) ReleaseData(s);
    s->borrowed = true;
    s->data = static_cast<uint8_t*>(data);
    s->size = data != nullptr && size > 0 ? size : 0;
    s->position = 0;
}

int32_t Stream_GetSize(const Stream* s) {
    return int32_t(s->size);
}
int64_t Stream_GetPosition(const Stream* s) {
    return s->position;
}
void Stream_SetPosition(Stream* s, int64_t position) {
    s->position = position < 0 ? 0 : position;
}
uint8_t* Stream_GetData(const Stream* s) {
    return s->data;
}

// Origins 0, 1 and 2 count from the start, the position and the end; another origin changes
// nothing. Seeking past the end is allowed: reads there give nothing, and a later write grows the
// storage over the gap.
int64_t Stream_Seek(Stream* s, int64_t offset, int origin) {
    switch (origin) {
    case 0:
        s->position = offset < 0 ? 0 : offset;
        break;
    case 1:
        s->position = Saturate(s->position, offset);
        break;
    case 2:
        s->position = Saturate(s->size, offset);
        break;
    default:
        break;
    }
    return s->position;
}

// Writes all n bytes or none: 0 means the position and contents are unchanged.
int64_t Stream_WriteBytes(Stream* s, const void* bytes, int64_t n) {
    if (bytes == nullptr || n < 1) return 0;
    if (!Grow(s, n)) return 0;
    memmove(s->data + s->position, bytes, size_t(n));
    s->position += n;
    return n;
}

// Makes room without moving the position. The storage may move, so a pointer taken from
// Stream_GetData earlier must be fetched again.
int64_t Stream_Reserve(Stream* s, int64_t n) {
    if (n < 1) return 0;
    return Grow(s, n) ? n : 0;
}

int64_t Stream_WriteInt32(Stream* s, int32_t value) {
    return Stream_WriteBytes(s, &value, 4);
}
int64_t Stream_WriteInt64(Stream* s, int64_t value) {
    return Stream_WriteBytes(s, &value, 8);
}
int64_t Stream_WriteDouble(Stream* s, double value) {
    return Stream_WriteBytes(s, &value, 8);
}

// A bool takes four bytes, matching Stream_ReadBool, which reads an int32 and accepts any nonzero
// value as true.
int64_t Stream_WriteBool(Stream* s, bool value) {
    const uint8_t bytes[4] = {uint8_t(value ? 1 : 0), 0, 0, 0};
    return Stream_WriteBytes(s, bytes, 4);
}

// Stores a 4-byte length and then the characters without a terminator: "abc" takes 7 bytes. Null
// is stored like an empty text, as a length of 0, and returns 4.
int64_t Stream_WriteString(Stream* s, const char* text) {
    const size_t length = text != nullptr ? strlen(text) : 0;
    if (length > std::numeric_limits<uint32_t>::max()) return 0;
    // Room for the whole record first, so a failed growth leaves no half-written text behind.
    if (!Grow(s, int64_t(4 + length))) return 0;
    const uint32_t stored = uint32_t(length);
    Stream_WriteBytes(s, &stored, 4);
    Stream_WriteBytes(s, text, int64_t(length));
    return int64_t(4 + length);
}

// Unlike the fixed-size readers, this one delivers what is left when fewer than n bytes remain,
// and returns that count.
int64_t Stream_ReadBytes(Stream* s, void* buffer, int64_t n) {
    if (buffer == nullptr || n < 1) return 0;
    const int64_t left = BytesLeft(s);
    const int64_t count = n < left ? n : left;
    if (count == 0) return 0;
    memcpy(buffer, s->data + s->position, size_t(count));
    s->position += count;
    return count;
}

// With fewer than 4 bytes left the result is 0 and the position stays, so a caller cannot tell
// this from a stored 0 by the value alone.
int32_t Stream_ReadInt32(Stream* s) {
    int32_t v = 0;
    return ReadExact(s, &v, 4) ? v : 0;
}

int64_t Stream_ReadInt64(Stream* s) {
    int64_t v = 0;
    return ReadExact(s, &v, 8) ? v : 0;
}

double Stream_ReadDouble(Stream* s) {
    double v = 0;
    return ReadExact(s, &v, 8) ? v : 0.0;
}

bool Stream_ReadBool(Stream* s) {
    return Stream_ReadInt32(s) != 0;
}

// Returns a block from MemoryManager that the caller must free. A stored length of 0 gives null
// with the position already past the length field, so an empty text comes back as null.
char* Stream_ReadString(Stream* s) {
    uint32_t length = 0;
    if (!ReadExact(s, &length, 4) || length == 0) return nullptr;
    const int64_t left = BytesLeft(s);
    // The length comes from the data, so it is cut to what the stream holds: a length of 50 with 8
    // bytes left yields 8 characters.
    const int64_t count = int64_t(length) < left ? int64_t(length) : left;
    char* text = static_cast<char*>(MemoryManager::Alloc(uint64_t(count) + 1, __FILE__, __LINE__, true));
    if (text == nullptr) return nullptr;
    if (count > 0) memcpy(text, s->data + s->position, size_t(count));
    s->position += count;
    return text;
}

// Steps over a length-prefixed record without reading it, stopping at the end if the length runs
// past it. A missing length field leaves the position alone.
int64_t Stream_SkipBlock(Stream* s) {
    uint32_t length = 0;
    if (!ReadExact(s, &length, 4)) return s->position;
    const int64_t left = BytesLeft(s);
    s->position += int64_t(length) < left ? int64_t(length) : left;
    return s->position;
}

// With n of 0 the whole source is copied from its first byte, whatever its position, and borrow is
// ignored; otherwise up to n bytes are taken from the source's position.
int64_t Stream_CopyFrom(Stream* s, Stream* source, int64_t n, bool borrow) {
    if (source == nullptr || source == s || n < 0) return 0;
    if (n == 0) {
        int64_t written = 0;
        if (source->data != nullptr && source->size > 0) {
            written = Stream_WriteBytes(s, source->data, source->size);
            if (written == 0) return 0;
        }
        source->position = source->size;
        return written;
    }
    const int64_t left = BytesLeft(source);
    const int64_t count = n < left ? n : left;
    // The borrowed view points into the source's storage, so it holds only while that block is
    // neither freed nor moved by growth. Its position starts at the end, and reading it requires a
    // rewind.
    if (borrow) {
        ReleaseData(s);
        s->borrowed = true;
        s->data = count > 0 ? source->data + source->position : nullptr;
        s->size = count;
        s->position = count;
        source->position += count;
        return count;
    }
    if (count == 0) return 0;
    const int64_t written = Stream_WriteBytes(s, source->data + source->position, count);
    source->position += written;
    return written;
}

// Returns a new stream with its own copy, rewound, which the caller deletes. A missing or zero
// length gives an empty stream; null means the copy could not be stored.
Stream* Stream_ReadStream(Stream* s) {
    uint32_t length = 0;
    ReadExact(s, &length, 4);
    const int64_t left = BytesLeft(s);
    const int64_t count = int64_t(length) < left ? int64_t(length) : left;
    Stream* out = new Stream;
    Stream_Init(out, 0);
    if (count > 0) {
        if (Stream_WriteBytes(out, s->data + s->position, count) != count) {
            Stream_Delete(out);
            return nullptr;
        }
        s->position += count;
        out->position = 0;
    }
    return out;
}

Stream* Stream_ZDecompress(Stream* s) {
    const int64_t start = s->position;
    uint32_t length = 0;
    ReadExact(s, &length, 4);
    g_MainConsole->Output("ZDecompressStream %d\n", int(length));
    // The length comes from the data: a section reaching past the end is truncated, not read.
    if (int64_t(length) > BytesLeft(s)) {
        // Back to the length field, so a refused section leaves the position where the caller had
        // it.
        s->position = start;
        return nullptr;
    }
    const uint8_t* in = length > 0 ? s->data + s->position : nullptr;
    int64_t inLeft = length;
    // The section is consumed before decompression, so the position lands behind it even when
    // inflate fails or stops ahead of the padding.
    s->position += length;

    // zlib reads next_in, avail_in and opaque during inflateInit, so they must be zeroed
    // beforehand.
    z_stream zs{};
    zs.zalloc = ZAlloc;
    zs.zfree = ZFree;
    if (inflateInit(&zs) != Z_OK) return nullptr;

    Stream* out = new Stream;
    Stream_Init(out, 0);
    uint8_t window[kZlibWindow];
    int ret = Z_OK;
    bool failed = false;
    while (ret != Z_STREAM_END && !failed) {
        if (inLeft == 0) { // the data ended before the compressed stream did
            failed = true;
            break;
        }
        const int64_t chunk = inLeft < kZlibWindow ? inLeft : kZlibWindow;
        zs.next_in = const_cast<Bytef*>(in);
        zs.avail_in = uInt(chunk);
        in += chunk;
        inLeft -= chunk;
        // A completely filled window may mean more output is waiting for the same input, so
        // inflate runs again before the next piece is fed. A partly filled window means this piece
        // is used up.
        do {
            zs.next_out = window;
            zs.avail_out = uInt(kZlibWindow);
            ret = inflate(&zs, Z_NO_FLUSH);
            if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR) {
                failed = true;
                break;
            }
            const int64_t produced = kZlibWindow - int64_t(zs.avail_out);
            if (produced > 0 && Stream_WriteBytes(out, window, produced) != produced) {
                failed = true;
                break;
            }
        } while (zs.avail_out == 0 && ret != Z_STREAM_END);
    }
    inflateEnd(&zs);
    if (failed) {
        Stream_Delete(out);
        return nullptr;
    }
    g_MainConsole->Output("Done ZDecompressStream\n");
    out->position = 0;
    return out;
}

// Compresses the source from its first byte through size, ignoring its position, and appends a
// length-prefixed section at the destination's position. Packing into a separate stream first
// means a failure leaves no partial section in the destination.
bool Stream_ZCompress(Stream* destination, Stream* source) {
    z_stream zs{};
    zs.zalloc = ZAlloc;
    zs.zfree = ZFree;
    if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) return false;

    Stream packed;
    Stream_Init(&packed, 0);
    const uint8_t* in = source->data;
    int64_t inLeft = source->data != nullptr ? source->size : 0;
    uint8_t window[kZlibWindow];
    bool failed = false;
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH && !failed) {
        const int64_t chunk = inLeft < kZlibWindow ? inLeft : kZlibWindow;
        inLeft -= chunk;
        // The last piece carries Z_FINISH: 40000 bytes go in as 16384, 16384 and 7232. An empty
        // source still makes one pass and yields a valid empty zlib stream.
        flush = inLeft == 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = const_cast<Bytef*>(in);
        zs.avail_in = uInt(chunk);
        in += chunk;
        do {
            zs.next_out = window;
            zs.avail_out = uInt(kZlibWindow);
            if (deflate(&zs, flush) == Z_STREAM_ERROR) {
                failed = true;
                break;
            }
            const int64_t produced = kZlibWindow - int64_t(zs.avail_out);
            if (produced > 0 && Stream_WriteBytes(&packed, window, produced) != produced) {
                failed = true;
                break;
            }
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);

    // The section's length is the packed stream's storage size: the zero padding behind the
    // compressed bytes travels with it and inflate stops before it.
    if (!failed && packed.size > int64_t(std::numeric_limits<uint32_t>::max())) failed = true;
    // Reserves length and data together, so the two writes below cannot fail halfway for lack of
    // room.
    if (!failed && !Grow(destination, 4 + packed.size)) failed = true;
    if (!failed) {
        const uint32_t length = uint32_t(packed.size);
        Stream_WriteBytes(destination, &length, 4);
        Stream_WriteBytes(destination, packed.data, packed.size);
    }
    Stream_Free(&packed);
    return !failed;
}

bool Stream_SaveFile(const Stream* s, const char* path) {
    if (s->data == nullptr || s->size <= 0 || path == nullptr) return false;
    FILE* f = fopen(path, "wb");
    if (f == nullptr) return false;
    const bool written = fwrite(s->data, 1, size_t(s->size), f) == size_t(s->size);
    // fclose comes first so the file is closed even after a short write, and its result counts
    // because buffered bytes may not reach the file until then.
    return fclose(f) == 0 && written;
}

// Converts the bytes before the position, not those after it, so it suits a stream just written.
// The caller frees the text.
char* Stream_ToHex(const Stream* s) {
    if (s->position <= 0 || s->data == nullptr) return nullptr;
    // Only bytes the stream holds: a position sought past the end does not read beyond the data.
    const int64_t count = s->position < s->size ? s->position : s->size;
    if (count <= 0 || count > (std::numeric_limits<int64_t>::max() - 1) / 2) return nullptr;
    char* text = static_cast<char*>(MemoryManager::Alloc(uint64_t(count) * 2 + 1, __FILE__, __LINE__, true));
    if (text == nullptr) return nullptr;
    static const char kDigits[] = "0123456789ABCDEF";
    for (int64_t i = 0; i < count; ++i) {
        text[2 * i] = kDigits[s->data[i] >> 4];
        text[2 * i + 1] = kDigits[s->data[i] & 15];
    }
    return text;
}

namespace {
bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
// Expects a character that passed IsHexDigit. Letters have bit 0x40 set and their low four bits
// count from 1: 'A' is 0x41, giving 1 + 9 = 10, and 'f' is 0x66, giving 15.
uint8_t HexValue(char c) {
    return uint8_t((c & 0x40) ? (c & 15) + 9 : (c & 15));
}
} // namespace

// Replaces the contents with the leading run of hex pairs and rewinds; "3F" becomes the byte 63.
// An odd last digit is dropped. Null or empty text changes nothing, while text without a leading
// pair empties the stream; both return true.
bool Stream_FromHex(Stream* s, const char* text) {
    if (text == nullptr || text[0] == '\0') return true;
    size_t digits = 0;
    while (IsHexDigit(text[digits]) && IsHexDigit(text[digits + 1])) digits += 2;
    const int64_t count = int64_t(digits / 2);
    if (count == 0) {
        ReleaseData(s);
        s->borrowed = false;
        s->position = 0;
        return true;
    }
    uint8_t* data;
    // Borrowed memory belongs to someone else and must not be passed to Realloc, so that case gets
    // a fresh block.
    if (s->borrowed || s->data == nullptr) {
        data = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(count), __FILE__, __LINE__, false));
    } else {
        data = static_cast<uint8_t*>(MemoryManager::Realloc(s->data, uint64_t(count), __FILE__, __LINE__));
    }
    if (data == nullptr) return false;
    for (int64_t i = 0; i < count; ++i)
        data[i] = uint8_t(HexValue(text[2 * i]) * 16 + HexValue(text[2 * i + 1]));
    s->borrowed = false;
    s->data = data;
    s->size = count;
    s->position = 0;
    return true;
}
