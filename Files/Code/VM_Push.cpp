// Instruction handlers of the virtual machine: push, pop, variable access, discard and the break
// sub-operations.
//
// Handlers listed here that still forward to VM_UnsupportedInstruction are not executable by this
// runner yet: running one stops the code with a VM_Error naming the handler.
#include "Files/Code/VM_Handlers.h"

uint8_t* Push(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("Push", sp, exec);
}

uint8_t* DoPushLocal(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoPushLocal", sp, exec);
}

uint8_t* DoPushGlobal(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoPushGlobal", sp, exec);
}

uint8_t* DoPushBuiltin(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoPushBuiltin", sp, exec);
}

uint8_t* DoPushImmediate(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoPushImmediate", sp, exec);
}

uint8_t* Pop(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("Pop", sp, exec);
}

uint8_t* DoPopLocalFast(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoPopLocalFast", sp, exec);
}

uint8_t* DoPopNull(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoPopNull", sp, exec);
}

uint8_t* DoBreak(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoBreak", sp, exec);
}
