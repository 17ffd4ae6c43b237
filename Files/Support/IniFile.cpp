/*
 * Turns ini text into sections and keys held in two levels of name-ordered maps, answers lookups,
 * and writes the maps back as text. LoadFromString walks the text once with a Parser whose helpers
 * move one shared position, and adds to what is already held, so several loads merge. The lookups
 * go through SectionExists and GetValue and hand out pointers into the maps, which last until the
 * entry is removed or its value rewritten. The deletions set the dirty flag; loading leaves it as
 * it was. Text orders by the stored order numbers or keeps the maps' name order.
 */
#include "Files/Support/IniFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

bool IsWhite(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool IsLineEnd(char c) {
    return c == '\n' || c == '\r';
}

// One pass over the text; every position stays below the size.
class Parser {
public:
    Parser(const char* text, size_t size, int32_t* line) : m_text(text), m_size(size), m_line(line) {}

    bool AtEnd() const { return m_at >= m_size; }
    char Peek() const { return m_text[m_at]; }
    // Clamped, so stepping over a delimiter that was the last byte leaves the position exactly at
    // the end.
    void Skip(size_t n) { m_at = std::min(m_size, m_at + n); }

    // Skips white space and comments; true when a line feed was passed.
    bool SkipWhite() {
        bool passedLineFeed = false;
        while (m_at < m_size) {
            const char c = m_text[m_at];
            if (c == ';' || c == '#') {
                while (m_at < m_size && m_text[m_at] != '\n') ++m_at;
                // The comment ends on its line feed, not past it, so the next round counts the
                // line and reports it as passed.
                continue;
            }
            if (!IsWhite(c)) break;
            if (c == '\n') {
                passedLineFeed = true;
                ++*m_line;
            }
            ++m_at;
        }
        return passedLineFeed;
    }

    // The offset of the next c from the position, or the size.
    size_t Find(char c) const {
        // A plain byte search: line ends, quotes and comment signs do not stop it.
        const void* hit = std::memchr(m_text + m_at, c, m_size - m_at);
        return hit != nullptr ? size_t(static_cast<const char*>(hit) - m_text) : m_size;
    }

    // The bytes from the position up to end (exclusive); the position moves to end.
    std::string Take(size_t end) {
        std::string out(m_text + m_at, end - m_at);
        m_at = end;
        return out;
    }

    // A value: quoted (to the matching quote or the line end, the rest of the line then ignored) or
    // plain (to the line end, ';' or '#', trailing blanks and tabs cut).
    std::string Value() {
        const char first = m_text[m_at];
        if (first == '"' || first == '\'') {
            ++m_at;
            // The scan starts behind the opening quote, so ';' and '#' inside quotes are kept:
            // "a;b" followed by a comment gives a;b. The line feed itself is left for SkipWhite to
            // count.
            size_t end = m_at;
            while (end < m_size && m_text[end] != first && !IsLineEnd(m_text[end])) ++end;
            std::string value = Take(end);
            while (m_at < m_size && m_text[m_at] != '\n') ++m_at;
            return value;
        }
        // For "5 ; note" this stops at the ';' and takes "5 ", which the loop below cuts to "5".
        size_t end = m_at;
        while (end < m_size && !IsLineEnd(m_text[end]) && m_text[end] != ';' && m_text[end] != '#') ++end;
        std::string value = Take(end);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        return value;
    }

private:
    const char* m_text;
    size_t m_size;
    int32_t* m_line;
    size_t m_at = 0;
};

// A value as the writer puts it between its quotes: line ends become blanks.
std::string OneLine(const std::string& value) {
    std::string out = value;
    for (char& c : out)
        if (IsLineEnd(c)) c = ' ';
    return out;
}

// The map already iterates by name, so without sort nothing more is needed. The pointers lead into
// the map and hold only while no entry is erased.
template <class T> std::vector<const T*> InOrder(const std::map<std::string, T>& items, bool sort) {
    std::vector<const T*> out;
    out.reserve(items.size());
    for (const auto& [name, item] : items) out.push_back(&item);
    if (sort) std::stable_sort(out.begin(), out.end(), [](const T* a, const T* b) { return a->order < b->order; });
    return out;
}

} // namespace

IniFile::IniFile() = default;
IniFile::~IniFile() = default;

void IniFile::LoadFromString(const char* text) {
    if (text != nullptr) LoadFromString(text, std::strlen(text));
}

void IniFile::LoadFromString(const char* text, size_t size) {
    if (text == nullptr) return;
    Parser p(text, size, &m_line);
    // Skips a UTF-8 byte order mark. The casts matter where char is signed, since 0xEF would then
    // never compare equal; the size test comes first so that no byte past the text is read.
    if (size > 2 && uint8_t(text[0]) == 0xEF && uint8_t(text[1]) == 0xBB && uint8_t(text[2]) == 0xBF) p.Skip(3);
    for (;;) {
        // A section header: whatever stands before the next '[' is passed over.
        p.SkipWhite();
        size_t open = p.Find('[');
        if (open >= size) return;
        p.Take(open + 1);
        const size_t close = p.Find(']');
        if (close >= size) return;
        std::string name = p.Take(close);
        p.Skip(1);
        // Stays null for a section already held. Its keys are still parsed, to keep the position
        // in step, and are then dropped below.
        Section* section = nullptr;
        if (m_sections.find(name) == m_sections.end()) {
            section = &m_sections[name];
            section->name = name;
            section->order = m_nextSectionOrder++;
        }
        // Its keys, up to the next '['.
        for (;;) {
            p.SkipWhite();
            if (p.AtEnd()) return;
            if (p.Peek() == '[') break;
            const size_t equals = p.Find('=');
            if (equals >= size) return;
            std::string key = p.Take(equals);
            // The name reaches from the first visible byte to the '=', so "width = 5" gives "width
            // " and needs its tail cut.
            p.Skip(1);
            while (!key.empty() && (IsWhite(key.back()) || key.back() == ';' || key.back() == '#')) key.pop_back();
            // With "a=" on one line and "b=1" on the next, the skip has already moved to b, so the
            // next round reads b as a fresh key.
            if (p.SkipWhite()) continue; // nothing after '=' on its line: no key
            // A text ending right after '=' passes no line feed, so that key is kept with an empty
            // value.
            std::string value = p.AtEnd() ? std::string() : p.Value();
            if (section == nullptr || section->keys.find(key) != section->keys.end()) continue;
            Key& record = section->keys[key];
            record.name = key;
            record.value = std::move(value);
            record.order = section->nextKeyOrder++;
        }
    }
}

const IniFile::Key* IniFile::GetValue(const char* section, const char* key) const {
    const Section* s = SectionExists(section);
    if (s == nullptr || key == nullptr) return nullptr;
    auto it = s->keys.find(key);
    return it != s->keys.end() ? &it->second : nullptr;
}

int32_t IniFile::GetInt(const char* section, const char* key, int32_t fallback) const {
    const Key* k = GetValue(section, key);
    // The fallback stands in only for an absent key; a value without a leading number gives 0, as
    // atoi does.
    return k != nullptr ? int32_t(std::atoi(k->value.c_str())) : fallback;
}

double IniFile::GetReal(const char* section, const char* key, double fallback) const {
    const Key* k = GetValue(section, key);
    return k != nullptr ? std::atof(k->value.c_str()) : fallback;
}

const char* IniFile::GetString(const char* section, const char* key, const char* fallback) const {
    const Key* k = GetValue(section, key);
    return k != nullptr ? k->value.c_str() : fallback;
}

const IniFile::Section* IniFile::SectionExists(const char* section) const {
    if (section == nullptr) return nullptr;
    auto it = m_sections.find(section);
    return it != m_sections.end() ? &it->second : nullptr;
}

IniFile::Section* IniFile::FindSection(const char* section) {
    // Casting const away is valid because this method is not const, so the maps it reaches are
    // modifiable.
    return const_cast<Section*>(SectionExists(section));
}

std::vector<std::string> IniFile::SectionNames() const {
    std::vector<std::string> names;
    for (const Section* s : InOrder(m_sections, true)) names.push_back(s->name);
    return names;
}

bool IniFile::DeleteKey(const char* section, const char* key) {
    Section* s = FindSection(section);
    if (s == nullptr || key == nullptr || s->keys.erase(key) == 0) return false;
    // Only a real removal marks the ini as changed. The order numbers of the remaining keys keep
    // their gaps, which is harmless as they are only compared.
    m_dirty = true;
    return true;
}

bool IniFile::DeleteSection(const char* section) {
    if (section == nullptr || m_sections.erase(section) == 0) return false;
    m_dirty = true;
    return true;
}

std::string IniFile::Text(bool sort) const {
    std::string out;
    for (const Section* s : InOrder(m_sections, sort)) {
        out += "[" + s->name + "]\r\n";
        for (const Key* k : InOrder(s->keys, sort)) {
            const std::string value = OneLine(k->value);
            // The value say "hi" is written as 'say "hi"', so the reader does not stop at the
            // inner quotes.
            const bool apostrophes = value.find('"') != std::string::npos && value.find('\'') == std::string::npos;
            const char quote = apostrophes ? '\'' : '"';
            out += k->name + "=" + quote + value + quote + "\r\n";
        }
    }
    return out;
}
