// Vertex formats: the layout of one vertex of a script-built vertex buffer, as an ordered list of
// elements (type and usage) from which each element's offset and the vertex size follow. A finished
// format is registered under an id with bit 24 set, which the batcher recognises in place of a
// built-in stride. Main thread only.
//
// This holds the records, their registration and look-up; the script builtins that build formats
// come with the vertex-buffer builtins.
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

// Bytes of an element type; 0 for a type outside 1..6.
int32_t VertexFormat_TypeSize(int32_t type);
// Makes and registers a format of count elements (types[i], usages[i]), with its GL table, and
// returns its id (0x1000000 + a serial). Null arrays or a count outside 1..32 make nothing (0).
int32_t VertexFormat_Create(const int32_t* types, const int32_t* usages, int32_t count);
// The format of id, or null when id names none.
VertexFormat* VertexFormat_Get(int32_t id);
// Frees every format (after flushing the batch, which may still hold their vertices).
void VertexFormat_FreeAll();
