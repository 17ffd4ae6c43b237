// The game's languages from the language chunk ("LANG"): L languages, each with a name, a region and
// one text per key, the E keys, and the current language. Texts point into the game data image.
// Main thread only.
#pragma once

#include <cstdint>

struct Language {
    const char* name;
    const char* region;
    const char** texts; // E entries (null for offset 0)
};

struct LanguageTables {
    int32_t languageCount = 0; // L
    int32_t textCount = 0;     // E
    Language* languages = nullptr;
    const char** keys = nullptr;
    int32_t current = -1; // 0 after a load with languages, else -1
};
extern LanguageTables g_Languages;

// Reads the chunk at dataOffset (size bytes) of the loaded image. L or E not above 0 loads nothing
// (current -1). False (GameData_GetError), keeping nothing, when the key or language tables or a
// string lie outside the chunk or the image.
bool LANG_Load(uint32_t dataOffset, uint32_t size);
// Frees the tables.
void Language_Free();
