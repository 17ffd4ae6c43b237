// Sequence and animation-curve assets by name and index, as the asset lookups and the tag builtins
// see them. Each table holds one name per asset slot (null for an empty slot); they are empty until
// the game data's sequences and curves are loaded into them. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

struct AssetNameTable {
    const char* const* names = nullptr; // count entries, owned by whoever filled the table
    int32_t count = 0;
};
extern AssetNameTable g_SequenceNames;
extern AssetNameTable g_AnimCurveNames;

// The index of the first asset of exactly that name (case-sensitive), -1 when none or for null.
int32_t Sequence_FindByName(const char* name);
int32_t AnimCurve_FindByName(const char* name);
// The asset's name, null outside the table or for an empty slot.
const char* Sequence_GetName(int32_t index);
const char* AnimCurve_GetName(int32_t index);
// Appends, ascending, the index of every slot that holds an asset.
void Sequence_ListIds(std::vector<int32_t>* ids);
void AnimCurve_ListIds(std::vector<int32_t>* ids);
