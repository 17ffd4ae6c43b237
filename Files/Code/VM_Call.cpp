// Instruction handlers of the virtual machine: calls and returns.
//
// Handlers listed here that still forward to VM_UnsupportedInstruction are not executable by this
// runner yet: running one stops the code with a VM_Error naming the handler.
#include "Files/Code/VM_Handlers.h"

uint8_t* DoCall(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoCall", sp, exec);
}

uint8_t* DoCallBuiltinFast(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoCallBuiltinFast", sp, exec);
}

uint8_t* DoCallScriptFast(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoCallScriptFast", sp, exec);
}

uint8_t* DoRet(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoRet", sp, exec);
}

uint8_t* DoExit(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoExit", sp, exec);
}
