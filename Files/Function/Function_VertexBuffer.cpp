/*
 * Gives scripts the builtins that create, fill, copy, measure, submit and freeze vertex buffers.
 * The usual path is create, vertex_begin with a format, one writer call per element, vertex_end,
 * then submit. The writers, submits and freeze come in a validating and a lean version, and the
 * function table is switched between the two. The bulk copies bypass the writers: they move whole
 * blocks and leave the buffer closed, ready to submit. All of them meet in the VertexBuffer, whose
 * format ids, write position, vertex count and in-vertex progress each step relies on.
 */
#include "Files/Function/Function_VertexBuffer.h"

#include <algorithm>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Base/NumberCast.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/Error.h"
#include "Files/Code/IBuffer.h"
#include "Files/Value/RValue.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"
#include "Files/Graphics/VertexBuffer.h"
#include "Files/Graphics_API/VertexFormat.h"

namespace {

// ---- handles ----

// The table index a handle argument names; a reference of another type names none (-1).
inline int32_t HandleOf(const RValue* args, int32_t i) {
    const RValue* v = &args[i];
    // A reference that already has the right type is answered on the spot; everything else, other
    // reference types included, is left to QxGetRefIndex.
    if ((v->kind & KIND_MASK) == VALUE_REF && RValue_RefType(v) == REFTYPE_VERTEX_BUFFER)
        return RValue_RefIndex(v);
    return QxGetRefIndex(args, i, REFTYPE_VERTEX_BUFFER, true);
}

// The result can be null, and the validating builtins test it before they touch a field.
inline VertexBuffer* BufferOf(const RValue* args, int32_t i) {
    return VertexBuffer_Get(HandleOf(args, i));
}

// The create builtins call this with -1 first, so any early return hands the script a reference
// that names no buffer.
void VertexSetHandle(RValue& result, int32_t index) {
    RValue_SetRef(&result, REFTYPE_VERTEX_BUFFER, index);
}

// ---- element values ----

// The writers' readers: a plain real, what scripts pass almost always, is read in place, exactly as
// QxGetFloat, QxGetUint32 and QxGetReal read it; any other kind goes through them.
inline float VertexFloatArg(const RValue* args, int32_t i) {
    const RValue* v = &args[i];
    // The kind is masked before it is compared, so that bits outside KIND_MASK do not push a plain
    // real onto the slower path.
    if ((v->kind & KIND_MASK) == VALUE_REAL) return Double_ToFloat(v->val);
    return QxGetFloat(args, i);
}
inline uint32_t Uint32Arg(const RValue* args, int32_t i) {
    const RValue* v = &args[i];
    // Negative reals go through int32 and the rest through int64, so that both halves of the range
    // keep their bits: -1.0 becomes 0xFFFFFFFF, and 4278190080.0, too large for an int32, becomes
    // 0xFF000000.
    if ((v->kind & KIND_MASK) == VALUE_REAL)
        return v->val < 0 ? uint32_t(Double_TruncToInt32(v->val))
                          : uint32_t(uint64_t(Double_TruncToInt64(v->val)));
    return QxGetUint32(args, i);
}
// This stays a double, as ColourWord scales and clamps the alpha before it narrows it.
inline double RealArg(const RValue* args, int32_t i) {
    const RValue* v = &args[i];
    if ((v->kind & KIND_MASK) == VALUE_REAL) return v->val;
    return QxGetReal(args, i);
}

// What each writer stores: the element's type and usage (0: any usage, for the typed writers) and
// the number of script values after the buffer.
enum Writer : int32_t {
    // Each value is an index into kWriters, so the enumerators and the rows of that table must
    // stay in the same order.
    W_POSITION,
    W_POSITION_3D,
    W_COLOUR,
    W_ARGB,
    W_TEXCOORD,
    W_NORMAL,
    W_FLOAT1,
    W_FLOAT2,
    W_FLOAT3,
    W_FLOAT4,
    W_UBYTE4,
};

struct WriterInfo {
    // Used for the growth call and the out-of-order warning; vertex_color shares the row of
    // vertex_colour and so appears under that name.
    const char* name;
    int32_t type;
    int32_t usage;
    // The validating writer demands exactly this many arguments plus one for the buffer.
    int32_t values;
};

// The count of values is not always the count of stored components: vertex_colour takes a colour
// and an alpha but stores a single 4-byte word.
constexpr WriterInfo kWriters[] = {
    {"vertex_position", VERTEX_FLOAT2, USAGE_POSITION, 2},
    {"vertex_position_3d", VERTEX_FLOAT3, USAGE_POSITION, 3},
    {"vertex_colour", VERTEX_COLOUR, USAGE_COLOUR, 2},
    {"vertex_argb", VERTEX_COLOUR, USAGE_COLOUR, 1},
    {"vertex_texcoord", VERTEX_FLOAT2, USAGE_TEXCOORD, 2},
    {"vertex_normal", VERTEX_FLOAT3, USAGE_NORMAL, 3},
    {"vertex_float1", VERTEX_FLOAT1, 0, 1},
    {"vertex_float2", VERTEX_FLOAT2, 0, 2},
    {"vertex_float3", VERTEX_FLOAT3, 0, 3},
    {"vertex_float4", VERTEX_FLOAT4, 0, 4},
    {"vertex_ubyte4", VERTEX_UBYTE4, 0, 4},
};

// Bytes of the element a writer stores.
constexpr uint32_t ElementSize(Writer w) {
    // The default covers the single float, the colour word and the four bytes, which all take 4
    // bytes. Being constexpr, the size is a constant in each lean writer.
    switch (kWriters[w].type) {
    case VERTEX_FLOAT2:
        return 8;
    case VERTEX_FLOAT3:
        return 12;
    case VERTEX_FLOAT4:
        return 16;
    default:
        return 4;
    }
}

// The colour word of colour and an alpha of 0 to 1: red in the low byte, alpha in the top one.
uint32_t ColourWord(uint32_t colour, double alpha) {
    // The alpha is clamped before the cast, because converting an out-of-range double to an
    // integer is undefined. 0.5 gives 127.5 and so 127, 2.0 gives 255, and a negative or NaN alpha
    // fails both tests and stays 0.
    const double a = alpha * 255.0;
    uint32_t byte = 0;
    if (a >= 255.0)
        byte = 255;
    else if (a > 0.0)
        byte = uint32_t(a);
    // The top byte of colour itself is dropped: 0x0000FF with alpha 0.5 becomes 0x7F0000FF.
    return (colour & 0xFFFFFFu) | byte << 24;
}

// A number with alpha in the top byte and red in bits 16 to 23, as a colour word.
uint32_t ArgbWord(uint32_t argb) {
    // Alpha and green stay in place while red and blue change sides: 0x80112233 becomes
    // 0x80332211.
    return (argb & 0xFF00FF00u) | (argb & 0xFFu) << 16 | (argb >> 16 & 0xFFu);
}

// Stores the writer's values (args[1] on) at out.
template <Writer W> inline void Encode(uint8_t* out, const RValue* args) {
    // The branch is chosen at compile time for each writer. Words and floats are stored with
    // memcpy, so out needs no particular alignment.
    if constexpr (W == W_COLOUR) {
        const uint32_t word = ColourWord(Uint32Arg(args, 1), RealArg(args, 2));
        std::memcpy(out, &word, 4);
    } else if constexpr (W == W_ARGB) {
        const uint32_t word = ArgbWord(Uint32Arg(args, 1));
        std::memcpy(out, &word, 4);
    } else if constexpr (W == W_UBYTE4) {
        // Each value keeps its low byte only and is not clamped: 256 stores 0 and -1 stores 255.
        for (int32_t i = 0; i < 4; ++i) out[i] = uint8_t(Uint32Arg(args, 1 + i));
    } else {
        // The array fits the widest writer. A narrower one fills only its first values, and
        // ElementSize covers exactly those, so the unset rest is not copied.
        float values[4];
        for (int32_t i = 0; i < kWriters[W].values; ++i) values[i] = VertexFloatArg(args, 1 + i);
        std::memcpy(out, values, ElementSize(W));
    }
}

// ---- validating writers ----

// Finds the writer's element in the format: the first match whose bit is not yet written. Null when
// none is free; *matched tells whether any element matches.
const VertexFormatElement* FindElement(const VertexFormat* f, const WriterInfo& w, uint32_t written,
                                       bool* matched) {
    *matched = false;
    // Elements are tried in declaration order, so with two texture coordinates in a format the
    // first vertex_texcoord call fills the first and the second call the other.
    for (int32_t i = 0; i < f->elementCount; ++i) {
        const VertexFormatElement& e = f->elements[i];
        // A typed writer has usage 0 and takes any element of its type, so vertex_float2 can fill
        // a two-float position.
        if (e.type != w.type || (w.usage != 0 && e.usage != w.usage)) continue;
        *matched = true;
        // A match that is already written is passed over but still leaves *matched true, which
        // lets the caller say "already written" instead of "not in the format".
        if ((written & uint32_t(e.bit)) == 0) return &e;
    }
    return nullptr;
}

// Places each element at the offset its format gives it, so the elements of one vertex may come in
// any order. writtenMask records which are done, and the vertex counts once the mask is full.
// Every failed check returns before the buffer is changed.
template <Writer W> void F_Write(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    constexpr const WriterInfo& w = kWriters[W];
    RValue_SetReal(&result, 0.0);
    if (argc != w.values + 1) {
        QxError("VERTEX BUILDER: Illegal argument count");
        return;
    }
    VertexBuffer* vb = BufferOf(args, 0);
    if (vb == nullptr || vb->frozen) {
        QxError("VERTEX BUILDER: Illegal vertex buffer specified.");
        return;
    }
    // -1 means that no vertex_begin is open; vertex_end and the bulk copies put it back to -1.
    if (vb->buildingFormatId == -1) {
        QxError("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
        return;
    }
    // The format is looked up by id: one deleted since vertex_begin is no longer there to read.
    const VertexFormat* f = VertexFormat_Get(vb->buildingFormatId);
    if (!VertexFormat_Usable(f)) {
        QxError("VERTEX BUILDER: vertex format invalid\n\n");
        return;
    }
    bool matched = false;
    const VertexFormatElement* e = FindElement(f, w, vb->writtenMask, &matched);
    if (e == nullptr) {
        if (matched)
            QxError("VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
        else
            QxError("VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
        return;
    }
    // Room is asked for the whole stride, not just this element, since the element can lie
    // anywhere in the vertex. vb->data is read only after this call.
    if (!VertexBuffer_Grow(vb, uint32_t(f->stride), w.name)) return;
    // The typed writers name no usage and are left out of the warning.
    if (w.usage != 0) {
        // Each lower bit still missing gives one warning: for bit 4 with a mask of 1, bit 1 is
        // present and bit 2 is reported. The write goes ahead all the same.
        for (uint32_t bit = 1; bit < uint32_t(e->bit); bit <<= 1) {
            if ((vb->writtenMask & bit) == 0)
                g_MainConsole->Output(
                    "warning - %s - vertex buffer is being filled out of order, should be filled "
                    "in same order as format declaration\n",
                    w.name);
        }
    }
    // writePosition stays at the start of the current vertex until all its elements are in, so
    // adding the element's offset is enough.
    Encode<W>(vb->data + vb->writePosition + e->offset, args);
    vb->writtenMask |= uint32_t(e->bit);
    // The vertex is complete once every bit of the format is set; only now do the position and the
    // count move on, and the mask starts again empty.
    if (vb->writtenMask == uint32_t(f->fullMask)) {
        vb->writtenMask = 0;
        vb->writePosition += uint32_t(f->stride);
        ++vb->vertexCount;
    }
}

// ---- lean writers ----

// Append in call order. What stays is what keeps the write inside the block: the handle, the slot,
// frozen (no block) and the room left.
template <Writer W> void F_WriteLean(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Unlike F_Write, this neither looks up the element in the format nor touches writtenMask;
    // progress inside a vertex is kept in elementCounter.
    constexpr uint32_t size = ElementSize(W);
    RValue_SetReal(&result, 0.0);
    // As an unsigned number a handle of -1 becomes the largest value, so one comparison refuses
    // both negative and too large indexes.
    const uint32_t index = uint32_t(HandleOf(args, 0));
    if (index >= uint32_t(g_VertexBufferCount)) return;
    VertexBuffer* vb = g_VertexBuffers[index];
    if (vb == nullptr) return;
    if (vb->frozen) return;
    // Comparing the room left avoids a sum that could overflow. It relies on writePosition not
    // passing capacity.
    if (vb->capacity - vb->writePosition < size) {
        // With a format open, the growth asks for a whole vertex, but never for less than this
        // element; without one, the element's own size is all there is to go by.
        const VertexFormat* f = vb->buildingFormatId == -1 ? nullptr : VertexFormat_Get(vb->buildingFormatId);
        const uint32_t stride = f != nullptr ? std::max(uint32_t(f->stride), size) : size;
        if (!VertexBuffer_Grow(vb, stride, kWriters[W].name)) return;
    }
    // The element lands right behind the previous one, so the layout fits the format only if the
    // script writes the elements in declaration order.
    Encode<W>(vb->data + vb->writePosition, args);
    vb->writePosition += size;
    // Calls are counted, not element types: with three elements per vertex, the third call resets
    // the counter and adds one vertex.
    if (++vb->elementCounter >= vb->elementsPerVertex) {
        vb->elementCounter = 0;
        ++vb->vertexCount;
    }
}

// ---- create, delete, begin, end ----

void F_VertexCreateBuffer(RValue& result, CInstance*, CInstance*, int32_t argc, RValue*) {
    VertexSetHandle(result, -1);
    if (argc != 0) {
        QxError("vertex_create_buffer: Illegal argument count");
        return;
    }
    // The size is only a starting point, as the writers grow the block when it runs out.
    VertexSetHandle(result, VertexBuffer_Create(32768));
}

void F_VertexCreateBufferExt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    VertexSetHandle(result, -1);
    const int64_t size = QxGetInt64(args, 0);
    // The size is read as 64 bits and checked before use, so a request past the limit is refused
    // rather than cut down.
    if (size < 0 || size > kVertexBufferMaxBytes) {
        QxError("vertex_create_buffer_ext: size %lld is out of range", static_cast<long long>(size));
        return;
    }
    // Small sizes are raised to 256 bytes, so asking for 0 is valid.
    VertexSetHandle(result, VertexBuffer_Create(std::max<int64_t>(size, 256)));
}

void F_VertexDeleteBuffer(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (argc != 1) {
        QxError("vertex_delete_buffer: Illegal argument count");
        return;
    }
    // The script gets -1 whether or not the deletion worked; a failure shows only as the error.
    if (!VertexBuffer_Delete(HandleOf(args, 0)))
        QxError("vertex_delete_buffer: Invalid vertex buffer specified");
}

// Opens a buffer for writing and starts it from the beginning: whatever it held is overwritten by
// the writers. Both handles are checked before any field changes, so a failed call leaves the
// buffer as it was.
void F_VertexBegin(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    VertexBuffer* vb = BufferOf(args, 0);
    if (vb == nullptr || vb->frozen) {
        QxError("Illegal vertex buffer specified");
        return;
    }
    const int32_t formatId = QxGetRefIndex(args, 1, REFTYPE_VERTEX_FORMAT, true);
    VertexFormat* f = VertexFormat_Get(formatId);
    // A format of no elements has no stride to step by.
    if (!VertexFormat_Usable(f)) {
        QxError("Illegal vertex format specified");
        return;
    }
    // writtenMask serves the validating writers, elementCounter and elementsPerVertex the lean
    // ones. All are set here, so either set can fill the buffer afterwards.
    vb->writtenMask = 0;
    vb->buildingFormatId = formatId;
    vb->buildingFormat = f;
    vb->writePosition = 0;
    vb->vertexCount = 0;
    vb->elementCounter = 0;
    vb->elementsPerVertex = uint32_t(f->elementCount);
}

void F_VertexEnd(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    VertexBuffer* vb = BufferOf(args, 0);
    if (vb == nullptr || vb->frozen) {
        QxError("Illegal vertex buffer specified.");
        return;
    }
    // A set bit means a vertex with elements still to come. The buffer then stays open, so the
    // script can write the rest and call vertex_end again. Only the validating writers keep this
    // mask.
    if (vb->writtenMask != 0) {
        QxError("Must finish writing vertex before end.");
        return;
    }
    // The building id moves to formatId, the field that submitting and the bulk copies read;
    // clearing the other makes the validating writers refuse the buffer until the next
    // vertex_begin.
    vb->formatId = vb->buildingFormatId;
    vb->buildingFormatId = -1;
    vb->buildingFormat = nullptr;
}

// ---- submit and freeze ----

// The checks the validating submits share; false after raising one.
bool SubmitChecks(const char* name, const VertexBuffer* vb, int32_t kind) {
    if (vb == nullptr) {
        QxError("%s: Illegal vertex buffer specified.", name);
        return false;
    }
    // formatId is filled by vertex_end or by a bulk copy, so -1 tells that neither has finished on
    // this buffer.
    if (vb->formatId == -1) {
        QxError("%s: Must finish with vertex_end() before submitting.", name);
        return false;
    }
    // The range test depends on the numeric order of the PRIM_ constants. Its upper end is the
    // triangle strip for a frozen buffer and the triangle fan for one that is not.
    if (kind < PRIM_POINTLIST || kind > (vb->frozen ? PRIM_TRIANGLESTRIP : PRIM_TRIANGLEFAN)) {
        QxError("%s: Primitive type error.", name);
        return false;
    }
    return true;
}

void F_VertexSubmit(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (argc != 3) {
        QxError("vertex_submit: Illegal argument count");
        return;
    }
    const int32_t index = HandleOf(args, 0);
    const int32_t kind = QxGetInt32(args, 1);
    // The checks work on the buffer, while the submit below takes the index and not the pointer.
    if (!SubmitChecks("vertex_submit", VertexBuffer_Get(index), kind)) return;
    // This builtin has no range arguments, so it passes 0 and -1 where vertex_submit_ext passes
    // its first vertex and count.
    VertexBuffer_Submit(index, kind, QxGetPtrOrInt(args, 2), 0, -1);
}

void F_VertexSubmitExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (argc != 5) {
        QxError("vertex_submit_ext: Illegal argument count");
        return;
    }
    const int32_t index = HandleOf(args, 0);
    const int32_t kind = QxGetInt32(args, 1);
    if (!SubmitChecks("vertex_submit_ext", VertexBuffer_Get(index), kind)) return;
    const int64_t first = QxGetInt64(args, 3);
    // Only the start is checked here; the count goes on to VertexBuffer_Submit as the script gave
    // it.
    if (first < 0) {
        QxError("vertex_submit_ext: offset cannot be a negative number!");
        return;
    }
    VertexBuffer_Submit(index, kind, QxGetPtrOrInt(args, 2), first, QxGetInt64(args, 4));
}

// Makes no checks of its own on the argument count, buffer, format or primitive kind, and hands
// the values straight to VertexBuffer_Submit.
void F_VertexSubmitLean(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    VertexBuffer_Submit(HandleOf(args, 0), QxGetInt32(args, 1), QxGetPtrOrInt(args, 2), 0, -1);
}

void F_VertexSubmitExtLean(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    // The test for a negative start is the one check this version shares with F_VertexSubmitExt,
    // message included.
    const int64_t first = QxGetInt64(args, 3);
    if (first < 0) {
        QxError("vertex_submit_ext: offset cannot be a negative number!");
        return;
    }
    VertexBuffer_Submit(HandleOf(args, 0), QxGetInt32(args, 1), QxGetPtrOrInt(args, 2), first,
                        QxGetInt64(args, 4));
}

void F_VertexFreeze(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (argc != 1) {
        QxError("vertex_freeze: Illegal argument count");
        return;
    }
    VertexBuffer* vb = BufferOf(args, 0);
    if (vb == nullptr || vb->frozen) {
        QxError("vertex_freeze: Illegal vertex buffer specified.");
        return;
    }
    // An open buffer may hold a half-written vertex and has not yet passed its format on to
    // formatId, so vertex_end must come first.
    if (vb->buildingFormatId != -1) {
        QxError("vertex_freeze: must end the vertex builder first");
        return;
    }
    // The -1 set at the start is replaced by whatever VertexBuffer_Freeze reports.
    RValue_SetReal(&result, VertexBuffer_Freeze(vb));
}

// Passes on what BufferOf finds, null included, so the cases F_VertexFreeze refuses are left to
// VertexBuffer_Freeze.
void F_VertexFreezeLean(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, VertexBuffer_Freeze(BufferOf(args, 0)));
}

// ---- measures ----

void F_VertexGetNumber(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    if (argc != 1) {
        QxError("vertex_get_number: Illegal argument count");
        return;
    }
    const VertexBuffer* vb = BufferOf(args, 0);
    if (vb == nullptr) {
        QxError("vertex_get_number: specified vertex buffer doesn't exists");
        return;
    }
    // Only whole vertices are in this count; one still being written joins it with its last
    // element.
    RValue_SetReal(&result, vb->vertexCount);
}

void F_VertexGetBufferSize(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    const VertexBuffer* vb = BufferOf(args, 0);
    if (vb == nullptr) {
        QxError("Vertex Buffer index is out of range");
        return;
    }
    // This is the room of the block in bytes, not the part written so far, which writePosition
    // holds.
    RValue_SetReal(&result, vb->capacity);
}

// ---- bulk copies ----

// Leaves vb closed after a copy laid out in format f.
void Close(VertexBuffer* vb, const VertexFormat* f) {
    // Ends any building still in progress. The caller sets formatId, writePosition and vertexCount
    // itself; elementsPerVertex is set here so that lean writes after the copy count vertices by
    // this format.
    vb->writtenMask = 0;
    vb->elementCounter = 0;
    vb->buildingFormatId = -1;
    vb->buildingFormat = nullptr;
    vb->elementsPerVertex = uint32_t(f->elementCount);
}

// The source buffer a copy names, or null.
IBuffer* SourceBuffer(const RValue* args, int32_t i) {
    // A null result means the handle names no buffer, and each caller reports that under its own
    // builtin's name.
    return Buffer_Get(QxGetRefIndex(args, i, REFTYPE_BUFFER, true));
}

// The shared body of the two create builtins: a new vertex buffer of bytes, filled by fill; false
// (with the builtin's message) when none can be made.
template <class Fill>
int32_t CreateFilled(const char* name, int64_t bytes, const VertexFormat* f, Fill fill) {
    // Returns the new table index, or -1 after the error. Too many bytes skip the creation and
    // leave -1, so that case and a failed creation share the one message below.
    const int32_t index =
        bytes <= kVertexBufferMaxBytes ? VertexBuffer_Create(std::max<int64_t>(bytes, 256)) : -1;
    VertexBuffer* vb = VertexBuffer_Get(index);
    if (vb == nullptr) {
        QxError("%s: could not create vertex buffer", name);
        return -1;
    }
    // The block was created with at least 256 bytes; this brings it to the size of the data. For 0
    // bytes fill is not called, so data is not touched.
    VertexBuffer_Resize(vb, uint32_t(bytes));
    if (bytes > 0) fill(vb->data);
    // The format is set directly, so the new buffer can be submitted without vertex_begin and
    // vertex_end.
    vb->formatId = f->id;
    vb->writePosition = uint32_t(bytes);
    // The division drops an incomplete last vertex: 100 bytes at a stride of 24 count as 4
    // vertices, while writePosition stays at 100.
    vb->vertexCount = uint32_t(bytes / f->stride);
    Close(vb, f);
    return index;
}

void F_VertexCreateBufferFromBuffer(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    VertexSetHandle(result, -1);
    if (argc != 2) {
        QxError("vertex_create_buffer_from_buffer: Illegal argument count");
        return;
    }
    const IBuffer* buffer = SourceBuffer(args, 0);
    if (buffer == nullptr) {
        QxError("vertex_create_buffer_from_buffer: specified buffer doesn't exists");
        return;
    }
    const VertexFormat* f = VertexFormat_Get(QxGetRefIndex(args, 1, REFTYPE_VERTEX_FORMAT, true));
    if (!VertexFormat_Usable(f)) {
        QxError("vertex_create_buffer_from_buffer: specified vertex format doesn't exist");
        return;
    }
    const int64_t size = buffer->m_size;
    // The lambda captures by reference, which holds because CreateFilled calls it before it
    // returns.
    VertexSetHandle(result, CreateFilled("vertex_create_buffer_from_buffer", size, f, [&](uint8_t* data) {
                        std::memcpy(data, buffer->m_pData, size_t(size));
                    }));
}

void F_VertexCreateBufferFromBufferExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    static const char* const kName = "vertex_create_buffer_from_buffer_ext";
    VertexSetHandle(result, -1);
    if (argc != 4) {
        QxError("%s: Illegal argument count", kName);
        return;
    }
    const IBuffer* buffer = SourceBuffer(args, 0);
    if (buffer == nullptr) {
        QxError("%s: specified buffer doesn't exists", kName);
        return;
    }
    const VertexFormat* f = VertexFormat_Get(QxGetRefIndex(args, 1, REFTYPE_VERTEX_FORMAT, true));
    if (!VertexFormat_Usable(f)) {
        QxError("%s: specified vertex format doesn't exist", kName);
        return;
    }
    const int32_t offset = QxGetInt32(args, 2);
    const int64_t count = QxGetInt64(args, 3);
    const int64_t size = buffer->m_size;
    // Offset 0 with a negative count asks for the whole source, copied by its size in bytes, so
    // bytes that do not fill a last vertex come along too.
    if (offset == 0 && count < 0) {
        VertexSetHandle(result, CreateFilled(kName, size, f, [&](uint8_t* data) {
                            std::memcpy(data, buffer->m_pData, size_t(size));
                        }));
        return;
    }
    // A negative count elsewhere, or one whose bytes pass the largest block, makes nothing.
    const int64_t bytes = count < 0 ? -1 : count * f->stride;
    if (bytes < 0 || bytes > kVertexBufferMaxBytes) {
        QxError("%s: could not create vertex buffer", kName);
        return;
    }
    // Here the range can reach past the end of the source, so the copy goes through
    // Buffer_CopyElements, which is told the source's size and whether it is a wrapping buffer.
    VertexSetHandle(result, CreateFilled(kName, bytes, f, [&](uint8_t* data) {
                        Buffer_CopyElements(data, int32_t(bytes), buffer->m_pData, buffer->m_size, offset,
                                            int32_t(bytes), 0, false, buffer->m_type == BUFFER_WRAP);
                    }));
}

// True when offset (within a vertex) lies inside one of the format's elements at a whole number of
// 32-bit words from its start.
bool OnElementWord(const VertexFormat* f, int64_t offset) {
    for (int32_t i = 0; i < f->elementCount; ++i) {
        const VertexFormatElement& e = f->elements[i];
        // For a 12-byte element at offset 12 the offsets 12, 16 and 20 pass and 14 does not; 24 is
        // already outside it and needs another element to accept it.
        if (offset >= e.offset && offset < e.offset + VertexFormat_TypeSize(e.type) &&
            (offset - e.offset) % 4 == 0)
            return true;
    }
    return false;
}

// Makes vb hold end bytes and copies len bytes from source to offset end - len, then moves the counters
// on; false (with a message naming the builtin) when end passes the largest block.
bool CopyAt(const char* name, VertexBuffer* vb, const VertexFormat* f, const uint8_t* source, int64_t end,
            int64_t len) {
    // end is the absolute offset behind the last copied byte, so callers pass destination plus
    // len, with len above 0. The test comes before any change to the buffer.
    if (end > kVertexBufferMaxBytes) {
        QxError("%s: vertex buffer cannot grow beyond 2 GiB", name);
        return false;
    }
    // The block only grows, never shrinks, and vb->data is read after the resize because the block
    // may have moved.
    if (vb->capacity < end) VertexBuffer_Resize(vb, uint32_t(end));
    std::memmove(vb->data + (end - len), source, size_t(len));
    // The larger value is kept, so a copy into the middle does not shorten the buffer: with
    // writePosition at 240, a copy that ends at 96 leaves 240.
    vb->writePosition = uint32_t(std::max<int64_t>(vb->writePosition, end));
    vb->vertexCount = uint32_t(std::max<int64_t>(vb->vertexCount, end / f->stride));
    Close(vb, f);
    return true;
}

void F_VertexUpdateBufferFromBuffer(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    static const char* const kName = "vertex_update_buffer_from_buffer";
    // This builtin is registered without a fixed argument count, so it checks the range itself;
    // the source offset and the size may be left out.
    if (argc < 3 || argc > 5) {
        QxError("%s: Illegal argument count", kName);
        return;
    }
    VertexBuffer* vb = BufferOf(args, 0);
    if (vb == nullptr) {
        QxError("%s: Vertex Buffer index is out of range", kName);
        return;
    }
    const int64_t destination = QxGetInt64(args, 1);
    if (destination < 0) {
        QxError("%s: destination offset must be a positive number", kName);
        return;
    }
    const IBuffer* buffer = SourceBuffer(args, 2);
    if (buffer == nullptr) {
        QxError("%s: specified buffer doesn't exists", kName);
        return;
    }
    const int64_t sourceOffset = argc > 3 ? QxGetInt64(args, 3) : 0;
    if (sourceOffset < 0) {
        QxError("%s: source offset must be a positive number", kName);
        return;
    }
    // A frozen buffer has no block to copy into.
    if (vb->frozen) {
        QxError("%s: cannot update a frozen vertex buffer", kName);
        return;
    }
    // The format is the one stored by vertex_end or an earlier copy, not one still being built, so
    // a buffer that was never closed is refused.
    const VertexFormat* f = VertexFormat_Get(vb->formatId);
    if (!VertexFormat_Usable(f)) {
        QxError("%s: unknown vertex buffer format", kName);
        return;
    }
    // A missing or negative size means the whole source, which the next step cuts to what lies
    // behind the source offset.
    const int64_t given = argc > 4 ? QxGetInt64(args, 4) : -1;
    const int64_t size = given >= 0 ? given : buffer->m_size;
    // A source offset past the end leaves nothing to copy.
    const int64_t len = std::min<int64_t>(buffer->m_size - sourceOffset, size);
    // An empty copy ends quietly here, before the alignment tests could raise an error for it.
    if (len <= 0) return;
    // Start and end are each reduced to a place within one vertex. With a stride of 24,
    // destination 48 and len 36 give 0 and 84 % 24 = 12, and both must fall on a word of an
    // element.
    if (!OnElementWord(f, destination % f->stride)) {
        QxError("%s: destination offset must be aligned to a vertex element", kName);
        return;
    }
    if (!OnElementWord(f, (destination + len) % f->stride)) {
        QxError("%s: destination size must be aligned to a vertex element", kName);
        return;
    }
    CopyAt(kName, vb, f, buffer->m_pData + sourceOffset, destination + len, len);
}

// Works in whole vertices where F_VertexUpdateBufferFromBuffer works in bytes, so no alignment
// test is needed: every offset is a multiple of the stride.
void F_VertexUpdateBufferFromVertex(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    static const char* const kName = "vertex_update_buffer_from_vertex";
    if (argc < 3 || argc > 5) {
        QxError("%s: Illegal argument count", kName);
        return;
    }
    VertexBuffer* destination = BufferOf(args, 0);
    if (destination == nullptr) {
        QxError("%s: destination vertex buffer index is out of range", kName);
        return;
    }
    const int64_t destinationVertex = QxGetInt64(args, 1);
    if (destinationVertex < 0) {
        QxError("%s: destination vertex must be a positive number", kName);
        return;
    }
    VertexBuffer* source = BufferOf(args, 2);
    if (source == nullptr) {
        QxError("%s: source vertex buffer index is out of range", kName);
        return;
    }
    // CopyAt may resize the destination block, and a source pointer into that same block could
    // then be left dangling.
    if (source == destination) {
        QxError("%s: source and destination cannot be the same vertex buffer", kName);
        return;
    }
    if (destination->frozen) {
        QxError("%s: destination vertex buffer cannot be frozen", kName);
        return;
    }
    if (source->frozen) {
        QxError("%s: source vertex buffer cannot be frozen", kName);
        return;
    }
    // The source must have been closed with a format, since its stride turns every vertex number
    // below into bytes.
    const VertexFormat* f = VertexFormat_Get(source->formatId);
    if (!VertexFormat_Usable(f)) {
        QxError("%s: unknown source vertex buffer format", kName);
        return;
    }
    // A destination without a format of its own takes the source's.
    const VertexFormat* own = VertexFormat_Get(destination->formatId);
    // The formats are compared by VertexFormat_Equal and not by id, so two ids can still go
    // together.
    if (own != nullptr && !VertexFormat_Equal(own, f)) {
        QxError("%s: source and destination vertex buffers must use the same vertex format", kName);
        return;
    }
    const int64_t sourceVertex = argc > 3 ? QxGetInt64(args, 3) : 0;
    if (sourceVertex < 0) {
        QxError("%s: source vertex must be a positive number", kName);
        return;
    }
    const int64_t held = VertexBuffer_HeldVertices(source, f->stride);
    // As in the byte version, a missing or negative count stands for everything the source holds.
    const int64_t given = argc > 4 ? QxGetInt64(args, 4) : -1;
    const int64_t count = given >= 0 ? given : held;
    const int64_t s = f->stride;
    // A source vertex past the count leaves nothing to copy.
    const int64_t len = std::min(s * held - s * sourceVertex, s * count);
    const int64_t end = len + s * destinationVertex;
    // CopyAt makes the same test, but here it must come before the format is handed over, so that
    // a refused copy leaves the destination's formatId alone.
    if (len > 0 && end > kVertexBufferMaxBytes) {
        QxError("%s: vertex buffer cannot grow beyond 2 GiB", kName);
        return;
    }
    // This happens for an empty copy too: the destination takes the source's format even when no
    // byte moves.
    if (own == nullptr) destination->formatId = source->formatId;
    if (len > 0) CopyAt(kName, destination, f, source->data + s * sourceVertex, end, len);
}

} // namespace

// Swaps the functions behind names that are already registered. The two sets track progress inside
// a vertex differently, by writtenMask and by elementCounter, so a switch belongs between vertices
// and not within one. Create, delete, begin, end, the measures and the bulk copies are the same in
// both modes.
void VertexBuffer_SelectFunctionSet(bool validating) {
    Function_Replace("vertex_position", validating ? F_Write<W_POSITION> : F_WriteLean<W_POSITION>);
    Function_Replace("vertex_position_3d", validating ? F_Write<W_POSITION_3D> : F_WriteLean<W_POSITION_3D>);
    Function_Replace("vertex_colour", validating ? F_Write<W_COLOUR> : F_WriteLean<W_COLOUR>);
    // Both spellings must be switched together, or one of them would keep writing in the other
    // mode.
    Function_Replace("vertex_color", validating ? F_Write<W_COLOUR> : F_WriteLean<W_COLOUR>);
    Function_Replace("vertex_argb", validating ? F_Write<W_ARGB> : F_WriteLean<W_ARGB>);
    Function_Replace("vertex_texcoord", validating ? F_Write<W_TEXCOORD> : F_WriteLean<W_TEXCOORD>);
    Function_Replace("vertex_normal", validating ? F_Write<W_NORMAL> : F_WriteLean<W_NORMAL>);
    Function_Replace("vertex_float1", validating ? F_Write<W_FLOAT1> : F_WriteLean<W_FLOAT1>);
    Function_Replace("vertex_float2", validating ? F_Write<W_FLOAT2> : F_WriteLean<W_FLOAT2>);
    Function_Replace("vertex_float3", validating ? F_Write<W_FLOAT3> : F_WriteLean<W_FLOAT3>);
    Function_Replace("vertex_float4", validating ? F_Write<W_FLOAT4> : F_WriteLean<W_FLOAT4>);
    Function_Replace("vertex_ubyte4", validating ? F_Write<W_UBYTE4> : F_WriteLean<W_UBYTE4>);
    Function_Replace("vertex_submit", validating ? F_VertexSubmit : F_VertexSubmitLean);
    Function_Replace("vertex_submit_ext", validating ? F_VertexSubmitExt : F_VertexSubmitExtLean);
    Function_Replace("vertex_freeze", validating ? F_VertexFreeze : F_VertexFreezeLean);
}

// Registers the validating versions, which stay in place until
// VertexBuffer_SelectFunctionSet(false) is called. The names must match the ones used there.
void Function_VertexBuffer_Register() {
    Function_Add("vertex_create_buffer", F_VertexCreateBuffer, 0, true);
    Function_Add("vertex_create_buffer_ext", F_VertexCreateBufferExt, 1, true);
    Function_Add("vertex_delete_buffer", F_VertexDeleteBuffer, 1, true);
    Function_Add("vertex_begin", F_VertexBegin, 2, true);
    Function_Add("vertex_end", F_VertexEnd, 1, true);
    // The number is the count of script arguments with the buffer included, so each writer has its
    // kWriters values plus one: 2 + 1 = 3 here.
    Function_Add("vertex_position", F_Write<W_POSITION>, 3, true);
    Function_Add("vertex_position_3d", F_Write<W_POSITION_3D>, 4, true);
    Function_Add("vertex_colour", F_Write<W_COLOUR>, 3, true);
    Function_Add("vertex_color", F_Write<W_COLOUR>, 3, true);
    Function_Add("vertex_argb", F_Write<W_ARGB>, 2, true);
    Function_Add("vertex_texcoord", F_Write<W_TEXCOORD>, 3, true);
    Function_Add("vertex_normal", F_Write<W_NORMAL>, 4, true);
    Function_Add("vertex_float1", F_Write<W_FLOAT1>, 2, true);
    Function_Add("vertex_float2", F_Write<W_FLOAT2>, 3, true);
    Function_Add("vertex_float3", F_Write<W_FLOAT3>, 4, true);
    Function_Add("vertex_float4", F_Write<W_FLOAT4>, 5, true);
    Function_Add("vertex_ubyte4", F_Write<W_UBYTE4>, 5, true);
    Function_Add("vertex_submit", F_VertexSubmit, 3, true);
    Function_Add("vertex_submit_ext", F_VertexSubmitExt, 5, true);
    Function_Add("vertex_freeze", F_VertexFreeze, 1, true);
    Function_Add("vertex_get_number", F_VertexGetNumber, 1, true);
    Function_Add("vertex_get_buffer_size", F_VertexGetBufferSize, 1, true);
    Function_Add("vertex_create_buffer_from_buffer", F_VertexCreateBufferFromBuffer, 2, true);
    Function_Add("vertex_create_buffer_from_buffer_ext", F_VertexCreateBufferFromBufferExt, 4, true);
    // -1 stands in for a fixed count, as this builtin and the next take 3 to 5 arguments and check
    // that themselves.
    Function_Add("vertex_update_buffer_from_buffer", F_VertexUpdateBufferFromBuffer, -1, true);
    Function_Add("vertex_update_buffer_from_vertex", F_VertexUpdateBufferFromVertex, -1, true);
}
