// Sound assets by name and index, as the asset lookups and the tag builtins see them. The table holds
// one name per sound slot (null for an empty slot); it is empty until the game data's sounds are
// loaded into it, and then lists them in sound-index order. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

struct AudioSoundNameTable {
    const char* const* names = nullptr; // count entries, owned by whoever filled the table
    int32_t count = 0;
};
extern AudioSoundNameTable g_AudioSoundNames;

// The index of the first sound of exactly that name (case-sensitive), -1 when none or for null.
int32_t Audio_Find(const char* name);
// The sound's name, null outside the table or for an empty slot.
const char* Audio_SoundGetName(int32_t index);
// Appends, ascending, the index of every slot that holds a sound.
void Audio_SoundList(std::vector<int32_t>* ids);
