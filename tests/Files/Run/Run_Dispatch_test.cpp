/*
 * Drives event dispatch with an event body that raises its own event again, and checks the nesting
 * limit, the restored event context, lookup through a parent object and the requests for a room
 * change. The fixture registers Recursive as the single compiled function, wraps it in a code
 * entry and hangs that on event 7/10 of object 3. The body reports back through file globals,
 * which SetUp clears before a test counts on them.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/CCode.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Table.h"
#include "Files/Run/Run_Commands.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_State.h"
#include "Files/Script/Script_Main.h"
#include "support/InstanceWorld.h"

namespace {

// Takes the main console's place for as long as it lives and gives the earlier one back on
// destruction. Scopes must therefore nest, the last one made going first.
class KeptConsole : public tagIConsole {
public:
    KeptConsole() : m_saved(g_MainConsole.Get()) { g_MainConsole.Set(this); }
    ~KeptConsole() override { g_MainConsole.Set(m_saved); }
    void Output(const char* format, ...) override {
        char buffer[1024];
        va_list args;
        va_start(args, format);
        // One call adds at most 1023 characters; vsnprintf cuts off longer output and still
        // terminates it.
        vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        text += buffer;
    }
    std::string text;

private:
    tagIConsole* m_saved;
};

int g_depth = 0;
int g_deepest = 0;
EventContext g_seen{};
bool g_throw = false;

// Runs its own event again on self: the dispatcher has to stop the nesting.
void Recursive(CInstance* self, CInstance* other) {
    // Each nested level overwrites this, so after a full run it holds what the deepest level saw.
    g_seen = g_EventContext;
    ++g_depth;
    if (g_depth > g_deepest) g_deepest = g_depth;
    // Leaves before the decrement below, so g_depth stays at 1 and the test has to reset it.
    if (g_throw) throw std::runtime_error("unwinding");
    PerformEvent(self, other, 7, 10);
    --g_depth;
}

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_depth = g_deepest = 0;
        g_throw = false;
        m_savedContext = g_EventContext;
        Code_SetCompiledFunctions(m_table, 1);
        m_code = new CCode(0, 0);
        m_object = m_world.AddObject(3, "obj_loop");
        m_object->SetEventCode(7, 10, m_code);
        m_self = m_world.AddInstance(m_object, 100001);
    }
    void TearDown() override {
        delete m_code;
        Code_SetCompiledFunctions(nullptr, 0);
        g_EventContext = m_savedContext;
        PendingRoom = ROOM_PENDING_NONE;
    }
    // The code entry made with index 0 runs row 0 of this table. TearDown unregisters the table
    // before the fixture, and the array with it, is destroyed.
    const CompiledFunctionRecord m_table[1] = {
        {"mvl_Object_obj_loop_Other_10",
         reinterpret_cast<ScriptFunction>(reinterpret_cast<void (*)()>(Recursive)), nullptr}};
    InstanceWorld m_world;
    CObject* m_object = nullptr;
    CInstance* m_self = nullptr;
    CCode* m_code = nullptr;
    EventContext m_savedContext{};
};

TEST_F(DispatchTest, NestingStopsAtItsDepthWithTheMessage) {
    KeptConsole console;
    EXPECT_TRUE(PerformEvent(m_self, m_self, 7, 10));
    EXPECT_EQ(g_deepest, EVENT_MAX_DEPTH);
    // Compares the whole text, so a second report of the refusal would fail too.
    EXPECT_EQ(
        console.text,
        "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting\n");
    EXPECT_EQ(g_seen.type, 7);
    EXPECT_EQ(g_seen.subtype, 10);
    EXPECT_EQ(g_seen.objectIndex, 3);
    EXPECT_EQ(g_EventContext.type, m_savedContext.type);
    EXPECT_FALSE(PerformEvent(m_self, m_self, 7, 11)); // no such event
}

TEST_F(DispatchTest, AnUnwindingEventGivesBackTheContextAndTheDepth) {
    g_throw = true;
    EXPECT_THROW(PerformEvent(m_self, m_self, 7, 10), std::runtime_error);
    EXPECT_EQ(g_EventContext.type, m_savedContext.type);
    g_throw = false;
    // The throw skipped the decrement. Left at 1, the count would end one above EVENT_MAX_DEPTH
    // although the dispatcher behaved.
    g_depth = g_deepest = 0;
    KeptConsole console;
    PerformEvent(m_self, m_self, 7, 10);
    EXPECT_EQ(g_deepest, EVENT_MAX_DEPTH); // the unwound event left no depth behind
}

TEST_F(DispatchTest, ChildrenInheritTheEventOfTheirParent) {
    CObject* child = m_world.AddObject(4, "obj_child", m_object);
    CInstance* instance = m_world.AddInstance(child, 100002);
    EXPECT_EQ(child->FindEventCode(7, 10), m_code);
    // Throwing ends the run at the first level, so g_seen comes from the dispatch made here.
    g_throw = true;
    EXPECT_THROW(PerformEvent(instance, instance, 7, 10), std::runtime_error);
    EXPECT_EQ(g_seen.objectIndex, 4);
    // Clearing the parent's event must show through the child at once, since the child has no
    // event of its own.
    m_object->SetEventCode(7, 10, nullptr);
    EXPECT_EQ(child->FindEventCode(7, 10), nullptr);
}

TEST(RoomGoto, AsksForTheChangeUnlessTheGameEnds) {
    CRoom room;
    CRoom* slots[2] = {&room, nullptr};
    g_Rooms = RoomTable{2, slots, nullptr};
    KeptConsole console;
    Command_RoomGoto(0, 0);
    EXPECT_EQ(PendingRoom, 0);
    // A game that is already ending outranks a room request: the marker stays and the refusal is
    // printed.
    PendingRoom = ROOM_PENDING_GAME_END;
    Command_RoomGoto(0, 0);
    EXPECT_EQ(PendingRoom, ROOM_PENDING_GAME_END);
    EXPECT_EQ(console.text, "Unable to change room when exiting the game\n");
    PendingRoom = ROOM_PENDING_NONE;
    console.text.clear();
    Command_RoomGoto(1, 0); // an empty slot names no room
    EXPECT_EQ(PendingRoom, ROOM_PENDING_FATAL_END);
    EXPECT_EQ(console.text, "Unexisting room number: 1\n");
    PendingRoom = ROOM_PENDING_NONE;
    // The table points at locals of this test, so it has to be emptied before they go out of
    // scope.
    g_Rooms = RoomTable{0, nullptr, nullptr};
}

} // namespace
