// The bounding-box refresh after a sprite changed: every instance of the current room, active or
// deactivated, whose collision sprite (its mask, else its sprite) is that sprite gets a box to compute.
#include <gtest/gtest.h>

#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceCalls.h"
#include "Files/Room/Room.h"
#include "support/InstanceWorld.h"

namespace {

TEST(RoomSpriteRefresh, MarksTheInstancesWhoseCollisionSpriteItIsInBothLists) {
    InstanceWorld world;
    CObject* object = world.AddObject(0, "o");
    struct Case {
        int32_t sprite, mask;
        bool deactivated;
        bool marked;
    } cases[] = {
        {4, -1, false, true},  // its sprite
        {4, -1, true, true},   // deactivated, its sprite
        {7, 4, false, true},   // its mask
        {4, 7, false, false},  // the mask wins over the sprite
        {5, -1, false, false}, // another sprite
    };
    std::vector<CInstance*> instances;
    int32_t id = 100001;
    for (const Case& c : cases) {
        CInstance* i = world.AddInstance(object, id++, 0, true, !c.deactivated);
        i->m_spriteIndex = c.sprite;
        i->m_maskIndex = c.mask;
        if (c.deactivated) {
            i->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
            world.m_room.AppendInactive(i);
        }
        i->m_instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
        instances.push_back(i);
    }
    Instances_RefreshBBoxForSprite(4);
    for (size_t k = 0; k < instances.size(); ++k)
        EXPECT_EQ((instances[k]->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0, cases[k].marked) << k;
    for (CInstance* i : instances) {
        if ((i->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0) world.m_room.UnlinkInactiveInstance(i);
    }
}

} // namespace
