// The base of every object that script code can hold and the collector manages: structs, instances,
// function objects, accessor and property objects, weak references, the collector's own containers
// and array holders, and the proxies of other subsystems.
//
// An object keeps its variables either in a fixed slot array indexed by variable id (instances) or
// in its own variable map (everything else), created on first use. Every live object is registered
// in the object table at an index the collector sweeps by. Plain objects, accessors and property
// objects (kinds 0, 2, 4) are recycled through per-kind free lists. Main thread only, except
// FreeToPending, which the collector's thread runs on objects already unlinked from the table.
#pragma once

#include <cstdint>

#include "Files/Value/Array.h"
#include "Platform/Hash.h"

class CWeakRef;
struct GCReleaseList;
struct RValue;
class QxObjectBase;

// Object kinds as the runtime assigns them.
enum QxObjectKind : int32_t {
    OBJECT_KIND_PLAIN = 0,         // plain objects and structs
    OBJECT_KIND_INSTANCE = 1,      // CInstance
    OBJECT_KIND_ACCESSOR = 2,      // a getter and a setter in two slots
    OBJECT_KIND_METHOD = 3,        // function objects, printed as "method"
    OBJECT_KIND_PROPERTY = 4,      // native property objects of class "Property"
    OBJECT_KIND_ARRAY = 5,         // GCArrayThing
    OBJECT_KIND_WEAKREF = 6,       // CWeakRef
    OBJECT_KIND_CONTAINER = 7,     // GCObjectContainer
    OBJECT_KIND_AUDIO_BUS = 26,    // AudioBusStruct
    OBJECT_KIND_AUDIO_EFFECT = 27, // AudioEffectStruct and its types
    OBJECT_KIND_PROTOTYPE = 29,    // prototypes and objects of named native classes
};
constexpr int32_t OBJECT_KIND_COUNT = 30;

// Object flags.
constexpr uint32_t OBJECT_FLAG_STRUCT = 1; // extensible: members may be added
constexpr uint32_t OBJECT_FLAG_DISPOSED = 2;
constexpr uint32_t OBJECT_FLAG_CONSTRUCTOR = 4;
constexpr uint32_t OBJECT_FLAG_MARK_QUEUED = 0x10;
constexpr uint32_t OBJECT_FLAG_REMEMBERED = 0x20;

// The three property hooks of the object model. get: the out value stays unset when the object has
// no such member. delete: the out value becomes a bool. define: 1 done, 0 refused, 2 refused with the
// throw flag set.
typedef void (*GetOwnPropertyHook)(QxObjectBase* object, RValue* out, const char* name);
typedef void (*DeletePropertyHook)(QxObjectBase* object, RValue* out, const char* name, bool strict);
typedef int32_t (*DefineOwnPropertyHook)(QxObjectBase* object, const char* name, RValue* property,
                                         bool throwFlag);

// Variable id -> the object's pooled variable slot.
typedef SlotMap<RValue*> VariableMap;

class QxObjectBase {
public:
    // Everything cleared; slot count and capacity n (no slot array is made), index -1, kind 0,
    // flags 1 (struct), creation serial the current collection number.
    QxObjectBase(uint32_t slotCount, int32_t defaultSlotKind);

    QxObjectBase(const QxObjectBase&) = delete;
    QxObjectBase& operator=(const QxObjectBase&) = delete;

    // Virtual operations, in this order: destructor (and the deleting destructor), variable lookups,
    // the collector's traversals, freeing, weak references, the dispose method.

    // Releases every map slot (returned to the slot pool) and slot-array value, frees the map, the
    // slot array and the weak-reference list; clears the counts and the prototype.
    virtual ~QxObjectBase();
    // The slot of id in the own map, else in the maps of the prototype chain, else a new slot in the
    // own map. A slot holding a property object gives a nursery value read through its getter.
    virtual RValue* GetVariableRef(int32_t id);
    // The slot of id in the own map, created when absent.
    virtual RValue* GetOwnVariableRef(int32_t id);
    // The collector's traversal; true when the object was traversed now (subclasses then queue
    // their own contents). root: the queue entry was a root, traversed whatever its generation.
    virtual bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root);
    // Sets the object's bit in a reachability bitmap and, the first time, visits its children.
    virtual void MarkReachable(uint32_t* bitmap, int32_t bitmapBits);
    // MarkReachable on the prototype and every object or accessor held in the map or slot array.
    virtual void MarkChildrenReachable(uint32_t* bitmap, int32_t bitmapBits);
    // Frees an unreachable object's contents on the main thread: weak references, then variables.
    virtual void Free(bool flag);
    // The collector thread's variant: variables, with strings and arrays left on the release list.
    virtual void Clear(bool flag, GCReleaseList* releaseList);
    // Clears the target of every weak reference to this object and frees the list.
    virtual void ReleaseWeakRefs();
    // The dispose member while the game runs and the dispose id is known, when it holds an object.
    virtual RValue* GetDisposeMethod();

    // Writes variable id (element arrayIndex, ARRAY_INDEX_NONE the whole value): an instance's builtin
    // variables through their setters, anything else into the object's own slot (or through a property
    // its prototype defines). Refused writes to managed instances are reported and give true. Defined
    // with the variable access (Files/Variable/Variable_Access.cpp).
    bool SetVariable(int32_t id, int32_t arrayIndex, const RValue* value);

    // The slot of id in the own map, creating the map and the slot (default slot kind, payload and
    // flags 0) when absent.
    RValue* GetOrCreateSlot(int32_t id);
    // The slot of id in the own map, or null.
    RValue* FindSlot(int32_t id);
    // The slot-array entry when the object has one and id lies in it, else the map slot.
    RValue* GetOrCreateSlotById(int32_t id);
    RValue* GetOrCreateSlotByName(const char* name);
    // Null when the name has no id or the object has no such slot.
    RValue* FindVariable(const char* name);
    // The same for a name's id found earlier (Code_Variable_Find, kept with the name tables' serial).
    RValue* FindVariableById(int32_t id);
    // True when the object's map has a set (not unset) slot for the name.
    bool HasVariable(const char* name);
    // Copies every variable of source's map into this object's map. Without merge (or without a map
    // here) the old map is released first and a fresh one made.
    void CopyVariables(QxObjectBase* source, bool merge);
    // Releases every variable. keepSmallMap keeps a map of capacity 8 or less, empty, for reuse. With
    // a release list, strings and arrays are left on it for the main thread to release.
    void FreeVariables(bool keepSmallMap, GCReleaseList* releaseList);
    // Makes the member a native property object (owner this object unless unbound) with the flags.
    void AddProperty(const char* name, bool unbound, ScriptFunction getter, ScriptFunction setter,
                     int32_t flags);
    // Appends a weak reference to this object's list (the target keeps the reverse links).
    void AddWeakRef(CWeakRef* weakRef);
    bool IsExtensible() const { return (m_flags & OBJECT_FLAG_STRUCT) != 0; }
    void DetachWeakRefs() { ReleaseWeakRefs(); }

    // Typed members. Each returns the member's slot, or null (changing nothing) when the object lacks
    // the struct flag; each sets the slot's flags to the flags given.
    RValue* AddRValue(const char* name, const RValue* value, int32_t flags);
    RValue* AddObject(const char* name, QxObjectBase* object, int32_t flags);
    RValue* AddBool(const char* name, bool value, int32_t flags);
    RValue* AddInt(const char* name, int32_t value, int32_t flags);
    RValue* AddReal(const char* name, double value, int32_t flags);
    RValue* AddInt64(const char* name, int64_t value, int32_t flags);
    RValue* AddString(const char* name, const char* text, int32_t flags);
    RValue* AddPointer(const char* name, void* pointer, int32_t flags);
    RValue* AddNull(const char* name, int32_t flags);
    RValue* AddRef(const char* name, int64_t handle, int32_t flags);
    RValue* SetRValueById(int32_t id, const RValue* value, int32_t flags);
    RValue* SetObjectById(int32_t id, QxObjectBase* object, int32_t flags);
    RValue* SetBoolById(int32_t id, bool value, int32_t flags);
    RValue* SetIntById(int32_t id, int32_t value, int32_t flags);
    RValue* SetRealById(int32_t id, double value, int32_t flags);
    RValue* SetInt64ById(int32_t id, int64_t value, int32_t flags);
    RValue* SetStringById(int32_t id, const char* text, int32_t flags);
    RValue* SetPointerById(int32_t id, void* pointer, int32_t flags);
    RValue* SetNullById(int32_t id, int32_t flags);
    RValue* SetRefById(int32_t id, int64_t handle, int32_t flags);

    // The collector frees through these two (they decide between pooling and deleting).
    static void FreeToPool(QxObjectBase* object, bool flag);
    static void FreeToPending(QxObjectBase* object, bool flag, GCReleaseList* releaseList);
    // FreeToPool for a base-class object (as QxObjectBase_Alloc makes them) whose caller has already
    // released its values and taken its slot array and map: the same end state, without a second
    // pass over variables it no longer has. An object that still has either goes through FreeToPool.
    static void FreeReleasedToPool(QxObjectBase* object);

    RValue* m_pSlots = nullptr;      // fixed slot array (instances), null for objects with a variable map
    QxObjectBase* m_pNext = nullptr; // links on a free or pending list
    QxObjectBase* m_pPrev = nullptr;
    QxObjectBase* m_pPrototype = nullptr;
    const char* m_pClassName = nullptr; // not owned
    GetOwnPropertyHook m_getOwnProperty = nullptr;
    DeletePropertyHook m_deleteProperty = nullptr;
    DefineOwnPropertyHook m_defineOwnProperty = nullptr;
    VariableMap* m_pVariables = nullptr;
    CWeakRef** m_pWeakRefs = nullptr;
    uint32_t m_numWeakRefs = 0;
    uint32_t m_numSlots = 0;
    uint32_t m_flags = OBJECT_FLAG_STRUCT;
    uint32_t m_capacity = 0;
    uint32_t m_cleared = 0;
    uint32_t m_markSerial = 0;     // collection in which the object was last traversed
    int32_t m_generation = 0;      // collector generation, 0 to 4
    uint32_t m_creationSerial = 0; // collection number current when the object was made
    int32_t m_tableIndex = -1;     // object-table index, -1 while not registered
    int32_t m_objectKind = OBJECT_KIND_PLAIN;
    int32_t m_defaultSlotKind = 0; // kind given to new variable slots
    int32_t m_mapTag = 0;          // 0 at construction and whenever the variable map is made

protected:
    // Shared by the typed members: the slot for a by-name or by-id store, or null without the struct
    // flag. The old value is released; the caller overwrites the slot.
    RValue* SlotForStore(const char* name);
    RValue* SlotForStoreById(int32_t id);
    VariableMap* EnsureVariables();
};

// Moves on whenever a member of some object may stop being at the map slot it was found at: an entry
// removed from an object's variable map or replaced in it, a map emptied, freed or replaced, an object
// destroyed; and whenever the variable name tables change (VariableNames_Changed), a member found by
// its name then perhaps being another. Whoever remembers where an object's member lies (the method
// call sites of the dispatch loop) keeps the value this had before it looked, and trusts what it found
// only while the value is the same. The collector's thread frees objects too: the counter moves
// atomically.
extern uint64_t g_ObjectMemberEpoch;
inline uint64_t ObjectMembers_Epoch() {
    return __atomic_load_n(&g_ObjectMemberEpoch, __ATOMIC_RELAXED);
}
inline void ObjectMembers_Moved() {
    __atomic_fetch_add(&g_ObjectMemberEpoch, 1, __ATOMIC_RELAXED);
}

// Allocates a registered object: from its kind's free list when one is waiting, else new. With
// slotArray set it gets n slots of the default kind (unless that kind is 5).
QxObjectBase* QxObjectBase_Alloc(uint32_t slotCount, int32_t defaultSlotKind, int32_t objectKind,
                                 bool slotArray);

// The global object table: every registered object at its index.
struct ObjectTable {
    QxObjectBase** m_pObjects;
    int32_t m_capacity;           // 128 at start
    int32_t m_count;              // registered objects
    int32_t m_cursor;             // where scans for a free entry begin
    int32_t* m_pFreeRanges;       // stack of {first, last} index ranges known to be free
    int32_t m_numFreeRangeValues; // int32 values on the stack (two per range)
};
extern ObjectTable g_ObjectTable;

// Stores the object at a free index outside the collector's reserved window and returns the index.
int32_t ObjectTable_Add(ObjectTable* table, QxObjectBase* object);
// Empties the entry at index and makes the index free again.
void ObjectTable_ReleaseIndex(ObjectTable* table, int32_t index);
// At process exit: frees the table's arrays and clears its counts.
void ObjectTable_Free(ObjectTable* table);

// Free lists by object kind (only kinds 0, 2 and 4 are ever pooled), and the pending lists that the
// collector's thread fills and the main thread splices onto them.
struct ObjectPendingList {
    QxObjectBase* m_pHead;
    QxObjectBase* m_pTail;
};
extern QxObjectBase* g_ObjectFreeLists[OBJECT_KIND_COUNT];
extern ObjectPendingList g_ObjectPendingLists[OBJECT_KIND_COUNT];
// Moves every pending list onto the front of its free list (main thread, collector thread idle).
void ObjectPool_SplicePending();
// At the end of the game: deletes every pooled object and empties the lists.
void ObjectPool_FreeAll();

// Makes the new object in value a struct: class "Object", the default property hooks, and the shared
// "___struct___" prototype (made on first use, with its "toString").
void QxStruct_Init(RValue* value);
// One row of a native struct class: a member read and written through native routines.
struct QxStructPropertyRow {
    const char* name;
    ScriptFunction getter;
    ScriptFunction setter;
};
// Makes the object a struct of a named native class. The class prototype (inheriting from the Object
// prototype, one property per row) is made once per cell; without a cell the object gets only the
// class name and hooks.
void QxStruct_InitWithPrototype(QxObjectBase* object, QxObjectBase** prototypeCell, const char* className,
                                const char* prototypeClassName, const QxStructPropertyRow* rows,
                                int32_t rowCount);
// Registers a cell of static storage: it is emptied whenever the shared prototypes are forgotten or
// its prototype is destroyed.
void QxStruct_RegisterClassCell(QxObjectBase** cell);
