/*
 * Lets scripts create, find, destroy and extend sequences through structs. Builtins that take
 * arguments go through BuilderStart first, which sets the -1 result and checks the count before an
 * argument is read. Sequences and parts that are made or found go back to the script through
 * SequenceProperty_SetObject, and the three builtins that make a part from a type number share
 * MakeOfType, differing in factory and messages. Code after a QxError call can still run, so each
 * error path returns explicitly.
 */
#include "Files/Function/Function_SequenceBuilder.h"

#include "Files/Code/Code_Main.h"
#include "Files/Object/Object_Table.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Assets.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframes.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Files/Value/Array.h"
#include "Files/Value/ArrayLength.h"
#include "Files/Value/Error.h"
#include "Platform/MemoryManager.h"

namespace {

// The result's default, then the count test: false (after the message) when the count is not the
// builtin's, so that nothing past the arguments given is read.
bool BuilderStart(RValue& result, int32_t argc, int32_t count, const char* countMessage) {
    RValue_SetReal(&result, -1.0);
    if (argc == count) return true;
    QxError("%s", countMessage);
    return false;
}

// A new object of the type number argument 0 holds, as the result's struct.
void MakeOfType(RValue& result, int32_t argc, const RValue* args, const char* countMessage,
                QxObjectBase* (*make)(int32_t type), const char* refusal) {
    if (!BuilderStart(result, argc, 1, countMessage)) return;
    QxObjectBase* made = make(QxGetInt32(args, 0));
    if (made == nullptr) {
        QxError("%s", refusal);
        return;
    }
    SequenceProperty_SetObject(result, made);
}

// The object list of Sequence_GetObjects, freed however the array building ends.
struct ObjectList {
    int32_t* items = nullptr;
    int32_t count = 0;
    ObjectList() = default;
    ObjectList(const ObjectList&) = delete;
    ObjectList& operator=(const ObjectList&) = delete;
    ~ObjectList() { QX_FREE(items); }
};

} // namespace

void F_SequenceCreate(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // The argument count is not tested here because no argument is read.
    RValue_SetReal(&result, -1.0);
    CSequence* sequence = Sequence_Add();
    if (sequence == nullptr) {
        QxError("sequence_create() - could not create new sequence");
        return;
    }
    SequenceProperty_SetObject(result, sequence);
}

void F_SequenceDestroy(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!BuilderStart(result, argc, 1, "sequence_destroy() - requires a sequence ID or object")) return;
    CSequence* sequence = Sequence_FromArgument(args, 0);
    if (sequence == nullptr) {
        QxError("sequence_destroy() - specified sequence not valid");
        return;
    }
    // Game data sequences are turned away before anything changes. The result is -1 after a
    // successful destroy too, so scripts cannot tell the outcomes apart by it.
    if (sequence->m_createdInIDE) {
        QxError("sequence_destroy() - can't delete a sequence created in the IDE");
        return;
    }
    Sequence_Destroy(sequence);
}

void F_SequenceGet(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!BuilderStart(result, argc, 1, "sequence_get() - requires a sequence ID")) return;
    CSequence* sequence = Sequence_FromArgument(args, 0);
    if (sequence == nullptr) {
        QxError("sequence_get() - specified sequence not valid");
        return;
    }
    SequenceProperty_SetObject(result, sequence);
}

void F_SequenceExists(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!BuilderStart(result, argc, 1, "sequence_exists() - requires a sequence ID or struct")) return;
    bool exists = false;
    // The kind decides how the argument may be read: pObj has meaning only for a struct, and a
    // string must not reach the numeric accessor of the default case.
    switch (RValue_Kind(&args[0])) {
    case VALUE_OBJECT: {
        const QxObjectBase* object = args[0].pObj;
        // The object kind alone is not enough, since a script can still hold the struct of a
        // sequence that has left the table.
        exists = object != nullptr && object->m_objectKind == OBJECT_KIND_SEQUENCE &&
                 Sequence_ContainsObject(object);
        break;
    }
    case VALUE_STRING:
        break; // a name is not an id, even when it reads as a number
    default:
        exists = Sequence_Get(QxGetRefIndex(args, 0, REFTYPE_SEQUENCE, true)) != nullptr;
        break;
    }
    RValue_SetReal(&result, exists ? 1.0 : 0.0);
}

void F_SequenceTrackNew(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The lambda captures nothing, so it converts to the plain function pointer MakeOfType takes,
    // and its stated return type lets factories of different classes share that one signature.
    MakeOfType(
        result, argc, args, "sequencetrack_new() - requires a type parameter",
        [](int32_t type) -> QxObjectBase* { return SequenceTrack_Create(type); }, "Unsupported track type");
}

void F_SequenceKeyframeNew(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    MakeOfType(
        result, argc, args, "sequencekeyframe_new() - requires a type parameter",
        [](int32_t type) -> QxObjectBase* { return Keyframe_Create(type); }, "Unsupported keyframe type");
}

// Shares its refusal text with the keyframe builtin above; only the count message tells the two
// apart.
void F_SequenceKeyframeDataNew(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    MakeOfType(
        result, argc, args, "sequencekeyframedata_new() - requires a type parameter",
        [](int32_t type) -> QxObjectBase* { return TrackKey_Create(type); }, "Unsupported keyframe type");
}

void F_SequenceGetObjects(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!BuilderStart(result, argc, 1, "sequence_get_objects() - wrong number of arguments")) return;
    CSequence* sequence = Sequence_FromArgument(args, 0);
    if (sequence == nullptr) return;
    ObjectList objects;
    // The list belongs to this function from here on, and the destructor of objects frees it on
    // both ways out.
    objects.items = Sequence_GetObjects(sequence, &objects.count);
    // The empty array replaces -1 before the count is tested, so a sequence without objects, or a
    // failed resize, gives an empty array. Objects 4 and 9 give two object references in that
    // order.
    RValue_MakeArrayOfReals(&result, 0, nullptr);
    if (objects.count <= 0 || !Array_Resize(result.pArray, objects.count)) return;
    for (int32_t i = 0; i < objects.count; ++i)
        RValue_SetRef(&result.pArray->m_pItems[i], REFTYPE_OBJECT, objects.items[i]);
}

void F_SequenceInstanceOverrideObject(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!BuilderStart(result, argc, 3, "sequence_instance_override_object() - wrong number of arguments"))
        return;
    QxObjectBase* object = SequenceProperty_Object(&args[0]);
    // This test must come before the static_cast below, which checks nothing itself.
    if (object == nullptr || object->m_objectKind != OBJECT_KIND_SEQUENCE_INSTANCE) {
        QxError("sequence_instance_override_object() - specified sequence instance is not valid");
        return;
    }
    auto* instance = static_cast<CSequenceInstance*>(object);
    // The instance keeps an index and not a pointer, so a sequence that is gone shows up here as
    // null.
    CSequence* sequence = Sequence_Get(instance->m_sequenceIndex);
    if (sequence == nullptr) return;
    // The object and the id are read only after the instance and its sequence are found, so an
    // earlier exit raises no further errors about them.
    const int32_t objectIndex =
        QxGetRefBounded(args, 1, REFTYPE_OBJECT, g_ObjectCount, nullptr, false, false);
    const int32_t instanceId = QxGetInt32(args, 2);
    // -1 is what a refused object reads as; handed on it would ask for a plain build instead.
    if (objectIndex < 0) return;
    // The build keeps the sequence on the evaluation stack for its walk, through a guard.
    SequenceInstance_BuildTrackInstances(instance, sequence->m_pFirstTrack, objectIndex, instanceId, -1);
}
