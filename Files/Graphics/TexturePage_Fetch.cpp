/*
 * Gives a slot of the texture table its own texture again when its page is not resident.
 * TexturePage_MakeResident takes the image bytes from the game data, or has TexturePage_FileName
 * build a file name and reads that file, then turns the bytes into a native texture. The entry's
 * texture pointer is changed last, so a failure leaves it as it was and marks the entry and its
 * group through Fail.
 */
#include "Files/Graphics/TexturePage_Fetch.h"

#include <cstdio>

#include "Files/Base/Console.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TexturePage_Load.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/IO/LoadSave.h"

namespace {

const char* OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// Marks the page failed; the message only when it was not failed already.
bool Fail(TextureEntry* entry, int32_t index, const char* why, const char* name) {
    if (entry->loadFailed == 0) g_MainConsole->Output("Texture page %d: %s%s\n", index, why, name);
    entry->loadFailed = -1;
    if (TextureGroup* group = TextureGroup_Get(entry->groupIndex)) group->failed = true;
    return false;
}

} // namespace

bool TexturePage_FileName(const TextureEntry& entry, char* out, size_t size) {
    if (size == 0) return false;
    // Emptied before the checks below, so that their false returns leave a valid empty string.
    out[0] = '\0';
    if (entry.pageIndex < 0) return false;
    int n = 0;
    if (const TextureGroup* group = TextureGroup_Get(entry.groupIndex)) {
        const int32_t inGroup = int32_t(entry.indexInGroup);
        if (group->directory != nullptr && group->directory[0] != '\0') {
            // Directory "ui", name "menu", extension ".qxtex" and index 3 give "ui/menu_3.qxtex".
            n = std::snprintf(out, size, "%s/%s_%d%s", group->directory, OrEmpty(group->name), inGroup,
                              OrEmpty(group->extension));
        } else {
            n = std::snprintf(out, size, "%s_%d%s", OrEmpty(group->name), inGroup, OrEmpty(group->extension));
        }
    } else {
        n = std::snprintf(out, size, "texture_%d.qxtex", entry.pageIndex);
    }
    // snprintf returns the length the whole name needs without its terminator, so n equal to size
    // is already a cut name: 260 bytes hold at most 259 characters.
    if (n < 0 || size_t(n) >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool TexturePage_MakeResident(int32_t index) {
    TextureEntry* entry = GR_Texture_GetEntry(index);
    if (entry == nullptr || entry->pageIndex < 0) return false;
    // A borrowed texture belongs to another slot, so it does not make this page resident and the
    // load goes on.
    if (entry->native != nullptr && entry->borrowed == 0) return true;
    const uint8_t* inFile = nullptr;
    uint32_t inFileSize = 0;
    char name[kTexturePageFileNameMax] = "";
    GLTexture* native = nullptr;
    if (GameData_GetTexturePageImage(entry->pageIndex, &inFile, &inFileSize)) {
        // The game data owns these bytes; the texture only reads them.
        native = Graphics::CreateTextureFromImageData(inFile, inFileSize, nullptr, GLFORMAT_RGBA8, entry->scalable != 0);
    } else {
        if (!TexturePage_FileName(*entry, name, sizeof name))
            return Fail(entry, index, "its file name is too long", "");
        int32_t size = 0;
        uint8_t* bytes = LoadSave_ReadSaveFile(name, &size);
        if (bytes == nullptr) bytes = LoadSave_ReadBundleFile(name, &size);
        if (bytes == nullptr) return Fail(entry, index, "cannot read ", name);
        // The texture takes the block.
        native = Graphics::CreateTextureFromImageData(bytes, size_t(size), nullptr, GLFORMAT_RGBA8, entry->scalable != 0);
    }
    // This is the slot number, not the page number that entry->pageIndex holds.
    native->pageIndex = index;
    if (entry->mipCount != 0) native->flags |= GLTEX_MIPS_WANTED;
    if (g_GraphicsDevice.deviceReady && !GLTexture::Upload(native, true, 0)) {
        // Freed before the entry takes it; a fallback the entry has borrowed stays in place.
        GLTexture::Free(native);
        return Fail(entry, index, "cannot decode ", name[0] != '\0' ? name : "its image in the game data");
    }
    // A borrowed pointer is overwritten without being freed, since its owner still holds it.
    entry->native = native;
    entry->borrowed = 0;
    entry->loadFailed = 0;
    return true;
}

bool TexturePage_InGameData(int32_t index) {
    const TextureEntry* entry = GR_Texture_GetEntry(index);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    return entry != nullptr && entry->pageIndex >= 0 && GameData_GetTexturePageImage(entry->pageIndex, &data, &size);
}
