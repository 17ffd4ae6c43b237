// An instance's save record: the packed layout and its offsets, the recomputed box, what a load keeps
// of the loading instance, variables by id from the slot array and the map, and records that end
// early or claim more than the buffer holds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Code/Code_Runtime.h"
#include "Files/Code/IBuffer_Fields.h"
#include "Files/Instance/Collision_Trees.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "support/ByteFields.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/MemoryBuffer.h"
#include "support/RecordingConsoles.h"
#include "support/ValueMakers.h"

namespace {

// Saves into a buffer that starts at 64 bytes and must grow, since even the smallest record takes
// 188.
std::vector<uint8_t> Saved(CInstance* instance) {
    TestMemoryBuffer buffer(64, BUFFER_GROW, 1);
    instance->SaveToBuffer(&buffer);
    return buffer.Bytes();
}

// Gives the tests a world with one object at index 0, plus blank instances to load into. The
// blanks stand outside the world, so the fixture deletes them itself.
class InstanceSaveTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        // Kept because one test lowers this global to 4; TearDown puts it back so that later tests
        // see the usual count.
        m_savedSlotCount = g_ObjectDefaultSlotCount;
        m_world = new InstanceWorld();
        m_object = m_world->AddObject(0, "obj_saved");
    }
    void TearDown() override {
        // The world goes before the sprites, as its instances can still refer to one by index.
        delete m_world;
        Sprite_FreeAll();
        Collision_ResetTrees();
        g_ObjectDefaultSlotCount = m_savedSlotCount;
        ErrorStateFixture::TearDown();
    }
    // A fresh instance, as the room code makes one to load into.
    CInstance* Blank() {
        // Id 0 and object index -1 match no record saved here, so the right values after a load
        // can only have come from the bytes.
        CInstance* instance = new CInstance(0.0f, 0.0f, 0, -1, false);
        m_blanks.push_back(instance);
        return instance;
    }
    // Runs one load over a copy of the bytes and returns its verdict. With add set, the loaded
    // instance also joins its object's instance list, unless the record says it is deactivated.
    bool Load(CInstance* into, const std::vector<uint8_t>& bytes, bool add) {
        TestMemoryBuffer* buffer = TestMemoryBuffer::FromBytes(bytes);
        const bool ok = into->LoadFromBuffer(buffer, add);
        delete buffer;
        return ok;
    }
    // Clearing the vector lets a test call this early, to watch what deleting the blanks does,
    // without the destructor deleting them again.
    void DeleteBlanks() {
        for (CInstance* i : m_blanks) delete i;
        m_blanks.clear();
    }

    InstanceWorld* m_world = nullptr;
    CObject* m_object = nullptr;
    std::vector<CInstance*> m_blanks;
    int32_t m_savedSlotCount = 0;

public:
    ~InstanceSaveTest() override { DeleteBlanks(); }
};

// Pins the byte offsets of the record. The int at 176 says whether a path block follows, and
// everything after it shifts when one does, so a changed field size or order shows up here.
TEST_F(InstanceSaveTest, TheRecordIsPackedWithThePathBlockOnlyWhenThereIsOne) {
    CInstance* plain = m_world->AddInstance(m_object, 100010);
    plain->m_x = 12.5f;
    plain->m_layerId = 7;
    plain->m_alarms[11] = 30;
    // With the dirty bit clear, the save takes the box as it stands instead of recomputing it.
    plain->m_instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    std::vector<uint8_t> bytes = Saved(plain);
    EXPECT_EQ(FieldAt<int32_t>(bytes, 0), 100010);
    EXPECT_EQ(FieldAt<int32_t>(bytes, 8), 0) << "object_index";
    EXPECT_EQ(FieldAt<float>(bytes, 52), 12.5f) << "x";
    // Twelve alarms of 4 bytes start at 128, so alarm 11 lies at 172 and the path marker follows
    // directly at 176.
    EXPECT_EQ(FieldAt<int32_t>(bytes, 128 + 11 * 4), 30) << "alarm 11";
    EXPECT_EQ(FieldAt<int32_t>(bytes, 176), 0) << "no path block";
    EXPECT_EQ(FieldAt<int32_t>(bytes, 180), 7) << "layer id";
    EXPECT_EQ(FieldAt<int32_t>(bytes, 184), 0) << "no variables";
    // Without a path block the variable count at 184 is the last field, and 184 + 4 gives 188.
    EXPECT_EQ(bytes.size(), 188u);

    CInstance* following = m_world->AddInstance(m_object, 100011);
    // Asking for the path data is what gives the instance its block; the plain instance above
    // never asked and saved a 0.
    following->PathTimeline()->pathIndex = 4;
    following->PathTimeline()->timelineSpeed = 2.0f;
    following->m_layerId = 9;
    following->m_instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    bytes = Saved(following);
    EXPECT_EQ(FieldAt<int32_t>(bytes, 176), 1);
    EXPECT_EQ(FieldAt<int32_t>(bytes, 180), 4) << "path_index";
    // The path block runs from 180 to 232, 52 bytes with timeline_speed last, which pushes the
    // layer id from 180 to 232.
    EXPECT_EQ(FieldAt<float>(bytes, 228), 2.0f) << "timeline_speed";
    EXPECT_EQ(FieldAt<int32_t>(bytes, 232), 9) << "layer id";
}

// The box is saved as left, right, top, bottom, so right comes before top. A stale box has to be
// refreshed before anything is written, because the flag word at 4 precedes the box at 104.
TEST_F(InstanceSaveTest, TheBoxIsSavedLeftRightTopBottomAndRecomputedWhenOutOfDate) {
    const int32_t spriteIndex = Sprite_AddEmpty();
    CSprite* sprite = Sprite_Get(spriteIndex);
    sprite->m_width = 8;
    sprite->m_height = 4;
    // Right and bottom name the last pixel inside the box: 7 for a width of 8, and 3 for a height
    // of 4.
    sprite->m_bboxRight = 7.0f;
    sprite->m_bboxBottom = 3.0f;
    sprite->m_frameCount = 1;
    sprite->m_maskKind = SPRITE_MASK_RECTANGLE;
    CInstance* instance = m_world->AddInstance(m_object, 100012);
    instance->m_spriteIndex = spriteIndex;
    instance->m_x = 10.0f;
    instance->m_y = 20.0f;
    // A stale box the instance's position no longer gives.
    instance->m_bboxLeft = instance->m_bboxTop = -500.0f;
    instance->m_bboxRight = instance->m_bboxBottom = -400.0f;
    instance->m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    const std::vector<uint8_t> bytes = Saved(instance);
    // Saving changes the instance itself: its box is refreshed and its dirty bit cleared.
    EXPECT_EQ(instance->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
    EXPECT_EQ(FieldAt<float>(bytes, 104), instance->m_bboxLeft);
    EXPECT_EQ(FieldAt<float>(bytes, 108), instance->m_bboxRight);
    EXPECT_EQ(FieldAt<float>(bytes, 112), instance->m_bboxTop);
    EXPECT_EQ(FieldAt<float>(bytes, 116), instance->m_bboxBottom);
    EXPECT_EQ(FieldAt<float>(bytes, 104), 10.0f);
    // The far edges lie one past the last pixel: 10 + 7 + 1 = 18 across, and 20 + 3 + 1 = 24 down.
    EXPECT_EQ(FieldAt<float>(bytes, 108), 18.0f);
    EXPECT_EQ(FieldAt<float>(bytes, 112), 20.0f);
    EXPECT_EQ(FieldAt<float>(bytes, 116), 24.0f);
    EXPECT_EQ(FieldAt<uint32_t>(bytes, 4) & INSTANCE_FLAG_BBOX_DIRTY, 0u)
        << "the flag word saved is the refreshed one";
}

TEST_F(InstanceSaveTest, ALoadRestoresTheFieldsAndTheFlagWordButNotTheListMembership) {
    CInstance* source = m_world->AddInstance(m_object, 100013);
    source->m_x = 3.0f;
    source->m_y = 4.0f;
    source->m_imageAngle = 45.0f;
    source->m_imageBlend = 0x123456;
    source->m_depth = -20.0f;
    source->m_alarms[0] = 5;
    source->m_instanceFlags &= ~(INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_BBOX_DIRTY);
    // Solid and created are state that a load must restore. The on-layer and in-tree bits record
    // where the saved instance was held, which says nothing about the one being loaded.
    source->m_instanceFlags |= INSTANCE_FLAG_SOLID | INSTANCE_FLAG_CREATED | INSTANCE_FLAG_ON_LAYER |
                               INSTANCE_FLAG_IN_COLLISION_TREE;
    CInstancePathTimeline* path = source->PathTimeline();
    path->pathIndex = 2;
    path->pathPosition = 0.25f;
    path->timelineIndex = 6;
    const std::vector<uint8_t> bytes = Saved(source);

    CInstance* into = Blank();
    into->m_instanceFlags |= INSTANCE_FLAG_ON_LAYER;
    ASSERT_TRUE(Load(into, bytes, true));
    EXPECT_EQ(into->m_id, 100013);
    EXPECT_EQ(into->m_objectIndex, 0);
    // The record holds only the object's index; the load finds the object from it.
    EXPECT_EQ(into->m_pObject, m_object);
    EXPECT_EQ(into->m_x, 3.0f);
    EXPECT_EQ(into->m_y, 4.0f);
    EXPECT_EQ(into->m_imageAngle, 45.0f);
    EXPECT_EQ(into->m_imageBlend, 0x123456);
    EXPECT_EQ(into->m_depth, -20.0f) << "the saved depth, not the object's";
    EXPECT_EQ(into->m_alarms[0], 5);
    EXPECT_EQ(into->m_frameCountSeen, -1.0f);
    EXPECT_EQ(into->m_instanceFlags & INSTANCE_FLAG_VISIBLE, 0u);
    EXPECT_NE(into->m_instanceFlags & INSTANCE_FLAG_SOLID, 0u) << "kept from the save, not from the object";
    EXPECT_NE(into->m_instanceFlags & INSTANCE_FLAG_CREATED, 0u);
    EXPECT_NE(into->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u) << "the loading instance's bit";
    EXPECT_EQ(into->m_instanceFlags & INSTANCE_FLAG_IN_COLLISION_TREE, 0u)
        << "not in a tree yet: the rebuild after a load must take it in";
    ASSERT_NE(into->m_pPathTimeline, nullptr);
    EXPECT_EQ(into->m_pPathTimeline->pathIndex, 2);
    EXPECT_EQ(into->m_pPathTimeline->pathPosition, 0.25f);
    EXPECT_EQ(into->m_pPathTimeline->timelineIndex, 6);
    // One is the source, which the world added, and the other is the loaded instance.
    EXPECT_EQ(m_object->m_instances.m_count, 2) << "joined the object's list with add";

    // The on-layer bit follows the loading instance either way.
    CInstance* off = Blank();
    // The same bytes, with the on-layer bit set in them, go into an instance without that bit, so
    // the result shows which side decides.
    ASSERT_TRUE(Load(off, bytes, false));
    EXPECT_EQ(off->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
    EXPECT_EQ(m_object->m_instances.m_count, 2) << "no list without add";
}

TEST_F(InstanceSaveTest, ADeactivatedRecordJoinsNoListAndAPathPositionBeyondOneIsClamped) {
    CInstance* source = m_world->AddInstance(m_object, 100014);
    // Only the flag is set and the source stays on its object's list, so the check below compares
    // with the count just before the load.
    source->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    source->m_instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    source->PathTimeline()->pathPosition = 0.5f;
    std::vector<uint8_t> bytes = Saved(source);
    // 1.5 and -2 cannot be made by the runner; a file can hold them.
    const float beyond = 1.5f, below = -2.0f;
    // The path block starts at 180 with the index, so the position is at 184 and the previous
    // position at 188.
    memcpy(bytes.data() + 184, &beyond, 4);
    memcpy(bytes.data() + 188, &below, 4);
    const int32_t before = m_object->m_instances.m_count;
    CInstance* into = Blank();
    // Loaded with add set, so it is the deactivated bit in the record that keeps the instance off
    // the list.
    ASSERT_TRUE(Load(into, bytes, true));
    EXPECT_EQ(m_object->m_instances.m_count, before);
    EXPECT_NE(into->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED, 0u);
    // Both ends of the range 0 to 1 are held: 1.5 comes back as 1, and -2 as 0.
    EXPECT_EQ(into->m_pPathTimeline->pathPosition, 1.0f);
    EXPECT_EQ(into->m_pPathTimeline->pathPositionPrevious, 0.0f);
}

TEST_F(InstanceSaveTest, VariablesGoByIdFromTheSlotArrayAndTheMap) {
    // Set before the instances are made, because an instance gets its slot array when it is
    // created.
    g_ObjectDefaultSlotCount = 4; // ids 0-3 live in a slot array, the rest in the map
    CInstance* source = m_world->AddInstance(m_object, 100015);
    ASSERT_NE(source->m_pSlots, nullptr);
    RValue real = Real(2.5), text = Str("saved text"), inSlot = Int32(-7);
    RValue items = Undefined();
    RValue first = Real(1.0), second = Str("two");
    items.pArray = Array_Create();
    items.kind = VALUE_ARRAY;
    items.flags = 0;
    RValue_SetIndexed(&items, &first, nullptr, 0);
    RValue_SetIndexed(&items, &second, nullptr, 1);
    // Id 2 is below 4 and lands in the slot array; 40, 41 and 42 land in the map.
    source->SetRValueById(2, &inSlot, 0);
    source->SetRValueById(40, &real, 0);
    source->SetRValueById(41, &text, 0);
    source->SetRValueById(42, &items, 0);
    // The local text and array are released before the save, so the record must be written from
    // what the source itself holds. The other values are plain numbers with nothing to release.
    RValue_Free(&text);
    RValue_Free(&second);
    RValue_Free(&items);
    source->m_instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    const std::vector<uint8_t> bytes = Saved(source);
    // Slots 0, 1 and 3 were never set and are not counted, so the count is 1 + 3.
    EXPECT_EQ(FieldAt<int32_t>(bytes, 184), 4) << "the slot-array variable and the three in the map";

    CInstance* into = Blank();
    ASSERT_TRUE(Load(into, bytes, false));
    const RValue* slot = into->GetOrCreateSlotById(2);
    // The kind is saved along with the value: an int32 comes back as an int32, not as a real.
    ASSERT_EQ(RValue_Kind(slot), VALUE_INT32);
    EXPECT_EQ(slot->v32, -7);
    EXPECT_EQ(into->GetOrCreateSlotById(40)->val, 2.5);
    EXPECT_STREQ(RValue_StringText(into->GetOrCreateSlotById(41)), "saved text");
    const RValue* array = into->GetOrCreateSlotById(42);
    ASSERT_EQ(RValue_Kind(array), VALUE_ARRAY);
    // Array entries are saved with their own kinds too, so a number and a string can share one
    // array.
    ASSERT_EQ(array->pArray->m_length, 2);
    EXPECT_EQ(array->pArray->m_pItems[0].val, 1.0);
    EXPECT_STREQ(RValue_StringText(&array->pArray->m_pItems[1]), "two");
    EXPECT_EQ(RValue_Kind(into->GetOrCreateSlotById(1)), VALUE_UNSET) << "unset slots are not saved";
}

// Each case spoils one thing in a good record. The load must return false and write a console line
// naming the trouble, and must leave nothing behind once the instance is discarded.
TEST_F(InstanceSaveTest, ADamagedRecordIsRefusedWithALine) {
    CInstance* source = m_world->AddInstance(m_object, 100016);
    RValue real = Real(8.0);
    source->SetRValueById(40, &real, 0);
    source->m_instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    const std::vector<uint8_t> whole = Saved(source);
    // One real variable adds its id at 188, its kind at 192 and an 8-byte value at 196, which
    // makes 204 bytes.
    ASSERT_EQ(whole.size(), 188u + 4 + 4 + 8);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* line;
    };
    // Works on a copy with one 4-byte field overwritten, so the cases do not affect one another.
    auto with = [&](size_t offset, int32_t value) {
        std::vector<uint8_t> b = whole;
        memcpy(b.data() + offset, &value, 4);
        return b;
    };
    // The cuts fall at 60, inside the fixed fields, at 184, just before the count, and at 200,
    // halfway through the 8-byte value. A count of 1000000 is refused because only 16 bytes follow
    // it.
    const std::vector<Case> cases = {
        {"cut in the fields", std::vector<uint8_t>(whole.begin(), whole.begin() + 60), "it ends early"},
        {"cut before the count", std::vector<uint8_t>(whole.begin(), whole.begin() + 184), "it ends early"},
        {"cut in a value", std::vector<uint8_t>(whole.begin(), whole.end() - 4),
         "a variable's value cannot be read"},
        {"a negative count", with(184, -1), "its variable count is out of range"},
        {"a count beyond the bytes", with(184, 1000000), "its variable count is out of range"},
        {"a negative id", with(188, -5), "a variable id is out of range"},
        {"an unknown value kind", with(192, 99), "a variable's value cannot be read"},
    };
    for (const Case& c : cases) {
        // New consoles for each case, so that a line from an earlier one cannot satisfy the
        // search.
        RecordingConsoles consoles;
        CInstance* into = Blank();
        // Loading with add set lets a record that fails late, such as in its variables, reach the
        // object's list first.
        EXPECT_FALSE(Load(into, c.bytes, true)) << c.what;
        EXPECT_NE(consoles.Text().find(c.line), std::string::npos) << c.what << ": " << consoles.Text();
    }
    // Deleted here rather than at the end, since the count below must show that only the source
    // remains on the list.
    DeleteBlanks();
    EXPECT_EQ(m_object->m_instances.m_count, 1)
        << "a refused instance leaves its object's list when discarded";
    // The smallest record, with no path and no variables, loads.
    CInstance* bare = m_world->AddInstance(m_object, 100017);
    bare->m_instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    EXPECT_TRUE(Load(Blank(), Saved(bare), false));
}

} // namespace
