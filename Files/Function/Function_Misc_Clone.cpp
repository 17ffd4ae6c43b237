/*
 * Makes deep copies of arrays, structs and methods with an explicit stack in place of recursion,
 * so nesting does not use up the native stack. Produce copies one value; for a container it makes
 * an empty copy, records it in g_SourceMap and pushes a frame, and RunFrames then fills the copies
 * member by member. The map lets shared and cyclic references in the source lead to one copy.
 * Fixup_Scriptrefs is a second pass over the finished copy that points copied methods at the
 * copies of their bound selves. A VariableClone_Scope must be open while VariableClone_Value runs,
 * since it supplies the map.
 */
#include "Files/Function/Function_Misc_Clone.h"

#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Value/Array.h"
#include "Files/Value/ArrayLength.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/GCArrayThing.h"
#include "Files/Value/QxObjectBase.h"

namespace {

// Source array record or object -> the value of its copy. The copies are held by the copy being
// built; the map only points at them, so emptying it releases nothing.
typedef PtrHashMap<void, RValue> SourceMap;

// Null while no scope is open. Produce and the container copiers use it without a test.
SourceMap* g_SourceMap = nullptr;
int32_t g_LastMapCapacity = 0;

// The source map starts this small whatever depth a script asks for, and grows with what is copied.
constexpr int32_t kSourceMapBuckets = 64;
constexpr int32_t kDefaultDepth = 128;

const char* const kUnsupported =
    "variable_clone(): Trying to clone unsupported object type - object will only be shallow copied\n";

// One container being copied: the next element (counting down) or bucket (counting up) to copy, and
// the depth its members are copied with.
struct CloneFrame {
    // A frame has either the array pair or the object pair set and the other pair null; RunFrames
    // tells them apart by cloneArray. For an array next starts at length - 1, for an object at
    // bucket 0.
    RValueArray* sourceArray;
    RValueArray* cloneArray;
    QxObjectBase* sourceObject;
    QxObjectBase* cloneObject;
    int32_t next;
    int32_t depth;
};
typedef std::vector<CloneFrame> CloneStack;

// One container the fix-up walk is in.
struct FixupFrame {
    // One of array and object is set and the other is null, as in CloneFrame.
    RValueArray* array;
    QxObjectBase* object;
    int32_t next;
    int32_t depth;
};

// A copy of src into dst (which holds nothing), taking the reference the copy holds. A copied ptr
// value never owns its object.
void CopyValue(RValue* dst, const RValue* src) {
    dst->v64 = src->v64;
    dst->kind = src->kind;
    dst->flags = RValue_Kind(src) == VALUE_PTR ? (src->flags & ~RVALUE_FLAG_OWNED) : src->flags;
    // The raw bits are already in place; kinds that refer to something go through
    // RValue_CopyPayload as well, so that dst has a reference of its own.
    if (Kind_IsReference(src->kind)) RValue_CopyPayload(dst, src);
}

// The collector object a value refers to: an array's holder, an object, or null.
QxObjectBase* Referenced(const RValue* v) {
    switch (RValue_Kind(v)) {
    case VALUE_ARRAY:
        return v->pArray != nullptr ? v->pArray->m_pOwner : nullptr;
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
        return v->pObj;
    default:
        return nullptr;
    }
}

// Moves made (and the reference it holds) into dst, which holds nothing, inside container.
void Store(QxObjectBase* container, RValue* dst, const RValue* made) {
    *dst = *made;
    // The caller must not destroy made afterwards, since dst now owns its reference. The barrier
    // reports the new link from container to the collector, and an array is reported through its
    // holder.
    if (QxObjectBase* referenced = Referenced(made)) GC_WriteBarrier(container, referenced);
}

bool IsMethodValue(const RValue* v) {
    return RValue_Kind(v) == VALUE_OBJECT && v->pObj != nullptr && v->pObj->m_objectKind == OBJECT_KIND_METHOD;
}

void CopyMethodFields(CScriptRef* to, const CScriptRef* from) {
    to->m_pScript = from->m_pScript;
    to->m_pNativeFunction = from->m_pNativeFunction;
    to->m_pNativeObjectFunction = from->m_pNativeObjectFunction;
    to->m_pHasInstance = from->m_pHasInstance;
    to->m_pConstruct = from->m_pConstruct;
    to->m_nativeArgCount = from->m_nativeArgCount;
    to->m_getOwnProperty = from->m_getOwnProperty;
    to->m_deleteProperty = from->m_deleteProperty;
    to->m_defineOwnProperty = from->m_defineOwnProperty;
    // Only what the function is; the collector's own marks stay the new object's.
    constexpr uint32_t kCopiedFlags = OBJECT_FLAG_STRUCT | OBJECT_FLAG_CONSTRUCTOR;
    to->m_flags = (to->m_flags & ~kCopiedFlags) | (from->m_flags & kCopiedFlags);
    RValue_Assign(&to->m_capturedScope, &from->m_capturedScope);
    if (QxObjectBase* scope = Referenced(&to->m_capturedScope)) GC_WriteBarrier(to, scope);
    // This is still the source's bound self. Its copy may not exist yet, so Rebind swaps it once
    // everything has been copied.
    RValue_Assign(&to->m_boundSelf, &from->m_boundSelf);
    if (QxObjectBase* bound = Referenced(&to->m_boundSelf)) GC_WriteBarrier(to, bound);
    to->m_pConstructedPrototype = from->m_pConstructedPrototype;
    if (to->m_pConstructedPrototype != nullptr) GC_WriteBarrier(to, to->m_pConstructedPrototype);
}

void CloneArray(RValue* made, const RValue* src, int32_t depth, VariableCloneMaps* maps, CloneStack& stack) {
    RValueArray* source = src->pArray;
    RValueArray* copy = Array_Create();
    if (ArrayCopyOnWrite) copy->m_copyOwner = CurrentArrayOwner;
    made->pArray = copy;
    made->flags = src->flags;
    made->kind = VALUE_ARRAY;
    // Recorded before any element is copied, so an array that contains itself finds this copy
    // instead of being copied again without end.
    g_SourceMap->Insert(source, *made);
    maps->objects.Insert(source, copy);
    const int32_t length = source->m_length;
    // An empty source, or a resize that fails, leaves an empty copy and pushes no frame.
    if (length <= 0 || !Array_Resize(copy, length)) return;
    // Members get one level less. At depth 0 the array itself is new, but its members are produced
    // at depth -1, so arrays inside it are shared with the source.
    stack.push_back(CloneFrame{source, copy, nullptr, nullptr, length - 1, depth - 1});
}

void CloneObject(RValue* made, const RValue* src, int32_t depth, VariableCloneMaps* maps, CloneStack& stack) {
    QxObjectBase* source = src->pObj;
    if (source == nullptr) {
        QxError("variable_clone(): Trying to clone variable of object type but object pointer is null");
        g_MainConsole->Output("%s", kUnsupported);
        CopyValue(made, src);
        return;
    }
    switch (source->m_objectKind) {
    case OBJECT_KIND_PLAIN:
        made->pObj =
            QxObjectBase_Alloc(uint32_t(g_ObjectDefaultSlotCount), VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        made->kind = VALUE_OBJECT;
        QxStruct_Init(made);
        break;
    case OBJECT_KIND_METHOD:
        RValue_NewScriptRef(made);
        CopyMethodFields(static_cast<CScriptRef*>(made->pObj), static_cast<const CScriptRef*>(source));
        maps->clonedMethods.Insert(made->pObj, made->pObj);
        break;
    case OBJECT_KIND_PROTOTYPE:
        // If the error is ignored, made stays undefined and nothing is recorded in the maps.
        QxError("variable_clone(): Unable to clone a static structure");
        return;
    default:
        g_MainConsole->Output("%s", kUnsupported);
        CopyValue(made, src);
        return;
    }
    made->flags = src->flags;
    QxObjectBase* copy = made->pObj;
    // The copy shares the source's statics.
    copy->m_pClassName = source->m_pClassName;
    copy->m_pPrototype = source->m_pPrototype;
    if (copy->m_pPrototype != nullptr) GC_WriteBarrier(copy, copy->m_pPrototype);
    g_SourceMap->Insert(source, *made);
    maps->objects.Insert(source, copy);
    const VariableMap* members = source->m_pVariables;
    // Without members the copy is already complete, so no frame is needed.
    if (members == nullptr || members->Count() == 0) return;
    if (copy->m_pVariables == nullptr) {
        // Room for every member at once: the copy's map never rehashes while it fills.
        copy->m_pVariables = new VariableMap(members->Capacity());
        copy->m_mapTag = 0;
    }
    stack.push_back(CloneFrame{nullptr, nullptr, source, copy, 0, depth - 1});
}

// The copy of one value into made (undefined on entry); a container's members are left to the frame
// it pushes.
void Produce(RValue* made, const RValue* src, int32_t depth, VariableCloneMaps* maps, CloneStack& stack) {
    const int32_t kind = RValue_Kind(src);
    void* key = kind == VALUE_ARRAY ? static_cast<void*>(src->pArray)
                : kind == VALUE_OBJECT ? static_cast<void*>(src->pObj)
                                       : nullptr;
    // This lookup comes before the depth test, so a container that has been copied is replaced by
    // its copy even where the depth has run out. For an array holding the same inner array twice,
    // the element at index 1 is copied first and index 0 then receives that same copy.
    if (key != nullptr) {
        if (const RValue* earlier = g_SourceMap->Find(key)) {
            CopyValue(made, earlier);
            return;
        }
    }
    // Past the depth limit the value is taken as it is, so a container here is shared with the
    // source.
    if (depth < 0) {
        CopyValue(made, src);
        return;
    }
    switch (kind) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF:
        CopyValue(made, src);
        return;
    case VALUE_ARRAY:
        if (src->pArray == nullptr)
            CopyValue(made, src);
        else
            CloneArray(made, src, depth, maps, stack);
        return;
    case VALUE_OBJECT:
        CloneObject(made, src, depth, maps, stack);
        return;
    case VALUE_UNSET:
        QxError("variable_clone :: argument is unset");
        return;
    default:
        // Vectors, accessors, null and iterators are not copied.
        return;
    }
}

// Copies the members of the containers on the stack until it is empty.
void RunFrames(VariableCloneMaps* maps, CloneStack& stack) {
    while (!stack.empty()) {
        CloneFrame& frame = stack.back();
        // Taken by value because Produce can push a frame, and growing the vector would leave the
        // frame reference dangling. For the same reason next is advanced before Produce is called.
        const int32_t depth = frame.depth;
        RValue made;
        RValue_SetUndefined(&made);
        if (frame.cloneArray != nullptr) {
            if (frame.next < 0) {
                stack.pop_back();
                continue;
            }
            const int32_t i = frame.next--;
            RValueArray* copy = frame.cloneArray;
            // Produce may grow the stack: nothing of the frame is used after it.
            Produce(&made, &frame.sourceArray->m_pItems[i], depth, maps, stack);
            Store(copy->m_pOwner, &copy->m_pItems[i], &made);
            continue;
        }
        const VariableMap* members = frame.sourceObject->m_pVariables;
        int32_t bucket = frame.next;
        // Skips empty buckets, which have hash 0, and members whose value is unset, so the copy
        // gets no slot for those.
        while (bucket < members->Capacity() &&
               (members->Entries()[bucket].hash == 0 ||
                RValue_Kind(members->Entries()[bucket].value) == VALUE_UNSET))
            ++bucket;
        if (bucket >= members->Capacity()) {
            stack.pop_back();
            continue;
        }
        frame.next = bucket + 1;
        const VariableMap::Entry& entry = members->Entries()[bucket];
        const int32_t id = entry.key;
        QxObjectBase* copy = frame.cloneObject;
        Produce(&made, entry.value, depth, maps, stack);
        // The slot is looked up by key, not by bucket, since the copy's map may have another
        // layout. It may already hold a value, which is released first because Store overwrites
        // without releasing.
        RValue* slot = copy->GetOrCreateSlot(id);
        RValue_Destroy(slot);
        Store(copy, slot, &made);
    }
}

void Rebind(QxObjectBase* method, VariableCloneMaps* maps) {
    maps->visited.Insert(method, method);
    // Only methods made by this clone are changed. A method shared with the source, for example
    // one past the depth limit, keeps its bound self, as changing it would alter the source too.
    if (!maps->clonedMethods.Contains(method)) return;
    RValue& bound = static_cast<CScriptRef*>(method)->m_boundSelf;
    if (RValue_Kind(&bound) != VALUE_OBJECT || bound.pObj == nullptr) return;
    // A bound self that was not copied has no entry here, and the copied method stays bound to the
    // original.
    if (void** copy = maps->objects.Find(bound.pObj)) bound.pObj = static_cast<QxObjectBase*>(*copy);
    GC_WriteBarrier(method, bound.pObj);
}

void EnterFixup(const RValue* v, int32_t depth, VariableCloneMaps* maps, std::vector<FixupFrame>& stack) {
    // At depth 0 only the outermost container was new and its members were shared, so there is no
    // copied method in it to look for.
    if (depth <= 0) return;
    switch (RValue_Kind(v)) {
    case VALUE_ARRAY:
        if (v->pArray == nullptr) {
            QxError("Fixup_Scriptrefs: NULL array pointer");
            return;
        }
        if (maps->visited.Contains(v->pArray)) return;
        // Marked before its members are walked, so a cycle leading back here ends at the test
        // above.
        maps->visited.Insert(v->pArray, v->pArray);
        stack.push_back(FixupFrame{v->pArray, nullptr, v->pArray->m_length - 1, depth});
        return;
    case VALUE_OBJECT:
        if (v->pObj == nullptr) {
            QxError("Fixup_Scriptrefs: NULL object pointer");
            return;
        }
        if (maps->visited.Contains(v->pObj)) return;
        maps->visited.Insert(v->pObj, v->pObj);
        stack.push_back(FixupFrame{nullptr, v->pObj, 0, depth});
        return;
    default:
        return;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------

VariableClone_Scope::VariableClone_Scope() : m_saved(g_SourceMap), m_open(true) {
    // The outer map was saved by the initialiser, so a scope opened inside another works on a map
    // of its own and gives the outer one back when it closes.
    g_SourceMap = new SourceMap(kSourceMapBuckets);
}

// Restores the outer map even when the scope is left early; after an explicit Close this does
// nothing.
VariableClone_Scope::~VariableClone_Scope() {
    Close();
}

void VariableClone_Scope::Close() {
    if (!m_open) return;
    m_open = false;
    // Must be read before the map is deleted, as VariableClone_LastMapCapacity reports it
    // afterwards.
    g_LastMapCapacity = g_SourceMap->Capacity();
    delete g_SourceMap;
    g_SourceMap = static_cast<SourceMap*>(m_saved);
}

int32_t VariableClone_PendingEntries() {
    return g_SourceMap != nullptr ? g_SourceMap->Count() : 0;
}

int32_t VariableClone_LastMapCapacity() {
    return g_LastMapCapacity;
}

void VariableClone_Value(RValue* out, const RValue* source, int32_t depth, VariableCloneMaps* maps) {
    CloneStack stack;
    RValue made;
    RValue_SetUndefined(&made);
    Produce(&made, source, depth, maps, stack);
    // The old value is released only after Produce has returned. The new container goes into out
    // while still empty, so out already owns the copy that RunFrames fills.
    RValue_Destroy(out);
    *out = made;
    RunFrames(maps, stack);
}

// Runs after the whole copy is built, because a method can be copied before the object it is bound
// to. It needs only the maps filled by the clone, not g_SourceMap.
void Fixup_Scriptrefs(RValue* value, int32_t depth, VariableCloneMaps* maps) {
    std::vector<FixupFrame> stack;
    EnterFixup(value, depth, maps, stack);
    while (!stack.empty()) {
        FixupFrame& frame = stack.back();
        // Saved because EnterFixup may push a frame and move the one referred to here. The member
        // pointer leads into the container, not the stack, so it is unaffected.
        const int32_t level = frame.depth;
        const RValue* member = nullptr;
        if (frame.array != nullptr) {
            if (frame.next < 0 || frame.next >= frame.array->m_length) {
                stack.pop_back();
                continue;
            }
            member = &frame.array->m_pItems[frame.next--];
        } else {
            const VariableMap* members = frame.object->m_pVariables;
            int32_t bucket = frame.next;
            while (members != nullptr && bucket < members->Capacity() && members->Entries()[bucket].hash == 0)
                ++bucket;
            if (members == nullptr || bucket >= members->Capacity()) {
                stack.pop_back();
                continue;
            }
            frame.next = bucket + 1;
            member = members->Entries()[bucket].value;
        }
        // A method found as a member is rebound on the spot and its own members are not walked;
        // arrays and other objects are entered one level down.
        if (IsMethodValue(member))
            Rebind(member->pObj, maps);
        else
            EnterFixup(member, level - 1, maps, stack);
    }
}

void F_VariableClone(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 1) {
        QxError("variable_clone :: argument is unset");
        return;
    }
    int32_t depth = kDefaultDepth;
    if (argc >= 2) {
        depth = QxGetInt32(args, 1);
        // A negative depth counts as 0, so the outermost array or struct is still copied and not
        // merely shared.
        if (depth < 0) depth = 0;
    }
    VariableCloneMaps maps;
    VariableClone_Scope scope;
    VariableClone_Value(&result, &args[0], depth, &maps);
    // The fix-up does not use the source map, so it is freed first; maps has to outlive both
    // passes, as it carries the copied objects and methods from one to the other.
    scope.Close();
    Fixup_Scriptrefs(&result, depth, &maps);
}
