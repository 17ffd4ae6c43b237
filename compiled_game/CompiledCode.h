// What every compiled function of the launcher uses to reach the runtime: its stack-trace node, owned
// temporaries, variable access by link id, the one call path by the id the loader found, the in-place
// add of an integer, string constants and switch labels, and the capture of script arguments into
// variables of self.
//
// Compiled functions run on the main thread. A script error unwinds through them as an exception, so
// everything a function holds (its stack-trace node, its temporaries, a write context it pushed) is a
// scope object that puts the runtime back however the function ends.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "Files/Code/StackTrace.h"
#include "Files/Value/RValue.h"

class CInstance;
class QxObjectBase;
struct BuiltinLink;
struct VariableLink;

// A value the compiled function owns for its scope: undefined when made, released when the scope
// ends (also when an error unwinds through it).
class CompiledTemp {
public:
    CompiledTemp() { RValue_SetUndefined(&m_value); }
    ~CompiledTemp() { RValue_Destroy(&m_value); }
    CompiledTemp(const CompiledTemp&) = delete;
    CompiledTemp& operator=(const CompiledTemp&) = delete;

    RValue* Ptr() { return &m_value; }
    RValue& Value() { return m_value; }

private:
    RValue m_value;
};

// A string literal of the compiled code: a record over the static text that never frees it. Made
// when its unit's statics are made (before main), released at exit in the reverse order.
class CompiledStringConst {
public:
    explicit CompiledStringConst(const char* text);
    ~CompiledStringConst();
    CompiledStringConst(const CompiledStringConst&) = delete;
    CompiledStringConst& operator=(const CompiledStringConst&) = delete;

    const RValue* Get() const { return &m_value; }

private:
    RValue m_value;
};

// One constant case of a switch: its value and its case number. A switch keeps its labels in a
// function-local static array, made on first use and released at exit.
class CaseLabel {
public:
    CaseLabel(const char* text, int32_t caseNumber);
    CaseLabel(double number, int32_t caseNumber);
    ~CaseLabel();
    CaseLabel(const CaseLabel&) = delete;
    CaseLabel& operator=(const CaseLabel&) = delete;

    RValue value;
    int32_t caseNumber;
};

// The case number of the first label equal to value by the runtime's comparison with the current
// epsilon, or -1 when none is. An unset value raises "Cannot compare unset variables".
int32_t CaseLabel_Select(const RValue* value, const CaseLabel* labels, int32_t count);

// result := undefined, releasing what it held: the first thing every script does.
inline void Compiled_ClearResult(RValue& result) {
    RValue_Free(&result);
    RValue_SetUndefined(&result);
}

// The receiver of self's variables (self is an instance, or the global object for global scripts).
inline QxObjectBase* Compiled_Object(CInstance* self) {
    return reinterpret_cast<QxObjectBase*>(self);
}
// A global's slot (read or written), by the link id of its name.
RValue* Compiled_Global(const VariableLink& link);
// Self's variable for reading (with the prototype walk) and for writing (its own), by link id; both
// create the variable when absent.
RValue* Compiled_SelfRead(CInstance* self, const VariableLink& link);
RValue* Compiled_SelfWrite(CInstance* self, const VariableLink& link);
// slot := value inside a write context of owner, as every store of a computed value is made.
void Compiled_Store(QxObjectBase* owner, RValue* slot, const RValue* value);

// Element index of the array held by value, copied into out. "trying to index variable that is not an
// array" when value holds none, "index out of bounds request %d maximum size is %d" outside it; out is
// left as it was then.
void Compiled_ArrayRead(RValue* out, const RValue* value, int32_t index);
// Element index of the global's array := value, growing the array (the global becomes an array when it
// holds none), inside write contexts of the global object and of the array's owner.
void Compiled_GlobalArrayStore(const VariableLink& link, int32_t index, const RValue* value);

// Calls what a function link found: an extension function (500000 and up), a script (100000 and up)
// or a builtin (0 and up), with the arguments' addresses; result is released first and receives the
// call's result. A link the loader left at -1 raises "Unable to find function %s".
RValue* Compiled_Call(CInstance* self, CInstance* other, RValue* result, const BuiltinLink& link,
                      std::initializer_list<RValue*> args);

// value += n in place: a real adds as a double, int32 and int64 as integers, a bool becomes a real; a
// string raises "unable to add a number to string", any other kind the "+=" type error.
void RValue_AddInt(RValue* value, int32_t n);

// Stores argument i (undefined when argc <= i) into self's own variable of links[i], each inside a
// write context of self; further arguments are ignored.
void Compiled_CaptureArgs(CInstance* self, int32_t argc, RValue** args,
                          std::initializer_list<const VariableLink*> links);
