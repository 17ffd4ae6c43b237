/*
 * Implements the builtins behind script language constructs: array, object and property literals,
 * self, other and global, null values, typeof, delete and instanceof, plus printing and failing.
 * Handlers share one calling shape: they read args, take self and other where the construct
 * depends on the caller, and leave their answer in result. Those that yield an object go through
 * one helper that releases the old value before the new one is written.
 * VMInternal_Functions_Register enters them in the function table under fixed names, together with
 * the handlers for exceptions, construction and statics, so it has to run before scripts use those
 * names.
 */
#include "Files/Instance/VMInternal_Functions.h"

#include "Files/Base/Console.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Error.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/CScriptRef.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/JS_Construct.h"
#include "Files/Instance/JS_Exception.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Variable/Variable_Global.h"

namespace {

// The cast does not adjust the address, so it holds only while the object base sits at the very
// start of an instance. Null stays null.
QxObjectBase* AsObject(CInstance* instance) {
    return reinterpret_cast<QxObjectBase*>(instance);
}

// The old value is released first, because overwriting the payload would lose whatever it held. A
// null object is allowed and still gives a value of kind VALUE_OBJECT, so readers must test pObj
// as well as the kind.
void SetObject(RValue& result, QxObjectBase* object) {
    RValue_Destroy(&result);
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// Bits outside KIND_MASK are dropped, so the result can be compared directly with the VALUE_
// constants.
int32_t KindOf(const RValue* v) {
    return v->kind & KIND_MASK;
}

} // namespace

// result is released before the arguments are read, so it must not be one of them. With no
// arguments the loop does not run and the result is an empty array.
void F_JSNewMVLArray(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    RValue_Destroy(&result);
    RValueArray* array = Array_Create();
    result.pArray = array;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    // The owner is 0 only while the elements are stored. The caller's owner is put back by the
    // destructor below, on whichever path the function is left.
    const int64_t savedOwner = CurrentArrayOwner;
    CurrentArrayOwner = 0;
    struct RestoreOwner {
        int64_t owner;
        ~RestoreOwner() { CurrentArrayOwner = owner; }
    } restore{savedOwner};
    GCWriteContextScope context(AsObject(self));
    // From the last down: the first store grows the array to its full length.
    for (int32_t i = argc - 1; i >= 0; --i) Array_SetElement(&result, &args[i], AsObject(self), i);
}

void F_JSThis(RValue& result, CInstance* self, CInstance*, int32_t, RValue*) {
    SetObject(result, AsObject(self));
}

void F_JSOther(RValue& result, CInstance*, CInstance* other, int32_t, RValue*) {
    SetObject(result, AsObject(other));
}

// The global object of the variable access (the one target -5 names), so that `global.x` and a
// with (global) block reach the same variables.
void F_JSGlobal(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    SetObject(result, g_GlobalObject);
}

void F_JSGlobalScope(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    SetObject(result, g_GlobalScopeObject);
}

// Gives the separate kind VALUE_NULL with a zeroed payload, unlike F_JSNullObject, which gives an
// object value without an object.
void F_JSNull(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_Destroy(&result);
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_NULL;
}

// The kind is VALUE_OBJECT with a null pointer. F_JSTypeof answers "object" for this and for
// VALUE_NULL, so typeof cannot tell them apart.
void F_JSNullObject(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    SetObject(result, nullptr);
}

// The target is resolved relative to the caller's self and other. When no instance is found the
// result is a null object and no error is raised here, unlike in F_Method.
void F_JSGetInstance(RValue& result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    const int32_t target = QxGetInt32(args, 0);
    SetObject(result, Instance_FindFirstForTarget(AsObject(self), AsObject(other), target));
}

void F_Print(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // Through "%s": a '%' in the text is printed, never read as a format.
    g_MainConsole->Output("%s", QxGetString(args, 0));
}

// The text is passed as an argument to "%s", as in F_Print, so a '%' in a script's message is not
// read as a format.
void F_Fail(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    QxError("%s", QxGetString(args, 0));
}

void F_JSTypeof(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Stays as the answer when the call has no argument.
    const char* text = "undefined";
    if (argc > 0) {
        const RValue* v = &args[0];
        switch (KindOf(v)) {
        // The numeric kinds and references are all reported as "number", so a script cannot tell
        // them apart this way.
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_REF:
            text = "number";
            break;
        case VALUE_STRING:
            text = "string";
            break;
        case VALUE_UNDEFINED:
        case VALUE_UNSET:
            text = "undefined";
            break;
        case VALUE_OBJECT:
            // The pointer is tested before the object kind is read, so a null object is reported
            // as "object" and not followed.
            text = v->pObj != nullptr && v->pObj->m_objectKind == OBJECT_KIND_METHOD ? "function" : "object";
            break;
        case VALUE_NULL:
            text = "object";
            break;
        case VALUE_BOOL:
            text = "boolean";
            break;
        // Arrays land here, since VALUE_ARRAY has no case of its own, and so do accessors.
        default:
            text = "[[unknown]]";
            break;
        }
    }
    QxSetString(&result, text);
}

// Empties the argument slot in place and answers undefined. Without an argument only the result is
// set.
void F_JSDelete(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc > 0) {
        RValue_Destroy(&args[0]);
        args[0].v64 = 0;
        args[0].flags = 0;
        args[0].kind = VALUE_UNDEFINED;
    }
    RValue_Destroy(&result);
    RValue_SetUndefined(&result);
}

// The arguments come in reverse of the source order: args[0] is the constructor on the right,
// args[1] the value on the left. The two checks for unset values come first and leave result
// untouched.
void F_JSInstanceof(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 2 || KindOf(&args[1]) == VALUE_UNSET) {
        JS_ThrowReferenceError("lhs of instanceof does not exist");
        return;
    }
    if (KindOf(&args[0]) == VALUE_UNSET) {
        JS_ThrowReferenceError("rhs of instanceof does not exist");
        return;
    }
    // From here on result holds false, so each later return leaves a valid boolean and only a
    // positive answer has to change it.
    RValue_Destroy(&result);
    RValue_SetBool(&result, false);
    if (KindOf(&args[0]) != VALUE_OBJECT) {
        QxError("Trying to look for instances of something which isn't an object");
        return;
    }
    QxObjectBase* constructor = args[0].pObj;
    // A null constructor has no instances: the answer is false, without an error.
    if (constructor == nullptr) return;
    if (constructor->m_objectKind != OBJECT_KIND_METHOD) {
        QxError("Trying to find instances of something which isn't a function (2)");
        return;
    }
    auto* function = static_cast<CScriptRef*>(constructor);
    if (function->m_pHasInstance == nullptr) {
        QxError("Trying to find instances of something which isn't a function (1)");
        return;
    }
    // The hook answers with a code: 1 for an instance, 2 when the left side is not an object. Any
    // other code keeps the false set above.
    const int32_t found = function->m_pHasInstance(constructor, &args[1]);
    if (found == 2) {
        QxError("Left-hand side of instanceof is not an object");
        return;
    }
    if (found == 1) RValue_SetBool(&result, true);
}

void F_JSNewObject(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    // Checked before anything is made: a pair missing its value must not read past the arguments.
    if (argc % 2 != 0) {
        QxError("@@NewObject@@ :: expected name and value pairs, got %d arguments", argc);
        return;
    }
    // All names are checked before the object is made, so a bad name leaves result as it was. The
    // number reported is that of the pair: a bad name at args[4] is member name 2.
    for (int32_t i = 0; i < argc; i += 2) {
        if (KindOf(&args[i]) != VALUE_STRING || RValue_StringText(&args[i]) == nullptr) {
            QxError("@@NewObject@@ :: expected a string as member name %d", i / 2);
            return;
        }
    }
    JS_NewObject(result, self, other, 0, nullptr);
    QxObjectBase* object = result.pObj;
    GCWriteContextScope context(object);
    for (int32_t i = 0; i < argc; i += 2) {
        // A name given twice maps to the same id and so to the same slot, and the later value
        // wins: the pairs a, 1, a, 2 leave a as 2.
        const int32_t id = Code_Variable_FindOrAdd(RValue_StringText(&args[i]));
        RValue* slot = object->GetOrCreateSlot(id);
        RValue_Assign(slot, &args[i + 1]);
        // Set after the assignment, so the slot ends with these flags whatever the assignment
        // wrote there.
        slot->flags = 7;
    }
}

// The setter comes first in the arguments but the getter first in the slots, so the loop crosses
// them: half 0 reads args[1], half 1 reads args[0]. Arguments past the second are ignored.
void F_JSNewProperty(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 2) {
        QxError("@@NewProperty@@ :: expected a setter and a getter, got %d arguments", argc);
        return;
    }
    QxObjectBase* accessor = QxObjectBase_Alloc(2, VALUE_UNSET, OBJECT_KIND_ACCESSOR, false);
    SetObject(result, accessor);
    // Slot 0 the getter, slot 1 the setter, both of the accessor kind. Only an object value's object
    // is taken: the collector and the accessor calls read the payload as an object, so a number's
    // bits or an array record there would be followed as one.
    for (int32_t half = 0; half < 2; ++half) {
        const RValue& source = args[half == 0 ? 1 : 0];
        const int32_t kind = KindOf(&source);
        // Any other kind, such as undefined for a property with only one half, becomes a null
        // pointer, which marks that half as absent.
        QxObjectBase* function = kind == VALUE_OBJECT || kind == VALUE_ACCESSOR ? source.pObj : nullptr;
        RValue* slot = accessor->GetOrCreateSlot(half);
        // Clears the whole 64-bit payload first, since a pointer may fill only part of it.
        slot->v64 = 0;
        slot->pObj = function;
        slot->flags = 0;
        slot->kind = VALUE_ACCESSOR;
        // The pointer was stored directly and not through RValue_Assign, so the collector has to
        // be told here. A null half refers to nothing and needs no barrier.
        if (function != nullptr) GC_WriteBarrier(accessor, function);
    }
}

// Handlers that take a varying number of arguments, such as @@NewObject@@ and @@NewMVLArray@@, are
// entered with a count of 0 and go by argc instead.
void VMInternal_Functions_Register() {
    Function_Add("@@NewMVLObject@@", F_JSNewMVLObject, 0, true);
    Function_Add("@@NewMVLArray@@", F_JSNewMVLArray, 0, true);
    Function_Add("@@This@@", F_JSThis, 0, true);
    Function_Add("@@Global@@", F_JSGlobal, 0, true);
    Function_Add("@@try_hook@@", F_JSTryHook, 2, true);
    Function_Add("@@try_unhook@@", F_JSTryUnhook, 0, true);
    Function_Add("@@throw@@", F_JSThrow, 1, true);
    Function_Add("@@finish_catch@@", F_JSFinishCatch, 0, true);
    Function_Add("@@finish_finally@@", F_JSFinishFinally, 0, true);
    Function_Add("$PRINT", F_Print, 1, true);
    // F_Fail is entered under four names, so a change to it affects them all.
    Function_Add("$FAIL", F_Fail, 1, true);
    Function_Add("$ERROR", F_Fail, 1, true);
    Function_Add("ERROR", F_Fail, 1, true);
    Function_Add("testFailed", F_Fail, 1, true);
    Function_Add("@@typeof@@", F_JSTypeof, 1, true);
    Function_Add("@@new@@", F_JSNew, 1, true);
    Function_Add("@@delete@@", F_JSDelete, 1, true);
    Function_Add("exception_unhandled_handler", F_ExceptionUnhandledHandler, 1, true);
    Function_Add("@@instanceof@@", F_JSInstanceof, 2, true);
    Function_Add("@@Null@@", F_JSNull, 0, true);
    Function_Add("@@NullObject@@", F_JSNullObject, 0, true);
    Function_Add("@@Other@@", F_JSOther, 0, true);
    Function_Add("@@GetInstance@@", F_JSGetInstance, 1, true);
    Function_Add("@@GlobalScope@@", F_JSGlobalScope, 0, true);
    Function_Add("@@NewObject@@", F_JSNewObject, 0, true);
    Function_Add("@@NewProperty@@", F_JSNewProperty, 0, true);
    Function_Add("@@CopyStatic@@", F_JSCopyStatic, 1, true);
    Function_Add("@@SetStatic@@", F_JSSetStatic, 1, true);
}
