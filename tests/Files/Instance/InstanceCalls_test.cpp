#include <gtest/gtest.h>

#include <vector>

#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceCalls.h"

namespace {

// Each test sets the table it needs and gets the one it found back afterwards.
class InstanceCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = g_InstanceCalls;
        g_InstanceCalls = {};
        m_instance = new CInstance(10.0f, 20.0f, 100001, 3, false);
    }
    void TearDown() override {
        delete m_instance;
        g_InstanceCalls = m_saved;
    }

    CInstance* m_instance = nullptr;

private:
    InstanceCalls m_saved{};
};

TEST_F(InstanceCallsTest, WithoutTheTablesThereIsNoRoomNoObjectAndNoSprite) {
    EXPECT_EQ(Instance_FirstActive(), nullptr);
    int visits = 0;
    Instance_ForEachOfObject(
        3, [](CInstance*, void* count) { ++*static_cast<int*>(count); }, &visits);
    EXPECT_EQ(visits, 0);
    EXPECT_TRUE(Instance_IsOfObject(m_instance, 3));
    EXPECT_FALSE(Instance_IsOfObject(m_instance, 4));
    EXPECT_STREQ(Instance_ObjectName(3), "<undefined>");
    InstanceSpriteShape shape{};
    EXPECT_FALSE(Instance_SpriteShape(0, &shape));
    EXPECT_FALSE(Instance_RoomExists());
    EXPECT_EQ(Instance_FirstActiveOfObject(3), nullptr);
    EXPECT_EQ(Instance_FirstActiveOfHeir(3), nullptr);
    InstanceObjectInfo object{"untouched", true};
    EXPECT_FALSE(Instance_ObjectOf(m_instance, &object));
    EXPECT_FALSE(Instance_ObjectInfo(3, &object));
    const CObjectInstanceList* list = nullptr;
    EXPECT_FALSE(Instance_ObjectWithChildren(3, &list));
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(Instance_FirstInactive(), nullptr);
    EXPECT_TRUE(Instance_ObjectIsOrInherits(3, 3));
    EXPECT_FALSE(Instance_ObjectIsOrInherits(4, 3));

    // An instance without a sprite has no images and a bounding box that is its position.
    m_instance->SetSpriteIndex(0);
    EXPECT_EQ(m_instance->GetImageNumber(), 0.0f);
    m_instance->ComputeBoundingBox(false);
    EXPECT_EQ(m_instance->m_bboxLeft, 10.0f);
    EXPECT_EQ(m_instance->m_bboxRight, 10.0f);
    EXPECT_EQ(m_instance->m_bboxTop, 20.0f);
    EXPECT_EQ(m_instance->m_bboxBottom, 20.0f);
}

// Stand-ins that answer for sprite 5 (and its mask 6) only and record what they were asked.
std::vector<int32_t> g_asked;
bool ShapeOf(int32_t index, InstanceSpriteShape* out) {
    g_asked.push_back(index);
    if (index == 5) *out = {8, 4, 2, 1, 7};
    if (index == 6) *out = {2, 2, 0, 0, 1};
    return index == 5 || index == 6;
}

// The image count reads the sprite through the table; the bounding box reads the sprite table itself
// (Instance_Collision_test).
TEST_F(InstanceCallsTest, AnInstanceReadsItsSpriteThroughTheTable) {
    g_asked.clear();
    g_InstanceCalls.spriteShape = &ShapeOf;
    m_instance->SetSpriteIndex(5);
    EXPECT_EQ(m_instance->GetImageNumber(), 7.0f);
    EXPECT_EQ(g_asked.back(), 5);
}

} // namespace

namespace {

QxObjectBase* const kRootA = reinterpret_cast<QxObjectBase*>(uintptr_t(0x100));
QxObjectBase* const kRootC = reinterpret_cast<QxObjectBase*>(uintptr_t(0x300));

bool TwoRoots(QxObjectBase* instances[3]) {
    instances[0] = kRootA;
    instances[1] = nullptr;
    instances[2] = kRootC;
    return true;
}

float DepthOf() {
    return -42.5f;
}

TEST_F(InstanceCallsTest, RoomRootsAndDrawDepthComeThroughTheTableOrHaveTheirDefaults) {
    // Without the tables: no current room (nothing stored) and the depth before anything sets it.
    QxObjectBase* roots[3] = {kRootC, kRootC, kRootC};
    EXPECT_FALSE(Instance_RoomCollectorRoots(roots));
    EXPECT_EQ(roots[0], kRootC);
    EXPECT_EQ(Instance_DrawDepth(), 0.0f);
    EXPECT_EQ(Tile_GetDepthOrDefault(nullptr), 0.0f);

    g_InstanceCalls.roomCollectorRoots = &TwoRoots;
    g_InstanceCalls.drawDepth = &DepthOf;
    EXPECT_TRUE(Instance_RoomCollectorRoots(roots));
    EXPECT_EQ(roots[0], kRootA);
    EXPECT_EQ(roots[1], nullptr);
    EXPECT_EQ(roots[2], kRootC);
    EXPECT_EQ(Instance_DrawDepth(), -42.5f);
    // Anything but an instance draws at the current depth; an instance at its own.
    EXPECT_EQ(Tile_GetDepthOrDefault(nullptr), -42.5f);
    m_instance->m_depth = 7.0f;
    EXPECT_EQ(Tile_GetDepthOrDefault(m_instance), 7.0f);
}

} // namespace
