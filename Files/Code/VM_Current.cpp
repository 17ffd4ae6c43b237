/*
 * Answers what the variable code asks about the innermost running execution, and turns builtins
 * into function objects. The answers reach it through the g_VariableMachineCalls table, so that
 * code needs no direct call into the machine.
 */
#include "Files/Code/VM_Current.h"

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/VM.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Instance/Instance.h"
#include "Files/Variable/Variable_MachineCalls.h"

QxObjectBase* VM_GetCurrentMethodPrototype() {
    const VMExec* exec = g_CurrentVMExec;
    return exec != nullptr && VM_ExecCode(exec) != nullptr ? VM_ExecCode(exec)->m_pMethodPrototype : nullptr;
}

CInstance* VM_GetCurrentSelf() {
    const VMExec* exec = g_CurrentVMExec;
    // A self that is a struct also gives null: the cast below holds only for the instance kind.
    if (exec == nullptr || exec->self == nullptr || exec->self->m_objectKind != OBJECT_KIND_INSTANCE)
        return nullptr;
    return static_cast<CInstance*>(exec->self);
}

bool VM_BuiltinAsFunction(const char* name, RValue* out) {
    int32_t function = -1;
    const char* registeredName = nullptr;
    BuiltinFunction routine = nullptr;
    int32_t argCount = 0;
    // Ids from FUNCTION_ID_SCRIPT_BASE up are refused as scripts. out is first touched after these
    // tests, so false leaves it unchanged.
    if (!Code_Function_Find(name, &function) || function < 0 || function >= FUNCTION_ID_SCRIPT_BASE ||
        !Function_Get(function, &registeredName, &routine, &argCount))
        return false;
    RValue_NewScriptRef(out);
    static_cast<CScriptRef*>(out->pObj)->m_pNativeFunction = routine;
    static_cast<CScriptRef*>(out->pObj)->m_nativeArgCount = argCount;
    return true;
}

void VariableMachineCalls_Install() {
    g_VariableMachineCalls = {&VM_GetCurrentMethodPrototype, &VM_GetCurrentSelf, &VM_BuiltinAsFunction};
}
