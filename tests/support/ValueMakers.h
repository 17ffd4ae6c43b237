// Plain values for tests, one maker a kind. A string maker's value holds a new record that the caller
// releases (RValue_Free or RValue_Destroy); the other values own nothing.
#pragma once

#include <cstdint>

#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"

inline RValue Real(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}

inline RValue Int32(int32_t i) {
    RValue v;
    RValue_SetInt32(&v, i);
    return v;
}

inline RValue Int64(int64_t i) {
    RValue v;
    RValue_SetInt64(&v, i);
    return v;
}

inline RValue Bool(bool b) {
    RValue v;
    RValue_SetBool(&v, b);
    return v;
}

inline RValue Undefined() {
    RValue v;
    RValue_SetUndefined(&v);
    return v;
}

// A reference of refType (REFTYPE_...) to index.
inline RValue Ref(int32_t refType, int32_t index) {
    RValue v;
    RValue_SetRef(&v, refType, index);
    return v;
}

// A string value with its own record holding a copy of text (null: a record without text).
inline RValue Str(const char* text) {
    RValue v;
    RValue_SetUndefined(&v);
    QxCreateString(&v, text);
    return v;
}

// A value of any kind word (flag bits included) with the 64-bit payload as it is and no flags: for
// kinds that have no maker of their own, and for malformed values.
inline RValue OfKind(int32_t kindWord, int64_t payload = 0) {
    RValue v;
    v.v64 = payload;
    v.flags = 0;
    v.kind = kindWord;
    return v;
}

// An object value holding object (no reference is taken: objects are the collector's).
inline RValue ObjectOf(QxObjectBase* object) {
    RValue v;
    v.pObj = object;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}
