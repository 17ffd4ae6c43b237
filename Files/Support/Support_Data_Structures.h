// The data-structure pools and their lock, with the map and grid containers as far as the runtime
// uses them so far: maps with string keys, which the runtime's producers build, and grids, which the
// CSV loader builds. Handles, the builtins, the other containers, nesting marks, the write
// and read forms and the collector proxy come with the data-structure builtins.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Platform/Hash.h"

class DS_GCProxy;

// "DsMutex": the recursive lock of the map and list pools, created on first use.
void DsMutex_Lock();
void DsMutex_Unlock();

class DsMutexLock {
public:
    DsMutexLock() { DsMutex_Lock(); }
    ~DsMutexLock() { DsMutex_Unlock(); }
    DsMutexLock(const DsMutexLock&) = delete;
    DsMutexLock& operator=(const DsMutexLock&) = delete;
};

// One map entry: the key followed by the value.
struct DsMapElement {
    RValue key;
    RValue value;
};

// A ds_map: chained buckets that never grow, a bucket's entries in insertion order, placed by the
// CRC-32 (without final inversion) of the key's text. Keys are strings so far.
class CDS_Map {
public:
    CDS_Map();
    explicit CDS_Map(int32_t bucketCount);
    ~CDS_Map();
    CDS_Map(const CDS_Map&) = delete;
    CDS_Map& operator=(const CDS_Map&) = delete;

    // The entry of key, or null. The pointer is valid until the map changes.
    DsMapElement* Find(const RValue* key);
    // Adds a copy of key -> value when the key is absent; false and no change when present, or
    // when the key is not a string.
    bool Add(const RValue* key, const RValue* value);
    int32_t Size() const { return table->Count(); }
    // Releases every entry; the map stays, empty.
    void Clear();
    // Add with a string key and a string value when text is given, else the real.
    bool AddStringOrReal(const char* key, const char* text, double real);

    CHashMap<DsMapElement*, uint32_t>* table;
    uint32_t stamp;
    DS_GCProxy* proxy;
};

// A ds_grid: width x height cells, cell (x, y) at x + y * width; new cells hold the real 0. With a
// width or height of 0 or less there is no cell array.
class CDS_Grid {
public:
    CDS_Grid(int32_t width, int32_t height);
    ~CDS_Grid();
    CDS_Grid(const CDS_Grid&) = delete;
    CDS_Grid& operator=(const CDS_Grid&) = delete;

    // Stores a copy of value in cell (x, y), releasing the old one. No bounds check.
    void Set(int32_t x, int32_t y, const RValue* value);
    // Releases every cell and the cell array; width and height become 0.
    void Free();

    RValue* cells;
    int32_t width;
    int32_t height;
    DS_GCProxy* proxy;
};

// A new empty map in the lowest free ds_map slot (under "DsMutex"), filled with n triples
// (const char* key, double real, const char* text or null): key -> text when given, else the real.
int32_t DsMap_CreateFromPairs(int32_t n, ...);
// The map in that slot, or null.
CDS_Map* DsMap_Get(int32_t index);
// The map slot array; *used receives one past the highest slot ever handed out. Read it under
// "DsMutex".
CDS_Map** DsMap_GetPool(int32_t* used);
// Add key -> text (a copy) / key -> real to map index under "DsMutex": true when added or already
// present, false for a null key or a missing map.
bool DsMap_AddString(int32_t index, const char* key, const char* text);
bool DsMap_AddReal(int32_t index, const char* key, double value);
// Empties the map in that slot under "DsMutex"; a free or unknown slot is ignored.
void DsMap_Clear(int32_t index);
// Destroys the map in that slot; a free or unknown slot is ignored.
void DsMap_Destroy(int32_t index);
// The number of live maps (under "DsMutex"); *maxIndex receives the highest live slot (-1 when
// none) and *allocated one past the highest slot ever handed out.
int32_t DsMap_Count(int32_t* maxIndex, int32_t* allocated);

// A grid of width x height in the lowest free ds_grid slot; result becomes its handle and the index
// is returned. A negative size creates nothing: the result is the handle of index -1 (set before
// the error "ds_grid_create :: invalid ds_grid size (%d, %d)" is raised).
int32_t DsGrid_Create(RValue* result, int32_t width, int32_t height);
// The grid slot array; *used receives one past the highest slot ever handed out.
CDS_Grid** DsGrid_GetPool(int32_t* used);
// Frees and deletes the grid in that slot and empties it; a free or unknown slot is ignored.
void DsGrid_Destroy(int32_t index);
// The number of live grids, with the highest live slot and the slots handed out, as DsMap_Count.
int32_t DsGrid_Count(int32_t* maxIndex, int32_t* allocated);
