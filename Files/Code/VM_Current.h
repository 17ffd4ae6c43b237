// What the rest of the runtime asks of the innermost running virtual-machine execution.
#pragma once

class CInstance;
class QxObjectBase;

// The "[[Method]]" prototype of the code the current frame runs, when that code has made one; null
// when no execution runs.
QxObjectBase* VM_GetCurrentMethodPrototype();
// The self instance of the current frame; null when no execution runs.
CInstance* VM_GetCurrentSelf();
