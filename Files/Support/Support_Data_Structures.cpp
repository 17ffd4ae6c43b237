#include "Files/Support/Support_Data_Structures.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include "Files/Base/CRC32.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Error.h"
#include "Files/Support/DS_Pool.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {

Mutex* DsMutex() {
    static Mutex* mutex = [] {
        Mutex* m = new Mutex;
        Mutex_Init(m, "DsMutex");
        return m;
    }();
    return mutex;
}

DsPool<CDS_Map> s_maps;
DsPool<CDS_Grid> s_grids;

constexpr int32_t kDefaultMapBuckets = 256;

bool IsTextKey(const RValue* key) {
    return RValue_Kind(key) == VALUE_STRING;
}

// A textless string is the empty text.
const char* KeyText(const RValue* key) {
    const char* text = RValue_StringText(key);
    return text != nullptr ? text : "";
}

} // namespace

void DsMutex_Lock() {
    Mutex_Lock(DsMutex());
}

void DsMutex_Unlock() {
    Mutex_Unlock(DsMutex());
}

// Keys are hashed through zlib, which needs no table built first; so producers on other threads
// may create maps without touching the runtime's CRC table.
CDS_Map::CDS_Map() : CDS_Map(kDefaultMapBuckets) {}

CDS_Map::CDS_Map(int32_t bucketCount)
    : table(new CHashMap<DsMapElement*, uint32_t>(bucketCount)), stamp(0), proxy(nullptr) {}

CDS_Map::~CDS_Map() {
    Clear();
    delete table;
}

void CDS_Map::Clear() {
    table->ForEach([](CHashMap<DsMapElement*, uint32_t>::Node& node) {
        RValue_Destroy(&node.value->key);
        RValue_Destroy(&node.value->value);
        delete node.value;
    });
    table->Clear();
}

DsMapElement* CDS_Map::Find(const RValue* key) {
    if (!IsTextKey(key)) return nullptr;
    const char* text = KeyText(key);
    uint32_t hash = CRC32_StringNoCheck(text);
    for (auto* n = table->BucketFor(hash).first; n != nullptr; n = n->next) {
        if (n->key == hash && IsTextKey(&n->value->key) && std::strcmp(KeyText(&n->value->key), text) == 0)
            return n->value;
    }
    return nullptr;
}

bool CDS_Map::Add(const RValue* key, const RValue* value) {
    if (!IsTextKey(key) || Find(key) != nullptr) return false;
    DsMapElement* element = new DsMapElement;
    RValue_SetUndefined(&element->key);
    RValue_SetUndefined(&element->value);
    RValue_Assign(&element->key, key);
    RValue_Assign(&element->value, value);
    table->Insert(CRC32_StringNoCheck(KeyText(key)), element);
    return true;
}

bool CDS_Map::AddStringOrReal(const char* key, const char* text, double real) {
    RValue k, v;
    QxCreateString(&k, key);
    if (text != nullptr) {
        QxCreateString(&v, text);
    } else {
        RValue_SetReal(&v, real);
    }
    bool added = Add(&k, &v);
    RValue_Destroy(&k);
    RValue_Destroy(&v);
    return added;
}

CDS_Grid::CDS_Grid(int32_t w, int32_t h) : cells(nullptr), width(w), height(h), proxy(nullptr) {
    if (w <= 0 || h <= 0) return;
    uint64_t count = uint64_t(w) * uint64_t(h);
    cells = static_cast<RValue*>(QX_MALLOC(count * sizeof(RValue)));
    for (uint64_t i = 0; i < count; ++i) RValue_SetReal(&cells[i], 0.0);
}

CDS_Grid::~CDS_Grid() {
    Free();
}

void CDS_Grid::Set(int32_t x, int32_t y, const RValue* value) {
    RValue_Assign(&cells[int64_t(x) + int64_t(y) * width], value);
}

void CDS_Grid::Free() {
    if (cells != nullptr) {
        uint64_t count = uint64_t(width) * uint64_t(height);
        for (uint64_t i = 0; i < count; ++i) RValue_Destroy(&cells[i]);
        QX_FREE(cells);
        cells = nullptr;
    }
    width = 0;
    height = 0;
}

int32_t DsMap_CreateFromPairs(int32_t n, ...) {
    DsMutexLock lock;
    int32_t index = s_maps.AllocSlot();
    CDS_Map* map = new CDS_Map();
    s_maps.slots[index] = map;
    va_list args;
    va_start(args, n);
    for (int32_t i = 0; i < n; ++i) {
        const char* key = va_arg(args, const char*);
        double real = va_arg(args, double);
        const char* text = va_arg(args, const char*);
        if (key != nullptr) map->AddStringOrReal(key, text, real);
    }
    va_end(args);
    return index;
}

CDS_Map* DsMap_Get(int32_t index) {
    DsMutexLock lock;
    return s_maps.Get(index);
}

bool DsMap_AddString(int32_t index, const char* key, const char* text) {
    if (key == nullptr) return false;
    DsMutexLock lock;
    CDS_Map* map = s_maps.Get(index);
    if (map == nullptr) return false;
    map->AddStringOrReal(key, text != nullptr ? text : "", 0.0);
    return true;
}

bool DsMap_AddReal(int32_t index, const char* key, double value) {
    if (key == nullptr) return false;
    DsMutexLock lock;
    CDS_Map* map = s_maps.Get(index);
    if (map == nullptr) return false;
    map->AddStringOrReal(key, nullptr, value);
    return true;
}

void DsMap_Clear(int32_t index) {
    DsMutexLock lock;
    if (CDS_Map* map = s_maps.Get(index)) map->Clear();
}

void DsMap_Destroy(int32_t index) {
    DsMutexLock lock;
    CDS_Map* map = s_maps.Get(index);
    if (map == nullptr) return;
    s_maps.slots[index] = nullptr;
    delete map;
}

int32_t DsGrid_Create(RValue* result, int32_t width, int32_t height) {
    RValue_SetRef(result, REFTYPE_DS_GRID, -1);
    if (width < 0 || height < 0) {
        QxError("ds_grid_create :: invalid ds_grid size (%d, %d)", width, height);
        return -1;
    }
    int32_t index = s_grids.AllocSlot();
    s_grids.slots[index] = new CDS_Grid(width, height);
    RValue_SetRef(result, REFTYPE_DS_GRID, index);
    return index;
}

CDS_Map** DsMap_GetPool(int32_t* used) {
    *used = s_maps.used;
    return s_maps.slots;
}

int32_t DsMap_Count(int32_t* maxIndex, int32_t* allocated) {
    DsMutexLock lock;
    return s_maps.CountLive(maxIndex, allocated);
}

int32_t DsGrid_Count(int32_t* maxIndex, int32_t* allocated) {
    return s_grids.CountLive(maxIndex, allocated);
}

CDS_Grid** DsGrid_GetPool(int32_t* used) {
    *used = s_grids.used;
    return s_grids.slots;
}

void DsGrid_Destroy(int32_t index) {
    CDS_Grid* grid = s_grids.Get(index);
    if (grid == nullptr) return;
    s_grids.slots[index] = nullptr;
    delete grid;
}
