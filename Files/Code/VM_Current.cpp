#include "Files/Code/VM_Current.h"

#include "Files/Code/CCode.h"
#include "Files/Code/VM.h"
#include "Files/Instance/Instance.h"

QxObjectBase* VM_GetCurrentMethodPrototype() {
    const VMExec* exec = g_CurrentVMExec;
    return exec != nullptr && VM_ExecCode(exec) != nullptr ? VM_ExecCode(exec)->m_pMethodPrototype : nullptr;
}

CInstance* VM_GetCurrentSelf() {
    const VMExec* exec = g_CurrentVMExec;
    if (exec == nullptr || exec->self == nullptr || exec->self->m_objectKind != OBJECT_KIND_INSTANCE)
        return nullptr;
    return static_cast<CInstance*>(exec->self);
}
