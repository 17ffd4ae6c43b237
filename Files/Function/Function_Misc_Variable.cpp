#include "Files/Function/Function_Misc_Variable.h"

#include <cstring>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/ArrayLength.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Error.h"
#include "Files/Function/Function_Misc_Clone.h"
#include "Files/Instance/CScriptRef.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/GCArrayThing.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceCalls.h"
#include "Files/Instance/InstanceIterator.h"
#include "Files/Instance/JS_Function.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"

namespace {

// Prototype chains are short; one this long has looped.
constexpr int32_t kMaxPrototypeSteps = 100000;

const char* const kEmptyNameForSet = "variable_struct_set: illegal to use empty names";
const char* const kEmptyName = "illegal to use empty names";
const char* const kInternalName = "illegal to use internal names (names that start with @@)";

bool IsUnset(const RValue* v) {
    return RValue_Kind(v) == VALUE_UNSET;
}

void SetUnset(RValue* v) {
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNSET;
}

// An out value still unset after a read reads as undefined.
void UnsetToUndefined(RValue& v) {
    if (IsUnset(&v)) RValue_SetUndefined(&v);
}

void SetObjectResult(RValue& result, QxObjectBase* object) {
    RValue_Destroy(&result);
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// The builtin variable table first, then the variable name table, which is never added to here.
int32_t FindId(const char* name) {
    const int32_t builtin = Variable_BuiltIn_Find(name);
    return builtin >= 0 ? builtin : Code_Variable_Find(name);
}

// The same, adding the name to the variable name table when it is new.
int32_t FindOrAddId(const char* name) {
    const int32_t builtin = Variable_BuiltIn_Find(name);
    return builtin >= 0 ? builtin : Code_Variable_FindOrAdd(name);
}

// Ids of names, remembered by the string that named them: scripts name members with the same
// strings over and over (the code's constants, a name kept in a variable), and a hit saves hashing
// the text into both name tables. An entry holds a reference on the string it was made from, so that
// string's text cannot be freed and its address reused for another name while the entry stands; a
// constant's text belongs to the code and is matched by its address. The entries are dropped
// together when the name tables change (g_VariableNamesSerial) and when there are too many.
struct NameCacheValue {
    RefString* held; // the string the entry was made from, referenced; null for a constant
    int32_t id;
};
// Name texts lie as little as 16 bytes apart: every address bit above the alignment counts.
struct TextAddressOps {
    static uint32_t Hash(const char* text) {
        const uint64_t bits = uint64_t(reinterpret_cast<uintptr_t>(text)) >> 3;
        return uint32_t((bits * 0x9E3779B97F4A7C15ull) >> 32) + 1u;
    }
    static bool Equal(const char* a, const char* b) { return a == b; }
};
typedef RobinHoodMap<const char*, NameCacheValue, TextAddressOps> NameCache;

constexpr int32_t kNameCacheLimit = 4096;
// Longer texts are looked up each time rather than kept alive by the cache.
constexpr int32_t kNameCacheMaxLength = 128;

NameCache* s_nameCache = nullptr;
uint32_t s_nameCacheSerial = 0;
const StrIntHashMap* s_nameCacheMap = nullptr;

void ForgetNames() {
    s_nameCache->Drain([](NameCache::Entry& e) { RefString_Release(e.value.held); });
}

// The id of the name argument (builtin first; with add, a new name is entered).
int32_t IdOfName(RValue* args, int32_t i, bool add) {
    const char* name = QxGetString(args, i);
    RefString* record = RValue_Kind(&args[i]) == VALUE_STRING ? args[i].pRefString : nullptr;
    if (record == nullptr || record->m_text != name || record->Length() > kNameCacheMaxLength)
        return add ? FindOrAddId(name) : FindId(name);
    RefString* held = record->IsLiteral() ? nullptr : record;
    if (s_nameCache == nullptr) s_nameCache = new NameCache(kNameCacheLimit * 2);
    if (s_nameCacheSerial != g_VariableNamesSerial || s_nameCacheMap != g_VariableNameMap) {
        ForgetNames();
        s_nameCacheSerial = g_VariableNamesSerial;
        s_nameCacheMap = g_VariableNameMap;
    }
    NameCacheValue* known = s_nameCache->Find(name);
    if (known != nullptr && known->held == held) return known->id;
    const int32_t id = add ? FindOrAddId(name) : FindId(name);
    if (id < 0) return id;
    if (known != nullptr) {
        RefString_Release(known->held);
        s_nameCache->Remove(name);
    }
    if (s_nameCache->Count() >= kNameCacheLimit) ForgetNames();
    if (held != nullptr) held->m_refCount.fetch_add(1, std::memory_order_relaxed);
    s_nameCache->Insert(name, NameCacheValue{held, id});
    return id;
}

bool IsInstanceObject(const QxObjectBase* object) {
    return object->m_objectKind == OBJECT_KIND_INSTANCE;
}

// Deleted, deactivated and deferred-destroy instances take no part in targeted access.
bool IsInactiveInstance(QxObjectBase* object) {
    return IsInstanceObject(object) &&
           (static_cast<CInstance*>(object)->m_instanceFlags & INSTANCE_INACTIVE_MASK) != 0;
}

QxObjectBase* AsObject(CInstance* instance) {
    return instance;
}

// Calls visit(object) for every object the with-target yields, inactive instances left out, until
// visit returns true; returns the object it stopped at, or null.
template <class Visit>
QxObjectBase* FindInTarget(int32_t target, CInstance* self, CInstance* other, Visit&& visit) {
    InstanceIterator it;
    InstanceIterator_Begin(&it, target, AsObject(self), AsObject(other), false);
    for (QxObjectBase* found; (found = InstanceIterator_Get(&it)) != nullptr;) {
        InstanceIterator_Next(&it);
        if (IsInactiveInstance(found)) continue;
        if (visit(found)) return found;
    }
    return nullptr;
}

// Whether the object (a struct along its prototype chain, an instance through the variable read)
// holds a set value for the id.
bool Holds(QxObjectBase* object, int32_t id) {
    if (IsInstanceObject(object)) {
        RValue value;
        RValue_SetUndefined(&value);
        RValueRelease release(&value);
        return Variable_GetValue(object, id, ARRAY_INDEX_NONE, &value, false, false) && !IsUnset(&value);
    }
    QxObjectBase* p = object;
    for (int32_t steps = 0; p != nullptr && steps < kMaxPrototypeSteps; p = p->m_pPrototype, ++steps) {
        // An object with a slot array has a slot for every id.
        if (p->m_pSlots != nullptr) return true;
        const RValue* slot = p->FindSlot(id);
        if (slot != nullptr && !IsUnset(slot)) return true;
    }
    return false;
}

// The existence test of a target argument for an id already known.
bool TargetHolds(const RValue* targetArg, int32_t id, CInstance* self, CInstance* other) {
    if (RValue_Kind(targetArg) == VALUE_OBJECT)
        return targetArg->pObj != nullptr && Holds(targetArg->pObj, id);
    const int32_t target = QxGetInt32(targetArg, 0);
    return FindInTarget(target, self, other, [id](QxObjectBase* o) { return Holds(o, id); }) != nullptr;
}

// Reads the id of the target into result (undefined when it holds none).
void ReadInto(RValue& result, QxObjectBase* target, int32_t id) {
    RValue_Destroy(&result);
    SetUnset(&result);
    if (target != nullptr && id >= 0) Variable_GetValue(target, id, ARRAY_INDEX_NONE, &result, false, false);
    UnsetToUndefined(result);
}

// The writers' name rule. False (after raising) for an empty name or an internal one.
bool CheckName(const char* name, const char* emptyMessage) {
    if (name[0] == '\0') {
        QxError("%s", emptyMessage);
        return false;
    }
    if (name[0] == '@' && name[1] == '@') {
        QxError("%s", kInternalName);
        return false;
    }
    return true;
}

// The members counted and listed: every map entry holding a set value.
template <class Visit> void ForEachMember(QxObjectBase* object, Visit&& visit) {
    VariableMap* map = object->m_pVariables;
    if (map == nullptr) return;
    const VariableMap::Entry* entries = map->Entries();
    for (int32_t i = 0; i < map->Capacity(); ++i) {
        if (entries[i].hash == 0 || IsUnset(entries[i].value)) continue;
        visit(entries[i].key, entries[i].value);
    }
}

QxObjectBase* ReferencedObject(const RValue* v) {
    if (RValue_Kind(v) == VALUE_ARRAY) return v->pArray != nullptr ? v->pArray->m_pOwner : nullptr;
    return v->pObj;
}

// Removes the member from the object's variable map: the value is released, the slot goes back to
// the slot pool and the entries after it shift back. False when the map has no such member
// (variables in a slot array are never removed).
bool RemoveMember(QxObjectBase* object, int32_t id) {
    VariableMap* map = object->m_pVariables;
    if (map == nullptr || id < 0) return false;
    RValue** cell = SlotMap_Find(map, id);
    if (cell == nullptr) return false;
    RValue* slot = *cell;
    // The global slot table may hold the slot about to go back to the pool.
    Variable_GlobalSlotsReleased(object);
    ObjectMembers_Moved();
    SlotMap_Remove(map, id);
    if (Kind_IsObjectLike(slot->kind)) GC_NoteReferenceCleared(ReferencedObject(slot));
    RValue_Destroy(slot);
    SetUnset(slot);
    RValuePool_Release(slot, nullptr);
    return true;
}

void SetPrePost(RValue& result, CInstance* self, CInstance* other, RValue* args, bool pre) {
    if (!CheckName(QxGetString(args, 1), pre ? kEmptyName : kEmptyNameForSet)) return;
    QxObjectBase* target = Variable_ResolveTargetValue(&args[0], self, other);
    if (target == nullptr) return;
    const int32_t id = IdOfName(args, 1, true);
    if (id < 0) return;
    const RValue* value = &args[2];
    if (target != g_GlobalObject && id > g_InstanceBuiltinVariableCount) {
        GCWriteContextScope context(target);
        const bool inSlotArray = target->m_pSlots != nullptr && uint32_t(id) < target->m_numSlots;
        RValue* slot = inSlotArray ? &target->m_pSlots[id] : target->FindSlot(id);
        if (!pre) {
            RValue_Destroy(&result);
            if (slot != nullptr && !IsUnset(slot)) {
                RValue_SetUndefined(&result);
                RValue_Assign(&result, slot);
            } else {
                RValue_SetUndefined(&result);
            }
        }
        if (slot == nullptr) slot = target->GetOrCreateSlot(id);
        RValue_SetIndexed(slot, value, target, ARRAY_INDEX_NONE);
    } else {
        if (!pre) ReadInto(result, target, id);
        target->SetVariable(id, ARRAY_INDEX_NONE, value);
    }
    if (pre) RValue_Assign(&result, value);
}

// A global builtin variable (one registered after the instance rows).
bool IsGlobalBuiltin(int32_t builtin) {
    return builtin >= g_InstanceBuiltinVariableCount;
}

// Reads a global: a global builtin through its getter, anything else from the global object. result
// stays unset when there is nothing to read.
void ReadGlobal(RValue& result, const char* name) {
    RValue_Destroy(&result);
    SetUnset(&result);
    const int32_t builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0) {
        // An instance builtin (x, depth ...) is no global.
        if (IsGlobalBuiltin(builtin)) Variable_BuiltIn_Get(nullptr, builtin, ARRAY_INDEX_NONE, &result);
        return;
    }
    const int32_t id = Code_Variable_Find(name);
    if (id < 0 || g_GlobalObject == nullptr) return;
    Variable_GetValue(g_GlobalObject, id, ARRAY_INDEX_NONE, &result, false, false);
}

void AddVisit(CInstance* instance, void* context) {
    CInstance** first = static_cast<CInstance**>(context);
    if (*first == nullptr) *first = instance;
}

} // namespace

CInstance* Instance_ResolveTarget(int32_t target, CInstance* self, CInstance* other) {
    if (target == TARGET_SELF) return self;
    if (target == TARGET_OTHER) return other;
    if (target >= TARGET_INSTANCE_ID_BASE) return InstanceIdMap_Find(target);
    CInstance* first = nullptr;
    Instance_ForEachOfObject(target, AddVisit, &first);
    return first;
}

QxObjectBase* Variable_ResolveTargetValue(const RValue* value, CInstance* self, CInstance* other) {
    if (RValue_Kind(value) == VALUE_OBJECT) return value->pObj;
    const int32_t target = QxGetInt32(value, 0);
    return FindInTarget(target, self, other, [](QxObjectBase*) { return true; });
}

// ---------------------------------------------------------------------------------------------
// Globals

void F_VariableGlobalExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetBool(&result, false);
    RValue value;
    RValue_SetUndefined(&value);
    RValueRelease release(&value);
    ReadGlobal(value, QxGetString(args, 0));
    RValue_SetBool(&result, !IsUnset(&value));
}

void F_VariableGlobalGet(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    ReadGlobal(result, QxGetString(args, 0));
    UnsetToUndefined(result);
}

void F_VariableGlobalSet(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* name = QxGetString(args, 0);
    const RValue* value = &args[1];
    const int32_t builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0) {
        if (!IsGlobalBuiltin(builtin)) return;
        if (!g_BuiltinVariables[builtin].m_settable) {
            QxError("unable to set built in variable %s\n", Variable_BuiltIn_Name(builtin));
            return;
        }
        Variable_BuiltIn_Set(nullptr, builtin, ARRAY_INDEX_NONE, value);
        return;
    }
    Variable_Global_Set(Code_Variable_FindOrAdd(name), ARRAY_INDEX_NONE, value);
}

// ---------------------------------------------------------------------------------------------
// By name

void F_VariableExists(RValue& result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    RValue_SetBool(&result, false);
    const int32_t id = IdOfName(args, 1, false);
    if (id < 0) return;
    RValue_SetBool(&result, TargetHolds(&args[0], id, self, other));
}

void F_VariableGet(RValue& result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    QxObjectBase* target = Variable_ResolveTargetValue(&args[0], self, other);
    ReadInto(result, target, target != nullptr ? IdOfName(args, 1, false) : -1);
}

void F_VariableSet(RValue&, CInstance* self, CInstance* other, int32_t, RValue* args) {
    if (!CheckName(QxGetString(args, 1), kEmptyNameForSet)) return;
    QxObjectBase* target = Variable_ResolveTargetValue(&args[0], self, other);
    if (target == nullptr) return;
    const int32_t id = IdOfName(args, 1, true);
    if (id >= 0) target->SetVariable(id, ARRAY_INDEX_NONE, &args[2]);
}

void F_VariableStructSetPre(RValue& result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    SetPrePost(result, self, other, args, true);
}

void F_VariableStructSetPost(RValue& result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    SetPrePost(result, self, other, args, false);
}

void F_VariableNamesCount(RValue& result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    QxObjectBase* target = Variable_ResolveTargetValue(&args[0], self, other);
    if (target == nullptr) return;
    int32_t count = 0;
    ForEachMember(target, [&count](int32_t, const RValue*) { ++count; });
    RValue_SetReal(&result, double(count));
}

void F_VariableGetNames(RValue& result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    RValueArray* names = Array_Create();
    if (ArrayCopyOnWrite) names->m_copyOwner = CurrentArrayOwner;
    RValue_Destroy(&result);
    result.pArray = names;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    QxObjectBase* target = Variable_ResolveTargetValue(&args[0], self, other);
    if (target == nullptr || target->m_pVariables == nullptr) return;
    if (!Array_Resize(names, target->m_pVariables->Count())) return;
    int32_t written = 0;
    ForEachMember(target, [&](int32_t id, const RValue*) {
        const char* name = Code_Variable_GetName(id);
        // An id without a name reads as "<unknown ...>": nothing a script could name.
        if (name[0] == '<' && name[1] == 'u') return;
        if (written >= names->m_length) return;
        QxCreateString(&names->m_pItems[written++], name);
    });
    Array_Resize(names, written);
}

void F_VariableRemove(RValue&, CInstance* self, CInstance* other, int32_t, RValue* args) {
    QxObjectBase* target = Variable_ResolveTargetValue(&args[0], self, other);
    if (target == nullptr) return;
    const char* name = QxGetString(args, 1);
    const int32_t builtin = Variable_BuiltIn_Find(name);
    const int32_t id = builtin >= 0 ? builtin : Code_Variable_Find(name);
    if (id < 0 || RemoveMember(target, id) || builtin < 0) return;
    // A struct member named like a builtin variable may be stored under the name table's id.
    const int32_t named = Code_Variable_Find(name);
    if (named != id) RemoveMember(target, named);
}

// ---------------------------------------------------------------------------------------------
// By hash

void F_VariableGetHash(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* name = QxGetString(args, 0);
    RValue_SetReal(&result, std::strcmp(name, "@@Dispose@@") == 0 ? -1.0 : double(FindOrAddId(name)));
}

void F_StructExistsFromHash(RValue& result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    RValue_SetBool(&result, false);
    const int32_t id = QxGetInt32(args, 1);
    if (id < 0) return;
    RValue_SetBool(&result, TargetHolds(&args[0], id, self, other));
}

void F_StructGetFromHash(RValue& result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    QxObjectBase* target = Variable_ResolveTargetValue(&args[0], self, other);
    ReadInto(result, target, QxGetInt32(args, 1));
}

void F_StructSetFromHash(RValue&, CInstance* self, CInstance* other, int32_t, RValue* args) {
    QxObjectBase* target = Variable_ResolveTargetValue(&args[0], self, other);
    const int32_t id = QxGetInt32(args, 1);
    if (target == nullptr || id < 0) return;
    target->SetVariable(id, ARRAY_INDEX_NONE, &args[2]);
}

void F_StructRemoveFromHash(RValue&, CInstance* self, CInstance* other, int32_t, RValue* args) {
    QxObjectBase* target = Variable_ResolveTargetValue(&args[0], self, other);
    const int32_t id = QxGetInt32(args, 1);
    if (target != nullptr && id >= 0) RemoveMember(target, id);
}

// ---------------------------------------------------------------------------------------------
// Iteration and statics

void F_StructForeach(RValue&, CInstance* self, CInstance* other, int32_t, RValue* args) {
    if (args[0].kind != VALUE_OBJECT) {
        QxError("struct_foreach :: argument 0 should be of type struct");
        return;
    }
    const RValue* function = QxGetMethod(args, 1, self, other);
    QxObjectBase* object = args[0].pObj;
    if (function == nullptr || object == nullptr) return;
    // The members are those the struct has when the walk starts. The callback may add and remove
    // members: a removal shifts later entries back into slots already passed, and a growth moves
    // every entry, so the walk follows a list of the keys taken first, finds each member again
    // before its call (one removed meanwhile is skipped), and hands the callback copies, so a slot
    // it frees is never read.
    VariableMap* start = object->m_pVariables;
    if (start == nullptr) return;
    std::vector<int32_t> keys;
    for (int32_t i = 0; i < start->Capacity(); ++i) {
        const VariableMap::Entry& entry = start->Entries()[i];
        if (entry.hash != 0 && !IsUnset(entry.value)) keys.push_back(entry.key);
    }
    for (int32_t key : keys) {
        VariableMap* map = object->m_pVariables;
        if (map == nullptr) return;
        RValue** slot = SlotMap_Find(map, key);
        if (slot == nullptr || IsUnset(*slot)) continue;
        RValue name, value, out;
        QxCreateString(&name, Code_Variable_GetName(key));
        RValueRelease releaseName(&name);
        RValue_SetUndefined(&value);
        RValueRelease releaseValue(&value);
        RValue_Assign(&value, *slot);
        RValue_SetUndefined(&out);
        RValueRelease releaseOut(&out);
        RValue* callArgs[2] = {&name, &value};
        if (Method_Call(AsObject(self), AsObject(other), &out, function, 2, callArgs) == METHOD_UNWINDING) return;
    }
}

void F_StaticGet(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    QxObjectBase* found = nullptr;
    const RValue* x = &args[0];
    if (RValue_Kind(x) == VALUE_OBJECT && x->pObj != nullptr && !IsInstanceObject(x->pObj)) {
        QxObjectBase* object = x->pObj;
        const bool isMethod = object->m_objectKind == OBJECT_KIND_METHOD && object->m_pClassName != nullptr &&
                              std::strcmp(object->m_pClassName, "method") == 0;
        found = isMethod ? static_cast<CScriptRef*>(object)->m_pConstructedPrototype : object->m_pPrototype;
    } else {
        found = Script_GetStaticStruct(QxGetInt32(args, 0));
    }
    if (found != nullptr) SetObjectResult(result, found);
}

void F_StaticSet(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    QxObjectBase* object = QxGetStruct(args, 0);
    QxObjectBase* statics = QxGetStruct(args, 1);
    if (object == nullptr || statics == nullptr) return;
    int32_t steps = 0;
    for (QxObjectBase* p = statics; p != nullptr; p = p->m_pPrototype) {
        // A chain that reaches the struct itself (or runs on without end) would loop every lookup.
        if (p == object || ++steps > kMaxPrototypeSteps) {
            QxError("static_set :: infinite loop detected, unable to set");
            return;
        }
    }
    object->m_pPrototype = statics;
    GC_WriteBarrier(object, statics);
}

// ---------------------------------------------------------------------------------------------
// Registration

void Function_Variable_Register() {
    Function_Add("variable_global_exists", F_VariableGlobalExists, 1, true);
    Function_Add("variable_global_get", F_VariableGlobalGet, 1, true);
    Function_Add("variable_global_set", F_VariableGlobalSet, 2, true);
    Function_Add("variable_instance_exists", F_VariableExists, 2, true);
    Function_Add("variable_instance_get", F_VariableGet, 2, true);
    Function_Add("variable_instance_set", F_VariableSet, 3, true);
    Function_Add("variable_instance_get_names", F_VariableGetNames, 1, true);
    Function_Add("variable_instance_names_count", F_VariableNamesCount, 1, true);
    Function_Add("variable_struct_exists", F_VariableExists, 2, true);
    Function_Add("variable_struct_get", F_VariableGet, 2, true);
    Function_Add("variable_struct_set", F_VariableSet, 3, true);
    Function_Add("variable_struct_set_pre", F_VariableStructSetPre, 3, true);
    Function_Add("variable_struct_set_post", F_VariableStructSetPost, 3, true);
    Function_Add("variable_struct_get_names", F_VariableGetNames, 1, true);
    Function_Add("variable_struct_names_count", F_VariableNamesCount, 1, true);
    Function_Add("variable_struct_remove", F_VariableRemove, 2, true);

    Function_Add("variable_clone", F_VariableClone, -1, true);

    Function_Add("variable_get_hash", F_VariableGetHash, 1, true);
    Function_Add("struct_exists", F_VariableExists, 2, true);
    Function_Add("struct_exists_from_hash", F_StructExistsFromHash, 2, true);
    Function_Add("struct_get", F_VariableGet, 2, true);
    Function_Add("struct_get_from_hash", F_StructGetFromHash, 2, true);
    Function_Add("struct_set", F_VariableSet, 3, true);
    Function_Add("struct_set_from_hash", F_StructSetFromHash, 3, true);
    Function_Add("struct_get_names", F_VariableGetNames, 1, true);
    Function_Add("struct_names_count", F_VariableNamesCount, 1, true);
    Function_Add("struct_remove", F_VariableRemove, 2, true);
    Function_Add("struct_remove_from_hash", F_StructRemoveFromHash, 2, true);
    Function_Add("struct_foreach", F_StructForeach, 2, true);
    Function_Add("static_get", F_StaticGet, 1, true);
    Function_Add("static_set", F_StaticSet, 2, true);
}
