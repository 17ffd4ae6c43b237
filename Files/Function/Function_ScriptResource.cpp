/*
 * Answers script code's questions about scripts, timelines and object definitions, changes the
 * latter two, and calls functions indirectly. Small helpers turn an argument into an index, a
 * pointer or a function identifier, and the query builtins write a fallback result first, which
 * stands when the lookup fails. Both indirect calls take the same path: FunctionArg yields an
 * identifier, BuiltinOf decides whether it is a builtin, and everything else goes to RunScript,
 * which runs the script or raises the error. They differ in where the arguments come from: the
 * caller's own values, or ArgumentCopies of array elements. The object builtins work on the shared
 * definition in the object table, so an edit is seen by every later query of that object.
 */
#include "Files/Function/Function_ScriptResource.h"

#include <algorithm>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/JS_Function.h"
#include "Files/Code/ScriptMethod.h"
#include "Files/Object/Object_Table.h"
#include "Files/Script/Script_Main.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/TimeLine/TimeLine_Table.h"
#include "Files/Value/Array.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/QxObjectBase.h"

namespace {

// The function object of a method value, null for any other value.
CScriptRef* MethodOf(const RValue& value) {
    // The kind has to be tested before pObj is read, since the pointer means something only for an
    // object value. An object value may still hold null.
    if ((value.kind & KIND_MASK) != VALUE_OBJECT || value.pObj == nullptr) return nullptr;
    // Other objects share the same value kind, so this tag is what makes the downcast below valid.
    if (value.pObj->m_objectKind != OBJECT_KIND_METHOD) return nullptr;
    return static_cast<CScriptRef*>(value.pObj);
}

// The function identifier argument 0 names: a method's function index, else a script reference or a
// number read unbounded. -1 without an argument.
int32_t FunctionArg(int32_t argc, RValue* args) {
    if (argc < 1) return -1;
    if (const CScriptRef* method = MethodOf(args[0])) return Method_ResolveIndex(method);
    return QxGetRefIndex(args, 0, REFTYPE_SCRIPT, false);
}

// The builtin entry of an identifier, null unless it is 0..99999 and below the builtin count.
const BuiltinFunctionEntry* BuiltinOf(int32_t id) {
    // The unsigned cast folds two tests into one: -1 becomes 4294967295 and fails the same
    // comparison as an id of 100000.
    if (uint32_t(id) >= uint32_t(FUNCTION_ID_SCRIPT_BASE) || id >= g_BuiltinFunctionTable.m_count)
        return nullptr;
    return &g_BuiltinFunctionTable.m_entries[id];
}

// Runs script id with argc values as its arguments into result (its old value released), or raises
// the missing-script error. The arguments are the script's to release.
void RunScript(int32_t id, RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* values) {
    // Only ids from 100000 name scripts: a smaller or negative one must not reach the table as an index.
    if (id < SCRIPT_ID_BASE || Script_Get(id - SCRIPT_ID_BASE) == nullptr) {
        QxError("Trying to execute non-existing script.");
        return;
    }
    // Holds the script's return value until it is handed over. Its destructor releases the value
    // if the call leaves by an exception, and it starts undefined so that there is something valid
    // to release even when the script returns nothing.
    struct LocalResult {
        RValue value;
        LocalResult() { RValue_SetUndefined(&value); }
        ~LocalResult() { RValue_Destroy(&value); }
    } local;
    const ScriptArgs record{argc, values};
    Script_ExecuteWithArgs(id, self, other, argc, &local.value, &record);
    // The old result is released after the call, so it stays intact while the script runs and also
    // when the call is left early.
    RValue_Destroy(&result);
    result = local.value;
    // Ownership has moved to result. Without this reset the destructor of local would release the
    // same value a second time.
    RValue_SetUndefined(&local.value);
}

// Copies of the values an indirect call hands on, released when it ends however it ends (a bytecode
// script has released them already and left them undefined).
class ArgumentCopies {
public:
    // A negative count gives no slots. Each slot is made undefined before the assignment, so
    // RValue_Assign finds a valid old value in its target.
    ArgumentCopies(const RValue* items, int32_t count) : m_values(size_t(std::max(count, 0))) {
        for (size_t i = 0; i < m_values.size(); ++i) {
            RValue_SetUndefined(&m_values[i]);
            RValue_Assign(&m_values[i], &items[i]);
        }
    }
    ~ArgumentCopies() {
        for (RValue& v : m_values) RValue_Destroy(&v);
    }
    // Two owners of the same values would release them twice, so copying is ruled out.
    ArgumentCopies(const ArgumentCopies&) = delete;
    ArgumentCopies& operator=(const ArgumentCopies&) = delete;
    int32_t Count() const { return int32_t(m_values.size()); }
    // Null when there are no arguments, the same form script_execute uses for an empty argument
    // list.
    RValue* Values() { return m_values.empty() ? nullptr : m_values.data(); }

private:
    std::vector<RValue> m_values;
};

int32_t TimeLineArg(const RValue* args) {
    return QxGetRefBounded(args, 0, REFTYPE_TIMELINE, TimeLine_Count(), nullptr, false, false);
}

int32_t ObjectIndexArg(const RValue* args, int32_t i) {
    return QxGetRefBounded(args, i, REFTYPE_OBJECT, g_ObjectCount, nullptr, false, false);
}

CObject* ObjectArg(const RValue* args) {
    return Object_Get(ObjectIndexArg(args, 0));
}

// Writes 0 first, so a missing object and a cleared flag give the same answer.
void FlagQuery(RValue& result, const RValue* args, uint32_t flag) {
    RValue_SetReal(&result, 0.0);
    if (const CObject* object = ObjectArg(args))
        RValue_SetReal(&result, (object->m_flags & flag) != 0 ? 1.0 : 0.0);
}

// Changes the bits of one flag and leaves the others as they are. A missing object is skipped
// before argument 1 is read.
void FlagSet(const RValue* args, uint32_t flag) {
    CObject* object = ObjectArg(args);
    if (object == nullptr) return;
    if (QxGetBool(args, 1))
        object->m_flags |= flag;
    else
        object->m_flags &= ~flag;
}

// A reference of refType to the index the object gives (to -1 for a missing object).
template <class Field> void ObjectRef(RValue& result, const RValue* args, int32_t refType, Field field) {
    // The -1 reference is written first and stands when the object is missing. The field callback
    // therefore runs only with a real object.
    RValue_SetRef(&result, refType, -1);
    if (const CObject* object = ObjectArg(args)) RValue_SetRef(&result, refType, field(*object));
}

} // namespace

void F_ScriptExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, Script_Exists(QxGetRefIndex(args, 0, REFTYPE_SCRIPT, true)) ? 1.0 : 0.0);
}

void F_ScriptGetName(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CScriptRef* method = MethodOf(args[0])) {
        // The search is skipped once a name is kept, and a method without a compiled function has
        // nothing to search by.
        if (method->m_pCachedName == nullptr && method->m_pNativeObjectFunction != nullptr) {
            const CScript* script = Script_FindByFunction(method->m_pNativeObjectFunction);
            if (script != nullptr && script->m_pName != nullptr) {
                // The search above gives the script entry, but the name is asked for by index, so
                // the table is walked until the same entry turns up. The bound ends the walk at
                // Script_Count() if it never does.
                int32_t index = 0;
                while (index < Script_Count() && Script_Get(index) != script) ++index;
                method->m_pCachedName = Script_GetName(index);
            }
        }
        // When no name was found, result is left untouched.
        if (method->m_pCachedName != nullptr) QxCreateString(&result, method->m_pCachedName);
        return;
    }
    const int32_t id = QxGetRefIndex(args, 0, REFTYPE_SCRIPT, false);
    const char* name = "<undefined>";
    // The order of the tests sorts the identifier: 100003 goes to the script table, an id below
    // the builtin count takes the builtin's name, 99999 beyond that count gives "<unknown>", and
    // -5 matches no branch and keeps "<undefined>".
    if (id >= SCRIPT_ID_BASE)
        name = Script_GetName(id);
    else if (const BuiltinFunctionEntry* builtin = BuiltinOf(id))
        name = builtin->m_name;
    else if (id >= 0)
        name = "<unknown>";
    QxCreateString(&result, name);
}

void F_ScriptExecute(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    const int32_t id = FunctionArg(argc, args);
    // Lives until the function returns, so it covers the builtin branch as well as the script
    // branch.
    ConstructorPermission permission;
    // Argument 0 is the function itself and is not passed on: a call with (f, 10, 20) has argc 3
    // and passes 2 values starting at args[1]. With no arguments at all the id is -1 and RunScript
    // raises the error.
    const int32_t passed = std::max(argc - 1, 0);
    RValue* values = argc > 1 ? args + 1 : nullptr;
    if (const BuiltinFunctionEntry* builtin = BuiltinOf(id)) {
        // Must stay alive across the call below, so that the called builtin counts as the running
        // one.
        CurrentBuiltinScope running(builtin);
        builtin->m_function(result, self, other, passed, values);
        return;
    }
    RunScript(id, result, self, other, passed, values);
}

void F_ScriptExecuteExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    const RValue* items = nullptr;
    int32_t count = 0;
    const bool isArray = argc >= 2 && (args[1].kind & KIND_MASK) == VALUE_ARRAY;
    // An array without storage leaves items null and count 0, and is then treated as an empty
    // argument list.
    if (isArray && args[1].pArray != nullptr && args[1].pArray->m_pItems != nullptr) {
        items = args[1].pArray->m_pItems;
        count = args[1].pArray->m_length;
    }
    if (argc >= 3) {
        const int32_t offset = QxGetInt32(args, 2);
        // An offset equal to the length is allowed and passes no arguments. The test must come
        // before the pointer is moved.
        if (offset < 0 || offset > count) {
            QxError("array base offset %d is out of range 0..%d", offset, count);
            return;
        }
        if (items != nullptr) items += offset;
        count -= offset;
        // Limits the request to what remains after the offset. For an array of 5 with offset 3 and
        // count 10, 2 elements remain and min(2, 10) passes 2; with offset 1 and count 3, elements
        // 1 to 3 are passed.
        if (argc >= 4) count = std::min(count, QxGetInt32(args, 3));
        // A negative count passes nothing: the copies never read before the items.
        count = std::max(count, 0);
    }
    if (argc >= 2 && !isArray) {
        QxError("script_execute_ext : argument 2 is not an array");
        return;
    }
    ConstructorPermission permission;
    const int32_t id = FunctionArg(argc, args);
    // The called script releases its arguments, while these elements belong to the array, so it
    // must get copies. They also keep the values alive if the script changes or drops the array
    // during the call.
    ArgumentCopies copies(items, items != nullptr ? count : 0);
    if (const BuiltinFunctionEntry* builtin = BuiltinOf(id)) {
        builtin->m_function(result, self, other, copies.Count(), copies.Values());
        return;
    }
    RunScript(id, result, self, other, copies.Count(), copies.Values());
}

void F_TimelineExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, TimeLine_Exists(QxGetRefIndex(args, 0, REFTYPE_TIMELINE, true)) ? 1.0 : 0.0);
}

void F_TimelineGetName(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    QxCreateString(&result, TimeLine_GetName(QxGetRefIndex(args, 0, REFTYPE_TIMELINE, false)));
}

void F_TimelineAdd(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetRef(&result, REFTYPE_TIMELINE, TimeLine_Add());
}

void F_TimelineDelete(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Set before the check so that the error path also leaves a 0.
    RValue_SetReal(&result, 0.0);
    const int32_t index = TimeLineArg(args);
    if (!TimeLine_Exists(index)) {
        QxError("Trying to delete non-existing timeline.");
        return;
    }
    RValue_SetReal(&result, TimeLine_Delete(index) ? 1.0 : 0.0);
}

void F_TimelineMomentClear(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CTimeLine* timeline = TimeLine_Get(TimeLineArg(args))) timeline->ClearMoment(QxGetInt32(args, 1));
}

void F_TimelineClear(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CTimeLine* timeline = TimeLine_Get(TimeLineArg(args))) timeline->Clear();
}

void F_TimelineMomentAddScript(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    CTimeLine* timeline = TimeLine_Get(TimeLineArg(args));
    if (timeline == nullptr) return;
    const int32_t time = QxGetInt32(args, 1);
    const CScriptRef* method = MethodOf(args[2]);
    // A method is resolved to its function index, while any other value is read as a plain number.
    const int32_t script = method != nullptr ? Method_ResolveIndex(method) : QxGetInt32(args, 2);
    // Looks for an existing moment first, so that adding at a time already in use changes that
    // moment and does not create a second one with the same time.
    if (timeline->FindMoment(time) >= 0)
        timeline->InsertMomentIndex(time, script);
    else
        timeline->AddMoment(time, script);
}

void F_TimelineSize(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (const CTimeLine* timeline = TimeLine_Get(TimeLineArg(args)))
        RValue_SetReal(&result, timeline->GetMomentCount());
}

void F_TimelineMaxMoment(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    // Without moments the index passed is -1, and the documented result of 0 relies on
    // GetMomentTime answering that index with 0.
    if (const CTimeLine* timeline = TimeLine_Get(TimeLineArg(args)))
        RValue_SetReal(&result, timeline->GetMomentTime(timeline->GetMomentCount() - 1));
}

void F_ObjectExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Gives a bool, unlike script_exists and timeline_exists, which give a real 1 or 0.
    RValue_SetBool(&result, Object_Exists(QxGetRefIndex(args, 0, REFTYPE_OBJECT, true)));
}

void F_ObjectGetName(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    QxCreateString(&result, Object_GetName(QxGetRefIndex(args, 0, REFTYPE_OBJECT, false)));
}

void F_ObjectGetSprite(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    ObjectRef(result, args, REFTYPE_SPRITE, [](const CObject& o) { return o.m_spriteIndex; });
}

void F_ObjectGetMask(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    ObjectRef(result, args, REFTYPE_SPRITE, [](const CObject& o) { return o.m_maskIndex; });
}

void F_ObjectGetParent(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    ObjectRef(result, args, REFTYPE_OBJECT, [](const CObject& o) { return o.m_parentIndex; });
}

void F_ObjectGetSolid(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    FlagQuery(result, args, COBJECT_FLAG_SOLID);
}

void F_ObjectGetVisible(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    FlagQuery(result, args, COBJECT_FLAG_VISIBLE);
}

void F_ObjectGetPersistent(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    FlagQuery(result, args, COBJECT_FLAG_PERSISTENT);
}

void F_ObjectGetPhysics(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    // Physics use is a field of its own and not a bit in m_flags, so FlagQuery cannot serve here.
    if (const CObject* object = ObjectArg(args)) RValue_SetReal(&result, object->m_usesPhysics ? 1.0 : 0.0);
}

void F_ObjectIsAncestor(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    const CObject* current = ObjectArg(args);
    if (current == nullptr) return;
    const int32_t ancestor = ObjectIndexArg(args, 1);
    // -1 is a refused argument, not the "no parent" of a parentless object.
    if (ancestor < 0) return;
    // A chain longer than the table has looped (game data can make a parent its own descendant).
    for (int32_t steps = 0; current != nullptr && steps <= g_ObjectCount; ++steps) {
        // Compares the parent before moving up, so the walk starts at the first object's parent
        // and not at the object itself. With parents 7 to 4 to 2 and ancestor 2, the first step
        // compares 4, the second compares 2 and gives 1.
        if (current->m_parentIndex == ancestor) {
            RValue_SetReal(&result, 1.0);
            return;
        }
        // A parentless object has no entry to move to, so current becomes null and the loop ends
        // with the 0 set at the start.
        current = Object_Get(current->m_parentIndex);
    }
}

void F_ObjectSetSprite(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // The index is stored without a range check, so -1 goes in as well.
    if (CObject* object = ObjectArg(args)) object->m_spriteIndex = QxGetInt32(args, 1);
}

void F_ObjectSetSolid(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    FlagSet(args, COBJECT_FLAG_SOLID);
}

void F_ObjectSetVisible(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    FlagSet(args, COBJECT_FLAG_VISIBLE);
}

void F_ObjectSetPersistent(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    FlagSet(args, COBJECT_FLAG_PERSISTENT);
}

void F_ObjectSetMask(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CObject* object = ObjectArg(args)) object->m_maskIndex = QxGetInt32(args, 1);
}
