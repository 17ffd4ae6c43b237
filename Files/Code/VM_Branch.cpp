// Instruction handlers of the virtual machine: branches, duplication and with-blocks.
//
// Handlers listed here that still forward to VM_UnsupportedInstruction are not executable by this
// runner yet: running one stops the code with a VM_Error naming the handler.
#include "Files/Code/VM_Handlers.h"

uint8_t* DoBranch(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoBranch", sp, exec);
}

uint8_t* DoBranchTrue(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoBranchTrue", sp, exec);
}

uint8_t* DoBranchFalse(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoBranchFalse", sp, exec);
}

uint8_t* DoDup(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoDup", sp, exec);
}

uint8_t* DoPushEnv(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoPushEnv", sp, exec);
}

uint8_t* DoPopEnv(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoPopEnv", sp, exec);
}
