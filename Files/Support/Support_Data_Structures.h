// The data-structure pools and their lock, the collector proxy through which a structure keeps the
// structs and arrays it stores alive, the whole ds_map, and the grid container as far as the CSV
// loader uses it so far.
#pragma once

#include <cstdint>

#include "Files/Value/GC.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Platform/Hash.h"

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

// The kinds of structure a collector proxy belongs to; -1 once detached.
enum DsOwnerKind : int32_t {
    DS_OWNER_DETACHED = -1,
    DS_OWNER_MAP = 1,
    DS_OWNER_LIST = 2,
    DS_OWNER_STACK = 3,
    DS_OWNER_QUEUE = 4,
    DS_OWNER_GRID = 5,
    DS_OWNER_PRIORITY = 6,
};

// The collectable stand-in of one data structure: a collector root while attached, marking every
// value its structure holds, and the write context of every store into the structure. The structure
// owns the attachment, the collector the memory: a detached proxy waits for the collector to free it.
class DS_GCProxy : public QxObjectBase {
public:
    DS_GCProxy(int32_t ownerKind, void* owner);
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;
    void Free(bool flag) override;
    void Clear(bool flag, GCReleaseList* releaseList) override;

    int32_t ownerKind;
    void* owner;
};

constexpr int32_t OBJECT_KIND_DS_PROXY = 7;

// The structure's proxy, made and attached when it has none.
DS_GCProxy* DsProxy_Ensure(DS_GCProxy** proxy, int32_t ownerKind, void* owner);
// Detaches the structure's proxy, if any: owner kind -1, no longer a root, the pointer cleared.
void DsProxy_Detach(DS_GCProxy** proxy);
// Whether storing the value needs the structure's proxy (an array, struct or accessor).
inline bool Ds_NeedsProxy(const RValue* value) {
    return Kind_IsObjectLike(value->kind);
}

// Stores value over a structure's slot: the old value released, the kind word (marks included) and
// flags copied whole, the payload shared.
void Ds_StoreValue(RValue* slot, const RValue* value);
// The nesting cascade of one stored value (caller holds "DsMutex" inside a DsCascadeScope): a map or
// list its mark names is destroyed, unless it is gone or part of the running cascade.
void Ds_DestroyMarked(const RValue* value);
// Marks a structure as being cleared or destroyed by a cascade for the guard's life, so marks naming
// it are skipped.
class DsCascadeScope {
public:
    explicit DsCascadeScope(const void* structure);
    ~DsCascadeScope();
    DsCascadeScope(const DsCascadeScope&) = delete;
    DsCascadeScope& operator=(const DsCascadeScope&) = delete;

private:
    alignas(void*) unsigned char m_storage[2 * sizeof(void*)];
};
// The proxy's write-context bracket around a store, opened only when the structure has a proxy.
class DsProxyWriteScope {
public:
    explicit DsProxyWriteScope(DS_GCProxy* proxy);
    ~DsProxyWriteScope();
    DsProxyWriteScope(const DsProxyWriteScope&) = delete;
    DsProxyWriteScope& operator=(const DsProxyWriteScope&) = delete;

private:
    bool m_pushed;
};

// The three walks the collector makes over a structure's values, for any class that lists them with
// ForEachValue(f(const RValue*)).
template <class Derived> class DsValueWalks {
public:
    // GC_MarkRValue on every value, the structure's proxy as container.
    void Mark(QxObjectBase* container) const {
        Self().ForEachValue([container](const RValue* v) { GC_MarkRValue(v, container); });
    }
    // Appends every struct or accessor held to the list.
    void CollectObjects(GCObjectList* list) const {
        Self().ForEachValue([list](const RValue* v) { RValue_CollectObject(v, list); });
    }
    // The reachability mark of every struct or accessor held.
    void MarkReachable(uint32_t* bitmap, int32_t bitmapBits) const {
        Self().ForEachValue([bitmap, bitmapBits](const RValue* v) { RValue_MarkReachable(v, bitmap, bitmapBits); });
    }

private:
    const Derived& Self() const { return static_cast<const Derived&>(*this); }
};

// One map entry: the key followed by the value.
struct DsMapElement {
    RValue key;
    RValue value;
};

// A ds_map: chained buckets that never grow, a bucket's entries in insertion order, placed by the
// key hash (DS_HashKey). Iteration runs bucket by bucket, each oldest first: scripts see that order.
// Keys are any value; two keys are one when they hash alike and compare equal within the
// data-structure precision. Values may carry nesting marks naming lists and maps the map owns.
class CDS_Map : public DsValueWalks<CDS_Map> {
public:
    typedef CHashMap<DsMapElement*, uint32_t> Table;

    CDS_Map();
    // A bucket count below 1 gives one bucket.
    explicit CDS_Map(int32_t bucketCount);
    // Clears (with the nesting cascade), then drops the proxy.
    ~CDS_Map();
    CDS_Map(const CDS_Map&) = delete;
    CDS_Map& operator=(const CDS_Map&) = delete;

    // The entry of key, or null. The pointer is valid until the map changes.
    DsMapElement* Find(const RValue* key);
    bool Exists(const RValue* key) { return Find(key) != nullptr; }
    // Adds copies of key -> value when the key is absent (any key kind); false and no change when
    // present.
    bool Add(const RValue* key, const RValue* value);
    // Adds or overwrites; the stored key becomes the key given. previous (may be null) receives the
    // old value, or the new one when the key was absent. A vec3, vec4, matrix, accessor, null,
    // iterator or unset key raises "Illegal key type for ds_map" first.
    void Set(const RValue* key, const RValue* value, RValue* previous);
    // Overwrites the value of a present key (true), else adds (false).
    bool Replace(const RValue* key, const RValue* value);
    // Removes the key's entry; structures its value names are left alone.
    void Delete(const RValue* key);
    int32_t Size() const { return table->Count(); }
    bool Empty() const { return table->Count() == 0; }
    // Keys in iteration order, or null (pointers into the map).
    RValue* FindFirst();
    RValue* FindLast();
    RValue* FindNext(const RValue* key);
    RValue* FindPrevious(const RValue* key);
    // Releases every entry, destroying the lists and maps that marked values name (each once, never
    // this map), and detaches the proxy. Takes "DsMutex".
    void Clear();
    // Makes this map an entry-by-entry copy of source, marks included; the structures this map's
    // marked values named survive. Copying a map onto itself changes nothing.
    void Copy(CDS_Map* source);
    // The write text (free with QX_FREE): version 403, the count, then every key and value.
    char* Write();
    // Replaces the contents from a write text or the older colon text; false (and the map empty) for
    // a wrong version or a hostile text.
    bool Read(const char* text);
    // Add with a string key and a string value when text is given, else the real.
    bool AddStringOrReal(const char* key, const char* text, double real);

    template <class F> void ForEachValue(F&& f) const {
        table->ForEach([&f](Table::Node& n) {
            f(&n.value->key);
            f(&n.value->value);
        });
    }

    Table* table;
    uint32_t stamp;
    // Unique for the run: a holder of an index can tell its own map from a later one in the same slot
    // (and at the same address).
    uint64_t serial;
    DS_GCProxy* proxy;

private:
    Table::Node* FindNode(const RValue* key, uint32_t hash);
    // Releases every entry; with cascade, the structures marked values name are destroyed first.
    void ReleaseEntries(bool cascade);
    void Append(uint32_t hash, const RValue* key, const RValue* value);
};

// A ds_grid: width x height cells, cell (x, y) at x + y * width; new cells hold the real 0. With a
// width or height of 0 or less there is no cell array.
class CDS_Grid : public DsValueWalks<CDS_Grid> {
public:
    CDS_Grid(int32_t width, int32_t height);
    ~CDS_Grid();
    CDS_Grid(const CDS_Grid&) = delete;
    CDS_Grid& operator=(const CDS_Grid&) = delete;

    // Stores a copy of value in cell (x, y), releasing the old one. No bounds check. An array, struct
    // or accessor attaches the proxy first; the store runs with the proxy as write context.
    void Set(int32_t x, int32_t y, const RValue* value);
    // Releases every cell and the cell array; width and height become 0; the proxy is detached.
    void Free();
    // Every cell released, then w x h cells of the real 0 (no array when either is 0 or less). A
    // size whose cells overflow int32 or that the memory manager cannot give raises a script error
    // naming operation and changes nothing: false.
    bool Reset(int32_t w, int32_t h, const char* operation = "ds_grid_resize");
    // As Reset, but the cells inside both the old and the new size keep their values.
    bool Resize(int32_t w, int32_t h);
    // Becomes a copy of source (same size, every cell copied); a copy onto itself changes nothing.
    bool Copy(const CDS_Grid* source);
    // Every cell takes the value.
    void Clear(const RValue* value);

    // Cell operations of the region forms: set, add (strings joined, numbers summed) and multiply.
    enum Op : int32_t { OP_SET = 1, OP_ADD = 2, OP_MULTIPLY = 3 };
    // Applies op with value to cell (x, y); outside the grid the bounds line naming gridIndex is
    // printed on the main console and nothing changes.
    void OperateCell(int32_t op, int32_t gridIndex, int32_t x, int32_t y, const RValue* value);
    // Applies op to every cell of the rectangle with corners (x1, y1), (x2, y2) in any order, cut
    // to the grid.
    void OperateRegion(int32_t op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value);
    // Applies op to every cell within r of (xm, ym).
    void OperateDisk(int32_t op, const RValue* value, double xm, double ym, double r);
    // Applies op to the destination cells of source's rectangle placed at (xpos, ypos); the source
    // may be this grid, overlapping places included: every source cell is read before it is written.
    void OperateGridRegion(int32_t op, const CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           int32_t xpos, int32_t ypos);

    // Statistics of a rectangle (corners as for OperateRegion) or a disk; *result is released first.
    // Rectangle sums and means take each cell as a builtin's number argument (a cell without a number
    // raises that error); disk sums and means add only real cells, a mean of none being 0. Maximum and
    // minimum compare with the data-structure precision, ties keeping the earlier cell (column order);
    // an empty region leaves *result alone. While DsGrid_ChecksOn, comparing a string with a
    // non-string prints the operation's mixed-values warning once.
    void GetSum(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    void GetMean(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    void GetMax(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    void GetMin(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    void GetDiskSum(RValue* result, double xm, double ym, double r) const;
    void GetDiskMean(RValue* result, double xm, double ym, double r) const;
    void GetDiskMax(RValue* result, double xm, double ym, double r) const;
    void GetDiskMin(RValue* result, double xm, double ym, double r) const;
    // Searches in region order for the first cell equal to value: exists gives the real 1 or 0, X and
    // Y that cell's coordinate or -1.
    void ValueExists(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const;
    void ValueX(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const;
    void ValueY(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const;
    void ValueDiskExists(RValue* result, const RValue* value, double xm, double ym, double r) const;
    void ValueDiskX(RValue* result, const RValue* value, double xm, double ym, double r) const;
    void ValueDiskY(RValue* result, const RValue* value, double xm, double ym, double r) const;

    // Swaps 8 x width x height pairs of cells drawn from the runtime's random generator.
    void Shuffle();
    // Reorders whole rows by their cells in column (direction +1 ascending, -1 descending, 0 no
    // change; Ds_SortOrder); a column outside the grid does nothing. Rows whose cells compare equal
    // keep their order; rows the comparison cannot order end in an unspecified order.
    void Sort(int32_t column, int32_t direction);
    // The version-603 hex text: width, height, then the cells column by column. Free with QX_FREE.
    char* Write() const;
    // Reads a version 601-603 text (legacy: the oldest value form). False, the grid unchanged, for
    // a wrong version, a size whose cells overflow int32 or outnumber the bytes left, or a hostile
    // value.
    bool Read(const char* text, bool legacy);

    // Cells row by row (y outer, x inner).
    template <class F> void ForEachValue(F&& f) const {
        if (cells == nullptr) return;
        const int64_t count = int64_t(width) * int64_t(height);
        for (int64_t i = 0; i < count; ++i) f(&cells[i]);
    }

    RValue* cells;
    int32_t width;
    int32_t height;
    DS_GCProxy* proxy;
};

// Nonzero while the grid statistics warn about mixed strings and numbers (1 at start; the game's
// release mode switches it off).
extern int32_t DsGrid_ChecksOn;

// A new empty map in the lowest free ds_map slot (under "DsMutex"), filled with n triples
// (const char* key, double real, const char* text or null): key -> text when given, else the real.
int32_t DsMap_CreateFromPairs(int32_t n, ...);
// A free ds_map slot (lowest first), under "DsMutex"; the caller stores its new map there.
int32_t DsMap_AllocSlot();
// The map in that slot, or null.
CDS_Map* DsMap_Get(int32_t index);
// The map slot array; *used receives one past the highest slot ever handed out. Read it under
// "DsMutex".
CDS_Map** DsMap_GetPool(int32_t* used);
// Add key -> text (a copy) / key -> real to map index under "DsMutex": true when added or already
// present, false for a null key or a missing map.
bool DsMap_AddString(int32_t index, const char* key, const char* text);
bool DsMap_AddReal(int32_t index, const char* key, double value);
bool DsMap_AddBool(int32_t index, const char* key, bool value);
bool DsMap_AddStruct(int32_t index, const char* key, QxObjectBase* object);
// Empties the map in that slot under "DsMutex"; a free or unknown slot is ignored.
void DsMap_Clear(int32_t index);
// Destroys the map in that slot (under "DsMutex", with its nesting cascade); a free or unknown slot
// is ignored.
void DsMap_Destroy(int32_t index);
// Shutdown: destroys every map, list, stack, queue, grid and priority, in that order, then runs the
// after-destroy-all hook (which forgets the current asynchronous map).
void Ds_DestroyAll();
typedef void (*DsAfterDestroyAllFn)();
void Ds_SetAfterDestroyAll(DsAfterDestroyAllFn hook);

// The collector's side: every value the six pools hold queued for marking (the root walk), and the
// reachability walk of every structure, under "DsMutex", maps, lists, stacks, queues, grids, then
// priorities.
void Ds_MarkPoolValues();
void Ds_MarkReachable(uint32_t* bitmap, int32_t bitmapBits);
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
