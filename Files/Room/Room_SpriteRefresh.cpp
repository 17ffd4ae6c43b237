// The bounding-box refresh after a sprite's images, origin or box changed: the instances showing it
// compute their boxes again before their next collision test.
#include "Files/Instance/Instance.h"
#include "Files/Room/Room.h"

namespace {

void MarkList(CInstance* first, int32_t sprite) {
    for (CInstance* instance = first; instance != nullptr;) {
        // The next link is read first: nothing here unlinks, but the walk stays safe if that changes.
        CInstance* next = instance->m_pRoomNext;
        if (instance->MaskSpriteIndex() == sprite) instance->MarkMoved();
        instance = next;
    }
}

} // namespace

void Instances_RefreshBBoxForSprite(int32_t sprite) {
    if (CurrentRoom == nullptr) return;
    MarkList(CurrentRoom->m_pActiveFirst, sprite);
    MarkList(CurrentRoom->m_pInactiveFirst, sprite);
}
