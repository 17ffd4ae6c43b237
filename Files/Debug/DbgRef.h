// Debug references: small records that say where a script value lives (a variable of an instance or
// struct, an element of what another reference yields, a member of a struct another reference
// yields), which debug controls bind to. Scripts make them with ref_create and hold them as handles
// of the reference type "dbgref", whose index is the reference's place in the table.
//
// The table only grows: a reference lives until the process ends, and its place never changes. When
// full, its capacity becomes max(count, 10) x 3 / 2 (15, 22, 33, 49, ...). A root reference holds its
// object through a weak reference that is a collector root itself, so the object may still go; the
// reference then names nothing. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "Files/Value/RValue.h"

class CWeakRef;
class QxObjectBase;

// The element index that stands for the whole value.
constexpr int32_t kDbgRefNoElement = int32_t(0x80000000u);

struct DbgRef {
    const DbgRef* parent = nullptr;   // the reference whose value this one looks into; none for a root
    const DbgRef* indexRef = nullptr; // a reference whose value is the element index; none when fixed
    CWeakRef* object = nullptr;       // root references only: the instance or struct
    int32_t variableId = -1;          // -1 when the reference only indexes
    int32_t arrayIndex = kDbgRefNoElement;
    std::string name; // the default label of controls: "hp", "hp@3", "list@i"
};

// The number of debug references, and the room the table has.
int32_t DbgRef_Count();
int32_t DbgRef_Capacity();
// The reference at that place; null outside 0..count - 1.
const DbgRef* DbgRef_At(int32_t index);

// Each appends a new reference and returns its place. A parent handle outside the table, or a null
// object, makes nothing and gives -1; an index reference outside the table is none (a root then
// indexes nothing, a child takes the whole value) and adds nothing to the name.
// A root: the variable (and element; kDbgRefNoElement for the whole) of the object. Named name, then
// "@" and the element when it is 0 or more.
int32_t DbgRef_CreateForObject(const char* name, QxObjectBase* object, int32_t variableId,
                               int32_t arrayIndex);
// A root whose element is the value of another reference. Named name, "@" and that reference's name.
int32_t DbgRef_CreateForObjectRefIndex(const char* name, QxObjectBase* object, int32_t variableId,
                                       int32_t indexRef);
// An element of the parent's value. Named after the parent, "@" and the element when it is 0 or more.
int32_t DbgRef_CreateFromRefIndex(int32_t parent, int32_t arrayIndex);
// A member (and element) of the struct the parent yields. Named as DbgRef_CreateFromRefIndex.
int32_t DbgRef_CreateFromRefMember(int32_t parent, int32_t variableId, int32_t arrayIndex);
// The element of the parent's value that the index reference's value names. Named after the parent,
// "@" and the index reference's name.
int32_t DbgRef_CreateFromRefRef(int32_t parent, int32_t indexRef);

// A value that starts undefined and is released however its scope ends (a script error unwinding
// included): the holder of what a debug read gives.
struct DbgValue {
    DbgValue() { RValue_SetUndefined(&value); }
    ~DbgValue() { RValue_Destroy(&value); }
    DbgValue(const DbgValue&) = delete;
    DbgValue& operator=(const DbgValue&) = delete;
    RValue value;
};

// Reads the value the reference designates into out (which must hold a valid value; it is released
// before being overwritten). A parent is read first, so chains of any depth work. False when any
// link cannot be read: a root whose object is gone, a parent that yields neither an array nor a
// struct (an index chain needs an array), an unreadable index reference, an element or variable
// that is not there. Nothing is raised here beyond what the variable read itself reports.
bool DbgRef_Get(const DbgRef* ref, RValue* out);
// Writes value where the reference designates: an element of an array (copied as an element write
// copies) or a variable of an object (its setter runs, and may raise its own error). False when a
// link cannot be read, or when the object's write is refused.
bool DbgRef_Set(const DbgRef* ref, const RValue* value);
