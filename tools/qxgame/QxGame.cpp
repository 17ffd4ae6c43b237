// qxgame's entry points: a text in, statements to the assembler line by line, the images out; the
// program's name tables; the files beside. The rest is in QxGame_Internal.h's files.
#include "qxgame/QxGame.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "qxgame/QxGame_Internal.h"

namespace qxgame {
namespace internal {

// Turns one assembly text into a game image and its debug image. Assemble cuts the source at
// newlines and hands each piece to Assembler::Line, which passes it on as a pasted lister line, a
// directive, or a label and instruction; Finish then builds the images from the state gathered.
// Intern, Variable and Function are find-or-append tables whose positions serve as indices, so
// entries are added at the end and stay where they are. A failure travels up to Assemble as an
// AssemblyError and becomes false with a message; the file helpers report through a bool and an
// optional error text too.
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
        // The first record of that name in another scope is a fallback; the search goes on for an
        // exact match.
        if (found == SIZE_MAX) found = i;
    }
    if (found != SIZE_MAX) return found;
    // Scopes -5, -6 and -7 keep their own type; another scope, say 3, makes a record of type -1.
    // Type -6 also takes -6 as its id, the rest their position.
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
        // Words are four bytes, so a label after three words stands at 12.
        code.labels[label] = int64_t(code.words.size()) * 4;
        text = text.substr(n + 1);
        if (text.find_first_not_of(" \t\r") == std::string::npos) return;
        text = text.substr(text.find_first_not_of(" \t\r"));
        if (text[0] == ';') return;
    }
    Instruction(number, Tokenize(number, text));
}

} // namespace internal

bool Assemble(const std::string& source, Image* out, std::string* error) {
    internal::Assembler assembler;
    try {
        int number = 0;
        size_t start = 0;
        // With <= the piece after the last newline, even an empty one, still passes through Line
        // once; start then exceeds size() and the loop ends.
        while (start <= source.size()) {
            size_t end = source.find('\n', start);
            if (end == std::string::npos) end = source.size();
            assembler.Line(++number, source.substr(start, end - start));
            start = end + 1;
        }
        // Built in a local, so *out is left as it was when Finish fails.
        Image image;
        assembler.Finish(&image);
        *out = std::move(image);
        return true;
    } catch (const internal::AssemblyError& e) {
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
    // fclose flushes buffered bytes and can fail where fwrite did not, so its result counts too.
    const bool closed = fclose(f) == 0;
    if ((!ok || !closed) && error != nullptr) *error = "cannot write " + path;
    return ok && closed;
}

} // namespace qxgame
