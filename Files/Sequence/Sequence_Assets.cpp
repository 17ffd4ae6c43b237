#include "Files/Sequence/Sequence_Assets.h"

#include <cstring>

AssetNameTable g_SequenceNames;
AssetNameTable g_AnimCurveNames;

namespace {

int32_t AssetNames_Find(const AssetNameTable& table, const char* name) {
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < table.count; ++i)
        if (table.names[i] != nullptr && std::strcmp(table.names[i], name) == 0) return i;
    return -1;
}

const char* AssetNames_At(const AssetNameTable& table, int32_t index) {
    return index >= 0 && index < table.count ? table.names[index] : nullptr;
}

void AssetNames_List(const AssetNameTable& table, std::vector<int32_t>* ids) {
    for (int32_t i = 0; i < table.count; ++i)
        if (table.names[i] != nullptr) ids->push_back(i);
}

} // namespace

int32_t Sequence_FindByName(const char* name) {
    return AssetNames_Find(g_SequenceNames, name);
}
int32_t AnimCurve_FindByName(const char* name) {
    return AssetNames_Find(g_AnimCurveNames, name);
}
const char* Sequence_GetName(int32_t index) {
    return AssetNames_At(g_SequenceNames, index);
}
const char* AnimCurve_GetName(int32_t index) {
    return AssetNames_At(g_AnimCurveNames, index);
}
void Sequence_ListIds(std::vector<int32_t>* ids) {
    AssetNames_List(g_SequenceNames, ids);
}
void AnimCurve_ListIds(std::vector<int32_t>* ids) {
    AssetNames_List(g_AnimCurveNames, ids);
}
