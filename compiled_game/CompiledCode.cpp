/*
 * Gives compiled scripts and events their way into the runtime: variables are reached by link id,
 * functions by the id in their link, and computed values are stored under a garbage-collector
 * write context. Getting a slot and storing into it are separate steps, so a caller pairs a slot
 * function with Compiled_Store and names the object that owns the slot. Failures go through
 * QxError or the runtime's type error, and the read and array helpers return before changing their
 * target.
 */
#include "compiled_game/CompiledCode.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Call.h"
#include "Files/Runner/GameData_Link.h"
#include "Files/Support/DS_Values.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/GCArrayThing.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue_Arith.h"
#include "Files/Variable/Variable_Global.h"

CompiledStringConst::CompiledStringConst(const char* text) {
    RValue_SetStringConst(&m_value, text);
}

CompiledStringConst::~CompiledStringConst() {
    RValue_Free(&m_value);
}

CaseLabel::CaseLabel(const char* text, int32_t caseNumber) : caseNumber(caseNumber) {
    RValue_SetStringConst(&value, text);
}

CaseLabel::CaseLabel(double number, int32_t caseNumber) : caseNumber(caseNumber) {
    RValue_SetReal(&value, number);
}

CaseLabel::~CaseLabel() {
    RValue_Free(&value);
}

int32_t CaseLabel_Select(const RValue* value, const CaseLabel* labels, int32_t count) {
    // Labels are tried in array order, so of two equal labels the earlier one wins.
    for (int32_t i = 0; i < count; ++i)
        if (RValue_Compare(value, &labels[i].value, true, g_MathEpsilon) == 0) return labels[i].caseNumber;
    return -1;
}

RValue* Compiled_Global(const VariableLink& link) {
    return g_GlobalObject->GetVariableRef(link.id);
}

RValue* Compiled_SelfRead(CInstance* self, const VariableLink& link) {
    return Compiled_Object(self)->GetVariableRef(link.id);
}

RValue* Compiled_SelfWrite(CInstance* self, const VariableLink& link) {
    return Compiled_Object(self)->GetOwnVariableRef(link.id);
}

void Compiled_Store(QxObjectBase* owner, RValue* slot, const RValue* value) {
    GCWriteContextScope context(owner);
    RValue_Assign(slot, value);
}

void Compiled_ArrayRead(RValue* out, const RValue* value, int32_t index) {
    if (RValue_Kind(value) != VALUE_ARRAY) {
        QxError("trying to index variable that is not an array");
        return;
    }
    // The cast only satisfies the signature; the element is read and never written here.
    RValue* element = Array_GetElementRef(const_cast<RValue*>(value), index);
    if (element == nullptr) {
        QxError("index out of bounds request %d maximum size is %d", index, RValue_ArrayLength(value));
        return;
    }
    RValue_Assign(out, element);
}

void Compiled_GlobalArrayStore(const VariableLink& link, int32_t index, const RValue* value) {
    // The global object receives the array, the array's owner the element.
    GCWriteContextScope global(g_GlobalObject);
    // This call may turn the global into an array or grow it, so the array's owner is looked up
    // only afterwards, through a fresh read of the global.
    RValue* element = RValue_ArrayElementForWrite(Compiled_Global(link), index);
    if (element == nullptr) {
        QxError("index out of bounds request %d maximum size is %d", index,
                RValue_ArrayLength(Compiled_Global(link)));
        return;
    }
    GCWriteContextScope owner(static_cast<QxObjectBase*>(Compiled_Global(link)->pArray->m_pOwner));
    RValue_Assign(element, value);
}

RValue* Compiled_Call(CInstance* self, CInstance* other, RValue* result, const BuiltinLink& link,
                      std::initializer_list<RValue*> args) {
    // The fixed array limits a call site to 16 arguments.
    RValue* argv[16];
    int32_t argc = 0;
    for (RValue* arg : args)
        if (argc < int32_t(sizeof argv / sizeof argv[0])) argv[argc++] = arg;
    // The ranges are tested from the highest base down: 500003 also lies above the script base, so
    // testing scripts first would send it the wrong way.
    if (link.index >= FUNCTION_ID_EXTENSION_BASE)
        return QxCallExtension(self, other, result, argc, link.index, argv);
    if (link.index >= FUNCTION_ID_SCRIPT_BASE) {
        RValue script;
        RValue_SetReal(&script, double(link.index));
        return Code_CallMethodValue(self, other, result, argc, &script, argv);
    }
    if (link.index >= 0) return QxCallBuiltin(self, other, result, argc, link.index, argv);
    QxError("Unable to find function %s", link.name);
    return result;
}

void RValue_AddInt(RValue* value, int32_t n) {
    switch (RValue_Kind(value)) {
    case VALUE_REAL:
        value->val += double(n);
        return;
    case VALUE_INT32:
        // Unsigned addition wraps without undefined behaviour: 2147483647 + 1 gives -2147483648.
        value->v32 = int32_t(uint32_t(value->v32) + uint32_t(n));
        return;
    case VALUE_INT64:
        value->v64 = int64_t(uint64_t(value->v64) + uint64_t(int64_t(n)));
        return;
    case VALUE_BOOL:
        // A bool keeps its number in val, so true + 2 becomes the real 3.0.
        RValue_SetReal(value, value->val + double(n));
        return;
    case VALUE_STRING:
        QxError("unable to add a number to string");
        return;
    default: {
        RValue right;
        RValue_SetInt32(&right, n);
        RValue_RaiseTypeError("+=", value, &right);
        return;
    }
    }
}

void Compiled_CaptureArgs(CInstance* self, int32_t argc, RValue** args,
                          std::initializer_list<const VariableLink*> links) {
    QxObjectBase* object = Compiled_Object(self);
    int32_t i = 0;
    for (const VariableLink* link : links) {
        RValue undefined;
        RValue_SetUndefined(&undefined);
        // Absent arguments are stored too: with argc 1 and three links, the second and third
        // variables become undefined instead of keeping values from an earlier call.
        Compiled_Store(object, object->GetOwnVariableRef(link->id), i < argc ? args[i] : &undefined);
        ++i;
    }
}
