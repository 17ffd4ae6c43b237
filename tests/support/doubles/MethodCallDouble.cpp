// Stand-in for Method_CallSelf until calls of function objects are part of the runtime. It runs the
// function object's compiled-function-style routine (or its builtin-style routine) with the bound self
// when the function has one, else the given self, and other = the given self.
#include <vector>

#include "Files/Code/RValue.h"
#include "Files/Instance/CScriptRef.h"
#include "Files/Instance/JS_Function.h"

int32_t Method_CallSelf(QxObjectBase* self, RValue* result, const RValue* function, int32_t argc,
                        RValue** args) {
    if ((function->kind & KIND_MASK) != VALUE_OBJECT || function->pObj == nullptr) return 1;
    auto* method = dynamic_cast<CScriptRef*>(function->pObj);
    if (method == nullptr) return 1;
    QxObjectBase* target =
        (method->m_boundSelf.kind & KIND_MASK) == VALUE_OBJECT && method->m_boundSelf.pObj != nullptr
            ? method->m_boundSelf.pObj
            : self;
    auto* targetInstance = reinterpret_cast<CInstance*>(target);
    auto* otherInstance = reinterpret_cast<CInstance*>(self);
    if (method->m_pNativeObjectFunction != nullptr) {
        method->m_pNativeObjectFunction(targetInstance, otherInstance, *result, argc, args);
    } else if (method->m_pNativeFunction != nullptr) {
        std::vector<RValue> values;
        for (int32_t i = 0; i < argc; ++i) values.push_back(*args[i]);
        method->m_pNativeFunction(*result, targetInstance, otherInstance, argc, values.data());
    }
    return 0;
}
