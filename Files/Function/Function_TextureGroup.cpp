/*
 * Turns script calls about sprites, texture indices and named groups into making or dropping GPU
 * copies of textures, and reports on the groups. The sprite builtins go through SingleSprite or
 * SpriteArray to HandleSprite, which walks frames or atlas pages down to PrefetchTexture and
 * FlushTexture; the builtins for textures call those two directly. Most builtins preset their
 * result before reading an argument, so an early return leaves a defined value. Prefetching ends
 * by refreshing a group's status. Loading and unloading whole groups is handed to the shared
 * g_pTextureLoadManager, which may be null except after F_TextureGroupSetMode has created it.
 */
#include "Files/Function/Function_TextureGroup.h"

#include "Files/Sprite/SkeletonSprite.h"
#include "Files/Base/Console.h"
#include "Files/Value/Array.h"
#include "Files/Value/ArrayLength.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Function/Function_SpriteSpeed.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

// Picks the job for the shared sprite helpers, so one walk over frames and pages serves both. The
// builtin passes it down unchanged to HandleSprite and HandleSkeleton.
enum class TextureWork { Prefetch, Flush };

// What one sprite of a prefetch or flush came to.
enum class SpriteOutcome {
    Missing, // no sprite at the index: the line is written, the caller goes on
    Done,    // a bitmap sprite's frames were handled
    Refused, // a vector or skeleton sprite: the caller stops with -1
};

// An entry that is really the texture (not the fallback borrowed in its place) and has a GPU record.
GLTexture* OwnTexture(const TextureEntry* entry) {
    // Both steps below depend on this filter: without it a flush would drop the shared fallback's
    // GPU copy, and a prefetch would prepare the fallback instead of the texture asked for.
    return entry != nullptr && entry->borrowed == 0 ? entry->native : nullptr;
}

// Goes through OwnTexture, so a texture that is only standing on the borrowed fallback counts as
// not present even while the fallback itself is on the GPU.
bool OnGpu(const TextureEntry* entry) {
    const GLTexture* t = OwnTexture(entry);
    return t != nullptr && (t->flags & GLTEX_GPU_PRESENT) != 0;
}

// Loads the texture (when it can) and makes its GPU copy. False when there was nothing of its own to
// prepare; else *group is its group (-1: none).
bool PrefetchTexture(int32_t texture, int32_t* group) {
    const TextureEntry* entry = GR_Texture_Get(texture, true, true, false, false);
    GLTexture* own = OwnTexture(entry);
    // On this path *group is not written. Callers therefore start it at -1 or test the return
    // value before using it.
    if (own == nullptr) return false;
    Graphics::PrepareTexture(own);
    *group = entry->groupIndex;
    return true;
}

// Drops the texture's GPU copy without loading anything.
void FlushTexture(int32_t texture) {
    if (GLTexture* own = OwnTexture(GR_Texture_GetEntry(texture))) GLTexture::ReleaseGPU(own);
}

// Treats each atlas page of a skeleton sprite as one texture. A page without a texture (-1) costs
// one console line and the walk goes on to the next page.
SpriteOutcome HandleSkeleton(const char* name, const CSprite& sprite, int32_t index, TextureWork work) {
    const auto* skeleton = static_cast<const SkeletonSpriteData*>(sprite.m_pSkeleton);
    if (skeleton == nullptr) {
        g_MainConsole->Output("%s: spine sprite does not have skeleton (sprite id %d)\n", name, index);
        return SpriteOutcome::Refused;
    }
    const int32_t pages = SkeletonSprite_GetAtlasPageCount(skeleton);
    for (int32_t page = 0; page < pages; ++page) {
        const int32_t texture = SkeletonSprite_GetAtlasPageTexture(skeleton, page);
        if (texture == -1) {
            g_MainConsole->Output("%s: spine sprite atlas texture not valid (sprite id %d)\n", name, index);
        } else if (work == TextureWork::Prefetch) {
            int32_t group = -1;
            // The status is refreshed page by page, because the pages of one atlas are looked up
            // separately and each brings its own group index.
            if (PrefetchTexture(texture, &group)) TextureGroup_RefreshStatus(group);
        } else {
            FlushTexture(texture);
        }
    }
    // The pages have been handled by now, yet the outcome is the same as for a sprite that was
    // turned away: the script gets -1, and a multi call ends at this sprite without looking at
    // later elements.
    return SpriteOutcome::Refused;
}

// name: the builtin's, which begins each console line; flushBatchFirst: draw what is pending before a
// sprite that exists is looked at (the single flush; the multi flush draws once for the array).
SpriteOutcome HandleSprite(const char* name, int32_t index, TextureWork work, bool flushBatchFirst) {
    const CSprite* sprite = Sprite_Get(index);
    if (sprite == nullptr) {
        g_MainConsole->Output("%s: Sprite id %d not found\n", name, index);
        return SpriteOutcome::Missing;
    }
    // Pending draws may still use the textures that are about to lose their GPU copies, so they
    // have to go out before any release below.
    if (flushBatchFirst) Graphics::FlushBatch();
    if (sprite->m_kind == SPRITE_KIND_VECTOR || sprite->m_kind == SPRITE_KIND_VECTOR_SHAPE) {
        g_MainConsole->Output("%s: not supported for vector sprites (sprite id %d)\n", name, index);
        return SpriteOutcome::Refused;
    }
    if (sprite->m_kind == SPRITE_KIND_SKELETON) return HandleSkeleton(name, *sprite, index, work);
    // Holds the group of the last frame whose texture could be prepared, since PrefetchTexture
    // leaves it alone on failure. It stays -1 for a sprite with no frames or none that could be
    // prepared.
    int32_t group = -1;
    for (int32_t frame = 0; frame < sprite->m_frameCount; ++frame) {
        // GetTPE gives a frame's texture value, which can be a page entry's address or a plain
        // index. GR_Texture_IndexOfValue brings both to the index the two helpers expect.
        const int32_t texture = GR_Texture_IndexOfValue(sprite->GetTPE(frame));
        if (work == TextureWork::Flush) {
            FlushTexture(texture);
            continue;
        }
        PrefetchTexture(texture, &group);
    }
    if (work == TextureWork::Prefetch) TextureGroup_RefreshStatus(group);
    return SpriteOutcome::Done;
}

// Shared body of sprite_prefetch and sprite_flush. Only a flush asks HandleSprite to draw the
// pending batch first, as a prefetch takes nothing away from it.
void SingleSprite(RValue& result, const RValue* args, const char* name, TextureWork work) {
    RValue_SetReal(&result, -1.0);
    const SpriteOutcome outcome =
        HandleSprite(name, SpriteArgument_Index(args, 0), work, work == TextureWork::Flush);
    // A missing sprite counts as success here: its console line is written and the script still
    // gets 0. Only Refused keeps the preset -1.
    if (outcome != SpriteOutcome::Refused) RValue_SetReal(&result, 0.0);
}

// Shared body of the two multi builtins. For an array of a bitmap sprite, an unknown index, a
// vector sprite and another bitmap sprite, the first is handled, the second only logged, the third
// ends the walk with -1, and the fourth is not looked at. An empty array gives 0.
void SpriteArray(RValue& result, const RValue* args, const char* name, TextureWork work) {
    RValue_SetReal(&result, -1.0);
    if (RValue_Kind(&args[0]) != VALUE_ARRAY) {
        g_MainConsole->Output("%s: parameter should be array of sprite indices\n", name);
        return;
    }
    RValueArray* array = args[0].pArray;
    if (array == nullptr) {
        g_MainConsole->Output("%s: array parameter invalid\n", name);
        return;
    }
    // Drawn once before the first release, so the calls below pass false and the batch is not
    // flushed again for each element.
    if (work == TextureWork::Flush) Graphics::FlushBatch();
    // The length is read again each time: reading an element may raise an error that a script
    // handler survives, and the array is the script's.
    for (int32_t i = 0; i < array->m_length; ++i) {
        // The element's address is passed as if it were an argument list of its own, which is why
        // the position is 0 and not i.
        const int32_t index = SpriteArgument_Index(array->m_pItems + i, 0);
        if (HandleSprite(name, index, work, false) == SpriteOutcome::Refused) return;
    }
    RValue_SetReal(&result, 0.0);
}

// The group the argument names, with its index; null (after the line "<name>(): Texture group <x> not
// found\n") when none. quoted: the name is written between double quotes.
TextureGroup* FindGroup(const RValue* args, const char* name, int32_t* index, bool quoted) {
    const char* text = QxGetString(args, 0);
    // index may be null when the caller wants only the group itself, as F_TextureIsReady does.
    TextureGroup* group = TextureGroup_FindByName(text, index);
    if (group == nullptr)
        g_MainConsole->Output(quoted ? "%s(): Texture group \"%s\" not found\n"
                                     : "%s(): Texture group %s not found\n",
                              name, text);
    return group;
}

// Chooses which of a group's four index lists ListOfGroup copies out.
enum class GroupList { Textures, Sprites, Fonts, Tilesets };

// Shared body of the four list builtins. It calls TextureGroup_FindByName directly instead of
// FindGroup, so an unknown name gives an empty array with no console line.
void ListOfGroup(RValue& result, int32_t argc, const RValue* args, const char* name, GroupList which) {
    RValue_SetReal(&result, -1.0);
    if (argc != 1) {
        QxError("%s() - needs the name of the texture group", name);
        return;
    }
    // The empty array replaces the -1 before the lookup, so every return from here on hands the
    // script an array. Only a wrong argument count leaves -1.
    RValue_MakeArrayOfReals(&result, 0, nullptr);
    const TextureGroup* group = TextureGroup_FindByName(QxGetString(args, 0), nullptr);
    if (group == nullptr) return;
    int32_t count = 0;
    const int32_t* list = nullptr;
    switch (which) {
    case GroupList::Textures:
        count = group->textureCount;
        list = group->textures;
        break;
    case GroupList::Sprites:
        count = group->spriteCount;
        list = group->sprites;
        break;
    case GroupList::Fonts:
        count = group->fontCount;
        list = group->fonts;
        break;
    case GroupList::Tilesets:
        count = group->tilesetCount;
        list = group->tilesets;
        break;
    }
    // Elements are written only after the resize has succeeded, because the array starts with
    // length 0 and has no slots to write to before that.
    if (count <= 0 || list == nullptr || !Array_Resize(result.pArray, count)) return;
    for (int32_t i = 0; i < count; ++i)
        RValue_SetReal(&result.pArray->m_pItems[i], double(TextureGroup_ListEntry(list, i)));
}

} // namespace

// Reads no argument and reports 0 in every case.
void F_TextureCacheSize(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, 0.0);
}

void F_SpritePrefetch(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SingleSprite(result, args, "sprite_prefetch", TextureWork::Prefetch);
}

void F_SpriteFlush(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SingleSprite(result, args, "sprite_flush", TextureWork::Flush);
}

void F_SpritePrefetchMulti(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SpriteArray(result, args, "sprite_prefetch_multi", TextureWork::Prefetch);
}

void F_SpriteFlushMulti(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SpriteArray(result, args, "sprite_flush_multi", TextureWork::Flush);
}

void F_TextureIsReady(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    // The argument's kind chooses the form: a string names a group, any other value is read as a
    // single texture index. F_TexturePrefetch and F_TextureFlush split the same way.
    if (RValue_Kind(&args[0]) != VALUE_STRING) {
        if (OnGpu(GR_Texture_GetEntry(QxGetInt32(args, 0)))) RValue_SetReal(&result, 1.0);
        return;
    }
    const TextureGroup* group = FindGroup(args, "texture_is_ready", nullptr, false);
    if (group == nullptr) return;
    // One texture that is absent from the GPU is enough for 0. A group with no textures passes the
    // loop untouched and counts as ready.
    for (int32_t i = 0; i < group->textureCount; ++i)
        if (!OnGpu(GR_Texture_GetEntry(group->textures[i]))) return;
    RValue_SetReal(&result, 1.0);
}

// The result is -1 on every path, success included, so a script cannot tell from it whether
// anything was prepared.
void F_TexturePrefetch(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (RValue_Kind(&args[0]) != VALUE_STRING) {
        int32_t group = -1;
        if (PrefetchTexture(QxGetInt32(args, 0), &group)) TextureGroup_RefreshStatus(group);
        return;
    }
    int32_t index = -1;
    const TextureGroup* group = FindGroup(args, "texture_prefetch", &index, false);
    if (group == nullptr) return;
    // The group is already known from the name, so the index each texture reports is dropped and
    // the status is refreshed once after the loop instead of once per texture.
    int32_t ignored = -1;
    for (int32_t i = 0; i < group->textureCount; ++i) PrefetchTexture(group->textures[i], &ignored);
    TextureGroup_RefreshStatus(index);
}

void F_TextureFlush(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (RValue_Kind(&args[0]) != VALUE_STRING) {
        const int32_t texture = QxGetInt32(args, 0);
        // The load manager's entries are flagged before the GPU copy goes. The group form below
        // keeps the same order, flagging by group index and then releasing texture by texture.
        if (g_pTextureLoadManager != nullptr) g_pTextureLoadManager->FlagTextureEntries(texture, true);
        FlushTexture(texture);
        return;
    }
    int32_t index = -1;
    const TextureGroup* group = FindGroup(args, "texture_flush", &index, false);
    if (group == nullptr) return;
    if (g_pTextureLoadManager != nullptr) g_pTextureLoadManager->FlagGroupEntries(index, true);
    for (int32_t i = 0; i < group->textureCount; ++i) FlushTexture(group->textures[i]);
}

void F_TextureGroupGetTextures(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    ListOfGroup(result, argc, args, "texturegroup_get_textures", GroupList::Textures);
}

void F_TextureGroupGetSprites(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    ListOfGroup(result, argc, args, "texturegroup_get_sprites", GroupList::Sprites);
}

void F_TextureGroupGetFonts(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    ListOfGroup(result, argc, args, "texturegroup_get_fonts", GroupList::Fonts);
}

void F_TextureGroupGetTilesets(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    ListOfGroup(result, argc, args, "texturegroup_get_tilesets", GroupList::Tilesets);
}

// Item i of the array is the name of group i. A group without a name gets an empty string, so the
// positions still match the group indices.
void F_TextureGroupGetNames(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // With no groups the result stays as the caller preset it.
    if (g_TextureGroups.count <= 0) return;
    RValue_MakeArrayOfReals(&result, 0, nullptr);
    if (!Array_Resize(result.pArray, g_TextureGroups.count)) return;
    for (int32_t i = 0; i < g_TextureGroups.count; ++i) {
        const char* name = g_TextureGroups.items[i].name;
        QxCreateString(&result.pArray->m_pItems[i], name != nullptr ? name : "");
    }
}

void F_TextureGroupLoad(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    // A missing or non-string argument gives -1 silently; an unknown name gives -1 with a console
    // line from FindGroup.
    if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING) return;
    int32_t index = -1;
    if (FindGroup(args, "texturegroup_load", &index, true) == nullptr) return;
    // Leaving out the second argument means prefetch is on.
    const bool prefetch = argc >= 2 ? QxGetBool(args, 1) : true;
    // Groups load on the manager's threads; scripts follow the progress with texturegroup_get_status.
    if (g_pTextureLoadManager != nullptr && g_pTextureLoadManager->LoadGroup(index, prefetch, true))
        RValue_SetReal(&result, 0.0);
}

void F_TextureGroupUnload(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (RValue_Kind(&args[0]) != VALUE_STRING) return;
    int32_t index = -1;
    if (FindGroup(args, "texturegroup_unload", &index, true) == nullptr) return;
    // 0 needs both a manager and its agreement to unload; without a manager the group is left as
    // it is and the script gets -1.
    if (g_pTextureLoadManager != nullptr && g_pTextureLoadManager->UnloadGroup(index))
        RValue_SetReal(&result, 0.0);
}

void F_TextureGroupGetStatus(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (RValue_Kind(&args[0]) != VALUE_STRING) return;
    int32_t index = -1;
    if (FindGroup(args, "texturegroup_get_status", &index, true) == nullptr) return;
    const int32_t status = TextureGroup_GetStatus(index);
    // -1 can mean a non-string argument, an unknown group or a status that cannot be determined.
    // Only the last case writes this line.
    if (status == -1)
        g_MainConsole->Output(
            "texturegroup_get_status(): Status of texture group \"%s\" cannot be determined\n",
            QxGetString(args, 0));
    RValue_SetReal(&result, double(status));
}

void F_TextureGroupSetMode(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (argc < 1) return;
    // Has to come first, since the calls below use the manager's pointer without testing it.
    TextureLoadManager_Create();
    TextureLoadManager* manager = g_pTextureLoadManager;
    // The argument is inverted: true from the script turns automatic loading off.
    manager->SetAutoLoad(!QxGetBool(args, 0));
    if (argc >= 2) {
        const bool debug = QxGetBool(args, 1);
        manager->SetDebugMode(debug);
        // Switching on also opens the overlay, or the group window would have nothing to appear
        // in. Switching off clears only the 0x80 window bit, so an open overlay and its other
        // windows stay as they were.
        if (debug)
            DebugOverlay_WindowMask |= kDebugOverlayTextureGroups | kDebugOverlayOpen;
        else
            DebugOverlay_WindowMask &= ~kDebugOverlayTextureGroups;
    }
    if (argc >= 3) {
        int32_t sprite = QxGetInt32(args, 2);
        // An unknown sprite does not stop the call: it is logged and replaced by -1, which is then
        // passed on as the default.
        if (!Sprite_Exists(sprite)) {
            g_MainConsole->Output(
                "texturegroup_mode: Specified sprite %d does not exist, switching back to default\n", sprite);
            sprite = -1;
        }
        manager->SetDefaultSprite(sprite);
    }
}

void F_TextureDebugMessages(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    g_TextureDebugMessages = QxGetInt32(args, 0);
}
