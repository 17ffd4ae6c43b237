/*
 * Gives each test a small collision world and takes it apart again. Setup saves three collision
 * globals, sets their start values and registers one sprite, which the instances from Make share.
 * Teardown works in the opposite direction: instances made by the tested code go first, then
 * layers, trees and sprites, and last the saved globals.
 */
#include "support/CommandWorld.h"

#include <algorithm>

#include "Files/Instance/Collision_Trees.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room_Class.h"
#include "Files/Sprite/Sprite_Main.h"

void CommandWorldTest::SetUp() {
    ErrorStateFixture::SetUp();
    m_savedSkipMask = g_CollisionSkipMask;
    m_savedHoldsAll = g_CollisionTreeHoldsAll;
    m_savedManaged = g_AnyObjectManaged;
    g_CollisionSkipMask = COLLISION_SKIP_MASK_INITIAL;
    g_CollisionTreeHoldsAll = false;
    g_AnyObjectManaged = false;
    Collision_ResetTrees();
    m_sprite = Sprite_AddEmpty();
    CSprite* sprite = Sprite_Get(m_sprite);
    sprite->m_width = sprite->m_height = 10;
    // The right and bottom edges name the last pixel inside the sprite: 10 - 1 = 9.
    sprite->m_bboxRight = sprite->m_bboxBottom = 9.0f;
    sprite->m_frameCount = 1;
    sprite->m_maskKind = SPRITE_MASK_RECTANGLE;
}

void CommandWorldTest::TearDown() {
    // Instances the commands made belong to the room: they go with their layers before the world does.
    std::vector<CInstance*> made;
    // Gathers from the active and the inactive list before removing anything, since removal
    // changes the m_pRoomNext links this loop follows. Instances the world owns are left to it.
    for (CRoom* room = &m_world.m_room; CInstance* first : {room->m_pActiveFirst, room->m_pInactiveFirst})
        for (CInstance* i = first; i != nullptr; i = i->m_pRoomNext)
            if (!m_world.Owns(i)) made.push_back(i);
    for (CInstance* i : made) {
        Instance_RemoveFromLists(i);
        m_world.m_room.RemoveInstance(i, true, true, false);
    }
    m_world.m_room.ClearLayers();
    Collision_ResetTrees();
    Sprite_FreeAll();
    g_CollisionSkipMask = m_savedSkipMask;
    g_CollisionTreeHoldsAll = m_savedHoldsAll;
    g_AnyObjectManaged = m_savedManaged;
    ErrorStateFixture::TearDown();
}

CObject* CommandWorldTest::Object(int32_t index, CObject* parent, uint32_t flags) {
    return m_world.AddObject(index, "obj", parent, COBJECT_FLAG_COLLISIONS_ENABLED | flags);
}

CInstance* CommandWorldTest::Make(CObject* object, int32_t id, float x, float y, uint32_t flags) {
    CInstance* instance = m_world.AddInstance(object, id, flags | INSTANCE_FLAG_CREATED);
    instance->m_spriteIndex = m_sprite;
    instance->m_x = x + 1; // so that SetPosition sees a change
    instance->m_y = y;
    instance->SetPosition(x, y);
    // The previous position equals the current one, so the instance starts as if it had not moved.
    instance->m_xprevious = x;
    instance->m_yprevious = y;
    instance->ComputeBoundingBox(true);
    return instance;
}

std::vector<int32_t> CommandWorldTest::Ids(const std::vector<CInstance*>& instances) {
    std::vector<int32_t> ids;
    for (const CInstance* i : instances) ids.push_back(i->m_id);
    // Sorting lets a test compare ids without depending on the order in which instances were
    // found.
    std::sort(ids.begin(), ids.end());
    return ids;
}
