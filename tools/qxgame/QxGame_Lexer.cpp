// The assembler's lexer: numbers, the tokens of a statement and the names of scopes.
#include <cerrno>
#include <cstdlib>

#include "qxgame/QxGame_Internal.h"

namespace qxgame::internal {

// Throws and so never returns to the caller. Other functions lean on this: they test an optional,
// call Fail when it is empty, and dereference it on the next line without an else branch.
void Fail(int line, const std::string& message) {
    throw AssemblyError{line, message};
}

// Handles the sign by hand, reads the digits as an unsigned 64-bit magnitude, and gives nullopt
// unless the whole text was consumed.
std::optional<int64_t> ParseInteger(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // make a good number look out of range.
    errno = 0;
    char* end = nullptr;
    const bool negative = text[0] == '-';
    const char* digits = text.c_str() + (negative || text[0] == '+' ? 1 : 0);
    // strtoull accepts a sign of its own, so without this check "--5" would be negated twice and
    // come out as 5.
    if (*digits == '\0' || *digits == '-' || *digits == '+') return std::nullopt;
    // Base 0 picks the radix from the prefix: "0x1F" and "31" both give 31, while "010" is octal
    // and gives 8.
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

// Both bounds are inclusive, and what names the operand in either message.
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

namespace {

// The character of the escape after a '\' at text[*i]; moves *i past it.
char Unescape(int line, const std::string& text, size_t* i) {
    if (*i >= text.size()) Fail(line, "unfinished escape");
    char e = text[(*i)++];
    switch (e) {
    case 'n':
        return '\n';
    case 't':
        return '\t';
    case 'r':
        return '\r';
    case '0':
        return '\0';
    case '\\':
        return '\\';
    case '"':
        return '"';
    case 'x': {
        // *i already stands just after the x. Exactly two digits are taken, so \x414 gives 'A'
        // followed by a plain '4'.
        if (*i + 2 > text.size()) Fail(line, "\\x needs two hex digits");
        std::optional<int64_t> v = ParseInteger("0x" + text.substr(*i, 2));
        if (!v) Fail(line, "\\x needs two hex digits");
        *i += 2;
        return char(*v);
    }
    default:
        Fail(line, std::string("unknown escape \\") + e);
    }
}

// The text of the quoted token whose opening '"' is at text[*i], escapes resolved; moves *i past its
// closing '"'.
std::string ReadQuoted(int line, const std::string& text, size_t* i) {
    std::string out;
    ++*i;
    while (*i < text.size()) {
        char d = text[(*i)++];
        if (d == '"') return out;
        // Unescape moves *i past the whole escape, so an escaped quote is not mistaken for the
        // closing one.
        out += d != '\\' ? d : Unescape(line, text, i);
    }
    Fail(line, "unterminated string");
}

} // namespace

std::vector<Token> Tokenize(int line, const std::string& text) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        // A comma separates just as a blank does, so "a, b" and "a b" give the same two tokens and
        // a run of separators adds no empty token.
        if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
            ++i;
            continue;
        }
        // A semicolon starts a comment that runs to the end of the text. One inside quotes does
        // not get here, because ReadQuoted has already consumed it.
        if (c == ';') break;
        Token token;
        if (c == '"') {
            // Set only when the token starts with a quote. That lets "" yield a token with empty
            // text, while key="..." stays unquoted.
            token.quoted = true;
            token.text = ReadQuoted(line, text, &i);
        } else {
            while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != ',' && text[i] != ';' &&
                   text[i] != '\r') {
                // key="..." is one token: the quoted value may hold blanks, commas and escapes.
                if (text[i] == '"' && !token.text.empty() && token.text.back() == '=')
                    token.text += ReadQuoted(line, text, &i);
                else
                    token.text += text[i++];
            }
        }
        tokens.push_back(token);
    }
    return tokens;
}

std::optional<int32_t> ParseScope(const std::string& text) {
    static const std::map<std::string, int32_t> names = {
        {"self", -1},    {"other", -2}, {"all", -3},      {"noone", -4}, {"global", -5},
        {"builtin", -6}, {"local", -7}, {"stacktop", -9}, {"arg", -15},
    };
    // Names are tried before numbers, so "self" and "-1" both give -1. The numeric range spans
    // signed and unsigned 16-bit values, and 65535 is returned as 65535, not folded to -1.
    auto it = names.find(text);
    if (it != names.end()) return it->second;
    std::optional<int64_t> v = ParseInteger(text);
    if (v && *v >= -32768 && *v <= 65535) return int32_t(*v);
    return std::nullopt;
}

} // namespace qxgame::internal
