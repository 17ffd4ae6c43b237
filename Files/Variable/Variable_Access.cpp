/*
 * Reads and writes variables by numeric id, on one object or on the instances a target number
 * selects: a negative code, an object index, or an instance id from TARGET_INSTANCE_ID_BASE up.
 * The entry points resolve the target first; reads then meet in Variable_GetValue and ordinary
 * writes in QxObjectBase::SetVariable, while direct writes to numeric targets store straight into
 * the instance's slot. Reading an object index uses its first active instance, but writing reaches
 * each active one. Failed reads are described from the shared flags g_VariableNotFound and
 * IndexError, so these must be cleared before a read and examined right after it.
 */
#include "Files/Variable/Variable_Access.h"

#include <cstring>

#include "Files/Base/NumberCast.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceCalls.h"
#include "Files/Instance/InstanceIterator.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_Variable.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/GCArrayThing.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_MachineCalls.h"
#include "Files/Variable/Variable_Managed.h"

// Tells "no instance for this target" apart from "the instance lacks the variable". Some readers
// below set it without clearing it first, so a caller that examines it must clear it beforehand.
bool g_VariableNotFound = false;
int32_t g_EffectSerial = 0;
VariableMachineCalls g_VariableMachineCalls = {};

namespace {

// Prototype chains are short; a chain this long has looped.
constexpr int32_t kMaxPrototypeSteps = 100000;

const char* const kUnknownObject = "<unknown_object>";

// The object's own slot for the id: its slot-array entry when the id lies in the array, else its
// variable map's slot. Nothing is created.
RValue* OwnSlot(QxObjectBase* object, int32_t id) {
    // An id inside the array is answered from the array alone, even when that entry is unset, so
    // the result is then non-null and callers do not go on to a prototype. With 4 slots, id 3
    // comes from the array and id 4 from the map.
    if (object->m_pSlots != nullptr && id >= 0 && uint32_t(id) < object->m_numSlots)
        return &object->m_pSlots[id];
    return object->FindSlot(id);
}

// Ids that an instance serves through the builtin table.
bool IsInstanceBuiltin(const QxObjectBase* object, int32_t id) {
    // The id must lie below both the fixed limit and the number of rows in use. On an object of
    // another kind the same id is an ordinary variable.
    return id >= 0 && id <= VARIABLE_ID_BUILTIN_LIMIT && id < g_InstanceBuiltinVariableCount &&
           object->m_objectKind == OBJECT_KIND_INSTANCE;
}

// The cast is unchecked: the caller must already know that the object's kind is
// OBJECT_KIND_INSTANCE.
CInstance* AsInstance(QxObjectBase* object) {
    return static_cast<CInstance*>(object);
}

bool HoldsObjectOfKind(const RValue* slot, int32_t objectKind) {
    return slot->kind == VALUE_OBJECT && slot->pObj != nullptr && slot->pObj->m_objectKind == objectKind;
}

CInstance* FirstActiveInRoom() {
    for (CInstance* i = Instance_FirstActive(); i != nullptr; i = i->m_pRoomNext)
        if (i->IsActive()) return i;
    return nullptr;
}

// The instance with that id unless it is deleted or waiting to be destroyed.
CInstance* FindLiveInstance(int32_t id) {
    // Only IsGone is asked, not IsActive, so an instance that is merely inactive can still be
    // reached by its id.
    CInstance* instance = InstanceIdMap_Find(id);
    return instance != nullptr && !instance->IsGone() ? instance : nullptr;
}

// A pending instance belongs to an object index when its object or one of that object's ancestors has it.
bool PendingMatches(const CInstance* instance, int32_t objectIndex) {
    return Instance_IsOfObject(instance, objectIndex);
}

CInstance* FirstActivePending(const InstanceList& list, int32_t objectIndex) {
    for (int32_t k = 0; k < list.m_count; ++k) {
        CInstance* i = list.m_pItems[k];
        if (i->IsActive() && PendingMatches(i, objectIndex)) return i;
    }
    return nullptr;
}

bool OnList(const InstanceList& list, const CInstance* instance) {
    for (int32_t k = 0; k < list.m_count; ++k)
        if (list.m_pItems[k] == instance) return true;
    return false;
}

// Calls visit(instance, fromObjectList) for every instance of the object index (those of its
// descendants and the pending changes into them included), in the iterator's order; the walk has
// moved past an instance before it is visited. fromObjectList tells an instance of the object lists
// from one found on the deferred lists only.
template <class Visit> void ForEachOfObjectTarget(int32_t objectIndex, Visit&& visit) {
    // Negative codes and instance ids visit nothing, so callers handle those ranges themselves.
    if (objectIndex < 0 || objectIndex >= TARGET_INSTANCE_ID_BASE) return;
    InstanceIterator it;
    InstanceIterator_Begin(&it, objectIndex, nullptr, nullptr, false);
    for (QxObjectBase* found; (found = InstanceIterator_Get(&it)) != nullptr;) {
        // The mode is read before stepping, because the step may move the iterator on to the
        // deferred lists and this instance would then be labelled wrongly.
        const bool fromObjectList = it.mode == INSTANCE_ITERATOR_OBJECT_LIST;
        InstanceIterator_Next(&it);
        if (found->m_objectKind == OBJECT_KIND_INSTANCE) visit(AsInstance(found), fromObjectList);
    }
}

// The first active instance of an object index: on its with-children list, else pending a change
// into it (or a descendant), else being reactivated.
CInstance* FirstInstanceOfObject(int32_t objectIndex) {
    CInstance* first = nullptr;
    // The walk has no early exit: once first is set, the remaining instances are still stepped
    // over and ignored. The cost therefore grows with the number of instances, not with the
    // position of the first active one.
    ForEachOfObjectTarget(objectIndex, [&](CInstance* i, bool) {
        if (first == nullptr && i->IsActive()) first = i;
    });
    return first;
}

const char* ObjectNameOrNull(int32_t objectIndex) {
    InstanceObjectInfo object{};
    return Instance_ObjectInfo(objectIndex, &object) && object.name != nullptr ? object.name : "(null)";
}

// The read error, by what went wrong: an element index, no instance, or anything else.
void ReportGetFailure(int32_t target, int32_t id, int32_t arrayIndex, QxObjectBase* object) {
    // The order matters: an index error is the most specific cause, so it wins over a missing
    // instance. Reading element 5 of a 3-element array reports index [5] out of range [3].
    if (IndexError.raised) {
        QxError("Variable Index [%d] out of range [%d] - %d.%d(%d,%d)", IndexError.index, IndexError.length,
                target, id, id, arrayIndex);
    } else if (g_VariableNotFound) {
        QxError("Unable to find any instance for object index '%d' name '%s'", target,
                Instance_ObjectName(target));
    } else if (object != nullptr) {
        QxError("Unable to get variable %s from object %p\n", Code_Variable_GetName(id),
                static_cast<void*>(object));
    } else {
        int32_t shown = target;
        // The self code would say little in a message, so the running instance's id is shown when
        // the machine can supply one; otherwise the code itself stays.
        if (target == TARGET_SELF) {
            CInstance* self =
                g_VariableMachineCalls.currentSelf != nullptr ? g_VariableMachineCalls.currentSelf() : nullptr;
            if (self != nullptr) shown = self->m_id;
        }
        QxError("Variable Get %d (%d, %d)", shown, id, arrayIndex);
    }
}

// Both flags are global and outlive a read. One left raised by an earlier failure would make
// ReportGetFailure pick the wrong message for the next.
void ClearReadFlags() {
    g_VariableNotFound = false;
    IndexError.raised = false;
}

// An integer target from a number-like value; false for other kinds.
bool IntegerTarget(const RValue* value, int32_t* target) {
    // On false, target is left unwritten, so callers may use it only after true. A real loses its
    // fraction: 3.9 selects target 3.
    switch (RValue_Kind(value)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        *target = Double_TruncToInt32(value->val);
        return true;
    case VALUE_INT32:
        *target = value->v32;
        return true;
    case VALUE_INT64:
        *target = int32_t(value->v64);
        return true;
    // Only the index is kept and the reference's type is dropped; from here on, the number's range
    // decides whether it means an object or an instance.
    case VALUE_REF:
        *target = RValue_RefIndex(value);
        return true;
    default:
        return false;
    }
}

void StoreDirect(CInstance* instance, int32_t id, int32_t arrayIndex, const RValue* value) {
    // Goes round SetVariable: no managed-object check, no builtin setter and no property looked up
    // on the prototype. The slot is always the instance's own, created when absent.
    GCWriteContextScope context(instance);
    RValue* slot = instance->GetOrCreateSlotById(id);
    RValue_SetIndexed(slot, value, instance, arrayIndex);
}

const char* UnknownObject() {
    // Raising the flag lets a caller tell this placeholder from an object that really carries such
    // a name.
    g_VariableNotFound = true;
    return kUnknownObject;
}

} // namespace

QxObjectBase* Instance_FindFirstForTarget(QxObjectBase* self, QxObjectBase* other, int32_t target) {
    // The special codes come before the range tests. self and other are handed back just as given,
    // null included, with no check that they are active.
    switch (target) {
    case TARGET_GLOBAL:
        return g_GlobalObject;
    case TARGET_ALL:
        return FirstActiveInRoom();
    case TARGET_OTHER:
        return other;
    case TARGET_SELF:
        return self;
    default:
        break;
    }
    if (target >= TARGET_INSTANCE_ID_BASE) return FindLiveInstance(target);
    // Other negative codes select nothing.
    if (target < 0) return nullptr;
    return FirstInstanceOfObject(target);
}

bool Variable_GetValue(QxObjectBase* object, int32_t id, int32_t arrayIndex, RValue* out, bool makeArray,
                       bool flag) {
    if (IsInstanceBuiltin(object, id)) {
        // out is released first because the builtin getter is about to fill it.
        RValue_Free(out);
        return Variable_BuiltIn_Get(AsInstance(object), id, arrayIndex, out);
    }
    QxObjectBase* holder = object;
    RValue* slot = OwnSlot(object, id);
    if (slot == nullptr) {
        // An object without a prototype borrows the method prototype of the running code.
        QxObjectBase* p = object->m_pPrototype;
        if (p == nullptr && g_VariableMachineCalls.currentMethodPrototype != nullptr)
            p = g_VariableMachineCalls.currentMethodPrototype();
        // Reading climbs the whole chain and the nearest slot wins. If the step limit ends the
        // walk, slot is still null and the variable counts as not found.
        for (int32_t steps = 0; p != nullptr && steps < kMaxPrototypeSteps; p = p->m_pPrototype, ++steps) {
            slot = OwnSlot(p, id);
            if (slot != nullptr) {
                holder = p;
                break;
            }
        }
    }
    if (slot == nullptr) {
        // A plain read of a missing variable leaves out unset and returns false. With makeArray
        // the read creates the variable instead, on the object itself and not on a prototype.
        if (!makeArray) {
            RValue_Free(out);
            out->v64 = 0;
            out->kind = VALUE_UNSET;
            return false;
        }
        slot = object->GetOrCreateSlotById(id);
        RValueArray* array = Array_Create();
        slot->pArray = array;
        slot->flags = 0;
        slot->kind = VALUE_ARRAY;
        // The slot was filled by hand and not through RValue_SetIndexed, so the collector must be
        // told here that object now refers to the new array; otherwise a collection could miss it.
        GC_WriteBarrier(object, array->m_pOwner);
    }
    // Two objects matter when the slot is inherited: the scope names the prototype that holds it,
    // while RValue_GetIndexed receives the object that was asked. They are the same object when
    // the slot is its own.
    ArrayAccessObjectScope access(holder);
    return RValue_GetIndexed(out, slot, object, arrayIndex, makeArray, flag);
}

bool QxObjectBase::SetVariable(int32_t id, int32_t arrayIndex, const RValue* value) {
    // These checks precede the builtin branch, so they cover builtin variables as well as ordinary
    // ones.
    if (g_ManagedObjectCheck && m_objectKind == OBJECT_KIND_INSTANCE) {
        InstanceObjectInfo object{};
        if (Instance_ObjectOf(AsInstance(this), &object) && object.managed) {
            const char* objectName = object.name != nullptr ? object.name : "";
            if (g_ManagedReadOnlyDepth > 0) {
                QxError("Writing to variable '%s' in managed object '%s' which is read-only. %s",
                        Code_Variable_GetName(id), objectName, g_ManagedReadOnlyReason);
                // true is returned although nothing was stored, here and for the refused reference
                // below, so a true result does not prove that the variable changed.
                return true;
            }
            // Only values of the reference kind are examined; an instance id held as a plain
            // number passes. So does a reference whose id is no longer in the map.
            if (RValue_Kind(value) == VALUE_REF && RValue_RefType(value) == REFTYPE_INSTANCE &&
                RValue_RefIndex(value) >= 0) {
                CInstance* referenced = InstanceIdMap_Find(RValue_RefIndex(value));
                if (referenced != nullptr && (referenced->m_instanceFlags & INSTANCE_FLAG_MANAGED) == 0) {
                    InstanceObjectInfo referencedObject{};
                    QxError(
                        "Writing reference to unmanaged object '%s' to variable '%s' in managed object '%s'.",
                        Instance_ObjectOf(referenced, &referencedObject) ? referencedObject.name
                                                                         : "<undefined>",
                        Code_Variable_GetName(id), objectName);
                    return true;
                }
            }
        }
    }
    if (IsInstanceBuiltin(this, id)) {
        // IsInstanceBuiltin has already bounded id, which makes indexing the table valid here.
        if (!g_BuiltinVariables[id].m_settable) {
            QxError("unable to set built in variable %s\n", Variable_BuiltIn_Name(id));
            return false;
        }
        return Variable_BuiltIn_Set(AsInstance(this), id, arrayIndex, value);
    }
    GCWriteContextScope context(this);
    RValue* slot = OwnSlot(this, id);
    // A property the prototype defines is written through, with this object as its owner.
    if (slot == nullptr && m_pPrototype != nullptr) {
        // Only the immediate prototype is consulted, unlike the full climb of a read, and only a
        // property is taken from it. If the prototype holds a plain 10 and 5 is written, the
        // object gets its own slot with 5 and the prototype keeps 10.
        RValue* inherited = OwnSlot(m_pPrototype, id);
        if (inherited != nullptr && HoldsObjectOfKind(inherited, OBJECT_KIND_PROPERTY)) slot = inherited;
    }
    if (slot == nullptr) slot = GetOrCreateSlotById(id);
    RValue_SetIndexed(slot, value, this, arrayIndex);
    return true;
}

bool Variable_GetValueForTarget(int32_t target, int32_t id, int32_t arrayIndex, RValue* out, bool makeArray,
                                bool flag) {
    // Only this flag is cleared; IndexError is left to the caller. The self, other and global
    // codes are not resolved here and end as "not found", with out untouched.
    g_VariableNotFound = false;
    CInstance* instance = nullptr;
    if (target == TARGET_ALL) {
        instance = FirstActiveInRoom();
    } else if (target >= 0 && target < TARGET_INSTANCE_ID_BASE) {
        return Variable_GetFromObject(target, id, arrayIndex, out, makeArray, flag);
    } else if (target >= TARGET_INSTANCE_ID_BASE) {
        instance = FindLiveInstance(target);
    }
    if (instance == nullptr) {
        g_VariableNotFound = true;
        return false;
    }
    return Variable_GetValue(instance, id, arrayIndex, out, makeArray, flag);
}

bool Variable_GetFromObject(int32_t objectIndex, int32_t id, int32_t arrayIndex, RValue* out, bool makeArray,
                            bool flag) {
    CInstance* instance = FirstInstanceOfObject(objectIndex);
    if (instance == nullptr) {
        g_VariableNotFound = true;
        return false;
    }
    return Variable_GetValue(instance, id, arrayIndex, out, makeArray, flag);
}

bool Variable_GetFromObjectOrNone(int32_t objectIndex, int32_t id, int32_t arrayIndex, RValue* out,
                                  bool makeArray, bool flag) {
    CInstance* instance = FirstInstanceOfObject(objectIndex);
    // Having no instance counts as success and leaves out as it was, so a caller that must notice
    // this has to give out a known value beforehand.
    if (instance == nullptr) return true;
    return Variable_GetValue(instance, id, arrayIndex, out, makeArray, flag);
}

bool Variable_GetValueByTarget(int32_t target, int32_t id, int32_t arrayIndex, RValue* out, bool makeArray,
                               bool flag) {
    ClearReadFlags();
    bool ok = false;
    if (target >= TARGET_INSTANCE_ID_BASE) {
        CInstance* instance = FindLiveInstance(target);
        // An unknown or gone instance is passed over quietly: true, no report, out unchanged.
        if (instance == nullptr) return true;
        ok = Variable_GetValue(instance, id, arrayIndex, out, makeArray, flag);
    } else if (target >= 0) {
        ok = Variable_GetFromObjectOrNone(target, id, arrayIndex, out, makeArray, flag);
    } else if (target == TARGET_GLOBAL) {
        ok = g_GlobalObject != nullptr &&
             Variable_GetValue(g_GlobalObject, id, arrayIndex, out, makeArray, flag);
    } else if (target == TARGET_NOONE) {
        // Reading from no one is no error; it yields undefined.
        RValue_Free(out);
        RValue_SetUndefined(out);
        return true;
    } else if (target == TARGET_ALL) {
        // Without a room the result is false but nothing is reported, whereas a room without
        // active instances gets the "unable to find" message.
        if (!Instance_RoomExists()) return false;
        CInstance* instance = FirstActiveInRoom();
        if (instance == nullptr) {
            g_VariableNotFound = true;
        } else {
            ok = Variable_GetValue(instance, id, arrayIndex, out, makeArray, flag);
        }
    }
    // Codes with no branch above, such as self and other, also arrive here with ok still false and
    // are reported.
    if (!ok) ReportGetFailure(target, id, arrayIndex, nullptr);
    return ok;
}

bool RValue_GetVariable(const RValue* target, int32_t id, int32_t arrayIndex, RValue* out, bool makeArray,
                        bool flag) {
    int32_t integer;
    if (RValue_Kind(target) == VALUE_OBJECT) {
        ClearReadFlags();
        QxObjectBase* object = target->pObj;
        if (object != nullptr && Variable_GetValue(object, id, arrayIndex, out, makeArray, flag)) return true;
        // There is no target number for an object value, so TARGET_NOONE stands in; the message
        // uses it only when the object is null or an earlier cause applies.
        ReportGetFailure(TARGET_NOONE, id, arrayIndex, object);
        return false;
    }
    if (RValue_Kind(target) == VALUE_REAL) {
        integer = Double_TruncToInt32(target->val);
    } else if (RValue_Kind(target) == VALUE_INT32 || RValue_Kind(target) == VALUE_REF) {
        integer = target->v32;
    } else {
        // Any remaining kind is converted to a number, whereas RValue_SetVariable refuses kinds
        // that IntegerTarget does not know.
        integer = RValue_ToInt32(target);
    }
    return Variable_GetValueByTarget(integer, id, arrayIndex, out, makeArray, flag);
}

bool Variable_ReportGetError(int32_t target, int32_t id, int32_t arrayIndex, RValue* out) {
    // This performs the read itself and reports only if it fails. IndexError is cleared here
    // because Variable_GetValueForTarget clears just the other flag.
    IndexError.raised = false;
    if (Variable_GetValueForTarget(target, id, arrayIndex, out, false, false)) return true;
    ReportGetFailure(target, id, arrayIndex, nullptr);
    return false;
}

void RValue_ReadVariableChecked(const RValue* target, int32_t id, int32_t arrayIndex, RValue* out,
                                CInstance* self, CInstance* other) {
    int32_t integer;
    if (IntegerTarget(target, &integer)) {
        // The two codes are replaced by instance ids because the read below cannot resolve them.
        // When the matching instance is null the code stays as it is, and the read fails with a
        // report.
        if (integer == TARGET_OTHER && other != nullptr) integer = other->m_id;
        if (integer == TARGET_SELF && self != nullptr) integer = self->m_id;
        Variable_ReportGetError(integer, id, arrayIndex, out);
    } else if (RValue_Kind(target) == VALUE_OBJECT && target->pObj != nullptr) {
        // The result is dropped and no failure is reported from here, in contrast to the numeric
        // path above.
        Variable_GetValue(target->pObj, id, arrayIndex, out, false, false);
    }
}

bool Variable_SetOnTargets(int32_t target, int32_t id, int32_t arrayIndex, const RValue* value) {
    if (target == TARGET_ALL) {
        if (!Instance_RoomExists()) return false;
        bool written = false;
        bool result = false;
        // The successor is taken first: a setter may take the instance off the list.
        for (CInstance *i = Instance_FirstActive(), *next; i != nullptr; i = next) {
            next = i->m_pRoomNext;
            if (!i->IsActive()) continue;
            // Each write overwrites result, so the caller learns the outcome for the last active
            // instance only.
            result = i->SetVariable(id, arrayIndex, value);
            written = true;
        }
        if (!written) QxError("Unable to find any instance for object index '%d'", target);
        return written && result;
    }
    if (target >= TARGET_INSTANCE_ID_BASE) {
        // The plain map lookup, not FindLiveInstance, keeps two cases apart: an unknown id is an
        // error, while an instance already gone gives a quiet false.
        CInstance* instance = InstanceIdMap_Find(target);
        if (instance == nullptr) {
            QxError("Unable to find any instance for object index '%d'", target);
            return false;
        }
        if (instance->IsGone()) return false;
        return instance->SetVariable(id, arrayIndex, value);
    }
    // Negative codes other than TARGET_ALL are refused without a message; the caller must resolve
    // them first.
    if (target < 0) return false;
    bool found = false;
    bool result = false;
    ForEachOfObjectTarget(target, [&](CInstance* i, bool fromObjectList) {
        // An inactive instance is skipped; it counts as found when its change is pending.
        if (i->IsActive()) {
            // found only decides whether the error is raised; result tells whether a write
            // succeeded. If the sole instance is inactive and waiting on the deactivation list, no
            // error is raised and the function still returns false.
            found = true;
            result = i->SetVariable(id, arrayIndex, value);
        } else if (!fromObjectList || OnList(g_PendingDeactivationInstances, i)) {
            found = true;
        }
    });
    if (!found) {
        QxError("Unable to find any instance for object index '%d' name '%s'", target,
                ObjectNameOrNull(target));
    }
    return result;
}

bool RValue_SetVariable(const RValue* target, int32_t id, int32_t arrayIndex, const RValue* value) {
    int32_t integer;
    if (IntegerTarget(target, &integer)) return Variable_SetOnTargets(integer, id, arrayIndex, value);
    if (RValue_Kind(target) == VALUE_OBJECT && target->pObj != nullptr)
        return target->pObj->SetVariable(id, arrayIndex, value);
    // A null object, or a kind that is neither number-like nor an object, is refused without a
    // message.
    return false;
}

bool Variable_SetOnTargetsDirect(int32_t target, int32_t id, int32_t arrayIndex, const RValue* value) {
    if (target == TARGET_ALL) {
        // true here does not mean that something was stored: a missing room, an unknown id or an
        // object without instances all give true. Only an unhandled negative code gives false.
        if (!Instance_RoomExists()) return true;
        for (CInstance *i = Instance_FirstActive(), *next; i != nullptr; i = next) {
            // As in Variable_SetOnTargets, the successor is saved before the store, so the walk
            // does not depend on the instance staying linked.
            next = i->m_pRoomNext;
            if (i->IsActive()) StoreDirect(i, id, arrayIndex, value);
        }
        return true;
    }
    if (target >= TARGET_INSTANCE_ID_BASE) {
        if (CInstance* instance = FindLiveInstance(target)) StoreDirect(instance, id, arrayIndex, value);
        return true;
    }
    if (target < 0) return false;
    ForEachOfObjectTarget(target, [&](CInstance* i, bool) {
        if (i->IsActive()) StoreDirect(i, id, arrayIndex, value);
    });
    return true;
}

bool RValue_SetVariableDirect(const RValue* target, int32_t id, int32_t arrayIndex, const RValue* value) {
    if (RValue_Kind(target) == VALUE_OBJECT) {
        // An object value still takes the checked route through SetVariable, instances included;
        // only numeric targets are stored directly.
        return target->pObj != nullptr && target->pObj->SetVariable(id, arrayIndex, value);
    }
    return Variable_SetOnTargetsDirect(RValue_ToInt32(target), id, arrayIndex, value);
}

CInstance* Variable_FindInstanceOfObject(int32_t index) {
    if (index >= 0 && index < TARGET_INSTANCE_ID_BASE) {
        // The deferred lists are searched only when the object has an active instance. A match
        // there is preferred to that instance, with the deactivation list before the relink list.
        if (CInstance* first = Instance_FirstActiveOfObject(index)) {
            if (CInstance* i = FirstActivePending(g_PendingDeactivationInstances, index)) return i;
            if (CInstance* i = FirstActivePending(g_PendingRelinkInstances, index)) return i;
            return first;
        }
    }
    // An index that gave no instance above is tried as an instance id. IsGone is not asked, so the
    // result may be an instance awaiting destruction.
    if (index >= 0) {
        if (CInstance* instance = InstanceIdMap_Find(index)) return instance;
    }
    QxError("Unable to find any instance for object index '%d' name '%s'", index, ObjectNameOrNull(index));
    return nullptr;
}

const char* Variable_GetTargetName(CInstance* self, CInstance* other, int32_t target) {
    // The text returned is borrowed from a literal, the object's data or the class name; the
    // caller must not free it.
    QxObjectBase* first = Instance_FindFirstForTarget(self, other, target);
    if (first == nullptr) return UnknownObject();
    switch (first->m_objectKind) {
    case OBJECT_KIND_METHOD:
        return "function";
    case OBJECT_KIND_ACCESSOR:
        return "accessor";
    case OBJECT_KIND_INSTANCE: {
        InstanceObjectInfo object{};
        return Instance_ObjectOf(AsInstance(first), &object) && object.name != nullptr ? object.name
                                                                                       : UnknownObject();
    }
    default:
        break;
    }
    const char* name = first->m_pClassName;
    if (name == nullptr) return UnknownObject();
    // Compiled scripts' classes carry the prefix "mvl_Script_"; a name no longer than the prefix
    // keeps its text.
    if (strncmp(name, "mvl_Script", 10) == 0 && strlen(name) >= 11) name += 11;
    // This test must follow the prefix removal: "mvl_Script____struct___12" first becomes
    // "___struct___12" and is then reported as "struct".
    if (strncmp(name, "___struct___", 12) == 0) return "struct";
    return name;
}

int32_t Effect_NextSerial() {
    // Wrapping by hand avoids signed overflow: after 2147483647 comes 0. The first call returns 1,
    // so 0 is handed out only after a wrap.
    g_EffectSerial = g_EffectSerial == 0x7FFFFFFF ? 0 : g_EffectSerial + 1;
    return g_EffectSerial;
}
