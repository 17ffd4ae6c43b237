// The script object model: members with attribute bits, the three property hooks with their
// default routines, reads along the prototype chain, the shared Object prototype, plain structs and
// native function objects, and the text form of a struct behind "toString".
//
// Member attributes are the low three bits of a member slot's flags word.
#pragma once

#include <cstdint>

#include "Files/Value/Array.h"
#include "Files/Value/QxObjectBase.h"

class CInstance;
class CScriptRef;
struct RValue;

constexpr int32_t PROPERTY_ENUMERABLE = 1;
constexpr int32_t PROPERTY_CONFIGURABLE = 2;
constexpr int32_t PROPERTY_WRITABLE = 4;
constexpr int32_t PROPERTY_DEFAULT = 7;  // ordinary assignment
constexpr int32_t PROPERTY_INTERNAL = 6; // "toString", "constructor": not enumerable

// Default get-property hook: out becomes a bit-for-bit copy of the object's own member (no reference
// taken), or stays unset. Asking for a name gives it an id (names are added to the name table).
void JS_DefaultGetOwnProperty(QxObjectBase* object, RValue* out, const char* name);
// Default delete-property hook: out becomes true when the member is gone (or never was), false when
// it is not configurable (raising in strict mode).
void JS_DefaultDelete(QxObjectBase* object, RValue* out, const char* name, bool strict);
// Default define-property hook: 1 defined, 0 refused, 2 refused with the throw flag set.
int32_t JS_DefaultDefineOwnProperty(QxObjectBase* object, const char* name, RValue* property, bool throwFlag);

// The first hook of that kind on the object or up its prototype chain, null when none.
GetOwnPropertyHook JS_ResolveGetOwnProperty(const QxObjectBase* object);
DeletePropertyHook JS_ResolveDelete(const QxObjectBase* object);
DefineOwnPropertyHook JS_ResolveDefineOwnProperty(const QxObjectBase* object);
// The object's own member through its resolved get-property hook; unset when there is none.
void JS_GetOwnProperty(QxObjectBase* object, RValue* out, const char* name);
// The member of the object or of the nearest prototype that has it; unset when none has it.
void JS_GetProperty(QxObjectBase* object, RValue* out, const char* name);
bool JS_HasProperty(QxObjectBase* object, const char* name);
// Defines a member through the first define-property hook of the object's chain, else the default
// routine: 1 done, 0 refused, 2 refused with the throw flag set.
int32_t JS_DefineOwnProperty(QxObjectBase* object, const char* name, RValue* property, bool throwFlag);

// A member read as the virtual machine reads it: the member of the object or its nearest prototype,
// an accessor property replaced by its getter's result (undefined without a getter); unset when no
// object of the chain has the member. out must hold a valid value: it is released, then receives the
// member holding a reference of its own (the caller releases it).
void Struct_GetPropertyFromChain(QxObjectBase* object, RValue* out, const char* name);
// Whether ordinary assignment may store the member: an own member decides by its writable bit (an
// accessor by having a setter); otherwise an inherited data member decides, else extensibility.
bool JS_CanPut(QxObjectBase* object, const char* name);
// Ordinary assignment of a member (the member takes a reference of its own). Refused
// quietly when JS_CanPut says no, or with "NoMessage" raised when throwFlag is set. An own data
// member keeps its attributes; an accessor on the chain gets its setter called with object as self;
// otherwise a member with attributes 7 is created on the object itself.
void Struct_SetProperty(QxObjectBase* object, const RValue* value, const char* name, bool throwFlag);

// The shared Object prototype, made on first use (or by the game loader) and kept for the process.
QxObjectBase* JS_GetObjectPrototype();
// Makes one Object prototype: class "Object", kind 29, the default hooks, a "toString" member
// (attributes 6) whose routine is the struct text form. The caller stores it.
QxObjectBase* JS_CreateObjectPrototype();
// Builtin-shaped: result becomes a new struct of class "Object" inheriting from the Object prototype.
// Also the construct routine of constructible native functions; it reads nothing but its result.
void JS_NewObject(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// A new function object of class "Function" running the routine, with member "length" (attributes 0).
CScriptRef* JS_NewNativeFunction(BuiltinFunction routine, int32_t length, bool constructible);
// 0 when value is not an object value; 2 when the function's internal slot 0 holds no object; else 1
// when that object is on the prototype chain of value's object, 0 when not.
int32_t JS_FunctionHasInstance(QxObjectBase* function, const RValue* value);
bool JS_IsFunctionObject(const QxObjectBase* object);

// Builtin-shaped: result becomes the text form of self, "{ " member " : " value, ... " }" (own members
// in map order, then the native properties its prototypes expose).
void JS_StructToString(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// The shared prototype of function objects (class "[[Method]]", with its own "toString"), made on
// first use and kept for the life of the process.
QxObjectBase* ScriptMethod_GetPrototype();
// The prototype every instance shares, class "[[Instance]]", made on first use (a root).
QxObjectBase* Instance_GetPrototype();

// Forgets the shared prototypes (Object, method, instance, plain-struct) at shutdown: their objects go with
// every other object, and a restart in the same process makes new ones.
void JS_ForgetSharedPrototypes();
// Forgets prototype if it is one of the shared prototypes: called as any prototype object is freed,
// so that a shared prototype the collector took (one made while no root container existed, reachable
// from nothing) is made again at its next use instead of being handed out freed.
void JS_ForgetSharedPrototype(const QxObjectBase* prototype);
