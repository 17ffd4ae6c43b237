#include "Files/Graphics_API/VertexFormat.h"

#include "Files/Graphics_API/CommonOpenGL/DefaultPrograms.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kMaxFormats = 1024;
constexpr int32_t kMaxElements = 32;

VertexFormat* s_formats[kMaxFormats] = {};
int32_t s_formatCount = 0;
int32_t s_nextSerial = 0;
VertexFormat* s_cache = nullptr;
// Program selection reads the usages of the GL table; kept per look-up.
VertexFormatUsage s_usages[kMaxElements];

bool Usages(int32_t id, const VertexFormatUsage** elements, int32_t* count) {
    VertexFormat* f = VertexFormat_Get(id);
    if (f == nullptr || f->glTable == nullptr) return false;
    for (int32_t i = 0; i < f->elementCount; ++i)
        s_usages[i] = VertexFormatUsage{f->glTable[i].usage, f->glTable[i].usageIndex};
    *elements = s_usages;
    *count = f->elementCount;
    return true;
}

} // namespace

int32_t VertexFormat_TypeSize(int32_t type) {
    switch (type) {
    case VERTEX_FLOAT1: return 4;
    case VERTEX_FLOAT2: return 8;
    case VERTEX_FLOAT3: return 12;
    case VERTEX_FLOAT4: return 16;
    case VERTEX_COLOUR:
    case VERTEX_UBYTE4: return 4;
    default: return 0;
    }
}

int32_t VertexFormat_Create(const int32_t* types, const int32_t* usages, int32_t count) {
    if (types == nullptr || usages == nullptr || count < 1 || count > kMaxElements || s_formatCount >= kMaxFormats)
        return 0;
    auto* f = static_cast<VertexFormat*>(MemoryManager::Alloc(sizeof(VertexFormat), __FILE__, __LINE__, true));
    *f = VertexFormat();
    f->elements = static_cast<VertexFormatElement*>(
        MemoryManager::Alloc(sizeof(VertexFormatElement) * static_cast<uint64_t>(count), __FILE__, __LINE__, true));
    for (int32_t i = 0; i < count; ++i) {
        int32_t bit = static_cast<int32_t>(1u << i);
        f->elements[i] = VertexFormatElement{f->stride, types[i], usages[i], bit};
        f->fullMask |= bit;
        f->stride += VertexFormat_TypeSize(types[i]);
        if (usages[i] >= 0 && usages[i] < 31) f->usageMask |= 1 << usages[i];
    }
    f->elementCount = count;
    f->id = kVertexFormatBit + s_nextSerial++;
    VertexFormat_BuildGLTable(f);
    s_formats[s_formatCount++] = f;
    g_VertexFormatUsages = Usages;
    return f->id;
}

VertexFormat* VertexFormat_Get(int32_t id) {
    if (s_cache != nullptr && s_cache->id == id) return s_cache;
    for (int32_t i = 0; i < s_formatCount; ++i) {
        if (s_formats[i]->id == id) {
            s_cache = s_formats[i];
            return s_cache;
        }
    }
    return nullptr;
}

void VertexFormat_FreeAll() {
    Graphics::FlushBatch();
    for (int32_t i = 0; i < s_formatCount; ++i) {
        VertexFormat_FreeGLTable(s_formats[i]);
        MemoryManager::Free(s_formats[i]->elements);
        MemoryManager::Free(s_formats[i]);
        s_formats[i] = nullptr;
    }
    s_formatCount = 0;
    s_cache = nullptr;
}
