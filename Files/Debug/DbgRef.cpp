/*
 * Keeps a process-wide table of debug references and reads or writes the script values they lead
 * to. A creator looks its handles up in the table, builds a root or child record, appends it and
 * returns its place. Because a record can name only records already in the table, chains never
 * loop and the recursion in DbgRef_Get ends at a root. Reading starts at the root's live object
 * and goes down through each parent's value; writing reads the parents the same way and stores
 * only at the last link.
 */
#include "Files/Debug/DbgRef.h"

#include <algorithm>

#include "Files/Value/Array.h"
#include "Files/Value/CWeakRef.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/GC.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_Access.h"
#include "Platform/MemoryManager.h"

namespace {

struct DbgRefTable {
    DbgRef** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};

DbgRefTable s_dbgRefs;

int32_t Append(DbgRef* ref) {
    DbgRefTable& t = s_dbgRefs;
    if (t.count == t.capacity) {
        const int32_t grown = std::max(t.count, 10) * 3 / 2;
        // Only the array of pointers moves when it grows; the records stay where they are, so the
        // parent and indexRef pointers in other records stay valid.
        t.items = static_cast<DbgRef**>(QX_REALLOC(t.items, size_t(grown) * sizeof(DbgRef*)));
        t.capacity = grown;
    }
    t.items[t.count] = ref;
    return t.count++;
}

// A negative index leaves the name alone, kDbgRefNoElement included: hp with 3 gives hp@3, hp with
// -1 gives hp.
std::string WithElement(const std::string& name, int32_t arrayIndex) {
    return arrayIndex >= 0 ? name + "@" + std::to_string(arrayIndex) : name;
}

std::string WithIndexRef(const std::string& name, const DbgRef* indexRef) {
    return indexRef != nullptr ? name + "@" + indexRef->name : name;
}

// The weak reference a root holds: pointed at the object, on its list, and kept alive as a root so
// that it outlives every script reference; the object itself is not kept.
CWeakRef* RootedWeakRef(QxObjectBase* object) {
    auto* weak = new CWeakRef();
    weak->SetTarget(object);
    object->AddWeakRef(weak);
    GC_AddRoot(weak);
    return weak;
}

int32_t CreateRoot(const char* name, QxObjectBase* object, int32_t variableId, int32_t arrayIndex,
                   const DbgRef* indexRef) {
    // Tested before anything is allocated, so a null object leaves the table as it was.
    if (object == nullptr) return -1;
    auto* ref = new DbgRef();
    ref->indexRef = indexRef;
    ref->object = RootedWeakRef(object);
    ref->variableId = variableId;
    // With an index reference the fixed element is dropped, so RootIndex falls back to the whole
    // value while that reference cannot be read.
    ref->arrayIndex = indexRef != nullptr ? kDbgRefNoElement : arrayIndex;
    // std::string must not be built from a null pointer, so a missing name becomes empty text.
    const std::string text = name != nullptr ? name : "";
    ref->name = indexRef != nullptr ? WithIndexRef(text, indexRef) : WithElement(text, arrayIndex);
    return Append(ref);
}

// The parent must not be null, since its name is read here; the creators below check that first.
// The object field stays null, because a child reaches its object through the parent at each read.
int32_t CreateChild(const DbgRef* parent, int32_t variableId, int32_t arrayIndex, const DbgRef* indexRef) {
    auto* ref = new DbgRef();
    ref->parent = parent;
    ref->indexRef = indexRef;
    ref->variableId = variableId;
    ref->arrayIndex = arrayIndex;
    ref->name =
        indexRef != nullptr ? WithIndexRef(parent->name, indexRef) : WithElement(parent->name, arrayIndex);
    return Append(ref);
}

// The value of an index reference as an element index; false when it cannot be read.
bool ReadIndex(const DbgRef* indexRef, int32_t* index) {
    DbgValue held;
    if (!DbgRef_Get(indexRef, &held.value)) return false;
    *index = RValue_ToInt32(&held.value);
    return true;
}

bool IsObjectValue(const RValue* v) {
    return RValue_Kind(v) == VALUE_OBJECT && v->pObj != nullptr;
}

// The live object of a root reference, or null once it is gone.
QxObjectBase* RootTarget(const DbgRef* ref) {
    return ref->object != nullptr ? ref->object->m_pTarget : nullptr;
}

// A root's element: the index reference's value when it has one that reads, else its own index.
int32_t RootIndex(const DbgRef* ref) {
    int32_t index = ref->arrayIndex;
    // Only a root falls back like this; a child whose index reference cannot be read fails
    // instead.
    if (ref->indexRef != nullptr && !ReadIndex(ref->indexRef, &index)) index = ref->arrayIndex;
    return index;
}

} // namespace

bool DbgRef_Get(const DbgRef* ref, RValue* out) {
    if (ref == nullptr) return false;
    if (ref->parent == nullptr) {
        QxObjectBase* target = RootTarget(ref);
        if (target == nullptr) return false;
        return Variable_GetValue(target, ref->variableId, RootIndex(ref), out, false, false);
    }
    DbgValue parent;
    if (!DbgRef_Get(ref->parent, &parent.value)) return false;
    if (ref->indexRef != nullptr) {
        int32_t index = 0;
        // The kind is tested first, so the index reference is not read when the parent is no
        // array.
        if (RValue_Kind(&parent.value) != VALUE_ARRAY || !ReadIndex(ref->indexRef, &index)) return false;
        return RValue_GetIndexed(out, &parent.value, nullptr, index, false, false);
    }
    // What the parent holds now decides the path, not how the reference was made: with an array,
    // variableId is ignored and arrayIndex picks the element.
    if (RValue_Kind(&parent.value) == VALUE_ARRAY)
        return RValue_GetIndexed(out, &parent.value, nullptr, ref->arrayIndex, false, false);
    if (IsObjectValue(&parent.value))
        return Variable_GetValue(parent.value.pObj, ref->variableId, ref->arrayIndex, out, false, false);
    return false;
}

// If reference 1 was made by DbgRef_CreateFromRefIndex(0, 2), a write to it reads reference 0 and
// stores into element 2 of the array that gives.
bool DbgRef_Set(const DbgRef* ref, const RValue* value) {
    if (ref == nullptr) return false;
    if (ref->parent == nullptr) {
        QxObjectBase* target = RootTarget(ref);
        if (target == nullptr) return false;
        return target->SetVariable(ref->variableId, RootIndex(ref), value);
    }
    DbgValue parent;
    if (!DbgRef_Get(ref->parent, &parent.value)) return false;
    if (ref->indexRef != nullptr) {
        int32_t index = 0;
        if (RValue_Kind(&parent.value) != VALUE_ARRAY || !ReadIndex(ref->indexRef, &index)) return false;
        RValue_SetIndexed(&parent.value, value, nullptr, index);
        return true;
    }
    if (RValue_Kind(&parent.value) == VALUE_ARRAY) {
        RValue_SetIndexed(&parent.value, value, nullptr, ref->arrayIndex);
        // No result is taken from RValue_SetIndexed, so true means that the links could be read.
        return true;
    }
    if (IsObjectValue(&parent.value))
        return parent.value.pObj->SetVariable(ref->variableId, ref->arrayIndex, value);
    return false;
}

int32_t DbgRef_Count() {
    return s_dbgRefs.count;
}

int32_t DbgRef_Capacity() {
    return s_dbgRefs.capacity;
}

const DbgRef* DbgRef_At(int32_t index) {
    return index >= 0 && index < s_dbgRefs.count ? s_dbgRefs.items[index] : nullptr;
}

int32_t DbgRef_CreateForObject(const char* name, QxObjectBase* object, int32_t variableId,
                               int32_t arrayIndex) {
    return CreateRoot(name, object, variableId, arrayIndex, nullptr);
}

int32_t DbgRef_CreateForObjectRefIndex(const char* name, QxObjectBase* object, int32_t variableId,
                                       int32_t indexRef) {
    return CreateRoot(name, object, variableId, kDbgRefNoElement, DbgRef_At(indexRef));
}

int32_t DbgRef_CreateFromRefIndex(int32_t parent, int32_t arrayIndex) {
    const DbgRef* p = DbgRef_At(parent);
    return p != nullptr ? CreateChild(p, -1, arrayIndex, nullptr) : -1;
}

int32_t DbgRef_CreateFromRefMember(int32_t parent, int32_t variableId, int32_t arrayIndex) {
    const DbgRef* p = DbgRef_At(parent);
    return p != nullptr ? CreateChild(p, variableId, arrayIndex, nullptr) : -1;
}

int32_t DbgRef_CreateFromRefRef(int32_t parent, int32_t indexRef) {
    const DbgRef* p = DbgRef_At(parent);
    return p != nullptr ? CreateChild(p, -1, kDbgRefNoElement, DbgRef_At(indexRef)) : -1;
}
