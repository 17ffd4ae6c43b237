// Building the plain structs that builtins hand back (collector statistics, debug figures): a fresh
// struct, then one member a field.
#pragma once

#include "Files/Code/Code_Runtime.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

// Makes result a new empty struct; the caller owns the reference and releases it.
inline void NewStruct(RValue* result) {
    RValue_NewObject(result);
    QxStruct_Init(result);
}

// Adds the real member name = value to the struct that target holds (target must hold one).
inline void AddNumber(RValue* target, const char* name, double value) {
    RValue member;
    RValue_SetReal(&member, value);
    target->pObj->AddRValue(name, &member, PROPERTY_DEFAULT);
}
