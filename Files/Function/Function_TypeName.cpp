// The names of kinds and classes, and the weak references (declared in Function_Type.h).
#include <cstdint>
#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Type.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Table.h"
#include "Files/Script/Script_Main.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/CWeakRef.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_Global.h"

namespace {

// Together with kStructPrefix below, this is compared with raw class names in StructClassName,
// which removes it to get the name a script sees.
constexpr char kScriptPrefix[] = "mvl_Script_";
// sizeof counts the closing zero byte as well, so one is taken off: the 11 characters left are
// what StructClassName skips.
constexpr size_t kScriptPrefixLength = sizeof kScriptPrefix - 1;
constexpr char kStructPrefix[] = "___struct___";

// strncmp stops at the end of a shorter text, so a name shorter than the prefix just fails to
// match. Neither pointer may be null, which is why StructClassName deals with a null name first.
bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void TypeNameSetText(RValue& result, const char* text) {
    QxSetString(&result, text);
}

// The class a plain struct reports: its constructor's name (from its prototype when it has one).
const char* StructClassName(const QxObjectBase* object) {
    // An object with a prototype is named by that prototype alone: if the prototype's name is
    // null, the object's own m_pClassName is not tried.
    const char* name = object->m_pPrototype != nullptr ? object->m_pPrototype->m_pClassName : object->m_pClassName;
    // The global object is recognised by its address, and only once no class name was found.
    if (name == nullptr) return object == g_GlobalObject ? "global" : "<unknown>";
    // The prefix is removed only when the whole of it is there: a name that is exactly "mvl_Script"
    // keeps its text.
    if (StartsWith(name, kScriptPrefix)) name += kScriptPrefixLength;
    // This looks at the text left after the script prefix is skipped, so
    // "mvl_Script____struct___7" and "___struct___7" both report "struct". The result points into
    // the stored class name or at a literal, so there is nothing to free.
    if (StartsWith(name, kStructPrefix)) return "struct";
    return name;
}

// The script a function object runs: its own, else the one its compiled function belongs to.
CScript* ScriptOf(const CScriptRef* function) {
    // The script held directly wins; the search by compiled function is made only when there is
    // none, and the result can still be null.
    if (function->m_pScript != nullptr) return function->m_pScript;
    if (function->m_pNativeObjectFunction != nullptr) return Script_FindByFunction(function->m_pNativeObjectFunction);
    return nullptr;
}

// The name of the constructor value of is_instanceof, null when it names nothing.
const char* ConstructorName(const RValue* constructor) {
    // A constructor comes either as a method object or as a number. An object of another kind
    // names nothing, which makes is_instanceof answer false.
    if (RValue_Kind(constructor) == VALUE_OBJECT) {
        const QxObjectBase* object = constructor->pObj;
        if (object == nullptr || object->m_objectKind != OBJECT_KIND_METHOD) return nullptr;
        CScript* script = ScriptOf(static_cast<const CScriptRef*>(object));
        return script != nullptr ? script->m_pName : nullptr;
    }
    const int32_t index = RValue_ToInt32(constructor);
    // The builtin table is asked first, with the low 24 bits as index: 0x1000005 looks at entry 5.
    // Only values that miss it reach the script lookups below. -1 is kept out of the table
    // explicitly.
    if (index != -1 && (index & 0xFFFFFF) < g_BuiltinFunctionTable.m_count)
        return g_BuiltinFunctionTable.m_entries[index & 0xFFFFFF].m_name;
    // With bit 24 set the number can name nothing but a builtin, so a miss in the table ends here.
    // -1 has every bit set and ends here too.
    if ((index & 0x1000000) != 0) return nullptr;
    // Numbers below FUNCTION_ID_SCRIPT_BASE are taken as code indexes; from the base upwards the
    // distance to the base is the script's index.
    CScript* script = index < FUNCTION_ID_SCRIPT_BASE ? Script_FindByCodeIndex(index)
                                                      : Script_Get(index - FUNCTION_ID_SCRIPT_BASE);
    return script != nullptr ? script->m_pName : nullptr;
}

// A null on either side is no match, so an unnamed prototype or object cannot equal another
// unnamed one. The comparison is case-sensitive.
bool NamesMatch(const char* a, const char* b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// The callers cast pObj to CWeakRef on the strength of this test, so it must hold before m_pTarget
// is read.
bool IsWeakRef(const RValue* value) {
    return RValue_Kind(value) == VALUE_OBJECT && value->pObj != nullptr &&
           value->pObj->m_objectKind == OBJECT_KIND_WEAKREF;
}

} // namespace

void F_Typeof(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // An unset argument raises the error and leaves result as the caller passed it; the other
    // kinds are named by RValue_KindName.
    if (RValue_Kind(&args[0]) == VALUE_UNSET) {
        QxError("typeof : argument is unset");
        return;
    }
    TypeNameSetText(result, RValue_KindName(&args[0]));
}

void F_Instanceof(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // result becomes undefined before anything else, so each early return, and an object kind the
    // switch does not list, leaves undefined as the answer.
    RValue_Destroy(&result);
    RValue_SetUndefined(&result);
    if (argc != 1) {
        QxError("too many arguments to instanceof");
        return;
    }
    if (RValue_Kind(&args[0]) != VALUE_OBJECT || args[0].pObj == nullptr) return;
    const QxObjectBase* object = args[0].pObj;
    switch (object->m_objectKind) {
    case OBJECT_KIND_PLAIN:
        // Only plain structs have a class name worked out from their data; the other kinds report
        // a fixed word.
        TypeNameSetText(result, StructClassName(object));
        break;
    case OBJECT_KIND_INSTANCE:
        TypeNameSetText(result, "instance");
        break;
    case OBJECT_KIND_ACCESSOR:
        TypeNameSetText(result, "accessor");
        break;
    case OBJECT_KIND_METHOD:
        TypeNameSetText(result, "function");
        break;
    case OBJECT_KIND_WEAKREF:
        TypeNameSetText(result, "weakref");
        break;
    default: break;
    }
}

void F_IsInstanceof(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_Destroy(&result);
    // False is the answer set in advance for every early return below: an unusable constructor, a
    // value that is no object, or a null object.
    RValue_SetBool(&result, false);
    const char* wanted = ConstructorName(&args[1]);
    if (wanted == nullptr) return;
    if (RValue_Kind(&args[0]) != VALUE_OBJECT || args[0].pObj == nullptr) return;
    const QxObjectBase* object = args[0].pObj;
    bool match = false;
    switch (object->m_objectKind) {
    case OBJECT_KIND_PLAIN:
        // The search starts at the prototype, not at the object's own m_pClassName, and climbs
        // until a name matches or the chain ends. Names are compared as stored, without the prefix
        // removal that StructClassName does.
        for (const QxObjectBase* p = object->m_pPrototype; p != nullptr && !match; p = p->m_pPrototype)
            match = NamesMatch(p->m_pClassName, wanted);
        break;
    case OBJECT_KIND_INSTANCE:
        // An instance is matched by the name of its own object index and nothing further.
        match = NamesMatch(Object_GetName(static_cast<const CInstance*>(object)->m_objectIndex), wanted);
        break;
    // These three kinds have no class chain, so the wanted name is compared with the same words
    // that F_Instanceof reports.
    case OBJECT_KIND_ACCESSOR: match = NamesMatch("accessor", wanted); break;
    case OBJECT_KIND_METHOD: match = NamesMatch("function", wanted); break;
    case OBJECT_KIND_WEAKREF: match = NamesMatch("weakref", wanted); break;
    default: break;
    }
    // The kind was already set to bool at the top, so only the number has to change.
    result.val = match ? 1.0 : 0.0;
}

void F_WeakRefCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_Destroy(&result);
    RValue_SetUndefined(&result);
    if (argc != 1) {
        QxError("incorrect number of arguments to weak_ref_create");
        return;
    }
    QxObjectBase* target = nullptr;
    if (RValue_Kind(&args[0]) == VALUE_OBJECT) {
        // An object value with a null pointer falls through to the error below, like a number that
        // finds no instance.
        target = args[0].pObj;
    } else {
        // Any other value is read as an int32 and resolved, with self and other as context, to the
        // first instance found.
        target = Instance_FindFirstForTarget(self, other, RValue_ToInt32(&args[0]));
    }
    if (target == nullptr) {
        QxError("invalid argument passed to weak_ref_create");
        return;
    }
    auto* weak = new CWeakRef();
    // The link runs both ways: the weak reference points at its target, and the target records the
    // weak reference. The alive builtins look at nothing but m_pTarget, so these two calls belong
    // together.
    weak->SetTarget(target);
    target->AddWeakRef(weak);
    result.pObj = weak;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void F_WeakRefAlive(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_Destroy(&result);
    RValue_SetUndefined(&result);
    if (argc != 1) {
        QxError("incorrect number of arguments to weak_ref_alive");
        return;
    }
    // A value that is no weak reference leaves undefined, which a script can tell apart from the
    // false of a dead one.
    if (IsWeakRef(&args[0])) RValue_SetBool(&result, static_cast<CWeakRef*>(args[0].pObj)->m_pTarget != nullptr);
}

void F_WeakRefAnyAlive(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_Destroy(&result);
    RValue_SetUndefined(&result);
    if (argc == 0 || argc > 3) {
        QxError("incorrect number of arguments to weak_ref_any_alive");
        return;
    }
    if (RValue_Kind(&args[0]) != VALUE_ARRAY) {
        QxError("first argument to weak_ref_any_alive is not an array");
        return;
    }
    const RValueArray* array = args[0].pArray;
    // An array with no item block is accepted as long as its length is 0; it then ends at the
    // start test below.
    if (array == nullptr || (array->m_pItems == nullptr && array->m_length != 0)) {
        QxError("array passed to weak_ref_any_alive is invalid");
        return;
    }
    const int64_t n = array->m_length;
    const int64_t index = argc > 1 ? RValue_ToInt32(&args[1]) : 0;
    const int64_t length = argc > 2 ? RValue_ToInt32(&args[2]) : n;
    // A negative index starts at element 0, but the part before the array still uses up length, as
    // count shows.
    const int64_t start = index > 0 ? index : 0;
    if (start >= n) return;
    // In 64 bits: index + length of two int32 values cannot wrap.
    const int64_t count = index + length < n ? length + (index < 0 ? index : 0) : n - start;
    // A negative length, or a range wholly before the array (index -5, length 3 gives -2), leaves
    // undefined.
    if (count <= 0) return;
    bool alive = false;
    bool onlyWeakRefs = true;
    // The loop does not stop at the first live reference, because a later element of another kind
    // still turns the answer into undefined.
    for (int64_t i = start; i < start + count; ++i) {
        const RValue* element = &array->m_pItems[i];
        if (!IsWeakRef(element)) {
            onlyWeakRefs = false;
            continue;
        }
        if (static_cast<const CWeakRef*>(element->pObj)->m_pTarget != nullptr) alive = true;
    }
    if (onlyWeakRefs) RValue_SetBool(&result, alive);
}
