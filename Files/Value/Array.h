// Script arrays and indexed access: records shared between values by count, with copy-on-write,
// owned and freed by the collector through their GCArrayThing; every array read and write of the
// virtual machine, compiled code, variable access and the array builtins goes through here, as do
// the native property objects ("Property") that stand in for a value.
#pragma once

#include <atomic>
#include <cstdint>

#include "Files/Value/RValue.h"

class CInstance;
class GCArrayThing;
class QxObjectBase;

constexpr int32_t ARRAY_FLAG_IMMUTABLE = 1;

// The index that stands for "no index": the whole value.
constexpr int32_t ARRAY_INDEX_NONE = int32_t(0x80000000u);
// Array_Clone's count meaning "to the end of the source".
constexpr int32_t ARRAY_CLONE_ALL = 0x7FFFFFFF;

struct RValueArray {
    GCArrayThing* m_pOwner;          // the collector object that owns this record
    RValue* m_pItems;                // m_length values, then room up to m_capacity
    int64_t m_copyOwner;             // token of the scope that may write in place, 0 when none yet
    std::atomic<int32_t> m_refCount; // sharing count, kept only while ArrayCopyOnWrite is on
    int32_t m_flags;
    int32_t m_length;
    // Values m_pItems has room for when more than m_length (0: exactly m_length). Growth leaves room
    // so that filling an array one element at a time does not copy it on every write; growing into
    // the room zeroes it (the number 0), as a new block would be.
    int32_t m_capacity;
};

// Game option (options flag bit 29): on until the options chunk says otherwise. While off, sharing
// counts and copy owners are not kept and arrays are always shared.
extern bool ArrayCopyOnWrite;
// Token of the running function scope, the copy owner given to arrays that have none.
extern int64_t CurrentArrayOwner;

// Written when an element access fails; the variable error report and the array builtins read it.
struct ArrayIndexError {
    bool raised;
    int32_t index;
    int32_t index2;
    int32_t length;
    int32_t length2;
};
extern ArrayIndexError IndexError;

// The object whose variable is being accessed (the variable access layer sets it around its calls
// with ArrayAccessObjectScope): arrays made or cloned for a write are recorded against it.
extern QxObjectBase* g_pArrayAccessObject;
// The array holder containing the last element reference handed out for writing (null after a
// read); the virtual machine applies its write barrier to it.
extern GCArrayThing* g_pLastElementContainer;

class ArrayAccessObjectScope {
public:
    explicit ArrayAccessObjectScope(QxObjectBase* object) : m_saved(g_pArrayAccessObject) {
        g_pArrayAccessObject = object;
    }
    ~ArrayAccessObjectScope() { g_pArrayAccessObject = m_saved; }
    ArrayAccessObjectScope(const ArrayAccessObjectScope&) = delete;
    ArrayAccessObjectScope& operator=(const ArrayAccessObjectScope&) = delete;

private:
    QxObjectBase* m_saved;
};

// The routine shape of compiled script functions, native object routines and property getters and
// setters: (self, other, result, argument count, array of pointers to the arguments).
typedef RValue& (*ScriptFunction)(CInstance* self, CInstance* other, RValue& result, int32_t argc,
                                  RValue** args);
// The routine shape of builtins, and of function objects that run a builtin-style routine: result
// (set to undefined by the caller), self, other, argument count, arguments.
typedef void (*BuiltinFunction)(RValue& result, CInstance* self, CInstance* other, int32_t argc,
                                RValue* args);

// A new empty array with its holder registered for the collector; with copy-on-write on, sharing
// count 1 and copy owner 0.
RValueArray* Array_Create();
// A new array of count elements copied from source[first ...] (count ARRAY_CLONE_ALL: to the end;
// the range is clipped to the source), with the given copy owner. With copy-on-write on the source's
// count drops by one: the clone replaces the caller's reference. Null source gives null.
RValueArray* Array_Clone(RValueArray* source, int64_t owner, int32_t first, int32_t count);
int32_t Array_GetLength(const RValueArray* array);
// Element i, unchecked: callers check 0 <= i < length.
RValue* Array_GetElement(RValueArray* array, int32_t i);

// Reads element index (ARRAY_INDEX_NONE: the whole value) of the value into result, which must hold
// a valid value (it is released before being overwritten). For write, result instead becomes a ptr
// value to the element (growing the array with grow set). False after an index error (IndexError
// filled, result the number 0).
bool RValue_GetIndexed(RValue* result, RValue* value, QxObjectBase* self, int32_t index, bool forWrite,
                       bool grow);
// Writes value at index of the slot (ARRAY_INDEX_NONE: the whole slot), making the slot an array of
// its own first when needed. Growth fills with the number 0.
void RValue_SetIndexed(RValue* slot, const RValue* value, QxObjectBase* self, int32_t index);
// Writes element index of the array held by slot, growing it as needed; a value lying inside the
// array itself stays correct while the array moves.
void Array_SetElement(RValue* slot, const RValue* value, QxObjectBase* self, int32_t index);
// Releases what result holds and makes it a new array, owned by the current scope, of the count
// reals (the builtins that answer with a list of numbers). Null values or a count below 1 give an
// empty array.
void RValue_MakeArrayOfReals(RValue* result, int32_t count, const double* values);
// The same with the older argument order, kept for its many callers.
inline void Array_SetReals(RValue* result, const double* values, int32_t count) {
    RValue_MakeArrayOfReals(result, count, values);
}
// One element of Value_MakeArrayFromArgs: the text as a string when it is not null, else the number.
struct ArrayArg {
    double number;
    const char* text;
};
// Releases what result holds and makes it a new array of the count elements (texts copied).
void Value_MakeArrayFromArgs(RValue* result, int32_t count, const ArrayArg* items);
// Makes slot, which holds nothing that needs releasing, a copy of value that holds its own
// reference: a string or array gains a count, an object passes the collector's write barrier.
void Value_CopyRefInto(RValue* slot, const RValue* value);
// Grows the array by one element holding a counted copy of value (which may lie inside the array).
// False, with the array as it was, when it cannot grow.
bool Array_PushCopy(RValueArray* array, const RValue* value);
// Array_PushCopy onto the array target holds; nothing when it holds none.
void RValue_ArrayPush(RValue* target, const RValue* value);
// Length of the array value holds; -1 when it holds none.
int32_t RValue_ArrayLength(const RValue* value);
// Makes the slot an array of its own, grows it to index + 1 and returns the element; null for a
// negative index or when the array cannot grow.
RValue* RValue_ArrayElementForWrite(RValue* slot, int32_t index);
// Element index when the value is an array and the index is inside it, else null.
RValue* Array_GetElementRef(RValue* value, int32_t index);
// A copy (target released first) that clones an array instead of sharing it.
void RValue_CopyCloningArrays(RValue* target, const RValue* source);

// Property objects: class "Property", object kind 4, slots {owner, getter, setter}.
QxObjectBase* Property_Create(QxObjectBase* owner, ScriptFunction getter, ScriptFunction setter);
// The same, stored into result as an object value (result's previous content is not released).
void Property_CreateValue(RValue* result, QxObjectBase* owner, ScriptFunction getter, ScriptFunction setter);
// A Property object in source is read through its getter (with the index as an int64 argument);
// anything else is copied into result.
void RValue_GetThroughProperty(RValue* result, const RValue* source, QxObjectBase* self, int32_t index);
// A Property object in target takes the value through its setter; anything else is overwritten
// (unless target and value are the same value).
void RValue_AssignThroughProperty(RValue* target, const RValue* value, QxObjectBase* self, int32_t index);

// Replaces the count value by a new string holding the string value's text (the empty text when it
// is not a string) repeated RValue_ToInt32(count) times; a count of 0 or less gives the empty string.
// A result too large for the memory manager raises a script error and leaves the count as it was.
void String_Repeat(RValue* count, const RValue* string);
