#include "Files/Graphics/TextureTable.h"

#include <vector>

#include "Files/Graphics_API/PNG_Main.h"

namespace {
std::vector<TextureSlot> s_slots;
}

int32_t GR_Texture_AddFromData(const uint8_t* data, uint32_t size, uint32_t flags) {
    TextureSlot slot;
    slot.flags = flags;
    if (data != nullptr) {
        int32_t w = 0, h = 0;
        slot.data = data;
        slot.dataSize = size;
        if (PNG_ReadSize(data, size, &w, &h) && w > 0 && h > 0) {
            slot.hasTexture = true;
            slot.loaded = true;
            slot.width = w;
            slot.height = h;
            slot.texelWidth = 1.0f / float(w);
            slot.texelHeight = 1.0f / float(h);
        }
    }
    s_slots.push_back(slot);
    return int32_t(s_slots.size()) - 1;
}

TextureSlot* GR_Texture_GetSlot(int32_t index) {
    return index >= 0 && size_t(index) < s_slots.size() ? &s_slots[size_t(index)] : nullptr;
}

int32_t GR_Texture_SlotCount() {
    return int32_t(s_slots.size());
}

void GR_Texture_FreeAll() {
    std::vector<TextureSlot>().swap(s_slots);
}

void GR_Texture_RefreshGroupStatus(int32_t page) {
    (void)page;
}

void GR_Texture_LogUnpacked(int32_t page) {
    (void)page;
}

void GR_Texture_LogFlushed(int32_t page) {
    (void)page;
}
