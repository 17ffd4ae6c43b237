// The parts of IniFile that reach the save area and the bundle.
#include <cstring>

#include "Files/IO/LoadSave.h"
#include "Files/Support/IniFile.h"
#include "Platform/MemoryManager.h"

IniFile::IniFile(const char* fileName, bool loadNow, bool bundleOnly)
    : m_fileName(fileName != nullptr ? fileName : ""), m_hasFileName(fileName != nullptr) {
    if (!loadNow || fileName == nullptr) return;
    int32_t size = 0;
    uint8_t* text = nullptr;
    if (!bundleOnly && LoadSave_SaveFileExists(fileName))
        text = LoadSave_ReadSaveFile(fileName, &size);
    else
        text = LoadSave_ReadBundleFile(fileName, &size);
    if (text == nullptr) return;
    // Frees the block at the end of the constructor, also when parsing throws. The parser copies
    // names and values into strings, so nothing points into the block afterwards.
    struct Free {
        uint8_t* block;
        ~Free() { QX_FREE(block); }
    } release{text};
    LoadFromString(reinterpret_cast<const char*>(text), size_t(size));
}

void IniFile::WriteString(const char* section, const char* key, const char* text) {
    // Set before the command test, so "INI_FILE_FLUSH" finds the ini changed and writes the file
    // even when no value was set since the last flush.
    m_dirty = true;
    if (section != nullptr && std::strcmp(section, "SYSTEM_COMMAND") == 0) {
        if (key != nullptr && text != nullptr && std::strcmp(key, "INI_FILE_FLUSH") == 0 && std::strcmp(text, "NOW") == 0)
            QX_FREE(Flush(true));
        return;
    }
    if (section == nullptr || key == nullptr) return;
    Section* s = FindSection(section);
    if (s == nullptr) {
        s = &m_sections[section];
        s->name = section;
        s->order = m_nextSectionOrder++;
    }
    auto it = s->keys.find(key);
    if (it == s->keys.end()) {
        Key& k = s->keys[key];
        k.name = key;
        // An order number is given only on creation, so writing an existing key again keeps its
        // place in the text.
        k.order = s->nextKeyOrder++;
        it = s->keys.find(key);
    }
    it->second.value = text != nullptr ? text : "";
}

char* IniFile::Flush(bool sort) {
    const std::string text = Text(sort);
    if (m_hasFileName && m_dirty) {
        LoadSave_WriteSaveFile(m_fileName.c_str(), text.data(), int32_t(text.size()));
        m_dirty = false;
    }
    // The extra byte carries the terminator, which c_str supplies to the copy below.
    char* out = static_cast<char*>(QX_MALLOC(text.size() + 1));
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}
