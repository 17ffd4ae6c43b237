// Skins, attachments, bones and slots of an instance's skeleton.
#include "Files/Animation/SkeletonSkin.h"

#include <cmath>
#include <cstring>

#include "Files/Animation/SkeletonAnimation.h"
#include "Files/Sprite/SkeletonSprite.h"
#include "Files/Base/Console.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Value/GC.h"
#include "Files/Instance/Instance.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"

// Being in the object table lets the collector find the skin. While the collector is active, the
// generation's index range must also be widened to take in the new index. With owned false, the
// runtime skin is only borrowed and is left alone at the end.
CSkeletonSkin::CSkeletonSkin(SkSkin* skin, bool owned) : QxObjectBase(0, VALUE_UNSET), m_pSkin(skin), m_owned(owned) {
    m_tableIndex = ObjectTable_Add(&g_ObjectTable, this);
    if (g_GCActive) {
        m_generation = GC_GetAllocGeneration();
        GCGeneration_ExtendIndexRange(m_generation, m_tableIndex);
    }
    m_objectKind = OBJECT_KIND_SKELETON_SKIN;
}

CSkeletonSkin::~CSkeletonSkin() {
    if (m_owned && m_pSkin != nullptr) SkSkin_dispose(m_pSkin);
    // Cleared after disposal here and in ReleaseWeakRefs, so whichever runs first disposes the
    // runtime skin and the other finds null.
    m_pSkin = nullptr;
}

// The object is gone when this returns, so the caller must not touch it again; the same holds for
// Clear.
void CSkeletonSkin::Free(bool flag) {
    QxObjectBase::Free(flag);
    delete this;
}

void CSkeletonSkin::Clear(bool flag, GCReleaseList* releaseList) {
    QxObjectBase::Clear(flag, releaseList);
    delete this;
}

void CSkeletonSkin::ReleaseWeakRefs() {
    QxObjectBase::ReleaseWeakRefs();
    if (m_owned && m_pSkin != nullptr) SkSkin_dispose(m_pSkin);
    m_pSkin = nullptr;
}

// Counts the skeletons using the skin; just the step from 0 to 1 adds the root, so two holders
// still make one root.
void CSkeletonSkin::Hold() {
    if (m_holdCount++ == 0) GC_AddRoot(this);
}

// The last holder removes the root. A call with the count already at 0 does nothing, so the count
// can't go negative.
void CSkeletonSkin::Release() {
    if (m_holdCount > 0 && --m_holdCount == 0) GC_RemoveRoot(this);
}

void SkeletonSkin_DisposePrivateAtlas(SkAtlas* atlas) {
    if (atlas == nullptr) return;
    // The page records are deleted while the page list can still be walked, because the atlas
    // takes its pages with it. Each pointer is nulled so that the disposal below can't reach a
    // deleted record.
    for (SkAtlasPage* page = atlas->pages; page != nullptr; page = page->next) {
        delete static_cast<SkeletonPageTexture*>(page->rendererObject);
        page->rendererObject = nullptr;
    }
    SkAtlas_dispose(atlas);
}

namespace {

// A map's number under key; false when the key is missing or holds no number.
bool MapNumber(int32_t map, const char* key, float* out) {
    CDS_Map* m = DsMap_Get(map);
    if (m == nullptr) return false;
    RValue k{};
    QxSetString(&k, key);
    const DsMapElement* e = m->Find(&k);
    // The key is a temporary string needed just for the lookup; it is freed before the early
    // returns so that a miss doesn't leak it.
    RValue_Free(&k);
    if (e == nullptr) return false;
    const int32_t kind = RValue_Kind(&e->value);
    // On every false return out keeps its old value, which lets the setters below treat a missing
    // key as "leave this field alone".
    if (kind != VALUE_REAL && kind != VALUE_BOOL) return false;
    *out = float(e->value.val);
    return true;
}

// Holds the data structure mutex for a scope, so each early return unlocks it too. Copying is
// disabled because a copy would unlock a second time.
class DsLock {
public:
    DsLock() { DsMutex_Lock(); }
    ~DsLock() { DsMutex_Unlock(); }
    DsLock(const DsLock&) = delete;
    DsLock& operator=(const DsLock&) = delete;
};

void ReleaseHeldSkin(SkeletonAnimation* a) {
    if (a->heldSkin == nullptr) return;
    // The skeleton's pointer goes first: once released, the skin may be collected, and the runtime
    // skin it owns with it. Slots keep the attachments they show, so callers that set a new skin
    // reset the slots afterwards.
    if (a->skeleton != nullptr) a->skeleton->skin = nullptr;
    a->heldSkin->Release();
    a->heldSkin = nullptr;
}

SkSlot* FindSlot(const SkeletonAnimation* a, const char* name) {
    return a != nullptr && a->skeleton != nullptr && name != nullptr ? SkSkeleton_findSlot(a->skeleton, name) : nullptr;
}

SkBone* FindBone(const SkeletonAnimation* a, const char* name) {
    return a != nullptr && a->skeleton != nullptr && name != nullptr ? SkSkeleton_findBone(a->skeleton, name) : nullptr;
}

// Returns the index shared by customAttachments and customAtlases, or -1. Both arguments must be
// non-null; the callers check them.
int32_t FindCustom(const SkeletonAnimation* a, const char* name) {
    for (int32_t i = 0; i < a->customCount; ++i)
        if (std::strcmp(a->customAttachments[i]->super.name, name) == 0) return i;
    return -1;
}

// Every slot showing from shows to instead (null: nothing).
void SwitchSlots(SkeletonAnimation* a, const SkAttachment* from, SkAttachment* to) {
    for (int32_t s = 0; s < a->skeleton->slotsCount; ++s)
        if (a->skeleton->slots[s]->attachment == from) SkSlot_setAttachment(a->skeleton->slots[s], to);
}

// The bone's world position in room space: turned by -angle about the skeleton's position.
void RoomPosition(const SkBone* bone, const SkSkeleton* skeleton, float angle, float* x, float* y) {
    // With angle 90, r is about -1.571, so c is 0 and s is -1: a bone 10 to the right of the
    // skeleton (dx 10, dy 0) lands at dx 0, dy -10.
    const float r = angle * 3.1415927f / -180.0f;
    const float c = std::cos(r), s = std::sin(r);
    const float dx = bone->worldX - skeleton->x, dy = bone->worldY - skeleton->y;
    *x = c * dx - s * dy + skeleton->x;
    *y = skeleton->y + c * dy + s * dx;
}

} // namespace

// ---- Skins

void SkeletonAnimation_SetSlotsToSetupPose(SkeletonAnimation* a) {
    if (a != nullptr && a->skeleton != nullptr) SkSkeleton_setSlotsToSetupPose(a->skeleton);
}

// A null name selects the data's default skin. If there is none, a skin set by name stays, while a
// held skin object has already been dropped and the skeleton is left without a skin.
void SkeletonAnimation_SetSkinByName(SkeletonAnimation* a, const char* name) {
    if (a == nullptr || a->skeleton == nullptr) return;
    // Done before the name comparison: it clears the skeleton's skin, so a script-made skin that
    // happens to share the requested name can't cause the early return below.
    ReleaseHeldSkin(a);
    if (name == nullptr) {
        if (a->data->defaultSkin == nullptr) return;
        name = a->data->defaultSkin->name;
    }
    const SkSkin* current = a->skeleton->skin;
    // Setting the same skin again is a no-op, which keeps attachments that were switched by hand;
    // going on would put the slots back to their setup pose.
    if (current != nullptr && current->name != nullptr && std::strcmp(current->name, name) == 0) return;
    SkSkeleton_setSkinByName(a->skeleton, name);
    // Slots still show the previous skin's attachments at this point; the setup pose makes them
    // look theirs up again in the new skin.
    SkeletonAnimation_SetSlotsToSetupPose(a);
}

void SkeletonAnimation_SetSkinObject(SkeletonAnimation* a, CSkeletonSkin* skin) {
    if (a == nullptr || a->skeleton == nullptr || skin == nullptr) return;
    // The non-null test matters when both pointers are null: a skin object without a runtime skin
    // must not count as already set on a skeleton that has none.
    if (a->skeleton->skin == skin->m_pSkin && a->skeleton->skin != nullptr) return;
    ReleaseHeldSkin(a);
    // Held before the skeleton points at it, so the collector can't free the skin while it is in
    // use. heldSkin records which object ReleaseHeldSkin must let go later.
    skin->Hold();
    a->heldSkin = skin;
    SkSkeleton_setSkin(a->skeleton, skin->m_pSkin);
    SkeletonAnimation_SetSlotsToSetupPose(a);
}

std::string SkeletonAnimation_GetSkinName(const SkeletonAnimation* a) {
    const SkSkin* skin = a != nullptr && a->skeleton != nullptr ? a->skeleton->skin : nullptr;
    return skin != nullptr && skin->name != nullptr ? skin->name : "";
}

// Merges the named skins into a new one, in list order. Names that aren't found are logged and
// skipped, so the result may be empty but is never null. The object owns its runtime skin but is
// not held yet: until SetSkinObject holds it, it needs a reference from elsewhere to survive a
// collection.
CSkeletonSkin* SkeletonAnimation_CreateSkin(SkeletonAnimation* a, const char* name,
                                            const std::vector<std::string>& skins) {
    SkSkin* skin = SkSkin_create(name != nullptr ? name : "");
    for (const std::string& part : skins) {
        const SkSkin* other = a != nullptr && a->data != nullptr ? SkSkeletonData_findSkin(a->data, part.c_str()) : nullptr;
        if (other != nullptr)
            SkSkin_addSkin(skin, other);
        else
            g_MainConsole->Output("Skin %s not found in skeleton\n", part.c_str());
    }
    return new CSkeletonSkin(skin, true);
}

// ---- Attachments

void SkeletonAnimation_SetAttachment(SkeletonAnimation* a, const char* slotName, const char* name, bool customOnly) {
    if (a == nullptr || a->skeleton == nullptr) {
        g_MainConsole->Output("Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n",
                              name != nullptr ? name : "", slotName != nullptr ? slotName : "");
        return;
    }
    if (a->skeleton->skin == nullptr) {
        g_MainConsole->Output(
            "Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n",
            name != nullptr ? name : "", slotName != nullptr ? slotName : "");
        return;
    }
    SkSlot* slot = FindSlot(a, slotName);
    if (slot == nullptr) return;
    if (name == nullptr) {
        SkSlot_setAttachment(slot, nullptr);
        return;
    }
    if (!customOnly) {
        const int32_t index = slot->data->index;
        SkAttachment* found = SkSkin_getAttachment(a->skeleton->skin, index, name);
        // The loop stops at the first hit, so when several skins have the name the lowest index
        // wins. The current skin is passed over because it was tried just above.
        for (int32_t s = 0; found == nullptr && s < a->data->skinsCount; ++s)
            if (a->data->skins[s] != a->skeleton->skin) found = SkSkin_getAttachment(a->data->skins[s], index, name);
        if (found != nullptr) {
            SkSlot_setAttachment(slot, found);
            return;
        }
    }
    const int32_t custom = FindCustom(a, name);
    if (custom >= 0) SkSlot_setAttachment(slot, &a->customAttachments[custom]->super);
}

// Answers whether a name could be attached, without touching the slot. Unlike SetAttachment it
// works from the data alone and gives the current skin no priority. The returned pointer belongs
// to the attachment, so it must not be used after that attachment is disposed.
const char* SkeletonAnimation_FindAttachment(const SkeletonAnimation* a, const char* slotName, const char* name,
                                             bool customOnly) {
    if (a == nullptr || a->data == nullptr || name == nullptr) return nullptr;
    if (!customOnly) {
        // A null slot name gives index -1. Custom attachments aren't tied to a slot, so the search
        // further down doesn't use the index.
        const int32_t index = slotName != nullptr ? SkSkeletonData_findSlotIndex(a->data, slotName) : -1;
        for (int32_t s = 0; s < a->data->skinsCount; ++s) {
            const SkAttachment* found = SkSkin_getAttachment(a->data->skins[s], index, name);
            if (found != nullptr) return found->name;
        }
    }
    const int32_t custom = FindCustom(a, name);
    return custom >= 0 ? a->customAttachments[custom]->super.name : nullptr;
}

std::string SkeletonAnimation_GetSlotAttachment(const SkeletonAnimation* a, const char* slotName) {
    const SkSlot* slot = FindSlot(a, slotName);
    return slot != nullptr && slot->attachment != nullptr && slot->attachment->name != nullptr ? slot->attachment->name
                                                                                               : "";
}

// Turns one sprite frame into a custom attachment by working out its texture coordinates, tint and
// position, and leaves the building to CreateCustomAttachment. The texture is the sprite's own and
// is shared, not copied.
void SkeletonAnimation_CreateAttachmentFromSprite(SkeletonAnimation* a, const char* name, const CSprite* sprite,
                                                  int32_t frame, uint32_t colour, bool replace, float x, float y,
                                                  float xscale, float yscale, float rotation, float alpha) {
    if (sprite == nullptr || sprite->m_frameCount <= 0 || sprite->m_ppFrames == nullptr) {
        g_MainConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment\n",
                              sprite != nullptr && sprite->m_pName != nullptr ? sprite->m_pName : "");
        return;
    }
    const int32_t n = sprite->m_frameCount;
    // Wraps any frame number into range, negatives included: with 4 frames, 5 gives 1, and -1
    // gives (-1 + 4) % 4 = 3.
    const uint8_t* record = sprite->m_ppFrames[((frame % n) + n) % n];
    if (record == nullptr) {
        g_MainConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment\n",
                              sprite->m_pName != nullptr ? sprite->m_pName : "");
        return;
    }
    const TexturePageEntryFields e = GR_Texture_ReadPageEntry(record);
    const TextureEntry* texture = GR_Texture_GetEntry(e.texture);
    const float iw = texture != nullptr ? texture->invTextureWidth : 1.0f;
    const float ih = texture != nullptr ? texture->invTextureHeight : 1.0f;
    // A cropped frame is still used after the warning; the attachment takes the cropped size.
    if (e.w != e.originalWidth || e.h != e.originalHeight)
        g_MainConsole->Output("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n",
                              sprite->m_pName != nullptr ? sprite->m_pName : "");
    // Red sits in the lowest byte, so 0x0000FF is pure red. Alpha comes from its own argument, and
    // the top byte of colour is ignored.
    const float rgba[4] = {float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                           float((colour >> 16) & 0xFF) / 255.0f, alpha};
    // Pixel edges become fractions of the page: x 64 and width 32 on a 256-wide texture give left
    // 0.25 and right 0.375. The frame's offsets are subtracted from the requested position.
    SkeletonAnimation_CreateCustomAttachment(a, name, sprite->m_pName != nullptr ? sprite->m_pName : "", e.texture, e.w,
                                             e.h, float(e.x) * iw, float(e.y) * ih, float(e.x + e.w) * iw,
                                             float(e.y + e.h) * ih, x - float(e.xOffset), y - float(e.yOffset), xscale,
                                             yscale, rotation, rgba, replace);
}

void SkeletonAnimation_CreateCustomAttachment(SkeletonAnimation* a, const char* name, const char* pageName,
                                              int32_t texture, int32_t width, int32_t height, float left, float top,
                                              float right, float bottom, float x, float y, float xscale,
                                              float yscale, float rotation, const float colour[4], bool replace) {
    if (a == nullptr || a->skeleton == nullptr || name == nullptr) return;
    const TextureEntry* entry = GR_Texture_GetEntry(texture);
    // A position equal to customCount means append; replace lowers it to an existing index when
    // the name is taken, and otherwise still appends.
    int32_t position = a->customCount;
    if (replace) {
        const int32_t found = FindCustom(a, name);
        if (found >= 0) position = found;
    } else if (FindCustom(a, name) >= 0) {
        // Raised before anything is made, so an error that unwinds leaves nothing behind.
        QxError("Custom attachment with name '%s' already exists", name);
        return;
    }
    // Each custom attachment gets an atlas of its own with one page and one region, so it can
    // later be removed without affecting the others. The region bears the same name that is passed
    // to the loader.
    SkAtlas* atlas = SkAtlas_createEmpty(nullptr);
    SkAtlasPage* page = SkAtlasPage_create(atlas, pageName != nullptr ? pageName : "");
    page->rendererObject = new SkeletonPageTexture{nullptr, texture, true};
    // The page takes the size of the whole texture, while the region takes the size of the piece;
    // the piece's size stands in when the texture has no entry.
    page->width = entry != nullptr ? entry->width : width;
    page->height = entry != nullptr ? entry->height : height;
    SkAtlasRegion* region = SkAtlasRegion_create(atlas);
    SkAtlasRegion_setName(region, name);
    region->width = region->originalWidth = width;
    region->height = region->originalHeight = height;
    region->u = left;
    region->v = top;
    region->u2 = right;
    region->v2 = bottom;
    region->page = page;
    SkAttachmentLoader* loader = SkAttachmentLoader_create(atlas);
    SkAttachment* made = SkAttachmentLoader_createAttachment(
        loader, a->data->skinsCount > 0 ? a->data->skins[0] : nullptr, SK_ATTACHMENT_REGION, name, name);
    // The loader is needed for this one call. The atlas must stay, because the attachment draws
    // from its region; it is stored beside the attachment below.
    SkAttachmentLoader_dispose(loader);
    if (made == nullptr) {
        SkeletonSkin_DisposePrivateAtlas(atlas);
        return;
    }
    auto* attachment = reinterpret_cast<SkRegionAttachment*>(made);
    attachment->x = x;
    attachment->y = y;
    attachment->scaleX = xscale;
    attachment->scaleY = yscale;
    attachment->rotation = rotation;
    attachment->width = float(width);
    attachment->height = float(height);
    SkColour_set(&attachment->colour, colour[0], colour[1], colour[2], colour[3]);
    // Works out the corner offsets from the position, scale, rotation and size, so it has to
    // follow those assignments; a later change to any of them needs another call.
    SkRegionAttachment_updateOffset(attachment);
    if (position < a->customCount) {
        SkRegionAttachment* old = a->customAttachments[position];
        // Slots are moved to the new attachment before the old one is disposed, or they would be
        // left pointing at freed memory. The index is reused, so the other entries keep their
        // places.
        SwitchSlots(a, &old->super, &attachment->super);
        SkeletonSkin_DisposePrivateAtlas(a->customAtlases[position]);
        SkAttachment_dispose(&old->super);
        a->customAttachments[position] = attachment;
        a->customAtlases[position] = atlas;
        return;
    }
    // Appending builds both arrays anew, one longer. They run in parallel: entry i of
    // customAtlases is the private atlas of entry i of customAttachments, and code that changes
    // one must change the other.
    auto* attachments = new SkRegionAttachment*[size_t(a->customCount) + 1];
    auto* atlases = new SkAtlas*[size_t(a->customCount) + 1];
    for (int32_t i = 0; i < a->customCount; ++i) {
        attachments[i] = a->customAttachments[i];
        atlases[i] = a->customAtlases[i];
    }
    attachments[a->customCount] = attachment;
    atlases[a->customCount] = atlas;
    delete[] a->customAttachments;
    delete[] a->customAtlases;
    a->customAttachments = attachments;
    a->customAtlases = atlases;
    ++a->customCount;
}

// Removes the attachment with its private atlas; false means no custom attachment has that name.
bool SkeletonAnimation_DestroyCustomAttachment(SkeletonAnimation* a, const char* name) {
    if (a == nullptr || name == nullptr) return false;
    const int32_t i = FindCustom(a, name);
    if (i < 0) return false;
    // Slots showing the attachment are emptied first, since it is about to be freed.
    if (a->skeleton != nullptr) SwitchSlots(a, &a->customAttachments[i]->super, nullptr);
    SkeletonSkin_DisposePrivateAtlas(a->customAtlases[i]);
    SkAttachment_dispose(&a->customAttachments[i]->super);
    // Closes the gap in both arrays and keeps the order: removing index 0 of A, B, C leaves B, C.
    // The arrays aren't reallocated, so they may be longer than customCount until the next append.
    for (int32_t k = i; k + 1 < a->customCount; ++k) {
        a->customAttachments[k] = a->customAttachments[k + 1];
        a->customAtlases[k] = a->customAtlases[k + 1];
    }
    --a->customCount;
    return true;
}

// ---- Bones

bool SkeletonAnimation_GetBoneData(const SkeletonAnimation* a, const char* name, int32_t map) {
    const SkBone* bone = FindBone(a, name);
    if (bone == nullptr) return false;
    DsLock lock;
    if (DsMap_Get(map) == nullptr) return false;
    const SkBoneData* d = bone->data;
    DsMap_Clear(map);
    DsMap_AddReal(map, "length", d->length);
    DsMap_AddReal(map, "x", d->x);
    DsMap_AddReal(map, "y", d->y);
    DsMap_AddReal(map, "angle", d->rotation);
    DsMap_AddReal(map, "xscale", d->scaleX);
    DsMap_AddReal(map, "yscale", d->scaleY);
    DsMap_AddString(map, "parent", d->parent != nullptr ? d->parent->name : "");
    return true;
}

bool SkeletonAnimation_SetBoneData(SkeletonAnimation* a, const char* name, int32_t map) {
    const SkBone* bone = FindBone(a, name);
    if (bone == nullptr) return false;
    DsLock lock;
    if (DsMap_Get(map) == nullptr) return false;
    // The setup data is the skeleton data's: every instance of the sprite sees the change.
    auto* d = const_cast<SkBoneData*>(bone->data);
    // Only keys holding a number are applied, so a script can pass a map with just "angle" in it.
    // The parent can't be changed this way.
    MapNumber(map, "length", &d->length);
    MapNumber(map, "x", &d->x);
    MapNumber(map, "y", &d->y);
    MapNumber(map, "angle", &d->rotation);
    MapNumber(map, "xscale", &d->scaleX);
    MapNumber(map, "yscale", &d->scaleY);
    return true;
}

// Reports the current pose: local values as the bone holds them, and world values turned by the
// instance's image angle, or by 0 without an instance.
bool SkeletonAnimation_GetBoneState(const SkeletonAnimation* a, const CInstance* instance, const char* name,
                                    int32_t map) {
    const SkBone* bone = FindBone(a, name);
    if (bone == nullptr) return false;
    DsLock lock;
    if (DsMap_Get(map) == nullptr) return false;
    const float angle = instance != nullptr ? instance->m_imageAngle : 0.0f;
    float wx = 0.0f, wy = 0.0f;
    RoomPosition(bone, a->skeleton, angle, &wx, &wy);
    DsMap_Clear(map);
    DsMap_AddReal(map, "x", bone->x);
    DsMap_AddReal(map, "y", bone->y);
    DsMap_AddReal(map, "angle", bone->rotation);
    DsMap_AddReal(map, "xscale", bone->scaleX);
    DsMap_AddReal(map, "yscale", bone->scaleY);
    DsMap_AddReal(map, "worldX", wx);
    DsMap_AddReal(map, "worldY", wy);
    // The image angle is taken off to match the turned position: a bone at 30 in the skeleton's
    // space under an image angle of 90 reads as -60.
    DsMap_AddReal(map, "worldAngleX", SkBone_getWorldRotationX(bone) - angle);
    DsMap_AddReal(map, "worldAngleY", SkBone_getWorldRotationY(bone) - angle);
    DsMap_AddReal(map, "worldScaleX", SkBone_getWorldScaleX(bone));
    DsMap_AddReal(map, "worldScaleY", SkBone_getWorldScaleY(bone));
    DsMap_AddReal(map, "appliedAngle", bone->arotation);
    // A root bone has no "parent" key here, whereas GetBoneData stores an empty string.
    if (bone->parent != nullptr) DsMap_AddString(map, "parent", bone->parent->data->name);
    return true;
}

// Takes the map that GetBoneState fills, whole or in part. The angle and scales are applied
// directly, while the position comes either from "x" and "y" or from "worldX" and "worldY",
// depending on whether the world position was changed.
bool SkeletonAnimation_SetBoneState(SkeletonAnimation* a, const CInstance* instance, const char* name, int32_t map) {
    SkBone* bone = FindBone(a, name);
    if (bone == nullptr) return false;
    DsLock lock;
    if (DsMap_Get(map) == nullptr) return false;
    MapNumber(map, "angle", &bone->rotation);
    MapNumber(map, "xscale", &bone->scaleX);
    MapNumber(map, "yscale", &bone->scaleY);
    const float angle = instance != nullptr ? instance->m_imageAngle : 0.0f;
    const SkSkeleton* skeleton = a->skeleton;
    float wx = 0.0f, wy = 0.0f;
    // Starts from the present world position, so a map without "worldX" or "worldY" counts as not
    // moved on that axis.
    RoomPosition(bone, skeleton, angle, &wx, &wy);
    MapNumber(map, "worldX", &wx);
    MapNumber(map, "worldY", &wy);
    // Back into the skeleton's space: turned by +angle.
    const float r = angle * 3.1415927f / -180.0f;
    const float c = std::cos(r), s = std::sin(r);
    const float dx = wx - skeleton->x, dy = wy - skeleton->y;
    // The inverse of RoomPosition. With angle 90 (c 0, s -1), a room offset of 0, -10 goes back to
    // 10, 0, the offset that RoomPosition started from.
    const float bx = skeleton->x + c * dx + s * dy;
    const float by = skeleton->y - s * dx + c * dy;
    // The tolerance absorbs rounding from the turn there and back. A script that reads the state,
    // edits "x" and writes it back leaves the world position as it was, so its "x" counts; once
    // the world position differs by 0.01 or more on either axis, "x" and "y" are ignored.
    if (std::fabs(bx - bone->worldX) < 0.01f && std::fabs(by - bone->worldY) < 0.01f) {
        MapNumber(map, "x", &bone->x);
        MapNumber(map, "y", &bone->y);
    } else {
        // A child bone's x and y are relative to its parent, so the world point is converted
        // through the parent.
        const SkBone* through = bone->parent != nullptr ? bone->parent : bone;
        SkBone_worldToLocal(through, bx, by, &bone->x, &bone->y);
    }
    return true;
}

// ---- Slots

void SkeletonAnimation_SetSlotColour(SkeletonAnimation* a, const char* name, uint32_t colour) {
    SkSlot* slot = FindSlot(a, name);
    if (slot == nullptr) return;
    slot->colour.r = float(colour & 0xFF) / 255.0f;
    slot->colour.g = float((colour >> 8) & 0xFF) / 255.0f;
    slot->colour.b = float((colour >> 16) & 0xFF) / 255.0f;
}

void SkeletonAnimation_SetSlotAlpha(SkeletonAnimation* a, const char* name, float alpha) {
    SkSlot* slot = FindSlot(a, name);
    if (slot != nullptr) slot->colour.a = alpha;
}

uint32_t SkeletonAnimation_GetSlotColour(const SkeletonAnimation* a, const char* name) {
    const SkSlot* slot = FindSlot(a, name);
    if (slot == nullptr) return 0xFFFFFFFFu;
    // Clamps a copy, so the slot keeps its own values. Without the clamp, a channel above 1 would
    // spill into the next byte when packed.
    SkColour c = slot->colour;
    SkColour_clamp(&c);
    // Fractions are cut, not rounded: 0.5 * 255 = 127.5 gives 127. The top byte is always 0xFF,
    // whatever the slot's alpha.
    return uint32_t(c.r * 255.0f) | uint32_t(c.g * 255.0f) << 8 | uint32_t(c.b * 255.0f) << 16 | 0xFF000000u;
}

// Returned unclamped; an unknown slot reads as opaque, much as GetSlotColour reads it as white.
float SkeletonAnimation_GetSlotAlpha(const SkeletonAnimation* a, const char* name) {
    const SkSlot* slot = FindSlot(a, name);
    return slot != nullptr ? slot->colour.a : 1.0f;
}

// Appends one new map per slot, in the skeleton's slot order, after whatever the list already
// holds.
void SkeletonAnimation_ListSlotData(const SkeletonAnimation* a, int32_t list) {
    if (a == nullptr || a->skeleton == nullptr) return;
    CDS_List* l = DsList_Find(list);
    if (l == nullptr) return;
    for (int32_t i = 0; i < a->skeleton->slotsCount; ++i) {
        const SkSlot* slot = a->skeleton->slots[i];
        if (slot->data == nullptr) continue;
        // Each pair is a key, a number and a string; the number is 0.0 here because all three
        // values are strings. A slot showing nothing gets "(none)".
        const int32_t map = DsMap_CreateFromPairs(
            3, "name", 0.0, slot->data->name, "bone", 0.0, slot->data->boneData->name, "attachment", 0.0,
            slot->attachment != nullptr && slot->attachment->name != nullptr ? slot->attachment->name : "(none)");
        // The list receives the map's index as a real number, which a script uses to reach the
        // map.
        RValue v{};
        RValue_SetReal(&v, double(map));
        l->Add(&v);
    }
}
