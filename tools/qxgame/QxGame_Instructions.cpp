// The assembler's instructions: mnemonics as the bytecode lister prints them, their operands, lines
// pasted from a listing, and the labels of a code resolved when it closes.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_List.h"
#include "Files/Code/VM_Bytecode.h"
#include "qxgame/QxGame_Internal.h"

namespace qxgame::internal {
namespace {

// Turns instruction statements and pasted listing lines into 32-bit words appended to the open
// code, the last of m_codes. Instruction has ParseMnemonic settle the opcode and types, pushes the
// instruction word, then adds the operand words; PastedLine takes its words from the listing and
// relinks only names and strings. Uses of variables and functions are recorded as refs in m_vars
// and m_funcs, while uses of labels become fixups of the code. EndCode patches those fixups, so it
// has to run after the code's last line, when its labels are known.
struct Mnemonic {
    uint32_t opcode;
    uint32_t immediate; // break sub-operation
    uint32_t type1, type2;
};

// The suffix is compared with its leading dot, as ParseMnemonic cuts it. Types with an empty
// suffix text are passed over, so they cannot be written in a mnemonic.
std::optional<uint32_t> SuffixType(const std::string& suffix) {
    for (uint32_t type = 0; type < 16; ++type)
        if (VM_TypeSuffix(type)[0] != '\0' && suffix == VM_TypeSuffix(type)) return type;
    return std::nullopt;
}

bool IsBreakFamily(uint32_t opcode) {
    return opcode == VM_OP_BREAK;
}

// Tries the text against every candidate and collects the ones that fit in name and number of
// types. Exactly one must remain: none is an unknown instruction, several an ambiguous one.
Mnemonic ParseMnemonic(int line, const std::string& text) {
    struct Candidate {
        std::string name;
        uint32_t opcode, immediate;
    };
    // Built on the first call and kept, since the names do not depend on the program being
    // assembled.
    static const std::vector<Candidate> candidates = [] {
        std::vector<Candidate> list;
        for (uint32_t op = 0; op < 255; ++op) {
            std::string name = VM_OpcodeName(op, 0);
            if (name != "unknown") list.push_back({name, op, 0});
        }
        list.push_back({"break", VM_OP_BREAK, 0});
        // These are -11 to -1 as 16-bit values. Each sub-operation is a candidate of its own, so
        // its name alone sets the low half of the word; plain "break" leaves 0 there for a
        // #immediate to fill.
        for (uint32_t imm = 0xFFF5; imm <= 0xFFFF; ++imm)
            list.push_back({VM_OpcodeName(VM_OP_BREAK, imm), VM_OP_BREAK, imm});
        return list;
    }();

    std::vector<Mnemonic> matches;
    for (const Candidate& c : candidates) {
        if (text.compare(0, c.name.size(), c.name) != 0) continue;
        std::string rest = text.substr(c.name.size());
        // A name fits only if the text ends there or a dot follows; otherwise a short name would
        // also match each longer one that begins with it.
        if (!rest.empty() && rest[0] != '.') continue;
        std::vector<uint32_t> types;
        bool ok = true;
        while (!rest.empty()) {
            // The search starts at 1 to skip the dot that opens the suffix: ".v.i" is cut into
            // ".v" and then ".i".
            size_t next = rest.find('.', 1);
            std::optional<uint32_t> type = SuffixType(rest.substr(0, next));
            if (!type) {
                // A bad suffix rules out this candidate only; the others are still tried.
                ok = false;
                break;
            }
            types.push_back(*type);
            rest = next == std::string::npos ? "" : rest.substr(next);
        }
        if (!ok) continue;
        const bool branch = VM_IsBranchOpcode(c.opcode);
        size_t wanted = VM_OpcodeHasTwoTypes(c.opcode) ? 2 : 1;
        // Branches and breaks may leave their type out but take no more than one. Other opcodes
        // need exactly the number they encode.
        if ((branch || IsBreakFamily(c.opcode)) ? types.size() > 1 : types.size() != wanted) continue;
        Mnemonic m{c.opcode, c.immediate, 0, 0};
        if (branch) {
            // A type written on a branch is accepted and dropped, because the type bits 16 to 19
            // lie inside the 23-bit branch offset.
            m.type1 = 0;
        } else if (IsBreakFamily(c.opcode)) {
            // The type assumed when a break is written without a suffix.
            m.type1 = !types.empty() ? types[0]
                                     : (c.immediate == VM_BREAK_PUSHREF ? VM_TYPE_INT32 : VM_TYPE_IMMEDIATE);
        } else {
            m.type1 = types[0];
            if (types.size() > 1) m.type2 = types[1];
        }
        // The two call opcodes share a name: by id (type .i, with its operand word) or from the stack.
        if (c.name == "call") {
            if ((m.type1 == VM_TYPE_INT32) != (c.opcode == VM_OP_CALL)) continue;
        }
        matches.push_back(m);
    }
    if (matches.empty()) Fail(line, "unknown instruction " + text);
    if (matches.size() > 1) Fail(line, "ambiguous instruction " + text);
    return matches[0];
}

// Operand i of an instruction; fails when it has fewer.
const Token& OperandAt(int line, const std::vector<Token>& operands, size_t i, const std::string& mnemonic) {
    if (operands.size() <= i) Fail(line, mnemonic + " needs an operand");
    return operands[i];
}

// Quoted tokens are texts even when they begin like a name. Instruction uses the same test to tell
// a function name from a number.
bool IsLabel(const Token& t) {
    return !t.quoted && IsIdentifierStart(t.text[0]);
}

} // namespace

// Every statement that adds to a code goes through here, so back() is not reached without an open
// code. The reference lasts only until m_codes grows.
Code& Assembler::Current(int line, const char* what) {
    if (!m_inCode) Fail(line, std::string(what) + " outside a .code");
    return m_codes.back();
}

// Does nothing when no code is open. Labels hold byte offsets from the start of the code, while
// fixups hold word indexes, hence the factor of 4 below.
void Assembler::EndCode() {
    if (!m_inCode) return;
    m_inCode = false;
    Code& code = m_codes.back();
    for (const Fixup& f : code.fixups) {
        auto it = code.labels.find(f.label);
        if (it == code.labels.end()) Fail(f.line, "unknown label " + f.label);
        const int64_t target = it->second;
        uint32_t& word = code.words[f.word];
        switch (f.kind) {
        case FixupKind::Branch: {
            // Distance in words from the branch instruction itself: a branch at word 2 to a label
            // at byte 20 gives (20 - 8) / 4 = 3.
            const int64_t offset = (target - int64_t(f.word) * 4) / 4;
            // The offset must fit a signed 23-bit field, -4194304 to 4194303; beyond that the mask
            // below would cut it to another target.
            if (offset < -(1 << 22) || offset >= (1 << 22)) Fail(f.line, "branch too far");
            // Keeps the opcode and bit 23 and replaces the rest; an offset of -1 is stored as
            // 0x7FFFFF.
            word = (word & 0xFF800000u) | (uint32_t(offset) & 0x7FFFFF);
            break;
        }
        case FixupKind::Word:
            word = uint32_t(target);
            break;
        case FixupKind::Immediate:
            // The label's byte offset has only the low 16 bits of the instruction: 0xFFFF still
            // fits, 0x10000 fails.
            if (target > 0xFFFF) Fail(f.line, "label beyond an immediate's reach");
            word = (word & 0xFFFF0000u) | uint32_t(target);
            break;
        }
    }
    for (LinePair& p : code.lines) {
        if (p.label.empty()) continue;
        auto it = code.labels.find(p.label);
        if (it == code.labels.end()) Fail(p.line, "unknown label " + p.label);
        p.offset = it->second;
        // An empty label marks the offset as final.
        p.label.clear();
    }
}

// Reads [SCOPE.]$name$[:F], puts the scope in the low half of the instruction word and appends one
// operand word with F in its top four bits. "3.$hp$:8" gives scope 3 and the operand word
// 0x80000000. The instruction word must already be pushed.
void Assembler::VarOperand(int line, Code& code, size_t instruction, const std::string& text,
                           int32_t defaultScope) {
    size_t open = text.find('$');
    size_t close = open == std::string::npos ? std::string::npos : text.find('$', open + 1);
    if (open == std::string::npos || close == std::string::npos)
        Fail(line, "expected a variable $name$, got " + text);
    int32_t scope = defaultScope;
    if (open > 0) {
        if (text[open - 1] != '.') Fail(line, "expected SCOPE.$name$, got " + text);
        std::optional<int32_t> s = ParseScope(text.substr(0, open - 1));
        if (!s) Fail(line, "unknown scope in " + text);
        scope = *s;
    }
    std::string name = text.substr(open + 1, close - open - 1);
    if (name.empty()) Fail(line, "empty variable name");
    // Used when no :F is written; the operand word then starts as 0xA0000000.
    uint32_t flags = 0xA;
    std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
        std::optional<int64_t> f = rest[0] == ':' ? ParseInteger("0x" + rest.substr(1)) : std::nullopt;
        if (!f || *f > 0xF || rest.size() != 2)
            Fail(line, "reference flags are :F with one hex digit, got " + rest);
        flags = uint32_t(*f);
    }
    // Negative scopes keep their low 16 bits, so -1 becomes 0xFFFF.
    code.words[instruction] = (code.words[instruction] & 0xFFFF0000u) | (uint32_t(scope) & 0xFFFF);
    if (name[0] == '#') {
        // Pre-bound: the id is written as it is and no chain reaches it.
        const uint32_t id = uint32_t(RequireInteger(line, name.substr(1), 0, 0x07FFFFFF, "variable id"));
        code.words.push_back((flags << 28) | id);
        return;
    }
    // The id bits stay zero, and the use is added to the variable's refs. That ref names the
    // instruction word, not this operand word.
    code.words.push_back(flags << 28);
    m_vars[Variable(name, scope)].refs.push_back({m_codes.size() - 1, instruction});
}

// The instruction word is pushed before its operand is read, so each branch below can complete it
// through code.words[at] and append operand words after it.
void Assembler::Instruction(int line, const std::vector<Token>& tokens) {
    Code& code = Current(line, "an instruction");
    if (!code.shares.empty()) Fail(line, "a code sharing another's bytecode has no instructions");
    Mnemonic m = ParseMnemonic(line, tokens[0].text);

    std::vector<Token> operands;
    // A bare #N may stand anywhere among the operands. It is set aside here and not counted as
    // one; "#-1" and "#0xFFFF" both give 0xFFFF.
    std::optional<uint32_t> immediate;
    for (size_t i = 1; i < tokens.size(); ++i) {
        if (!tokens[i].quoted && tokens[i].text[0] == '#')
            immediate =
                uint32_t(RequireInteger(line, tokens[i].text.substr(1), -32768, 0xFFFF, "immediate")) &
                0xFFFF;
        else
            operands.push_back(tokens[i]);
    }
    auto operand = [&](size_t i) -> const Token& { return OperandAt(line, operands, i, tokens[0].text); };

    const size_t at = code.words.size();
    const uint32_t opcode = m.opcode;
    // Opcode in bits 24 to 31, second type in 20 to 23, first type in 16 to 19, immediate below. A
    // second type 5 with a first type 2 adds 0x00520000.
    code.words.push_back((opcode << 24) | (m.type2 << 20) | (m.type1 << 16) | m.immediate);
    // Each branch below sets how many operands it took; whatever is left over fails at the end.
    size_t used = 0;

    // Builtin names may also begin with '$' ("$PRINT"); a call operand is never a variable.
    auto isFunctionName = [&](const Token& t) { return IsLabel(t) || (!t.quoted && t.text[0] == '$'); };

    if (VM_IsBranchOpcode(opcode)) {
        const Token& t = operand(0);
        used = 1;
        if (IsLabel(t)) {
            // The label may come later in the code, so the offset waits for EndCode.
            code.fixups.push_back({at, t.text, FixupKind::Branch, line});
        } else {
            int64_t target =
                RequireInteger(line, t.text, -(int64_t(1) << 24), int64_t(1) << 24, "branch target");
            // A number is a byte position in the code, like a label. Target 0 from word 3 (byte
            // 12) gives -3, stored as 0x7FFFFD.
            int64_t offset = (target - int64_t(at) * 4) / 4;
            code.words[at] = (opcode << 24) | (uint32_t(offset) & 0x7FFFFF);
        }
    } else if (opcode == VM_OP_PUSHI) {
        // The value lives in the instruction word itself and no operand word follows. The range
        // admits signed and unsigned spellings of 16 bits.
        const Token& t = operand(0);
        used = 1;
        if (IsLabel(t))
            code.fixups.push_back({at, t.text, FixupKind::Immediate, line});
        else
            code.words[at] |= uint32_t(RequireInteger(line, t.text, -32768, 0xFFFF, "immediate")) & 0xFFFF;
    } else if (opcode == VM_OP_SET) {
        static const std::map<std::string, uint32_t> kinds = {{"lt", 1}, {"le", 2}, {"eq", 3},
                                                              {"ne", 4}, {"ge", 5}, {"gt", 6}};
        if (!operands.empty()) {
            used = 1;
            auto it = kinds.find(operands[0].text);
            uint32_t kind = it != kinds.end()
                                ? it->second
                                : uint32_t(RequireInteger(line, operands[0].text, 0, 15, "compare kind"));
            // The comparison goes in bits 8 and up: "lt" gives 0x0100 and "gt" 0x0600. Without an
            // operand these bits stay 0.
            code.words[at] |= kind << 8;
        }
    } else if (opcode == VM_OP_DUP || opcode == VM_OP_CALLV) {
        // The count is optional and stays 0 when left out.
        if (!operands.empty()) {
            used = 1;
            code.words[at] |= uint32_t(RequireInteger(line, operands[0].text, 0, 0xFFFF, "count")) & 0xFFFF;
        }
    } else if (opcode == VM_OP_CALL) {
        const Token& t = operand(0);
        used = 2;
        // A call needs both operands, the function and then the argument count. The count goes in
        // the low half, the function in the operand word.
        code.words[at] |= uint32_t(RequireInteger(line, operand(1).text, 0, 0xFFFF, "argument count"));
        if (isFunctionName(t)) {
            // Unlike a variable's ref, a function's ref names the operand word, at + 1, which is
            // pushed as 0 to hold the place.
            m_funcs[Function(t.text)].refs.push_back({m_codes.size() - 1, at + 1});
            code.words.push_back(0);
        } else {
            code.words.push_back(
                uint32_t(RequireInteger(line, t.text, INT32_MIN, UINT32_MAX, "function id")));
        }
    } else if (opcode == VM_OP_BREAK) {
        // Of the break family only this sub-operation takes an operand word; with the others used
        // stays 0 and a written operand is refused.
        if (m.immediate == VM_BREAK_PUSHREF) {
            const Token& t = operand(0);
            used = 1;
            if (IsLabel(t)) {
                m_funcs[Function(t.text)].refs.push_back({m_codes.size() - 1, at + 1});
                code.words.push_back(0);
            } else {
                code.words.push_back(
                    uint32_t(RequireInteger(line, t.text, INT32_MIN, UINT32_MAX, "reference")));
            }
        }
    } else if ((m.type1 == VM_TYPE_VARIABLE || (opcode == VM_OP_POP && m.type1 == VM_TYPE_INT32)) &&
               (opcode == VM_OP_PUSH || opcode == VM_OP_PUSHLOC || opcode == VM_OP_PUSHGLB ||
                opcode == VM_OP_PUSHBLTN || opcode == VM_OP_POP)) {
        // The scope assumed when the operand names none; a written SCOPE. replaces it. A pop whose
        // first type is int32 takes a variable here too.
        const int32_t scope = opcode == VM_OP_PUSHLOC    ? -7
                              : opcode == VM_OP_PUSHGLB  ? -5
                              : opcode == VM_OP_PUSHBLTN ? -6
                                                         : -1;
        used = 1;
        VarOperand(line, code, at, operand(0).text, scope);
    } else if ((opcode & 0x40) != 0) {
        // Constant operands by type (only opcodes with bit 6 have operand words).
        used = ConstantOperand(line, code, at, m.type1, operands, tokens[0].text);
    }
    if (operands.size() > used) Fail(line, "unexpected operand " + operands[used].text);
    // Applied last, so #N overrides a scope, count or comparison written above. A label fixup
    // still overwrites its own bits later, in EndCode.
    if (immediate) code.words[at] = (code.words[at] & 0xFFFF0000u) | *immediate;
}

size_t Assembler::ConstantOperand(int line, Code& code, size_t at, uint32_t type,
                                  const std::vector<Token>& operands, const std::string& mnemonic) {
    auto operand = [&](size_t i) -> const Token& { return OperandAt(line, operands, i, mnemonic); };
    switch (type) {
    case VM_TYPE_DOUBLE: {
        std::optional<double> v = ParseReal(operand(0).text);
        if (!v) Fail(line, "expected a number, got " + operand(0).text);
        uint64_t bits;
        memcpy(&bits, &*v, sizeof bits);
        // Eight-byte values go low word first: 1.0 is written as 0x00000000, then 0x3FF00000.
        code.words.insert(code.words.end(), {uint32_t(bits), uint32_t(bits >> 32)});
        return 1;
    }
    case VM_TYPE_FLOAT: {
        std::optional<double> v = ParseReal(operand(0).text);
        if (!v) Fail(line, "expected a number, got " + operand(0).text);
        // The text is read as a double and narrowed, so the stored value is the nearest a float
        // can hold; 1.0 gives 0x3F800000.
        float f = float(*v);
        uint32_t bits;
        memcpy(&bits, &f, sizeof bits);
        code.words.push_back(bits);
        return 1;
    }
    case VM_TYPE_INT32:
    case VM_TYPE_DEBUGSTR:
        if (IsLabel(operand(0))) {
            // A label stands for its byte offset as a full 32-bit value. Index at + 1 is right
            // because only the instruction word has been pushed so far.
            code.fixups.push_back({at + 1, operand(0).text, FixupKind::Word, line});
            code.words.push_back(0);
        } else {
            code.words.push_back(
                uint32_t(RequireInteger(line, operand(0).text, INT32_MIN, UINT32_MAX, "int32")));
        }
        return 1;
    case VM_TYPE_INT64: {
        int64_t v = RequireInteger(line, operand(0).text, INT64_MIN, INT64_MAX, "int64");
        // Low word first, as for doubles: 4294967298 gives the words 2 and 1.
        code.words.insert(code.words.end(), {uint32_t(uint64_t(v)), uint32_t(uint64_t(v) >> 32)});
        return 1;
    }
    case VM_TYPE_BOOL: {
        const std::string& s = operand(0).text;
        // A number is stored as written and not reduced to 0 or 1.
        uint32_t v = s == "true"    ? 1
                     : s == "false" ? 0
                                    : uint32_t(RequireInteger(line, s, INT32_MIN, UINT32_MAX, "bool"));
        code.words.push_back(v);
        return 1;
    }
    case VM_TYPE_STRING: {
        const Token& t = operand(0);
        // A quoted text is interned and gives its index; a bare number is taken as the index
        // itself, without a look at the string table.
        uint32_t index = t.quoted
                             ? Intern(t.text)
                             : uint32_t(RequireInteger(line, t.text, INT32_MIN, UINT32_MAX, "string index"));
        code.words.push_back(index);
        return 1;
    }
    case VM_TYPE_IMMEDIATE:
        // The operand is optional and goes in the instruction word, so no operand word is added in
        // either case.
        if (operands.empty()) return 0;
        code.words[at] |=
            uint32_t(RequireInteger(line, operands[0].text, -32768, 0xFFFF, "immediate")) & 0xFFFF;
        return 1;
    default:
        // Other types take no constant: nothing is appended, and the caller refuses an operand if
        // one was written.
        return 0;
    }
}

// The pasted word is kept as it is, so a branch keeps its relative offset and no fixup is made.
// The words between a branch and its target must therefore keep their number.
void Assembler::PastedLine(int line, const std::string& text) {
    Code& code = Current(line, "a listing line");
    if (!code.shares.empty()) Fail(line, "a code sharing another's bytecode has no instructions");
    // "[%08x] %08x : " then the operand bytes, blanks, the mnemonic and the operand text.
    unsigned position = 0, word = 0;
    int consumed = 0;
    // %n is not counted in the result of sscanf, so consumed is tested as well: it stays 0 when
    // the colon is missing.
    if (sscanf(text.c_str(), "[%8x] %8x :%n", &position, &word, &consumed) != 2 || consumed == 0)
        Fail(line, "malformed listing line");
    std::string rest = text.substr(size_t(consumed));
    size_t p = rest.find_first_not_of(' ');
    if (p == std::string::npos) Fail(line, "listing line without a mnemonic");
    std::string hex;
    // The operand's bytes as the lister prints them: VM_OperandSize bytes when bit 30 is set.
    const size_t hexLength =
        (word & VM_WORD_HAS_OPERAND) != 0 ? size_t(VM_OperandSize(VM_FirstType(word))) * 2 : 0;
    if (hexLength > 0) {
        hex = rest.substr(p, hexLength);
        for (char c : hex)
            if (!isxdigit(static_cast<unsigned char>(c))) Fail(line, "listing operand bytes expected");
        // substr stops at the end of the line without complaint, so a short run of digits has to
        // be caught here.
        if (hex.size() != hexLength) Fail(line, "listing operand bytes cut short");
        p = rest.find_first_not_of(' ', p + hexLength);
        if (p == std::string::npos) Fail(line, "listing line without a mnemonic");
    }
    if (hex.size() % 8 != 0) Fail(line, "listing operand bytes are not whole words");
    // The mnemonic is skipped unread, since the word already holds the opcode and types; only the
    // operand text after it matters.
    size_t mnemonicEnd = rest.find(' ', p);
    std::string operandText = mnemonicEnd == std::string::npos ? "" : rest.substr(mnemonicEnd);
    size_t o = operandText.find_first_not_of(' ');
    operandText = o == std::string::npos ? "" : operandText.substr(o);
    // A carriage return or trailing blank would hide the closing quote or '$' that the tests below
    // look for.
    while (!operandText.empty() && (operandText.back() == '\r' || operandText.back() == ' '))
        operandText.pop_back();

    std::vector<uint32_t> operandWords;
    for (size_t i = 0; i < hex.size(); i += 8) {
        uint32_t v = 0;
        // The bytes are listed in memory order, lowest first: "0A000000" is the value 10.
        for (size_t b = 0; b < 4; ++b)
            v |= uint32_t(strtoul(hex.substr(i + b * 2, 2).c_str(), nullptr, 16)) << (8 * b);
        operandWords.push_back(v);
    }

    const size_t at = code.words.size();
    code.words.push_back(word);
    const uint32_t opcode = VM_Opcode(word);
    const uint32_t type = VM_FirstType(word);
    const bool varOpcode = opcode == VM_OP_PUSH || opcode == VM_OP_PUSHLOC || opcode == VM_OP_PUSHGLB ||
                           opcode == VM_OP_PUSHBLTN || opcode == VM_OP_POP;
    const bool variable = type == VM_TYPE_VARIABLE || (opcode == VM_OP_POP && type == VM_TYPE_INT32);
    // A named variable is bound again in this program. The length test rules out "$$", and
    // "$unknown$" carries no name, so those keep the pasted words.
    if (varOpcode && variable && operandWords.size() == 1 && operandText.size() > 2 &&
        operandText.front() == '$' && operandText.back() == '$' && operandText != "$unknown$") {
        const std::string name = operandText.substr(1, operandText.size() - 2);
        // Only the flag bits survive; the listed id belongs to the program the listing came from.
        // 0xA0000012 becomes 0xA0000000.
        code.words.push_back(operandWords[0] & 0xF0000000u);
        // Sign extension makes 0xFFFB the scope -5, the same form VarOperand passes to Variable.
        const int32_t scope = int16_t(word & 0xFFFF);
        m_vars[Variable(name, scope)].refs.push_back({m_codes.size() - 1, at});
    } else if (type == VM_TYPE_STRING && operandWords.size() == 1 && operandText.size() >= 2 &&
               operandText.front() == '"' && operandText.back() == '"') {
        // The lister escapes the text as the assembler's strings do.
        const std::vector<Token> tokens = Tokenize(line, operandText);
        // The outer quotes alone prove little: "a" "b" also begins and ends with one but makes two
        // tokens.
        if (tokens.size() != 1 || !tokens[0].quoted) Fail(line, "malformed string operand " + operandText);
        // The listed index is replaced by the text's index in this program's string table.
        code.words.push_back(Intern(tokens[0].text));
    } else if (opcode == VM_OP_CALL && operandWords.size() == 1 && !operandText.empty() &&
               (IsIdentifierStart(operandText[0]) || operandText[0] == '$')) {
        // Bound by name, as in Instruction; the argument count is already in the pasted word.
        m_funcs[Function(operandText)].refs.push_back({m_codes.size() - 1, at + 1});
        code.words.push_back(0);
    } else {
        // Everything else, numeric ids included, is copied unchanged. Without operand bytes
        // nothing is added.
        code.words.insert(code.words.end(), operandWords.begin(), operandWords.end());
    }
}

} // namespace qxgame::internal
