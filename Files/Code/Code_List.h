// The bytecode listing: one line per instruction,
//   "[%08x] %08x : " position and word, the operand's bytes ("%02x" each), the mnemonic with its type
//   suffixes from column 36, the operand from column 46 (at least one blank before each column).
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
