#include <gtest/gtest.h>

#include <vector>

#include "Files/Code/Error.h"
#include "Files/IO/IO_Events.h"
#include "Files/Instance/InstanceCalls.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Hooks.h"
#include "Files/Run/Run_Passes.h"
#include "Files/Sprite/Sprite_Main.h"
#include "support/InstanceWorld.h"

namespace {

// Each test starts from the runtime's tables and leaves them so.
class RunHooksTest : public ::testing::Test {
protected:
    void SetUp() override { Run_InstallHooks(); }
    void TearDown() override {
        Sprite_FreeAll();
        Run_InstallHooks();
    }
};

std::vector<CInstance*> InstancesOf(int32_t objectIndex) {
    std::vector<CInstance*> seen;
    Instance_ForEachOfObject(
        objectIndex,
        [](CInstance* i, void* out) { static_cast<std::vector<CInstance*>*>(out)->push_back(i); }, &seen);
    return seen;
}

TEST_F(RunHooksTest, TheInstanceCallsReadTheRoomAndTheObjectTable) {
    {
        InstanceWorld world;
        CObject* parent = world.AddObject(1, "obj_enemy");
        CObject* child = world.AddObject(2, "obj_boss", parent);
        CInstance* a = world.AddInstance(parent, 100001);
        CInstance* b = world.AddInstance(child, 100002);
        CInstance* pending = world.AddInstance(nullptr, 100003, 0, false, false);
        pending->m_objectIndex = 2; // not linked to its object yet

        EXPECT_EQ(Instance_FirstActive(), world.m_room.m_pActiveFirst);
        EXPECT_NE(Instance_FirstActive(), nullptr);
        EXPECT_EQ(InstancesOf(1), std::vector<CInstance*>{a});
        EXPECT_EQ(InstancesOf(2), std::vector<CInstance*>{b});
        EXPECT_TRUE(InstancesOf(7).empty());

        const struct {
            CInstance* instance;
            int32_t object;
            bool is;
        } cases[] = {
            {a, 1, true}, {a, 2, false}, {b, 1, true}, {b, 2, true}, {pending, 1, true}, {pending, 3, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.object);
            EXPECT_EQ(Instance_IsOfObject(c.instance, c.object), c.is);
        }
        EXPECT_STREQ(Instance_ObjectName(2), "obj_boss");
        EXPECT_STREQ(Instance_ObjectName(9), "<undefined>");
    }
    // No current room.
    EXPECT_EQ(Instance_FirstActive(), nullptr);
}

TEST_F(RunHooksTest, TheSpriteShapeComesFromTheSpriteTable) {
    auto* sprite = new CSprite();
    sprite->m_width = 32;
    sprite->m_height = 16;
    sprite->m_xOrigin = 4;
    sprite->m_yOrigin = 3;
    sprite->m_frameCount = 6;
    const int32_t index = Sprite_Add(sprite);
    InstanceSpriteShape shape{};
    ASSERT_TRUE(Instance_SpriteShape(index, &shape));
    EXPECT_EQ(shape.width, 32);
    EXPECT_EQ(shape.height, 16);
    EXPECT_EQ(shape.xOrigin, 4);
    EXPECT_EQ(shape.yOrigin, 3);
    EXPECT_EQ(shape.frameCount, 6);
    EXPECT_FALSE(Instance_SpriteShape(index + 1, &shape));
}

TEST_F(RunHooksTest, InstallingAgainPutsTheRuntimesEntriesBack) {
    g_InstanceCalls = {};
    EXPECT_STREQ(Instance_ObjectName(0), "<undefined>");
    InstanceCalls_InstallRuntime();
    EXPECT_NE(g_InstanceCalls.firstActive, nullptr);
    EXPECT_NE(g_InstanceCalls.forEachOfObject, nullptr);
    EXPECT_NE(g_InstanceCalls.isOfObject, nullptr);
    EXPECT_NE(g_InstanceCalls.objectName, nullptr);
    EXPECT_NE(g_InstanceCalls.spriteShape, nullptr);

    g_IOEventCalls = {};
    Run_InstallHooks();
    EXPECT_EQ(g_IOEventCalls.raiseEventInPass, &Run_RaiseEventInPass);
}

TEST_F(RunHooksTest, TheErrorCallsDescribeTheEventContext) {
    const EventContext saved = g_EventContext;
    const struct {
        EventContext context;
        int32_t kind, actionIndex, step;
        const char* description;
    } cases[] = {
        {{EVENT_TYPE_TIMELINE, 30, 2, 5, -1}, ERROR_EVENT_TIMELINE, 2, 30, "Create Event"},
        {{EVENT_TYPE_ROOM_CREATION, 0, 0, -1, 7}, ERROR_EVENT_ROOM_CREATION, 0, 0, "Create Event"},
        {{2, 3, 1, 9, -1}, ERROR_EVENT_OBJECT, 1, 0, "Alarm Event for alarm 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        g_EventContext = c.context;
        ErrorEventPlace place;
        g_ErrorCalls.describeEvent(&place);
        EXPECT_EQ(place.kind, c.kind);
        EXPECT_EQ(place.actionIndex, c.actionIndex);
        EXPECT_EQ(place.step, c.step);
        EXPECT_STREQ(place.description, c.description);
        // No time line, room or object of those indices exists.
        EXPECT_STREQ(place.name, "<undefined>");
    }
    g_EventContext = saved;
    // Everything but the audio, which is not built yet.
    EXPECT_NE(g_ErrorCalls.beforeModalDialog, nullptr);
    EXPECT_NE(g_ErrorCalls.clearInput, nullptr);
    EXPECT_NE(g_ErrorCalls.showDialog, nullptr);
    EXPECT_EQ(g_ErrorCalls.quitAudio, nullptr);
}

} // namespace
