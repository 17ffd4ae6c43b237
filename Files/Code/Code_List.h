// The bytecode listing: one line per instruction,
//   "[%08x] %08x : " position and word, the operand's bytes ("%02x" each), the mnemonic with its type
//   suffixes from column 36, the operand from column 46 (at least one blank before each column).
// String operands stand between double quotes with line breaks, tabs, quotes and backslashes escaped
// (\n \r \t \" \\), so that every instruction keeps to one line.
#pragma once

#include <cstdint>

class VMBuffer;
class tagIConsole;

// The mnemonic of an opcode byte; for 255 the break sub-operation named by the immediate ("break"
// below 0xFFF5); "unknown" for a byte that is no opcode.
const char* VM_OpcodeName(uint32_t opcode, uint32_t immediate);
// ".d", ".f", ".i", ".l", ".b", ".v", ".s", ".ds", ".~", ".u", five empty texts, ".e" by type 0 to 15.
const char* VM_TypeSuffix(uint32_t type);
// True for the opcodes whose listing shows a second type suffix (pop, conversion, the two-operand
// operators and the comparison).
bool VM_OpcodeHasTwoTypes(uint32_t opcode);

// Writes the listing line (with its line feed) of the instruction at byte position of code (size
// bytes) into out, and returns the instruction's length in bytes as the lister counts it (4 plus
// VM_OperandSize of its type when bit 30 is set). An operand that would run past size is not read.
int32_t VM_ListInstruction(const uint32_t* code, int32_t position, int32_t size, char* out, int32_t outSize);
// Lists every instruction of the buffer on the console, one line each.
void VM_ListCode(const VMBuffer* buffer, tagIConsole* console);
