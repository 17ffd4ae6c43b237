// Vertex formats: the layout of one vertex of a script-built vertex buffer, as an ordered list of
// elements (type and usage) from which each element's offset and the vertex size follow. A finished
// format is registered under an id with bit 24 set, which the batcher recognises in place of a
// built-in stride. Main thread only.
//
// This holds the records, the format being built, their registration and look-up; the script
// builtins that build formats are in Files/Function/Function_VertexFormat.cpp.
#pragma once

#include <cstdint>

// Element types.
enum VertexElementType : int32_t {
    VERTEX_FLOAT1 = 1,
    VERTEX_FLOAT2 = 2,
    VERTEX_FLOAT3 = 3,
    VERTEX_FLOAT4 = 4,
    VERTEX_COLOUR = 5,
    VERTEX_UBYTE4 = 6,
};

struct VertexFormatElement {
    int32_t offset;
    int32_t type;
    int32_t usage;
    int32_t bit;
};

// One element as OpenGL is fed it (made by VertexFormat_BuildGLTable).
struct VertexFormatGLElement {
    uint32_t glType;
    int32_t components;
    bool normalised;
    int32_t usage;
    int32_t usageIndex; // earlier elements of the same usage
};

struct VertexFormat {
    int32_t id = 0;
    int32_t elementCount = 0;
    VertexFormatElement* elements = nullptr; // owned (memory manager)
    VertexFormatGLElement* glTable = nullptr; // owned; null until built
    int32_t fullMask = 0;
    int32_t stride = 0;
    int32_t usageMask = 0;
};

// The most elements a format holds: each takes the next bit of a 32-bit mask.
constexpr int32_t kVertexFormatMaxElements = 32;

// The format the builtins are building (null when none) and the bit its next element gets (0 once
// 32 elements are in, or when none is being built).
extern VertexFormat* g_VertexFormatBuilding;
extern uint32_t g_VertexFormatNextBit;

// Bytes of an element type; 0 for a type outside 1..6.
int32_t VertexFormat_TypeSize(int32_t type);
// Makes and registers a format of count elements (types[i], usages[i]), with its GL table, and
// returns its id (0x1000000 + a serial). Null arrays or a count outside 1..32 make nothing (0).
int32_t VertexFormat_Create(const int32_t* types, const int32_t* usages, int32_t count);
// The format of id, or null when id names none. The last answer (a null one too) is cached.
VertexFormat* VertexFormat_Get(int32_t id);
// A format that vertex data can be laid out in: it exists and its vertices take room. A format ended
// with no elements has a stride of 0 and is refused by everything that divides by the stride.
inline bool VertexFormat_Usable(const VertexFormat* format) {
    return format != nullptr && format->stride > 0;
}
// Same element count and every element equal in offset, type, usage and bit. Null equals nothing.
bool VertexFormat_Equal(const VertexFormat* a, const VertexFormat* b);

// Building: Begin makes an empty format the one in progress (false, with nothing changed, while
// another is); AddElement appends to it (false, with nothing changed, when none is in progress or it
// already holds 32 elements); End registers it and answers its id (0 when none is in progress).
bool VertexFormat_Begin();
bool VertexFormat_AddElement(int32_t type, int32_t usage);
int32_t VertexFormat_End();

// Flushes the batch (it may hold vertices of the format), then frees the format of id with its GL
// table; false for an id that names none.
bool VertexFormat_Delete(int32_t id);
// Frees every format and the one in progress (after flushing the batch, which may still hold their
// vertices). Ids keep counting: none is given twice in a process.
void VertexFormat_FreeAll();
