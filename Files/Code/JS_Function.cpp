#include "Files/Code/JS_Function.h"

#include <cstring>

#include "Files/Code/CCode.h"
#include "Files/Code/Exception.h"
#include "Files/Code/JS_Exception.h"
#include "Files/Code/ProfilerMarks.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Value/Array.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Code_Variable.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/GC.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Code/ScriptTable.h"
#include "Platform/MemoryManager.h"

int32_t g_JSConstructorCounter = 0;

namespace {

// A call never takes more arguments than an instruction can pass: a larger "length" (a script may
// assign any number to it) is cut to this rather than padded into a huge block.
constexpr int32_t kMaxArguments = 0xFFFF;

CInstance* JsFunctionAsInstance(QxObjectBase* object) {
    return reinterpret_cast<CInstance*>(object);
}

int32_t JsFunctionKindOf(const RValue* v) {
    return v->kind & KIND_MASK;
}

// A "length" payload as an argument count: 0 for none, negatives and NaN, at most kMaxArguments.
int32_t LengthCount(double length) {
    if (!(length > 0.0)) return 0;
    if (length >= double(kMaxArguments)) return kMaxArguments;
    return int32_t(length);
}

// The function's own "length" member as a count (the id is looked up once); 0 without one. A
// function with no members has none: the name is not looked up.
int32_t FunctionObjectLength(CScriptRef* function) {
    if (function->m_pVariables == nullptr || function->m_pVariables->Count() == 0) return 0;
    static JSVariableIdCache cache;
    const int32_t id = JS_CachedVariableId(&cache, "length");
    if (id < 0) return 0;
    const RValue* slot = function->FindSlot(id);
    if (slot == nullptr) return 0;
    switch (JsFunctionKindOf(slot)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return LengthCount(slot->val);
    case VALUE_INT32:
        return LengthCount(double(slot->v32));
    case VALUE_INT64:
        return LengthCount(double(slot->v64));
    default:
        return 0;
    }
}

// The items object of an "Arguments" object, null when it has none.
QxObjectBase* ItemsOf(QxObjectBase* arguments) {
    const RValue* slot = arguments->FindSlot(ARGUMENTS_ITEMS_SLOT);
    return slot != nullptr && JsFunctionKindOf(slot) == VALUE_OBJECT ? slot->pObj : nullptr;
}

// A name made only of the digits 0 to 9 (the empty name included) as an index; false for any other
// name and for an index beyond int32.
bool ItemIndex(const char* name, int32_t* index) {
    int64_t n = 0;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        n = n * 10 + (*c - '0');
        if (n > INT32_MAX) return false;
    }
    *index = int32_t(n);
    return true;
}

// Runs the code of a function's script with this self and other, the way every call of a function
// object runs it: a Locals object of its own (scoped by the captured scope), the arguments padded
// to the function's "length", the "Arguments" object when the code asks for one.
void RunScript(QxObjectBase* self, QxObjectBase* other, RValue* result, CScriptRef* function, int32_t argc,
               RValue* args) {
    CCode* code = function->m_pScript->m_pCode;
    if (code == nullptr || code->m_pVM == nullptr) return;
    const int32_t flags = code->m_codeFlags;
    const bool usesArguments = (flags & CODE_FLAG_USES_ARGUMENTS) != 0;
    int32_t localsCount = code->m_localsCount;
    if (usesArguments && localsCount <= LOCALS_ARGUMENTS_SLOT) localsCount = LOCALS_ARGUMENTS_SLOT + 1;
    QxObjectBase* locals = Code_CreateLocals(localsCount);
    if (locals != nullptr && function->m_capturedScope.kind == VALUE_OBJECT)
        locals->m_pPrev = function->m_capturedScope.pObj;
    // The Locals object goes at once however the call ends, unless the code keeps it or an
    // "Arguments" object (which may outlive the call) hangs from it: then the collector takes it.
    struct LocalsRelease {
        QxObjectBase* locals;
        bool keep;
        ~LocalsRelease() {
            if (!keep) Code_FreeLocals(locals);
        }
    } localsRelease{locals, (flags & (CODE_FLAG_KEEPS_LOCALS | CODE_FLAG_USES_ARGUMENTS)) != 0};

    const int32_t length = FunctionObjectLength(function);
    const int32_t m = length > argc ? length : argc;
    // Missing arguments are padded in a block of the call's own; the caller's values are lent to it
    // bit for bit and go back when the call returns.
    struct Padding {
        RValue* block = nullptr;
        ~Padding() { QX_FREE(block); }
    } padding;
    RValue* callArgs = args;
    if (m > argc) {
        padding.block = static_cast<RValue*>(QX_CALLOC(uint64_t(m) * sizeof(RValue)));
        if (argc > 0) memcpy(static_cast<void*>(padding.block), args, size_t(argc) * sizeof(RValue));
        for (int32_t i = argc; i < m; ++i) RValue_SetUndefined(&padding.block[i]);
        callArgs = padding.block;
    }
    if (usesArguments) JS_AttachArgumentsObject(locals, function, m, callArgs);
    {
        ProfilerMarkScope mark(PROFILER_SCRIPT, code->m_index);
        VM::Exec(code, JsFunctionAsInstance(self), JsFunctionAsInstance(other), result, locals, m, callArgs);
    }
    if (padding.block != nullptr) {
        if (argc > 0) memcpy(static_cast<void*>(args), padding.block, size_t(argc) * sizeof(RValue));
        for (int32_t i = argc; i < m; ++i) RValue_Destroy(&padding.block[i]);
    }
}

// The code of a function whose call RunScript would run with nothing but the virtual machine's own
// entry: a script with bytecode that keeps no Locals object past the call and asks for no
// "Arguments" object, whose locals need no scope link (no captured scope, or no locals to hang it
// from), called with at least its "length" arguments. Such a call hands the entry no Locals object:
// the entry keeps the locals in its local values and makes the object only if something asks for
// it, which then has no scope link either. Null for any other function.
// (PlainCodeOf: the same for a function with no members of its own, which has no "length" to look up.)
[[gnu::always_inline]] inline CCode* PlainCodeOf(CScriptRef* function) {
    const CScript* script = function->m_pScript;
    CCode* code = script != nullptr ? script->m_pCode : nullptr;
    if (code == nullptr || code->m_pVM == nullptr) return nullptr;
    if ((code->m_codeFlags & (CODE_FLAG_KEEPS_LOCALS | CODE_FLAG_USES_ARGUMENTS)) != 0) return nullptr;
    if (code->m_localsCount > 0 && function->m_capturedScope.kind == VALUE_OBJECT) return nullptr;
    return code;
}
CCode* PlainScriptCode(CScriptRef* function, int32_t argc) {
    CCode* code = PlainCodeOf(function);
    if (code == nullptr) return nullptr;
    if (function->m_pVariables != nullptr && function->m_pVariables->Count() != 0 &&
        FunctionObjectLength(function) > argc)
        return nullptr;
    return code;
}

// A routine named by a function object's "[[Call_Cpp_Builtin]]" member: (self, other, value).
typedef void (*CppAccessorRoutine)(CInstance* self, CInstance* other, RValue* value);

// Calls one half of an accessor with self as self and other: the getter with no argument into
// result, the setter with value as its argument.
void CallAccessorHalf(QxObjectBase* self, CScriptRef* function, RValue* result, RValue* value) {
    const int32_t argc = value != nullptr ? 1 : 0;
    if (function->m_pScript != nullptr) {
        GCWriteContextScope context(self);
        RunScript(self, self, result, function, argc, value);
    } else if (function->m_pNativeFunction != nullptr) {
        // A getter is entered with no argument block at all: a builtin used as one reads padding.
        BuiltinArgs padded(function->m_nativeArgCount, argc, value);
        function->m_pNativeFunction(*result, JsFunctionAsInstance(self), JsFunctionAsInstance(self), argc,
                                    padded.Get());
    } else {
        const RValue* routine = function->FindVariable("[[Call_Cpp_Builtin]]");
        if (routine == nullptr || JsFunctionKindOf(routine) != VALUE_PTR || routine->ptr == nullptr) return;
        reinterpret_cast<CppAccessorRoutine>(routine->ptr)(JsFunctionAsInstance(self), nullptr,
                                                           value != nullptr ? value : result);
    }
}

// The function object in an accessor's getter (0) or setter (1) slot. *missing: the slot is unset.
CScriptRef* AccessorHalf(const RValue* property, int32_t half, bool* missing) {
    const RValue* slot = property->pObj->FindSlot(half);
    *missing = slot == nullptr || slot->kind == VALUE_UNSET;
    if (*missing) return nullptr;
    const int32_t kind = JsFunctionKindOf(slot);
    if ((kind != VALUE_ACCESSOR && kind != VALUE_OBJECT) || slot->pObj == nullptr ||
        slot->pObj->m_objectKind != OBJECT_KIND_METHOD)
        return nullptr;
    return static_cast<CScriptRef*>(slot->pObj);
}

bool IsAccessorProperty(const RValue* v) {
    return JsFunctionKindOf(v) == VALUE_OBJECT && v->pObj != nullptr &&
           v->pObj->m_objectKind == OBJECT_KIND_ACCESSOR;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Calls

int32_t JS_CachedVariableId(JSVariableIdCache* cache, const char* name) {
    if (cache->id >= 0 && cache->serial == g_VariableNamesSerial) return cache->id;
    cache->id = Code_Variable_Find(name);
    cache->serial = g_VariableNamesSerial;
    return cache->id;
}

int32_t Method_Invoke(QxObjectBase* self, QxObjectBase* other, RValue* result, CScriptRef* function,
                      int32_t argc, RValue* args) {
    if (argc < 0 || args == nullptr) argc = 0;
    // A script compiled ahead of time has no bytecode: its function takes the arguments the way a
    // native object routine does.
    const CScript* script = function->m_pScript;
    const ScriptFunction compiled =
        script != nullptr && script->m_pCode == nullptr && script->m_pCompiledFunction != nullptr
            ? script->m_pCompiledFunction->m_pFunction
            : nullptr;
    const ScriptFunction routine = compiled != nullptr ? compiled : function->m_pNativeObjectFunction;
    if (script != nullptr && compiled == nullptr) {
        RunScript(self, other, result, function, argc, args);
    } else if (compiled == nullptr && function->m_pNativeFunction != nullptr) {
        GCWriteContextScope context(self);
        BuiltinArgs padded(function->m_nativeArgCount, argc, args);
        function->m_pNativeFunction(*result, JsFunctionAsInstance(self), JsFunctionAsInstance(other), argc,
                                    padded.Get());
    } else if (routine != nullptr) {
        GCWriteContextScope context(self);
        RValue* local[16];
        struct Pointers {
            RValue** list;
            RValue** local;
            ~Pointers() {
                if (list != local) QX_FREE(list);
            }
        } pointers{argc <= 16 ? local : static_cast<RValue**>(QX_MALLOC(uint64_t(argc) * sizeof(RValue*))),
                   local};
        for (int32_t i = 0; i < argc; ++i) pointers.list[i] = &args[i];
        routine(JsFunctionAsInstance(self), JsFunctionAsInstance(other), *result, argc, pointers.list);
    }
    return JS_ResumePending() ? METHOD_UNWINDING : METHOD_DONE;
}

namespace {

// Method_Call's road for every function but a plain script: the callee reads a value array, so the
// values are lent to one bit for bit and go back afterwards. (Out of line: the plain road keeps no
// room for the array.)
[[gnu::noinline]] int32_t CallWithLentValues(QxObjectBase* self, QxObjectBase* other, RValue* result,
                                             CScriptRef* f, int32_t argc, RValue** args) {
    RValue local[16];
    struct Lent {
        RValue* values;
        RValue* local;
        RValue** args;
        int32_t argc;
        ~Lent() {
            for (int32_t i = 0; i < argc; ++i) *args[i] = values[i];
            if (values != local) QX_FREE(values);
        }
    } lent{argc <= 16 ? local : static_cast<RValue*>(QX_MALLOC(uint64_t(argc) * sizeof(RValue))), local, args,
           argc};
    for (int32_t i = 0; i < argc; ++i) lent.values[i] = *args[i];
    return Method_Invoke(self, other, result, f, argc, lent.values);
}

// Method_Call's plain road while the profiler records: the call inside a mark of its own. (Out of
// line: the common road keeps no mark alive across the call.)
[[gnu::noinline]] int32_t CallPlainMarked(QxObjectBase* self, QxObjectBase* other, RValue* result, CCode* code,
                                          int32_t argc, RValue** args) {
    {
        ProfilerMarkScope mark(PROFILER_SCRIPT, code->m_index);
        VM::ExecByPointers(code, JsFunctionAsInstance(self), JsFunctionAsInstance(other), result, nullptr, argc,
                           args);
    }
    return JS_ResumePending() ? METHOD_UNWINDING : METHOD_DONE;
}

// Method_Call once the function, the self and other it runs with and its plain code (PlainScriptCode)
// are known (argc not negative).
[[gnu::always_inline]] inline int32_t CallFunction(QxObjectBase* self, QxObjectBase* other, RValue* result,
                                                   CScriptRef* f, CCode* code, int32_t argc, RValue** args) {
    if (code == nullptr) return CallWithLentValues(self, other, result, f, argc, args);
    // What Method_Invoke and RunScript would do for it, without their Locals object and padding: the
    // entry lends itself the values bit for bit and gives them back as Method_Invoke's does.
    if (__builtin_expect(g_ProfilerEnabled, false))
        return CallPlainMarked(self, other, result, code, argc, args);
    // (The entry answers as this does, so every road's call is the last thing here.)
    return VM::ExecMethodByPointers(code, JsFunctionAsInstance(self), JsFunctionAsInstance(other), result,
                                    argc, args);
}

// CallFunction for a function object with members of its own, whose "length" member PlainScriptCode
// looks up. (Out of line: that lookup is a call, and the common road then keeps nothing across one.)
[[gnu::noinline]] int32_t CallFunctionWithMembers(QxObjectBase* self, QxObjectBase* other, RValue* result,
                                                  CScriptRef* f, int32_t argc, RValue** args) {
    return CallFunction(self, other, result, f, PlainScriptCode(f, argc), argc, args);
}

} // namespace

int32_t Method_Call(QxObjectBase* self, QxObjectBase* other, RValue* result, const RValue* function,
                    int32_t argc, RValue** args) {
    if (function->kind != VALUE_OBJECT || function->pObj == nullptr ||
        function->pObj->m_objectKind != OBJECT_KIND_METHOD)
        return METHOD_NOT_CALLABLE;
    auto* f = static_cast<CScriptRef*>(function->pObj);
    if (f->m_boundSelf.kind == VALUE_OBJECT && f->m_boundSelf.pObj != nullptr) {
        other = self;
        self = f->m_boundSelf.pObj;
    }
    if (argc < 0) argc = 0;
    if (f->m_pVariables != nullptr && f->m_pVariables->Count() != 0)
        return CallFunctionWithMembers(self, other, result, f, argc, args);
    return CallFunction(self, other, result, f, PlainCodeOf(f), argc, args);
}

// ---------------------------------------------------------------------------------------------
// Accessors

void Accessor_CallGetter(QxObjectBase* self, RValue* out, const RValue* property) {
    if (!IsAccessorProperty(property)) return;
    bool missing;
    CScriptRef* getter = AccessorHalf(property, 0, &missing);
    if (missing) {
        RValue_Destroy(out);
        RValue_SetUndefined(out);
        return;
    }
    if (getter == nullptr) return;
    RValue_Destroy(out);
    RValue_SetUndefined(out);
    CallAccessorHalf(self, getter, out, nullptr);
}

void Accessor_CallSetter(QxObjectBase* self, const RValue* value, RValue* property) {
    if (!IsAccessorProperty(property)) return;
    bool missing;
    CScriptRef* setter = AccessorHalf(property, 1, &missing);
    if (missing) {
        RValue_SetUndefined(property);
        return;
    }
    if (setter == nullptr) return;
    // The setter gets an argument of its own: whatever it does to it leaves the caller's value alone.
    RValue argument;
    RValue_CopyWithRef(&argument, value);
    RValueRelease releaseArgument{&argument};
    RValue discarded;
    RValue_SetUndefined(&discarded);
    RValueRelease releaseDiscarded{&discarded};
    CallAccessorHalf(self, setter, &discarded, &argument);
}

// ---------------------------------------------------------------------------------------------
// "Arguments" objects

namespace {

// The "Arguments" object of a call whose argc values lie at args (16 bytes each, read with memcpy:
// a virtual machine stack is only 4-byte aligned).
void CreateArguments(RValue* out, CScriptRef* function, int32_t argc, const uint8_t* args) {
    if (argc < 0 || args == nullptr) argc = 0;
    JS_NewObject(*out, nullptr, nullptr, 0, nullptr);
    QxObjectBase* arguments = out->pObj;
    GCWriteContextScope context(arguments);
    arguments->m_flags |= OBJECT_FLAG_STRUCT;
    arguments->m_getOwnProperty = JS_ArgumentsGetOwnProperty;
    arguments->m_pClassName = "Arguments";
    arguments->AddReal("length", double(argc), PROPERTY_INTERNAL);

    RValue length;
    JS_GetProperty(function, &length, "length");
    int32_t count = 0;
    switch (JsFunctionKindOf(&length)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        count = LengthCount(length.val);
        break;
    case VALUE_INT32:
        count = LengthCount(double(length.v32));
        break;
    case VALUE_INT64:
        count = LengthCount(double(length.v64));
        break;
    default:
        break;
    }
    if (count < argc) count = argc;
    QxObjectBase* items = QxObjectBase_Alloc(uint32_t(count), VALUE_UNDEFINED, OBJECT_KIND_PLAIN, false);
    arguments->SetObjectById(ARGUMENTS_ITEMS_SLOT, items, 0);
    {
        GCWriteContextScope itemsContext(items);
        for (int32_t i = argc - 1; i >= 0; --i) {
            RValue value;
            memcpy(static_cast<void*>(&value), args + size_t(i) * sizeof(RValue), sizeof(RValue));
            RValue* item = items->GetOrCreateSlotById(i);
            RValue_Assign(item, &value);
            item->flags = PROPERTY_DEFAULT;
        }
    }
    RValue callee;
    callee.pObj = function;
    callee.flags = PROPERTY_INTERNAL;
    callee.kind = VALUE_OBJECT;
    JS_DefineOwnProperty(arguments, "callee", &callee, false);
}

} // namespace

void JS_CreateArgumentsObject(RValue* out, CScriptRef* function, int32_t argc, RValue* args) {
    CreateArguments(out, function, argc, reinterpret_cast<const uint8_t*>(args));
}

void JS_AttachArgumentsObject(QxObjectBase* locals, CScriptRef* function, int32_t argc, const void* args) {
    RValue arguments;
    RValue_SetUndefined(&arguments);
    CreateArguments(&arguments, function, argc, static_cast<const uint8_t*>(args));
    locals->SetRValueById(LOCALS_ARGUMENTS_SLOT, &arguments, 0);
}

void JS_ArgumentsGetOwnProperty(QxObjectBase* object, RValue* out, const char* name) {
    int32_t index;
    if (ItemIndex(name, &index)) {
        QxObjectBase* items = ItemsOf(object);
        if (items != nullptr && uint32_t(index) < items->m_numSlots) {
            // Items never set read as the items object's default, undefined; nothing is created.
            const RValue* item = items->FindSlot(index);
            if (item != nullptr) {
                *out = *item;
            } else {
                RValue_SetUndefined(out);
            }
            return;
        }
    }
    JS_DefaultGetOwnProperty(object, out, name);
}

void JS_ArgumentsDefineOwnProperty(QxObjectBase* object, RValue* property, const char* name) {
    int32_t index;
    QxObjectBase* items = ItemsOf(object);
    if (!ItemIndex(name, &index) || items == nullptr) {
        JS_DefineOwnProperty(object, name, property, false);
        return;
    }
    GCWriteContextScope context(items);
    RValue* item = items->GetOrCreateSlotById(index);
    RValue_Assign(item, property);
    item->flags = property->flags;
}
