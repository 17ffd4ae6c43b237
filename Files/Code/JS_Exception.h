// State of the script exception runtime: try records, the exception travelling to its handler, and
// the throw entries the virtual machine and the runtime use.
//
// Two roads unwind script code. A native QxMVLException travels up the C++ stack; the virtual
// machine catches it and, when a script try record would handle it, hands the value to JS_Throw.
// A thrown script value travels by the resume: JS_DispatchException finds the handler's execution,
// pops the frames in between and sets the unwinding flag; every run loop then leaves until the
// handler's execution resumes with the value on its stack. While a resume is pending, every caller of
// VM::Exec or Method_Invoke stops its own work and returns at once.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "Files/Value/RValue.h"

class CInstance;
class QxObjectBase;
struct VMExec;

// The game's unhandled-exception handler (exception_unhandled_handler): undefined at start, else a
// function object kept alive as a collector root. Read by VM_UnhandledException.
extern RValue g_UnhandledExceptionHandler;

// One entered try block, linked at the head of its frame's list (the frame owns it).
struct JSTryRecord {
    JSTryRecord* next; // the previously entered try record of the same frame
    QxObjectBase* self;
    QxObjectBase* other;
    int32_t stackOffset;   // the stack position before the try's arguments, below the block's top
    int32_t catchTarget;   // code offset of the catch block, -1 none
    int32_t finallyTarget; // code offset of the finally block, -1 none
    int32_t argc;          // the current argument count when the try was entered
    int32_t argsOffset;    // the current argument base, below the block's top
    int32_t writeContextDepth;
};
// Deletes a record and every record linked after it.
void JSTryRecord_FreeChain(JSTryRecord* record);

// The exception on its way to a handler.
struct JSExceptionState {
    bool pending;     // a value was thrown and no catch block has completed it
    bool unwinding;   // run loops leave every execution but the handler's, which resumes
    RValue exception; // the value last thrown (holds a reference)
    VMExec* handler;  // the execution that resumes
    int32_t resumeAt; // where its value stack restarts, below its block's top
    int32_t resumeArgc;
    int32_t resumeArgsOffset; // below the block's top
    int32_t resumeWriteContextDepth;
    QxObjectBase* resumeSelf; // self and other when the try was entered
    QxObjectBase* resumeOther;
};
extern JSExceptionState g_JSException;

// True while a thrown value travels to its handler: callers stop and return.
inline bool JS_ResumePending() {
    return g_JSException.unwinding;
}

// The current exception becomes a copy of value, pending, and travels to the innermost handler
// (clears the variable access's not-found and out-of-range flags first). Without a handler anywhere:
// a runtime error's struct leaves as a native QxMVLException, any other value is raised as "Unable to
// find a handler for exception %s\n".
void JS_Throw(const RValue* value);
// Finds the handler of the current exception (see above).
void JS_DispatchException();
// Throws a ReferenceError (a struct of class "Error" with "message", "name" and "callstack") carrying
// the message.
void JS_ThrowReferenceError(const char* message);
// out becomes an error object of that kind: "message" (argument 0 as text, "" without one), "name"
// and "callstack"; prototype as given (null: none).
void JS_NewError(const char* kind, QxObjectBase* prototype, RValue* out, int32_t argc, RValue* args);

// The builtins compiled try, catch, finally and throw call (registered by VMInternal_Functions_Register).
// "@@try_hook@@" (catch target, finally target): a try record on the running frame of the innermost
// execution, nothing without one.
void F_JSTryHook(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// "@@try_unhook@@": pops the frame's head record; self and other become the record's.
void F_JSTryUnhook(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// "@@throw@@" (value).
void F_JSThrow(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// "@@finish_catch@@": the exception is done.
void F_JSFinishCatch(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// "@@finish_finally@@": a pending exception goes on to the next handler; result that exception.
void F_JSFinishFinally(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// exception_unhandled_handler (function, function index or undefined): installs the handler (a
// collector root while installed); result the previous one.
void F_ExceptionUnhandledHandler(RValue& result, CInstance* self, CInstance* other, int32_t argc,
                                 RValue* args);
