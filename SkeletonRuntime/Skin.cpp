/*
 * Keeps a skin as a growable array of entries, each pairing a slot index and a copied name with a
 * counted attachment. Setting, getting and merging share one linear search, so a slot and name
 * pair occurs at most once. The skin owns its name copies and one reference per attachment, and
 * gives both up on disposal.
 */
#include <cstring>

#include "SkeletonRuntime/SkInternal.h"

SkSkin* SkSkin_create(const char* name) {
    SkSkin* skin = SK_NEW(SkSkin);
    skin->name = Sk_strdup(name != nullptr ? name : "");
    return skin;
}

void SkSkin_dispose(SkSkin* skin) {
    if (skin == nullptr) return;
    for (int32_t i = 0; i < skin->entriesCount; ++i) {
        Sk_free(skin->entries[i].name);
        SkAttachment_dispose(skin->entries[i].attachment);
    }
    Sk_free(skin->entries);
    Sk_free(skin->name);
    QX_FREE(skin);
}

namespace {
// The result points into the entries array, so it goes stale once that array grows.
SkSkinEntry* Find(const SkSkin* skin, int32_t slotIndex, const char* name) {
    for (int32_t i = 0; i < skin->entriesCount; ++i) {
        SkSkinEntry* entry = &skin->entries[i];
        if (entry->slotIndex == slotIndex && std::strcmp(entry->name, name) == 0) return entry;
    }
    return nullptr;
}
} // namespace

void SkSkin_setAttachment(SkSkin* skin, int32_t slotIndex, const char* name, SkAttachment* attachment) {
    // Counted before the old attachment is disposed, so setting the same one again cannot drop its
    // last reference.
    ++attachment->refCount;
    if (SkSkinEntry* entry = Find(skin, slotIndex, name)) {
        SkAttachment_dispose(entry->attachment);
        entry->attachment = attachment;
        return;
    }
    Sk_grow(reinterpret_cast<void**>(&skin->entries), &skin->entriesCapacity, skin->entriesCount + 1,
            sizeof(SkSkinEntry));
    skin->entries[skin->entriesCount++] = {slotIndex, Sk_strdup(name), attachment};
}

SkAttachment* SkSkin_getAttachment(const SkSkin* skin, int32_t slotIndex, const char* name) {
    if (skin == nullptr || name == nullptr) return nullptr;
    const SkSkinEntry* entry = Find(skin, slotIndex, name);
    return entry != nullptr ? entry->attachment : nullptr;
}

// On a shared slot and name, the attachment from other wins.
void SkSkin_addSkin(SkSkin* skin, const SkSkin* other) {
    if (other == nullptr || other == skin) return;
    for (int32_t i = 0; i < other->entriesCount; ++i) {
        const SkSkinEntry& entry = other->entries[i];
        SkSkin_setAttachment(skin, entry.slotIndex, entry.name, entry.attachment);
    }
}
