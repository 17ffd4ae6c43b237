#include "Files/Value/JS_Object.h"

#include <cstdlib>
#include <cstring>

#include "Files/Value/Array.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Code_Variable.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/GCArrayThing.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Value/ValueCalls.h"
#include "Files/Value/Value_Runtime.h"
#include "Platform/ImageText.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kJsObjectStaticMarkerId = 99999; // the virtual machine's marker member in static structs

QxObjectBase* s_objectPrototype = nullptr;
QxObjectBase* s_methodPrototype = nullptr;
QxObjectBase* s_instancePrototype = nullptr;

int32_t JsObjectKindOf(const RValue* v) {
    return v->kind & KIND_MASK;
}

bool IsAccessorProperty(const RValue* v) {
    return JsObjectKindOf(v) == VALUE_OBJECT && v->pObj != nullptr &&
           v->pObj->m_objectKind == OBJECT_KIND_ACCESSOR;
}

void SetUnset(RValue* out) {
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNSET;
}

QxObjectBase* JsObjectAsObject(CInstance* instance) {
    return reinterpret_cast<QxObjectBase*>(instance);
}

void JsObjectInstallDefaultHooks(QxObjectBase* object) {
    object->m_getOwnProperty = JS_DefaultGetOwnProperty;
    object->m_deleteProperty = JS_DefaultDelete;
    object->m_defineOwnProperty = JS_DefaultDefineOwnProperty;
}

// The member slot for an id: the slot-array entry when the object has one covering the id, else
// the map entry (null when absent).
RValue* MemberSlot(QxObjectBase* object, int32_t id) {
    if (object->m_pSlots != nullptr && id >= 0 && uint32_t(id) < object->m_numSlots)
        return &object->m_pSlots[id];
    return object->FindSlot(id);
}

double NumberOf(const RValue* v) {
    switch (JsObjectKindOf(v)) {
    case VALUE_REAL:
        return v->val;
    case VALUE_INT64:
        return double(v->v64);
    default: // int32, ref: the low 32 bits
        return double(v->v32);
    }
}

bool IsNumberKind(int32_t kind) {
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_REF;
}

bool SameText(const RValue* a, const RValue* b) {
    const char* x = RValue_StringText(a);
    const char* y = RValue_StringText(b);
    return strcmp(x != nullptr ? x : "", y != nullptr ? y : "") == 0;
}

// Same kind and same value, as the define routine compares them.
bool SameValue(const RValue* a, const RValue* b) {
    const int32_t kind = JsObjectKindOf(a);
    if (kind != JsObjectKindOf(b)) return false;
    if (IsNumberKind(kind)) return NumberOf(a) == NumberOf(b);
    switch (kind) {
    case VALUE_STRING:
        return SameText(a, b);
    case VALUE_UNDEFINED:
    case VALUE_NULL:
        return true;
    case VALUE_OBJECT:
        return a->pObj == b->pObj;
    default:
        return false;
    }
}

// The collected object a value refers to: an array's holder, or the object; null for other kinds.
QxObjectBase* ReferencedObject(const RValue* v) {
    if (JsObjectKindOf(v) == VALUE_ARRAY)
        return v->pArray != nullptr ? static_cast<QxObjectBase*>(v->pArray->m_pOwner) : nullptr;
    return v->pObj;
}

bool IsArgumentsObject(const QxObjectBase* object) {
    return object->m_pClassName != nullptr && strcmp(object->m_pClassName, "Arguments") == 0;
}

// The own member through the object's resolved get-property hook (unset when none).
void OwnMember(QxObjectBase* object, RValue* out, const char* name) {
    SetUnset(out);
    if (GetOwnPropertyHook hook = JS_ResolveGetOwnProperty(object)) hook(object, out, name);
}

// An accessor's getter or setter slot holds something callable or at least something: neither
// missing, unset nor undefined.
bool HasAccessorHalf(const RValue* property, int32_t half) {
    const RValue* slot = property->pObj->FindSlot(half);
    return slot != nullptr && slot->kind != VALUE_UNSET && JsObjectKindOf(slot) != VALUE_UNDEFINED;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Hooks

GetOwnPropertyHook JS_ResolveGetOwnProperty(const QxObjectBase* object) {
    for (const QxObjectBase* o = object; o != nullptr; o = o->m_pPrototype)
        if (o->m_getOwnProperty != nullptr) return o->m_getOwnProperty;
    return nullptr;
}

DeletePropertyHook JS_ResolveDelete(const QxObjectBase* object) {
    for (const QxObjectBase* o = object; o != nullptr; o = o->m_pPrototype)
        if (o->m_deleteProperty != nullptr) return o->m_deleteProperty;
    return nullptr;
}

DefineOwnPropertyHook JS_ResolveDefineOwnProperty(const QxObjectBase* object) {
    for (const QxObjectBase* o = object; o != nullptr; o = o->m_pPrototype)
        if (o->m_defineOwnProperty != nullptr) return o->m_defineOwnProperty;
    return nullptr;
}

void JS_DefaultGetOwnProperty(QxObjectBase* object, RValue* out, const char* name) {
    SetUnset(out);
    if (object->m_pVariables == nullptr) return;
    const RValue* slot = object->FindSlot(Code_Variable_FindOrAdd(name));
    if (slot != nullptr) *out = *slot;
}

void JS_GetOwnProperty(QxObjectBase* object, RValue* out, const char* name) {
    OwnMember(object, out, name);
}

void JS_GetProperty(QxObjectBase* object, RValue* out, const char* name) {
    SetUnset(out);
    for (QxObjectBase* o = object; o != nullptr; o = o->m_pPrototype) {
        GetOwnPropertyHook hook = JS_ResolveGetOwnProperty(o);
        if (hook == nullptr) continue;
        hook(o, out, name);
        if (out->kind != VALUE_UNSET) return;
    }
}

bool JS_HasProperty(QxObjectBase* object, const char* name) {
    RValue found;
    JS_GetProperty(object, &found, name);
    return found.kind != VALUE_UNSET;
}

void JS_DefaultDelete(QxObjectBase* object, RValue* out, const char* name, bool strict) {
    auto answer = [out](bool b) {
        out->val = b ? 1.0 : 0.0;
        out->flags = 0;
        out->kind = VALUE_BOOL;
    };
    const bool digits = name[0] != '\0' && strspn(name, "0123456789") == strlen(name);
    if (digits && object->m_pClassName != nullptr && strcmp(object->m_pClassName, "Arguments") == 0) {
        const RValue* itemsSlot = object->FindSlot(1);
        QxObjectBase* items =
            itemsSlot != nullptr && JsObjectKindOf(itemsSlot) == VALUE_OBJECT ? itemsSlot->pObj : nullptr;
        const int32_t index = atoi(name);
        if (items == nullptr || index < 0 || uint32_t(index) >= items->m_numSlots) {
            answer(false);
            return;
        }
        RValue* element = items->GetOrCreateSlotById(index);
        if (Kind_IsObjectLike(element->kind)) GC_NoteReferenceCleared(ReferencedObject(element));
        RValue_Destroy(element);
        RValue_SetUndefined(element);
        answer(true);
        return;
    }
    const int32_t id = Code_Variable_Find(name);
    RValue* member = id >= 0 ? MemberSlot(object, id) : nullptr;
    if (member == nullptr || member->kind == VALUE_UNSET) {
        answer(true);
        return;
    }
    if ((member->flags & PROPERTY_CONFIGURABLE) == 0) {
        if (strict) QxError("Trying to delete a non-configurable variable in a strict mode script.");
        answer(false);
        return;
    }
    if (Kind_IsObjectLike(member->kind)) GC_NoteReferenceCleared(ReferencedObject(member));
    RValue_Destroy(member);
    RValue_SetUndefined(member);
    member->kind = VALUE_UNSET;
    answer(true);
}

int32_t JS_DefaultDefineOwnProperty(QxObjectBase* object, const char* name, RValue* property,
                                    bool throwFlag) {
    const int32_t refused = throwFlag ? 2 : 0;
    GCWriteContextScope context(object);

    RValue current;
    SetUnset(&current);
    if (GetOwnPropertyHook hook = JS_ResolveGetOwnProperty(object)) hook(object, &current, name);

    const int32_t currentKind = JsObjectKindOf(&current);
    if (current.kind == VALUE_UNSET || currentKind == VALUE_UNDEFINED) {
        if (!object->IsExtensible()) return refused;
        const int32_t id = Code_Variable_FindOrAdd(name);
        if (id < 0) return 1;
        RValue_Assign(object->GetOrCreateSlotById(id), property);
        return 1;
    }
    if (property->kind == VALUE_UNSET) return 1;
    if (SameValue(&current, property) && current.flags == property->flags) return 1;

    const int32_t c = current.flags;
    int32_t d = property->flags;
    if ((c & PROPERTY_CONFIGURABLE) == 0) {
        if ((d & PROPERTY_CONFIGURABLE) != 0) return refused;
        if ((d & PROPERTY_ENUMERABLE) != 0 && (c & PROPERTY_ENUMERABLE) != (d & PROPERTY_ENUMERABLE))
            return refused;
    }
    const bool currentAccessor = IsAccessorProperty(&current);
    const bool newAccessor = IsAccessorProperty(property);
    if (currentAccessor != newAccessor) {
        if ((c & PROPERTY_CONFIGURABLE) == 0) return refused;
        d &= c | int32_t(0xFFFFFFFC);
    } else if (currentAccessor) {
        QxError("these are both accessors i guess??");
    } else if ((c & (PROPERTY_WRITABLE | PROPERTY_CONFIGURABLE)) == 0) {
        if ((d & PROPERTY_WRITABLE) != 0) return refused;
        if (currentKind != JsObjectKindOf(property)) return refused;
        if (IsNumberKind(currentKind)) {
            if (NumberOf(&current) != NumberOf(property)) return refused;
        } else if (currentKind == VALUE_STRING) {
            if (!SameText(&current, property)) return refused;
        } else if (currentKind == VALUE_OBJECT) {
            if (current.pObj != property->pObj) return refused;
        } else if (currentKind != VALUE_UNDEFINED && currentKind != VALUE_NULL) {
            return refused;
        }
    }

    const int32_t id = Code_Variable_Find(name);
    if (id < 0) {
        object->AddRValue(name, property, d);
        return 1;
    }
    RValue* slot = object->GetOrCreateSlotById(id);
    RValue_Assign(slot, property);
    slot->flags = d;
    return 1;
}

int32_t JS_DefineOwnProperty(QxObjectBase* object, const char* name, RValue* property, bool throwFlag) {
    if (DefineOwnPropertyHook hook = JS_ResolveDefineOwnProperty(object))
        return hook(object, name, property, throwFlag);
    return JS_DefaultDefineOwnProperty(object, name, property, throwFlag);
}

// ---------------------------------------------------------------------------------------------
// Reads and assignment as scripts see them

namespace {

// Where a struct's own member was last found by name. Reads name the same few members of the same
// objects over and over with the same texts (the code's constants), and a hit saves both the name's
// lookup and the map's. An entry answers only for its object while no member of any object has moved
// since it was made (the member epoch, which the dispatch loop's method call sites trust the same
// way), only while the text at the name's address is still the one it was made for (a freed text's
// address may come to hold another name; a name compiled into the program's read-only image cannot
// change, so its address alone is checked); a change of the name tables, under which the name may
// stand for another member, moves the epoch too (VariableNames_Changed). Objects
// with a slot array and instances are left to the lookup, as the call sites leave them. Short names
// only.
constexpr int32_t kOwnMemberBits = 5;
constexpr size_t kOwnMemberText = 24;
struct OwnMemberSite {
    const char* name = nullptr;
    QxObjectBase* object = nullptr;
    RValue* slot = nullptr;
    uint64_t epoch = 0;
    bool fixedText = false; // the name lies in the program's read-only image
    char text[kOwnMemberText] = {};
};
OwnMemberSite s_ownMemberSites[1 << kOwnMemberBits];

OwnMemberSite& OwnMemberSiteOf(const char* name) {
    const uint64_t bits = uint64_t(reinterpret_cast<uintptr_t>(name)) >> 3;
    return s_ownMemberSites[(bits * 0x9E3779B97F4A7C15ull) >> (64 - kOwnMemberBits)];
}

// Whether name holds exactly the text (read only as far as they agree).
bool SameSiteText(const char* name, const char* text) {
    for (size_t k = 0;; ++k) {
        if (name[k] != text[k]) return false;
        if (text[k] == '\0') return true;
    }
}

// JS_DefaultGetOwnProperty's slot for the member (null when the object has none), remembered in the
// name's site when the object may be. The epoch is read before the lookup, so that a move during it
// leaves the site stale rather than trusted.
[[gnu::noinline]] RValue* FindOwnMemberSlot(QxObjectBase* object, const char* name, OwnMemberSite& site) {
    if (object->m_pVariables == nullptr) return nullptr;
    const uint64_t epoch = ObjectMembers_Epoch();
    RValue* slot = object->FindSlot(Code_Variable_FindOrAdd(name));
    if (slot == nullptr || object->m_pSlots != nullptr || object->m_objectKind == OBJECT_KIND_INSTANCE)
        return slot;
    const size_t length = strlen(name);
    if (length >= kOwnMemberText) return slot;
    memcpy(site.text, name, length + 1);
    site.name = name;
    site.object = object;
    site.slot = slot;
    site.epoch = epoch;
    site.fixedText = Platform_InReadOnlyImage(name);
    return slot;
}

// Whether the name's site still holds the object's slot of the member: the same name and object,
// and no member moved nor the name tables changed since it was remembered.
[[gnu::always_inline]] inline bool SiteHolds(const OwnMemberSite& site, QxObjectBase* object, const char* name) {
    return site.name == name && site.object == object && site.epoch == ObjectMembers_Epoch() &&
           (site.fixedText || SameSiteText(name, site.text));
}

// The object's own slot of the member as JS_DefaultGetOwnProperty would find it (null when none).
[[gnu::always_inline]] inline RValue* OwnMemberSlot(QxObjectBase* object, const char* name) {
    OwnMemberSite& site = OwnMemberSiteOf(name);
    if (__builtin_expect(SiteHolds(site, object, name), true)) return site.slot;
    return FindOwnMemberSlot(object, name, site);
}

} // namespace

namespace {

// Struct_GetPropertyFromChain's every case (the one below included, found again).
[[gnu::noinline]] void GetPropertyFromChain(QxObjectBase* object, RValue* out, const char* name) {
    // (An object value holds no count to release: a method read again and again has nothing to let go.)
    if ((out->kind & KIND_MASK) != VALUE_OBJECT) RValue_Destroy(out);
    if (object->m_getOwnProperty == JS_DefaultGetOwnProperty) {
        // The commonest read, a struct's own member through the default hook, made here; a member
        // it does not have is looked for from its prototype on, as JS_GetProperty would go on.
        if (const RValue* slot = OwnMemberSlot(object, name); slot != nullptr)
            *out = *slot;
        else
            SetUnset(out);
        if (out->kind == VALUE_UNSET) JS_GetProperty(object->m_pPrototype, out, name);
    } else {
        JS_GetProperty(object, out, name);
    }
    if (IsAccessorProperty(out)) {
        const RValue property = *out;
        RValue_SetUndefined(out);
        if (HasAccessorHalf(&property, 0) && g_ValueCalls.accessorGet != nullptr)
            g_ValueCalls.accessorGet(object, out, &property);
        return;
    }
    // The hooks lend their copies: the reader gets a reference of its own. (An object value, the
    // method a call reads, only needs the collector told: RValue_CopyPayload's object case in place.)
    if ((out->kind & KIND_MASK) == VALUE_OBJECT) {
        if (out->pObj != nullptr) GC_WriteBarrierInContext(out->pObj);
        return;
    }
    RValue_CopyPayload(out, out);
}

} // namespace

void Struct_GetPropertyFromChain(QxObjectBase* object, RValue* out, const char* name) {
    // A method read again and again into the same value: an object value over an object value, the
    // struct's own member through the default hook, its slot remembered. Read as the general road
    // reads it, with nothing for that road to keep in registers.
    if ((out->kind & KIND_MASK) == VALUE_OBJECT && object->m_getOwnProperty == JS_DefaultGetOwnProperty) {
        const OwnMemberSite& site = OwnMemberSiteOf(name);
        // (The slot is read with the rest of the site, trusted only once the site holds.)
        const RValue* const slot = site.slot;
        if (SiteHolds(site, object, name) && slot != nullptr && (slot->kind & KIND_MASK) == VALUE_OBJECT) {
            QxObjectBase* const member = slot->pObj;
            if (member == nullptr || member->m_objectKind != OBJECT_KIND_ACCESSOR) {
                *out = *slot;
                if (member != nullptr) GC_WriteBarrierInContext(member);
                return;
            }
        }
    }
    GetPropertyFromChain(object, out, name);
}

bool JS_CanPut(QxObjectBase* object, const char* name) {
    RValue own;
    OwnMember(object, &own, name);
    if (own.kind != VALUE_UNSET && JsObjectKindOf(&own) != VALUE_UNDEFINED) {
        if (IsAccessorProperty(&own)) return HasAccessorHalf(&own, 1);
        return (own.flags & PROPERTY_WRITABLE) != 0;
    }
    if (object->m_pPrototype == nullptr) return object->IsExtensible();
    RValue found;
    JS_GetProperty(object, &found, name);
    if (found.kind == VALUE_UNSET || JsObjectKindOf(&found) == VALUE_UNDEFINED || IsAccessorProperty(&found))
        return object->IsExtensible();
    return (found.flags & PROPERTY_WRITABLE) != 0;
}

void Struct_SetProperty(QxObjectBase* object, const RValue* value, const char* name, bool throwFlag) {
    if (!JS_CanPut(object, name)) {
        if (throwFlag) QxError("NoMessage");
        return;
    }
    RValue own;
    OwnMember(object, &own, name);
    if (own.kind != VALUE_UNSET && !IsAccessorProperty(&own)) {
        RValue property = *value;
        property.flags = own.flags;
        if (IsArgumentsObject(object) && g_ValueCalls.argumentsDefine != nullptr)
            g_ValueCalls.argumentsDefine(object, &property, name);
        else if (IsArgumentsObject(object))
            JS_DefineOwnProperty(object, name, &property, false);
        else
            JS_DefineOwnProperty(object, name, &property, throwFlag);
        return;
    }
    RValue found;
    JS_GetProperty(object, &found, name);
    if (IsAccessorProperty(&found)) {
        if (g_ValueCalls.accessorSet != nullptr) g_ValueCalls.accessorSet(object, value, &found);
        return;
    }
    RValue property = *value;
    property.flags = PROPERTY_DEFAULT;
    JS_DefineOwnProperty(object, name, &property, throwFlag);
}

// ---------------------------------------------------------------------------------------------
// Prototypes, structs and native functions

QxObjectBase* JS_CreateObjectPrototype() {
    QxObjectBase* prototype =
        QxObjectBase_Alloc(uint32_t(g_ObjectDefaultSlotCount), VALUE_UNSET, OBJECT_KIND_PROTOTYPE, false);
    prototype->m_pPrototype = nullptr;
    prototype->m_pClassName = "Object";
    prototype->m_flags |= OBJECT_FLAG_STRUCT;
    JsObjectInstallDefaultHooks(prototype);
    GC_AddRoot(prototype);
    prototype->AddObject("toString", JS_NewNativeFunction(JS_StructToString, 0, false), PROPERTY_INTERNAL);
    return prototype;
}

QxObjectBase* JS_GetObjectPrototype() {
    if (s_objectPrototype == nullptr) s_objectPrototype = JS_CreateObjectPrototype();
    return s_objectPrototype;
}

void JS_NewObject(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int32_t /*argc*/,
                  RValue* /*args*/) {
    QxObjectBase* prototype = JS_GetObjectPrototype();
    RValue_Destroy(&result);
    RValue_NewObject(&result);
    QxObjectBase* object = result.pObj;
    object->m_pPrototype = prototype;
    GC_WriteBarrier(object, prototype);
    object->m_pClassName = "Object";
    object->m_flags |= OBJECT_FLAG_STRUCT;
    JsObjectInstallDefaultHooks(object);
}

CScriptRef* JS_NewNativeFunction(BuiltinFunction routine, int32_t length, bool constructible) {
    RValue value;
    RValue_NewScriptRef(&value);
    auto* function = static_cast<CScriptRef*>(value.pObj);
    function->m_pPrototype = ScriptMethod_GetPrototype();
    GC_WriteBarrier(function, function->m_pPrototype);
    function->m_pClassName = "Function";
    function->m_flags |= OBJECT_FLAG_STRUCT;
    JsObjectInstallDefaultHooks(function);
    function->m_pNativeFunction = routine;
    function->m_pHasInstance = JS_FunctionHasInstance;
    function->m_pConstruct = constructible ? JS_NewObject : nullptr;
    function->AddReal("length", double(length), 0);
    return function;
}

QxObjectBase* ScriptMethod_GetPrototype() {
    if (s_methodPrototype != nullptr) return s_methodPrototype;
    QxObjectBase* prototype =
        QxObjectBase_Alloc(uint32_t(g_ObjectDefaultSlotCount), VALUE_UNSET, OBJECT_KIND_PROTOTYPE, false);
    prototype->m_pPrototype = nullptr;
    prototype->m_pClassName = "[[Method]]";
    prototype->m_flags |= OBJECT_FLAG_STRUCT;
    prototype->m_getOwnProperty = JS_DefaultGetOwnProperty;
    GC_AddRoot(prototype);
    // Stored before its "toString" is made: that function object takes this prototype.
    s_methodPrototype = prototype;
    prototype->AddObject("toString", JS_NewNativeFunction(JS_StructToString, 0, false), PROPERTY_INTERNAL);
    return prototype;
}

QxObjectBase* Instance_GetPrototype() {
    if (s_instancePrototype != nullptr) return s_instancePrototype;
    QxObjectBase* prototype =
        QxObjectBase_Alloc(uint32_t(g_ObjectDefaultSlotCount), VALUE_UNSET, OBJECT_KIND_PROTOTYPE, false);
    prototype->m_pPrototype = nullptr;
    prototype->m_pClassName = "[[Instance]]";
    prototype->m_flags |= OBJECT_FLAG_STRUCT;
    prototype->m_getOwnProperty = JS_DefaultGetOwnProperty;
    GC_AddRoot(prototype);
    s_instancePrototype = prototype;
    return prototype;
}

bool JS_IsFunctionObject(const QxObjectBase* object) {
    return object != nullptr && object->m_objectKind == OBJECT_KIND_METHOD;
}

int32_t JS_FunctionHasInstance(QxObjectBase* function, const RValue* value) {
    if (JsObjectKindOf(value) != VALUE_OBJECT) return 0;
    const RValue* slot = function->GetOrCreateSlot(0);
    if (JsObjectKindOf(slot) != VALUE_OBJECT) return 2;
    const QxObjectBase* wanted = slot->pObj;
    if (value->pObj == nullptr) return 0;
    for (const QxObjectBase* p = value->pObj->m_pPrototype; p != nullptr; p = p->m_pPrototype)
        if (p == wanted) return 1;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Text form of a struct

namespace {

// The text being built: a zero-terminated buffer in the form RValue_ToText appends to. It starts at
// 4 bytes and grows to 3/2 of its capacity, or of the length needed when that is more.
struct StructText {
    char* start;
    char* cursor;
    int32_t capacity;

    StructText() : start(static_cast<char*>(QX_MALLOC(4))), cursor(start), capacity(4) { *start = '\0'; }
    ~StructText() { QX_FREE(start); }
    StructText(const StructText&) = delete;
    StructText& operator=(const StructText&) = delete;

    void Append(const char* text) {
        const int64_t used = cursor - start;
        const int64_t n = int64_t(strlen(text));
        if (used + n + 1 > capacity) {
            int64_t grown = int64_t(capacity) * 3 / 2;
            if (grown < used + n + 1) grown = (used + n + 1) * 3 / 2;
            start = static_cast<char*>(QX_REALLOC(start, uint64_t(grown)));
            capacity = int32_t(grown);
            cursor = start + used;
        }
        memcpy(cursor, text, size_t(n) + 1);
        cursor += n;
    }
};

bool IsInternalName(const char* name) {
    return name != nullptr && name[0] == '@' && name[1] == '@';
}

// Writes one member: separator, name, " : ", then its value (read as a whole value, which runs a
// native property's getter) or the recursion warning.
void AppendMember(StructText& text, bool& first, const char* name, RValue* slot, QxObjectBase* self) {
    if (!first) text.Append(", ");
    first = false;
    text.Append(name);
    text.Append(" : ");
    if (JsObjectKindOf(slot) == VALUE_UNDEFINED) {
        text.Append("undefined");
        return;
    }
    if (JsObjectKindOf(slot) == VALUE_OBJECT && slot->pObj != nullptr && ToTextGuard_Contains(slot->pObj)) {
        text.Append("\"Warning: recursive struct found\"");
        return;
    }
    RValue value;
    RValue_SetUndefined(&value);
    struct Restore {
        RValue* value;
        ~Restore() {
            --g_ToTextDepth;
            RValue_Destroy(value);
        }
    } restore{&value};
    ++g_ToTextDepth;
    RValue_GetIndexed(&value, slot, self, ARRAY_INDEX_NONE, false, false);
    RValue_ToText(text.cursor, text.start, text.capacity, &value);
}

} // namespace

void JS_StructToString(RValue& result, CInstance* self, CInstance* /*other*/, int32_t /*argc*/,
                       RValue* /*args*/) {
    QxObjectBase* object = JsObjectAsObject(self);
    StructText text;
    text.Append("{ ");
    if (object != nullptr) {
        // The struct is in the guard while its members are written, so a member that leads back to
        // it is written as a warning rather than converted again.
        Json_PushVisited(object);
        struct Pop {
            QxObjectBase* object;
            ~Pop() { Json_PopVisited(object); }
        } pop{object};
        bool first = true;
        if (object->m_pVariables != nullptr) {
            // Members are visited by index: converting one may run script code that adds members.
            for (int32_t i = 0; i < object->m_pVariables->Capacity(); ++i) {
                const VariableMap::Entry& e = object->m_pVariables->Entries()[i];
                if (e.hash == 0 || e.value->kind == VALUE_UNSET || e.key == kJsObjectStaticMarkerId) continue;
                const char* name = Code_Variable_GetName(e.key);
                if (IsInternalName(name)) continue;
                AppendMember(text, first, name, e.value, object);
            }
        }
        for (QxObjectBase* p = object->m_pPrototype; p != nullptr; p = p->m_pPrototype) {
            if (p->m_pVariables == nullptr) continue;
            for (int32_t i = 0; i < p->m_pVariables->Capacity(); ++i) {
                const VariableMap::Entry& e = p->m_pVariables->Entries()[i];
                if (e.hash == 0) continue;
                RValue* slot = e.value;
                if (JsObjectKindOf(slot) != VALUE_OBJECT || slot->pObj == nullptr ||
                    slot->pObj->m_objectKind != OBJECT_KIND_PROPERTY)
                    continue;
                const char* name = Code_Variable_GetName(e.key);
                if (IsInternalName(name)) continue;
                AppendMember(text, first, name, slot, object);
            }
        }
    }
    text.Append(" }");
    RValue_Destroy(&result);
    QxCreateString(&result, text.start);
}

void QxStruct_ForgetSharedPrototype();
void QxStruct_ForgetSharedPrototypeIf(const QxObjectBase* prototype);

void JS_ForgetSharedPrototype(const QxObjectBase* prototype) {
    if (prototype == s_objectPrototype) s_objectPrototype = nullptr;
    if (prototype == s_methodPrototype) s_methodPrototype = nullptr;
    if (prototype == s_instancePrototype) s_instancePrototype = nullptr;
    QxStruct_ForgetSharedPrototypeIf(prototype);
}

void JS_ForgetSharedPrototypes() {
    s_objectPrototype = nullptr;
    s_methodPrototype = nullptr;
    s_instancePrototype = nullptr;
    Value_ForgetMethodCache();
    QxStruct_ForgetSharedPrototype();
}
