/*
 * Carries out the script array builtins: element access, resizing and editing, sorting, shuffling,
 * searching, callback walks and set operations. A call typically checks its arguments, takes the
 * array (through Array_ForWrite when it will change it) and turns an optional offset and count
 * into an ArrayRange that Walk or a plain loop follows. Where script functions run during a walk,
 * the length is read again between calls. OwnerScope and ComparatorPush put CurrentArrayOwner and
 * ArraySortComparatorStack back when they end, while IndexError carries the numbers for index
 * messages.
 */
#include "Files/Function/Function_Array.h"

#include <cmath>
#include <cstring>

#include "Files/Base/MergeSort.h"
#include "Files/Base/Random.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/JS_Function.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Call.h"
#include "Files/Support/DS_SortKeys.h"
#include "Files/Support/DS_Values.h"
#include "Files/Value/Array.h"
#include "Files/Value/ArrayLength.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/GCArrayThing.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RValue_Arith.h"
#include "Platform/MemoryManager.h"

// Turns a script's offset and count into a start, a step of 1 or -1 and a number of visits that
// stay inside the array. With length 5, offset -2 and count 10 give start 3 and 2 visits (3, 4);
// offset 4 and count -3 give 4, 3, 2. An empty array gives no visits.
ArrayRange ArrayRange_Resolve(int64_t length, double offset, double count) {
    ArrayRange range{0, 1, 0};
    if (length <= 0) return range;
    const double n = double(length);
    // An offset past the end is pulled back to the last element and does not make the range empty:
    // with length 5, offset 10 becomes 4 and offset -9 becomes 0. Infinities end at the same two
    // limits.
    double o = std::isnan(offset) ? 0.0 : offset;
    if (o >= 0)
        o = o < n - 1 ? o : n - 1;
    else
        o = n + o > 0 ? n + o : 0;
    // o now lies in [0, n - 1], so the truncation is exact and in range.
    range.start = int64_t(std::trunc(o));
    // A NaN count gives an empty range, while a NaN offset was read as 0 above.
    if (std::isnan(count)) return range;
    double visited;
    if (count >= 0) {
        // Elements from the start to the end of the array, the start included; an infinite count
        // is cut to this number.
        const double room = n - double(range.start);
        visited = count < room ? count : room;
    } else {
        range.step = -1;
        // Walking backwards, the start itself counts, so start 4 leaves room for 5 visits and the
        // last one lands on index 0.
        const double room = double(range.start) + 1;
        visited = -count < room ? -count : room;
    }
    // Fractions are dropped after the limit is applied, so a count of 2.9 visits 2 elements and
    // -0.5 visits none, though its step is still -1.
    range.count = int64_t(std::trunc(visited));
    return range;
}

// ---------------------------------------------------------------------------------------------
// Array builtins: access, measuring, comparison, creation, editing, sorting and shuffling.
ArraySortComparator* ArraySortComparatorStack = nullptr;

namespace {

// The mask strips the extra bits of kind before the comparison. The record pointer may still be
// null, so code that reads m_length needs HoldsRecord.
bool IsArray(const RValue* v) {
    return (v->kind & KIND_MASK) == VALUE_ARRAY;
}

bool HoldsRecord(const RValue* v) {
    return IsArray(v) && v->pArray != nullptr;
}

// The cast leaves the address as it is, so it holds only while QxObjectBase sits at the very start
// of a CInstance.
QxObjectBase* AsObject(CInstance* instance) {
    return reinterpret_cast<QxObjectBase*>(instance);
}

// A script number as a count or position: truncated, NaN as 0, and far past any array's reach clamped
// so that sums of two stay exact in 64 bits (the growth then refuses them).
int64_t ToPosition(double d) {
    // NaN must go first: it fails both limit tests below, and converting it to an integer is
    // undefined in C++. A number such as -3.7 becomes -3.
    if (d != d) return 0;
    constexpr double kFar = 1099511627776.0; // 2^40
    if (d > kFar) d = kFar;
    if (d < -kFar) d = -kFar;
    return int64_t(d);
}

// A ptr argument is followed only when it still designates an element slot of a live array, as the
// reference mode of array_get handed it out; a kept or forged one is never dereferenced.
bool IsLiveElementSlot(const RValue* p) {
    // Addresses are compared as integers, because ordering pointers into unrelated blocks has no
    // defined result in C++.
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    // The scan runs over the object table until a match, so a ptr argument costs time in
    // proportion to the table's capacity.
    for (int32_t i = 0; i < g_ObjectTable.m_capacity; ++i) {
        QxObjectBase* object = g_ObjectTable.m_pObjects[i];
        if (object == nullptr || object->m_objectKind != OBJECT_KIND_ARRAY) continue;
        const RValueArray* array = static_cast<GCArrayThing*>(object)->m_pArray;
        if (array == nullptr || array->m_pItems == nullptr) continue;
        const uintptr_t first = reinterpret_cast<uintptr_t>(array->m_pItems);
        // The address must lie inside the items and on an element boundary. If an element took 16
        // bytes, first + 32 would be element 2, while first + 40 would be refused.
        if (at >= first && at < first + uint64_t(array->m_length) * sizeof(RValue) &&
            (at - first) % sizeof(RValue) == 0)
            return true;
    }
    return false;
}

// The value an accessor works on: the argument, or the element slot its ptr designates. Null for a
// ptr that designates no live element.
RValue* Target(RValue* arg) {
    // Follows a single ptr and promises nothing about the kind of what it finds, so callers still
    // test the returned value with IsArray or HoldsRecord.
    if ((arg->kind & KIND_MASK) != VALUE_PTR) return arg;
    RValue* slot = static_cast<RValue*>(arg->ptr);
    return slot != nullptr && IsLiveElementSlot(slot) ? slot : nullptr;
}

// The current array owner, set to an array's own while a scope lasts.
class OwnerScope {
public:
    // The old owner is saved before the new one is set, so nested scopes give the owners back in
    // reverse order, on early returns as well.
    explicit OwnerScope(int64_t owner) : m_saved(CurrentArrayOwner) { CurrentArrayOwner = owner; }
    ~OwnerScope() { CurrentArrayOwner = m_saved; }
    OwnerScope(const OwnerScope&) = delete;
    OwnerScope& operator=(const OwnerScope&) = delete;

private:
    int64_t m_saved;
};

// Makes result a new empty array stamped with the current owner.
RValueArray* NewArray(RValue* result) {
    // What result held is released before its fields are overwritten by hand; without this its old
    // reference would be lost. The caller must therefore pass a valid value, such as undefined.
    RValue_Destroy(result);
    RValueArray* array = Array_Create();
    // The owner stamp is given only while copy-on-write is switched on.
    if (ArrayCopyOnWrite) array->m_copyOwner = CurrentArrayOwner;
    result->pArray = array;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
    return array;
}

// Copies of values that hold their own references, in a block of the memory manager, released
// however the builtin ends (a callback or comparator may raise).
class ValueSnapshot {
public:
    ValueSnapshot() = default;
    ~ValueSnapshot() { Clear(); }
    ValueSnapshot(const ValueSnapshot&) = delete;
    ValueSnapshot& operator=(const ValueSnapshot&) = delete;

    // Room for n values, all undefined. False (and a script error) when there is no memory.
    bool Reserve(int64_t n, const char* builtin) {
        // Reusing a snapshot releases its earlier values first. A request for nothing succeeds
        // without a block and leaves Count at 0.
        Clear();
        if (n <= 0) return true;
        m_items = static_cast<RValue*>(QX_MALLOC(uint64_t(n) * sizeof(RValue)));
        if (m_items == nullptr) {
            QxError("%s :: unable to allocate %lld elements", builtin, static_cast<long long>(n));
            return false;
        }
        // The block arrives as raw memory. Its slots must be valid values before RValue_Assign
        // replaces one or Clear releases them, and m_count is set only after that is done.
        for (int64_t i = 0; i < n; ++i) RValue_SetUndefined(&m_items[i]);
        m_count = n;
        return true;
    }
    // There is no range check, so i must be below the reserved count.
    RValue& operator[](int64_t i) { return m_items[i]; }
    int64_t Count() const { return m_count; }

private:
    void Clear() {
        // The values are released before their block is freed, and the reset fields make a second
        // Clear do nothing.
        for (int64_t i = 0; i < m_count; ++i) RValue_Destroy(&m_items[i]);
        if (m_items != nullptr) QX_FREE(m_items);
        m_items = nullptr;
        m_count = 0;
    }
    RValue* m_items = nullptr;
    int64_t m_count = 0;
};

// A plain block of the memory manager for n items of T, freed however the builtin ends.
template <typename T> class Scratch {
public:
    // Get gives null both for a failed allocation and for n of 0 or less, so callers deal with the
    // empty case separately. No constructor or destructor of T runs, and the contents start out
    // undefined, so T must be plain data.
    explicit Scratch(int64_t n) : m_p(n > 0 ? static_cast<T*>(QX_MALLOC(uint64_t(n) * sizeof(T))) : nullptr) {}
    ~Scratch() {
        if (m_p != nullptr) QX_FREE(m_p);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    T* Get() { return m_p; }

private:
    T* m_p;
};

// Prints what IndexError holds at this moment, so it must be filled before the call; format needs
// exactly two %d, the index and then the length.
void RaiseIndex(const char* format) {
    QxError(format, IndexError.index, IndexError.length);
}

// ---- get and set ----

void GetElement(RValue* result, RValue* arg, CInstance* self, int32_t argc, int32_t index, bool ref) {
    RValue* target = Target(arg);
    if (target == nullptr) {
        QxError("array_get :: argument 0 is not an array");
        return;
    }
    if (!IsArray(target)) {
        QxError("array_get :: argument 0 is not an array %d(%08x)", target->kind, uint32_t(target->kind));
        return;
    }
    if (target->pArray == nullptr) {
        QxError("array_get :: takes 2 arguments");
        return;
    }
    (void)argc;
    IndexError.raised = false;
    // A false return is taken to mean that IndexError now holds the refused index and the length,
    // which the message prints.
    if (!RValue_GetIndexed(result, target, AsObject(self), index, ref, false))
        RaiseIndex("array_get :: Index [%d] out of range [%d]");
}

// Lets array_set, array_set_pre and array_set_post share SetElement while their errors still name
// the builtin the script called. The index text is a format for RaiseIndex and needs its two %d.
struct SetTexts {
    const char* takes;
    const char* notArray;
    const char* index;
};

// Stores value at index of the array the first argument designates; false after an error.
bool SetElement(RValue* arg, int32_t argc, int32_t index, const RValue* value, CInstance* self,
                const SetTexts& texts, RValue* before) {
    RValue* target = Target(arg);
    if (target == nullptr) {
        QxError("%s", texts.notArray);
        return false;
    }
    // An array value without a record is refused together with a wrong count and gets the same
    // "takes" message, since IsArray alone picks the text.
    if (argc != 3 || !HoldsRecord(target)) {
        QxError("%s", IsArray(target) ? texts.takes : texts.notArray);
        return false;
    }
    // The value may live in the array itself: keep a counted copy while the array changes.
    RValue held;
    // held is made undefined before its release guard exists, so that an early return releases a
    // valid value.
    RValue_SetUndefined(&held);
    RValueRelease release(&held);
    RValue_Assign(&held, value);
    if (index < 0) {
        // A negative index is refused before the array is prepared for writing. Index -1 on an
        // array of length 3 is reported with the numbers -1 and 3.
        IndexError = ArrayIndexError{true, index, 0, target->pArray->m_length, -1};
        RaiseIndex(texts.index);
        return false;
    }
    // The old element has to be read before the store replaces it. Past the end nothing is read,
    // and before keeps what the caller put there.
    if (before != nullptr && index < target->pArray->m_length)
        RValue_GetIndexed(before, target, AsObject(self), index, false, false);
    Array_ForWrite(target);
    // Array_SetElement returns no status here; a refused index shows only in this flag, so it is
    // cleared first or an earlier failure would be taken for this one.
    IndexError.raised = false;
    Array_SetElement(target, &held, AsObject(self), index);
    if (IndexError.raised) {
        RaiseIndex(texts.index);
        return false;
    }
    return true;
}

const SetTexts kSet{"array_set :: takes 3 arguments", "array_set :: argument 0 is not an array",
                    "array_set :: variable Index [%d] out of range [%d]"};
const SetTexts kSetPre{"array_set_pre :: takes 3 arguments", "array_set_pre :: argument 0 is not an array",
                       "array_set_pre :: variable Index [%d] out of range [%d]"};
const SetTexts kSetPost{"array_set_post :: takes 3 arguments", "array_set_post :: argument 0 is not an array",
                        "array_set_post :: variable Index [%d] out of range [%d]"};

// The counterpart of SetTexts for the two-index builtins; notEntry is for an outer element that
// does not turn out to be an array.
struct Set2DTexts {
    const char* takes;
    const char* notArray;
    const char* notEntry;
    const char* index;
};

const Set2DTexts kSet2D{"array_set_2d :: takes 4 arguments", "array_set_2d :: argument 0 is not an array",
                        "array_set_2D :: first referenced entry is not an array",
                        "array_set_2d :: variable Index [%d] out of range [%d]"};
const Set2DTexts kSet2DPre{"array_set_2d_pre :: takes 4 arguments", "array_set_2d_pre :: argument 0 is not an array",
                           "array_set_2D_pre :: first referenced entry is not an array",
                           "array_set_2d_pre :: variable Index [%d] out of range [%d]"};
const Set2DTexts kSet2DPost{"array_set_2d_post :: takes 4 arguments",
                            "array_set_2d_post :: argument 0 is not an array",
                            "array_set_2D_post :: first referenced entry is not an array",
                            "array_set_2d_post :: variable Index [%d] out of range [%d]"};

// Element j of element i (made an array when it is none, the outer array growing to i + 1) becomes
// value; with before, the result first becomes the old element j.
void Set2D(RValue* result, CInstance* self, int32_t argc, RValue* args, const Set2DTexts& texts, bool pre,
           bool post) {
    if (argc < 4) {
        QxError("%s", (argc >= 1 && IsArray(&args[0])) ? texts.takes : texts.notArray);
        return;
    }
    RValue* target = Target(&args[0]);
    if (target == nullptr || !HoldsRecord(target)) {
        QxError("%s", texts.notArray);
        return;
    }
    const int32_t i = QxGetInt32(args, 1);
    const int32_t j = QxGetInt32(args, 2);
    RValue held;
    RValue_SetUndefined(&held);
    RValueRelease releaseHeld(&held);
    // The stored value keeps its own reference while the outer and the inner array are changed.
    RValue_Assign(&held, &args[3]);
    RValue ref;
    RValue_SetUndefined(&ref);
    {
        // The outer array may grow or have an element turned into an array by this read, so it
        // runs under that array's own owner. The scope closes before the inner array is written,
        // which happens under the caller's owner again.
        OwnerScope owner(target->pArray->m_copyOwner);
        IndexError.raised = false;
        if (!RValue_GetIndexed(&ref, target, AsObject(self), i, true, true)) {
            RaiseIndex(texts.index);
            return;
        }
    }
    // The read asked for a reference, so ref holds a ptr to the outer element's slot. Writing
    // through inner then changes the array inside the outer one and not a copy of it.
    RValue* inner = static_cast<RValue*>(ref.ptr);
    if ((ref.kind & KIND_MASK) != VALUE_PTR || inner == nullptr || !HoldsRecord(inner)) {
        QxError("%s", texts.notEntry);
        return;
    }
    if (j < 0) {
        IndexError = ArrayIndexError{true, j, 0, inner->pArray->m_length, -1};
        RaiseIndex(texts.index);
        return;
    }
    if (post) {
        // Past the end the old element is what growth fills with: the number 0.
        RValue_Destroy(result);
        // The old element must be fetched before the write. With an inner length of 2 and j of 5
        // the result is 0, and the store then has to reach index 5.
        RValue_SetReal(result, 0.0);
        if (j < inner->pArray->m_length) RValue_GetIndexed(result, inner, AsObject(self), j, false, false);
    }
    Array_ForWrite(inner);
    IndexError.raised = false;
    Array_SetElement(inner, &held, AsObject(self), j);
    if (IndexError.raised) {
        RaiseIndex(texts.index);
        return;
    }
    // Set only after the store went through, so after an error the result stays as the caller
    // preset it.
    if (pre) RValue_Assign(result, &held);
}

// ---- equality ----

struct EqualFrame {
    // The frames borrow both records and hold no reference of their own.
    RValueArray* a;
    RValueArray* b;
    // Index of the next pair of elements. It moves on before a nested pair is pushed, so the walk
    // resumes behind the nested arrays when that frame is popped.
    int32_t next;
};

// Arrays equal element by element, nested arrays by the same rule. Walked with a stack of its own: a
// pair already being compared (an array that holds itself) counts as equal, so nothing recurses
// without end.
bool ArraysEqual(RValueArray* a, RValueArray* b) {
    if (a->m_length != b->m_length) return false;
    int64_t capacity = 16, depth = 0;
    EqualFrame* frames = static_cast<EqualFrame*>(QX_MALLOC(uint64_t(capacity) * sizeof(EqualFrame)));
    if (frames == nullptr) return false;
    struct Free {
        // Points at the variable and not at the block, because growing the stack may move the
        // block and the guard must free the current one.
        EqualFrame** p;
        ~Free() { QX_FREE(*p); }
    } freeFrames{&frames};
    frames[depth++] = EqualFrame{a, b, 0};
    while (depth > 0) {
        // This reference goes stale when the stack is reallocated below, so whatever is needed
        // from it is read before that point.
        EqualFrame& top = frames[depth - 1];
        // A pair is finished when its elements run out; the result is true only if the stack
        // empties without a difference.
        if (top.next >= top.a->m_length || top.next >= top.b->m_length) {
            --depth;
            continue;
        }
        const RValue* x = &top.a->m_pItems[top.next];
        const RValue* y = &top.b->m_pItems[top.next];
        ++top.next;
        if (HoldsRecord(x) && HoldsRecord(y)) {
            RValueArray* xa = x->pArray;
            RValueArray* ya = y->pArray;
            // One record is equal to itself, so shared nested arrays are not walked at all.
            if (xa == ya) continue;
            if (xa->m_length != ya->m_length) return false;
            bool open = false;
            // Searches the pairs that are still open. With a = [a] and b = [b], the first element
            // leads back to the pair (a, b), which is found here and skipped, and the arrays count
            // as equal.
            for (int64_t k = 0; k < depth && !open; ++k) open = frames[k].a == xa && frames[k].b == ya;
            if (open) continue;
            if (depth == capacity) {
                EqualFrame* grown =
                    static_cast<EqualFrame*>(QX_REALLOC(frames, uint64_t(capacity) * 2 * sizeof(EqualFrame)));
                if (grown == nullptr) return false;
                frames = grown;
                capacity *= 2;
            }
            frames[depth++] = EqualFrame{xa, ya, 0};
        } else if (RValue_Compare(x, y, false, g_MathEpsilon) != 0) {
            // One unequal pair settles the whole comparison. An array facing a value that is no
            // array also comes through RValue_Compare.
            return false;
        }
    }
    return true;
}

// ---- sorting ----

class ComparatorPush {
public:
    // The record lives inside this object and is linked into the stack by address, so the object
    // must outlive the sort and cannot be copied. A comparator that sorts another array puts its
    // own record on top, and that one is removed before the outer sort goes on.
    ComparatorPush(RValue* method, CInstance* self, CInstance* other)
        : m_record{method, self, other, ArraySortComparatorStack} {
        ArraySortComparatorStack = &m_record;
    }
    ~ComparatorPush() { ArraySortComparatorStack = m_record.below; }
    ComparatorPush(const ComparatorPush&) = delete;
    ComparatorPush& operator=(const ComparatorPush&) = delete;

private:
    ArraySortComparator m_record;
};

// The top comparator's answer for two values: negative when a goes first.
int32_t CallComparator(const RValue* a, const RValue* b) {
    // Taken before the call, since the comparator may push and pop records of its own while it
    // runs.
    const ArraySortComparator* top = ArraySortComparatorStack;
    RValue call[2];
    RValue_SetUndefined(&call[0]);
    RValue_SetUndefined(&call[1]);
    RValueRelease releaseA(&call[0]);
    RValueRelease releaseB(&call[1]);
    // The comparator gets counted copies, which keep both values alive whatever the script does to
    // their source.
    RValue_Assign(&call[0], a);
    RValue_Assign(&call[1], b);
    RValue* pointers[2] = {&call[0], &call[1]};
    RValue answer;
    RValue_SetUndefined(&answer);
    RValueRelease releaseAnswer(&answer);
    Code_CallMethodValue(top->self, top->other, &answer, 2, top->method, pointers);
    // The answer is read as a whole number, and the sort looks only at whether it is below 0.
    return RValue_ToInt32(&answer);
}

// Draws the shuffle's swaps over items[0, count).
void ShuffleItems(RValue* items, int32_t count) {
    // Eight swaps for each element: 10 items take 80 swaps and 160 draws. The product is formed in
    // 64 bits so that a large count does not overflow. Changing the number or order of draws
    // changes the shuffle that a given random state produces.
    const int64_t swaps = int64_t(count) * 8;
    for (int64_t s = 0; s < swaps; ++s) {
        const uint32_t p = Random_Int(count);
        const uint32_t q = Random_Int(count);
        // The values trade places as plain bytes with no counting, since each reference still has
        // exactly one holder afterwards. When p equals q the swap changes nothing.
        RValue t = items[p];
        items[p] = items[q];
        items[q] = t;
    }
}

// The lowest index and the count of the range of the optional offset and length at args[1], args[2].
void LowestSpan(int32_t argc, RValue* args, int64_t length, int64_t* lowest, int64_t* count) {
    const double offset = argc > 1 ? QxGetReal(args, 1) : 0.0;
    const double n = argc > 2 ? QxGetReal(args, 2) : double(length);
    // A backward range is turned into the same elements seen from the low end: length 10, offset 7
    // and count -3 visit 7, 6, 5, so lowest is 5. An empty backward range gives start + 1, which
    // may lie past the end, so callers must test count before using lowest.
    const ArrayRange range = ArrayRange_Resolve(length, offset, n);
    *count = range.count;
    *lowest = range.step > 0 ? range.start : range.start - range.count + 1;
}

} // namespace

// ---------------------------------------------------------------------------------------------

void Array_GetDirect(RValue* result, RValue* array, int32_t index, bool ref) {
    // A value that is no array reads as undefined without an error. A ptr to no live element is
    // not caught here and goes on to GetElement, which raises.
    RValue* target = Target(array);
    if (target != nullptr && !IsArray(target)) {
        RValue_Destroy(result);
        RValue_SetUndefined(result);
        return;
    }
    GetElement(result, array, nullptr, 3, index, ref);
}

void Array_SetDirect(RValue* array, int32_t index, const RValue* value) {
    // The 3 satisfies SetElement's own argument count test. Errors carry the array_set texts, and
    // the success flag is dropped.
    SetElement(array, 3, index, value, nullptr, kSet, nullptr);
}

void F_ArrayLength(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The argument is not passed through Target, so a ptr gives length 0, as does a value that is
    // no array.
    RValue_SetReal(&result, argc >= 1 && HoldsRecord(&args[0]) ? double(args[0].pArray->m_length) : 0.0);
}

void F_ArrayLength2D(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    if (argc < 2 || !HoldsRecord(&args[0])) return;
    // The row number is truncated, so 1.9 asks for row 1; a row outside the array or one that is
    // no array leaves the length at 0.
    const int64_t n = ToPosition(QxGetReal(args, 1));
    const RValueArray* array = args[0].pArray;
    if (n < 0 || n >= array->m_length) return;
    const RValue* element = &array->m_pItems[n];
    if (HoldsRecord(element)) RValue_SetReal(&result, double(element->pArray->m_length));
}

void F_ArrayHeight2D(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Needs exactly one argument, where array_length accepts extra ones.
    RValue_SetReal(&result, argc == 1 && HoldsRecord(&args[0]) ? double(args[0].pArray->m_length) : 0.0);
}

void F_ArrayGet(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    if (argc < 2) {
        QxError("array_get :: takes 2 arguments");
        return;
    }
    // The index is converted before the flag, which decides which argument an error names first.
    const int32_t index = QxGetInt32(args, 1);
    // With this flag the result is a ptr to the element slot, the form that Target accepts as a
    // first argument later.
    const bool ref = argc >= 3 && QxGetBool(args, 2);
    GetElement(&result, &args[0], self, argc, index, ref);
}

void F_ArraySet(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    // The count is tested here as well as in SetElement, because args[1] and args[2] are read
    // before SetElement gets to its own test.
    if (argc != 3) {
        QxError("%s", argc >= 1 && IsArray(&args[0]) ? kSet.takes : kSet.notArray);
        return;
    }
    SetElement(&args[0], argc, QxGetInt32(args, 1), &args[2], self, kSet, nullptr);
}

void F_ArraySetPre(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    if (argc != 3) {
        QxError("%s", argc >= 1 && IsArray(&args[0]) ? kSetPre.takes : kSetPre.notArray);
        return;
    }
    // The new value becomes the result only after a successful store; otherwise the result stays
    // undefined.
    if (SetElement(&args[0], argc, QxGetInt32(args, 1), &args[2], self, kSetPre, nullptr))
        RValue_Assign(&result, &args[2]);
}

void F_ArraySetPost(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    // The number 0 is what growth fills with, so it is also the old value of an index past the
    // end, for which SetElement leaves the result alone.
    RValue_SetReal(&result, 0.0);
    if (argc != 3) {
        QxError("%s", argc >= 1 && IsArray(&args[0]) ? kSetPost.takes : kSetPost.notArray);
        return;
    }
    SetElement(&args[0], argc, QxGetInt32(args, 1), &args[2], self, kSetPost, &result);
}

void F_ArrayGet2D(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    RValue* target = argc >= 1 ? Target(&args[0]) : nullptr;
    if (argc < 3 || target == nullptr || !HoldsRecord(target)) {
        QxError("%s", argc >= 1 && target != nullptr && IsArray(target) ? "array_get_2D :: takes 3 arguments"
                                                                          : "array_get_2D :: argument 0 is not an array");
        return;
    }
    const int32_t i = QxGetInt32(args, 1);
    const int32_t j = QxGetInt32(args, 2);
    RValue row;
    RValue_SetUndefined(&row);
    // The row is held as a counted value of its own, so it stays alive until the inner element has
    // been read.
    RValueRelease releaseRow(&row);
    bool ok;
    {
        // The owner is switched for the outer read alone; the inner read below runs under the
        // caller's owner.
        OwnerScope owner(target->pArray->m_copyOwner);
        IndexError.raised = false;
        ok = RValue_GetIndexed(&row, target, AsObject(self), i, false, false);
    }
    if (!ok) {
        RaiseIndex("array_get_2d :: variable Index [%d] out of range [%d]");
        return;
    }
    if (!HoldsRecord(&row)) {
        QxError("array_get_2D :: first referenced entry is not an array");
        return;
    }
    // The numbers in this message are j and the row's length, while the same text above reports i
    // and the length of the outer array.
    if (!RValue_GetIndexed(&result, &row, AsObject(self), j, false, false))
        RaiseIndex("array_get_2d :: variable Index [%d] out of range [%d]");
}

void F_ArraySet2D(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    Set2D(&result, self, argc, args, kSet2D, false, false);
}

void F_ArraySet2DPre(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    Set2D(&result, self, argc, args, kSet2DPre, true, false);
}

void F_ArraySet2DPost(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    Set2D(&result, self, argc, args, kSet2DPost, false, true);
}

void F_ArraySetOwner(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    if (argc < 1) return;
    // The new owner stays current after this builtin returns, unlike with OwnerScope, and NewArray
    // stamps it on arrays made from here on while copy-on-write is on.
    CurrentArrayOwner = QxGetInt64(args, 0);
    // (The running frame's return gives its caller's owner back.)
    VM_NoteOwnerSet(g_CurrentVMExec);
}

void F_ArrayEquals(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetBool(&result, false);
    if (argc != 2) {
        QxError("array_equals :: takes 2 arguments");
        // When the error is suppressed, extra arguments are ignored and the first two are still
        // compared; with fewer than two there would be nothing to read.
        if (argc < 2) return;
    }
    RValueArray* a = QxGetArray(args, 0, false);
    if (a == nullptr) return;
    RValueArray* b = QxGetArray(args, 1, false);
    if (b == nullptr) return;
    // The same record needs no walk, and RValue_Compare's epsilon applies to the numbers inside
    // different ones.
    RValue_SetBool(&result, a == b || ArraysEqual(a, b));
}

void F_ArrayCreate(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    const int64_t size = argc >= 1 ? ToPosition(QxGetReal(args, 0)) : 0;
    RValue value;
    RValue_SetReal(&value, 0.0);
    RValueRelease releaseValue(&value);
    if (argc >= 2) RValue_Assign(&value, &args[1]);
    RValueArray* array = NewArray(&result);
    // A size of 0 or less leaves the new empty array as the result. A size that ToPosition cut to
    // 2^40 is refused by the resize, so the loop below narrows only indices that fit.
    if (size <= 0 || !Array_Resize(array, size)) return;
    if (argc < 2) return; // growth reads as the number 0
    for (int64_t i = size - 1; i >= 0; --i) Array_SetElement(&result, &value, nullptr, int32_t(i));
}

void F_ArrayCreateExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    // Made before the checks, so a call without a usable function or size still returns an empty
    // array.
    NewArray(&result);
    if (argc < 2) return;
    const int64_t size = ToPosition(QxGetReal(args, 0));
    RValue* method = QxGetMethod(args, 1, self, other);
    if (method == nullptr || size < 1) return;
    // The array gets its full length before the first call, so elements not yet made read as what
    // growth fills with.
    if (!Array_Resize(result.pArray, size)) return;
    for (int64_t i = 0; i < size; ++i) {
        RValue index;
        // The function receives the index alone: size 3 calls it with 0, 1 and 2. A real holds no
        // reference, so index needs no release guard.
        RValue_SetReal(&index, double(i));
        RValue* pointers[1] = {&index};
        RValue made;
        RValue_SetUndefined(&made);
        RValueRelease releaseMade(&made);
        Code_CallMethodValue(self, other, &made, 1, method, pointers);
        // The new array is no one else's: the function cannot change it, but stop at its end anyway.
        if (i >= result.pArray->m_length) break;
        // made belongs to a single round and is released at its end, after the store has taken the
        // value.
        Array_SetElement(&result, &made, nullptr, int32_t(i));
    }
}

void F_ArrayCopy(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    if (argc != 5) {
        QxError("array_copy :: takes 5 arguments");
        return;
    }
    RValueArray* dest = QxGetArray(args, 0, true);
    if (dest == nullptr) return;
    RValueArray* src = QxGetArray(args, 2, false);
    if (src == nullptr) return;
    // The range is resolved against the source. A negative count copies in reverse: from [a, b, c,
    // d], offset 3 and count -2 hand over d and then c.
    const ArrayRange range = ArrayRange_Resolve(src->m_length, QxGetReal(args, 3), QxGetReal(args, 4));
    if (range.count == 0) return;
    // The source range is copied out first: source and destination may be the same array.
    ValueSnapshot copied;
    if (!copied.Reserve(range.count, "array_copy")) return;
    for (int64_t k = 0, i = range.start; k < range.count; ++k, i += range.step)
        RValue_Assign(&copied[k], &src->m_pItems[i]);
    // The destination is fetched again for writing, and src is not touched from here on, since
    // both may name the same array.
    dest = Array_ForWrite(&args[0]);
    int64_t at = ToPosition(QxGetReal(args, 1));
    // A negative position counts from the end of the destination: with length 5, -2 becomes 3 and
    // -9 becomes 0.
    if (at < 0) at = at + dest->m_length > 0 ? at + dest->m_length : 0;
    const int64_t end = at + range.count;
    // A position past the end leaves a gap: length 5, position 8 and 2 values grow the array to
    // 10, and slots 5 to 7 keep the growth's 0. One resize here spares the stores from growing it
    // step by step.
    if (end > dest->m_length && !Array_Resize(dest, end)) return;
    for (int64_t k = range.count - 1; k >= 0; --k) Array_SetElement(&args[0], &copied[k], nullptr, int32_t(at + k));
}

void F_ArrayResize(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    if (argc < 2 || QxGetArray(args, 0, true) == nullptr) return;
    // A NaN size reads as 0 and so empties the array.
    const int64_t size = ToPosition(QxGetReal(args, 1));
    Array_Resize(Array_ForWrite(&args[0]), size);
}

void F_ArrayPush(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    if (argc < 1 || QxGetArray(args, 0, true) == nullptr) return;
    RValueArray* array = Array_ForWrite(&args[0]);
    const int64_t old = array->m_length;
    // argc counts the array itself: with length 3 and two values argc is 3, the new length is 5,
    // and args[2] goes to slot 4 before args[1] goes to slot 3. The sum is formed in 64 bits, so
    // it cannot wrap before the resize judges it.
    if (argc < 2 || !Array_Resize(array, old + argc - 1)) return;
    // Declared after the resize, so the array's own owner is current for the stores alone and the
    // caller's returns at the end.
    OwnerScope owner(array->m_copyOwner);
    for (int32_t k = argc - 2; k >= 0; --k) Array_SetElement(&args[0], &args[1 + k], AsObject(self), int32_t(old + k));
}

void F_ArrayPop(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    if (argc < 1 || QxGetArray(args, 0, true) == nullptr) return;
    RValueArray* array = Array_ForWrite(&args[0]);
    if (array->m_length == 0) return;
    // The result takes its own reference before the resize drops the slot.
    RValue_Assign(&result, &array->m_pItems[array->m_length - 1]);
    Array_Resize(array, array->m_length - 1);
}

void F_ArrayShift(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    if (argc < 1 || QxGetArray(args, 0, true) == nullptr) return;
    RValueArray* array = Array_ForWrite(&args[0]);
    const int32_t n = array->m_length;
    if (n == 0) return;
    RValue* items = array->m_pItems;
    // Copied out first, because the next line releases the slot's reference.
    RValue_Assign(&result, &items[0]);
    RValue_Destroy(&items[0]);
    // The remaining values move down as bytes without counting. [a, b, c] becomes [b, c, c], where
    // the last slot is only a leftover image of c.
    memmove(static_cast<void*>(items), items + 1, size_t(n - 1) * sizeof(RValue));
    // Overwritten without a release, since the value now belongs to the slot before it; releasing
    // it here or in the resize would drop that reference twice.
    RValue_SetUndefined(&items[n - 1]);
    Array_Resize(array, n - 1);
}

void F_ArrayInsert(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    if (argc < 3) {
        QxError("array_insert :: takes at least 3 arguments.");
        return;
    }
    if (QxGetArray(args, 0, true) == nullptr) return;
    RValueArray* array = Array_ForWrite(&args[0]);
    const int64_t n = array->m_length;
    const int64_t m = argc - 2;
    int64_t at = ToPosition(QxGetReal(args, 1));
    // With length 4, position -1 becomes 3, in front of the last element, and -9 is raised to -4
    // and becomes 0.
    if (at < -n) at = -n;
    if (at < 0) at += n;
    // A position past the end stretches the array: length 4, position 6 and one value give length
    // 7, with slots 4 and 5 left at the growth's 0.
    const int64_t newLength = (at > n ? at : n) + m;
    if (!Array_Resize(array, newLength)) return;
    // Read after the resize, which may have moved the items to another block.
    RValue* items = array->m_pItems;
    if (at < n) {
        // The tail moves up by m, and the two areas may overlap, hence memmove. With [a, b, c, d],
        // position 1 and m of 2 the items become [a, b, c, b, c, d].
        memmove(static_cast<void*>(items + at + m), items + at, size_t(n - at) * sizeof(RValue));
        // The opened slots still hold images of values that have moved. They become plain numbers
        // without a release, so the stores below replace something that holds no reference.
        for (int64_t k = 0; k < m; ++k) RValue_SetReal(&items[at + k], 0.0);
    }
    OwnerScope owner(array->m_copyOwner);
    // The new values are args[2] onwards and keep their order, although they are written from the
    // last to the first.
    for (int64_t k = m - 1; k >= 0; --k) Array_SetElement(&args[0], &args[2 + k], AsObject(self), int32_t(at + k));
}

void F_ArrayDelete(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    if (argc < 3) {
        QxError("array_delete :: takes 3 arguments.");
        return;
    }
    if (QxGetArray(args, 0, true) == nullptr) return;
    RValueArray* array = Array_ForWrite(&args[0]);
    const int64_t n = array->m_length;
    if (n == 0) return;
    int64_t first, count;
    {
        const ArrayRange range = ArrayRange_Resolve(n, QxGetReal(args, 1), QxGetReal(args, 2));
        count = range.count;
        // A backward range is turned into its low end: with length 6, offset 4 and count -2 visit
        // 4 and 3, so first is 3 and elements 3 and 4 go.
        first = range.step > 0 ? range.start : range.start - range.count + 1;
    }
    if (count == 0) return;
    RValue* items = array->m_pItems;
    // The deleted values are released before their slots are overwritten as raw bytes; afterwards
    // nothing would know about their references.
    for (int64_t k = first; k < first + count; ++k) RValue_Destroy(&items[k]);
    // In the example with length 6, one element moves from slot 5 to slot 3. When the range
    // reaches the end the size is 0 and nothing moves.
    memmove(static_cast<void*>(items + first), items + first + count, size_t(n - first - count) * sizeof(RValue));
    // The last count slots hold released values or images of moved ones, so they are made
    // undefined without a release before the resize drops them.
    for (int64_t k = n - count; k < n; ++k) RValue_SetUndefined(&items[k]);
    Array_Resize(array, n - count);
}

void F_ArrayFirst(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    if (argc < 1) return;
    RValueArray* array = QxGetArray(args, 0, false);
    // An empty array gives undefined and no error.
    if (array == nullptr || array->m_length == 0) return;
    RValue_Assign(&result, &array->m_pItems[0]);
}

void F_ArrayLast(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    if (argc < 1) return;
    RValueArray* array = QxGetArray(args, 0, false);
    if (array == nullptr || array->m_length == 0) return;
    RValue_Assign(&result, &array->m_pItems[array->m_length - 1]);
}

void F_ArraySort(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    if (argc < 2 || QxGetArray(args, 0, true) == nullptr) return;
    RValueArray* array = Array_ForWrite(&args[0]);
    // A bool picks the built-in order, true for ascending. Any other kind, a number included, is
    // taken for a comparator and goes through QxGetMethod.
    const bool byOrder = (args[1].kind & KIND_MASK) == VALUE_BOOL;
    RValue* method = nullptr;
    if (!byOrder) {
        method = QxGetMethod(args, 1, self, other);
        if (method == nullptr) return;
    }
    const bool ascending = byOrder && QxGetBool(args, 1);
    const int64_t n = array->m_length;
    // Fewer than two elements are in order already, so a comparator is not called for them.
    if (n < 2) return;
    // All reals and bools, or all strings, sort on gathered keys in the very order of the path below,
    // and nothing can run or raise meanwhile, so the elements move in place. An immutable array goes
    // below, where its first write raises.
    if (byOrder && (array->m_flags & ARRAY_FLAG_IMMUTABLE) == 0 &&
        DS_SortValuesOnKeys(array->m_pItems, int32_t(n), g_MathEpsilon, ascending ? 1 : -1, false))
        return;
    // A snapshot is sorted, never the live elements: a comparator may resize or clear the array, or
    // raise, while the sort runs. The array takes the result only when the sort completes.
    ValueSnapshot snapshot;
    if (!snapshot.Reserve(n, "array_sort")) return;
    for (int64_t i = 0; i < n; ++i) RValue_Assign(&snapshot[i], &array->m_pItems[i]);
    // The sort moves indices and not values, so no reference is counted while it runs; room is the
    // merge's working space. For 30, 10, 20 in ascending order, order ends as 1, 2, 0.
    Scratch<int32_t> order(n), room(n);
    if (order.Get() == nullptr || room.Get() == nullptr) {
        QxError("array_sort :: unable to allocate %lld elements", static_cast<long long>(n));
        return;
    }
    for (int64_t i = 0; i < n; ++i) order.Get()[i] = int32_t(i);
    if (byOrder) {
        MergeSort_Sort(order.Get(), room.Get(), n, [&](int32_t a, int32_t b) {
            const int32_t c = RValue_Compare(&snapshot[a], &snapshot[b], false, g_MathEpsilon);
            // The test is strict: equal values answer false in either direction. Descending order
            // flips the sign and does not reverse a finished ascending order.
            return ascending ? c < 0 : c > 0;
        });
    } else {
        // The comparator is on the stack for this block only, so it is gone before the array is
        // written and also when the sort is left early.
        ComparatorPush push(method, self, other);
        MergeSort_Sort(order.Get(), room.Get(), n,
                       [&](int32_t a, int32_t b) { return CallComparator(&snapshot[a], &snapshot[b]) < 0; });
    }
    // The comparator may have replaced or resized the array, so it is fetched again and brought
    // back to n elements before the sorted ones are stored.
    array = Array_ForWrite(&args[0]);
    if (array == nullptr || !Array_Resize(array, n)) return;
    for (int64_t k = 0; k < n; ++k) Array_SetElement(&args[0], &snapshot[order.Get()[k]], nullptr, int32_t(k));
}

void F_ArrayShuffle(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    if (argc < 1) return;
    RValueArray* array = QxGetArray(args, 0, false);
    if (array == nullptr) return;
    int64_t lowest, count;
    LowestSpan(argc, args, array->m_length, &lowest, &count);
    // Made after the arguments are read and before the empty test, so an empty span returns an
    // empty array, while a missing array argument returns undefined.
    RValueArray* made = NewArray(&result);
    if (count == 0 || !Array_Resize(made, count)) return;
    // The new array takes counted copies first and is then shuffled itself, which leaves the
    // source as it was.
    for (int64_t k = 0; k < count; ++k) Array_SetElement(&result, &array->m_pItems[lowest + k], nullptr, int32_t(k));
    ShuffleItems(made->m_pItems, int32_t(count));
}

void F_ArrayShuffleExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    if (argc < 1 || QxGetArray(args, 0, true) == nullptr) return;
    RValueArray* array = Array_ForWrite(&args[0]);
    int64_t lowest, count;
    LowestSpan(argc, args, array->m_length, &lowest, &count);
    if (count == 0) return;
    // Only the span changes places: offset 2 and length 3 mix elements 2 to 4. The swaps bypass
    // Array_SetElement, so the array had to be made ready for writing above.
    ShuffleItems(array->m_pItems + lowest, int32_t(count));
}

// ---------------------------------------------------------------------------------------------
// Searching, callbacks and set operations.

namespace {

// The search builtins allow the math epsilon, while Same asks for equal hashes; two numbers that
// count as equal here may therefore stay separate in array_unique.
bool Equal(const RValue* a, const RValue* b) {
    return RValue_Compare(a, b, false, g_MathEpsilon) == 0;
}

// first is the position of the offset argument and the count follows it. A missing offset is 0 and
// a missing count is the whole length.
ArrayRange RangeAt(int32_t argc, RValue* args, int32_t first, int64_t length) {
    const double offset = argc > first ? QxGetReal(args, first) : 0.0;
    const double count = argc > first + 1 ? QxGetReal(args, first + 1) : double(length);
    return ArrayRange_Resolve(length, offset, count);
}

// The script function of a callback builtin, called with the builtin's self and other.
class Callback {
public:
    // Keeps borrowed pointers, so it must not outlive the builtin's arguments, and method must not
    // be null; CallbackArgs checks that beforehand.
    Callback(RValue* method, CInstance* self, CInstance* other) : m_method(method), m_self(self), m_other(other) {}

    // into (released first) becomes the function's result for a copy of element i and the index i.
    // The element is read when the call is made: nothing of the array is held across the call.
    void OnElement(RValueArray* array, int64_t i, RValue* into) const {
        RValue call[2];
        RValue_SetUndefined(&call[0]);
        RValueRelease releaseElement(&call[0]);
        RValue_Assign(&call[0], &array->m_pItems[i]);
        // The index is a plain real, so it needs no release guard, unlike the element copy.
        RValue_SetReal(&call[1], double(i));
        RValue* pointers[2] = {&call[0], &call[1]};
        Invoke(into, 2, pointers);
    }
    bool TrueFor(RValueArray* array, int64_t i) const {
        RValue answer;
        RValue_SetUndefined(&answer);
        RValueRelease release(&answer);
        OnElement(array, i, &answer);
        return RValue_ToBool(&answer);
    }
    void Invoke(RValue* into, int32_t argc, RValue** pointers) const {
        // into is released before it is reset, so it must hold a valid value on entry.
        RValue_Destroy(into);
        RValue_SetUndefined(into);
        Method_Call(AsObject(m_self), AsObject(m_other), into, m_method, argc, pointers);
    }

private:
    RValue* m_method;
    CInstance* m_self;
    CInstance* m_other;
};

// Visits the range in range order, calling visit(i) while it returns true. The array's length is read
// again before every element: a callback may have shortened it, and the walk stops at its end.
template <typename Visit> void Walk(const RValueArray* array, const ArrayRange& range, Visit visit) {
    // i is the element index and k counts the visits. i cannot fall below 0, because
    // ArrayRange_Resolve limits a backward count to start + 1.
    int64_t i = range.start;
    for (int64_t k = 0; k < range.count; ++k, i += range.step) {
        if (i >= array->m_length) return;
        if (!visit(i, k)) return;
    }
}

// The array and function of a callback builtin (arguments 0 and 1); false when either is missing.
bool CallbackArgs(int32_t argc, RValue* args, CInstance* self, CInstance* other, bool inPlace, RValueArray** array,
                  RValue** method) {
    if (argc < 2) return false;
    *array = QxGetArray(args, 0, inPlace);
    if (*array == nullptr) return false;
    *method = QxGetMethod(args, 1, self, other);
    if (*method == nullptr) return false;
    // The array is made ready for writing only once the function is known to be there, so a
    // refused call leaves it alone.
    if (inPlace) *array = Array_ForWrite(&args[0]);
    return true;
}

// Two elements are the same for the duplicate and set builtins when their hash keys are equal; a
// string is the same only as a string of the same text, so texts whose hashes collide stay apart.
bool Same(const RValue* a, uint64_t ha, const RValue* b, uint64_t hb) {
    // Different hashes settle the matter at once. With equal hashes the texts are compared only if
    // both values are strings; a string never matches another kind, and other pairs count as the
    // same.
    if (ha != hb) return false;
    const bool sa = (a->kind & KIND_MASK) == VALUE_STRING;
    const bool sb = (b->kind & KIND_MASK) == VALUE_STRING;
    if (!sa && !sb) return true;
    if (sa != sb) return false;
    const char* ta = RValue_StringText(a);
    const char* tb = RValue_StringText(b);
    // A null text is read as empty text, which strcmp could not take as it is.
    return strcmp(ta != nullptr ? ta : "", tb != nullptr ? tb : "") == 0;
}

// Elements seen, each with a mark, by sameness. The elements are not copied: the set builtins call no
// script code, so the arrays do not change while the set lives.
class SameSet {
public:
    // key points into the array's items and is null in a free slot, which is why the table starts
    // out zeroed. The hash is kept so that probing need not compute it again.
    struct Entry {
        const RValue* key;
        uint64_t hash;
        int64_t mark;
    };
    SameSet() = default;
    ~SameSet() {
        if (m_entries != nullptr) QX_FREE(m_entries);
    }
    SameSet(const SameSet&) = delete;
    SameSet& operator=(const SameSet&) = delete;

    bool Init(int64_t expected, const char* builtin) {
        // The capacity is a power of two, so the mask can replace a division, and at least twice
        // the expected number. For 20 elements it grows from 16 over 32 to 64. The table does not
        // grow later, so no more than expected distinct elements may be added; the free slots are
        // what ends a probe.
        int64_t capacity = 16;
        while (capacity < expected * 2) capacity *= 2;
        m_entries = static_cast<Entry*>(QX_CALLOC(uint64_t(capacity) * sizeof(Entry)));
        if (m_entries == nullptr) {
            QxError("%s :: unable to allocate %lld entries", builtin, static_cast<long long>(capacity));
            return false;
        }
        m_mask = capacity - 1;
        return true;
    }
    // The entry of the element's sameness class, or null.
    Entry* Find(const RValue* v) { return Probe(v, RValue_ToHash(v), false); }
    // The entry, added (mark 0) when new; *added tells which.
    Entry* Add(const RValue* v, bool* added) {
        const uint64_t h = RValue_ToHash(v);
        // The pointer returned stays good while the set lives, since entries are neither moved nor
        // removed.
        Entry* e = Probe(v, h, true);
        *added = e->key == nullptr;
        if (*added) *e = Entry{v, h, 0};
        return e;
    }

private:
    Entry* Probe(const RValue* v, uint64_t h, bool empty) {
        // The mask keeps only low bits, so higher bits of the hash are folded in first. The search
        // then goes slot by slot and wraps at the end, from 15 to 0 with a capacity of 16.
        for (uint64_t at = (h ^ (h >> 29)) & uint64_t(m_mask);; at = (at + 1) & uint64_t(m_mask)) {
            Entry* e = &m_entries[at];
            // Nothing is ever removed, so the first free slot proves that the element is absent:
            // Add receives the slot to fill and Find receives null.
            if (e->key == nullptr) return empty ? e : nullptr;
            if (Same(e->key, e->hash, v, h)) return e;
        }
    }
    Entry* m_entries = nullptr;
    int64_t m_mask = 0;
};

// Appends copies of values to the array held by result.
void Append(RValue* result, const RValue* value) {
    // Writing at the current length grows the array by one. result must already hold an array
    // record, as NewArray leaves it.
    Array_SetElement(result, value, nullptr, result->pArray->m_length);
}

// The arrays of a set builtin, all of them, or false (after the accessor's message).
bool AllArrays(int32_t argc, RValue* args, const char* tooFew) {
    if (argc < 2) {
        QxError("%s", tooFew);
        return false;
    }
    // Once this has passed, the set builtins read args[i].pArray directly without testing it
    // again.
    for (int32_t i = 0; i < argc; ++i)
        if (QxGetArray(args, i, false) == nullptr) return false;
    return true;
}

} // namespace

void F_ArrayFindIndex(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    RValueArray* array;
    RValue* method;
    if (!CallbackArgs(argc, args, self, other, false, &array, &method)) return;
    const Callback callback(method, self, other);
    Walk(array, RangeAt(argc, args, 2, array->m_length), [&](int64_t i, int64_t) {
        // True tells Walk to go on, so an element the function refuses returns true and the first
        // accepted one ends the walk.
        if (!callback.TrueFor(array, i)) return true;
        RValue_SetReal(&result, double(i));
        return false;
    });
}

void F_ArrayGetIndex(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (argc < 2) return;
    RValueArray* array = QxGetArray(args, 0, false);
    if (array == nullptr) return;
    // The walk follows the range's direction, so offset -1 with a count of minus the length
    // searches from the end and gives the index of the last match.
    Walk(array, RangeAt(argc, args, 2, array->m_length), [&](int64_t i, int64_t) {
        if (!Equal(&array->m_pItems[i], &args[1])) return true;
        RValue_SetReal(&result, double(i));
        return false;
    });
}

void F_ArrayContains(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetBool(&result, false);
    if (argc < 2) return;
    RValueArray* array = QxGetArray(args, 0, false);
    if (array == nullptr) return;
    Walk(array, RangeAt(argc, args, 2, array->m_length), [&](int64_t i, int64_t) {
        if (!Equal(&array->m_pItems[i], &args[1])) return true;
        RValue_SetBool(&result, true);
        return false;
    });
}

void F_ArrayContainsExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetBool(&result, false);
    if (argc < 2) return;
    RValueArray* array = QxGetArray(args, 0, false);
    if (array == nullptr) return;
    RValueArray* values = QxGetArray(args, 1, false);
    if (values == nullptr) return;
    // The flag and the range are read before the empty test below, so arguments that cannot be
    // converted raise even when there is nothing to look for.
    const bool requireAll = argc >= 3 && QxGetBool(args, 2);
    const ArrayRange range = RangeAt(argc, args, 3, array->m_length);
    // An empty list of values counts as contained, even in an empty array; the walk below would
    // find no match for it.
    if (values->m_length == 0) {
        RValue_SetBool(&result, true);
        return;
    }
    int64_t matched = 0;
    Walk(array, range, [&](int64_t i, int64_t) {
        bool any = false;
        for (int32_t v = 0; v < values->m_length && !any; ++v) any = Equal(&array->m_pItems[i], &values->m_pItems[v]);
        if (!any) return true;
        ++matched;
        return requireAll;
    });
    RValue_SetBool(&result, requireAll ? matched == values->m_length : matched > 0);
}

void F_ArrayAny(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetBool(&result, false);
    RValueArray* array;
    RValue* method;
    if (!CallbackArgs(argc, args, self, other, false, &array, &method)) return;
    const Callback callback(method, self, other);
    Walk(array, RangeAt(argc, args, 2, array->m_length), [&](int64_t i, int64_t) {
        if (!callback.TrueFor(array, i)) return true;
        RValue_SetBool(&result, true);
        return false;
    });
}

void F_ArrayAll(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    // True is the answer for an empty range, where no element can refuse; a call without a usable
    // array or function leaves it too if the error is suppressed.
    RValue_SetBool(&result, true);
    RValueArray* array;
    RValue* method;
    if (!CallbackArgs(argc, args, self, other, false, &array, &method)) return;
    const Callback callback(method, self, other);
    Walk(array, RangeAt(argc, args, 2, array->m_length), [&](int64_t i, int64_t) {
        if (callback.TrueFor(array, i)) return true;
        RValue_SetBool(&result, false);
        return false;
    });
}

void F_ArrayForeach(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    RValueArray* array;
    RValue* method;
    if (!CallbackArgs(argc, args, self, other, false, &array, &method)) return;
    const Callback callback(method, self, other);
    Walk(array, RangeAt(argc, args, 2, array->m_length), [&](int64_t i, int64_t) {
        RValue discarded;
        RValue_SetUndefined(&discarded);
        RValueRelease release(&discarded);
        // The function's answer is dropped and the walk goes on whatever it is, so a callback
        // cannot end the loop by returning false.
        callback.OnElement(array, i, &discarded);
        return true;
    });
}

void F_ArrayReduce(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    RValueArray* array;
    RValue* method;
    if (!CallbackArgs(argc, args, self, other, false, &array, &method)) return;
    const Callback callback(method, self, other);
    // The optional range starts at argument 3, because argument 2 is the initial value.
    ArrayRange range = RangeAt(argc, args, 3, array->m_length);
    RValue accumulator;
    RValue_SetUndefined(&accumulator);
    RValueRelease releaseAccumulator(&accumulator);
    if (argc >= 3) {
        // With an initial value an empty range makes no call and returns that value.
        RValue_Assign(&accumulator, &args[2]);
    } else {
        if (range.count == 0) {
            QxError("array_reduce :: called with both empty array and no initial value");
            return;
        }
        // Without an initial value the first visited element takes its place and the walk starts
        // at the second: for [5, 6, 7] the first call gets 5, 6 and index 1. With a single element
        // the count drops to 0 and that element is the result.
        RValue_Assign(&accumulator, &array->m_pItems[range.start]);
        range.start += range.step;
        range.count -= 1;
    }
    Walk(array, range, [&](int64_t i, int64_t) {
        RValue call[3];
        RValue_SetUndefined(&call[0]);
        RValue_SetUndefined(&call[1]);
        RValueRelease releaseAccumulatorCopy(&call[0]);
        RValueRelease releaseElement(&call[1]);
        // The function gets a copy of the accumulator, which stays untouched until the call has
        // delivered the next value.
        RValue_Assign(&call[0], &accumulator);
        RValue_Assign(&call[1], &array->m_pItems[i]);
        RValue_SetReal(&call[2], double(i));
        RValue* pointers[3] = {&call[0], &call[1], &call[2]};
        RValue next;
        RValue_SetUndefined(&next);
        RValueRelease releaseNext(&next);
        callback.Invoke(&next, 3, pointers);
        RValue_Assign(&accumulator, &next);
        return true;
    });
    RValue_Assign(&result, &accumulator);
}

void F_ArrayFilter(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    NewArray(&result);
    RValueArray* array;
    RValue* method;
    if (!CallbackArgs(argc, args, self, other, false, &array, &method)) return;
    const Callback callback(method, self, other);
    Walk(array, RangeAt(argc, args, 2, array->m_length), [&](int64_t i, int64_t) {
        // The length is tested again after the call, since the function may have shortened the
        // array. The element is also read again, so a value the function stored there meanwhile is
        // the one kept.
        if (callback.TrueFor(array, i) && i < array->m_length) Append(&result, &array->m_pItems[i]);
        return true;
    });
}

void F_ArrayFilterExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    RValueArray* array;
    RValue* method;
    if (!CallbackArgs(argc, args, self, other, true, &array, &method)) return;
    const Callback callback(method, self, other);
    const ArrayRange range = RangeAt(argc, args, 2, array->m_length);
    // The kept elements wait in a snapshot; they go back once every call is done.
    ValueSnapshot kept;
    // Room for the whole range, the case in which the function keeps everything.
    if (!kept.Reserve(range.count, "array_filter_ext")) return;
    int64_t count = 0;
    Walk(array, range, [&](int64_t i, int64_t) {
        if (callback.TrueFor(array, i) && i < array->m_length) RValue_Assign(&kept[count++], &array->m_pItems[i]);
        return true;
    });
    array = Array_ForWrite(&args[0]);
    // The kept elements fill the range from its start in its own direction, and the slots behind
    // them keep what they held. Keeping the even numbers of [1, 2, 3, 4] gives [2, 4, 3, 4] and
    // the result 2; the array is not shortened.
    int64_t at = range.start;
    for (int64_t k = 0; k < count && at < array->m_length; ++k, at += range.step)
        Array_SetElement(&args[0], &kept[k], nullptr, int32_t(at));
    RValue_SetReal(&result, double(count));
}

void F_ArrayMap(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    NewArray(&result);
    if (argc < 2) {
        QxError("array_map : requires at least 2 arguments");
        return;
    }
    RValueArray* array;
    RValue* method;
    if (!CallbackArgs(argc, args, self, other, false, &array, &method)) return;
    const Callback callback(method, self, other);
    Walk(array, RangeAt(argc, args, 2, array->m_length), [&](int64_t i, int64_t k) {
        RValue mapped;
        RValue_SetUndefined(&mapped);
        RValueRelease release(&mapped);
        callback.OnElement(array, i, &mapped);
        // Stored at the visit number k and not at i, so the result has no gaps and follows the
        // walk: a backward range over [a, b, c] yields the mapped c, b, a.
        Array_SetElement(&result, &mapped, nullptr, int32_t(k));
        return true;
    });
}

void F_ArrayMapExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    RValueArray* array;
    RValue* method;
    if (!CallbackArgs(argc, args, self, other, true, &array, &method)) return;
    const Callback callback(method, self, other);
    int64_t visited = 0;
    Walk(array, RangeAt(argc, args, 2, array->m_length), [&](int64_t i, int64_t) {
        RValue mapped;
        RValue_SetUndefined(&mapped);
        RValueRelease release(&mapped);
        callback.OnElement(array, i, &mapped);
        // Counts the calls made, so an element whose store is skipped below is included.
        ++visited;
        // The call may have shortened the array or handed it to another scope.
        RValueArray* now = Array_ForWrite(&args[0]);
        // The bound keeps the store from growing an array that the function has just shortened.
        if (now != nullptr && i < now->m_length) Array_SetElement(&args[0], &mapped, nullptr, int32_t(i));
        // The next call reads its element from the record that was just written.
        array = now != nullptr ? now : array;
        return now != nullptr;
    });
    RValue_SetReal(&result, double(visited));
}

void F_ArrayCopyWhile(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    NewArray(&result);
    RValueArray* array;
    RValue* method;
    if (!CallbackArgs(argc, args, self, other, false, &array, &method)) return;
    const Callback callback(method, self, other);
    Walk(array, RangeAt(argc, args, 2, array->m_length), [&](int64_t i, int64_t) {
        // The first refusal ends the copy, unlike in array_filter: taking even numbers from [2, 4,
        // 5, 6] gives [2, 4].
        if (!callback.TrueFor(array, i) || i >= array->m_length) return false;
        Append(&result, &array->m_pItems[i]);
        return true;
    });
}

namespace {

// The range's elements without repeats, in range order: their indices into distinct.
bool Distinct(RValueArray* array, const ArrayRange& range, Scratch<int32_t>* distinct, int64_t* count,
              const char* builtin) {
    *count = 0;
    // Settled before the null test below, because a Scratch for no items is null as well and would
    // look like a failed allocation.
    if (range.count == 0) return true;
    SameSet seen;
    if (distinct->Get() == nullptr || !seen.Init(range.count, builtin)) return false;
    Walk(array, range, [&](int64_t i, int64_t) {
        bool added;
        seen.Add(&array->m_pItems[i], &added);
        // The first occurrence in range order stays. For [3, 1, 3, 2, 1] the indices are 0, 1, 3,
        // and a backward range keeps the later occurrences instead.
        if (added) distinct->Get()[(*count)++] = int32_t(i);
        return true;
    });
    return true;
}

} // namespace

void F_ArrayUnique(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    NewArray(&result);
    if (argc < 1) return;
    RValueArray* array = QxGetArray(args, 0, false);
    if (array == nullptr) return;
    const ArrayRange range = RangeAt(argc, args, 1, array->m_length);
    // Sized for a range without repeats, so Distinct cannot write past it.
    Scratch<int32_t> distinct(range.count);
    int64_t count;
    if (!Distinct(array, range, &distinct, &count, "array_unique")) return;
    for (int64_t k = 0; k < count; ++k) Append(&result, &array->m_pItems[distinct.Get()[k]]);
}

void F_ArrayUniqueExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    if (argc < 1 || QxGetArray(args, 0, true) == nullptr) return;
    RValueArray* array = Array_ForWrite(&args[0]);
    const ArrayRange range = RangeAt(argc, args, 1, array->m_length);
    Scratch<int32_t> distinct(range.count);
    int64_t count;
    if (!Distinct(array, range, &distinct, &count, "array_unique_ext")) return;
    ValueSnapshot kept;
    if (!kept.Reserve(count, "array_unique_ext")) return;
    // Counted copies are taken before the first store, so no element is replaced before it has
    // been read.
    for (int64_t k = 0; k < count; ++k) RValue_Assign(&kept[k], &array->m_pItems[distinct.Get()[k]]);
    // Writes the kept values from the start of the range in its direction and leaves the rest: [3,
    // 1, 3, 2, 1] becomes [3, 1, 2, 2, 1] with the result 3, and the length does not change.
    for (int64_t k = 0, at = range.start; k < count; ++k, at += range.step)
        Array_SetElement(&args[0], &kept[k], nullptr, int32_t(at));
    RValue_SetReal(&result, double(count));
}

void F_ArrayReverse(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    NewArray(&result);
    if (argc < 1) return;
    RValueArray* array = QxGetArray(args, 0, false);
    if (array == nullptr) return;
    const ArrayRange range = RangeAt(argc, args, 1, array->m_length);
    if (range.count == 0 || !Array_Resize(result.pArray, range.count)) return;
    // The element visited first goes to the last slot. A backward range thus comes out in
    // ascending order: from [a, b, c, d], offset 3 and count -2 visit d, c and give [c, d].
    for (int64_t k = 0, i = range.start; k < range.count; ++k, i += range.step)
        Array_SetElement(&result, &array->m_pItems[i], nullptr, int32_t(range.count - 1 - k));
}

void F_ArrayReverseExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    if (argc < 1 || QxGetArray(args, 0, true) == nullptr) return;
    RValueArray* array = Array_ForWrite(&args[0]);
    const ArrayRange range = RangeAt(argc, args, 1, array->m_length);
    // Swaps from both ends towards the middle, so an odd middle element stays put. Start 1 and
    // count 4 swap 1 with 4 and 2 with 3. The swaps move plain bytes and leave the reference
    // counts as they are.
    for (int64_t k = 0; k < range.count / 2; ++k) {
        const int64_t a = range.start + k * range.step;
        const int64_t b = range.start + (range.count - 1 - k) * range.step;
        RValue t = array->m_pItems[a];
        array->m_pItems[a] = array->m_pItems[b];
        array->m_pItems[b] = t;
    }
    RValue_SetReal(&result, double(range.count));
}

void F_ArrayConcat(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    NewArray(&result);
    if (!AllArrays(argc, args, "array_concat :: needs at least 2 arguments to operate on")) return;
    // The sum is kept in 64 bits, so several long arrays cannot wrap it before the resize judges
    // it.
    int64_t total = 0;
    for (int32_t a = 0; a < argc; ++a) total += args[a].pArray->m_length;
    if (total == 0 || !Array_Resize(result.pArray, total)) return;
    int64_t at = 0;
    for (int32_t a = 0; a < argc; ++a) {
        const RValueArray* array = args[a].pArray;
        // Giving the same array more than once is fine, since the result is a separate new array;
        // at runs on across the arguments.
        for (int32_t i = 0; i < array->m_length; ++i) Array_SetElement(&result, &array->m_pItems[i], nullptr, int32_t(at++));
    }
}

void F_ArrayUnion(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    NewArray(&result);
    if (!AllArrays(argc, args, "array_union :: needs at least 2 arguments to operate on")) return;
    int64_t total = 0;
    for (int32_t a = 0; a < argc; ++a) total += args[a].pArray->m_length;
    SameSet seen;
    // The total length is an upper bound on the distinct elements, which the table needs to know
    // beforehand.
    if (!seen.Init(total, "array_union")) return;
    for (int32_t a = 0; a < argc; ++a) {
        const RValueArray* array = args[a].pArray;
        for (int32_t i = 0; i < array->m_length; ++i) {
            bool added;
            seen.Add(&array->m_pItems[i], &added);
            // The set keeps pointers into the argument arrays, and appending grows only the
            // result, so those pointers stay good. The order is that of first appearance across
            // the arguments.
            if (added) Append(&result, &array->m_pItems[i]);
        }
    }
}

void F_ArrayIntersection(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    NewArray(&result);
    if (!AllArrays(argc, args, "array_intersection :: needs at least 2 arguments to operate on")) return;
    SameSet marks;
    // Only elements of the second array are added; the other arrays are looked up with Find, so
    // this length is enough for the table.
    if (!marks.Init(args[1].pArray->m_length, "array_intersection")) return;
    for (int32_t i = 0; i < args[1].pArray->m_length; ++i) {
        bool added;
        // The mark is the number of the last argument, counted from 1, up to which the element was
        // found without a gap. Repeats within the second array just set 1 again.
        marks.Add(&args[1].pArray->m_pItems[i], &added)->mark = 1;
    }
    for (int32_t a = 2; a < argc; ++a) {
        const RValueArray* array = args[a].pArray;
        for (int32_t i = 0; i < array->m_length; ++i) {
            SameSet::Entry* e = marks.Find(&array->m_pItems[i]);
            // A mark moves up one array at a time. With 4 arguments it goes from 1 to 2 and then
            // 3; an element missing from args[2] stays at 1 and is not raised by args[3]. Repeats
            // within one array raise it once.
            if (e != nullptr && e->mark == a - 1) e->mark = a;
        }
    }
    const RValueArray* first = args[0].pArray;
    for (int32_t i = 0; i < first->m_length; ++i) {
        SameSet::Entry* e = marks.Find(&first->m_pItems[i]);
        // argc - 1 is the last argument's number, so this mark means found in every array after
        // the first. With two arguments that is the 1 set at the start.
        if (e == nullptr || e->mark != argc - 1) continue;
        Append(&result, &first->m_pItems[i]);
        // No longer equal to argc - 1, so a repeat in the first array is not appended again. The
        // result follows the order of the first array.
        e->mark = -1;
    }
}
