/*
 * Runs a function object with a chosen self and other. Method_CallSelf passes one object as both
 * and goes to Method_Call, which checks the value, applies a bound self and turns the argument
 * pointers into a value array; Method_Invoke then picks one of three routes: script code, a native
 * routine taking values, or a native routine taking pointers. Argument values are moved between
 * arrays bit for bit and copied back after the call, so the caller's array ends up holding
 * whatever the callee left there.
 */
#include "Files/Instance/JS_Function.h"

#include <cstring>

#include "Files/Code/Array.h"
#include "Files/Code/CCode.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Conversions.h"
#include "Files/Code/RValue.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Debug/Profiler.h"
#include "Files/Instance/CScriptRef.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/JS_Exception.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

int32_t g_JSConstructorCounter = 0;

namespace {

CInstance* AsInstance(QxObjectBase* object) {
    return reinterpret_cast<CInstance*>(object);
}

// The function's "length" member read as a count; 0 without one.
int32_t FunctionLength(CScriptRef* function) {
    // The id is looked up until the name is known and then kept for later calls. An id of 0 or
    // more is a hit, and -1 means try again next time.
    static int32_t id = -1;
    if (id < 0) id = Code_Variable_Find("length");
    if (id < 0) return 0;
    RValue* slot = function->FindSlot(id);
    if (slot == nullptr) return 0;
    const int32_t kind = slot->kind & KIND_MASK;
    if (kind != VALUE_REAL && kind != VALUE_INT32 && kind != VALUE_INT64 && kind != VALUE_BOOL) return 0;
    return RValue_ToInt32(slot);
}

} // namespace

int32_t Method_Invoke(QxObjectBase* self, QxObjectBase* other, RValue* result, CScriptRef* function,
                      int32_t argc, RValue* args) {
    if (function->m_pScript != nullptr) {
        CCode* code = function->m_pScript->m_pCode;
        if (code != nullptr && code->m_pVM != nullptr) {
            QxObjectBase* locals = Code_CreateLocals(code->m_localsCount);
            if (locals != nullptr && function->m_capturedScope.kind == VALUE_OBJECT)
                locals->m_pPrev = function->m_capturedScope.pObj;
            // The Locals object goes however the call ends, unless the code keeps it.
            struct LocalsRelease {
                QxObjectBase* locals;
                bool keep;
                ~LocalsRelease() {
                    if (!keep) Code_FreeLocals(locals);
                }
            } release{locals, (code->m_codeFlags & (CODE_FLAG_KEEPS_LOCALS | CODE_FLAG_USES_ARGUMENTS)) != 0};
            const int32_t length = FunctionLength(function);
            // With length 3 and argc 1, m is 3: the argument is copied to padded[0], and entries 1
            // and 2 become undefined. With length 1 and argc 3, m stays 3 and the callee works on
            // args directly.
            const int32_t m = length > argc ? length : argc;
            RValue* padded = nullptr;
            // Holds a reference to the pointer because the block is allocated later. It frees only
            // the memory; the values are dealt with after the call.
            struct PaddedRelease {
                RValue*& block;
                ~PaddedRelease() { QX_FREE(block); }
            } paddedRelease{padded};
            RValue* callArgs = args;
            if (m > argc) {
                padded = static_cast<RValue*>(QX_CALLOC(uint64_t(m) * sizeof(RValue)));
                // A raw copy takes no new references, so the first argc entries still belong to
                // the caller and must not be destroyed from padded.
                if (argc > 0) memcpy(static_cast<void*>(padded), args, size_t(argc) * sizeof(RValue));
                for (int32_t i = argc; i < m; ++i) RValue_SetUndefined(&padded[i]);
                callArgs = padded;
            }
            // Read once, so that Begin and End stay paired even if the script switches the
            // profiler during the call.
            const bool profiling = g_ProfilerEnabled;
            if (profiling) Profiler_Begin(PROFILER_SCRIPT, code->m_index);
            VM::Exec(code, AsInstance(self), AsInstance(other), result, locals, m, callArgs);
            if (profiling) Profiler_End();
            // The callee may have replaced values in the padding; they are not the caller's.
            if (padded != nullptr) {
                if (argc > 0) memcpy(static_cast<void*>(args), padded, size_t(argc) * sizeof(RValue));
                for (int32_t i = argc; i < m; ++i) RValue_Destroy(&padded[i]);
            }
        }
    } else if (function->m_pNativeFunction != nullptr) {
        GCWriteContextScope context(self);
        function->m_pNativeFunction(*result, AsInstance(self), AsInstance(other), argc, args);
    } else if (function->m_pNativeObjectFunction != nullptr) {
        GCWriteContextScope context(self);
        RValue* local[16];
        RValue** pointers =
            argc <= 16 ? local : static_cast<RValue**>(QX_MALLOC(uint64_t(argc) * sizeof(RValue*)));
        // Frees the pointer array only when it came from the heap, which happens above 16
        // arguments.
        struct PointersRelease {
            RValue** pointers;
            RValue** local;
            ~PointersRelease() {
                if (pointers != local) QX_FREE(pointers);
            }
        } pointersRelease{pointers, local};
        for (int32_t i = 0; i < argc; ++i) pointers[i] = &args[i];
        function->m_pNativeObjectFunction(AsInstance(self), AsInstance(other), *result, argc, pointers);
    }
    // Asked after every route, since native routines can leave a thrown value travelling just as
    // scripts can.
    return JS_ResumePending() ? METHOD_UNWINDING : METHOD_DONE;
}

int32_t Method_Call(QxObjectBase* self, QxObjectBase* other, RValue* result, const RValue* function,
                    int32_t argc, RValue** args) {
    if (function->kind != VALUE_OBJECT || function->pObj == nullptr ||
        function->pObj->m_objectKind != OBJECT_KIND_METHOD)
        return METHOD_NOT_CALLABLE;
    auto* f = static_cast<CScriptRef*>(function->pObj);
    // A function bound to B and called with self A runs with self B and other A; the other that
    // was passed in is dropped.
    if (f->m_boundSelf.kind == VALUE_OBJECT && f->m_boundSelf.pObj != nullptr) {
        other = self;
        self = f->m_boundSelf.pObj;
    }
    // The callee reads a value array: the values are lent bit for bit and go back afterwards.
    RValue local[16];
    RValue* values = argc <= 16 ? local : static_cast<RValue*>(QX_MALLOC(uint64_t(argc) * sizeof(RValue)));
    // The destructor returns the values on every way out, including an exception. Without it the
    // caller would keep pointers to values the callee had already replaced. A negative argc is
    // clamped to 0 for the copy back.
    struct Lent {
        RValue* values;
        RValue* local;
        RValue** args;
        int32_t argc;
        ~Lent() {
            for (int32_t i = 0; i < argc; ++i) *args[i] = values[i];
            if (values != local) QX_FREE(values);
        }
    } lent{values, local, args, argc > 0 ? argc : 0};
    for (int32_t i = 0; i < argc; ++i) values[i] = *args[i];
    return Method_Invoke(self, other, result, f, argc, values);
}

int32_t Method_CallSelf(QxObjectBase* self, RValue* result, const RValue* function, int32_t argc,
                        RValue** args) {
    return Method_Call(self, self, result, function, argc, args);
}
