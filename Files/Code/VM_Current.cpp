// The virtual machine's execution records answer these once executions run through them; until the
// execution entry exists no execution is ever running, so there is neither a frame nor its code.
#include "Files/Code/VM_Current.h"

QxObjectBase* VM_GetCurrentMethodPrototype() {
    return nullptr;
}

CInstance* VM_GetCurrentSelf() {
    return nullptr;
}
