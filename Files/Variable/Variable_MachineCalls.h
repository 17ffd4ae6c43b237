// What the variable code asks of the virtual machine, which sits above it: the running code's self
// and method prototype, and the builtin functions by name. The machine installs the table at start-up
// (VariableMachineCalls_Install, Files/Code/VM_Current.h, called by Run_InstallHooks). An unset entry
// answers as when no code runs and no builtin is registered: no self, no method prototype, no builtin
// of any name. Main thread only.
#pragma once

class CInstance;
class QxObjectBase;
struct RValue;

struct VariableMachineCalls {
    // The "[[Method]]" prototype of the code the current frame runs; null when there is none. An
    // object without a prototype borrows it for its reads.
    QxObjectBase* (*currentMethodPrototype)();
    // The self instance of the current frame; null when there is none. Read errors name it.
    CInstance* (*currentSelf)();
    // When a builtin function has that name: out (unset) becomes a function object calling it, true.
    // Otherwise false, out unchanged. An unassigned global named like a builtin reads as it.
    bool (*builtinAsFunction)(const char* name, RValue* out);
};
extern VariableMachineCalls g_VariableMachineCalls;
