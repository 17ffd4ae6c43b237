/*
 * Keeps the table of slots through which textures are reached by number. Creation functions take a
 * slot with GR_Texture_AllocSlot and complete it with Fill; a page of the game data may start
 * without a native texture and get one on demand. GR_Texture_Get has GR_Texture_EnsureLoaded load
 * the page or queue a request, and failing that lends the entry a fallback texture. A lent texture
 * has borrowed set and belongs to another slot, so releasing a borrower does not free it. Load
 * requests point at entries and are dropped before entries are deleted.
 */
#include "Files/Graphics/TextureTable.h"

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/Surface.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics/TexturePage_Fetch.h"
#include "Files/Graphics/TexturePage_Load.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Platform/MemoryManager.h"

TextureTable g_TextureTable;
// While the call is null, GR_Texture_Get skips the default sprite and goes straight to the
// embedded fallback image.
TextureFallbackCalls g_TextureFallbackCalls = {nullptr};

namespace {

// Run-time texture-page entries, in registration order (memory manager).
const uint8_t** s_entries = nullptr;
int32_t s_entryCount = 0;
int32_t s_entryCapacity = 0;

constexpr int32_t kLargestSide = 32767; // the entry keeps its sizes in 16 bits

int16_t Side16(int32_t side) {
    // Clamps instead of wrapping: 40000 becomes 32767 and -5 becomes 0.
    return int16_t(side < 0 ? 0 : (side > kLargestSide ? kLargestSide : side));
}

// Fills the slot taken for a new texture: in use, its own native texture (told its slot), the image
// size and the native texture's size with its reciprocals.
int32_t Fill(int32_t index, GLTexture* native, int32_t width, int32_t height, int32_t textureWidth,
             int32_t textureHeight) {
    TextureEntry* e = g_TextureTable.entries[index];
    e->inUse = 1;
    e->borrowed = 0;
    e->native = native;
    // The back reference lets code that holds just the native texture, such as LogTextureChange,
    // find its slot and group.
    if (native != nullptr) native->pageIndex = index;
    e->width = Side16(width);
    e->height = Side16(height);
    e->textureWidth = Side16(textureWidth);
    e->textureHeight = Side16(textureHeight);
    // The reciprocal turns a pixel size into a share of the native texture. A texture without a
    // size gets 1, which avoids dividing by zero.
    e->invTextureWidth = textureWidth > 0 ? 1.0f / float(textureWidth) : 1.0f;
    e->invTextureHeight = textureHeight > 0 ? 1.0f / float(textureHeight) : 1.0f;
    return index;
}

// Entries borrowing native (as their fallback) lose it with its owner.
void ForgetBorrowers(const GLTexture* native) {
    // Owners keep no list of their borrowers, so the whole table is searched by pointer. Without
    // this step a borrower would go on drawing with a freed texture; once cleared, it looks for a
    // fallback again at its next GR_Texture_Get.
    for (int32_t i = 0; i < g_TextureTable.count; ++i) {
        TextureEntry* e = g_TextureTable.entries[i];
        if (e->borrowed != 0 && e->native == native) {
            e->native = nullptr;
            e->borrowed = 0;
        }
    }
}

// Releases the entry's own texture (a borrowed one stays with its owner) and clears it.
void ReleaseNative(TextureEntry* e) {
    if (e->native != nullptr && e->borrowed == 0) {
        // The renderer's white pixel is forgotten with its texture, whoever frees it.
        if (e->native == g_WhitePixelGLTexture) {
            g_WhitePixelGLTexture = nullptr;
            g_WhitePixelTexture = -1;
        }
        ForgetBorrowers(e->native);
        GLTexture::Free(e->native);
    }
    // Done for borrowers as well: they give up the pointer, and the texture lives on in its
    // owner's slot.
    e->native = nullptr;
    e->borrowed = 0;
}

// Deletes the entries and the array but releases no native texture. GR_Texture_FreeAll does that
// beforehand, slot by slot.
void DeleteEntries() {
    // Requests point at entries: none outlives them.
    if (g_pTextureLoadManager != nullptr) g_pTextureLoadManager->DropAll();
    for (int32_t i = 0; i < g_TextureTable.count; ++i) delete g_TextureTable.entries[i];
    if (g_TextureTable.entries != nullptr) QX_FREE(g_TextureTable.entries);
    // Back to the start values, so the next GR_Texture_AllocSlot builds a new array from nothing.
    g_TextureTable = TextureTable();
}

bool ValidSize(int32_t width, int32_t height) {
    return width > 0 && height > 0 && width <= kLargestSide && height <= kLargestSide;
}

} // namespace

int32_t GR_Texture_FormatBytesPerPixel(int32_t format) {
    static const int32_t kBytes[17] = {1, 1, 1, 1, 1, 1, 4, 1, 4, 2, 4, 2, 1, 2, 8, 16, 1};
    // A format outside 0 to 16 counts as one byte per pixel. GR_Texture_CreateFromPixels compares
    // the resulting size with the caller's to tell raw pixels from an encoded image.
    return format >= 0 && format <= 16 ? kBytes[format] : 1;
}

// Returns the lowest free slot, so numbers of freed textures are used again: with 0 and 2 in use
// and 1 free, it returns 1. The slot is not marked in use here but in Fill. A creator that fails
// before Fill thus leaves it free, and two calls without a Fill between them return the same slot.
int32_t GR_Texture_AllocSlot() {
    int32_t index = 0;
    while (index < g_TextureTable.count && g_TextureTable.entries[index]->inUse != 0) ++index;
    if (index == g_TextureTable.count) {
        // Growing may move the array of pointers but not the entries, which are allocated one by
        // one, so a TextureEntry pointer held elsewhere stays valid.
        g_TextureTable.entries = static_cast<TextureEntry**>(
            QX_REALLOC(g_TextureTable.entries, sizeof(TextureEntry*) * (uint64_t(g_TextureTable.count) + 1)));
        g_TextureTable.entries[index] = new TextureEntry();
        ++g_TextureTable.count;
    }
    *g_TextureTable.entries[index] = TextureEntry();
    return index;
}

// ---- Creation

int32_t GR_Texture_AddFromData(const uint8_t* data, uint32_t size, bool scalable) {
    const int32_t index = GR_Texture_AllocSlot();
    // An external page gets an empty slot of size 1 by 1; TXTR_Load then puts the sizes from its
    // record in.
    if (data == nullptr) return Fill(index, nullptr, 1, 1, 1, 1);
    GLTextureInfo info;
    GLTexture* native = Graphics::CreateTextureFromImageData(data, size, &info, GLFORMAT_RGBA8, scalable);
    Fill(index, native, info.width, info.height, info.width, info.height);
    // Set after Fill, which leaves this field alone; the slot was reset to its start values when
    // it was taken.
    g_TextureTable.entries[index]->scalable = scalable ? 1 : 0;
    return index;
}

int32_t GR_Texture_CreateFromImageData(const uint8_t* data, uint32_t size) {
    // Unlike GR_Texture_AddFromData, null makes no empty slot here.
    if (data == nullptr) return -1;
    const int32_t index = GR_Texture_AllocSlot();
    GLTextureInfo info;
    GLTexture* native = Graphics::CreateTextureFromImageData(data, size, &info, GLFORMAT_RGBA8, false);
    return Fill(index, native, info.width, info.height, info.width, info.height);
}

int32_t GR_Texture_CreateFromPixels(int32_t width, int32_t height, const void* data, uint32_t size, int32_t format,
                                    uint32_t flags) {
    if (!ValidSize(width, height) || data == nullptr) return -1;
    GLTextureInfo info;
    GLTexture* native = nullptr;
    // A 64 by 32 image at 4 bytes per pixel needs 8192 bytes; with exactly that size the data is
    // taken as raw pixels, with any other as an encoded image. The product is made in 64 bits so
    // that large sides cannot overflow it.
    const uint64_t rawSize = uint64_t(width) * uint64_t(height) * uint64_t(GR_Texture_FormatBytesPerPixel(format));
    if (rawSize == size) {
        native = Graphics::CreateTextureFromPixels(data, size, width, height, &info, format, flags);
    } else {
        // Not the size of raw pixels: an encoded image, of which the texture keeps its own copy.
        uint8_t* copy = static_cast<uint8_t*>(QX_MALLOC(size > 0 ? size : 1));
        if (size > 0) std::memcpy(copy, data, size);
        native = Graphics::CreateTextureFromImageData(copy, size, &info, format, false);
    }
    // The slot is taken after the texture exists, so a failure leaves the table unchanged.
    if (native == nullptr) return -1;
    const int32_t index = GR_Texture_AllocSlot();
    // The entry keeps the caller's size as the image size, while the native texture's size comes
    // from info; where info has none, the caller's size serves for both.
    return Fill(index, native, width, height, info.width > 0 ? info.width : width,
                info.height > 0 ? info.height : height);
}

int32_t GR_Texture_CreateTarget(int32_t width, int32_t height, bool colourTarget, uint32_t optionBits,
                                int32_t format) {
    if (!ValidSize(width, height)) return -1;
    // The option bits are moved up three places, so optionBits 2 adds 16 to the flags. Without a
    // colour target they are ignored.
    uint32_t flags = colourTarget ? GLALLOC_COLOUR_TARGET + optionBits * 8 : 0;
    if (format == 7 || format == 8) flags |= GLALLOC_DEPTH;
    GLTexture* native = Graphics::AllocTexture(width, height, 1, flags, format);
    if (native == nullptr) return -1;
    const int32_t index = GR_Texture_AllocSlot();
    return Fill(index, native, width, height, native->width > 0 ? native->width : width,
                native->height > 0 ? native->height : height);
}

int32_t GR_Texture_CreateFromAlpha8(int32_t width, int32_t height, const uint8_t* alpha) {
    if (!ValidSize(width, height) || alpha == nullptr) return -1;
    const int32_t index = GR_Texture_AllocSlot();
    GLTexture* native = Graphics::AllocTexture(width, height, 1, 0, GLFORMAT_RGBA8);
    if (native == nullptr) return -1; // the slot was never filled: it stays free
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    uint8_t* rgba = static_cast<uint8_t*>(QX_MALLOC(pixels * 4));
    // Each pixel becomes white with the given alpha: pixel 2 fills bytes 8 to 10 with 255 and byte
    // 11 with alpha[2].
    for (uint64_t i = 0; i < pixels; ++i) {
        rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = 0xFF;
        rgba[4 * i + 3] = alpha[i];
    }
    // The byte count fits the cast: the largest size ValidSize lets through, 32767 by 32767, makes
    // 4294705156 bytes, just under the 32-bit limit.
    const bool copied = Graphics::CopySurface(native, width, height, rgba, uint32_t(pixels * 4), GLFORMAT_RGBA8);
    QX_FREE(rgba);
    if (!copied) {
        GLTexture::Free(native);
        g_TextureTable.entries[index]->inUse = 0;
        return -1;
    }
    return Fill(index, native, width, height, native->width, native->height);
}

// The slot becomes the owner of native: borrowed is 0 after Fill, so GR_Texture_Free frees it. A
// null native is accepted and leaves the caller's sizes in the entry.
int32_t GR_Texture_WrapNative(GLTexture* native, int32_t width, int32_t height) {
    const int32_t index = GR_Texture_AllocSlot();
    const int32_t tw = native != nullptr && native->width > 0 ? native->width : width;
    const int32_t th = native != nullptr && native->height > 0 ? native->height : height;
    return Fill(index, native, width, height, tw, th);
}

// ---- Lookup and loading

TextureEntry* GR_Texture_GetEntry(int32_t index) {
    if (index < 0 || index >= g_TextureTable.count) return nullptr;
    TextureEntry* e = g_TextureTable.entries[index];
    // A free slot inside the table gives null just like an index outside it, so callers need one
    // check.
    return e->inUse != 0 ? e : nullptr;
}

// Makes the page resident or gets its loading under way. returnUnready changes the answer alone:
// true is then returned for a page that is not there yet. forceLoad overrides switched-off
// automatic loading, synchronous runs the load to its end before returning, and groupAware loads
// the whole group where the group asks for that. An index without an entry gives false whatever
// the flags.
bool GR_Texture_EnsureLoaded(int32_t index, bool returnUnready, bool forceLoad, bool synchronous, bool groupAware) {
    TextureEntry* e = GR_Texture_GetEntry(index);
    if (e == nullptr) return false;
    // A lent fallback does not count, otherwise a page that once borrowed would not be loaded any
    // more.
    const bool ready = e->native != nullptr && e->borrowed == 0;
    if (e->inDefaultGroup == 0 && !forceLoad && !TextureLoadManager_AutoLoad()) return ready || returnUnready;
    TextureLoadManager* manager = g_pTextureLoadManager;
    if (groupAware) {
        const TextureGroup* group = TextureGroup_Get(e->groupIndex);
        if (group != nullptr && group->loadType == 1) {
            // The group's flag answers for its pages without a look at this one, which is why
            // GR_Texture_Free clears it when a single page goes.
            if (group->loaded) return true;
        }
        // A page its group's list names loads with its group; any other loads on its own.
        if (group != nullptr && group->loadType == 1 && TextureGroup_Lists(*group, index)) {
            if (manager == nullptr) return ready || TexturePage_MakeResident(index) || returnUnready;
            // One queued group request is enough; without this check, every use of the page while
            // it loads would add another.
            if (!synchronous && manager->FindGroupRequestId(e->groupIndex, true) >= 0) return ready || returnUnready;
            GroupLoadRequest* request = manager->NewGroupRequest(e->groupIndex, true);
            manager->ProcessGroupRequest(request, !synchronous);
            // The entry is read again because the first step may already have changed it. An
            // asynchronous request is left to the manager, which deletes it in Update; a
            // synchronous one is deleted below.
            if (!synchronous) return (e->native != nullptr && e->borrowed == 0) || ready || returnUnready;
            TextureLoadManager::DeleteGroupRequest(request);
            // If the group run did not bring this page in, the code below tries the page by
            // itself.
            if (e->native != nullptr && e->borrowed == 0) return true;
        }
    }
    if (ready) return true;
    // Without a manager (tools, early start-up) the page is read at once; so is a page whose image
    // lies in the game data, which needs no file read and decodes at its first bind.
    if (manager == nullptr || TexturePage_InGameData(index)) return TexturePage_MakeResident(index) || returnUnready;
    // A caller that must have the page now runs its own request even while another is queued (that
    // one then finds the page resident).
    if (!synchronous && manager->FindTextureRequestId(index, true) >= 0) return returnUnready;
    TextureLoadRequest* request = manager->NewTextureRequest(index, true);
    manager->ProcessTextureRequest(request, !synchronous);
    if (synchronous) TextureLoadManager::DeleteTextureRequest(request);
    // Read afresh, since ready dates from before the request ran.
    return (e->native != nullptr && e->borrowed == 0) || returnUnready;
}

// Returns the entry with its own texture or with a lent one, and null when neither can be had.
// With returnUnready the entry may come back while its native is still null, so such callers must
// check it.
TextureEntry* GR_Texture_Get(int32_t index, bool returnUnready, bool forceLoad, bool synchronous, bool groupAware) {
    TextureEntry* e = GR_Texture_GetEntry(index);
    if (e == nullptr) return nullptr;
    if (GR_Texture_EnsureLoaded(index, returnUnready, forceLoad, synchronous, groupAware)) return e;
    if (e->native != nullptr && e->borrowed == 0) {
        g_MainConsole->Output("State error for texture %d\n", index);
        return e;
    }
    GLTexture* candidate = nullptr;
    // First choice: the default sprite's first frame.
    const int32_t sprite = TextureLoadManager_DefaultSprite();
    if (sprite >= 0 && g_TextureFallbackCalls.defaultSpriteTexture != nullptr) {
        const int32_t texture = g_TextureFallbackCalls.defaultSpriteTexture(sprite);
        // The fallback is loaded through GR_Texture_EnsureLoaded and not through this function, so
        // a missing fallback cannot send the search round in circles. It loads asynchronously, and
        // until it is there the embedded image is tried.
        GR_Texture_EnsureLoaded(texture, true, true, false, false);
        const TextureEntry* f = GR_Texture_GetEntry(texture);
        // A texture that is itself borrowed is not lent on, so a lender is the real owner.
        if (f != nullptr && f->borrowed == 0) candidate = f->native;
    }
    // Second choice: the fallback embedded image.
    if (candidate == nullptr) {
        const EmbeddedImage* image = EmbeddedImage_GetFallbackTexture();
        if (image == nullptr || image->tpe == nullptr) return nullptr;
        const int32_t texture = GR_Texture_ReadPageEntry(image->tpe).texture;
        // returnUnready is false here because the fallback is needed now: a page that is still
        // loading gives null, and a later call tries again.
        if (!GR_Texture_EnsureLoaded(texture, false, true, false, false)) return nullptr;
        const TextureEntry* f = GR_Texture_GetEntry(texture);
        if (f == nullptr || f->borrowed != 0) return nullptr;
        candidate = f->native;
    }
    if (candidate == nullptr) return nullptr;
    // Nothing is lost by overwriting native: an own texture has returned further up, so the old
    // value is null or borrowed. When the page's own texture arrives, it replaces this one.
    e->native = candidate;
    e->borrowed = 1;
    return e;
}

GLTexture* GR_Texture_GetNative(int32_t index) {
    const TextureEntry* e = GR_Texture_Get(index, false, false, false, true);
    // A lent fallback gives null, so the caller does not take another slot's texture for this one.
    return e != nullptr && e->borrowed == 0 ? e->native : nullptr;
}

int32_t GR_Texture_IndexOfValue(int64_t value) {
    if (value == -1) return -1;
    // Slot numbers come first; a larger value is compared with the addresses of the texture-page
    // entries. With 40 slots, 12 is slot 12, while 5000 gives -1 unless an entry lies at that
    // address.
    if (value >= 0 && value < g_TextureTable.count) return int32_t(value);
    if (const uint8_t* entry = GR_Texture_FindPageEntry(value))
        return GR_Texture_ReadPageEntry(entry).texture;
    return -1;
}

float GR_Texture_GetWidth(int64_t texture) {
    const TextureEntry* e = GR_Texture_Get(GR_Texture_IndexOfValue(texture), true, false, false, true);
    // The share of the native texture's width that the image covers: 300 pixels in a 512-pixel
    // texture give about 0.586. A page still loading answers from the sizes in its entry, and a
    // value that names no texture gives 1.
    return e != nullptr ? float(e->width) * e->invTextureWidth : 1.0f;
}

float GR_Texture_GetHeight(int64_t texture) {
    const TextureEntry* e = GR_Texture_Get(GR_Texture_IndexOfValue(texture), true, false, false, true);
    return e != nullptr ? float(e->height) * e->invTextureHeight : 1.0f;
}

void GR_Texture_Preload(int32_t index) {
    GR_Texture_EnsureLoaded(index, false, false, false, true);
    // The forced call asks for the page even when automatic loading is off. If the first call left
    // a request pending, this one finds it and adds no other, but may lend the entry a fallback
    // meanwhile.
    GR_Texture_Get(index, false, true, false, true);
}

void GR_Texture_SetPriority(int32_t index, int32_t priority) {
    (void)priority;
    GR_Texture_Get(index, false, false, false, true);
}

void GR_Texture_SetStageTexture(int32_t index) {
    const TextureEntry* e = GR_Texture_Get(index, false, false, false, true);
    const int32_t stage = g_BaseTextureStage >= 0 && g_BaseTextureStage < kTextureStages ? g_BaseTextureStage : 0;
    // Unlike GR_Texture_GetNative, this binds a lent fallback too, so something can be drawn while
    // the page loads.
    Graphics::SetTexture(stage, e != nullptr ? e->native : nullptr);
}

bool GR_Texture_CopyPixels(int32_t index, const void* pixels, uint32_t byteSize, int32_t format) {
    // Forced and synchronous, because the pixels need the slot's own texture at once. A lent
    // texture is refused below, as writing to it would change its owner's image.
    const TextureEntry* e = GR_Texture_Get(index, false, true, true, true);
    if (e == nullptr || e->native == nullptr || e->borrowed != 0) return false;
    return Graphics::CopySurface(e->native, e->width, e->height, pixels, byteSize, format);
}

bool GR_Surface_IsFormatSupported(int32_t format) {
    // The colour formats a texture can be made in (6 .. 15 but the depth formats 7 and 8), as far as
    // the context's capabilities reach.
    if (format < 6 || format > 15 || format == 7 || format == 8) return false;
    int32_t internalFormat = 0, glFormat = 0, type = 0;
    return GLTexture_GetFormatTriple(format, &internalFormat, &glFormat, &type);
}

// ---- Release

void GR_Texture_Free(int32_t index) {
    TextureEntry* e = GR_Texture_GetEntry(index);
    if (e == nullptr) return;
    ReleaseNative(e);
    // Cleared so that the next group-aware use does not take the group as complete and skip this
    // page.
    if (TextureGroup* group = TextureGroup_Get(e->groupIndex)) group->loaded = false;
    // A page of the game data keeps its slot and loads again when next needed.
    if (e->pageIndex == -1) e->inUse = 0;
}

void GR_Texture_FreeAll() {
    // The native textures go first, while the entries that lead to them still exist.
    for (int32_t i = 0; i < g_TextureTable.count; ++i) GR_Texture_Free(i);
    DeleteEntries();
    GR_Surface_FreeAll();
}

void GR_Texture_Shutdown() {
    GR_Texture_FreeAll();
}

void GR_Texture_FreePages() {
    // Requests hold entry pointers, and the entries below are reset or deleted.
    if (g_pTextureLoadManager != nullptr) g_pTextureLoadManager->DropAll();
    for (int32_t i = 0; i < g_TextureTable.count; ++i) {
        TextureEntry* e = g_TextureTable.entries[i];
        // Textures made at run time are passed over and keep their slot numbers.
        if (e->inUse == 0 || e->pageIndex == -1) continue;
        ReleaseNative(e);
        *e = TextureEntry();
    }
    // Only free slots at the end are removed, as removing one in the middle would renumber those
    // behind it. With pages in 0 to 3 and a run-time texture in 4, the count stays 5 and slots 0
    // to 3 wait for reuse.
    while (g_TextureTable.count > 0 && g_TextureTable.entries[g_TextureTable.count - 1]->inUse == 0) {
        delete g_TextureTable.entries[g_TextureTable.count - 1];
        --g_TextureTable.count;
    }
    if (g_TextureTable.count == 0) DeleteEntries();
}

void GR_Texture_ClearTable() {
    DeleteEntries();
}

void GR_Texture_FlushAll(bool force) {
    GLTexture_ReleaseAllGPU(force);
}

// ---- Texture-page entries

const uint8_t* GR_Texture_FindPageEntry(int64_t value) {
    if (value <= 0) return nullptr;
    const int32_t count = GameData_TexturePageEntryCount();
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* entry = GameData_GetTexturePageEntry(i);
        // The value is compared with known addresses and not followed as a pointer, so a number
        // that is no entry simply finds nothing.
        if (int64_t(reinterpret_cast<intptr_t>(entry)) == value) return entry;
    }
    for (int32_t i = 0; i < s_entryCount; ++i)
        if (int64_t(reinterpret_cast<intptr_t>(s_entries[i])) == value) return s_entries[i];
    return nullptr;
}

void GR_Texture_RegisterPageEntry(const uint8_t* entry) {
    if (entry == nullptr) return;
    if (s_entryCount == s_entryCapacity) {
        // Room grows 16, 32, 64 and so on, so most registrations need no reallocation.
        const int32_t capacity = s_entryCapacity == 0 ? 16 : s_entryCapacity * 2;
        s_entries = static_cast<const uint8_t**>(
            QX_REALLOC(s_entries, sizeof(const uint8_t*) * static_cast<uint64_t>(capacity)));
        s_entryCapacity = capacity;
    }
    // The pointer is kept, not the 22 bytes, so the entry must stay in place until it is
    // unregistered. An entry registered twice takes two places and needs two removals.
    s_entries[s_entryCount++] = entry;
}

void GR_Texture_UnregisterPageEntry(const uint8_t* entry) {
    for (int32_t i = 0; i < s_entryCount; ++i) {
        if (s_entries[i] == entry) {
            // Closes the gap and keeps the order: removing index 1 of 5 moves the 3 pointers
            // behind it.
            std::memmove(&s_entries[i], &s_entries[i + 1], sizeof(const uint8_t*) * size_t(s_entryCount - i - 1));
            --s_entryCount;
            break;
        }
    }
    // The last removal gives the array back; with the pointer null and capacity 0, the next
    // registration starts again at 16.
    if (s_entryCount == 0 && s_entries != nullptr) {
        QX_FREE(s_entries);
        s_entries = nullptr;
        s_entryCapacity = 0;
    }
}

void GR_Texture_RefreshGroupStatus(int32_t page) {
    if (const TextureEntry* e = GR_Texture_GetEntry(page)) TextureGroup_RefreshStatus(e->groupIndex);
}

namespace {

// "unpacked" or "flushed": one line per texture of a group at any debug level, and for textures of no
// group from level 2 on.
void LogTextureChange(const char* change, const GLTexture* t) {
    // A texture that was not given a slot has pageIndex -1 and is not reported.
    if (g_TextureDebugMessages == 0 || t == nullptr || t->pageIndex == -1) return;
    if (const TextureGroup* group = TextureGroup_FindByTexture(t->pageIndex)) {
        g_MainConsole->Output("Texture %s - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n", change,
                              group->name != nullptr ? group->name : "", t->pageIndex, t->width, t->height);
    } else if (g_TextureDebugMessages >= 2) {
        g_MainConsole->Output("Texture %s - Group: None, Texture ID: %d, Width: %d, Height %d\n", change,
                              t->pageIndex, t->width, t->height);
    }
}

} // namespace

void GR_Texture_LogUnpacked(const GLTexture* t) {
    LogTextureChange("unpacked", t);
}

void GR_Texture_LogFlushed(const GLTexture* t) {
    LogTextureChange("flushed", t);
}
