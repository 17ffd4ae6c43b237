#include "Files/Support/IniFile.h"

#include <strings.h>

#include <cstdlib>

namespace {

std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

} // namespace

IniFile::IniFile(const char* text, size_t size) {
    std::string section;
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && text[end] != '\n') ++end;
        const std::string line = Trim(std::string(text + at, end - at));
        at = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            section = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            m_sections.push_back(section);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = Trim(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        m_entries.push_back({section, Trim(line.substr(0, eq)), value});
    }
}

const char* IniFile::ReadString(const char* section, const char* key, const char* fallback) const {
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (strcasecmp(it->section.c_str(), section) == 0 && strcasecmp(it->key.c_str(), key) == 0)
            return it->value.c_str();
    }
    return fallback;
}

int32_t IniFile::ReadInt(const char* section, const char* key, int32_t fallback) const {
    const char* value = ReadString(section, key, nullptr);
    return value != nullptr ? int32_t(std::atoi(value)) : fallback;
}

std::vector<std::string> IniFile::Sections() const {
    return m_sections;
}
