// The bytecode listing.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_List.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GameImage.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Bytecode.h"

namespace {

// Appends formatted text at *used, never past size (the text is cut, still terminated).
void Append(char* out, int32_t size, int32_t* used, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// vsnprintf needs at least one free byte for the terminator, so a call on a full buffer returns at
// once and leaves *used alone. Callers can therefore chain many calls without checking for space.
void Append(char* out, int32_t size, int32_t* used, const char* format, ...) {
    if (*used >= size - 1) return;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(out + *used, size_t(size - *used), format, args);
    va_end(args);
    // The result n is the length the full text would have had, not what was stored, so the sum is
    // limited to the terminator's place. With size 1024, *used 1020 and n 10, *used becomes 1023
    // and not 1030.
    if (n > 0) *used = *used + n < size - 1 ? *used + n : size - 1;
}

// Pads with blanks to the column, with at least one blank.
void PadTo(char* out, int32_t size, int32_t* used, int32_t column) {
    // The body runs before the test, which gives the one blank even when the column is already
    // passed. The second condition ends the loop on a full buffer, where Append no longer moves
    // *used.
    do Append(out, size, used, " ");
    while (*used < column && *used < size - 1);
}

// The text between double quotes, on one line: line breaks, tabs, quotes and backslashes escaped.
void AppendQuoted(char* out, int32_t size, int32_t* used, const char* text) {
    Append(out, size, used, "\"");
    for (const char* p = text; *p != '\0'; ++p) {
        switch (*p) {
        case '\n':
            Append(out, size, used, "\\n");
            break;
        case '\r':
            Append(out, size, used, "\\r");
            break;
        case '\t':
            Append(out, size, used, "\\t");
            break;
        case '"':
            Append(out, size, used, "\\\"");
            break;
        case '\\':
            Append(out, size, used, "\\\\");
            break;
        default:
            // The byte is an argument and not the format, so a percent sign in the text is printed
            // as it is. Bytes of a multi-byte character go out one by one, unchanged.
            Append(out, size, used, "%c", *p);
        }
    }
    Append(out, size, used, "\"");
}

// The mask drops the operand bits that are not part of the variable id. A name beginning with
// "<unknown" is shortened, so the listing shows $unknown$.
const char* VariableName(uint32_t operand) {
    const char* name = Code_Variable_GetName(int32_t(operand & VM_VARREF_ID_MASK));
    return strncmp(name, "<unknown", 8) == 0 ? "unknown" : name;
}

} // namespace

int32_t VM_ListInstruction(const uint32_t* code, int32_t position, int32_t size, char* out, int32_t outSize) {
    const uint32_t word = code[position / 4];
    const uint32_t opcode = VM_Opcode(word);
    const uint32_t type = VM_FirstType(word);
    // The type field alone does not mean an operand follows: without the flag bit the instruction
    // is one word long.
    const int32_t operandBytes = (word & VM_WORD_HAS_OPERAND) != 0 ? VM_OperandSize(type) : 0;
    // The bytes left after the instruction word are compared with the operand's size. With size 12
    // and position 8 nothing is left, so a 4-byte operand counts as outside and is neither dumped
    // nor decoded.
    const bool operandInside = operandBytes <= size - position - 4;
    const uint32_t* operand = code + position / 4 + 1;
    int32_t used = 0;
    out[0] = '\0';

    Append(out, outSize, &used, "[%08x] %08x : ", uint32_t(position), word);
    if (operandInside) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(operand);
        for (int32_t i = 0; i < operandBytes; ++i) Append(out, outSize, &used, "%02x", bytes[i]);
    }
    // The prefix takes 22 characters. A 4-byte operand brings it to 30 and is padded to 36; an
    // 8-byte one reaches 38, so it gets a single blank and the mnemonic starts at 39.
    PadTo(out, outSize, &used, 36);
    Append(out, outSize, &used, "%s%s", VM_OpcodeName(opcode, word & 0xFFFF), VM_TypeSuffix(type));
    if (VM_OpcodeHasTwoTypes(opcode)) Append(out, outSize, &used, "%s", VM_TypeSuffix(VM_SecondType(word)));

    // This opcode carries its value in the low half of the word, so it is tested before the
    // operand branch. The int16_t cast restores the sign: 0xFFFF prints as -1.
    if (opcode == VM_OP_PUSHI) {
        PadTo(out, outSize, &used, 46);
        Append(out, outSize, &used, "%d", int32_t(int16_t(word & 0xFFFF)));
    } else if (operandBytes > 0 && operandInside) {
        PadTo(out, outSize, &used, 46);
        switch (type) {
        case VM_TYPE_DOUBLE: {
            double d;
            // The operand is only known to start on a 4-byte boundary, so 8-byte values are copied
            // out instead of being read through a cast pointer.
            memcpy(&d, operand, sizeof d);
            Append(out, outSize, &used, "%f", d);
            break;
        }
        case VM_TYPE_FLOAT: {
            float f;
            memcpy(&f, operand, sizeof f);
            Append(out, outSize, &used, "%f", double(f));
            break;
        }
        case VM_TYPE_INT32: {
            const int32_t id = int32_t(*operand);
            const char* name = nullptr;
            BuiltinFunction function;
            int32_t argCount;
            // A call of a builtin shows its name; an index past the table shows the number.
            if (opcode == VM_OP_CALL && id >= 0 && id < FUNCTION_ID_SCRIPT_BASE &&
                Function_Get(id, &name, &function, &argCount) && name != nullptr)
                Append(out, outSize, &used, "%s", name);
            else
                Append(out, outSize, &used, "%d", id);
            break;
        }
        case VM_TYPE_INT64: {
            int64_t l;
            memcpy(&l, operand, sizeof l);
            Append(out, outSize, &used, "%" PRId64, l);
            break;
        }
        case VM_TYPE_BOOL:
            Append(out, outSize, &used, "%s", *operand != 0 ? "true" : "false");
            break;
        case VM_TYPE_VARIABLE:
            Append(out, outSize, &used, "$%s$", VariableName(*operand));
            break;
        case VM_TYPE_STRING: {
            // An index without a string is shown as its plain number, which sets it apart from
            // quoted text.
            const char* text = GameData_GetString(int32_t(*operand));
            if (text != nullptr)
                AppendQuoted(out, outSize, &used, text);
            else
                Append(out, outSize, &used, "%d", int32_t(*operand));
            break;
        }
        default:
            break;
        }
    } else if (VM_IsBranchOpcode(opcode)) {
        PadTo(out, outSize, &used, 46);
        // Branch offsets count words from the branch instruction itself, hence the factor 4. At
        // position 0x20 an offset of 3 prints 0x0000002c.
        Append(out, outSize, &used, "0x%08x", uint32_t(position + VM_BranchOffset(word) * 4));
    }
    Append(out, outSize, &used, "\n");
    // The length includes an operand that did not fit, which carries the loop in VM_ListCode past
    // the end.
    return 4 + operandBytes;
}

void VM_ListCode(const VMBuffer* buffer, tagIConsole* console) {
    if (buffer == nullptr || buffer->m_pCode == nullptr || console == nullptr) return;
    char line[1024];
    // The condition asks for a whole instruction word, so one to three trailing bytes are not
    // listed. The step comes from VM_ListInstruction, because instructions differ in length.
    for (int32_t position = 0; position + 4 <= buffer->m_size;) {
        position += VM_ListInstruction(buffer->m_pCode, position, buffer->m_size, line, int32_t(sizeof line));
        // The line goes through "%s" because string operands may contain percent signs.
        console->Output("%s", line);
    }
}
