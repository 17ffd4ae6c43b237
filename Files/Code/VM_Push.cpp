// Instruction handlers of the virtual machine: push, pop, variable access, discard and the break
// sub-operations.
//
// Constants, the immediate push and the discard are here; handlers listed here that still forward to
// VM_UnsupportedInstruction are not executable by this runner yet: running one stops the code with a
// VM_Error naming the handler.
#include "Files/Code/VM_Handlers.h"

#include "Files/Code/Code_String.h"
#include "Files/Code/Error.h"
#include "Files/Code/RValue.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Breakpoints.h"
#include "Files/Code/VM_Bytecode.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Instance/JS_Exception.h"
#include "Files/Runner/GameData.h"

// Constants: the operand words (or the immediate) are copied onto the stack in their own size.
uint8_t* Push(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec) {
    switch (VM_FirstType(word)) {
    case VM_TYPE_DOUBLE:
    case VM_TYPE_INT64:
        sp -= 8;
        memcpy(sp, operands, 8);
        return sp;
    case VM_TYPE_FLOAT:
    case VM_TYPE_INT32:
    case VM_TYPE_BOOL:
        sp -= 4;
        memcpy(sp, operands, 4);
        return sp;
    case VM_TYPE_IMMEDIATE:
        sp -= 4;
        VM_Store<int32_t>(sp, int32_t(int16_t(word & 0xFFFF)));
        return sp;
    case VM_TYPE_STRING: {
        // Every push of a string constant is a fresh string holding one reference (the stack's).
        const int32_t index = int32_t(*operands);
        const char* text = GameData_GetString(index);
        if (text == nullptr) {
            VM_Error(exec, "Push :: Execution Error - string index %d out of range [%d]", index,
                     GameData_StringCount());
            return sp;
        }
        RValue value;
        QxCreateString(&value, text);
        sp -= 8;
        VM_Store<RefString*>(sp, value.pRefString);
        return sp;
    }
    default:
        return VM_UnsupportedInstruction("Push", sp, exec);
    }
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

uint8_t* DoPushImmediate(uint32_t word, uint8_t* sp, const uint32_t*, VMExec*) {
    sp -= 4;
    VM_Store<int32_t>(sp, int32_t(int16_t(word & 0xFFFF)));
    return sp;
}

uint8_t* Pop(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("Pop", sp, exec);
}

uint8_t* DoPopLocalFast(uint32_t, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return VM_UnsupportedInstruction("DoPopLocalFast", sp, exec);
}

uint8_t* DoPopNull(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec) {
    if (word >= 0xFF000000u) return DoBreak(word, sp, operands, exec);
    // Never past the running code's own values into its frame.
    if (sp + VM_StackSize(VM_FirstType(word)) > reinterpret_cast<uint8_t*>(exec->fp)) {
        VM_Error(exec, "DoPopNull :: Execution Error - nothing on the stack to discard");
        return sp;
    }
    switch (VM_FirstType(word)) {
    case VM_TYPE_DOUBLE:
    case VM_TYPE_INT64:
        return sp + 8;
    case VM_TYPE_FLOAT:
    case VM_TYPE_INT32:
    case VM_TYPE_BOOL:
        return sp + 4;
    case VM_TYPE_VARIABLE: {
        RValue v = VM_LoadValue(sp);
        const int32_t kind = v.kind & KIND_MASK;
        if (kind == VALUE_UNSET) {
            JS_ThrowReferenceError("DoPopNull : Could not find variable");
            if (JS_ResumePending()) return sp;
        } else if (kind < 32 && ((VM_KIND_BITS_RELEASED >> kind) & 1) != 0) {
            RValue_Free(&v);
        }
        return sp + 16;
    }
    case VM_TYPE_STRING:
        RefString_Release(VM_Load<RefString*>(sp));
        return sp + 8;
    default:
        return sp;
    }
}

uint8_t* DoBreak(uint32_t word, uint8_t* sp, const uint32_t*, VMExec* exec) {
    if (VM_Immediate(word) == VM_BREAK_BREAKPOINT) return VM_BreakpointHit(sp, exec);
    return VM_UnsupportedInstruction("DoBreak", sp, exec);
}
