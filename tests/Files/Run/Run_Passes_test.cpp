// The step and alarm passes: only objects that have the event, in object order, each object's
// instances in the order they joined it, flagged instances and instances made during the pass passed
// over, alarms counting down to their event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Table.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Passes.h"
#include "Files/Script/Script_Main.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"

namespace {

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

} // namespace
