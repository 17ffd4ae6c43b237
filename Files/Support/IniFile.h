// An ini file: "[section]" headers and "key=value" lines, kept in memory with the order in which
// sections and keys first appeared (or were created), and written back in that order.
//
// Parsing never fails: white space is TAB, LF, CR and blank; ';' and '#' start comments where white
// space is skipped; a value may be quoted with '"' or '\''. Section and key names compare byte for
// byte (with case), and the first of a repeated section or key wins. Keys before the first section,
// and keys whose value is missing from their line, are dropped.
//
// Reading files and writing them back (the constructor with a file name, WriteString and Flush) go
// through the save area and the bundle; parsing and the queries use nothing above the support layer.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class IniFile {
public:
    struct Key {
        std::string name;
        std::string value;
        int32_t order = 0;
    };
    struct Section {
        std::string name;
        int32_t order = 0;
        int32_t nextKeyOrder = 0;
        std::map<std::string, Key> keys;
    };

    // An empty ini without a file name: never written to disk.
    IniFile();
    // An ini for the file name. With loadNow it is read and parsed: with bundleOnly only the bundle
    // copy, otherwise the save-area copy when there is one, else the bundle copy. A missing file is an
    // empty ini.
    IniFile(const char* fileName, bool loadNow, bool bundleOnly);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Parses text (zero-terminated, or size bytes) into the sections and keys already held.
    void LoadFromString(const char* text);
    void LoadFromString(const char* text, size_t size);

    // The key record, or null.
    const Key* GetValue(const char* section, const char* key) const;
    // atoi / atof of the value, or the value's text; the fallback when the key is absent.
    int32_t GetInt(const char* section, const char* key, int32_t fallback) const;
    double GetReal(const char* section, const char* key, double fallback) const;
    const char* GetString(const char* section, const char* key, const char* fallback) const;
    // The section, or null.
    const Section* SectionExists(const char* section) const;
    // Section names in their order.
    std::vector<std::string> SectionNames() const;

    // Sets the key's value (creating its section and the key, each in the next order). Marks the ini
    // changed. Section "SYSTEM_COMMAND" stores nothing: its key "INI_FILE_FLUSH" with the text "NOW"
    // writes the file at once. A null section or key does nothing more; a null text is "".
    void WriteString(const char* section, const char* key, const char* text);
    // True when a key or section was removed (the ini is then changed).
    bool DeleteKey(const char* section, const char* key);
    bool DeleteSection(const char* section);

    // The whole ini as text: each section as "[name]" CR LF, then each key as key="value" CR LF; in
    // order of appearance with sort, else by name. A value holding '"' but no '\'' is quoted with '\''
    // instead, and CR and LF in values are written as blanks, so that every value reads back whole.
    std::string Text(bool sort) const;
    // Text(sort) in a new memory-manager block (the caller frees it); when the ini has a file name and
    // was changed, the text is first written to the save area and the ini counts as unchanged.
    char* Flush(bool sort);

    const char* FileName() const { return m_hasFileName ? m_fileName.c_str() : nullptr; }
    bool Dirty() const { return m_dirty; }

private:
    Section* FindSection(const char* section);

    std::string m_fileName;
    bool m_hasFileName = false;
    int32_t m_line = 0;
    int32_t m_nextSectionOrder = 0;
    bool m_dirty = false;
    std::map<std::string, Section> m_sections;
};
