/*
 * Frees a skeleton's shared data and looks up its bones, slots, skins, events and animations by
 * name. The lookups go through one linear search that takes the first match, so their cost grows
 * with the list. The data owns its elements, and lookups return pointers into it that end with
 * dispose.
 */
#include <cstring>

#include "SkeletonRuntime/SkInternal.h"

// Also takes data from a read that stopped halfway: the counts cover only elements already added,
// and null elements are skipped. Each element's strings go before the element, and the arrays go
// last.
void SkSkeletonData_dispose(SkSkeletonData* data) {
    if (data == nullptr) return;
    for (int32_t i = 0; i < data->bonesCount; ++i) {
        if (data->bones[i] == nullptr) continue;
        Sk_free(data->bones[i]->name);
        QX_FREE(data->bones[i]);
    }
    for (int32_t i = 0; i < data->slotsCount; ++i) {
        SkSlotData* slot = data->slots[i];
        if (slot == nullptr) continue;
        Sk_free(slot->name);
        Sk_free(slot->darkColour);
        Sk_free(slot->attachmentName);
        QX_FREE(slot);
    }
    for (int32_t i = 0; i < data->skinsCount; ++i) SkSkin_dispose(data->skins[i]);
    for (int32_t i = 0; i < data->animationsCount; ++i) SkAnimation_dispose(data->animations[i]);
    // Event keys point at their event data: the animations go first.
    for (int32_t i = 0; i < data->eventsCount; ++i) {
        SkEventData* event = data->events[i];
        if (event == nullptr) continue;
        Sk_free(event->name);
        Sk_free(event->stringValue);
        QX_FREE(event);
    }
    Sk_free(data->bones);
    Sk_free(data->slots);
    Sk_free(data->skins);
    Sk_free(data->animations);
    Sk_free(data->events);
    Sk_free(data->version);
    QX_FREE(data);
}

namespace {
// A null name finds nothing, so a caller can pass an optional field straight in and treat it like
// an unknown name.
template <typename T> T* FindByName(T* const* items, int32_t count, const char* name) {
    if (name == nullptr) return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        if (items[i] != nullptr && std::strcmp(items[i]->name, name) == 0) return items[i];
    }
    return nullptr;
}
} // namespace

SkBoneData* SkSkeletonData_findBone(const SkSkeletonData* data, const char* name) {
    return FindByName(data->bones, data->bonesCount, name);
}

SkSlotData* SkSkeletonData_findSlot(const SkSkeletonData* data, const char* name) {
    return FindByName(data->slots, data->slotsCount, name);
}

// Gives -1 for an unknown or null name, which callers must test before using the result as an
// index.
int32_t SkSkeletonData_findSlotIndex(const SkSkeletonData* data, const char* name) {
    const SkSlotData* slot = SkSkeletonData_findSlot(data, name);
    return slot != nullptr ? slot->index : -1;
}

SkSkin* SkSkeletonData_findSkin(const SkSkeletonData* data, const char* name) {
    return FindByName(data->skins, data->skinsCount, name);
}

SkEventData* SkSkeletonData_findEvent(const SkSkeletonData* data, const char* name) {
    return FindByName(data->events, data->eventsCount, name);
}

SkAnimation* SkSkeletonData_findAnimation(const SkSkeletonData* data, const char* name) {
    return FindByName(data->animations, data->animationsCount, name);
}
