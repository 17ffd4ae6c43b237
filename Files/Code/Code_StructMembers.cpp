/*
 * Looks up struct members by name and converts them for callers that want text, a number or an
 * array. The typed getters share one lookup, which reports through found whether the member
 * exists, so a default can be told from a stored value. Of the other two functions, one calls a
 * member that holds a method and the other gets the value through the registered builtins.
 */
#include "Files/Code/Code_StructMembers.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/RValue.h"
#include "Files/Code/JS_Function.h"
#include "Files/Value/QxObjectBase.h"

namespace {

// A builtin of that name from the builtin table, or null.
BuiltinFunction StructBuiltinByName(const char* name) {
    int32_t id = -1;
    // Only ids from 0 up to FUNCTION_ID_SCRIPT_BASE - 1 count as builtins; a name found with a
    // higher id is treated as not found.
    if (!Code_Function_Find(name, &id) || id < 0 || id >= FUNCTION_ID_SCRIPT_BASE) return nullptr;
    const char* registeredName = nullptr;
    BuiltinFunction function = nullptr;
    int32_t argCount = 0;
    if (!Function_Get(id, &registeredName, &function, &argCount)) return nullptr;
    return function;
}

} // namespace

RValue* Struct_GetMember(QxObjectBase* object, const char* name, bool* found) {
    RValue* slot = object != nullptr && object->HasVariable(name) ? object->FindVariable(name) : nullptr;
    if (found != nullptr) *found = slot != nullptr;
    return slot;
}

const char* Struct_GetStringMember(QxObjectBase* object, const char* name, bool* found) {
    RValue* slot = Struct_GetMember(object, name, found);
    return slot != nullptr ? QxGetString(slot, 0) : nullptr;
}

int32_t Struct_GetIntMember(QxObjectBase* object, const char* name, int32_t defaultValue, bool* found) {
    RValue* slot = Struct_GetMember(object, name, found);
    return slot != nullptr ? QxGetInt32(slot, 0) : defaultValue;
}

float Struct_GetFloatMember(QxObjectBase* object, const char* name, float defaultValue, bool* found) {
    RValue* slot = Struct_GetMember(object, name, found);
    return slot != nullptr ? QxGetFloat(slot, 0) : defaultValue;
}

RValueArray* Struct_GetArrayMember(QxObjectBase* object, const char* name, bool* found) {
    RValue* slot = Struct_GetMember(object, name, found);
    // The lookup has set found before the kind is tested, so a member holding a number gives null
    // with found true.
    return slot != nullptr && RValue_Kind(slot) == VALUE_ARRAY ? slot->pArray : nullptr;
}

void Struct_CallMethodByName(QxObjectBase* object, const char* name, int32_t argc, RValue** args) {
    RValue* member = Struct_GetMember(object, name, nullptr);
    if (member == nullptr || member->kind != VALUE_OBJECT || member->pObj == nullptr ||
        member->pObj->m_objectKind != OBJECT_KIND_METHOD)
        return;
    // The member is copied first: the call may overwrite it.
    RValue function;
    RValue_SetUndefined(&function);
    RValue_Assign(&function, member);
    RValue result;
    RValue_SetUndefined(&result);
    // The guards release both values on a normal return and also when the called script code
    // throws.
    RValueRelease releaseFunction{&function};
    RValueRelease releaseResult{&result};
    Method_CallSelf(object, &result, &function, argc, args);
}

void Struct_GetMemberOrUndefined(RValue* result, QxObjectBase* object, const char* name) {
    // The old content is released, so result must already be a valid value. The undefined set next
    // is the answer wherever the function ends early.
    RValue_Free(result);
    RValue_SetUndefined(result);
    BuiltinFunction exists = StructBuiltinByName("variable_struct_exists");
    BuiltinFunction get = StructBuiltinByName("variable_struct_get");
    if (exists == nullptr || get == nullptr) return;
    // The object is only lent to the argument list; the name string made here is the one argument
    // to release.
    RValue args[2];
    args[0].pObj = object;
    args[0].flags = 0;
    args[0].kind = VALUE_OBJECT;
    QxCreateString(&args[1], name);
    RValueRelease release{&args[1]};
    RValue answer;
    RValue_SetUndefined(&answer);
    exists(answer, nullptr, nullptr, 2, args);
    bool present = RValue_ToReal(&answer) > 0.5;
    RValue_Free(&answer);
    if (present) get(*result, nullptr, nullptr, 2, args);
}
