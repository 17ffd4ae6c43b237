// Opcode and type names of the bytecode listing.
#include "Files/Code/Code_List.h"

// The immediate matters for opcode 255 alone. Some names already hold a dot, and
// VM_ListInstruction still adds the type suffix: opcode 193 with type 5 reads push.l.v.
const char* VM_OpcodeName(uint32_t opcode, uint32_t immediate) {
    switch (opcode) {
    case 5:
        return "popv";
    case 7:
        return "conv";
    case 8:
        return "mul";
    case 9:
        return "div";
    case 10:
        return "rem";
    case 11:
        return "mod";
    case 12:
        return "add";
    case 13:
        return "sub";
    case 14:
        return "and";
    case 15:
        return "or";
    case 16:
        return "xor";
    case 17:
        return "neg";
    case 18:
        return "not";
    case 19:
        return "shl";
    case 20:
        return "shr";
    case 21:
        return "set";
    case 69:
        return "pop";
    case 128:
        return "pushv";
    case 132:
        return "push.i";
    case 134:
        return "dup";
    case 153:
        return "call";
    case 156:
        return "ret";
    case 157:
        return "exit";
    case 158:
        return "popz";
    case 182:
        return "b";
    case 183:
        return "bt";
    case 184:
        return "bf";
    case 186:
        return "pushenv";
    case 187:
        return "popenv";
    case 192:
        return "push";
    case 193:
        return "push.l";
    case 194:
        return "push.g";
    case 195:
        return "push.b";
    case 217:
        return "call";
    case 255: {
        static const char* const named[11] = {"pushref",   "isnullish",  "restorearef", "savearef",
                                              "setstatic", "isstaticok", "setowner",    "pushac",
                                              "popaf",     "pushaf",     "chkindex"};
        // The mask limits the value to 0xFFFF, so the index runs from 0 to 10 and stays inside the
        // table. 0xFFF5 gives pushref and 0xFFFF gives chkindex; the order of the names is
        // therefore fixed.
        const uint32_t op = immediate & 0xFFFF;
        return op >= 0xFFF5 ? named[op - 0xFFF5] : "break";
    }
    default:
        return "unknown";
    }
}

const char* VM_TypeSuffix(uint32_t type) {
    static const char* const suffixes[16] = {".d", ".f", ".i", ".l", ".b", ".v", ".s", ".ds",
                                             ".~", ".u", "",   "",   "",   "",   "",   ".e"};
    // The mask keeps the index inside the 16 entries, so a type of 16 would wrap round to ".d".
    return suffixes[type & 0xF];
}

bool VM_OpcodeHasTwoTypes(uint32_t opcode) {
    // The first range covers conv to xor and the second shl, shr and set. The gap at 0x11 and 0x12
    // is neg and not, which take one operand.
    return opcode == 0x05 || opcode == 0x45 || (opcode >= 0x07 && opcode <= 0x10) ||
           (opcode >= 0x13 && opcode <= 0x15);
}
