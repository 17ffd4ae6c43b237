#include "Files/Graphics/TextureTable.h"

#include <cstring>
#include <vector>

#include "Files/Graphics/TexturePage_Load.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Platform/MemoryManager.h"

namespace {
std::vector<TextureSlot> s_slots;

// Run-time texture-page entries, in registration order (memory manager).
const uint8_t** s_entries = nullptr;
int32_t s_entryCount = 0;
int32_t s_entryCapacity = 0;

// The first free slot, made fresh, or a new one at the end.
int32_t AllocSlot() {
    for (size_t i = 0; i < s_slots.size(); ++i) {
        if (!s_slots[i].inUse) {
            s_slots[i] = TextureSlot();
            return int32_t(i);
        }
    }
    s_slots.emplace_back();
    return int32_t(s_slots.size()) - 1;
}
} // namespace

int32_t GR_Texture_AddFromData(const uint8_t* data, uint32_t size, uint32_t flags) {
    const int32_t index = AllocSlot();
    TextureSlot& slot = s_slots[size_t(index)];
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
    return index;
}

int32_t GR_Texture_CreateFromPixels(int32_t width, int32_t height, const void* pixels, uint32_t byteSize,
                                    int32_t format, uint32_t flags) {
    if (width <= 0 || height <= 0 || pixels == nullptr) return -1;
    GLTextureInfo info;
    GLTexture* native = Graphics::CreateTextureFromPixels(pixels, byteSize, width, height, &info, format, flags);
    if (native == nullptr) return -1;
    const int32_t index = AllocSlot();
    TextureSlot& slot = s_slots[size_t(index)];
    slot.native = native;
    slot.hasTexture = true;
    slot.loaded = true;
    slot.width = width;
    slot.height = height;
    // Texture coordinates run over the texture as the renderer made it (clamped to its largest side).
    slot.texelWidth = 1.0f / float(info.width > 0 ? info.width : width);
    slot.texelHeight = 1.0f / float(info.height > 0 ? info.height : height);
    return index;
}

int32_t GR_Texture_WrapNative(GLTexture* native, int32_t width, int32_t height) {
    const int32_t index = AllocSlot();
    TextureSlot& slot = s_slots[size_t(index)];
    slot.native = native;
    slot.hasTexture = native != nullptr;
    slot.loaded = native != nullptr;
    slot.width = width;
    slot.height = height;
    const int32_t tw = native != nullptr && native->width > 0 ? native->width : width;
    const int32_t th = native != nullptr && native->height > 0 ? native->height : height;
    slot.texelWidth = tw > 0 ? 1.0f / float(tw) : 1.0f;
    slot.texelHeight = th > 0 ? 1.0f / float(th) : 1.0f;
    return index;
}

TextureSlot* GR_Texture_GetSlot(int32_t index) {
    return index >= 0 && size_t(index) < s_slots.size() ? &s_slots[size_t(index)] : nullptr;
}

TextureSlot* GR_Texture_Get(int32_t index) {
    TextureSlot* slot = GR_Texture_GetSlot(index);
    return slot != nullptr && slot->inUse ? slot : nullptr;
}

int32_t GR_Texture_SlotCount() {
    return int32_t(s_slots.size());
}

void GR_Texture_Free(int32_t index) {
    TextureSlot* slot = GR_Texture_Get(index);
    if (slot == nullptr) return;
    if (slot->native != nullptr && !slot->borrowed) {
        // The renderer's white pixel is forgotten with its texture, whoever frees it.
        if (slot->native == g_WhitePixelGLTexture) {
            g_WhitePixelGLTexture = nullptr;
            g_WhitePixelTexture = -1;
        }
        GLTexture::Free(slot->native);
    }
    slot->native = nullptr;
    slot->borrowed = false;
    // A page of the game data keeps its slot and loads again when next needed.
    if (slot->page == -1) slot->inUse = false;
}

void GR_Texture_FreeAll() {
    for (size_t i = 0; i < s_slots.size(); ++i) GR_Texture_Free(int32_t(i));
    std::vector<TextureSlot>().swap(s_slots);
}

void GR_Texture_FreePages() {
    for (TextureSlot& slot : s_slots) {
        if (!slot.inUse || slot.page == -1) continue;
        if (slot.native != nullptr && !slot.borrowed) GLTexture::Free(slot.native);
        slot = TextureSlot();
        slot.inUse = false;
    }
    while (!s_slots.empty() && !s_slots.back().inUse) s_slots.pop_back();
}

void GR_Texture_ClearTable() {
    std::vector<TextureSlot>().swap(s_slots);
}

const uint8_t* GR_Texture_FindPageEntry(int64_t value) {
    if (value <= 0) return nullptr;
    const int32_t count = GameData_TexturePageEntryCount();
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* entry = GameData_GetTexturePageEntry(i);
        if (int64_t(reinterpret_cast<intptr_t>(entry)) == value) return entry;
    }
    for (int32_t i = 0; i < s_entryCount; ++i)
        if (int64_t(reinterpret_cast<intptr_t>(s_entries[i])) == value) return s_entries[i];
    return nullptr;
}

void GR_Texture_RegisterPageEntry(const uint8_t* entry) {
    if (entry == nullptr) return;
    if (s_entryCount == s_entryCapacity) {
        const int32_t capacity = s_entryCapacity == 0 ? 16 : s_entryCapacity * 2;
        s_entries = static_cast<const uint8_t**>(
            QX_REALLOC(s_entries, sizeof(const uint8_t*) * static_cast<uint64_t>(capacity)));
        s_entryCapacity = capacity;
    }
    s_entries[s_entryCount++] = entry;
}

void GR_Texture_UnregisterPageEntry(const uint8_t* entry) {
    for (int32_t i = 0; i < s_entryCount; ++i) {
        if (s_entries[i] == entry) {
            std::memmove(&s_entries[i], &s_entries[i + 1], sizeof(const uint8_t*) * size_t(s_entryCount - i - 1));
            --s_entryCount;
            break;
        }
    }
    if (s_entryCount == 0 && s_entries != nullptr) {
        QX_FREE(s_entries);
        s_entries = nullptr;
        s_entryCapacity = 0;
    }
}

TexturePageEntryFields GR_Texture_ReadPageEntry(const uint8_t* entry) {
    int16_t v[11] = {};
    for (int i = 0; i < 11; ++i) v[i] = int16_t(uint16_t(entry[2 * i] | entry[2 * i + 1] << 8));
    return TexturePageEntryFields{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]};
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
