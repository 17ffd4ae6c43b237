// Instruction handlers of the virtual machine: operators, conversion and comparison.
//
// Handlers listed here that still forward to VM_UnsupportedInstruction are not executable by this
// runner yet: running one stops the code with a VM_Error naming the handler.
#include "Files/Code/VM_Handlers.h"

#include "Files/Code/RValue.h"
#include "Files/Code/VM_Stack.h"

uint8_t* DoConv(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec) {
    // int32 to variable has its own handler; the opcode-indexed loop reaches it through here.
    if ((word & 0xFF0F00) == 0x520000) return DoConvIntToVar(word, sp, operands, exec);
    return VM_UnsupportedInstruction("DoConv", sp, exec);
}

// conv.i.v: the int32 on top becomes a whole value holding the number (a real, as every script
// number is); the stack grows by 12 bytes.
uint8_t* DoConvIntToVar(uint32_t, uint8_t* sp, const uint32_t*, VMExec*) {
    RValue value;
    RValue_SetReal(&value, double(VM_Load<int32_t>(sp)));
    sp -= 12;
    VM_StoreValue(sp, value);
    return sp;
}

uint8_t* DoMul(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoMul", sp, exec);
}

uint8_t* DoDiv(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoDiv", sp, exec);
}

uint8_t* DoRem(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoRem", sp, exec);
}

uint8_t* DoMod(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoMod", sp, exec);
}

uint8_t* DoAdd(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoAdd", sp, exec);
}

uint8_t* DoSub(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoSub", sp, exec);
}

uint8_t* DoAnd(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoAnd", sp, exec);
}

uint8_t* DoOr(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoOr", sp, exec);
}

uint8_t* DoXor(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoXor", sp, exec);
}

uint8_t* DoNeg(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoNeg", sp, exec);
}

uint8_t* DoNot(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoNot", sp, exec);
}

uint8_t* DoShl(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoShl", sp, exec);
}

uint8_t* DoShr(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoShr", sp, exec);
}

uint8_t* DoSet(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoSet", sp, exec);
}
