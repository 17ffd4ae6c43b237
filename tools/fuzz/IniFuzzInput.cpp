#include "fuzz/IniFuzzInput.h"

#include <string>

#include "Files/Support/IniFile.h"

size_t IniFuzz_OneInput(const uint8_t* data, size_t size) {
    IniFile ini;
    ini.LoadFromString(reinterpret_cast<const char*>(data), size);
    size_t keys = 0;
    for (const std::string& name : ini.SectionNames()) {
        // The queries take C strings: a name holding a zero byte is reached only up to it.
        if (name.find('\0') != std::string::npos) continue;
        const IniFile::Section* section = ini.SectionExists(name.c_str());
        if (section == nullptr) __builtin_trap();
        for (const auto& [keyName, key] : section->keys) {
            if (keyName.find('\0') == std::string::npos && ini.GetValue(name.c_str(), keyName.c_str()) != &key)
                __builtin_trap();
            ++keys;
        }
    }
    const std::string text = ini.Text(true);
    IniFile again;
    again.LoadFromString(text.data(), text.size());
    // Every section written comes back (names hold no ']' and each is written on its own line).
    if (again.SectionNames().size() != ini.SectionNames().size()) __builtin_trap();
    return keys;
}
