/*
 * Runs the construction of objects and links their prototypes. F_JSNewMVLObject makes an empty
 * object, resolves its constructor to a function object, sets the prototype and class name, and
 * then calls the constructor on it; F_JSNew leaves the whole job to the function's own construct
 * callback. F_JSCopyStatic and F_JSSetStatic work on the static struct of the code now running, so
 * they fail with a script error when no bytecode is executing. The first chains that struct to a
 * parent's, the second makes it the prototype of self.
 */
#include "Files/Code/JS_Construct.h"

#include <cstring>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Exception.h"
#include "Files/Code/JS_Exception.h"
#include "Files/Code/JS_Function.h"
#include "Files/Code/ScriptMethod.h"
#include "Files/Code/VM.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Code_Variable.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Code/ScriptTable.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/MemoryManager.h"

namespace {

// Only the pointer type changes and no address is adjusted, so this relies on the object base
// lying at the start of an instance.
CInstance* ConstructedAsInstance(QxObjectBase* object) {
    return reinterpret_cast<CInstance*>(object);
}

// Gives null for whatever is not a function object, which callers turn into a script error. The
// downcast holds only because the object kind was tested first.
CScriptRef* ConstructorFunctionObject(const RValue* value) {
    if (value->kind != VALUE_OBJECT || value->pObj == nullptr) return nullptr;
    if (value->pObj->m_objectKind != OBJECT_KIND_METHOD) return nullptr;
    return static_cast<CScriptRef*>(value->pObj);
}

// The method value of a script, kept in the global variable named after the script: read when it
// exists, else made (bound to nothing) and stored there with attributes 0.
void ScriptConstructor(CScript* script, int32_t scriptId, CInstance* self, CInstance* other, RValue* out) {
    // The global variable that holds a script's method value is named without the script prefix.
    const char* name = script->m_pName != nullptr ? script->m_pName : "";
    // Must match the name used for the lookup and the store below, or the method value would be
    // made anew on each call.
    if (strncmp(name, kScriptNamePrefix, kScriptNamePrefixLength) == 0) name += kScriptNamePrefixLength;
    QxObjectBase* global = g_GlobalObject;
    if (global != nullptr) {
        const int32_t id = Code_Variable_Find(name);
        const RValue* held = id >= 0 ? global->FindSlot(id) : nullptr;
        if (held != nullptr && held->kind != VALUE_UNSET) {
            *out = *held;
            return;
        }
    }
    // The method is made from the full function id, with the script base still included, not from
    // the table index.
    RValue args[2];
    RValue_SetUndefined(&args[0]);
    RValue_SetReal(&args[1], double(scriptId));
    F_Method(*out, self, other, 2, args);
    // Only an object is stored, so a failed creation is not cached and the next call tries again.
    if (global != nullptr && out->kind == VALUE_OBJECT) global->AddRValue(name, out, 0);
}

// The code of the innermost running bytecode execution, or null after a script error naming the
// builtin.
CCode* RunningCode(const char* builtin) {
    const VMExec* exec = g_CurrentVMExec;
    if (exec == nullptr || VM_ExecCode(exec) == nullptr) {
        QxError("%s :: can only be called from running script code", builtin);
        return nullptr;
    }
    return VM_ExecCode(exec);
}

} // namespace

void F_JSNewMVLObject(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    if (argc < 1 || args == nullptr) {
        QxError("@@NewMVLObject@@ :: expects the constructor as argument 0");
        return;
    }
    // The object is made before the constructor is checked, so the result already holds it when an
    // error below returns early.
    JS_NewObject(result, nullptr, nullptr, 0, nullptr);
    QxObjectBase* made = result.pObj;

    // The constructor: a function object, or a script id whose method value lives in a global.
    RValue constructor = args[0];
    // If no exception is pending after the throw, control goes on with the unset value, which
    // fails the function test below and returns there.
    if (constructor.kind == VALUE_UNSET) {
        JS_ThrowReferenceError("Trying to find a constructor which does not exist");
        if (JS_ResumePending()) return;
    } else if (constructor.kind != VALUE_OBJECT) {
        const int32_t id = QxGetInt32(args, 0);
        // Ids below the script base, or without a script, leave the constructor as a number, and
        // the function test below reports it.
        CScript* script = id >= FUNCTION_ID_SCRIPT_BASE ? Script_Get(id - FUNCTION_ID_SCRIPT_BASE) : nullptr;
        if (script != nullptr) {
            RValue method;
            RValue_SetUndefined(&method);
            ScriptConstructor(script, id, self, other, &method);
            constructor = method; // an object value: the collector keeps it, no reference to drop
        }
    }
    CScriptRef* function = ConstructorFunctionObject(&constructor);
    if (function == nullptr) {
        QxError("Trying to construct something that isn't a function");
        return;
    }
    if ((function->m_flags & OBJECT_FLAG_CONSTRUCTOR) == 0)
        QxError("target function for 'new' must be a constructor");

    // Linked before the constructor runs, so that its code can already reach inherited members
    // through the new object. The barrier tells the collector about the new reference.
    made->m_pPrototype = function->m_pConstructedPrototype;
    GC_WriteBarrier(made, made->m_pPrototype);
    GCWriteContextScope context(made);
    // The constructor's other is the object the method is bound to, or else the caller's self when
    // it is bound to none.
    QxObjectBase* callOther =
        function->m_boundSelf.kind == VALUE_OBJECT && function->m_boundSelf.pObj != nullptr
            ? function->m_boundSelf.pObj
            : reinterpret_cast<QxObjectBase*>(self);
    // The prototype is shared by the objects this function constructs, so each construction writes
    // the same script name to it again.
    if (function->m_pScript != nullptr) {
        made->m_pClassName = function->m_pScript->m_pName;
        if (made->m_pPrototype != nullptr) made->m_pPrototype->m_pClassName = function->m_pScript->m_pName;
    }

    ConstructorPermission permission;
    RValue returned; // what a constructor returns is discarded
    RValue_SetUndefined(&returned);
    RValueRelease releaseReturned{&returned};
    // The constructor itself is not passed on: argc 3 gives n = 2, taken from args[1] and args[2].
    const int32_t n = argc - 1;
    if (function->m_pNativeObjectFunction != nullptr) {
        // Up to 16 argument pointers fit on the stack; with 17 the list is allocated. The
        // destructor frees only an allocated list, and does so too when the call leaves by a C++
        // exception.
        RValue* local[16];
        struct Pointers {
            RValue** list;
            RValue** local;
            ~Pointers() {
                if (list != local) QX_FREE(list);
            }
        } pointers{n <= 16 ? local : static_cast<RValue**>(QX_MALLOC(uint64_t(n) * sizeof(RValue*))), local};
        // The native function gets pointers to the caller's own values, so what it writes through
        // them lands in args.
        for (int32_t i = 0; i < n; ++i) pointers.list[i] = &args[i + 1];
        function->m_pNativeObjectFunction(ConstructedAsInstance(made), ConstructedAsInstance(callOther),
                                          returned, n, pointers.list);
    } else {
        RValueCopies copies(args + 1, n);
        Method_Invoke(made, callOther, &returned, function, n, copies.Get());
    }
}

// Nothing is created here: the callback fills the result. Script ids are not resolved as in
// F_JSNewMVLObject, so a number ends in the last error.
void F_JSNew(RValue& result, CInstance*, CInstance* other, int32_t argc, RValue* args) {
    if (argc > 0 && args != nullptr && args[0].kind == VALUE_OBJECT) {
        CScriptRef* function = ConstructorFunctionObject(&args[0]);
        if (function == nullptr) {
            QxError("Trying to construct something that isn't a function");
            return;
        }
        if (function->m_pConstruct == nullptr) {
            QxError("Trying to construct something that does not have a constructor");
            return;
        }
        GCWriteContextScope context(function);
        // The function object is passed as self, and the arguments are shifted past it; argc 1
        // gives a count of 0.
        function->m_pConstruct(result, ConstructedAsInstance(function), other, argc - 1, args + 1);
        return;
    }
    // Kept apart from the final error so that a missing constructor raises a reference error,
    // which a call without arguments does not.
    if (argc > 0 && args != nullptr && args[0].kind == VALUE_UNSET) {
        JS_ThrowReferenceError("Trying to find a constructor which does not exist");
        return;
    }
    QxError("Trying to construct something which isn't an object");
}

void F_JSCopyStatic(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CCode* code = RunningCode("@@CopyStatic@@");
    if (code == nullptr) return;
    if (argc < 1 || args == nullptr) {
        QxError("@@CopyStatic@@ :: expects a script as argument 0");
        return;
    }
    int32_t index = QxGetInt32(args, 0);
    // Both forms are accepted: a function id of base + 5 and a plain index of 5 name the same
    // script.
    if (index >= FUNCTION_ID_SCRIPT_BASE) index -= FUNCTION_ID_SCRIPT_BASE;
    CScript* parent = Script_Get(index);
    if (parent == nullptr) {
        QxError("@@CopyStatic@@ :: script %d does not exist", index);
        return;
    }
    QxObjectBase* statics = Code_StaticStructOf(code);
    // The parent's static struct is made now when its constructor has not run yet, so that the
    // link holds once it has.
    QxObjectBase* inherited = Script_StaticStructOf(parent);
    // The walk starts at the parent's own struct, so a script naming itself is caught at the first
    // step and a longer loop, such as A under B under A, further up. A loop let through would
    // leave later prototype walks without an end.
    for (QxObjectBase* p = inherited; p != nullptr; p = p->m_pPrototype) {
        if (p == statics) {
            QxError("@@CopyStatic@@ :: %s cannot inherit from itself",
                    parent->m_pName != nullptr ? parent->m_pName : "");
            return;
        }
    }
    // Replaces the earlier link, so repeating the call with the same parent changes nothing.
    statics->m_pPrototype = inherited;
    GC_WriteBarrier(statics, inherited);
}

// Takes no arguments: the struct comes from the running code and the target is self. For an object
// set up by F_JSNewMVLObject, this replaces the prototype given there.
void F_JSSetStatic(RValue&, CInstance* self, CInstance*, int32_t, RValue*) {
    CCode* code = RunningCode("@@SetStatic@@");
    if (code == nullptr) return;
    if (self == nullptr) {
        QxError("@@SetStatic@@ :: no self to give the static struct to");
        return;
    }
    // Static structs are collector roots: the link needs no write barrier.
    reinterpret_cast<QxObjectBase*>(self)->m_pPrototype = Code_StaticStructOf(code);
}
