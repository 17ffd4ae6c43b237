#include "qxgame/QxGame.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "Files/Code/Code_List.h"
#include "Files/Code/VM_Bytecode.h"

namespace qxgame {
namespace {

constexpr uint32_t kHeaderVersion = 17;

struct AssemblyError {
    int line;
    std::string message;
};

[[noreturn]] void Fail(int line, const std::string& message) {
    throw AssemblyError{line, message};
}

// ---------------------------------------------------------------------------------------------
// Numbers and tokens

std::optional<int64_t> ParseInteger(const std::string& text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const bool negative = text[0] == '-';
    const char* digits = text.c_str() + (negative || text[0] == '+' ? 1 : 0);
    if (*digits == '\0' || *digits == '-' || *digits == '+') return std::nullopt;
    unsigned long long magnitude = strtoull(digits, &end, 0);
    if (*end != '\0' || errno == ERANGE) return std::nullopt;
    // Negated as unsigned: "-9223372036854775808" is the most negative int64 itself.
    if (negative) return static_cast<int64_t>(0ull - magnitude);
    return static_cast<int64_t>(magnitude);
}

std::optional<double> ParseReal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    double value = strtod(text.c_str(), &end);
    if (*end != '\0') return std::nullopt;
    return value;
}

int64_t RequireInteger(int line, const std::string& text, int64_t lo, int64_t hi, const char* what) {
    std::optional<int64_t> v = ParseInteger(text);
    if (!v) Fail(line, std::string("expected a number for ") + what + ", got '" + text + "'");
    if (*v < lo || *v > hi) Fail(line, std::string(what) + " out of range: " + text);
    return *v;
}

bool IsIdentifierStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '@';
}

bool IsIdentifierChar(char c) {
    return IsIdentifierStart(c) || (c >= '0' && c <= '9');
}

struct Token {
    std::string text;
    bool quoted = false;
};

// Splits at blanks and commas; "..." is one token with its escapes resolved; ';' outside quotes ends
// the line.
std::vector<Token> Tokenize(int line, const std::string& text) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
            ++i;
            continue;
        }
        if (c == ';') break;
        Token token;
        if (c == '"') {
            token.quoted = true;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                char d = text[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d != '\\') {
                    token.text += d;
                    continue;
                }
                if (i >= text.size()) Fail(line, "unfinished escape");
                char e = text[i++];
                switch (e) {
                case 'n':
                    token.text += '\n';
                    break;
                case 't':
                    token.text += '\t';
                    break;
                case 'r':
                    token.text += '\r';
                    break;
                case '0':
                    token.text += '\0';
                    break;
                case '\\':
                    token.text += '\\';
                    break;
                case '"':
                    token.text += '"';
                    break;
                case 'x': {
                    if (i + 2 > text.size()) Fail(line, "\\x needs two hex digits");
                    std::optional<int64_t> v = ParseInteger("0x" + text.substr(i, 2));
                    if (!v) Fail(line, "\\x needs two hex digits");
                    token.text += char(*v);
                    i += 2;
                    break;
                }
                default:
                    Fail(line, std::string("unknown escape \\") + e);
                }
            }
            if (!closed) Fail(line, "unterminated string");
        } else {
            while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != ',' && text[i] != ';' &&
                   text[i] != '\r')
                token.text += text[i++];
        }
        tokens.push_back(token);
    }
    return tokens;
}

// ---------------------------------------------------------------------------------------------
// Scopes

std::optional<int32_t> ParseScope(const std::string& text) {
    static const std::map<std::string, int32_t> names = {
        {"self", -1},    {"other", -2}, {"all", -3},      {"noone", -4}, {"global", -5},
        {"builtin", -6}, {"local", -7}, {"stacktop", -9}, {"arg", -15},
    };
    auto it = names.find(text);
    if (it != names.end()) return it->second;
    std::optional<int64_t> v = ParseInteger(text);
    if (v && *v >= -32768 && *v <= 65535) return int32_t(*v);
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The assembled program

struct Ref {
    size_t code;
    size_t word; // variables: the instruction's word; functions: the operand word
};

struct VarRecord {
    std::string name;
    int32_t instanceType;
    int32_t id;
    std::vector<Ref> refs;
};

struct FuncRecord {
    std::string name;
    std::vector<Ref> refs;
};

enum class FixupKind { Branch, Word, Immediate };

struct Fixup {
    size_t word; // the instruction word (Branch, Immediate) or the operand word (Word)
    std::string label;
    FixupKind kind;
    int line;
};

struct LinePair {
    std::string label; // empty: offset is final
    int64_t offset;
    uint32_t position;
    int line;
};

struct Code {
    std::string name;
    int line = 0;
    uint32_t locals = 0, args = 0, flags = 0;
    bool constructor = false;
    std::string shares;
    std::string startLabel;
    int64_t start = 0;
    std::vector<uint32_t> words;
    std::map<std::string, int64_t> labels;
    std::vector<Fixup> fixups;
    bool hasText = false;
    std::string text;
    std::vector<LinePair> lines;
    std::optional<int64_t> length; // override of the record's length field

    // Layout results.
    uint32_t bytecode = 0; // file offset of the bytecode used
    uint32_t entry = 0;    // file offset of the CODE record
    int64_t byteLength = 0;
};

struct Script {
    std::string name;
    std::string code;
    bool constructor;
    int line;
};

struct Patch {
    std::string target;
    std::string value; // a number, or a target whose offset is written
    int line;
};

// Extension packages of the EXTN chunk. Texts go to the string table; an empty text or "-" is null.
struct ExtFunction {
    std::string name, external;
    uint32_t id, kind, returnKind;
    std::vector<uint32_t> args;
};
struct ExtFile {
    std::string file, init, final;
    uint32_t kind = 0;
    std::vector<ExtFunction> functions;
};
struct ExtOption {
    std::string name, value;
    uint32_t kind;
};
struct ExtPackage {
    bool absent = false;
    std::string name, internal, version, text;
    std::vector<ExtFile> files;
    std::vector<ExtOption> options;
};

struct RawChunk {
    std::string tag;
    std::vector<uint32_t> words;
};

// An event of an object or a moment of a time line: the code it runs ("-1": an action without code).
struct EventCode {
    int32_t type, subtype; // a moment: its step in subtype
    std::string code;
    int line;
};

struct ObjectRecord {
    std::string name; // "-": none
    int32_t parent = -1;
    uint32_t solid = 0, visible = 1, persistent = 0, managed = 0;
    std::vector<EventCode> events;
};

struct TimeLineRecord {
    std::string name; // "-": none
    std::vector<EventCode> moments;
};

class Assembler {
public:
    void Line(int number, const std::string& text);
    void Finish(Image* out);

private:
    // Statements
    void Directive(int line, const std::vector<Token>& tokens);
    void Instruction(int line, const std::vector<Token>& tokens);
    void PastedLine(int line, const std::string& text);
    Code& Current(int line, const char* what);
    void EndCode();

    // Tables
    uint32_t Intern(const std::string& text);
    size_t Variable(const std::string& name, int32_t scope);
    size_t Function(const std::string& name);
    void VarOperand(int line, Code& code, size_t instruction, const std::string& text, int32_t defaultScope);

    // Layout
    std::vector<uint8_t> BuildGame();
    std::vector<uint8_t> BuildDebug();
    uint32_t ResolveTarget(int line, const std::string& target, bool debug);
    size_t CodeIndex(int line, const std::string& name);

    std::string m_project;
    bool m_hasProject = false;
    // Header and the loader-owned chunks.
    int32_t m_headerVersion = int32_t(kHeaderVersion);
    uint32_t m_window[2] = {640, 480};
    uint32_t m_infoFlags = 0;
    uint32_t m_gameId = 0;
    uint32_t m_debugByte = 0;
    float m_fps = 60.0f;
    std::vector<uint32_t> m_rooms;
    std::string m_config, m_display;
    bool m_hasConfig = false, m_hasDisplay = false;
    std::vector<std::pair<std::string, std::string>> m_optionConstants;
    std::vector<std::string> m_langKeys;
    struct LanguageEntry {
        std::string name, region;
        std::vector<std::string> texts;
    };
    std::vector<LanguageEntry> m_languages;
    struct TexturePage {
        uint32_t width, height;
        bool inline_;
        std::string data;
    };
    std::vector<TexturePage> m_pages;
    std::vector<int32_t> m_pageEntries;
    std::vector<std::pair<std::string, int>> m_gameEnds;
    std::vector<std::string> m_features;
    uint64_t m_options = 0;
    std::vector<std::string> m_strings;
    std::map<std::string, uint32_t> m_stringIndex;
    std::vector<VarRecord> m_vars;
    bool m_varCountsGiven = false;
    uint32_t m_varCounts[3] = {0, 0, 0};
    std::vector<FuncRecord> m_funcs;
    std::vector<Code> m_codes;
    bool m_inCode = false;
    std::vector<Script> m_scripts;
    std::vector<std::pair<std::string, int>> m_globs;
    std::vector<RawChunk> m_rawChunks;
    std::vector<ObjectRecord> m_objects;
    std::vector<TimeLineRecord> m_timeLines;
    std::vector<ExtPackage> m_extensions;
    std::vector<std::string> m_omitted;
    std::vector<Patch> m_patches, m_debugPatches;
    int64_t m_truncate = -1, m_truncateDebug = -1;

    // Offsets known after layout.
    std::map<std::string, uint32_t> m_chunkOffsets, m_debugChunkOffsets;
    std::vector<uint32_t> m_stringRecords;
    std::vector<uint32_t> m_varRecordOffsets, m_funcRecordOffsets, m_scriptRecordOffsets;
    std::vector<uint32_t> m_debugRecordOffsets; // by code index, 0 none
};

uint32_t Assembler::Intern(const std::string& text) {
    auto it = m_stringIndex.find(text);
    if (it != m_stringIndex.end()) return it->second;
    uint32_t index = uint32_t(m_strings.size());
    m_strings.push_back(text);
    m_stringIndex.emplace(text, index);
    return index;
}

size_t Assembler::Variable(const std::string& name, int32_t scope) {
    size_t found = SIZE_MAX;
    for (size_t i = 0; i < m_vars.size(); ++i) {
        if (m_vars[i].name != name) continue;
        if (m_vars[i].instanceType == scope) return i;
        if (found == SIZE_MAX) found = i;
    }
    if (found != SIZE_MAX) return found;
    const int32_t type = (scope == -5 || scope == -6 || scope == -7) ? scope : -1;
    Intern(name);
    m_vars.push_back({name, type, type == -6 ? -6 : int32_t(m_vars.size()), {}});
    return m_vars.size() - 1;
}

size_t Assembler::Function(const std::string& name) {
    for (size_t i = 0; i < m_funcs.size(); ++i)
        if (m_funcs[i].name == name) return i;
    Intern(name);
    m_funcs.push_back({name, {}});
    return m_funcs.size() - 1;
}

Code& Assembler::Current(int line, const char* what) {
    if (!m_inCode) Fail(line, std::string(what) + " outside a .code");
    return m_codes.back();
}

void Assembler::Line(int number, const std::string& raw) {
    size_t first = raw.find_first_not_of(" \t\r");
    if (first == std::string::npos) return;
    std::string text = raw.substr(first);
    if (text[0] == ';') return;
    if (text[0] == '[') {
        PastedLine(number, text);
        return;
    }
    if (text[0] == '.') {
        Directive(number, Tokenize(number, text));
        return;
    }
    // A label, possibly followed by an instruction.
    size_t n = 0;
    while (n < text.size() && IsIdentifierChar(text[n])) ++n;
    if (n > 0 && IsIdentifierStart(text[0]) && n < text.size() && text[n] == ':') {
        Code& code = Current(number, "a label");
        std::string label = text.substr(0, n);
        if (code.labels.count(label) != 0) Fail(number, "label " + label + " defined twice");
        code.labels[label] = int64_t(code.words.size()) * 4;
        text = text.substr(n + 1);
        if (text.find_first_not_of(" \t\r") == std::string::npos) return;
        text = text.substr(text.find_first_not_of(" \t\r"));
        if (text[0] == ';') return;
    }
    Instruction(number, Tokenize(number, text));
}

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
            const int64_t offset = (target - int64_t(f.word) * 4) / 4;
            if (offset < -(1 << 22) || offset >= (1 << 22)) Fail(f.line, "branch too far");
            word = (word & 0xFF800000u) | (uint32_t(offset) & 0x7FFFFF);
            break;
        }
        case FixupKind::Word:
            word = uint32_t(target);
            break;
        case FixupKind::Immediate:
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
        p.label.clear();
    }
}

size_t Assembler::CodeIndex(int line, const std::string& name) {
    for (size_t i = 0; i < m_codes.size(); ++i)
        if (m_codes[i].name == name) return i;
    Fail(line, "unknown code " + name);
}

void Assembler::Directive(int line, const std::vector<Token>& t) {
    const std::string& d = t[0].text;
    auto need = [&](size_t n) {
        if (t.size() < n + 1) Fail(line, d + " needs " + std::to_string(n) + " operand(s)");
    };
    if (d == ".project") {
        need(1);
        m_project = t[1].text;
        m_hasProject = true;
        Intern(m_project);
    } else if (d == ".string") {
        need(1);
        Intern(t[1].text);
    } else if (d == ".header") {
        need(1);
        m_headerVersion = int32_t(RequireInteger(line, t[1].text, 8, 17, "header version"));
    } else if (d == ".window") {
        need(2);
        for (int i = 0; i < 2; ++i)
            m_window[i] = uint32_t(RequireInteger(line, t[size_t(i) + 1].text, 0, UINT32_MAX, "window size"));
    } else if (d == ".info") {
        need(1);
        m_infoFlags = uint32_t(RequireInteger(line, t[1].text, 0, UINT32_MAX, "info flags"));
    } else if (d == ".debugbyte") {
        need(1);
        m_debugByte = uint32_t(RequireInteger(line, t[1].text, 0, 255, "debug byte"));
    } else if (d == ".gameid") {
        need(1);
        m_gameId = uint32_t(RequireInteger(line, t[1].text, INT32_MIN, UINT32_MAX, "game id"));
    } else if (d == ".fps") {
        need(1);
        std::optional<double> fps = ParseReal(t[1].text);
        if (!fps) Fail(line, "frame rate expected: " + t[1].text);
        m_fps = float(*fps);
    } else if (d == ".rooms") {
        for (size_t i = 1; i < t.size(); ++i)
            m_rooms.push_back(uint32_t(RequireInteger(line, t[i].text, INT32_MIN, UINT32_MAX, "room")));
    } else if (d == ".config" || d == ".display") {
        need(1);
        Intern(t[1].text);
        (d == ".config" ? m_config : m_display) = t[1].text;
        (d == ".config" ? m_hasConfig : m_hasDisplay) = true;
    } else if (d == ".optconst") {
        need(2);
        Intern(t[1].text);
        Intern(t[2].text);
        m_optionConstants.push_back({t[1].text, t[2].text});
    } else if (d == ".langkeys") {
        for (size_t i = 1; i < t.size(); ++i) {
            Intern(t[i].text);
            m_langKeys.push_back(t[i].text);
        }
    } else if (d == ".language") {
        need(2);
        LanguageEntry lang{t[1].text, t[2].text, {}};
        for (const std::string* n : {&lang.name, &lang.region})
            if (*n != "-") Intern(*n);
        for (size_t i = 3; i < t.size(); ++i) {
            if (t[i].text != "-") Intern(t[i].text);
            lang.texts.push_back(t[i].text);
        }
        m_languages.push_back(lang);
    } else if (d == ".texture") {
        need(2);
        TexturePage page{uint32_t(RequireInteger(line, t[1].text, 0, UINT32_MAX, "width")),
                         uint32_t(RequireInteger(line, t[2].text, 0, UINT32_MAX, "height")), t.size() > 3,
                         t.size() > 3 ? t[3].text : ""};
        m_pages.push_back(page);
    } else if (d == ".tpag") {
        need(1);
        m_pageEntries.push_back(int32_t(RequireInteger(line, t[1].text, -32768, 32767, "texture page")));
    } else if (d == ".mven") {
        need(1);
        m_gameEnds.push_back({t[1].text, line});
    } else if (d == ".feature") {
        need(1);
        if (t[1].text != "-") Intern(t[1].text);
        m_features.push_back(t[1].text);
    } else if (d == ".option") {
        for (size_t i = 1; i < t.size(); ++i)
            m_options |= uint64_t(1) << RequireInteger(line, t[i].text, 0, 63, "option bit");
    } else if (d == ".var") {
        need(2);
        std::optional<int32_t> type = ParseScope(t[2].text);
        if (!type) Fail(line, "unknown instance type " + t[2].text);
        int32_t id = *type == -6 ? -6 : int32_t(m_vars.size());
        if (t.size() > 3) id = int32_t(RequireInteger(line, t[3].text, INT32_MIN, INT32_MAX, "variable id"));
        for (const VarRecord& v : m_vars)
            if (v.name == t[1].text && v.instanceType == *type)
                Fail(line, "variable declared twice: " + v.name);
        Intern(t[1].text);
        m_vars.push_back({t[1].text, *type, id, {}});
    } else if (d == ".varcounts") {
        need(3);
        for (int i = 0; i < 3; ++i)
            m_varCounts[i] = uint32_t(RequireInteger(line, t[size_t(i) + 1].text, 0, UINT32_MAX, "count"));
        m_varCountsGiven = true;
    } else if (d == ".code") {
        need(1);
        EndCode();
        for (const Code& c : m_codes)
            if (c.name == t[1].text) Fail(line, "code defined twice: " + c.name);
        Code code;
        code.name = t[1].text;
        code.line = line;
        Intern(code.name);
        for (size_t i = 2; i < t.size(); ++i) {
            const std::string& a = t[i].text;
            size_t eq = a.find('=');
            std::string key = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            if (key == "constructor" && eq == std::string::npos) {
                code.constructor = true;
            } else if (key == "locals") {
                code.locals = uint32_t(RequireInteger(line, value, 0, 0xFFFF, "locals"));
            } else if (key == "args") {
                code.args = uint32_t(RequireInteger(line, value, 0, 0x1FFF, "args"));
            } else if (key == "flags") {
                code.flags = uint32_t(RequireInteger(line, value, 0, 7, "flags"));
            } else if (key == "shares") {
                code.shares = value;
            } else if (key == "start") {
                std::optional<int64_t> n = ParseInteger(value);
                if (n)
                    code.start = *n;
                else
                    code.startLabel = value;
            } else {
                Fail(line, "unknown .code attribute " + a);
            }
        }
        m_codes.push_back(code);
        m_inCode = true;
    } else if (d == ".text") {
        need(1);
        Code& code = Current(line, ".text");
        code.hasText = true;
        code.text += t[1].text;
    } else if (d == ".line") {
        need(1);
        Code& code = Current(line, ".line");
        LinePair p{"", int64_t(code.words.size()) * 4, 0, line};
        size_t posToken = 1;
        if (t.size() > 2) {
            p.label = t[1].text;
            posToken = 2;
        }
        p.position = uint32_t(RequireInteger(line, t[posToken].text, 0, UINT32_MAX, "source position"));
        code.lines.push_back(p);
    } else if (d == ".word") {
        Code& code = Current(line, ".word");
        for (size_t i = 1; i < t.size(); ++i)
            code.words.push_back(uint32_t(RequireInteger(line, t[i].text, INT32_MIN, UINT32_MAX, "word")));
    } else if (d == ".length") {
        need(1);
        Current(line, ".length").length = RequireInteger(line, t[1].text, INT32_MIN, UINT32_MAX, "length");
    } else if (d == ".script") {
        need(2);
        Intern(t[1].text);
        m_scripts.push_back({t[1].text, t[2].text, t.size() > 3 && t[3].text == "constructor", line});
    } else if (d == ".glob") {
        need(1);
        m_globs.emplace_back(t[1].text, line);
    } else if (d == ".extension" || d == ".extabsent") {
        ExtPackage p;
        p.absent = d == ".extabsent";
        if (!p.absent) {
            need(1);
            p.name = t[1].text;
            for (size_t i = 2; i < t.size(); ++i) {
                const std::string& a = t[i].text;
                const size_t eq = a.find('=');
                if (eq == std::string::npos) Fail(line, ".extension takes internal=, version=, text=");
                const std::string key = a.substr(0, eq), value = a.substr(eq + 1);
                if (key == "internal")
                    p.internal = value;
                else if (key == "version")
                    p.version = value;
                else if (key == "text")
                    p.text = value;
                else
                    Fail(line, "unknown .extension key " + key);
            }
        }
        m_extensions.push_back(p);
    } else if (d == ".extfile") {
        need(1);
        if (m_extensions.empty() || m_extensions.back().absent) Fail(line, ".extfile outside an .extension");
        ExtFile f;
        f.file = t[1].text;
        for (size_t i = 2; i < t.size(); ++i) {
            const std::string& a = t[i].text;
            const size_t eq = a.find('=');
            if (eq == std::string::npos) Fail(line, ".extfile takes init=, final=, kind=");
            const std::string key = a.substr(0, eq), value = a.substr(eq + 1);
            if (key == "init")
                f.init = value;
            else if (key == "final")
                f.final = value;
            else if (key == "kind")
                f.kind = uint32_t(RequireInteger(line, value, INT32_MIN, UINT32_MAX, "kind"));
            else
                Fail(line, "unknown .extfile key " + key);
        }
        m_extensions.back().files.push_back(f);
    } else if (d == ".extfunction") {
        need(5);
        if (m_extensions.empty() || m_extensions.back().files.empty())
            Fail(line, ".extfunction outside an .extfile");
        ExtFunction f;
        f.name = t[1].text;
        f.id = uint32_t(RequireInteger(line, t[2].text, INT32_MIN, UINT32_MAX, "id"));
        f.kind = uint32_t(RequireInteger(line, t[3].text, INT32_MIN, UINT32_MAX, "kind"));
        f.returnKind = uint32_t(RequireInteger(line, t[4].text, INT32_MIN, UINT32_MAX, "return kind"));
        f.external = t[5].text;
        for (size_t i = 6; i < t.size(); ++i)
            f.args.push_back(
                uint32_t(RequireInteger(line, t[i].text, INT32_MIN, UINT32_MAX, "argument kind")));
        m_extensions.back().files.back().functions.push_back(f);
    } else if (d == ".extoption") {
        need(3);
        if (m_extensions.empty() || m_extensions.back().absent)
            Fail(line, ".extoption outside an .extension");
        m_extensions.back().options.push_back(
            {t[1].text, t[2].text,
             uint32_t(RequireInteger(line, t[3].text, INT32_MIN, UINT32_MAX, "option kind"))});
    } else if (d == ".object") {
        need(1);
        ObjectRecord object;
        object.name = t[1].text;
        if (object.name != "-") Intern(object.name);
        for (size_t i = 2; i < t.size(); ++i) {
            const std::string& a = t[i].text;
            if (a.rfind("parent=", 0) == 0)
                object.parent = int32_t(RequireInteger(line, a.substr(7), INT32_MIN, INT32_MAX, "parent"));
            else if (a == "solid")
                object.solid = 1;
            else if (a == "invisible")
                object.visible = 0;
            else if (a == "persistent")
                object.persistent = 1;
            else if (a == "managed")
                object.managed = 1;
            else
                Fail(line, "unknown object attribute " + a);
        }
        m_objects.push_back(object);
    } else if (d == ".event") {
        need(3);
        if (m_objects.empty()) Fail(line, ".event outside an .object");
        m_objects.back().events.push_back(
            {int32_t(RequireInteger(line, t[1].text, 0, 255, "event type")),
             int32_t(RequireInteger(line, t[2].text, INT32_MIN, INT32_MAX, "subtype")), t[3].text, line});
    } else if (d == ".timeline") {
        need(1);
        if (t[1].text != "-") Intern(t[1].text);
        m_timeLines.push_back({t[1].text, {}});
    } else if (d == ".moment") {
        need(2);
        if (m_timeLines.empty()) Fail(line, ".moment outside a .timeline");
        m_timeLines.back().moments.push_back(
            {0, int32_t(RequireInteger(line, t[1].text, INT32_MIN, INT32_MAX, "step")), t[2].text, line});
    } else if (d == ".chunk") {
        need(1);
        if (t[1].text.size() != 4) Fail(line, "a chunk tag has four characters");
        RawChunk chunk{t[1].text, {}};
        for (size_t i = 2; i < t.size(); ++i)
            chunk.words.push_back(uint32_t(RequireInteger(line, t[i].text, INT32_MIN, UINT32_MAX, "word")));
        m_rawChunks.push_back(chunk);
    } else if (d == ".omit") {
        need(1);
        // Every name points into the strings, so they stay; patch their chunk instead.
        if (t[1].text == "STRG") Fail(line, "STRG cannot be omitted");
        m_omitted.push_back(t[1].text);
    } else if (d == ".patch" || d == ".patchdebug") {
        need(2);
        Patch p{t[1].text, t[2].text, line};
        (d == ".patch" ? m_patches : m_debugPatches).push_back(p);
    } else if (d == ".truncate") {
        need(1);
        m_truncate = RequireInteger(line, t[1].text, 0, UINT32_MAX, "size");
    } else if (d == ".truncatedebug") {
        need(1);
        m_truncateDebug = RequireInteger(line, t[1].text, 0, UINT32_MAX, "size");
    } else {
        Fail(line, "unknown directive " + d);
    }
}

// ---------------------------------------------------------------------------------------------
// Instructions

struct Mnemonic {
    uint32_t opcode;
    uint32_t immediate; // break sub-operation
    uint32_t type1, type2;
};

std::optional<uint32_t> SuffixType(const std::string& suffix) {
    for (uint32_t type = 0; type < 16; ++type)
        if (VM_TypeSuffix(type)[0] != '\0' && suffix == VM_TypeSuffix(type)) return type;
    return std::nullopt;
}

bool IsBreakFamily(uint32_t opcode) {
    return opcode == VM_OP_BREAK;
}

Mnemonic ParseMnemonic(int line, const std::string& text) {
    struct Candidate {
        std::string name;
        uint32_t opcode, immediate;
    };
    static const std::vector<Candidate> candidates = [] {
        std::vector<Candidate> list;
        for (uint32_t op = 0; op < 255; ++op) {
            std::string name = VM_OpcodeName(op, 0);
            if (name != "unknown") list.push_back({name, op, 0});
        }
        list.push_back({"break", VM_OP_BREAK, 0});
        for (uint32_t imm = 0xFFF5; imm <= 0xFFFF; ++imm)
            list.push_back({VM_OpcodeName(VM_OP_BREAK, imm), VM_OP_BREAK, imm});
        return list;
    }();

    std::vector<Mnemonic> matches;
    for (const Candidate& c : candidates) {
        if (text.compare(0, c.name.size(), c.name) != 0) continue;
        std::string rest = text.substr(c.name.size());
        if (!rest.empty() && rest[0] != '.') continue;
        std::vector<uint32_t> types;
        bool ok = true;
        while (!rest.empty()) {
            size_t next = rest.find('.', 1);
            std::optional<uint32_t> type = SuffixType(rest.substr(0, next));
            if (!type) {
                ok = false;
                break;
            }
            types.push_back(*type);
            rest = next == std::string::npos ? "" : rest.substr(next);
        }
        if (!ok) continue;
        const bool branch = VM_IsBranchOpcode(c.opcode);
        size_t wanted = VM_OpcodeHasTwoTypes(c.opcode) ? 2 : 1;
        if ((branch || IsBreakFamily(c.opcode)) ? types.size() > 1 : types.size() != wanted) continue;
        Mnemonic m{c.opcode, c.immediate, 0, 0};
        if (branch) {
            m.type1 = 0;
        } else if (IsBreakFamily(c.opcode)) {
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
    uint32_t flags = 0xA;
    std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
        std::optional<int64_t> f = rest[0] == ':' ? ParseInteger("0x" + rest.substr(1)) : std::nullopt;
        if (!f || *f > 0xF || rest.size() != 2)
            Fail(line, "reference flags are :F with one hex digit, got " + rest);
        flags = uint32_t(*f);
    }
    code.words[instruction] = (code.words[instruction] & 0xFFFF0000u) | (uint32_t(scope) & 0xFFFF);
    if (name[0] == '#') {
        // Pre-bound: the id is written as it is and no chain reaches it.
        const uint32_t id = uint32_t(RequireInteger(line, name.substr(1), 0, 0x07FFFFFF, "variable id"));
        code.words.push_back((flags << 28) | id);
        return;
    }
    code.words.push_back(flags << 28);
    m_vars[Variable(name, scope)].refs.push_back({m_codes.size() - 1, instruction});
}

void Assembler::Instruction(int line, const std::vector<Token>& tokens) {
    Code& code = Current(line, "an instruction");
    if (!code.shares.empty()) Fail(line, "a code sharing another's bytecode has no instructions");
    Mnemonic m = ParseMnemonic(line, tokens[0].text);

    std::vector<Token> operands;
    std::optional<uint32_t> immediate;
    for (size_t i = 1; i < tokens.size(); ++i) {
        if (!tokens[i].quoted && tokens[i].text[0] == '#')
            immediate =
                uint32_t(RequireInteger(line, tokens[i].text.substr(1), -32768, 0xFFFF, "immediate")) &
                0xFFFF;
        else
            operands.push_back(tokens[i]);
    }
    auto operand = [&](size_t i) -> const Token& {
        if (operands.size() <= i) Fail(line, tokens[0].text + " needs an operand");
        return operands[i];
    };

    const size_t at = code.words.size();
    const uint32_t opcode = m.opcode;
    code.words.push_back((opcode << 24) | (m.type2 << 20) | (m.type1 << 16) | m.immediate);
    size_t used = 0;

    auto isLabel = [&](const Token& t) { return !t.quoted && IsIdentifierStart(t.text[0]); };
    // Builtin names may also begin with '$' ("$PRINT"); a call operand is never a variable.
    auto isFunctionName = [&](const Token& t) { return isLabel(t) || (!t.quoted && t.text[0] == '$'); };

    if (VM_IsBranchOpcode(opcode)) {
        const Token& t = operand(0);
        used = 1;
        if (isLabel(t)) {
            code.fixups.push_back({at, t.text, FixupKind::Branch, line});
        } else {
            int64_t target =
                RequireInteger(line, t.text, -(int64_t(1) << 24), int64_t(1) << 24, "branch target");
            int64_t offset = (target - int64_t(at) * 4) / 4;
            code.words[at] = (opcode << 24) | (uint32_t(offset) & 0x7FFFFF);
        }
    } else if (opcode == VM_OP_PUSHI) {
        const Token& t = operand(0);
        used = 1;
        if (isLabel(t))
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
            code.words[at] |= kind << 8;
        }
    } else if (opcode == VM_OP_DUP || opcode == VM_OP_CALLV) {
        if (!operands.empty()) {
            used = 1;
            code.words[at] |= uint32_t(RequireInteger(line, operands[0].text, 0, 0xFFFF, "count")) & 0xFFFF;
        }
    } else if (opcode == VM_OP_CALL) {
        const Token& t = operand(0);
        used = 2;
        code.words[at] |= uint32_t(RequireInteger(line, operand(1).text, 0, 0xFFFF, "argument count"));
        if (isFunctionName(t)) {
            m_funcs[Function(t.text)].refs.push_back({m_codes.size() - 1, at + 1});
            code.words.push_back(0);
        } else {
            code.words.push_back(
                uint32_t(RequireInteger(line, t.text, INT32_MIN, UINT32_MAX, "function id")));
        }
    } else if (opcode == VM_OP_BREAK) {
        if (m.immediate == VM_BREAK_PUSHREF) {
            const Token& t = operand(0);
            used = 1;
            if (isLabel(t)) {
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
        const int32_t scope = opcode == VM_OP_PUSHLOC    ? -7
                              : opcode == VM_OP_PUSHGLB  ? -5
                              : opcode == VM_OP_PUSHBLTN ? -6
                                                         : -1;
        used = 1;
        VarOperand(line, code, at, operand(0).text, scope);
    } else if ((opcode & 0x40) != 0) {
        // Constant operands by type (only opcodes with bit 6 have operand words).
        const bool words = true;
        switch (m.type1) {
        case VM_TYPE_DOUBLE: {
            std::optional<double> v = ParseReal(operand(0).text);
            if (!v) Fail(line, "expected a number, got " + operand(0).text);
            uint64_t bits;
            memcpy(&bits, &*v, sizeof bits);
            if (words) code.words.insert(code.words.end(), {uint32_t(bits), uint32_t(bits >> 32)});
            used = 1;
            break;
        }
        case VM_TYPE_FLOAT: {
            std::optional<double> v = ParseReal(operand(0).text);
            if (!v) Fail(line, "expected a number, got " + operand(0).text);
            float f = float(*v);
            uint32_t bits;
            memcpy(&bits, &f, sizeof bits);
            if (words) code.words.push_back(bits);
            used = 1;
            break;
        }
        case VM_TYPE_INT32:
        case VM_TYPE_DEBUGSTR:
            if (isLabel(operand(0))) {
                code.fixups.push_back({at + 1, operand(0).text, FixupKind::Word, line});
                if (words) code.words.push_back(0);
            } else if (words) {
                code.words.push_back(
                    uint32_t(RequireInteger(line, operand(0).text, INT32_MIN, UINT32_MAX, "int32")));
            }
            used = 1;
            break;
        case VM_TYPE_INT64: {
            int64_t v = RequireInteger(line, operand(0).text, INT64_MIN, INT64_MAX, "int64");
            if (words)
                code.words.insert(code.words.end(), {uint32_t(uint64_t(v)), uint32_t(uint64_t(v) >> 32)});
            used = 1;
            break;
        }
        case VM_TYPE_BOOL: {
            const std::string& s = operand(0).text;
            uint32_t v = s == "true"    ? 1
                         : s == "false" ? 0
                                        : uint32_t(RequireInteger(line, s, INT32_MIN, UINT32_MAX, "bool"));
            if (words) code.words.push_back(v);
            used = 1;
            break;
        }
        case VM_TYPE_STRING: {
            const Token& t = operand(0);
            uint32_t index =
                t.quoted ? Intern(t.text)
                         : uint32_t(RequireInteger(line, t.text, INT32_MIN, UINT32_MAX, "string index"));
            if (words) code.words.push_back(index);
            used = 1;
            break;
        }
        case VM_TYPE_IMMEDIATE:
            if (!operands.empty()) {
                code.words[at] |=
                    uint32_t(RequireInteger(line, operands[0].text, -32768, 0xFFFF, "immediate")) & 0xFFFF;
                used = 1;
            }
            break;
        default:
            break;
        }
    }
    if (operands.size() > used) Fail(line, "unexpected operand " + operands[used].text);
    if (immediate) code.words[at] = (code.words[at] & 0xFFFF0000u) | *immediate;
}

void Assembler::PastedLine(int line, const std::string& text) {
    Code& code = Current(line, "a listing line");
    if (!code.shares.empty()) Fail(line, "a code sharing another's bytecode has no instructions");
    // "[%08x] %08x : " then the operand bytes, blanks, the mnemonic and the operand text.
    unsigned position = 0, word = 0;
    int consumed = 0;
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
        if (hex.size() != hexLength) Fail(line, "listing operand bytes cut short");
        p = rest.find_first_not_of(' ', p + hexLength);
        if (p == std::string::npos) Fail(line, "listing line without a mnemonic");
    }
    if (hex.size() % 8 != 0) Fail(line, "listing operand bytes are not whole words");
    size_t mnemonicEnd = rest.find(' ', p);
    std::string operandText = mnemonicEnd == std::string::npos ? "" : rest.substr(mnemonicEnd);
    size_t o = operandText.find_first_not_of(' ');
    operandText = o == std::string::npos ? "" : operandText.substr(o);
    while (!operandText.empty() && (operandText.back() == '\r' || operandText.back() == ' '))
        operandText.pop_back();

    std::vector<uint32_t> operandWords;
    for (size_t i = 0; i < hex.size(); i += 8) {
        uint32_t v = 0;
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
    if (varOpcode && variable && operandWords.size() == 1 && operandText.size() > 2 &&
        operandText.front() == '$' && operandText.back() == '$' && operandText != "$unknown$") {
        const std::string name = operandText.substr(1, operandText.size() - 2);
        code.words.push_back(operandWords[0] & 0xF0000000u);
        const int32_t scope = int16_t(word & 0xFFFF);
        m_vars[Variable(name, scope)].refs.push_back({m_codes.size() - 1, at});
    } else if (type == VM_TYPE_STRING && operandWords.size() == 1 && operandText.size() >= 2 &&
               operandText.front() == '"' && operandText.back() == '"') {
        // The lister escapes the text as the assembler's strings do.
        const std::vector<Token> tokens = Tokenize(line, operandText);
        if (tokens.size() != 1 || !tokens[0].quoted) Fail(line, "malformed string operand " + operandText);
        code.words.push_back(Intern(tokens[0].text));
    } else if (opcode == VM_OP_CALL && operandWords.size() == 1 && !operandText.empty() &&
               (IsIdentifierStart(operandText[0]) || operandText[0] == '$')) {
        m_funcs[Function(operandText)].refs.push_back({m_codes.size() - 1, at + 1});
        code.words.push_back(0);
    } else {
        code.words.insert(code.words.end(), operandWords.begin(), operandWords.end());
    }
}

// ---------------------------------------------------------------------------------------------
// Layout

class Bytes {
public:
    std::vector<uint8_t> data;
    uint32_t Size() const { return uint32_t(data.size()); }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) data.push_back(uint8_t(v >> (8 * i)));
    }
    void Put(uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) data[at + size_t(i)] = uint8_t(v >> (8 * i));
    }
    void Text(const std::string& s) { data.insert(data.end(), s.begin(), s.end()); }
    void Align() {
        while (data.size() % 4 != 0) data.push_back(0);
    }
    // Starts a chunk; returns the offset of its size field.
    uint32_t BeginChunk(const std::string& tag) {
        Text(tag);
        uint32_t at = Size();
        U32(0);
        return at;
    }
    void EndChunk(uint32_t sizeField) { Put(sizeField, Size() - sizeField - 4); }
};

std::vector<uint8_t> Assembler::BuildGame() {
    auto omitted = [&](const std::string& tag) {
        for (const std::string& t : m_omitted)
            if (t == tag) return true;
        return false;
    };
    Bytes out;
    out.Text("FORM");
    out.U32(0);

    // Extension texts join the string table ("-" is a null text).
    auto internExt = [&](const std::string& text) {
        if (text != "-" && !text.empty()) Intern(text);
    };
    for (const ExtPackage& p : m_extensions) {
        for (const std::string* t : {&p.internal, &p.name, &p.version, &p.text}) internExt(*t);
        for (const ExtFile& f : p.files) {
            for (const std::string* t : {&f.file, &f.init, &f.final}) internExt(*t);
            for (const ExtFunction& fn : f.functions) {
                internExt(fn.name);
                internExt(fn.external);
            }
        }
        for (const ExtOption& o : p.options) {
            internExt(o.name);
            internExt(o.value);
        }
    }
    // Where each string record will be: STRG follows GEN8 and OPTN, whose sizes are fixed.
    const int32_t V = m_headerVersion;
    const uint32_t roomWord = V <= 9 ? 25 : V == 10 ? 26 : V == 11 ? 28 : V == 12 ? 30 : V == 13 ? 31 : 32;
    const uint32_t gen8Words = roomWord + 1 + uint32_t(m_rooms.size()) + (V >= 14 ? 11 : 0);
    const uint32_t optnBytes = 64 + 8 * uint32_t(m_optionConstants.size());
    const uint32_t textCount = uint32_t(m_langKeys.size());
    const bool hasLang = !m_langKeys.empty() || !m_languages.empty();
    const uint32_t langBytes = 12 + 4 * textCount + uint32_t(m_languages.size()) * (8 + 4 * textCount);
    uint32_t strgData = 8;
    if (!omitted("GEN8")) strgData += 8 + gen8Words * 4;
    if (!omitted("OPTN")) strgData += 8 + optnBytes;
    if (hasLang) strgData += 8 + langBytes;
    strgData += 8;
    m_stringRecords.clear();
    {
        uint32_t at = strgData + 4 + 4 * uint32_t(m_strings.size());
        for (const std::string& s : m_strings) {
            m_stringRecords.push_back(at);
            at += (4 + uint32_t(s.size()) + 1 + 3) & ~3u;
        }
    }
    auto textOffset = [&](const std::string& s) { return m_stringRecords[m_stringIndex.at(s)] + 4; };

    if (!omitted("GEN8")) {
        uint32_t field = out.BeginChunk("GEN8");
        m_chunkOffsets["GEN8"] = out.Size();
        std::vector<uint32_t> w(gen8Words, 0);
        w[0] = (uint32_t(V) << 8) | m_debugByte;
        w[2] = m_hasConfig ? textOffset(m_config) : 0;
        w[3] = 100000;
        w[5] = m_gameId;
        w[10] = m_hasProject ? textOffset(m_project) : 0;
        w[15] = m_window[0];
        w[16] = m_window[1];
        w[17] = m_infoFlags;
        if (V >= 10) w[25] = m_hasDisplay ? textOffset(m_display) : w[10];
        // The room order; from version 14 five u64 follow, then the frame rate.
        w[roomWord] = uint32_t(m_rooms.size());
        for (size_t i = 0; i < m_rooms.size(); ++i) w[roomWord + 1 + i] = m_rooms[i];
        if (V >= 14) memcpy(&w.back(), &m_fps, 4);
        for (uint32_t v : w) out.U32(v);
        out.EndChunk(field);
    }
    if (!omitted("OPTN")) {
        uint32_t field = out.BeginChunk("OPTN");
        m_chunkOffsets["OPTN"] = out.Size();
        std::vector<uint32_t> w(16, 0);
        w[0] = 0xFFFFFFFFu; // negative marker: the current format
        w[1] = 2;
        w[2] = uint32_t(m_options);
        w[3] = uint32_t(m_options >> 32);
        w[15] = uint32_t(m_optionConstants.size());
        for (uint32_t v : w) out.U32(v);
        for (const auto& [name, value] : m_optionConstants) {
            out.U32(textOffset(name));
            out.U32(textOffset(value));
        }
        out.EndChunk(field);
    }
    auto optionalText = [&](const std::string& text) { return text == "-" ? 0u : textOffset(text); };
    if (hasLang) {
        uint32_t field = out.BeginChunk("LANG");
        m_chunkOffsets["LANG"] = out.Size();
        out.U32(0);
        out.U32(uint32_t(m_languages.size()));
        out.U32(textCount);
        for (const std::string& k : m_langKeys) out.U32(textOffset(k));
        for (const LanguageEntry& lang : m_languages) {
            out.U32(optionalText(lang.name));
            out.U32(optionalText(lang.region));
            for (uint32_t i = 0; i < textCount; ++i)
                out.U32(i < lang.texts.size() ? optionalText(lang.texts[i]) : 0u);
        }
        out.EndChunk(field);
    }
    {
        uint32_t field = out.BeginChunk("STRG");
        m_chunkOffsets["STRG"] = out.Size();
        out.U32(uint32_t(m_strings.size()));
        for (uint32_t at : m_stringRecords) out.U32(at);
        for (const std::string& s : m_strings) {
            out.U32(uint32_t(s.size()));
            out.Text(s);
            out.data.push_back(0);
            out.Align();
        }
        out.EndChunk(field);
    }

    // Scripts and the global-initialisation list come before the code, as in the files the runner
    // reads: function references bind to script names when the code is linked.
    if (!omitted("SCPT")) {
        uint32_t field = out.BeginChunk("SCPT");
        const uint32_t data = out.Size();
        m_chunkOffsets["SCPT"] = data;
        out.U32(uint32_t(m_scripts.size()));
        for (size_t i = 0; i < m_scripts.size(); ++i) out.U32(0);
        for (size_t i = 0; i < m_scripts.size(); ++i) {
            const Script& s = m_scripts[i];
            const size_t code = CodeIndex(s.line, s.code);
            const bool constructor = s.constructor || m_codes[code].constructor;
            m_scriptRecordOffsets.push_back(out.Size());
            out.Put(data + 4 + 4 * uint32_t(i), out.Size());
            out.U32(textOffset(s.name));
            out.U32(uint32_t(code) | (constructor ? 0x80000000u : 0));
        }
        out.EndChunk(field);
    }
    if (!omitted("GLOB")) {
        uint32_t field = out.BeginChunk("GLOB");
        m_chunkOffsets["GLOB"] = out.Size();
        out.U32(uint32_t(m_globs.size()));
        for (const auto& [name, line] : m_globs) out.U32(uint32_t(CodeIndex(line, name)));
        out.EndChunk(field);
    }
    // Shared codes resolve their parents and start offsets.
    for (Code& c : m_codes) {
        if (!c.shares.empty()) {
            const Code& parent = m_codes[CodeIndex(c.line, c.shares)];
            if (!parent.shares.empty()) Fail(c.line, "a code shares a code that shares another");
            if (!c.startLabel.empty()) {
                auto it = parent.labels.find(c.startLabel);
                if (it == parent.labels.end())
                    Fail(c.line, "unknown label " + c.startLabel + " of " + parent.name);
                c.start = it->second;
            }
        } else if (!c.startLabel.empty()) {
            auto it = c.labels.find(c.startLabel);
            if (it == c.labels.end()) Fail(c.line, "unknown label " + c.startLabel);
            c.start = it->second;
        }
    }

    if (!omitted("CODE")) {
        uint32_t field = out.BeginChunk("CODE");
        const uint32_t data = out.Size();
        m_chunkOffsets["CODE"] = data;
        const uint32_t n = uint32_t(m_codes.size());
        out.U32(n);
        for (uint32_t i = 0; i < n; ++i) out.U32(0);
        for (Code& c : m_codes) {
            if (!c.shares.empty()) continue;
            c.bytecode = out.Size();
            c.byteLength = int64_t(c.words.size()) * 4;
            for (uint32_t w : c.words) out.U32(w);
        }
        for (uint32_t i = 0; i < n; ++i) {
            Code& c = m_codes[i];
            if (!c.shares.empty()) {
                const Code& parent = m_codes[CodeIndex(c.line, c.shares)];
                c.bytecode = parent.bytecode;
                c.byteLength = parent.byteLength;
            }
            c.entry = out.Size();
            out.Put(data + 4 + 4 * i, c.entry);
            out.U32(textOffset(c.name));
            out.U32(uint32_t(c.length ? *c.length : c.byteLength));
            out.U32(c.locals | (c.args << 16) | (c.flags << 29));
            out.U32(uint32_t(int64_t(c.bytecode) - int64_t(c.entry + 12)));
            out.U32(uint32_t(c.start));
        }
        out.EndChunk(field);
    }

    auto wordOffset = [&](const Ref& r) { return m_codes[r.code].bytecode + uint32_t(r.word) * 4; };
    if (!omitted("VARI")) {
        uint32_t field = out.BeginChunk("VARI");
        m_chunkOffsets["VARI"] = out.Size();
        uint32_t counts[3] = {0, 0, 0};
        if (m_varCountsGiven) {
            memcpy(counts, m_varCounts, sizeof counts);
        } else {
            for (const VarRecord& v : m_vars) ++counts[v.instanceType == -5 ? 0 : 1];
        }
        for (uint32_t c : counts) out.U32(c);
        for (const VarRecord& v : m_vars) {
            m_varRecordOffsets.push_back(out.Size());
            out.U32(textOffset(v.name));
            out.U32(uint32_t(v.instanceType));
            out.U32(uint32_t(v.id));
            out.U32(uint32_t(v.refs.size()));
            out.U32(v.refs.empty() ? 0 : wordOffset(v.refs[0]));
        }
        out.EndChunk(field);
    }
    if (!omitted("FUNC")) {
        uint32_t field = out.BeginChunk("FUNC");
        m_chunkOffsets["FUNC"] = out.Size();
        out.U32(uint32_t(m_funcs.size()));
        for (const FuncRecord& f : m_funcs) {
            m_funcRecordOffsets.push_back(out.Size());
            out.U32(textOffset(f.name));
            out.U32(uint32_t(f.refs.size()));
            out.U32(f.refs.empty() ? 0 : wordOffset(f.refs[0]));
        }
        out.EndChunk(field);
    }
    // Reference chains: each variable operand holds the byte distance from its instruction to the next
    // referencing instruction, each function operand the distance to the next operand.
    if (!omitted("CODE")) {
        for (const VarRecord& v : m_vars) {
            for (size_t i = 0; i < v.refs.size(); ++i) {
                const uint32_t here = wordOffset(v.refs[i]);
                const uint32_t distance = i + 1 < v.refs.size() ? wordOffset(v.refs[i + 1]) - here : 0;
                uint32_t& operand = m_codes[v.refs[i].code].words[v.refs[i].word + 1];
                operand = (operand & 0xF0000000u) | (distance & 0x0FFFFFFF);
                out.Put(here + 4, operand);
            }
        }
        for (const FuncRecord& f : m_funcs) {
            for (size_t i = 0; i < f.refs.size(); ++i) {
                const uint32_t here = wordOffset(f.refs[i]);
                const uint32_t distance = i + 1 < f.refs.size() ? wordOffset(f.refs[i + 1]) - here : 0;
                out.Put(here, distance);
            }
        }
    }
    if (!m_gameEnds.empty()) {
        uint32_t field = out.BeginChunk("MVEN");
        m_chunkOffsets["MVEN"] = out.Size();
        out.U32(uint32_t(m_gameEnds.size()));
        for (const auto& [name, line] : m_gameEnds) out.U32(uint32_t(CodeIndex(line, name)));
        out.EndChunk(field);
    }
    if (!m_features.empty()) {
        uint32_t field = out.BeginChunk("FEAT");
        m_chunkOffsets["FEAT"] = out.Size();
        out.U32(uint32_t(m_features.size()));
        for (const std::string& f : m_features) out.U32(optionalText(f));
        out.EndChunk(field);
    }
    // An action record of 36 bytes whose code index sits at +32.
    auto actionRecord = [&](const EventCode& e) {
        for (int k = 0; k < 8; ++k) out.U32(0);
        out.U32(e.code == "-1" ? uint32_t(-1) : uint32_t(CodeIndex(e.line, e.code)));
    };
    if (!m_objects.empty()) {
        // OBJT: the record list, then per object its record in the header version's layout, its event
        // table, the lists of each type and the event records {subtype, 0, action offset}, each followed
        // by its action record.
        uint32_t field = out.BeginChunk("OBJT");
        const uint32_t data = out.Size();
        m_chunkOffsets["OBJT"] = data;
        out.U32(uint32_t(m_objects.size()));
        for (size_t i = 0; i < m_objects.size(); ++i) out.U32(0);
        for (size_t i = 0; i < m_objects.size(); ++i) {
            const ObjectRecord& o = m_objects[i];
            out.Put(data + 4 + 4 * uint32_t(i), out.Size());
            const uint32_t fields[] = {optionalText(o.name), 0, o.visible, o.managed, o.solid, 0,
                                       o.persistent, uint32_t(o.parent), uint32_t(-1)};
            for (uint32_t f : fields) out.U32(f);
            if (V >= 6)
                for (int k = 0; k < 9; ++k) out.U32(0); // physics fields; no vertices
            if (V >= 9) {
                out.U32(0);
                out.U32(1);
                out.U32(0);
            }
            int32_t types = 0;
            for (const EventCode& e : o.events) types = std::max(types, e.type + 1);
            const uint32_t table = out.Size();
            out.U32(uint32_t(types));
            for (int32_t type = 0; type < types; ++type) out.U32(0);
            for (int32_t type = 0; type < types; ++type) {
                out.Put(table + 4 + 4 * uint32_t(type), out.Size());
                uint32_t count = 0;
                for (const EventCode& e : o.events) count += e.type == type ? 1 : 0;
                const uint32_t list = out.Size();
                out.U32(count);
                for (uint32_t k = 0; k < count; ++k) out.U32(0);
                uint32_t k = 0;
                for (const EventCode& e : o.events) {
                    if (e.type != type) continue;
                    out.Put(list + 4 + 4 * k++, out.Size());
                    out.U32(uint32_t(e.subtype));
                    out.U32(0);
                    out.U32(out.Size() + 4);
                    actionRecord(e);
                }
            }
        }
        out.EndChunk(field);
    }
    if (!m_timeLines.empty()) {
        // TMLN: the record list, then per time line {name, M, M x {step, event offset}} and the event
        // records {0, action offset}, each followed by its action record.
        uint32_t field = out.BeginChunk("TMLN");
        const uint32_t data = out.Size();
        m_chunkOffsets["TMLN"] = data;
        out.U32(uint32_t(m_timeLines.size()));
        for (size_t i = 0; i < m_timeLines.size(); ++i) out.U32(0);
        for (size_t i = 0; i < m_timeLines.size(); ++i) {
            const TimeLineRecord& tl = m_timeLines[i];
            out.Put(data + 4 + 4 * uint32_t(i), out.Size());
            out.U32(optionalText(tl.name));
            out.U32(uint32_t(tl.moments.size()));
            const uint32_t pairs = out.Size();
            for (const EventCode& m : tl.moments) {
                out.U32(uint32_t(m.subtype));
                out.U32(0);
            }
            for (size_t k = 0; k < tl.moments.size(); ++k) {
                out.Put(pairs + 8 * uint32_t(k) + 4, out.Size());
                out.U32(0);
                out.U32(out.Size() + 4);
                actionRecord(tl.moments[k]);
            }
        }
        out.EndChunk(field);
    }
    // Texture-page entries (22 bytes, padded to 24; the i16 at +20 names the page), then the pages.
    if (!m_pageEntries.empty()) {
        uint32_t field = out.BeginChunk("TPAG");
        const uint32_t data = out.Size();
        m_chunkOffsets["TPAG"] = data;
        const uint32_t n = uint32_t(m_pageEntries.size());
        out.U32(n);
        for (uint32_t i = 0; i < n; ++i) out.U32(data + 4 + 4 * n + 24 * i);
        for (int32_t page : m_pageEntries) {
            for (int k = 0; k < 5; ++k) out.U32(0);
            out.U32(uint32_t(uint16_t(page)));
        }
        out.EndChunk(field);
    }
    if (!m_pages.empty()) {
        uint32_t field = out.BeginChunk("TXTR");
        const uint32_t data = out.Size();
        m_chunkOffsets["TXTR"] = data;
        const uint32_t n = uint32_t(m_pages.size());
        out.U32(n);
        for (uint32_t i = 0; i < n; ++i) out.U32(data + 4 + 4 * n + 28 * i);
        uint32_t image = data + 4 + 32 * n;
        for (const TexturePage& p : m_pages) {
            out.U32(0);
            out.U32(0);
            out.U32(uint32_t(p.data.size()));
            out.U32(p.width);
            out.U32(p.height);
            out.U32(0);
            out.U32(p.inline_ ? image : 0);
            image += (uint32_t(p.data.size()) + 3) & ~3u;
        }
        for (const TexturePage& p : m_pages) {
            out.Text(p.data);
            out.Align();
        }
        out.EndChunk(field);
    }
    if (!m_extensions.empty()) {
        // EXTN: the package list, then each package's record, file list, file and function records,
        // option list and option records. A text never given is offset 0.
        auto text = [&](const std::string& s) { return s.empty() || s == "-" ? 0u : textOffset(s); };
        uint32_t field = out.BeginChunk("EXTN");
        const uint32_t data = out.Size();
        m_chunkOffsets["EXTN"] = data;
        out.U32(uint32_t(m_extensions.size()));
        for (size_t i = 0; i < m_extensions.size(); ++i) out.U32(0);
        for (size_t i = 0; i < m_extensions.size(); ++i) {
            const ExtPackage& p = m_extensions[i];
            if (p.absent) continue;
            const uint32_t record = out.Size();
            out.Put(data + 4 + 4 * uint32_t(i), record);
            for (const std::string* t : {&p.internal, &p.name, &p.version, &p.text}) out.U32(text(*t));
            out.U32(0);
            out.U32(0);
            const uint32_t files = out.Size();
            out.Put(record + 16, files);
            out.U32(uint32_t(p.files.size()));
            for (size_t j = 0; j < p.files.size(); ++j) out.U32(0);
            for (size_t j = 0; j < p.files.size(); ++j) {
                const ExtFile& f = p.files[j];
                const uint32_t fileRecord = out.Size();
                out.Put(files + 4 + 4 * uint32_t(j), fileRecord);
                out.U32(text(f.file));
                out.U32(text(f.final));
                out.U32(text(f.init));
                out.U32(f.kind);
                out.U32(uint32_t(f.functions.size()));
                for (size_t k = 0; k < f.functions.size(); ++k) out.U32(0);
                for (size_t k = 0; k < f.functions.size(); ++k) {
                    const ExtFunction& fn = f.functions[k];
                    out.Put(fileRecord + 20 + 4 * uint32_t(k), out.Size());
                    out.U32(text(fn.name));
                    out.U32(fn.id);
                    out.U32(fn.kind);
                    out.U32(fn.returnKind);
                    out.U32(text(fn.external));
                    out.U32(uint32_t(fn.args.size()));
                    for (uint32_t a : fn.args) out.U32(a);
                }
            }
            const uint32_t options = out.Size();
            out.Put(record + 20, options);
            out.U32(uint32_t(p.options.size()));
            for (size_t j = 0; j < p.options.size(); ++j) out.U32(0);
            for (size_t j = 0; j < p.options.size(); ++j) {
                out.Put(options + 4 + 4 * uint32_t(j), out.Size());
                out.U32(text(p.options[j].name));
                out.U32(text(p.options[j].value));
                out.U32(p.options[j].kind);
            }
        }
        out.EndChunk(field);
    }
    for (const RawChunk& chunk : m_rawChunks) {
        uint32_t field = out.BeginChunk(chunk.tag);
        if (m_chunkOffsets.count(chunk.tag) == 0) m_chunkOffsets[chunk.tag] = out.Size();
        for (uint32_t w : chunk.words) out.U32(w);
        out.EndChunk(field);
    }
    out.Put(4, out.Size() - 8);
    return out.data;
}

std::vector<uint8_t> Assembler::BuildDebug() {
    bool any = false;
    for (const Code& c : m_codes) any = any || c.hasText || !c.lines.empty();
    m_debugRecordOffsets.assign(m_codes.size(), 0);
    if (!any) return {};
    Bytes out;
    out.Text("FORM");
    out.U32(0);

    uint32_t field = out.BeginChunk("DBGI");
    const uint32_t dbgi = out.Size();
    m_debugChunkOffsets["DBGI"] = dbgi;
    const uint32_t n = uint32_t(m_codes.size());
    uint32_t records = 0;
    out.U32(n);
    for (const Code& c : m_codes) out.U32(c.lines.empty() ? 0xFFFFFFFFu : records++);
    out.U32(records);
    const uint32_t offsets = out.Size();
    for (uint32_t i = 0; i < records; ++i) out.U32(0);
    uint32_t record = 0;
    for (size_t i = 0; i < m_codes.size(); ++i) {
        const Code& c = m_codes[i];
        if (c.lines.empty()) continue;
        m_debugRecordOffsets[i] = out.Size();
        out.Put(offsets + 4 * record++, out.Size());
        out.U32(uint32_t(c.lines.size()) * 2);
        for (const LinePair& p : c.lines) {
            out.U32(uint32_t(p.offset));
            out.U32(p.position);
        }
    }
    out.EndChunk(field);

    field = out.BeginChunk("SCPT");
    const uint32_t scpt = out.Size();
    m_debugChunkOffsets["SCPT"] = scpt;
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) out.U32(0);
    for (uint32_t i = 0; i < n; ++i) {
        const Code& c = m_codes[i];
        if (!c.hasText) continue;
        out.Put(scpt + 4 + 4 * i, out.Size());
        out.Text(c.text);
        out.data.push_back(0);
    }
    out.Align();
    out.EndChunk(field);
    out.Put(4, out.Size() - 8);
    return out.data;
}

uint32_t Assembler::ResolveTarget(int line, const std::string& target, bool debug) {
    size_t split = target.find_first_of("+-", 1);
    std::string symbol = target.substr(0, split);
    int64_t adjust = 0;
    if (split != std::string::npos)
        adjust = RequireInteger(line, target.substr(split), INT32_MIN, UINT32_MAX, "adjustment");
    std::optional<int64_t> plain = ParseInteger(symbol);
    int64_t base = 0;
    size_t dot = symbol.find('.');
    std::string kind = symbol.substr(0, dot), name = dot == std::string::npos ? "" : symbol.substr(dot + 1);
    auto index = [&](const auto& list, auto nameOf) -> size_t {
        for (size_t i = 0; i < list.size(); ++i)
            if (nameOf(list[i]) == name) return i;
        Fail(line, "unknown patch target " + symbol);
    };
    if (plain) {
        base = *plain;
    } else if (kind == "chunk") {
        const auto& chunks = debug ? m_debugChunkOffsets : m_chunkOffsets;
        auto it = chunks.find(name);
        if (it == chunks.end()) Fail(line, "no chunk " + name);
        base = it->second;
    } else if (debug && kind == "record") {
        base = m_debugRecordOffsets[CodeIndex(line, name)];
    } else if (!debug && kind == "entry") {
        base = m_codes[CodeIndex(line, name)].entry;
    } else if (!debug && kind == "bytecode") {
        base = m_codes[CodeIndex(line, name)].bytecode;
    } else if (!debug && kind == "var") {
        base = m_varRecordOffsets.at(index(m_vars, [](const VarRecord& v) { return v.name; }));
    } else if (!debug && kind == "func") {
        base = m_funcRecordOffsets.at(index(m_funcs, [](const FuncRecord& f) { return f.name; }));
    } else if (!debug && kind == "script") {
        base = m_scriptRecordOffsets.at(index(m_scripts, [](const Script& s) { return s.name; }));
    } else if (!debug && kind == "string") {
        int64_t i = RequireInteger(line, name, 0, int64_t(m_stringRecords.size()) - 1, "string index");
        base = m_stringRecords[size_t(i)];
    } else {
        Fail(line, "unknown patch target " + symbol);
    }
    return uint32_t(base + adjust);
}

void Assembler::Finish(Image* out) {
    EndCode();
    for (const auto& [name, line] : m_globs) CodeIndex(line, name);
    for (const auto& [name, line] : m_gameEnds) CodeIndex(line, name);
    for (const Script& s : m_scripts) CodeIndex(s.line, s.code);
    out->game = BuildGame();
    out->debug = BuildDebug();
    auto apply = [&](std::vector<uint8_t>& bytes, const std::vector<Patch>& patches, bool debug) {
        for (const Patch& p : patches) {
            uint32_t at = ResolveTarget(p.line, p.target, debug);
            if (uint64_t(at) + 4 > bytes.size()) Fail(p.line, "patch target beyond the image: " + p.target);
            std::optional<int64_t> number = ParseInteger(p.value);
            if (number && (*number < INT32_MIN || *number > int64_t(UINT32_MAX)))
                Fail(p.line, "value out of range: " + p.value);
            const uint32_t value = number ? uint32_t(*number) : ResolveTarget(p.line, p.value, debug);
            for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
        }
    };
    apply(out->game, m_patches, false);
    if (!m_debugPatches.empty() && out->debug.empty())
        Fail(m_debugPatches[0].line, "no debug image to patch");
    apply(out->debug, m_debugPatches, true);
    if (m_truncate >= 0 && size_t(m_truncate) < out->game.size()) out->game.resize(size_t(m_truncate));
    if (m_truncateDebug >= 0 && size_t(m_truncateDebug) < out->debug.size())
        out->debug.resize(size_t(m_truncateDebug));
}

} // namespace

bool Assemble(const std::string& source, Image* out, std::string* error) {
    Assembler assembler;
    try {
        int number = 0;
        size_t start = 0;
        while (start <= source.size()) {
            size_t end = source.find('\n', start);
            if (end == std::string::npos) end = source.size();
            assembler.Line(++number, source.substr(start, end - start));
            start = end + 1;
        }
        Image image;
        assembler.Finish(&image);
        *out = std::move(image);
        return true;
    } catch (const AssemblyError& e) {
        if (error != nullptr) *error = "line " + std::to_string(e.line) + ": " + e.message;
        return false;
    }
}

std::string DebugFileName(const std::string& gamePath) {
    size_t dot = gamePath.rfind('.');
    return (dot == std::string::npos ? gamePath : gamePath.substr(0, dot)) + ".qxdebug";
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        if (error != nullptr) *error = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    bytes->clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
    const bool ok = ferror(f) == 0;
    fclose(f);
    if (!ok && error != nullptr) *error = "cannot read " + path;
    return ok;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        if (error != nullptr) *error = "cannot create " + path + ": " + strerror(errno);
        return false;
    }
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = fclose(f) == 0;
    if ((!ok || !closed) && error != nullptr) *error = "cannot write " + path;
    return ok && closed;
}

} // namespace qxgame
