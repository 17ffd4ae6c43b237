// Bones, slots and the skeleton: the pose and its world transforms.
#include <atomic>
#include <cmath>
#include <cstring>

#include "SkeletonRuntime/SkInternal.h"

namespace {
// The one process-wide value: set once by the layer that draws, read by every pose.
std::atomic<bool> g_yDown{false};
} // namespace

// Existing world transforms keep the old direction until they are next updated. The relaxed order
// makes the flag itself whole across threads but does not order other memory around it.
void SkBone_setYDown(bool yDown) {
    g_yDown.store(yDown, std::memory_order_relaxed);
}

bool SkBone_isYDown() {
    return g_yDown.load(std::memory_order_relaxed);
}

// Resets only the local pose; the world matrix stays as it was until SkBone_updateWorldTransform
// runs.
void SkBone_setToSetupPose(SkBone* bone) {
    const SkBoneData* data = bone->data;
    bone->x = data->x;
    bone->y = data->y;
    bone->rotation = data->rotation;
    bone->scaleX = data->scaleX;
    bone->scaleY = data->scaleY;
    bone->shearX = data->shearX;
    bone->shearY = data->shearY;
}

// Reads the parent's finished world matrix, so the parent has to be updated first in the same
// pass. Points map as worldX = x * a + y * b + worldX of the bone, and likewise with c and d for
// y.
void SkBone_updateWorldTransform(SkBone* bone) {
    // Records the local values that this world transform was made from, so they can still be read
    // after the pose has been changed again.
    bone->ax = bone->x;
    bone->ay = bone->y;
    bone->arotation = bone->rotation;
    bone->ascaleX = bone->scaleX;
    bone->ascaleY = bone->scaleY;
    bone->ashearX = bone->shearX;
    bone->ashearY = bone->shearY;
    // The two axes are turned separately, with y a quarter turn ahead, so unequal shears skew the
    // bone. Rotation 30 with no shear and scale 1 gives la 0.866, lc 0.5, lb -0.5 and ld 0.866.
    const float rx = (bone->rotation + bone->shearX) * SK_DEG_RAD;
    const float ry = (bone->rotation + 90 + bone->shearY) * SK_DEG_RAD;
    const float la = std::cos(rx) * bone->scaleX, lb = std::cos(ry) * bone->scaleY;
    const float lc = std::sin(rx) * bone->scaleX, ld = std::sin(ry) * bone->scaleY;
    const SkBone* parent = bone->parent;
    if (parent == nullptr) {
        const SkSkeleton* skeleton = bone->skeleton;
        // Skeleton position, scale and the y flip enter only at bones without a parent, and the
        // others inherit them through the parent's matrix. Applying them again further down would
        // double them. With y pointing down, scaleY 1 and skeleton y 200, a bone at y 10 lands at
        // -10 + 200 = 190.
        const float sx = skeleton->scaleX, sy = SkBone_isYDown() ? -skeleton->scaleY : skeleton->scaleY;
        bone->a = la * sx;
        bone->b = lb * sx;
        bone->c = lc * sy;
        bone->d = ld * sy;
        bone->worldX = bone->x * sx + skeleton->x;
        bone->worldY = bone->y * sy + skeleton->y;
        return;
    }
    const float pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
    bone->worldX = pa * bone->x + pb * bone->y + parent->worldX;
    bone->worldY = pc * bone->x + pd * bone->y + parent->worldY;
    // The product of parent and local matrix, parent on the left, so the bone's own rotation and
    // scale act before the parent's.
    bone->a = pa * la + pb * lc;
    bone->b = pa * lb + pb * ld;
    bone->c = pc * la + pd * lc;
    bone->d = pc * lb + pd * ld;
}

// The direction of the bone's x axis in the world, in degrees from -180 to 180. It is taken from
// the matrix, so it includes the parents' turns and the y flip.
float SkBone_getWorldRotationX(const SkBone* bone) {
    return std::atan2(bone->c, bone->a) * SK_RAD_DEG;
}

// Measures the y axis from the world's x axis, so an unturned bone with y pointing up gives 90,
// not 0.
float SkBone_getWorldRotationY(const SkBone* bone) {
    return std::atan2(bone->d, bone->b) * SK_RAD_DEG;
}

// The length of the transformed x axis. It is never negative, so mirroring does not show in it.
float SkBone_getWorldScaleX(const SkBone* bone) {
    return std::sqrt(bone->a * bone->a + bone->c * bone->c);
}

float SkBone_getWorldScaleY(const SkBone* bone) {
    return std::sqrt(bone->b * bone->b + bone->d * bone->d);
}

void SkBone_worldToLocal(const SkBone* bone, float worldX, float worldY, float* localX, float* localY) {
    // The factor by which the bone scales area; it is 0 when one axis has no length or both lie on
    // one line.
    const float det = bone->a * bone->d - bone->b * bone->c;
    // A bone scaled to nothing has no inverse: every world point is its origin.
    if (det == 0) {
        *localX = 0;
        *localY = 0;
        return;
    }
    // Takes the bone's position off first, then applies the inverse matrix. With a and d 2, b and
    // c 0 and worldX 10, the world x 14 gives (4 * 2 - 0) * 0.25 = 2.
    const float invDet = 1 / det;
    const float x = worldX - bone->worldX, y = worldY - bone->worldY;
    *localX = (x * bone->d - y * bone->b) * invDet;
    *localY = (y * bone->a - x * bone->c) * invDet;
}

// Undoes SkBone_worldToLocal for a bone whose determinant is not 0.
void SkBone_localToWorld(const SkBone* bone, float localX, float localY, float* worldX, float* worldY) {
    *worldX = localX * bone->a + localY * bone->b + bone->worldX;
    *worldY = localX * bone->c + localY * bone->d + bone->worldY;
}

// Stores the pointer without adding to refCount, so the attachment has to stay alive while the
// slot shows it. Null empties the slot.
void SkSlot_setAttachment(SkSlot* slot, SkAttachment* attachment) {
    slot->attachment = attachment;
}

void SkSlot_setToSetupPose(SkSlot* slot) {
    const SkSlotData* data = slot->data;
    slot->colour = data->colour;
    // Copied only when both sides have one; the slot's copy is its own memory, so changing it does
    // not touch the data.
    if (slot->darkColour != nullptr && data->darkColour != nullptr) *slot->darkColour = *data->darkColour;
    const SkSkeleton* skeleton = slot->bone->skeleton;
    // Looks the name up through the current skin, so the same setup pose can show different
    // attachments after a change of skin.
    slot->attachment = data->attachmentName != nullptr
                           ? SkSkeleton_getAttachmentForSlotIndex(skeleton, data->index, data->attachmentName)
                           : nullptr;
}

// Builds a live pose over data that it borrows, so the data has to outlive the skeleton. The
// result is in setup pose, but its world transforms are not worked out until
// SkSkeleton_updateWorldTransform is called.
SkSkeleton* SkSkeleton_create(SkSkeletonData* data) {
    SkSkeleton* skeleton = SK_NEW(SkSkeleton);
    skeleton->data = data;
    skeleton->bonesCount = data->bonesCount;
    skeleton->bones = SK_NEW_ARRAY(SkBone*, data->bonesCount);
    for (int32_t i = 0; i < data->bonesCount; ++i) {
        SkBone* bone = SK_NEW(SkBone);
        bone->data = data->bones[i];
        bone->skeleton = skeleton;
        // The reader refuses a parent that comes later, so the parent exists already.
        if (bone->data->parent != nullptr) {
            bone->parent = skeleton->bones[bone->data->parent->index];
            // First of three passes: count the children here, then allocate arrays of that size,
            // then fill them.
            ++bone->parent->childrenCount;
        }
        skeleton->bones[i] = bone;
    }
    for (int32_t i = 0; i < data->bonesCount; ++i) {
        SkBone* bone = skeleton->bones[i];
        bone->children = SK_NEW_ARRAY(SkBone*, bone->childrenCount);
        // Set back to 0 after sizing the array, because the next loop uses it as the place for the
        // next child and so brings it up to the full count again.
        bone->childrenCount = 0;
    }
    for (int32_t i = 0; i < data->bonesCount; ++i) {
        SkBone* bone = skeleton->bones[i];
        if (bone->parent != nullptr) bone->parent->children[bone->parent->childrenCount++] = bone;
    }
    skeleton->root = data->bonesCount > 0 ? skeleton->bones[0] : nullptr;
    skeleton->slotsCount = data->slotsCount;
    skeleton->slots = SK_NEW_ARRAY(SkSlot*, data->slotsCount);
    skeleton->drawOrder = SK_NEW_ARRAY(SkSlot*, data->slotsCount);
    for (int32_t i = 0; i < data->slotsCount; ++i) {
        SkSlot* slot = SK_NEW(SkSlot);
        slot->data = data->slots[i];
        // Works by index because skeleton->bones has the same order as data->bones.
        slot->bone = skeleton->bones[slot->data->boneData->index];
        if (slot->data->darkColour != nullptr) slot->darkColour = SK_NEW(SkColour);
        skeleton->slots[i] = slot;
        skeleton->drawOrder[i] = slot;
    }
    SkColour_set(&skeleton->colour, 1, 1, 1, 1);
    skeleton->scaleX = skeleton->scaleY = 1;
    // Has to come after bones and slots are complete, since resetting a slot goes through its bone
    // to the skeleton and checks slotsCount.
    SkSkeleton_setToSetupPose(skeleton);
    return skeleton;
}

// Frees only what SkSkeleton_create made. The data, the skins and the attachments shown in slots
// are left to their owners.
void SkSkeleton_dispose(SkSkeleton* skeleton) {
    if (skeleton == nullptr) return;
    for (int32_t i = 0; i < skeleton->bonesCount; ++i) {
        // Only the array of pointers goes here; the child bones themselves are freed by their own
        // turn in this loop.
        Sk_free(skeleton->bones[i]->children);
        QX_FREE(skeleton->bones[i]);
    }
    for (int32_t i = 0; i < skeleton->slotsCount; ++i) {
        Sk_free(skeleton->slots[i]->darkColour);
        QX_FREE(skeleton->slots[i]);
    }
    Sk_free(skeleton->bones);
    Sk_free(skeleton->slots);
    Sk_free(skeleton->drawOrder);
    QX_FREE(skeleton);
}

// Call it after changing the pose and before computing world vertices, which read the matrices
// left here.
void SkSkeleton_updateWorldTransform(SkSkeleton* skeleton) {
    // Bones come parents first (the reader refuses anything else).
    for (int32_t i = 0; i < skeleton->bonesCount; ++i) SkBone_updateWorldTransform(skeleton->bones[i]);
}

void SkSkeleton_setBonesToSetupPose(SkSkeleton* skeleton) {
    for (int32_t i = 0; i < skeleton->bonesCount; ++i) SkBone_setToSetupPose(skeleton->bones[i]);
}

void SkSkeleton_setSlotsToSetupPose(SkSkeleton* skeleton) {
    for (int32_t i = 0; i < skeleton->slotsCount; ++i) {
        // Also undoes changes to the draw order, putting the slots back in the order of the data.
        skeleton->drawOrder[i] = skeleton->slots[i];
        SkSlot_setToSetupPose(skeleton->slots[i]);
    }
}

void SkSkeleton_setToSetupPose(SkSkeleton* skeleton) {
    SkSkeleton_setBonesToSetupPose(skeleton);
    SkSkeleton_setSlotsToSetupPose(skeleton);
}

// Searches in order and returns the first match, or null for no match or a null name. The cost
// grows with the number of bones, so keep the result rather than searching every frame.
SkBone* SkSkeleton_findBone(const SkSkeleton* skeleton, const char* name) {
    if (name == nullptr) return nullptr;
    for (int32_t i = 0; i < skeleton->bonesCount; ++i) {
        if (std::strcmp(skeleton->bones[i]->data->name, name) == 0) return skeleton->bones[i];
    }
    return nullptr;
}

SkSlot* SkSkeleton_findSlot(const SkSkeleton* skeleton, const char* name) {
    if (name == nullptr) return nullptr;
    for (int32_t i = 0; i < skeleton->slotsCount; ++i) {
        if (std::strcmp(skeleton->slots[i]->data->name, name) == 0) return skeleton->slots[i];
    }
    return nullptr;
}

// Changes what slots show only where the new skin has a match. Setting null keeps the attachments
// now shown and affects only later lookups. The skin is borrowed and has to fit this skeleton's
// slots, since slotIndex of its entries is used unchecked.
void SkSkeleton_setSkin(SkSkeleton* skeleton, SkSkin* skin) {
    if (skin == skeleton->skin) return;
    if (skin != nullptr) {
        if (skeleton->skin != nullptr) {
            // Slots showing an attachment of the old skin take the new skin's of the same name.
            const SkSkin* old = skeleton->skin;
            for (int32_t i = 0; i < old->entriesCount; ++i) {
                const SkSkinEntry& entry = old->entries[i];
                SkSlot* slot = skeleton->slots[entry.slotIndex];
                // A slot that shows something else, say from the default skin or set by hand,
                // keeps it.
                if (slot->attachment != entry.attachment) continue;
                // If the new skin has no attachment of that name in that slot, the old skin's
                // stays visible.
                if (SkAttachment* attachment = SkSkin_getAttachment(skin, entry.slotIndex, entry.name)) {
                    slot->attachment = attachment;
                }
            }
        } else {
            // With no earlier skin to compare with, the setup names decide: a slot whose setup
            // attachment is in the new skin takes it, whatever it shows now.
            for (int32_t i = 0; i < skeleton->slotsCount; ++i) {
                SkSlot* slot = skeleton->slots[i];
                const char* name = slot->data->attachmentName;
                if (name == nullptr) continue;
                if (SkAttachment* attachment = SkSkin_getAttachment(skin, i, name))
                    slot->attachment = attachment;
            }
        }
    }
    skeleton->skin = skin;
}

// An unknown name returns false and leaves the current skin in place, while a null name removes
// the skin and counts as success.
bool SkSkeleton_setSkinByName(SkSkeleton* skeleton, const char* name) {
    if (name == nullptr) {
        SkSkeleton_setSkin(skeleton, nullptr);
        return true;
    }
    SkSkin* skin = SkSkeletonData_findSkin(skeleton->data, name);
    if (skin == nullptr) return false;
    SkSkeleton_setSkin(skeleton, skin);
    return true;
}

SkAttachment* SkSkeleton_getAttachmentForSlotIndex(const SkSkeleton* skeleton, int32_t slotIndex,
                                                   const char* name) {
    if (name == nullptr || slotIndex < 0 || slotIndex >= skeleton->slotsCount) return nullptr;
    // The current skin comes first, so it can override single attachments, and the default skin
    // fills in the ones it lacks.
    if (SkAttachment* attachment = SkSkin_getAttachment(skeleton->skin, slotIndex, name)) return attachment;
    return SkSkin_getAttachment(skeleton->data->defaultSkin, slotIndex, name);
}

// Relies on the range check in SkSkeleton_getAttachmentForSlotIndex to turn an index outside the
// slots into null.
SkAttachment* SkSkeleton_getAttachmentForSlotName(const SkSkeleton* skeleton, const char* slotName,
                                                  const char* name) {
    return SkSkeleton_getAttachmentForSlotIndex(skeleton,
                                                SkSkeletonData_findSlotIndex(skeleton->data, slotName), name);
}
