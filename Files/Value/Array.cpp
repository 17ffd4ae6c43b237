/*
 * Creates, clones, grows, reads and writes script arrays, and runs the getters and setters of
 * property values. An array record sits inside its GCArrayThing, so the two share one lifetime. An
 * indexed write first turns the slot into an array or clones a shared one, then grows it if
 * needed, then assigns the element inside a write context that names the holder. CurrentArrayOwner
 * and the reference count decide when a clone is made. Reads and assignments of elements pass
 * through the property helpers, which fall back to plain assignment. String repetition is here as
 * well.
 */
#include "Files/Value/Array.h"
#include "Files/Value/ArrayLength.h"

#include <cstring>
#include <new>

#include "Files/Value/Allocation.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/GCArrayThing.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Platform/MemoryManager.h"

// While set, a new array starts with a count of 1 and a write may clone. While clear, new arrays
// keep a count of 0 and CloneIfShared returns the array as it is, so code that adjusts m_refCount
// tests this first.
bool ArrayCopyOnWrite = true;
// Identifies the scope that is writing. An m_copyOwner of 0 marks an array no scope has claimed
// yet; GiveOwner fills this value in.
int64_t CurrentArrayOwner = 0;
// Details of the last bad index. A later successful access does not reset them.
ArrayIndexError IndexError = {false, 0, 0, 0, -1};
QxObjectBase* g_pArrayAccessObject = nullptr;
// After RValue_GetIndexed hands out a pointer to an element, this is the object holding that
// element. A successful element read sets it to null.
GCArrayThing* g_pLastElementContainer = nullptr;

namespace {

constexpr const char kPropertyClassName[] = "Property";
// The order must match the pointers array in Property_Create, which fills the slots by position.
enum PropertySlot { PROPERTY_OWNER = 0, PROPERTY_GETTER = 1, PROPERTY_SETTER = 2, PROPERTY_SLOTS = 3 };

int32_t KindOf(const RValue* v) {
    return v->kind & KIND_MASK;
}

bool HoldsArray(const RValue* v) {
    return KindOf(v) == VALUE_ARRAY;
}

bool HoldsProperty(const RValue* v) {
    return KindOf(v) == VALUE_OBJECT && v->pObj != nullptr && v->pObj->m_objectKind == OBJECT_KIND_PROPERTY;
}

CInstance* AsInstance(QxObjectBase* object) {
    // Routines take their self as an instance pointer; CInstance has QxObjectBase as its only base,
    // at the same address, and structs are passed the same way.
    return reinterpret_cast<CInstance*>(object);
}

// An element copy that takes the reference the copy now holds. A copied owning pointer never owns.
void CopyElement(RValue* dst, const RValue* src) {
    // Overwrites dst without releasing it, which suits raw memory such as the block of a new
    // clone. Dropping the owned flag of a pointer keeps two values from both claiming to own it.
    dst->kind = src->kind;
    dst->flags = KindOf(src) == VALUE_PTR ? (src->flags & ~RVALUE_FLAG_OWNED) : src->flags;
    dst->v64 = src->v64;
    if (Kind_IsReference(src->kind)) RValue_CopyPayload(dst, src);
}

void SetIndexError(int32_t index, const RValueArray* array) {
    // A null array is reported with length 0, so callers can pass what the slot held without
    // testing it.
    IndexError = ArrayIndexError{true, index, 0, array != nullptr ? array->m_length : 0, -1};
}

// Grows the array to newLength elements (zero-filled: the number 0). A length beyond int32 or a
// block the memory manager cannot give raises a script error and leaves the array as it was. When
// inner points into the old items, it is moved along with them. False when nothing was grown.
//
// A block outgrown gives way to one half as large again (or exactly newLength when that is more), so
// an array filled one element at a time is copied a logarithmic number of times, not on every write.
// The room past the length is zeroed as the length grows into it.
bool Grow(RValueArray* array, int64_t newLength, const RValue** inner) {
    if (newLength <= array->m_length) return true;
    if (newLength > 0x7FFFFFFF) {
        QxError("Array index %lld is too large: an array holds at most %d elements",
                static_cast<long long>(newLength - 1), 0x7FFFFFFF);
        return false;
    }
    // Array_Clone sets a length but leaves m_capacity at 0, so the larger of the two is the room:
    // a clone of 4 elements has room for 4.
    const int64_t capacity = array->m_capacity > array->m_length ? array->m_capacity : array->m_length;
    if (newLength <= capacity) {
        // Zeroed again as the length grows into it: a dying array's release (the collector's) sets
        // the elements it drops to undefined and its length to 0.
        memset(static_cast<void*>(array->m_pItems + array->m_length), 0,
               size_t(newLength - array->m_length) * sizeof(RValue));
        array->m_length = int32_t(newLength);
        return true;
    }
    // Adding one element at a time to an empty array gives blocks of 1, 2, 3, 4, 6 and 9 elements.
    // Half of 1 rounds down to 0, so the smallest blocks grow through the raise to newLength.
    int64_t roomy = capacity + capacity / 2;
    if (roomy > 0x7FFFFFFF) roomy = 0x7FFFFFFF;
    if (roomy < newLength) roomy = newLength;
    // A fresh block rather than a reallocation: the old block may be a pool element larger than the
    // elements in use, whose tail would be copied along as garbage. Only the elements the new length
    // adds are zeroed here: the old ones are copied over, and the room past the new length is zeroed
    // as the length grows into it (or written whole by the store that grows into it), never read.
    RValue* items = static_cast<RValue*>(
        MemoryManager::Alloc(uint64_t(roomy) * sizeof(RValue), "Files/Code/Code_Main", 1258, false));
    if (items == nullptr && roomy > newLength) {
        roomy = newLength; // no room to spare: exactly what is needed
        items = static_cast<RValue*>(
            MemoryManager::Alloc(uint64_t(roomy) * sizeof(RValue), "Files/Code/Code_Main", 1258, false));
    }
    if (items == nullptr) {
        QxError("Unable to grow an array to %lld elements: out of memory", static_cast<long long>(newLength));
        return false;
    }
    RValue* old = array->m_pItems;
    // The elements move as raw bytes, so their references pass to the new block with unchanged
    // counts. That is why the old block is freed below without destroying its values.
    if (old != nullptr) memcpy(static_cast<void*>(items), old, size_t(array->m_length) * sizeof(RValue));
    memset(static_cast<void*>(items + array->m_length), 0, size_t(newLength - array->m_length) * sizeof(RValue));
    // The value being stored may be an element of this same array: a pointer to old + 2 becomes
    // items + 2. Without this it would point into the block freed below.
    if (inner != nullptr && *inner >= old && *inner < old + array->m_length) *inner = items + (*inner - old);
    array->m_pItems = items;
    array->m_length = int32_t(newLength);
    array->m_capacity = int32_t(roomy);
    QX_FREE(old);
    return true;
}

// Releases the slot and makes it a new empty array owned by the current scope, recorded against the
// container.
RValueArray* MakeArrayIn(RValue* slot, QxObjectBase* container) {
    // The count of 1 from Array_Create serves as the slot's own reference, so none is added here.
    // The old content is released first, so a caller that still needs it must hold a copy.
    RValue_Destroy(slot);
    RValueArray* array = Array_Create();
    if (ArrayCopyOnWrite) array->m_copyOwner = CurrentArrayOwner;
    slot->pArray = array;
    slot->flags = 0;
    slot->kind = VALUE_ARRAY;
    GC_WriteBarrier(container, array->m_pOwner);
    return array;
}

QxObjectBase* AccessContainer() {
    return g_pArrayAccessObject;
}

QxObjectBase* WriteContainer() {
    // An active write context names the object being written and takes precedence over the object
    // of the current access.
    QxObjectBase* context = GC_GetWriteContext();
    return context != nullptr ? context : g_pArrayAccessObject;
}

// Copy-on-write before a write through the slot: a shared array of another scope is replaced by a
// clone of its own.
RValueArray* CloneIfShared(RValue* slot, bool ignoreCount) {
    RValueArray* array = slot->pArray;
    if (!ArrayCopyOnWrite || array == nullptr) return array;
    // Scope 7 writing through a slot whose array belongs to scope 3 with a count of 2 gets a clone
    // owned by 7, and the original's count drops to 1. With a count of 1 and ignoreCount false the
    // array is written in place and keeps owner 3. An array already owned by 7 is written in place
    // whatever its count.
    if (array->m_copyOwner != CurrentArrayOwner && (ignoreCount || array->m_refCount.load() != 1)) {
        RValueArray* clone = Array_Clone(array, CurrentArrayOwner, 0, ARRAY_CLONE_ALL);
        slot->pArray = clone;
        GC_WriteBarrier(AccessContainer(), clone->m_pOwner);
        array = clone;
    }
    if (array->m_copyOwner == 0) array->m_copyOwner = CurrentArrayOwner;
    return array;
}

void GiveOwner(RValueArray* array) {
    if (ArrayCopyOnWrite && array != nullptr && array->m_copyOwner == 0)
        array->m_copyOwner = CurrentArrayOwner;
}

bool PropertySlotPresent(const QxObjectBase* property, int32_t slot) {
    // The cast turns a negative slot into a large number, so one comparison covers both ends.
    return property->m_pSlots != nullptr && uint32_t(slot) < property->m_numSlots;
}

ScriptFunction PropertyRoutine(const QxObjectBase* property, int32_t slot) {
    // Reads the slot unchecked, so PropertySlotPresent has to be asked first.
    return reinterpret_cast<ScriptFunction>(property->m_pSlots[slot].ptr);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Records

GCArrayThing::GCArrayThing() : QxObjectBase(0, VALUE_UNSET), m_record{this, nullptr, 0, 0, 0, 0, 0} {
    // The record is a member of this object and m_pArray points at it, so it has no allocation of
    // its own and is gone once the holder is deleted. The table index and generation have to be
    // set before the range call, which uses both.
    m_objectKind = OBJECT_KIND_ARRAY;
    m_pArray = &m_record;
    m_tableIndex = ObjectTable_Add(&g_ObjectTable, this);
    m_generation = GC_GetAllocGeneration();
    if (g_GCActive) GCGeneration_ExtendIndexRange(m_generation, m_tableIndex);
}

void* GCArrayThing::operator new(size_t size) {
    void* p = MemoryManager::Alloc(size, "Files/Code/Array", 0, false);
    // A throwing operator new may not return null, since the constructor would then run on a null
    // address. It also means Array_Create has no null result for its callers to test.
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void GCArrayThing::operator delete(void* p) noexcept {
    MemoryManager::Free(p, false);
}

GCArrayThing::~GCArrayThing() {
    // A holder whose m_pArray is already null releases no elements. Setting an element to
    // undefined right after its release keeps code reached from a later release from finding a
    // dead reference.
    if (m_pArray != nullptr) {
        RValue* items = m_pArray->m_pItems;
        for (int32_t i = 0; i < m_pArray->m_length; ++i) {
            RValue_Destroy(&items[i]);
            RValue_SetUndefined(&items[i]);
        }
        QX_FREE(items);
        m_pArray->m_pItems = nullptr;
        m_pArray->m_length = 0;
        m_pArray = nullptr;
    }
}

void GCArrayThing::Free(bool /*flag*/) {
    // The variables go first, while the object is still whole. The delete then runs the
    // destructor, which releases the elements, so the pointer is invalid after this call.
    FreeVariables(false, nullptr);
    delete this;
}

RValueArray* Array_Create() {
    GCArrayThing* holder = new GCArrayThing();
    RValueArray* array = holder->m_pArray;
    // The count of 1 stands for the value in which the caller is about to store the array. Owner 0
    // leaves it unclaimed until the caller or a later access sets one.
    if (ArrayCopyOnWrite) {
        array->m_refCount.store(1, std::memory_order_relaxed);
        array->m_copyOwner = 0;
    }
    return array;
}

// Returns a new array and gives up one reference on the source, because the clone normally takes
// the source's place in a slot. A caller that keeps the source in use adds that reference back, as
// RValue_CopyCloningArrays does. Nested arrays are copied as references, so the clone is one level
// deep.
RValueArray* Array_Clone(RValueArray* source, int64_t owner, int32_t first, int32_t count) {
    if (source == nullptr) return nullptr;
    const int32_t length = source->m_length;
    // The range is clamped to what exists: with length 5, first 3 and count 4 copy two elements,
    // while a first of 9 becomes 5 and gives an empty clone.
    if (first < 0) first = 0;
    if (first > length) first = length;
    if (count == ARRAY_CLONE_ALL || count > length - first) count = length - first;
    if (count < 0) count = 0;

    RValueArray* clone = Array_Create();
    if (count > 0) {
        RValue* items = static_cast<RValue*>(
            MemoryManager::Alloc(uint64_t(count) * sizeof(RValue), "Files/Code/Code_Main", 1100, false));
        if (items == nullptr) {
            QxError("Unable to copy an array of %d elements: out of memory", count);
            // The clone remains usable as an empty array, so a failed copy does not turn into a
            // null result.
            count = 0;
        } else {
            // Names the clone as the object being written while its elements take their
            // references. The block is attached after the loop, so a half-filled one is not
            // visible through the clone.
            GCWriteContextScope context(clone->m_pOwner);
            for (int32_t i = 0; i < count; ++i) CopyElement(&items[i], &source->m_pItems[first + i]);
            clone->m_pItems = items;
            clone->m_length = count;
        }
    }
    clone->m_copyOwner = owner;
    if (ArrayCopyOnWrite) source->m_refCount.fetch_sub(1, std::memory_order_relaxed);
    return clone;
}

int32_t Array_GetLength(const RValueArray* array) {
    return array->m_length;
}

// Has no bounds or null check: i must lie below the length. The pointer goes stale once the array
// grows into a new block.
RValue* Array_GetElement(RValueArray* array, int32_t i) {
    return &array->m_pItems[i];
}

// ---------------------------------------------------------------------------------------------
// Indexed access

bool RValue_GetIndexed(RValue* result, RValue* value, QxObjectBase* self, int32_t index, bool forWrite,
                       bool grow) {
    // Without an index the value itself is read, through its getter when it is a property. The
    // function returns false for a bad index or failed growth, with IndexError set and the number
    // 0 in result; the other paths return true.
    if (index == ARRAY_INDEX_NONE) {
        if (HoldsProperty(value)) {
            RValue_GetThroughProperty(result, value, self, ARRAY_INDEX_NONE);
        } else {
            if (HoldsArray(value)) GiveOwner(value->pArray);
            RValue_Assign(result, value);
        }
        return true;
    }

    if (!HoldsArray(value)) {
        // A write replaces whatever non-array was there: if x holds 5, a nested write such as
        // x[0][1] = v first turns x into an array.
        if (forWrite) {
            MakeArrayIn(value, AccessContainer());
        } else if (HoldsProperty(value)) {
            RValue_GetThroughProperty(result, value, self, index);
            return true;
        } else {
            // If the error call returns, the value itself is handed back as a successful read.
            QxError("trying to index a variable which is not an array");
            RValue_Assign(result, value);
            return true;
        }
    }

    RValueArray* array = value->pArray;
    GiveOwner(array);
    if (index < 0 || array == nullptr) {
        SetIndexError(index, array);
        RValue_Destroy(result);
        RValue_SetReal(result, 0.0);
        return false;
    }
    if (forWrite && grow) {
        // The clone comes before the growth: another holder's array must not change length.
        array = CloneIfShared(value, true);
        if (index >= array->m_length && !Grow(array, int64_t(index) + 1, nullptr)) {
            SetIndexError(index, array);
            RValue_Destroy(result);
            RValue_SetReal(result, 0.0);
            return false;
        }
    }
    // Reached by reads and by writes that may not grow: with length 3, index 2 passes and index 3
    // fails here.
    if (index >= array->m_length) {
        SetIndexError(index, array);
        RValue_Destroy(result);
        RValue_SetReal(result, 0.0);
        return false;
    }
    RValue* element = &array->m_pItems[index];
    if (!forWrite) {
        RValue_GetThroughProperty(result, element, self, index);
        g_pLastElementContainer = nullptr;
        return true;
    }
    // A write access is the outer step of a nested write such as x[2][3] = v. The element is made
    // an array so that the next index has something to act on, and result receives a pointer to
    // it, not a copy. Growing the outer array before that pointer is used can free the block it
    // points into.
    if (!HoldsArray(element)) MakeArrayIn(element, array->m_pOwner);
    RValue_Destroy(result);
    result->ptr = element;
    result->flags = 0;
    result->kind = VALUE_PTR;
    g_pLastElementContainer = array->m_pOwner;
    return true;
}

void RValue_SetIndexed(RValue* slot, const RValue* value, QxObjectBase* self, int32_t index) {
    // Taken when there is nothing to index or when the slot is a property, whose setter is handed
    // the index. For a plain slot without an index this ends as an ordinary assignment.
    if ((index == ARRAY_INDEX_NONE && !HoldsArray(slot)) || HoldsProperty(slot)) {
        RValue_AssignThroughProperty(slot, value, self, index);
        return;
    }
    if (index == ARRAY_INDEX_NONE) {
        RValue_Assign(slot, value);
        return;
    }
    // The value may be the slot itself (x[0] = x): keep a counted copy while the slot changes.
    RValue held;
    const bool aliased = value == slot;
    // If x holds 5, x[0] = x turns x into an array and so destroys the 5. The held copy is what
    // gets stored.
    if (aliased) {
        RValue_SetUndefined(&held);
        RValue_Assign(&held, value);
        value = &held;
    }
    if (!HoldsArray(slot) || slot->pArray == nullptr) {
        MakeArrayIn(slot, WriteContainer());
    } else {
        // The count is respected here, so an array with a single reference is written in place
        // even if another scope owns it.
        CloneIfShared(slot, false);
    }
    Array_SetElement(slot, value, self, index);
    if (aliased) RValue_Destroy(&held);
}

void Array_SetElement(RValue* slot, const RValue* value, QxObjectBase* self, int32_t index) {
    RValueArray* array = slot->pArray;
    if (array == nullptr) return;
    if ((array->m_flags & ARRAY_FLAG_IMMUTABLE) != 0) QxError("Unable to write to immutable array");
    // The address of value is passed because value may be an element of this array: in a[9] =
    // a[0], growth can free the block it points into. A negative index fails this test and is
    // caught by the next one.
    if (index >= array->m_length && !Grow(array, int64_t(index) + 1, &value)) return;
    if (index < 0) {
        SetIndexError(index, array);
        return;
    }
    GCWriteContextScope context(array->m_pOwner);
    // Goes through the property helper, so an element that holds a property runs its setter and is
    // not replaced.
    RValue_AssignThroughProperty(&array->m_pItems[index], value, self, index);
}

namespace {

// Releases what result holds and makes it a new empty array of the running scope.
void MakeEmptyArray(RValue* result) {
    // Since result is released first, it must hold an initialized value.
    RValue_Free(result);
    RValueArray* array = Array_Create();
    if (ArrayCopyOnWrite) array->m_copyOwner = CurrentArrayOwner;
    result->pArray = array;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
}

} // namespace

void RValue_MakeArrayOfReals(RValue* result, int32_t count, const double* values) {
    MakeEmptyArray(result);
    // Asking for the last element first grows the array once to its full length: for 3 values
    // index 2 is requested, then indexes 0 to 2 are filled. If that growth fails, result is left
    // as an empty array.
    if (values == nullptr || count <= 0 || RValue_ArrayElementForWrite(result, count - 1) == nullptr) return;
    for (int32_t i = 0; i < count; ++i) {
        RValue item;
        RValue_SetReal(&item, values[i]);
        Array_SetElement(result, &item, nullptr, i);
    }
}

void Value_MakeArrayFromArgs(RValue* result, int32_t count, const ArrayArg* items) {
    MakeEmptyArray(result);
    if (items == nullptr || count <= 0 || RValue_ArrayElementForWrite(result, count - 1) == nullptr) return;
    for (int32_t i = 0; i < count; ++i) {
        RValue item;
        // Text wins over the number: an argument with text becomes a string and its number is
        // ignored.
        if (items[i].text != nullptr) {
            QxCreateString(&item, items[i].text);
        } else {
            RValue_SetReal(&item, items[i].number);
        }
        Array_SetElement(result, &item, nullptr, i);
        // The array holds its own reference by now, so the temporary one is given back; without
        // this the strings would leak.
        RValue_Destroy(&item);
    }
}

void Value_CopyRefInto(RValue* slot, const RValue* value) {
    // The old content of the slot is overwritten without a release, so it must hold no reference.
    // The zeroed element that Array_PushCopy has just added meets this.
    slot->kind = value->kind;
    slot->flags = value->flags;
    slot->v64 = value->v64;
    if (Kind_IsReference(value->kind)) RValue_CopyPayload(slot, value);
}

bool Array_PushCopy(RValueArray* array, const RValue* value) {
    if (array == nullptr) return false;
    if ((array->m_flags & ARRAY_FLAG_IMMUTABLE) != 0) {
        QxError("Unable to write to immutable array");
        return false;
    }
    // The element lands in this very array with no copy-on-write step, so a caller that needs its
    // own copy gets it from Array_ForWrite first. The old length is the new element's index, and
    // passing the address of value to Grow lets an array push one of its own elements.
    const int32_t index = array->m_length;
    if (!Grow(array, int64_t(index) + 1, &value)) return false;
    GCWriteContextScope context(array->m_pOwner);
    Value_CopyRefInto(&array->m_pItems[index], value);
    return true;
}

void RValue_ArrayPush(RValue* target, const RValue* value) {
    if (RValue_Kind(target) == VALUE_ARRAY && target->pArray != nullptr)
        Array_PushCopy(target->pArray, value);
}

int32_t RValue_ArrayLength(const RValue* value) {
    // A result of -1 tells a value that is no array from an empty array, which gives 0.
    if (RValue_Kind(value) != VALUE_ARRAY || value->pArray == nullptr) return -1;
    return value->pArray->m_length;
}

RValue* RValue_ArrayElementForWrite(RValue* slot, int32_t index) {
    RValueArray* array;
    // The slot becomes an array even when the index then proves negative and null is returned.
    // Elements between the old length and the index are zeros, and the returned pointer is good
    // until the array next moves to a new block.
    if (!HoldsArray(slot) || slot->pArray == nullptr) {
        array = MakeArrayIn(slot, WriteContainer());
    } else {
        array = CloneIfShared(slot, false);
    }
    if ((array->m_flags & ARRAY_FLAG_IMMUTABLE) != 0) QxError("Unable to write to immutable array");
    if (index < 0) return nullptr;
    if (index >= array->m_length && !Grow(array, int64_t(index) + 1, nullptr)) return nullptr;
    return &array->m_pItems[index];
}

RValueArray* Array_ForWrite(RValue* slot) {
    // Other values are not turned into arrays here but give null. The caller must go on with the
    // returned pointer, since the slot may have been switched to a clone.
    if (!HoldsArray(slot) || slot->pArray == nullptr) return nullptr;
    return CloneIfShared(slot, false);
}

bool Array_Resize(RValueArray* array, int64_t newLength) {
    if (newLength < 0) newLength = 0;
    if (newLength >= array->m_length) return Grow(array, newLength, nullptr);
    // The block stays as room for later growth, which zeroes it again.
    if (array->m_capacity < array->m_length) array->m_capacity = array->m_length;
    // The capacity was raised to the old length first, because the length is about to lose that
    // information. A clone of 10 elements has m_capacity 0; cut to 3 it records 10, so growing
    // back to 8 reuses the block.
    for (int32_t i = int32_t(newLength); i < array->m_length; ++i) {
        RValue_Destroy(&array->m_pItems[i]);
        RValue_SetUndefined(&array->m_pItems[i]);
    }
    array->m_length = int32_t(newLength);
    return true;
}

RValue* Array_GetElementRef(RValue* value, int32_t index) {
    // An unset value raises an error, while other non-arrays and indexes out of range give null
    // without touching IndexError. No clone is made, so a change through the pointer shows to the
    // other holders of the array.
    if (value->kind == VALUE_UNSET) {
        QxError("ARRAY argument is unset");
        return nullptr;
    }
    if (!HoldsArray(value) || value->pArray == nullptr) return nullptr;
    RValueArray* array = value->pArray;
    if (index < 0 || index >= array->m_length) return nullptr;
    return &array->m_pItems[index];
}

void RValue_CopyCloningArrays(RValue* target, const RValue* source) {
    if (target == source) return;
    if (!HoldsArray(source) || source->pArray == nullptr) {
        RValue_Assign(target, source);
        return;
    }
    RValueArray* original = source->pArray;
    const int32_t flags = source->flags;
    // The clone is finished before the target is released, because that release could drop the
    // last hold on the source, for instance when the source is an element of the target's array.
    RValueArray* clone = Array_Clone(original, CurrentArrayOwner, 0, ARRAY_CLONE_ALL);
    // The source keeps its own reference: the count Array_Clone gave up is taken back.
    if (ArrayCopyOnWrite) original->m_refCount.fetch_add(1, std::memory_order_relaxed);
    RValue_Destroy(target);
    target->pArray = clone;
    target->flags = flags;
    target->kind = VALUE_ARRAY;
    GC_WriteBarrierInContext(clone->m_pOwner);
}

// ---------------------------------------------------------------------------------------------
// Property objects

QxObjectBase* Property_Create(QxObjectBase* owner, ScriptFunction getter, ScriptFunction setter) {
    // The three pointers are stored as plain pointer values. A null owner makes the property
    // dynamically bound: the receiver is then the self given at each access.
    QxObjectBase* property = QxObjectBase_Alloc(PROPERTY_SLOTS, VALUE_UNSET, OBJECT_KIND_PROPERTY, true);
    property->m_pPrototype = nullptr;
    property->m_pClassName = kPropertyClassName;
    property->m_flags |= OBJECT_FLAG_STRUCT;
    property->m_getOwnProperty = JS_DefaultGetOwnProperty;
    property->m_deleteProperty = JS_DefaultDelete;
    property->m_defineOwnProperty = JS_DefaultDefineOwnProperty;
    RValue* slots = property->m_pSlots;
    const void* pointers[PROPERTY_SLOTS] = {owner, reinterpret_cast<const void*>(getter),
                                            reinterpret_cast<const void*>(setter)};
    for (int32_t i = 0; i < PROPERTY_SLOTS; ++i) {
        slots[i].ptr = const_cast<void*>(pointers[i]);
        slots[i].flags = 0;
        slots[i].kind = VALUE_PTR;
    }
    return property;
}

void Property_CreateValue(RValue* result, QxObjectBase* owner, ScriptFunction getter, ScriptFunction setter) {
    // Overwrites result without releasing it, so result must not hold a reference.
    result->pObj = Property_Create(owner, getter, setter);
    result->flags = 0;
    result->kind = VALUE_OBJECT;
}

void RValue_GetThroughProperty(RValue* result, const RValue* source, QxObjectBase* self, int32_t index) {
    // A value that is no property is simply assigned, so callers can pass an element without
    // testing it.
    if (!HoldsProperty(source)) {
        RValue_Assign(result, source);
        return;
    }
    QxObjectBase* property = source->pObj;
    ScriptFunction getter =
        PropertySlotPresent(property, PROPERTY_GETTER) ? PropertyRoutine(property, PROPERTY_GETTER) : nullptr;
    // On this and the other early returns below, result keeps what it held before the call.
    if (getter == nullptr) {
        QxError("Unable to get property");
        return;
    }
    QxObjectBase* owner = PropertySlotPresent(property, PROPERTY_OWNER)
                              ? static_cast<QxObjectBase*>(property->m_pSlots[PROPERTY_OWNER].ptr)
                              : nullptr;
    QxObjectBase* target = owner != nullptr ? owner : self;
    if (target == nullptr) {
        QxError("Dynamically bound property called with NULL self");
        return;
    }
    // A prototype's members describe its instances; reading one on the prototype runs nothing.
    if (target->m_objectKind == OBJECT_KIND_PROTOTYPE) return;
    RValue argument;
    RValue_SetInt64(&argument, index);
    RValue* arguments[1] = {&argument};
    // The target fills both instance parameters, and the getter writes straight into result. Its
    // one argument is the index, which is ARRAY_INDEX_NONE when the whole value was read.
    getter(AsInstance(target), AsInstance(target), *result, 1, arguments);
    // The getter may have put an object into result, so the collector is told of it. For an array
    // that object is the holder found through m_pOwner, because the record itself is not an object
    // of its own.
    if (Kind_IsObjectLike(result->kind)) {
        QxObjectBase* object =
            KindOf(result) == VALUE_ARRAY
                ? (result->pArray != nullptr ? static_cast<QxObjectBase*>(result->pArray->m_pOwner) : nullptr)
                : result->pObj;
        GC_WriteBarrierInContext(object);
    }
}

void RValue_AssignThroughProperty(RValue* target, const RValue* value, QxObjectBase* self, int32_t index) {
    if (!HoldsProperty(target)) {
        if (target != value) RValue_Assign(target, value);
        return;
    }
    QxObjectBase* property = target->pObj;
    // A property without one of these slots ignores the write silently, whereas a slot that is
    // present but holds a null setter reports an error.
    if (!PropertySlotPresent(property, PROPERTY_OWNER) || !PropertySlotPresent(property, PROPERTY_SETTER))
        return;
    ScriptFunction setter = PropertyRoutine(property, PROPERTY_SETTER);
    if (setter == nullptr) {
        QxError("Unable to set property");
        return;
    }
    QxObjectBase* owner = static_cast<QxObjectBase*>(property->m_pSlots[PROPERTY_OWNER].ptr);
    QxObjectBase* receiver = owner != nullptr ? owner : self;
    if (receiver == nullptr) {
        QxError("Dynamically bound property called with NULL self");
        return;
    }
    // Whatever the setter returns is discarded. The value starts as undefined so that it can be
    // released even when the setter writes nothing to it.
    RValue scratch;
    RValue_SetUndefined(&scratch);
    RValue indexValue;
    RValue_SetInt64(&indexValue, index);
    RValue* arguments[2] = {const_cast<RValue*>(value), &indexValue};
    RValueRelease release{&scratch};
    setter(AsInstance(receiver), AsInstance(receiver), scratch, 1, arguments);
}

// ---------------------------------------------------------------------------------------------
// Strings

void String_Repeat(RValue* count, const RValue* string) {
    // Read before anything changes, because the same value receives the result. A count of 0 or
    // below gives an empty string, and so does a second operand that is not a string with text.
    int32_t n = RValue_ToInt32(count);
    const char* text = nullptr;
    int64_t length = 0;
    if ((string->kind & KIND_MASK) == VALUE_STRING && string->pRefString != nullptr &&
        string->pRefString->m_text != nullptr) {
        text = string->pRefString->m_text;
        length = string->pRefString->Length();
    }
    // The size is computed in 64 bits: count x length overflows 32 bits long before memory runs out.
    int64_t total = n > 0 ? int64_t(n) * length : 0;
    // The strict bound leaves room for the terminator and lets the length fit int32_t. Three
    // copies of "ab" need 6 + 1 bytes, while 70000 copies of 70000 bytes come to 4900000000 and
    // are refused without an allocation.
    char* bytes = total < 0x7FFFFFFF ? static_cast<char*>(QxAlloc(uint64_t(total) + 1)) : nullptr;
    if (bytes == nullptr) {
        QxError("unable to allocate a string of %lld bytes", static_cast<long long>(total));
        return;
    }
    // For three copies of "ab" the writes start at 0, 2 and 4. An empty text makes total 0, so the
    // loop, whose step would then be 0, is not entered.
    for (int64_t i = 0; i < total; i += length) memcpy(bytes + i, text, size_t(length));
    bytes[total] = '\0';
    // Released once the bytes are copied, so string may be the same value as count.
    RValue_Destroy(count);
    int32_t flags = count->flags;
    // The new RefString starts with one reference, held by count, and keeps the bytes block as its
    // text.
    count->pRefString = new (QX_MALLOC(sizeof(RefString))) RefString{bytes, 1, int32_t(total)};
    count->flags = flags;
    count->kind = VALUE_STRING;
}
