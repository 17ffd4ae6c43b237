// What the rest of the runtime asks of the innermost running virtual-machine execution.
#pragma once

class CInstance;
class QxObjectBase;
struct RValue;

// The "[[Method]]" prototype of the code the current frame runs, when that code has made one; null
// when no execution runs.
QxObjectBase* VM_GetCurrentMethodPrototype();
// The self instance of the current frame; null when no execution runs.
CInstance* VM_GetCurrentSelf();
// When a builtin function (not a script) has that name: out, unset, becomes a function object calling
// it (its routine and argument count), true. Otherwise false with out unchanged.
bool VM_BuiltinAsFunction(const char* name, RValue* out);

// Installs the machine's answers to the variable code (g_VariableMachineCalls,
// Files/Variable/Variable_MachineCalls.h): the three functions above. Run_InstallHooks calls it.
void VariableMachineCalls_Install();
