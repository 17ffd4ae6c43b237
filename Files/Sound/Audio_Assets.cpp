/*
 * Answers name and index queries straight from one shared table, with no cache, so a lookup sees
 * the table as it stands.
 */
#include "Files/Sound/Audio_Assets.h"

#include <cstring>

AudioSoundNameTable g_AudioSoundNames;

int32_t Audio_Find(const char* name) {
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < g_AudioSoundNames.count; ++i) {
        const char* own = g_AudioSoundNames.names[i];
        // The null test must come first, since strcmp cannot take an empty slot's name.
        if (own != nullptr && std::strcmp(own, name) == 0) return i;
    }
    return -1;
}

const char* Audio_SoundGetName(int32_t index) {
    if (index < 0 || index >= g_AudioSoundNames.count) return nullptr;
    return g_AudioSoundNames.names[index];
}

void Audio_SoundList(std::vector<int32_t>* ids) {
    // Names "a", null, "b" append 0 and 2.
    for (int32_t i = 0; i < g_AudioSoundNames.count; ++i)
        if (g_AudioSoundNames.names[i] != nullptr) ids->push_back(i);
}
