/*
 * Builds vertex formats element by element, registers them under serial ids in a bucketed map and
 * answers look-ups through a one-entry cache. A format is made whole by VertexFormat_Create or in
 * steps by Begin, AddElement and End; both paths append with the same helper and finish in
 * Register, which makes the GL table. Program selection reaches the same look-up through the
 * Usages hook. The cache holds a bare pointer, so whatever frees a registered format must also
 * drop the cached answer.
 */
#include "Files/Graphics_API/VertexFormat.h"

#include "Files/Graphics_API/CommonOpenGL/DefaultPrograms.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

VertexFormat* g_VertexFormatBuilding = nullptr;
uint32_t g_VertexFormatNextBit = 0;

namespace {

constexpr int32_t kBuckets = 64;

CObjectMap<VertexFormat*>* s_formats = nullptr;
int32_t s_nextSerial = 0;
// The last look-up: its id, and the format (null when the id named none).
int32_t s_cacheId = 0;
VertexFormat* s_cache = nullptr;
// This flag, not the id, tells whether the cache holds an answer: s_cacheId starts at 0, which a
// caller may look up too.
bool s_cacheSet = false;
// Program selection reads the usages of the GL table; kept per look-up.
VertexFormatUsage s_usages[kVertexFormatMaxElements];

// The answer points into one shared array, so it holds only until the next successful call. On
// false both outputs are left untouched.
bool Usages(int32_t id, const VertexFormatUsage** elements, int32_t* count) {
    VertexFormat* f = VertexFormat_Get(id);
    if (f == nullptr || f->glTable == nullptr) return false;
    for (int32_t i = 0; i < f->elementCount; ++i)
        s_usages[i] = VertexFormatUsage{f->glTable[i].usage, f->glTable[i].usageIndex};
    *elements = s_usages;
    *count = f->elementCount;
    return true;
}

VertexFormat* NewFormat() {
    auto* f =
        static_cast<VertexFormat*>(MemoryManager::Alloc(sizeof(VertexFormat), __FILE__, __LINE__, true));
    *f = VertexFormat();
    return f;
}

void FreeFormat(VertexFormat* f) {
    // The GL table and the elements are reached through f, so f itself goes last.
    VertexFormat_FreeGLTable(f);
    MemoryManager::Free(f->elements);
    MemoryManager::Free(f);
}

// Appends element {type, usage, bit} at the end of f.
void Append(VertexFormat* f, int32_t type, int32_t usage, uint32_t bit) {
    f->elements = static_cast<VertexFormatElement*>(MemoryManager::Realloc(
        f->elements, sizeof(VertexFormatElement) * (static_cast<uint64_t>(f->elementCount) + 1), __FILE__,
        __LINE__));
    // The stride so far is the new element's offset: VERTEX_FLOAT3 then VERTEX_COLOUR gives
    // offsets 0 and 12 and a stride of 16. A type of size 0 is still appended, and the next
    // element then shares its offset.
    const int32_t offset = f->stride;
    f->elements[f->elementCount++] = VertexFormatElement{offset, type, usage, static_cast<int32_t>(bit)};
    f->fullMask |= static_cast<int32_t>(bit);
    f->stride = offset + VertexFormat_TypeSize(type);
    // A usage outside 0 to 30 is kept in the element but sets no bit here, which keeps the shift
    // within a signed 32-bit value.
    if (usage >= 0 && usage < 31) f->usageMask |= 1 << usage;
}

// Gives f the next id, enters it in the registry and makes its GL table.
int32_t Register(VertexFormat* f) {
    if (s_formats == nullptr) s_formats = new CObjectMap<VertexFormat*>(kBuckets);
    f->id = kVertexFormatBit + s_nextSerial++;
    VertexFormat_BuildGLTable(f);
    s_formats->Insert(f->id, f);
    // A cached miss for this id would hide the new format.
    if (s_cacheSet && s_cacheId == f->id) s_cacheSet = false;
    // Set before the id is returned, so the hook is in place by the time a caller has a format to
    // draw with.
    g_VertexFormatUsages = Usages;
    return f->id;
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
    if (types == nullptr || usages == nullptr || count < 1 || count > kVertexFormatMaxElements) return 0;
    VertexFormat* f = NewFormat();
    // Bits follow position: three elements get 1, 2 and 4, for a fullMask of 7. AddElement hands
    // out the same sequence, so VertexFormat_Equal can match formats from either path.
    for (int32_t i = 0; i < count; ++i) Append(f, types[i], usages[i], 1u << i);
    return Register(f);
}

VertexFormat* VertexFormat_Get(int32_t id) {
    if (s_cacheSet && s_cacheId == id) return s_cache;
    // The map is null before the first registration and again after VertexFormat_FreeAll; both
    // count as a miss.
    VertexFormat* found = s_formats != nullptr ? s_formats->Find(id) : nullptr;
    s_cacheId = id;
    s_cache = found;
    s_cacheSet = true;
    return found;
}

bool VertexFormat_Equal(const VertexFormat* a, const VertexFormat* b) {
    if (a == nullptr || b == nullptr || a->elementCount != b->elementCount) return false;
    for (int32_t i = 0; i < a->elementCount; ++i) {
        const VertexFormatElement& x = a->elements[i];
        const VertexFormatElement& y = b->elements[i];
        if (x.offset != y.offset || x.type != y.type || x.usage != y.usage || x.bit != y.bit) return false;
    }
    return true;
}

bool VertexFormat_Begin() {
    if (g_VertexFormatBuilding != nullptr) return false;
    g_VertexFormatBuilding = NewFormat();
    g_VertexFormatNextBit = 1;
    return true;
}

bool VertexFormat_AddElement(int32_t type, int32_t usage) {
    if (g_VertexFormatBuilding == nullptr || g_VertexFormatNextBit == 0) return false;
    Append(g_VertexFormatBuilding, type, usage, g_VertexFormatNextBit);
    // Shifting an unsigned value drops the top bit, so the 32nd element leaves 0 and the next call
    // is refused.
    g_VertexFormatNextBit <<= 1;
    return true;
}

int32_t VertexFormat_End() {
    VertexFormat* f = g_VertexFormatBuilding;
    if (f == nullptr) return 0;
    // Cleared so that the registry becomes the sole owner; otherwise VertexFormat_FreeAll would
    // free the format twice.
    g_VertexFormatBuilding = nullptr;
    g_VertexFormatNextBit = 0;
    return Register(f);
}

bool VertexFormat_Delete(int32_t id) {
    // The flush comes before the id is checked, so it happens even when the call returns false.
    Graphics::FlushBatch();
    if (s_formats == nullptr) return false;
    auto* node = s_formats->FindNode(id);
    if (node == nullptr) return false;
    // The format is taken out of the node first, because the node is gone after DeleteNode.
    VertexFormat* f = node->value;
    s_formats->DeleteNode(node);
    if (s_cacheSet && s_cacheId == id) s_cacheSet = false;
    FreeFormat(f);
    return true;
}

void VertexFormat_FreeAll() {
    Graphics::FlushBatch();
    if (s_formats != nullptr) {
        s_formats->ForEach([](CObjectMap<VertexFormat*>::Node& node) { FreeFormat(node.value); });
        delete s_formats;
        s_formats = nullptr;
    }
    if (g_VertexFormatBuilding != nullptr) FreeFormat(g_VertexFormatBuilding);
    g_VertexFormatBuilding = nullptr;
    g_VertexFormatNextBit = 0;
    // Without this, a look-up of the last id would return a freed format.
    s_cacheSet = false;
    s_cache = nullptr;
}
