/*
 * Implements the script builtins for buffers: creation, typed access, files, copies, digests,
 * base64, surfaces, vertex data and compression. A builtin turns its arguments into an IBuffer
 * through the shared buffer table, checks what the buffer code needs, and passes the work to the
 * buffer's methods or a Buffer_ helper. New buffers are owned locally until they are stored in the
 * table, and the script gets a handle with the table index. Most lookups raise an error for a
 * missing buffer, while the query builtins on QuietBuffer answer quietly. Function_Buffer_Register
 * must run to bind the script names to these functions.
 */
#include "Files/Function/Function_Buffer.h"

#include <algorithm>
#include <memory>
#include <numeric>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer.h"
#include "Files/IO/Buffer_Async.h"
#include "Files/IO/Buffer_File.h"
#include "Files/Graphics/Buffer_Surface.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/Error.h"
#include "Files/Code/IBuffer.h"
#include "Files/Value/RValue.h"
#include "Files/Graphics/Surface.h"
#include "Files/Graphics/VertexBuffer.h"
#include "Files/Graphics_API/VertexFormat.h"
#include "Platform/MemoryManager.h"

namespace {

// ---- arguments and results ----

// The index a handle argument names (a buffer reference or a plain number); a wrong kind raises.
int32_t BufferIndexArg(const RValue* args, int32_t i) {
    return QxGetRefBounded(args, i, REFTYPE_BUFFER, 0, nullptr, true, false);
}

// Also used with index -1: some builtins report failure as a handle to no buffer, others as the
// plain number -1.
void BufferSetHandle(RValue& result, int32_t index) {
    RValue_SetRef(&result, REFTYPE_BUFFER, index);
}

// The quiet lookup of buffer_exists and its kin: numbers, int32, int64, bools and buffer references
// name an index; every other value (strings, structs, undefined, other references) names none.
IBuffer* QuietBuffer(const RValue* args) {
    // The kind is checked before the conversion, so that asking whether a string is a buffer gives
    // null and never reaches QxGetRefIndex.
    switch (RValue_Kind(&args[0])) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF:
        return Buffer_Get(QxGetRefIndex(args, 0, REFTYPE_BUFFER, true));
    default:
        return nullptr;
    }
}

// A remainder that is never negative, for positions in a wrap buffer: Modulo(-3, 10) is 7, where %
// alone gives -3. size must be above 0; callers check for empty buffers first.
int64_t Modulo(int64_t value, int64_t size) {
    int64_t r = value % size;
    return r < 0 ? r + size : r;
}

// A block of the memory manager released however the builtin ends.
struct BlockDeleter {
    void operator()(uint8_t* block) const { QX_FREE(block); }
};
using Block = std::unique_ptr<uint8_t, BlockDeleter>;

// The buffer made from a compressed or inflated block (owned by the new buffer, except that a fast
// buffer copies it), with the source's type and alignment; a handle with index -1 when there is none.
void StoreTransformed(RValue& result, uint8_t* bytes, int32_t length, const IBuffer& source) {
    // Takes ownership at once, so each return below frees the block unless it was handed over.
    Block block(bytes);
    // Result is left alone here: the caller has already set the handle with index -1.
    if (block == nullptr || length <= 0) return;
    const int32_t index = Buffer_CreateFromMemory(block.get(), length, true, source.m_type, source.m_alignment);
    // The new buffer now owns the block, so it must not be freed here as well. On failure, or for
    // a fast buffer with its own copy, the unique_ptr still frees it.
    if (index >= 0 && source.m_type != BUFFER_FAST) (void)block.release();
    if (index >= 0) BufferSetHandle(result, index);
}

// The elements of a stride copy that decide its result. When neither side can run out (a wrap buffer,
// or a stride of 0), element e starts at the same pair of positions as element e + period, so the
// elements repeat with that period and copy the same bytes to the same places: one whole period and
// the remainder leave what any number of whole periods and the remainder leave. A huge count then
// costs at most two periods. A side that can run out ends the copy by itself.
int64_t RepeatingElements(int64_t count, int64_t sourceStride, int64_t sourceSize, bool sourceWraps,
                          int64_t destinationStride, int64_t destinationSize, bool destinationWraps) {
    // Number of elements after which one side is back at its starting position. Stride 4 in a wrap
    // buffer of 10 bytes visits offsets 0, 4, 8, 2, 6 and then 0 again: 10 / gcd(4, 10) = 5. A
    // stride that is a multiple of the size gives gcd(0, size) = size and so a period of 1.
    auto period = [](int64_t stride, int64_t size, bool wraps) -> int64_t {
        if (stride == 0) return 1;
        if (!wraps) return 0; // moves towards an end: not periodic
        return size / std::gcd(Modulo(stride, size), size);
    };
    const int64_t ps = period(sourceStride, sourceSize, sourceWraps);
    const int64_t pd = period(destinationStride, destinationSize, destinationWraps);
    // One side moves towards an end, so the copy loop stops there by itself and the count can stay
    // as it is.
    if (ps == 0 || pd == 0) return count;
    // Both sides repeat together only after the least common multiple. Sizes are 32-bit, so the
    // product of two periods stays below 2^62 and cannot overflow.
    const int64_t whole = std::lcm(ps, pd);
    // With periods 5 and 4, whole is 20, and a count of 1003 becomes 20 + 3 = 23 elements. The
    // full period is kept because bytes written only by elements beyond the remainder must still
    // be written.
    return count <= whole ? count : whole + count % whole;
}

// ---- vertex buffers ----

// A format of no elements lays out nothing: its vertices are read as no format.
const VertexFormat* FormatOf(const VertexBuffer* record) {
    // A negative id means the record has no format, so it is not looked up.
    const VertexFormat* format = record->formatId < 0 ? nullptr : VertexFormat_Get(record->formatId);
    return VertexFormat_Usable(format) ? format : nullptr;
}

// The shared body of the two create builtins; first and count are 0 and the whole buffer for the
// plain form.
void CreateFromVertices(RValue& result, const RValue* args, bool ext) {
    // Every failure below returns with this handle to no buffer. The new handle replaces it only
    // after the vertices have been copied.
    BufferSetHandle(result, -1);
    const char* prefix = ext ? "buffer_create_from_vertex_buffer_ext: " : "buffer_create_from_vertex_buffer: ";
    const int32_t index = QxGetRefValidated(args, 0, REFTYPE_VERTEX_BUFFER, nullptr, true, false);
    const VertexBuffer* record = VertexBuffer_Get(index);
    if (record == nullptr) {
        QxError("%sSpecified vertex buffer doesn't exist.", prefix);
        return;
    }
    if (record->frozen) {
        QxError("%sCan't create buffer from frozen vertex buffer.", prefix);
        return;
    }
    // Runs before the ext arguments are looked at, so an empty record is reported as empty and not
    // as a bad start vertex.
    if (record->vertexCount <= 0 || record->formatId < 0) {
        QxError("%sCan't create buffer from empty vertex buffer.", prefix);
        return;
    }
    const int32_t type = QxGetInt32(args, 1);
    const int32_t alignment = QxGetInt32(args, 2);
    // Has to come before Buffer_SizeFits and Buffer_Create, which both work with the alignment.
    if (alignment < 1 || alignment > 1024) {
        QxError("%sIllegal alignment size", prefix);
        return;
    }
    // 64-bit, so that count * stride cannot overflow before its size is checked.
    int64_t first = 0;
    int64_t count = record->vertexCount;
    if (ext) {
        first = QxGetInt32(args, 3);
        count = QxGetInt32(args, 4);
        if (count < 1) {
            QxError("%sSpecified number of verts invalid.", prefix);
            return;
        }
        // Only the start is rejected when out of range; a count that runs past the end is
        // shortened further down.
        if (first < 0 || first >= record->vertexCount) {
            QxError("%sSpecified start vertex out of range.", prefix);
            return;
        }
    }
    const VertexFormat* format = FormatOf(record);
    if (format == nullptr) {
        QxError("%svertex format is invalid.", prefix);
        return;
    }
    // Limits the copy to vertices the record holds at this stride. With 100 held, first 90 and
    // count 50, 10 vertices are copied.
    count = std::min<int64_t>(count, VertexBuffer_HeldVertices(record, format->stride) - first);
    // Nothing is held from the start vertex on: the script gets the handle with index -1 and no
    // error.
    if (count <= 0) return;
    const int64_t bytes = count * format->stride;
    // A byte count that does not fit is never cast to 32 bits; the -1 leads to the same error as a
    // failed creation.
    const int32_t created = Buffer_SizeFits(bytes, alignment) ? Buffer_Create(int32_t(bytes), type, alignment) : -1;
    IBuffer* buffer = Buffer_Get(created);
    if (buffer == nullptr) {
        QxError("buffer_create_from_vertex_buffer: Error occurred created buffer");
        return;
    }
    // The buffer was created with exactly this many bytes, so the copy needs neither growing nor
    // wrapping.
    Buffer_CopyFromMemory(buffer, record->data + first * format->stride, int32_t(bytes), 0, int32_t(bytes), 0, false,
                          false, false);
    BufferSetHandle(result, created);
}

} // namespace

// The lookup used by builtins that require a buffer. Null means the caller should simply return
// with the result it has set; an index inside the table whose slot is empty is reported here.
IBuffer* Function_BufferArg(const RValue* args, int32_t i) {
    const int32_t index = QxGetRefBounded(args, i, REFTYPE_BUFFER, Buffer_TableSize(), nullptr, false, false);
    if (index < 0) return nullptr;
    IBuffer* buffer = Buffer_Get(index);
    if (buffer == nullptr) QxError("Illegal Buffer Index %d", index);
    return buffer;
}

// ---- create, delete, typed access ----

void F_BufferCreate(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Failure is the plain number -1, success a buffer handle.
    RValue_SetReal(&result, -1.0);
    const int32_t size = QxGetInt32(args, 0);
    const int32_t type = QxGetInt32(args, 1);
    const int32_t alignment = QxGetInt32(args, 2);
    // Size 0 is allowed, which suits a grow buffer that gets its bytes later.
    if (size < 0) {
        QxError("buffer_create: Illegal size %d", size);
        return;
    }
    if (alignment < 1 || alignment > 1024) {
        QxError("buffer_create: Illegal alignment size %d", alignment);
        return;
    }
    const int32_t index = Buffer_Create(size, type, alignment);
    if (index >= 0) BufferSetHandle(result, index);
}

void F_BufferDelete(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = BufferIndexArg(args, 0);
    // Held from the lookup to the free, so that the use count is checked and the slot released as
    // one step with respect to other holders of this mutex.
    MutexLock lock(&g_BufferAllocMutex);
    IBuffer* buffer = Buffer_Get(index);
    // Deleting a buffer that is already gone does nothing and raises nothing.
    if (buffer == nullptr) return;
    // Others still use the memory, such as pending asynchronous requests; freeing it would leave
    // them with a dangling block.
    if (buffer->m_refCount >= 1) {
        QxError("Cannot delete buffer, it's in use by %d others", buffer->m_refCount);
        return;
    }
    Buffer_Free(index);
}

void F_BufferWrite(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    IBuffer* buffer = Function_BufferArg(args, 0);
    if (buffer == nullptr) return;
    const int32_t dataType = QxGetInt32(args, 1);
    // Undefined is refused before Write sees it, so the buffer and its position stay as they were.
    // The message counts arguments from 1, hence 3 for args[2].
    if (RValue_Kind(&args[2]) == VALUE_UNDEFINED) {
        QxError("%s: argument 3 incorrect type (%s) expecting a Number (QxGR)", "buffer_write",
                RValue_KindName(&args[2]));
        return;
    }
    // The script gets the status of Write, not the number of bytes.
    RValue_SetReal(&result, buffer->Write(dataType, &args[2]));
}

void F_BufferRead(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    IBuffer* buffer = Function_BufferArg(args, 0);
    if (buffer == nullptr) return;
    const int32_t dataType = QxGetInt32(args, 1);
    // Read stores the value in result itself and returns the status separately, so the status
    // alone does not show what the script would receive.
    const int32_t status = buffer->Read(dataType, &result);
    // Only the marker value BUFFER_READ_FAILED is replaced by 0 and raised as an error. Any other
    // result that comes with a bad status goes to the script unchanged.
    if (status != BUFFER_OK && RValue_Kind(&result) == VALUE_REAL && result.val == BUFFER_READ_FAILED) {
        RValue_SetReal(&result, 0.0);
        QxError("Attempting to read from outside the buffer, returning 0");
    }
}

// Passes the two numbers on in script order and the value by pointer, so Poke does the conversion
// to the data type.
void F_BufferPoke(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    IBuffer* buffer = Function_BufferArg(args, 0);
    if (buffer == nullptr) return;
    buffer->Poke(QxGetInt32(args, 1), QxGetInt32(args, 2), &args[3]);
}

// Peek fills result itself. When the buffer is missing, result stays as the caller passed it.
void F_BufferPeek(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    IBuffer* buffer = Function_BufferArg(args, 0);
    if (buffer == nullptr) return;
    buffer->Peek(QxGetInt32(args, 1), QxGetInt32(args, 2), &result);
}

void F_BufferSeek(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    IBuffer* buffer = Function_BufferArg(args, 0);
    if (buffer == nullptr) return;
    // The answer is what Seek returns; the two arguments are the base and the offset from it.
    RValue_SetReal(&result, buffer->Seek(QxGetInt32(args, 1), QxGetInt32(args, 2)));
}

// ---- files ----

void F_BufferSave(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    IBuffer* buffer = Function_BufferArg(args, 0);
    if (buffer == nullptr) return;
    // Offset 0 and size -1 take the place of the range that buffer_save_ext reads from the script.
    // The outcome is not passed on: the result stays 0.
    Buffer_Save(buffer, QxGetString(args, 1), 0, -1);
}

void F_BufferSaveExt(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    IBuffer* buffer = Function_BufferArg(args, 0);
    if (buffer == nullptr) return;
    Buffer_Save(buffer, QxGetString(args, 1), QxGetInt32(args, 2), QxGetInt32(args, 3));
}

void F_BufferLoad(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    const char* name = QxGetString(args, 0);
    // Starts empty as a grow buffer with alignment 1, so the file's length decides the size. The
    // unique_ptr deletes it when the load fails.
    std::unique_ptr<IBuffer> buffer(new Buffer_Standard(0, BUFFER_GROW, 1));
    if (!Buffer_Load(buffer.get(), name, 0, -1, 0)) {
        // A file that cannot be loaded is only written to the console; the script goes on with -1.
        g_MainConsole->Output("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name);
        return;
    }
    // release() hands the buffer to the table, which owns it from here on.
    BufferSetHandle(result, Buffer_Store(buffer.release()));
}

void F_BufferLoadExt(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    IBuffer* buffer = Function_BufferArg(args, 0);
    if (buffer == nullptr) return;
    // Loads with source range 0 and -1, as buffer_load does, but into an existing buffer at the
    // offset in the last argument. The outcome of the load is not reported to the script.
    Buffer_Load(buffer, QxGetString(args, 1), 0, -1, QxGetInt32(args, 2));
}

void F_BufferLoadPartial(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    IBuffer* buffer = Function_BufferArg(args, 0);
    if (buffer == nullptr) return;
    // The three numbers are the offset in the file, the length to read and the offset in the
    // buffer.
    Buffer_Load(buffer, QxGetString(args, 1), QxGetInt32(args, 2), QxGetInt32(args, 3), QxGetInt32(args, 4));
}

// The asynchronous save and load: the builtins always work through groups (outside an open group
// each call is a request of its own in "default").
void F_BufferSaveAsync(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Passes the table index instead of a buffer pointer, and does not check here that the buffer
    // exists. The number returned is the request's id.
    RValue_SetReal(&result, -1.0);
    const int32_t index = BufferIndexArg(args, 0);
    const char* name = QxGetString(args, 1);
    const int32_t id = Buffer_SaveAsync(index, name, QxGetInt32(args, 2), QxGetInt32(args, 3), nullptr, nullptr, 0,
                                        true, nullptr);
    RValue_SetReal(&result, id);
}

void F_BufferLoadAsync(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Same argument layout as F_BufferSaveAsync, with the named file as the source and the buffer
    // as the target.
    RValue_SetReal(&result, -1.0);
    const int32_t index = BufferIndexArg(args, 0);
    const char* name = QxGetString(args, 1);
    const int32_t id = Buffer_LoadAsync(index, name, QxGetInt32(args, 2), QxGetInt32(args, 3), nullptr, nullptr, 0,
                                        true, nullptr);
    RValue_SetReal(&result, id);
}

void F_BufferAsyncGroupBegin(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Buffer_AsyncGroupBegin(QxGetString(args, 0));
}

void F_BufferAsyncGroupEnd(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, -1.0);
    // The answer is whatever closing the group returns; it takes no arguments because a group is
    // not named again at its end.
    RValue_SetReal(&result, Buffer_AsyncGroupEnd());
}

void F_BufferAsyncGroupOption(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    // The option's value goes on as an RValue, since its type depends on the option named in the
    // first argument.
    RValue_SetReal(&result, Buffer_AsyncGroupOption(QxGetString(args, 0), &args[1]));
}

// ---- copies ----

void F_BufferCopy(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    // Looks both buffers up by hand instead of through Function_BufferArg, so the error can say
    // whether the source or the destination is wrong.
    const int32_t sourceIndex = BufferIndexArg(args, 0);
    IBuffer* source = Buffer_Get(sourceIndex);
    if (source == nullptr) {
        QxError("Illegal Source Buffer Index %d", sourceIndex);
        return;
    }
    const int32_t destinationIndex = BufferIndexArg(args, 3);
    IBuffer* destination = Buffer_Get(destinationIndex);
    if (destination == nullptr) {
        QxError("Illegal Destination Buffer Index %d", destinationIndex);
        return;
    }
    // Compares the buffers and not the arguments, so a handle and a plain number for the same
    // buffer are caught too.
    if (source == destination) {
        QxError("Source and Destination buffers can't be the same");
        return;
    }
    // The result stays 0 whether or not all bytes were copied.
    source->CopyTo(QxGetInt32(args, 1), QxGetInt32(args, 2), destination, QxGetInt32(args, 4), true);
}

// Copies c elements of n bytes each, moving the source by ss and the destination by ds after each
// one. Offsets and strides are held in 64 bits so that their sums and products cannot overflow.
void F_BufferCopyStride(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    const int32_t sourceIndex = BufferIndexArg(args, 0);
    IBuffer* s = Buffer_Get(sourceIndex);
    if (s == nullptr) {
        QxError("Illegal Source Buffer Index %d", sourceIndex);
        return;
    }
    int64_t so = QxGetInt32(args, 1);
    // A negative offset counts from the end for every buffer type, not just wrap buffers: -1 in a
    // buffer of 100 bytes is position 99.
    if (so < 0 && s->m_size > 0) so = Modulo(so, s->m_size);
    const int64_t n = QxGetInt32(args, 2);
    const int64_t ss = QxGetInt32(args, 3);
    int64_t c = QxGetInt32(args, 4);
    if (n < 0) {
        QxError("Size cannot be a negative number");
        return;
    }
    if (c < 0) {
        QxError("Count cannot be a negative number");
        return;
    }
    const int32_t destinationIndex = BufferIndexArg(args, 5);
    IBuffer* d = Buffer_Get(destinationIndex);
    if (d == nullptr) {
        QxError("Illegal Destination Buffer Index %d", destinationIndex);
        return;
    }
    if (s == d) {
        QxError("Source and Destination buffers can't be the same");
        return;
    }
    int64_t dOffset = QxGetInt32(args, 6);
    const int64_t ds = QxGetInt32(args, 7);
    // Comes before the resize below, so a copy of nothing does not enlarge a grow buffer.
    if (n == 0 || c == 0) return;
    if (dOffset < 0 && d->m_size > 0) dOffset = Modulo(dOffset, d->m_size);
    if (d->m_type == BUFFER_GROW) {
        // The furthest end the copy reaches. Offset 10, n 4, ds 16 and c 3 need max(14, 46) = 46
        // bytes. With a negative stride the first element lies furthest, which is why both ends
        // are compared.
        const int64_t needed = std::max(dOffset + n, dOffset + n + ds * (c - 1));
        // When the needed size does not fit, the buffer keeps its size and the loop below stops at
        // its end.
        if (needed > d->m_size && Buffer_SizeFits(needed, d->m_alignment)) d->Resize(int32_t(needed));
    }
    // Protects the divisions in Modulo and RepeatingElements from a size of 0.
    if (s->m_size <= 0 || d->m_size <= 0) return;
    const bool sWrap = s->m_type == BUFFER_WRAP;
    const bool dWrap = d->m_type == BUFFER_WRAP;
    // Must follow the resize, since the period depends on the final sizes.
    c = RepeatingElements(c, ss, s->m_size, sWrap, ds, d->m_size, dWrap);
    // Between two wrap buffers nothing ends an element early, and an element at least as long as the
    // destination writes every destination byte, its last bytes last: only the last element's final
    // destination-size bytes stay. Skipping to them bounds the copy by the destination's size instead
    // of running the whole element size (up to 2^31 bytes) for each element.
    int64_t first = 0;
    // Bytes left out at the start of an element. With n 10 and a destination of 4 bytes, only j =
    // 6 to 9 run, which write each of the 4 positions once.
    int64_t skip = 0;
    if (sWrap && dWrap && n >= d->m_size) {
        first = c - 1;
        skip = n - d->m_size;
        // Moves both offsets to the last element, as if the elements before it had run. The
        // shortened count keeps the same place in the period, so this is the same pair of
        // positions as for the full count.
        so += first * ss;
        dOffset += first * ds;
    }
    // Elements and bytes go in ascending order; where strides are shorter than n, later elements
    // overwrite earlier ones, and the result depends on that order.
    for (int64_t e = first; e < c; ++e) {
        for (int64_t j = skip; j < n; ++j) {
            int64_t sp = so + j;
            if (sp < 0 || sp >= s->m_size) {
                // Running out on either side ends the whole copy, not just this element. What has
                // been written so far stays.
                if (!sWrap) return;
                sp = Modulo(sp, s->m_size);
            }
            int64_t dp = dOffset + j;
            if (dp < 0 || dp >= d->m_size) {
                if (!dWrap) return;
                dp = Modulo(dp, d->m_size);
            }
            d->m_pData[dp] = s->m_pData[sp];
            // Extends the used size to cover the byte just written, but never lowers it and never
            // goes past the buffer's size. The read and write position is not moved.
            d->m_usedSize = int32_t(std::min<int64_t>(d->m_size, std::max<int64_t>(d->m_usedSize, dp + 1)));
        }
        so += ss;
        dOffset += ds;
    }
}

// ---- queries ----

void F_BufferExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Raises nothing for a deleted buffer or a value of the wrong kind; it answers false.
    RValue_SetBool(&result, QuietBuffer(args) != nullptr);
}

void F_BufferGetType(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const IBuffer* buffer = QuietBuffer(args);
    // Uses the quiet lookup, so a missing buffer gives -1 without an error, unlike
    // buffer_get_size, which raises one first.
    RValue_SetReal(&result, buffer != nullptr ? buffer->m_type : -1);
}

void F_BufferGetAlignment(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const IBuffer* buffer = QuietBuffer(args);
    RValue_SetReal(&result, buffer != nullptr ? buffer->m_alignment : -1);
}

void F_BufferFill(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    IBuffer* buffer = Function_BufferArg(args, 0);
    if (buffer == nullptr) return;
    // The script passes the size last, after type and value, but Fill takes it second; hence the
    // jump from argument 1 to 4 and back.
    buffer->Fill(QxGetInt32(args, 1), QxGetInt32(args, 4), QxGetInt32(args, 2), &args[3], -1, true);
}

void F_BufferGetSize(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    // An error has already been raised when there is no buffer, and the -1 stays.
    if (const IBuffer* buffer = Function_BufferArg(args, 0)) RValue_SetReal(&result, buffer->m_size);
}

void F_BufferTell(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (const IBuffer* buffer = Function_BufferArg(args, 0)) RValue_SetReal(&result, buffer->m_position);
}

void F_BufferResize(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    IBuffer* buffer = Function_BufferArg(args, 0);
    if (buffer == nullptr) return;
    const int32_t size = QxGetInt32(args, 1);
    // Pending asynchronous users read the block that a resize would free.
    if (buffer->m_refCount > 0) {
        QxError("Cannot resize buffer, it's in use by %d others", buffer->m_refCount);
        return;
    }
    buffer->Resize(size);
}

// ---- digests and base64 ----

void F_BufferMD5(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The digest builtins let the buffer write its answer into result; when the lookup fails they
    // leave result untouched.
    if (IBuffer* buffer = Function_BufferArg(args, 0))
        buffer->MD5(&result, QxGetInt32(args, 1), QxGetInt32(args, 2));
}

void F_BufferSHA1(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (IBuffer* buffer = Function_BufferArg(args, 0))
        buffer->SHA1(&result, QxGetInt32(args, 1), QxGetInt32(args, 2));
}

void F_BufferCRC32(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (IBuffer* buffer = Function_BufferArg(args, 0))
        buffer->CRC32(&result, QxGetInt32(args, 1), QxGetInt32(args, 2));
}

void F_BufferBase64Encode(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (IBuffer* buffer = Function_BufferArg(args, 0))
        buffer->Base64Encode(&result, QxGetInt32(args, 1), QxGetInt32(args, 2));
}

void F_BufferBase64Decode(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Failure here is a handle with index -1, not the plain number that buffer_load gives.
    BufferSetHandle(result, -1);
    const char* text = QxGetString(args, 0);
    std::unique_ptr<IBuffer> buffer(new Buffer_Standard(0, BUFFER_GROW, 1));
    // Text that cannot be decoded drops the new buffer, so no table slot is used up.
    if (!buffer->Base64Decode(text, 0, -1)) return;
    BufferSetHandle(result, Buffer_Store(buffer.release()));
}

void F_BufferBase64DecodeExt(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    IBuffer* buffer = Function_BufferArg(args, 0);
    if (buffer == nullptr) return;
    // Decodes into an existing buffer at the given offset; a failure is not reported to the
    // script.
    buffer->Base64Decode(QxGetString(args, 1), QxGetInt32(args, 2), -1);
}

void F_BufferSizeof(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Works from the data type alone and needs no buffer.
    RValue_SetReal(&result, Buffer_SizeOfType(QxGetInt32(args, 0)));
}

void F_BufferGetAddress(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    IBuffer* buffer = Function_BufferArg(args, 0);
    if (buffer == nullptr) return;
    // The raw address of the buffer's block, with no reference taken: it becomes stale once the
    // buffer is deleted or resized.
    result.ptr = buffer->m_pData;
    result.flags = 0;
    result.kind = VALUE_PTR;
}

// ---- surfaces ----

namespace {

// The surface argument's id when it names a surface; otherwise -1 after "surface does not exist %d".
int32_t SurfaceArg(const RValue* args, int32_t i) {
    // A return of -1 means the error has been raised, so callers just return.
    const int32_t surface = QxGetRefValidated(args, i, REFTYPE_SURFACE, nullptr, true, false);
    if (GR_Surface_Exists(surface)) return surface;
    QxError("surface does not exist %d", surface);
    return -1;
}

} // namespace

void F_BufferGetSurface(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t surface = SurfaceArg(args, 1);
    if (surface < 0) return;
    IBuffer* buffer = Function_BufferArg(args, 0);
    if (buffer == nullptr) return;
    // Buffer_GetSurface takes no offset, so the offset is given through the buffer's position.
    // This moves the position the script sees with buffer_tell.
    buffer->Seek(0, QxGetInt32(args, 2));
    Buffer_GetSurface(buffer, surface);
}

void F_BufferGetSurfaceDepth(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // False stands for a missing surface or buffer as well as for depth data that could not be
    // read.
    RValue_SetBool(&result, false);
    const int32_t surface = SurfaceArg(args, 1);
    if (surface < 0) return;
    IBuffer* buffer = Function_BufferArg(args, 0);
    if (buffer == nullptr) return;
    buffer->Seek(0, QxGetInt32(args, 2));
    RValue_SetBool(&result, Buffer_GetSurfaceDepth(buffer, surface));
}

void F_BufferSetSurface(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    IBuffer* buffer = Function_BufferArg(args, 0);
    if (buffer == nullptr) return;
    const int32_t surface = SurfaceArg(args, 1);
    if (surface < 0) return;
    // Takes the offset as an argument, so unlike the reading direction it needs no seek first.
    Buffer_SetSurface(buffer, surface, QxGetInt32(args, 2));
}

void F_BufferSetSurfaceDepth(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetBool(&result, false);
    IBuffer* buffer = Function_BufferArg(args, 0);
    if (buffer == nullptr) return;
    const int32_t surface = SurfaceArg(args, 1);
    if (surface < 0) return;
    RValue_SetBool(&result, Buffer_SetSurfaceDepth(buffer, surface, QxGetInt32(args, 2)));
}

// ---- used size ----

void F_BufferGetUsedSize(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (const IBuffer* buffer = Function_BufferArg(args, 0)) RValue_SetReal(&result, buffer->m_usedSize);
}

void F_BufferSetUsedSize(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    IBuffer* buffer = Function_BufferArg(args, 0);
    if (buffer == nullptr) return;
    const int32_t size = QxGetInt32(args, 1);
    if (size < 0) {
        QxError("Illegal size passed to buffer_set_used_size %d", size);
        return;
    }
    // Can raise the used size but not lower it, and stops at the buffer's size. With size 100 and
    // 40 used, a request for 60 gives 60, one for 20 keeps 40, and one for 500 gives 100.
    buffer->m_usedSize = std::min(buffer->m_size, std::max(buffer->m_usedSize, size));
}

// ---- vertex buffers ----

void F_BufferCreateFromVertexBuffer(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Reads three arguments; the vertex range defaults to the whole vertex buffer.
    CreateFromVertices(result, args, false);
}

void F_BufferCreateFromVertexBufferExt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Also reads the start vertex and the count, from arguments 3 and 4.
    CreateFromVertices(result, args, true);
}

// Copies a range of vertices into an existing buffer. The source and its range are checked before
// the destination is looked up, so errors about the vertex buffer come first.
void F_BufferCopyFromVertexBuffer(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = QxGetRefValidated(args, 0, REFTYPE_VERTEX_BUFFER, nullptr, true, false);
    const VertexBuffer* record = VertexBuffer_Get(index);
    if (record == nullptr) {
        QxError("buffer_copy_from_vertex_buffer: Illegal Vertex Buffer Index");
        return;
    }
    if (record->frozen) {
        QxError("buffer_copy_from_vertex_buffer: Can't copy from frozen vertex buffer.");
        return;
    }
    if (record->vertexCount <= 0 || record->formatId < 0) {
        QxError("buffer_copy_from_vertex_buffer: Can't copy from empty vertex buffer.");
        return;
    }
    const int64_t first = QxGetInt32(args, 1);
    int64_t count = QxGetInt32(args, 2);
    if (count < 1) {
        QxError("buffer_copy_from_vertex_buffer: Specified number of verts invalid.");
        return;
    }
    // As in CreateFromVertices, the start must lie inside the vertex buffer, while a count that is
    // too large is shortened later.
    if (first < 0 || first >= record->vertexCount) {
        QxError("buffer_copy_from_vertex_buffer: Specified start vertex out of range.");
        return;
    }
    const VertexFormat* format = FormatOf(record);
    if (format == nullptr) {
        QxError("buffer_copy_from_vertex_buffer: vertex format is invalid.");
        return;
    }
    IBuffer* destination = Buffer_Get(BufferIndexArg(args, 3));
    if (destination == nullptr) {
        QxError("buffer_copy_from_vertex_buffer: Illegal Destination Buffer Index");
        return;
    }
    count = std::min<int64_t>(count, VertexBuffer_HeldVertices(record, format->stride) - first);
    // No vertices are held from the start on, so the destination is left unchanged and nothing is
    // raised.
    if (count <= 0) return;
    const int64_t bytes = count * format->stride;
    // The size has to fit the 32-bit parameter; a larger range copies nothing.
    if (bytes <= 0 || bytes > INT32_MAX) return;
    // The flags follow the destination: the first is set for a grow buffer or one without any
    // bytes yet, the second for a wrap buffer. Other types keep the size they have.
    Buffer_CopyFromMemory(destination, record->data + first * format->stride, int32_t(bytes), 0, -1,
                          QxGetInt32(args, 4), destination->m_type == BUFFER_GROW || destination->m_size == 0,
                          destination->m_type == BUFFER_WRAP, false);
}

// ---- compression ----

void F_BufferCompress(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    BufferSetHandle(result, -1);
    IBuffer* buffer = Buffer_Get(BufferIndexArg(args, 0));
    if (buffer == nullptr) {
        QxError("Error in buffer_compress(): Illegal Buffer Index");
        return;
    }
    int32_t length = 0;
    // Compress returns a new block and its length. StoreTransformed takes the block over,
    // including a null one, in which case the handle with index -1 stays.
    uint8_t* block = buffer->Compress(QxGetInt32(args, 1), QxGetInt32(args, 2), &length);
    StoreTransformed(result, block, length, *buffer);
}

void F_BufferDecompress(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    BufferSetHandle(result, -1);
    IBuffer* buffer = Buffer_Get(BufferIndexArg(args, 0));
    if (buffer == nullptr) {
        QxError("Error in buffer_decompress(): Illegal Buffer Index");
        return;
    }
    int32_t length = 0;
    // Takes no range, so the whole buffer is the input. The new buffer gets this buffer's type and
    // alignment, not those of the data before it was compressed.
    uint8_t* block = buffer->Decompress(&length);
    StoreTransformed(result, block, length, *buffer);
}

// The number after each function is its argument count. The functions ignore argc and read args
// directly, so the count must cover the highest index used: buffer_copy_stride reads up to args[7]
// and is registered with 8.
void Function_Buffer_Register() {
    Function_Add("buffer_create", F_BufferCreate, 3, true);
    Function_Add("buffer_delete", F_BufferDelete, 1, true);
    Function_Add("buffer_write", F_BufferWrite, 3, true);
    Function_Add("buffer_read", F_BufferRead, 2, true);
    Function_Add("buffer_poke", F_BufferPoke, 4, true);
    Function_Add("buffer_peek", F_BufferPeek, 3, true);
    Function_Add("buffer_seek", F_BufferSeek, 3, true);
    Function_Add("buffer_save", F_BufferSave, 2, true);
    Function_Add("buffer_save_ext", F_BufferSaveExt, 4, true);
    Function_Add("buffer_load", F_BufferLoad, 1, true);
    Function_Add("buffer_load_ext", F_BufferLoadExt, 3, true);
    Function_Add("buffer_load_partial", F_BufferLoadPartial, 5, true);
    Function_Add("buffer_save_async", F_BufferSaveAsync, 4, true);
    Function_Add("buffer_load_async", F_BufferLoadAsync, 4, true);
    Function_Add("buffer_async_group_begin", F_BufferAsyncGroupBegin, 1, true);
    Function_Add("buffer_async_group_end", F_BufferAsyncGroupEnd, 0, true);
    Function_Add("buffer_async_group_option", F_BufferAsyncGroupOption, 2, true);
    Function_Add("buffer_copy", F_BufferCopy, 5, true);
    Function_Add("buffer_copy_stride", F_BufferCopyStride, 8, true);
    Function_Add("buffer_exists", F_BufferExists, 1, true);
    Function_Add("buffer_get_type", F_BufferGetType, 1, true);
    Function_Add("buffer_get_alignment", F_BufferGetAlignment, 1, true);
    Function_Add("buffer_fill", F_BufferFill, 5, true);
    Function_Add("buffer_get_size", F_BufferGetSize, 1, true);
    Function_Add("buffer_tell", F_BufferTell, 1, true);
    Function_Add("buffer_resize", F_BufferResize, 2, true);
    Function_Add("buffer_md5", F_BufferMD5, 3, true);
    Function_Add("buffer_sha1", F_BufferSHA1, 3, true);
    Function_Add("buffer_crc32", F_BufferCRC32, 3, true);
    Function_Add("buffer_base64_encode", F_BufferBase64Encode, 3, true);
    Function_Add("buffer_base64_decode", F_BufferBase64Decode, 1, true);
    Function_Add("buffer_base64_decode_ext", F_BufferBase64DecodeExt, 3, true);
    Function_Add("buffer_sizeof", F_BufferSizeof, 1, true);
    Function_Add("buffer_get_address", F_BufferGetAddress, 1, true);
    Function_Add("buffer_get_surface", F_BufferGetSurface, 3, true);
    Function_Add("buffer_get_surface_depth", F_BufferGetSurfaceDepth, 3, true);
    Function_Add("buffer_set_surface", F_BufferSetSurface, 3, true);
    Function_Add("buffer_set_surface_depth", F_BufferSetSurfaceDepth, 3, true);
    Function_Add("buffer_get_used_size", F_BufferGetUsedSize, 1, true);
    Function_Add("buffer_set_used_size", F_BufferSetUsedSize, 2, true);
    Function_Add("buffer_create_from_vertex_buffer", F_BufferCreateFromVertexBuffer, 3, true);
    Function_Add("buffer_create_from_vertex_buffer_ext", F_BufferCreateFromVertexBufferExt, 5, true);
    Function_Add("buffer_copy_from_vertex_buffer", F_BufferCopyFromVertexBuffer, 5, true);
    Function_Add("buffer_compress", F_BufferCompress, 3, true);
    Function_Add("buffer_decompress", F_BufferDecompress, 1, true);
}
