// The bytecode of the virtual machine: instruction words, data types, opcodes, operand words and the
// sub-operations of the break opcode.
//
// An instruction is one little-endian 32-bit word, followed by operand words when word bit 30 is set:
//   bits 24-31  opcode byte; its low 5 bits select the handler, bit 6 (word bit 30) announces operands
//   bits 16-19  first type (operand, top of stack, or the source of a conversion)
//   bits 20-23  second type (second stack value, or the target of a conversion)
//   bits 0-15   immediate (scope, argument count, compare kind, int16 constant, break sub-operation)
// Branches (b, bt, bf, pushenv, popenv) use bits 0-22 as a signed word offset from the branch itself.
#pragma once

#include <cstdint>

// Data types of the type fields.
enum VMType : uint32_t {
    VM_TYPE_DOUBLE = 0,    // ".d"
    VM_TYPE_FLOAT = 1,     // ".f"
    VM_TYPE_INT32 = 2,     // ".i"
    VM_TYPE_INT64 = 3,     // ".l"
    VM_TYPE_BOOL = 4,      // ".b", held as int32
    VM_TYPE_VARIABLE = 5,  // ".v", a whole RValue on the stack, a variable reference as operand
    VM_TYPE_STRING = 6,    // ".s", string-table index as operand, RefString pointer on the stack
    VM_TYPE_DEBUGSTR = 7,  // ".ds", string of a code block sent by the debugger link
    VM_TYPE_NONE = 8,      // ".~"
    VM_TYPE_UNUSED = 9,    // ".u"
    VM_TYPE_IMMEDIATE = 15 // ".e", int16 in the immediate field, pushed as int32
};

// Opcode bytes (bits 24-31 of the word).
enum VMOpcode : uint32_t {
    VM_OP_PUSH = 0xC0,
    VM_OP_PUSHV = 0x80, // push of a variable without an operand word
    VM_OP_PUSHLOC = 0xC1,
    VM_OP_PUSHGLB = 0xC2,
    VM_OP_PUSHBLTN = 0xC3,
    VM_OP_PUSHI = 0x84,
    VM_OP_POP = 0x45,
    VM_OP_POPV = 0x05,
    VM_OP_DUP = 0x86,
    VM_OP_CONV = 0x07,
    VM_OP_MUL = 0x08,
    VM_OP_DIV = 0x09,
    VM_OP_REM = 0x0A,
    VM_OP_MOD = 0x0B,
    VM_OP_ADD = 0x0C,
    VM_OP_SUB = 0x0D,
    VM_OP_AND = 0x0E,
    VM_OP_OR = 0x0F,
    VM_OP_XOR = 0x10,
    VM_OP_NEG = 0x11,
    VM_OP_NOT = 0x12,
    VM_OP_SHL = 0x13,
    VM_OP_SHR = 0x14,
    VM_OP_SET = 0x15, // compare; the kind is in bits 8-11
    VM_OP_B = 0xB6,
    VM_OP_BT = 0xB7,
    VM_OP_BF = 0xB8,
    VM_OP_CALL = 0xD9,  // call by function id (operand of type .i)
    VM_OP_CALLV = 0x99, // call of first type .v: the callee is taken from the stack
    VM_OP_PUSHENV = 0xBA,
    VM_OP_POPENV = 0xBB,
    VM_OP_RET = 0x9C,
    VM_OP_EXIT = 0x9D,
    VM_OP_POPZ = 0x9E,
    VM_OP_BREAK = 0xFF
};

// Handler indices (low 5 bits of the opcode byte) that decoding treats specially.
constexpr uint32_t VM_HANDLER_PUSH = 0;
constexpr uint32_t VM_HANDLER_POP = 5;
constexpr uint32_t VM_HANDLER_CONV = 7;
constexpr uint32_t VM_HANDLER_B = 22;
constexpr uint32_t VM_HANDLER_BT = 23;
constexpr uint32_t VM_HANDLER_BF = 24;
constexpr uint32_t VM_HANDLER_CALL = 25;
constexpr uint32_t VM_HANDLER_PUSHENV = 26;
constexpr uint32_t VM_HANDLER_POPENV = 27;
constexpr int32_t VM_HANDLER_COUNT = 32;

// Break sub-operations (the immediate of an 0xFF word).
enum VMBreakOp : uint32_t {
    VM_BREAK_BREAKPOINT = 0x0000,
    VM_BREAK_CHKINDEX = 0xFFFF,
    VM_BREAK_PUSHAF = 0xFFFE,
    VM_BREAK_POPAF = 0xFFFD,
    VM_BREAK_PUSHAC = 0xFFFC,
    VM_BREAK_SETOWNER = 0xFFFB,
    VM_BREAK_ISSTATICOK = 0xFFFA,
    VM_BREAK_SETSTATIC = 0xFFF9,
    VM_BREAK_SAVEAREF = 0xFFF8,
    VM_BREAK_RESTOREAREF = 0xFFF7,
    VM_BREAK_ISNULLISH = 0xFFF6,
    VM_BREAK_PUSHREF = 0xFFF5 // one operand word: resource type in bits 24-31, index in bits 0-23
};

// The armed debugger breakpoint word.
constexpr uint32_t VM_BREAKPOINT_WORD = 0xFFFF0000u;

// Bits of a variable reference word.
constexpr uint32_t VM_VARREF_ID_MASK = 0x07FFFFFF;    // bits 0-26: the variable id
constexpr uint32_t VM_VARREF_CHAIN_MASK = 0x0FFFFFFF; // bits 0-27: the unbound chain distance
constexpr uint32_t VM_VARREF_ARRAY_CHAIN = 1u << 28;
constexpr uint32_t VM_VARREF_IMMEDIATE_SCOPE = 1u << 29;
constexpr uint32_t VM_VARREF_INSTANCE_ID = 1u << 30;
constexpr uint32_t VM_VARREF_NO_INDEX = 1u << 31;

// A function reference of a pushref gets this resource type (5) in bits 24-31.
constexpr uint32_t VM_PUSHREF_SCRIPT_TYPE = 0x05000000u;

constexpr uint32_t VM_WORD_HAS_OPERAND = 0x40000000u; // word bit 30
constexpr uint32_t VM_WORD_BRANCH = 0x20000000u;      // word bit 29: the branch forms (listing)

inline uint32_t VM_Opcode(uint32_t word) {
    return word >> 24;
}
inline uint32_t VM_HandlerIndex(uint32_t word) {
    return (word >> 24) & 0x1F;
}
inline uint32_t VM_FirstType(uint32_t word) {
    return (word >> 16) & 0xF;
}
inline uint32_t VM_SecondType(uint32_t word) {
    return (word >> 20) & 0xF;
}
inline uint32_t VM_Immediate(uint32_t word) {
    return word & 0xFFFF;
}
// The signed 23-bit word offset of a branch form.
inline int32_t VM_BranchOffset(uint32_t word) {
    return int32_t(word << 9) >> 9;
}
inline bool VM_IsBranchOpcode(uint32_t opcode) {
    return opcode == VM_OP_B || opcode == VM_OP_BT || opcode == VM_OP_BF || opcode == VM_OP_PUSHENV ||
           opcode == VM_OP_POPENV;
}

// Operand bytes by first type as the virtual machine decodes them (type 7 has a 4-byte operand).
inline constexpr uint8_t VM_DecodeOperandSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};

// Length in bytes of the instruction that starts with word: 4, plus its operand when bit 30 is set.
inline int32_t VM_InstructionLength(uint32_t word) {
    return (word & VM_WORD_HAS_OPERAND) != 0 ? 4 + VM_DecodeOperandSize[VM_FirstType(word)] : 4;
}

// Operand bytes by type for the loaders that walk loaded bytecode and for the lister: as the decoding
// table, except that type 7 counts 0.
inline int32_t VM_OperandSize(uint32_t type) {
    return type == VM_TYPE_DEBUGSTR ? 0 : VM_DecodeOperandSize[type & 0xF];
}

// Bytes a value of the type takes on the VM stack: d 8, f 4, i 4, l 8, b 4, v 16, s 8, anything else 0.
int32_t VM_StackSize(uint32_t type);
