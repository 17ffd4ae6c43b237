// The step and alarm passes: only objects that have the event, in object order, each object's
// instances in the order they joined it, flagged instances and instances made during the pass passed
// over, alarms counting down to their event.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Table.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Passes.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Room/Room_Camera.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Script/Script_Main.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"

namespace run_passes_test {

std::vector<std::string> g_events;    // "<type>/<subtype> <id>", in dispatch order
InstanceWorld* g_world = nullptr;     // where events make instances
CObject* g_makeOf = nullptr;          // a Step event of 100001 makes an instance of this object
bool g_destroyNextInStep = false;     // a Step event of 100001 flags 100002 destroyed

void OnEvent(CInstance* self, CInstance*) {
    g_events.push_back(std::to_string(g_EventContext.type) + "/" + std::to_string(g_EventContext.subtype) + " " +
                       std::to_string(self->m_id));
    if (g_EventContext.type != EVENT_TYPE_STEP || self->m_id != 100001) return;
    if (g_makeOf != nullptr) {
        g_world->AddInstance(g_makeOf, 100900, INSTANCE_FLAG_CREATED);
        g_makeOf = nullptr;
    }
    if (g_destroyNextInStep) InstanceIdMap_Find(100002)->m_instanceFlags |= INSTANCE_FLAG_DELETED;
}

ScriptFunction Body(void (*f)(CInstance*, CInstance*)) {
    return reinterpret_cast<ScriptFunction>(reinterpret_cast<void (*)()>(f));
}

class PassesTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        g_events.clear();
        g_world = &m_world;
        g_makeOf = nullptr;
        g_destroyNextInStep = false;
        Code_SetCompiledFunctions(m_table, 1);
        m_code = new CCode(0, 0);
        // Object 2 is entered first, but passes go by object index; object 1 has no Step event.
        m_second = m_world.AddObject(2, "obj_second");
        m_first = m_world.AddObject(0, "obj_first");
        m_without = m_world.AddObject(1, "obj_without");
        for (CObject* o : {m_first, m_second}) {
            o->SetEventCode(EVENT_TYPE_STEP, 0, m_code);
            o->SetEventCode(EVENT_TYPE_STEP, 2, m_code);
        }
        m_first->SetEventCode(EVENT_TYPE_ALARM, 0, m_code);
        m_first->SetEventCode(EVENT_TYPE_ALARM, 11, m_code);
        ObjectLists_Init(); // as at game start
    }
    void TearDown() override {
        delete m_code;
        Code_SetCompiledFunctions(nullptr, 0);
        g_world = nullptr;
        ErrorStateFixture::TearDown();
    }
    CInstance* Add(CObject* object, int32_t id, uint32_t flags = 0) {
        return m_world.AddInstance(object, id, INSTANCE_FLAG_CREATED | flags);
    }

    const CompiledFunctionRecord m_table[1] = {{"mvl_Object_obj_Step", Body(OnEvent), nullptr}};
    CCode* m_code = nullptr;
    InstanceWorld m_world;
    CObject* m_first = nullptr;
    CObject* m_second = nullptr;
    CObject* m_without = nullptr;
};

TEST_F(PassesTest, AStepPassGoesByObjectThenByInstanceAndPassesOverFlaggedOnes) {
    Add(m_second, 100005);
    Add(m_first, 100001);
    Add(m_without, 100003);
    Add(m_first, 100002);
    Add(m_first, 100004, INSTANCE_FLAG_DEACTIVATED);
    Add(m_second, 100006, INSTANCE_FLAG_DEFERRED_DESTROY);
    Run_StepPass(2);
    const std::vector<std::string> expected = {"3/2 100001", "3/2 100002", "3/2 100005"};
    EXPECT_EQ(g_events, expected);
}

TEST_F(PassesTest, InstancesMadeOrDestroyedByAStepEventAreLeftAloneForTheRestOfThePass) {
    Add(m_first, 100001);
    Add(m_first, 100002);
    Add(m_second, 100005);
    g_makeOf = m_second; // joins obj_second's list, which the pass has not reached yet
    g_destroyNextInStep = true;
    Run_StepPass(0);
    const std::vector<std::string> first = {"3/0 100001", "3/0 100005"};
    EXPECT_EQ(g_events, first);
    // The next pass takes the new instance; the destroyed one stays flagged and passed over.
    g_events.clear();
    g_destroyNextInStep = false;
    Run_StepPass(0);
    const std::vector<std::string> second = {"3/0 100001", "3/0 100005", "3/0 100900"};
    EXPECT_EQ(g_events, second);
}

TEST_F(PassesTest, AlarmsCountDownAndFireOnReachingZero) {
    // alarm 0 of obj_first: from 1 it fires; set to 0 it turns off silently; -1 stays off; 3 counts.
    const int32_t starts[] = {1, 0, -1, 3};
    const int32_t ends[] = {0, -1, -1, 2};
    std::vector<CInstance*> instances;
    for (int32_t i = 0; i < 4; ++i) {
        CInstance* instance = Add(m_first, 100001 + i);
        instance->SetAlarm(0, starts[i]);
        instances.push_back(instance);
    }
    // obj_second has no Alarm 0 event: its alarm never counts down.
    CInstance* idle = Add(m_second, 100010);
    idle->SetAlarm(0, 1);
    // Alarm 11 fires after alarm 0 in the same pass.
    instances[3]->SetAlarm(11, 1);
    Run_AlarmPass();
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(instances[i]->GetAlarm(0), ends[i]) << i;
    EXPECT_EQ(idle->GetAlarm(0), 1);
    const std::vector<std::string> expected = {"2/0 100001", "2/11 100004"};
    EXPECT_EQ(g_events, expected);
}

TEST_F(PassesTest, OutsideRoomComesOncePerExcursionAndIntersectBoundaryEveryStepOutside) {
    m_world.m_room.m_width = 100;
    m_world.m_room.m_height = 80;
    for (int32_t subtype : {0, 1}) m_first->SetEventCode(EVENT_TYPE_OTHER, subtype, m_code);
    ObjectLists_Init();
    // Without a sprite or mask the position is tested.
    CInstance* walker = Add(m_first, 100001);
    struct Step {
        float x, y;
        std::vector<std::string> events;
    };
    const Step steps[] = {
        {50.0f, 80.0f, {}}, // on the edge is inside
        {150.0f, 50.0f, {"7/0 100001", "7/1 100001"}},
        {160.0f, 50.0f, {"7/1 100001"}},
        {50.0f, 50.0f, {}},
        {50.0f, -0.5f, {"7/0 100001", "7/1 100001"}},
    };
    for (const Step& step : steps) {
        g_events.clear();
        walker->m_x = step.x;
        walker->m_y = step.y;
        Run_BoundaryPass();
        EXPECT_EQ(g_events, step.events) << step.x << "," << step.y;
    }
    // Instances marked 0x2000000 are passed over by these passes.
    g_events.clear();
    walker->m_instanceFlags |= 0x2000000;
    walker->m_x = 500.0f;
    Run_BoundaryPass();
    EXPECT_TRUE(g_events.empty());
}

TEST_F(PassesTest, ViewsWithoutCamerasTestAgainstAnEmptyBoxOnlyWhenEnabledAndVisible) {
    m_first->SetEventCode(EVENT_TYPE_OTHER, 40, m_code);
    m_first->SetEventCode(EVENT_TYPE_OTHER, 42, m_code);
    ObjectLists_Init();
    CInstance* away = Add(m_first, 100001);
    away->m_x = 5.0f;
    Add(m_first, 100002); // at (0, 0): on the empty box, not outside it
    m_world.m_room.m_views[0].visible = true;
    Run_BoundaryPass();
    EXPECT_TRUE(g_events.empty()) << "views are off";
    m_world.m_room.m_viewsEnabled = true;
    Run_BoundaryPass();
    EXPECT_EQ(g_events, std::vector<std::string>{"7/40 100001"});
}

// A view whose camera is turned by 45 degrees shows a diamond: what lies in the corners of its box is
// outside it, and a box crossing a diamond edge is on its border.
TEST_F(PassesTest, ATurnedCamerasQuadDecidesOutsideViewAndBoundaryView) {
    m_first->SetEventCode(EVENT_TYPE_OTHER, 40, m_code);
    m_first->SetEventCode(EVENT_TYPE_OTHER, 50, m_code);
    ObjectLists_Init();
    CCamera* camera = g_CameraManager.CreateCamera();
    ASSERT_NE(camera, nullptr);
    CCamera::SetViewRect(camera, 0.0f, 0.0f, 100.0f, 100.0f, 45.0f);
    RoomView& view = m_world.m_room.m_views[0];
    view.visible = true;
    view.cameraId = camera->GetID();
    m_world.m_room.m_viewsEnabled = true;

    RoomViewArea area;
    Room_GetViewArea(view, &area);
    ASSERT_TRUE(area.hasQuad);
    EXPECT_EQ(area.left, -20.0f);
    EXPECT_EQ(area.right, 120.0f);
    EXPECT_EQ(area.top, -20.0f);
    EXPECT_EQ(area.bottom, 120.0f);

    // A sprite of its own makes the instances with a mask shapes, tested by their boxes.
    const SpriteTable savedSprites = g_Sprites;
    CSprite* sprites[1] = {new CSprite()};
    char* names[1] = {nullptr};
    g_Sprites = {1, sprites, names};
    const struct {
        int32_t id;
        float x, y;             // a point, or the box's corners with shape
        bool shape;
        float right, bottom;
        bool outside, boundary; // Outside View, Boundary View
    } cases[] = {
        {100001, 50.0f, 50.0f, false, 0, 0, false, false},   // the centre
        {100002, 2.0f, 2.0f, false, 0, 0, true, false},      // in the box's corner, beyond the diamond
        {100003, 50.0f, -15.0f, false, 0, 0, false, false},  // inside the diamond near its tip
        {100004, 200.0f, 50.0f, false, 0, 0, true, false},   // beyond the box
        {100005, 45.0f, 45.0f, true, 55.0f, 55.0f, false, false},
        {100006, -5.0f, -5.0f, true, 5.0f, 5.0f, true, false},   // wholly beyond one edge
        {100007, 10.0f, 10.0f, true, 30.0f, 30.0f, false, true}, // across an edge
    };
    for (const auto& c : cases) {
        CInstance* instance = Add(m_first, c.id);
        instance->m_x = c.x;
        instance->m_y = c.y;
        if (!c.shape) continue;
        instance->m_maskIndex = 0;
        instance->m_instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
        instance->m_bboxLeft = c.x;
        instance->m_bboxTop = c.y;
        instance->m_bboxRight = c.right;
        instance->m_bboxBottom = c.bottom;
    }
    Run_BoundaryPass();
    for (const auto& c : cases) {
        const std::string id = std::to_string(c.id);
        const auto has = [&](const char* event) {
            return std::find(g_events.begin(), g_events.end(), std::string(event) + " " + id) != g_events.end();
        };
        EXPECT_EQ(has("7/40"), c.outside) << id;
        EXPECT_EQ(has("7/50"), c.boundary) << id;
    }

    g_Sprites = savedSprites;
    delete sprites[0];
    g_CameraManager.DestroyCamera(camera->GetID());
    view = RoomView();
    m_world.m_room.m_viewsEnabled = false;
}

} // namespace run_passes_test
