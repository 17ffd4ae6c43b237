#include "Files/Runner/GameData_Code.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Bytecode.h"
#include "Files/Runner/GameData.h"
#include "Files/Runner/GameData_Link.h"

namespace {

// The length of the instruction that starts with word: the current layout as the virtual machine
// decodes it, the older one as its conversion walks it.
int32_t InstructionLength(uint32_t word, bool current) {
    if (current) return VM_InstructionLength(word);
    return 4 + ((word & VM_WORD_HAS_OPERAND) != 0 ? VM_OperandSize((word >> 16) & 0xF) : 0);
}

// The words a reference chain may patch: the extra operands of the instructions of every code
// record's bytecode, and the words already claimed by a chain.
class BytecodeWords {
public:
    BytecodeWords() : m_current(GameData_CurrentCodeLayout()) {
        const uint8_t* base = GameData_ImageBase();
        std::vector<std::pair<uint64_t, uint64_t>> spans;
        for (int32_t i = 0; i < GameData_CodeCount(); ++i) {
            int32_t length = 0;
            const uint32_t* code = GameData_GetCodeBytecode(i, &length);
            if (code == nullptr || length <= 0) continue;
            const uint64_t start = uint64_t(reinterpret_cast<const uint8_t*>(code) - base);
            spans.emplace_back(start, start + uint64_t(length));
        }
        std::sort(spans.begin(), spans.end());
        spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
        if (!spans.empty()) m_starts.assign(size_t(GameData_ImageSize() / 4) + 1, false);
        uint64_t covered = 0; // the end of the spans counted so far
        for (const auto& [start, end] : spans) {
            // Words of overlapping records count once.
            const uint64_t from = std::max(start, covered);
            if (end > from) m_words += (end - from) / 4;
            covered = std::max(covered, end);
            // Instruction starts; an instruction that runs past its record ends the walk (the code's
            // own check reports it).
            for (uint64_t at = start; at < end;) {
                uint32_t word = 0;
                memcpy(&word, base + at, 4);
                const uint64_t next = at + uint64_t(InstructionLength(word, m_current));
                if (next > end) break;
                m_starts[size_t(at / 4)] = true;
                at = next;
            }
        }
    }

    uint64_t WordCount() const { return m_words; }
    bool Current() const { return m_current; }

    // The instruction word at offset when an instruction of some bytecode starts there and carries an
    // extra operand of at least a word (which lies inside the bytecode with it); else false.
    bool OperandInstruction(int64_t offset, uint32_t* word) const {
        if (offset < 0 || (offset & 3) != 0 || size_t(offset / 4) >= m_starts.size() ||
            !m_starts[size_t(offset / 4)])
            return false;
        memcpy(word, GameData_ImageBase() + offset, 4);
        return InstructionLength(*word, m_current) >= 8;
    }

    // Marks the word; false when a chain already reached it.
    bool Claim(int64_t offset) {
        if (m_claimed.empty()) m_claimed.assign(m_starts.size(), false);
        const size_t word = size_t(offset / 4);
        if (m_claimed[word]) return false;
        m_claimed[word] = true;
        return true;
    }

private:
    bool m_current;
    std::vector<bool> m_starts; // per word of the image: an instruction starts there
    std::vector<bool> m_claimed;
    uint64_t m_words = 0;
};

// What a chain's reference names: the instruction whose extra operand is patched.
enum class Reference {
    Variable,    // the reference is the instruction; the operand follows it
    Function,    // the reference is the operand; the instruction precedes it
    OldFunction, // the older format: the reference is the instruction
};

// True when the current format's instruction word may carry a reference of that kind.
bool Accepts(Reference kind, uint32_t word) {
    const uint32_t opcode = VM_Opcode(word), type = VM_FirstType(word);
    if (kind == Reference::Variable) {
        const bool access = opcode == VM_OP_PUSH || opcode == VM_OP_PUSHLOC || opcode == VM_OP_PUSHGLB ||
                            opcode == VM_OP_PUSHBLTN || opcode == VM_OP_POP;
        // A pop of first type .i takes its value from the top of the stack: still a variable access.
        return access && (type == VM_TYPE_VARIABLE || (opcode == VM_OP_POP && type == VM_TYPE_INT32));
    }
    return type == VM_TYPE_INT32 &&
           (opcode == VM_OP_CALL || (opcode == VM_OP_BREAK && VM_Immediate(word) == VM_BREAK_PUSHREF));
}

struct Patch {
    uint32_t at;
    uint32_t value;
};

// The chains of one chunk, checked whole before any word of the image changes.
class ChainPatcher {
public:
    explicit ChainPatcher(const char* tag) : m_tag(tag) {}

    // Walks count references of name from first: operandAt(reference) is the patched word's offset,
    // rewrite(offset, operand, &value) gives its new value and returns the distance to the next
    // reference. False with the load error set on the first fault; nothing is written.
    template <typename Rewrite>
    bool Walk(Reference kind, const char* name, uint32_t count, int64_t first, Rewrite rewrite) {
        m_total += count;
        if (m_total > m_words.WordCount()) {
            GameData_SetError(
                "Error on load\n%s chunk: the references up to those of %s (%llu) exceed the %llu words of "
                "bytecode\n",
                m_tag, name, static_cast<unsigned long long>(m_total),
                static_cast<unsigned long long>(m_words.WordCount()));
            return false;
        }
        const GameDataReader r = GameData_Reader();
        int64_t at = first;
        for (uint32_t k = 0; k < count; ++k) {
            const int64_t instruction = kind == Reference::Function ? at - 4 : at;
            const int64_t op = instruction + 4;
            uint32_t word = 0;
            if (!m_words.OperandInstruction(instruction, &word) ||
                (m_words.Current() && !Accepts(kind, word))) {
                GameData_SetError("Error on load\n%s chunk: reference %u of %s at %lld is not %s\n", m_tag, k,
                                  name, static_cast<long long>(at),
                                  kind == Reference::Variable
                                      ? "a variable access of the bytecode"
                                      : "the operand of a call or a script reference of the bytecode");
                return false;
            }
            if (!m_words.Claim(op)) {
                GameData_SetError(
                    "Error on load\n%s chunk: the walk of %s runs longer than its chain: reference %u at "
                    "%lld was reached before\n",
                    m_tag, name, k, static_cast<long long>(at));
                return false;
            }
            uint32_t operand = 0;
            r.U32(uint64_t(op), &operand);
            uint32_t value = 0;
            at += rewrite(word, operand, &value);
            m_patches.push_back({uint32_t(op), value});
        }
        return true;
    }

    void Apply() const {
        uint8_t* base = GameData_ImageBase();
        for (const Patch& p : m_patches) memcpy(base + p.at, &p.value, 4);
    }

private:
    const char* m_tag;
    BytecodeWords m_words;
    std::vector<Patch> m_patches;
    uint64_t m_total = 0;
};

// The signed value of the low bits of an operand.
int64_t SignedBits(uint32_t operand, int bits) {
    const int shift = 32 - bits;
    return int64_t(int32_t(operand << shift) >> shift);
}

// A variable operand: the id in bits 0-26, bits 27-31 kept.
uint32_t VariableOperand(uint32_t operand, int32_t id) {
    return (operand & 0xF8000000u) | (uint32_t(id) & VM_VARREF_ID_MASK);
}

// The name of the record at offset record, null (with the load error set) when it is no string.
const char* RecordName(const char* tag, uint32_t dataOffset, uint64_t record) {
    const GameDataReader r = GameData_Reader();
    uint32_t nameOffset = 0;
    const char* name = r.U32(record, &nameOffset) ? r.String(nameOffset) : nullptr;
    if (name == nullptr)
        GameData_SetError(
            "Error on load\n%s chunk at %u: the name of the record at %llu lies outside the game "
            "data\n",
            tag, dataOffset, static_cast<unsigned long long>(record));
    return name;
}

} // namespace

bool VARI_Load(uint32_t dataOffset, uint32_t size, bool* fault) {
    *fault = false;
    if (size <= 31) {
        Code_Variable_Init(0, 0, 0);
        return false;
    }
    if (!GameData_CurrentCodeLayout()) {
        Code_Variable_Init(0, 0, 0);
        *fault = !VARI_LinkOld(dataOffset, size);
        return !*fault;
    }
    const GameDataReader r = GameData_Reader();
    uint32_t globals = 0, instances = 0, third = 0;
    r.U32(dataOffset, &globals);
    r.U32(uint64_t(dataOffset) + 4, &instances);
    r.U32(uint64_t(dataOffset) + 8, &third);
    // The counts size tables, not the records: a header may announce more variables than it has
    // records. Only a count no game reaches is refused, before anything is sized by it.
    if (globals > kVariableCountLimit || instances > kVariableCountLimit || third > kVariableCountLimit) {
        GameData_SetError(
            "Error on load\nVARI chunk at %u: variable counts %u, %u and %u exceed the limit of %u\n",
            dataOffset, globals, instances, third, kVariableCountLimit);
        *fault = true;
        return false;
    }
    Code_Variable_Init(int32_t(globals), int32_t((uint64_t(size) + 7) / 20), int32_t(third));
    GameData_SetVariableCounts(int32_t(globals), instances != 0 ? int32_t(instances) : 2, int32_t(third));
    ChainPatcher chains("VARI");
    const uint64_t end = uint64_t(dataOffset) + size;
    for (uint64_t record = uint64_t(dataOffset) + 12; record + 20 <= end; record += 20) {
        uint32_t nameOffset = 0, instanceType = 0, idField = 0, count = 0, reference = 0;
        r.U32(record, &nameOffset);
        if (nameOffset == 0) break;
        r.U32(record + 4, &instanceType);
        r.U32(record + 8, &idField);
        r.U32(record + 12, &count);
        r.U32(record + 16, &reference);
        const char* name = RecordName("VARI", dataOffset, record);
        if (name == nullptr) {
            *fault = true;
            return false;
        }
        // A builtin record (id field -6) is looked up as a builtin whatever its instance type.
        const int32_t kind = int32_t(idField) == -6 ? -6 : int32_t(instanceType);
        const int32_t id = Code_Variable_FindForLink(name, kind);
        if (id < 0) {
            GameData_SetError("Error on load\nUnable to find variable %s\n", name);
            *fault = true;
            return false;
        }
        const bool ok = chains.Walk(Reference::Variable, name, count, reference,
                                    [id](uint32_t, uint32_t operand, uint32_t* value) {
                                        *value = VariableOperand(operand, id);
                                        return SignedBits(operand, 28);
                                    });
        if (!ok) {
            *fault = true;
            return false;
        }
    }
    chains.Apply();
    return true;
}

bool VARI_LinkOld(uint32_t dataOffset, uint32_t size) {
    ChainPatcher chains("VARI");
    const GameDataReader r = GameData_Reader();
    const uint64_t end = uint64_t(dataOffset) + size;
    for (uint64_t record = dataOffset; record + 12 <= end; record += 12) {
        uint32_t count = 0, reference = 0;
        r.U32(record + 4, &count);
        r.U32(record + 8, &reference);
        const char* name = RecordName("VARI", dataOffset, record);
        if (name == nullptr) return false;
        const int32_t id = Code_Variable_FindOrAddGlobal(name);
        if (id < 0) {
            GameData_SetError("Error on load\nUnable to find variable %s\n", name);
            return false;
        }
        const bool ok = chains.Walk(Reference::Variable, name, count, reference,
                                    [id](uint32_t, uint32_t operand, uint32_t* value) {
                                        *value = VariableOperand(operand, id);
                                        return SignedBits(operand, 29);
                                    });
        if (!ok) return false;
    }
    chains.Apply();
    return true;
}

namespace {

// The function records from first to end: each name bound, each chain checked, then all patched.
bool LinkFunctions(uint32_t dataOffset, uint64_t first, uint64_t end, bool current) {
    ChainPatcher chains("FUNC");
    const GameDataReader r = GameData_Reader();
    for (uint64_t record = first; record + 12 <= end; record += 12) {
        uint32_t count = 0, reference = 0;
        r.U32(record + 4, &count);
        r.U32(record + 8, &reference);
        const char* name = RecordName("FUNC", dataOffset, record);
        if (name == nullptr) return false;
        int32_t id = -1;
        if (!Code_Function_Find(name, &id) || id < 0) {
            GameData_SetError("Error on load\nUnable to find function %s\n", name);
            return false;
        }
        const bool ok =
            chains.Walk(current ? Reference::Function : Reference::OldFunction, name, count, reference,
                        [current, id](uint32_t word, uint32_t operand, uint32_t* value) {
                            *value = uint32_t(id);
                            // A script reference (the instruction's low half 0xFFF5).
                            if (current && (word & 0xFFFF) == VM_BREAK_PUSHREF)
                                *value |= VM_PUSHREF_SCRIPT_TYPE;
                            return int64_t(int32_t(operand));
                        });
        if (!ok) return false;
    }
    chains.Apply();
    return true;
}

} // namespace

bool FUNC_Load(uint32_t dataOffset, uint32_t size) {
    if (!GameData_CurrentCodeLayout()) return FUNC_LinkOld(dataOffset, size);
    uint32_t count = 0;
    if (!GameData_Reader().RecordList(dataOffset, size, 12, &count)) {
        GameData_SetError("Error on load\nFUNC chunk at %u: its record list lies outside the chunk\n",
                          dataOffset);
        return false;
    }
    const uint64_t first = uint64_t(dataOffset) + 4;
    return LinkFunctions(dataOffset, first, first + 12 * uint64_t(count), true);
}

bool FUNC_LinkOld(uint32_t dataOffset, uint32_t size) {
    return LinkFunctions(dataOffset, dataOffset, uint64_t(dataOffset) + size, false);
}

bool Code_Load(uint32_t, uint32_t) {
    if (GameData_CurrentCodeLayout()) return true;
    static const uint8_t kConversion[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                            20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};
    // The header pass checked every record: its bytecode lies inside the image, in whole words. Each
    // walk is checked first, so a fault leaves every record unconverted.
    for (int32_t i = 0; i < GameData_CodeCount(); ++i) {
        int32_t length = 0;
        const uint32_t* code = GameData_GetCodeBytecode(i, &length);
        for (int32_t pos = 0; pos < length;) {
            const uint32_t word = code[pos / 4];
            const int32_t next =
                pos + 4 + ((word & VM_WORD_HAS_OPERAND) != 0 ? VM_OperandSize((word >> 16) & 0xF) : 0);
            if (next > length) {
                GameData_SetError(
                    "Error on load\nCODE chunk: the operand of instruction %08x at %d of code record %d runs "
                    "past its %d bytes\n",
                    word, pos, i, length);
                return false;
            }
            pos = next;
        }
    }
    for (int32_t i = 0; i < GameData_CodeCount(); ++i) {
        int32_t length = 0;
        uint32_t* code = GameData_GetCodeBytecode(i, &length);
        for (int32_t pos = 0; pos < length;) {
            const uint32_t word = code[pos / 4];
            const uint32_t old = (word >> 24) & 0x1F;
            const uint32_t converted = kConversion[old];
            uint32_t next = (word & ~0x1F000000u) | (converted << 24);
            if (converted == 21) next = (next & ~0x0000FF00u) | (((old - 0x10) & 0xFF) << 8);
            code[pos / 4] = next;
            pos += 4 + ((word & VM_WORD_HAS_OPERAND) != 0 ? VM_OperandSize((word >> 16) & 0xF) : 0);
        }
    }
    return true;
}
