// A parsed ini file: "[Section]" lines and "key=value" lines below them. Blank lines and lines
// starting with ';' or '#' are skipped; keys and values are trimmed and a value in double quotes
// loses its quotes. Section and key names match without regard to case. Later keys of the same name
// win. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class IniFile {
public:
    // Parses size bytes of text (no terminator needed).
    IniFile(const char* text, size_t size);

    // The value, or fallback when the section or key is absent.
    const char* ReadString(const char* section, const char* key, const char* fallback) const;
    // atoi of the value, or fallback.
    int32_t ReadInt(const char* section, const char* key, int32_t fallback) const;
    // Every section name, in file order.
    std::vector<std::string> Sections() const;

private:
    struct Entry {
        std::string section;
        std::string key;
        std::string value;
    };
    std::vector<Entry> m_entries;
    std::vector<std::string> m_sections;
};
