#include "Files/Sprite/Sprite_NineSlice.h"

#include "Files/Code/GameDataReader.h"
#include "Files/Instance/GC.h"

CNineSliceData::CNineSliceData() : QxObjectBase(0, VALUE_UNSET) {
    m_tableIndex = ObjectTable_Add(&g_ObjectTable, this);
    if (g_GCActive) {
        m_generation = GC_GetAllocGeneration();
        GCGeneration_ExtendIndexRange(m_generation, m_tableIndex);
    }
    m_objectKind = OBJECT_KIND_NINESLICE;
}

void CNineSliceData::Free(bool /*flag*/) {
    FreeVariables(false, nullptr);
    delete this;
}

void CNineSliceData::Clear(bool /*flag*/, GCReleaseList* releaseList) {
    FreeVariables(false, releaseList);
    delete this;
}

bool CNineSliceData::Draw(CSprite* /*sprite*/, int32_t /*frame*/, uint32_t /*colour*/, bool /*originApplied*/,
                          float /*x*/, float /*y*/, float /*targetWidth*/, float /*targetHeight*/,
                          float /*angle*/, float /*alpha*/) {
    return false;
}

CNineSliceData* NineSlice_ReadBlock(const GameDataReader& reader, uint64_t block) {
    if (!reader.Contains(block, kNineSliceBlockSize)) return nullptr;
    int32_t words[10];
    for (int i = 0; i < 10; ++i) reader.I32(block + 4 * uint64_t(i), &words[i]);
    auto* settings = new CNineSliceData();
    settings->m_left = words[0];
    settings->m_top = words[1];
    settings->m_right = words[2];
    settings->m_bottom = words[3];
    settings->m_enabled = words[4] != 0;
    for (int i = 0; i < 5; ++i) settings->m_tileMode[i] = words[5 + i];
    return settings;
}
