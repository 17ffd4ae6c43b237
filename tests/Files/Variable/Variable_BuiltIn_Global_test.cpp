/*
 * Reads and writes the built-in variables that belong to the game rather than to one instance, and
 * holds the results to the engine's own state: the running call's arguments, the current room and
 * its views, the game state, the input state, the header and the clock. Most cases go by row name
 * through the Get, GetReal, GetText and Set helpers, then look at the global behind the row or
 * read the row back. That state is process-wide, so each derived fixture installs its part after
 * the base SetUp and takes it away before the base TearDown. A true result from Set means that the
 * row accepts assignment, not that the value was kept; several cases assert both a true result and
 * an unchanged value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/CCode.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/Error.h"
#include "Files/Value/RunnerState.h"
#include "Files/Code/VM.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Date.h"
#include "Files/IO/IO_Input.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Event.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Script/Script_Main.h"
#include "Platform/Timing.h"
#include "tests/Files/Variable/BuiltinRowsFixture.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"

namespace {

// Leaves the value's reference with the caller, so a string value still has to be freed
// afterwards. A null text counts as the empty string.
std::string TextOf(const RValue& v) {
    EXPECT_EQ(v.kind, VALUE_STRING);
    const char* text = RValue_StringText(&v);
    return text != nullptr ? text : "";
}

class GlobalRowsTest : public BuiltinRowsTest {
protected:
    void TearDown() override {
        // Puts back the arguments of whatever call was set before the test, so an override aimed
        // at a fixture's own storage does not outlive that storage.
        g_VMArgumentsOverride = m_savedArgs;
        BuiltinRowsTest::TearDown();
    }
    // Reads a string row and releases the value.
    std::string GetText(const char* name) {
        RValue v = Get(name);
        // The text is copied before the value is freed, since the characters belong to the value's
        // string record.
        std::string text = TextOf(v);
        RValue_Free(&v);
        return text;
    }

    // Initialised when the fixture is constructed, which is before any SetUp runs, so it holds the
    // state from before a derived fixture replaces the override.
    VMArgumentsOverride m_savedArgs = g_VMArgumentsOverride;
};

// Pins rows to fixed indices, so inserting or reordering a row shifts the ones after it and fails
// here. The last index, 205, and the count of 206 together show that nothing follows
// wallpaper_subscription_data.
TEST_F(GlobalRowsTest, TheGlobalRowsFollowTheInstanceRowsAndEndWithTheSubsystemRows) {
    const struct {
        const char* name;
        int32_t index;
    } cases[] = {{"argument_relative", 91},
                 {"argument", 92},
                 {"argument15", 108},
                 {"room", 116},
                 {"view_camera", 157},
                 {"audio_bus_main", 191},
                 {"os_type", 192},
                 {"browser_height", 197},
                 {"rollback_current_frame", 198},
                 {"wallpaper_config", 204},
                 {"wallpaper_subscription_data", 205}};
    for (const auto& c : cases) EXPECT_EQ(Variable_BuiltIn_Find(c.name), c.index) << c.name;
    EXPECT_EQ(g_BuiltinVariableCount, 206);
    int32_t settable = 0;
    // Adds up the settable marks of rows 91 to 191 inclusive, 101 rows of which 62 take writes.
    // The rows from os_type at 192 onward are left out of the sum.
    for (int32_t i = 91; i <= 191; ++i) settable += g_BuiltinVariables[i].m_settable;
    EXPECT_EQ(settable, 62);
    EXPECT_EQ(GetReal("os_type"), 6.0);
}

// A row without a setter answers false, unlike a settable row that takes the call and drops the
// value.
TEST_F(GlobalRowsTest, ReadOnlyRowsRefuseWrites) {
    for (const char* name :
         {"fps", "instance_count", "argument_count", "NaN", "room_first", "working_directory", "mouse_x",
          "event_type", "application_surface", "audio_bus_main", "os_type"})
        EXPECT_FALSE(Set(name, 1.0)) << name;
}

// Arguments of a running call, at a base that is only 4-byte aligned as the VM stack may give it.
class ArgumentRowsTest : public GlobalRowsTest {
protected:
    void SetUp() override {
        GlobalRowsTest::SetUp();
        // Room for eight values plus 8 spare bytes. The vector's data is suitably aligned for
        // ordinary types, so starting 4 bytes in gives the weak alignment wanted, and the spare
        // bytes absorb the shift.
        m_storage.assign(sizeof(RValue) * 8 + 8, 0);
        m_base = reinterpret_cast<RValue*>(m_storage.data() + 4);
        RValue_SetReal(&m_values[0], 1.5);
        m_values[1] = m_array.Value();
        m_values[2].kind = VALUE_UNDEFINED;
        QxCreateString(&m_values[2], "third");
        RValue_SetReal(&m_values[3], 777.0); // beyond the call's arguments: the caller's
        // Fills the array argument with 10, 20 and 30, so an indexed read shows which element was
        // picked.
        for (int32_t i = 0; i < 3; ++i) {
            RValue_SetReal(&m_element, 10.0 * (i + 1));
            Array_SetElement(&m_values[1], &m_element, nullptr, i);
        }
        // The values are copied byte for byte, so no reference is added: m_values[2] and slot 2
        // share the single reference to "third".
        for (int32_t i = 0; i < 4; ++i) Put(i, m_values[i]);
        // The call is given three arguments although four slots are filled, so the 777 in slot 3
        // betrays an access past the count.
        g_VMArgumentsOverride = {g_CurrentVMExec, m_base, 3, true};
    }
    void TearDown() override {
        // Frees the string once, through the slot. Freeing m_values[2] as well would release the
        // same reference twice. The cases here leave slot 2 in place, so it still holds that
        // string.
        RValue v = Slot(2);
        RValue_Free(&v);
        GlobalRowsTest::TearDown();
    }
    // Goes through memcpy because the slot address lacks the alignment that a direct RValue access
    // may assume.
    void Put(int32_t i, const RValue& v) {
        std::memcpy(m_storage.data() + 4 + i * sizeof(RValue), &v, sizeof v);
    }
    // Returns a byte copy that takes no reference of its own, so a caller that only looks at it
    // must not free it.
    RValue Slot(int32_t i) {
        RValue v;
        std::memcpy(&v, m_storage.data() + 4 + i * sizeof(RValue), sizeof v);
        return v;
    }

    std::vector<uint8_t> m_storage;
    RValue* m_base = nullptr;
    RValue m_values[4]{};
    RValue m_element{};
    TestArray m_array;
};

// The two ways past the count differ: the named row argument3 reads as undefined, while
// argument[3] raises a script error. An index on a named row goes into the array that the argument
// holds, so argument1[2] gives 30.
TEST_F(ArgumentRowsTest, ReadsStayInsideTheCall) {
    EXPECT_EQ(GetReal("argument_count"), 3.0);
    EXPECT_EQ(Get("argument3").kind, VALUE_UNDEFINED);
    EXPECT_EQ(GetReal("argument0"), 1.5);
    EXPECT_EQ(GetReal("argument1", 2), 30.0);
    EXPECT_EQ(GetReal("argument", 0), 1.5);
    auto error = CaptureScriptError([&] { Get("argument", 3); });
    EXPECT_EQ(error, "illegal access of argument, argument is not provided to script");
    RValue shared = Get("argument", 2);
    // Reading a string argument hands out the same record with one more reference: one for the
    // slot, one for the value read, which makes 2.
    EXPECT_EQ(shared.pRefString, Slot(2).pRefString);
    EXPECT_EQ(shared.pRefString->m_refCount.load(), 2);
    RValue_Free(&shared);
    RValue whole = Get("argument1");
    EXPECT_EQ(whole.kind, VALUE_ARRAY);
    EXPECT_EQ(whole.pArray, m_array.Get());
}

// The count of the call decides, not the size of the storage: with three arguments, slots 0 to 2
// can be written and the 777 in slot 3 must survive each attempt.
TEST_F(ArgumentRowsTest, WritesBeyondTheArgumentCountAreRefused) {
    EXPECT_TRUE(Set("argument0", 9.0));
    EXPECT_EQ(Slot(0).val, 9.0);
    // With an index the write lands inside the array held by argument 1, replacing its 20, and the
    // slot goes on holding the array.
    EXPECT_TRUE(Set("argument1", 99.0, 1));
    EXPECT_EQ(GetReal("argument1", 1), 99.0);
    EXPECT_TRUE(Set("argument", 4.0, 0));
    EXPECT_EQ(Slot(0).val, 4.0);
    // Slot 3 and above hold the caller's values: nothing is written there.
    EXPECT_FALSE(Set("argument3", 5.0));
    EXPECT_FALSE(Set("argument", 5.0, 3));
    EXPECT_FALSE(Set("argument15", 5.0, 0));
    EXPECT_EQ(Slot(3).val, 777.0);
    // With no arguments even slot 0 is out of bounds, so the 4 stored above has to stay. The base
    // TearDown restores the override.
    g_VMArgumentsOverride.argc = 0;
    EXPECT_FALSE(Set("argument", 5.0, 40)); // selects slot 0, which this call does not have
    EXPECT_EQ(Slot(0).val, 4.0);
}

// Without a room the numeric rows read -1, except view_camera, which reads 0, and the caption
// reads as empty text. Writes still return true, as the rows are settable, but have nowhere to go.
TEST_F(GlobalRowsTest, ViewRowsWithoutARoomReadMinusOneAndIgnoreWrites) {
    CurrentRoom = nullptr;
    for (const char* name : {"view_xview", "view_wport", "view_visible", "view_object", "room_width",
                             "room_persistent", "view_enabled", "view_current", "instance_count"})
        EXPECT_EQ(GetReal(name), -1.0) << name;
    EXPECT_EQ(GetReal("view_camera"), 0.0);
    for (const char* name : {"view_xview", "view_camera", "view_surface_id", "room_width", "room_caption"})
        EXPECT_TRUE(Set(name, 3.0)) << name;
    EXPECT_EQ(GetText("room_caption"), "");
}

// Views 0 to 7 exist. Any other index, including -1 and no index at all, means view 0, for writes
// as well as reads: the angle set at index 8 arrives in view 0.
TEST_F(GlobalRowsTest, ViewRowsIndexTheViewsAndClampOtherIndicesToViewZero) {
    CRoom& room = m_world->m_room;
    room.m_views[0].areaX = 12.5f;
    room.m_views[3].areaX = 40.0f;
    EXPECT_EQ(GetReal("view_xview", 9), 12.5);
    EXPECT_EQ(GetReal("view_xview", -1), 12.5);
    EXPECT_EQ(GetReal("view_xview", ARRAY_INDEX_NONE), 12.5);
    EXPECT_EQ(GetReal("view_xview", 3), 40.0);
    // 2.5 arrives as 2, which both truncation and rounding half to even would give, so this case
    // does not tell the two apart.
    ASSERT_TRUE(Set("view_wport", 2.5, 7));
    EXPECT_EQ(room.m_views[7].portWidth, 2);
    ASSERT_TRUE(Set("view_angle", 0.1, 8));
    EXPECT_EQ(room.m_views[0].angle, 0.1f);
    // A fraction above one half counts as true here; 0.6 makes the view visible.
    ASSERT_TRUE(Set("view_visible", 0.6, 2));
    EXPECT_TRUE(room.m_views[2].visible);
    // A surface is passed as a typed reference, and both its type and its index must come back.
    RValue surface;
    RValue_SetRef(&surface, REFTYPE_SURFACE, 5);
    ASSERT_TRUE(Set("view_surface_id", surface, 1));
    RValue read = Get("view_surface_id", 1);
    EXPECT_EQ(RValue_RefType(&read), REFTYPE_SURFACE);
    EXPECT_EQ(RValue_RefIndex(&read), 5);
    ASSERT_TRUE(Set("view_camera", 3.0, 4));
    EXPECT_EQ(GetReal("view_camera", 4), 3.0);
}

// The event functions are plain functions without access to the fixture, so they report through
// these globals. SetUp zeroes both counters before each case.
int g_livesEvents = 0;
int g_healthEvents = 0;
CInstance* g_eventSelf = nullptr;
void NoMoreLives(CInstance* self, CInstance*) {
    ++g_livesEvents;
    g_eventSelf = self;
}
void NoMoreHealth(CInstance*, CInstance*) {
    ++g_healthEvents;
}

// Gives the object's two events real functions to run, so that a write to lives or health can be
// seen to trigger them. A second, deactivated instance of the same object shows which instances
// the events reach.
class GameStateEventsTest : public GlobalRowsTest {
protected:
    void SetUp() override {
        GlobalRowsTest::SetUp();
        g_livesEvents = g_healthEvents = 0;
        Code_SetCompiledFunctions(m_table, 2);
        // The first argument matches a position in m_table: 0 leads to NoMoreLives and 1 to
        // NoMoreHealth.
        m_lives = new CCode(0, 0);
        m_health = new CCode(1, 0);
        m_object->SetEventCode(EVENT_TYPE_OTHER, EVENT_OTHER_NO_MORE_LIVES, m_lives);
        m_object->SetEventCode(EVENT_TYPE_OTHER, EVENT_OTHER_NO_MORE_HEALTH, m_health);
        m_world->AddInstance(m_object, 100002, INSTANCE_FLAG_DEACTIVATED);
    }
    void TearDown() override {
        delete m_lives;
        delete m_health;
        // The table is a member of the fixture, so the engine's pointer to it has to be cleared
        // before the fixture is destroyed.
        Code_SetCompiledFunctions(nullptr, 0);
        GlobalRowsTest::TearDown();
    }
    // Each cast passes through void (*)(), since the functions' own signature differs from
    // ScriptFunction and a direct cast between unlike function types can draw a compiler warning.
    const CompiledFunctionRecord m_table[2] = {
        {"mvl_Object_obj_player_Other_6",
         reinterpret_cast<ScriptFunction>(reinterpret_cast<void (*)()>(NoMoreLives)), nullptr},
        {"mvl_Object_obj_player_Other_9",
         reinterpret_cast<ScriptFunction>(reinterpret_cast<void (*)()>(NoMoreHealth)), nullptr}};
    CCode* m_lives = nullptr;
    CCode* m_health = nullptr;
};

// The event belongs to the step from above zero to zero or below, not to being there: 1 to 0
// fires, 0 to -1 does not, and 3 to 0.4 fires again because lives is rounded before the
// comparison.
TEST_F(GameStateEventsTest, LosingTheLastLifeRunsTheEventOnceOnEveryActiveInstance) {
    ASSERT_TRUE(Set("lives", 1.0));
    EXPECT_EQ(g_livesEvents, 0);
    ASSERT_TRUE(Set("lives", 0.0));
    EXPECT_EQ(g_livesEvents, 1); // the deactivated instance is skipped
    EXPECT_EQ(g_eventSelf, m_self);
    ASSERT_TRUE(Set("lives", -1.0));
    EXPECT_EQ(g_livesEvents, 1);
    EXPECT_EQ(GetReal("lives"), -1.0);
    ASSERT_TRUE(Set("lives", 3.0));
    ASSERT_TRUE(Set("lives", 0.4)); // rounds to 0
    EXPECT_EQ(g_livesEvents, 2);
    EXPECT_EQ(g_EventContext.type, 0); // the context is back
}

// Health is compared as it stands, so 0.25 is still above zero and fires nothing, where lives
// would have been rounded to 0. Going on from 0 to -3 does not fire a second time.
TEST_F(GameStateEventsTest, HealthReachingZeroRunsItsEventAndKeepsTheUnroundedValue) {
    ASSERT_TRUE(Set("health", 0.25));
    EXPECT_EQ(GetReal("health"), 0.25);
    EXPECT_EQ(g_healthEvents, 0);
    ASSERT_TRUE(Set("health", 0.0));
    EXPECT_EQ(g_healthEvents, 1);
    ASSERT_TRUE(Set("health", -3.0));
    EXPECT_EQ(g_healthEvents, 1);
    // The value passes from 10 to 0 below, which would otherwise count as a new crossing, yet the
    // counter stays at 1.
    PendingRoom = 2; // a room change waits: events are not run
    ASSERT_TRUE(Set("health", 10.0));
    ASSERT_TRUE(Set("health", 0.0));
    EXPECT_EQ(g_healthEvents, 1);
}

// Rounding is used only for the check: 0.4 rounds to 0 and is refused with the old 60 kept, while
// 0.6 rounds to 1, passes, and is stored as 0.6.
TEST_F(GlobalRowsTest, RoomSpeedRefusesSpeedsThatRoundBelowOne) {
    GameSpeed_SetFPS(60.0);
    EXPECT_EQ(CaptureScriptError([&] { Set("room_speed", 0.4); }),
              "Trying to set the room speed to a value <= 0.");
    EXPECT_EQ(GetReal("room_speed"), 60.0);
    ASSERT_TRUE(Set("room_speed", 0.6));
    EXPECT_EQ(GetReal("room_speed"), 0.6);
}

// Three rooms whose playing order, 2, 0, 1, differs from their numbering, so a row that confused
// position with room index would give a wrong answer.
class RoomGotoTest : public GlobalRowsTest {
protected:
    void SetUp() override {
        GlobalRowsTest::SetUp();
        for (auto& r : m_rooms) r = new CRoom();
        g_Rooms = RoomTable{3, m_rooms, nullptr};
        g_RoomOrder = RoomOrder{3, m_order};
        CurrentRoomIndex = 1;
    }
    void TearDown() override {
        for (auto* r : m_rooms) delete r;
        // Both tables point at arrays inside the fixture and at rooms just deleted, so they are
        // emptied before the base TearDown runs.
        g_Rooms = RoomTable{0, nullptr, nullptr};
        g_RoomOrder = RoomOrder{0, nullptr};
        CurrentRoomIndex = -1;
        GlobalRowsTest::TearDown();
    }
    CRoom* m_rooms[3]{};
    int32_t m_order[3] = {2, 0, 1};
};

// room_first and room_last go by the order table, giving rooms 2 and 1, not 0 and 2. Assigning
// room only records the request in PendingRoom.
TEST_F(RoomGotoTest, RoomRowsReadReferencesAndAssignmentAsksForTheChange) {
    RValue room = Get("room");
    EXPECT_EQ(RValue_RefType(&room), REFTYPE_ROOM);
    EXPECT_EQ(RValue_RefIndex(&room), 1);
    // The result is assigned to a variable first because RValue_RefIndex needs an address, which a
    // returned temporary does not have.
    EXPECT_EQ(RValue_RefIndex(&(room = Get("room_first"))), 2);
    EXPECT_EQ(RValue_RefIndex(&(room = Get("room_last"))), 1);
    ASSERT_TRUE(Set("room", 2.0));
    EXPECT_EQ(PendingRoom, 2);
    // A room that does not exist is an error, and the game ends after the frame.
    PendingRoom = ROOM_PENDING_NONE;
    EXPECT_EQ(CaptureScriptError([&] { Set("room", 7.0); }), "Unexisting room number: 7");
    EXPECT_EQ(PendingRoom, ROOM_PENDING_FATAL_END);
}

// The write is accepted but the stored kind stays 0 and the console gets the message. A value
// given to transition_steps is dropped as well.
TEST_F(GlobalRowsTest, TransitionKindIsReportedAndResetToZero) {
    RecordingSlot console(g_MainConsole);
    ASSERT_TRUE(Set("transition_kind", 5.0));
    EXPECT_EQ(console.Text(), "BUG: Room transitions don't function well - setting to 0 - look at "
                              "Variable_BuiltIn SV_TransitionKind() .\n");
    EXPECT_EQ(GetReal("transition_kind"), 0.0);
    ASSERT_TRUE(Set("transition_steps", 12.0));
    EXPECT_EQ(GetReal("transition_steps"), 0.0);
}

// Ids come in the order the instances were added. An index past the end, a negative one or none
// gives -4, still typed as an instance reference, and the same holds when there is no room.
TEST_F(GlobalRowsTest, InstanceIdsOfTheRoomEndInNoone) {
    CInstance* second = m_world->AddInstance(m_object, 100007);
    EXPECT_EQ(GetReal("instance_count"), 2.0);
    const struct {
        int32_t index;
        int32_t id;
    } cases[] = {{0, 100001}, {1, 100007}, {2, -4}, {-1, -4}, {ARRAY_INDEX_NONE, -4}};
    for (const auto& c : cases) {
        RValue v = Get("instance_id", c.index);
        EXPECT_EQ(RValue_RefType(&v), REFTYPE_INSTANCE);
        EXPECT_EQ(RValue_RefIndex(&v), c.id) << c.index;
    }
    (void)second;
    CurrentRoom = nullptr;
    EXPECT_EQ(GetReal("instance_count"), -1.0);
    RValue v = Get("instance_id", 0);
    EXPECT_EQ(RValue_RefIndex(&v), -4);
}

TEST_F(GlobalRowsTest, Constants) {
    RValue nan = Get("NaN");
    EXPECT_EQ(nan.kind, VALUE_REAL);
    // Compares bits, because a NaN is unequal even to itself. This pattern is the quiet NaN with
    // its sign bit clear.
    EXPECT_EQ(uint64_t(nan.v64), 0x7FF8000000000000ull);
    RValue invalid = Get("pointer_invalid");
    EXPECT_EQ(invalid.kind, VALUE_PTR);
    EXPECT_EQ(uint64_t(invalid.v64), ~0ull);
    RValue null = Get("pointer_null");
    EXPECT_EQ(null.kind, VALUE_PTR);
    EXPECT_EQ(null.v64, 0);
    EXPECT_EQ(Get("undefined").kind, VALUE_UNDEFINED);
    EXPECT_EQ(GetReal("infinity"), INFINITY);
    RValue surface = Get("application_surface");
    EXPECT_EQ(RValue_RefType(&surface), REFTYPE_SURFACE);
    // The constant does not fit a signed 32-bit number, so the index is compared as unsigned.
    EXPECT_EQ(uint32_t(RValue_RefIndex(&surface)), 0xFEEEDEADu);
    RValue page = Get("font_texture_page_size");
    EXPECT_EQ(page.kind, VALUE_INT64);
    EXPECT_EQ(page.v64, 1024);
    ASSERT_TRUE(Set("font_texture_page_size", 2048.0));
    EXPECT_EQ(g_FontTexturePageSize, 2048);
    // The page size is a process-wide setting, so the value of 1024 is put back for the cases that
    // follow.
    g_FontTexturePageSize = 1024;
    EXPECT_EQ(Get("audio_bus_main").kind, VALUE_UNDEFINED); // no audio bus yet
}

// The clock is read just before and just after the row, so the row must fall between the two
// readings, however long the calls take.
TEST_F(GlobalRowsTest, TimeIsWholeMillisecondsAndTheDateComesFromTheCalendar) {
    int64_t before = Timing_NowMicros() / 1000;
    double now = GetReal("current_time");
    int64_t after = Timing_NowMicros() / 1000;
    EXPECT_EQ(now, std::floor(now));
    EXPECT_GE(now, double(before));
    EXPECT_LE(now, double(after));
    // Set before both readings, so that the rows and the expected date use the same calendar. It
    // is turned on again at the end.
    g_DateLocalTime = false;
    struct tm expected = Date_GetCurrentTm();
    // struct tm counts years from 1900 and months from 0, hence the two additions; days of the
    // month already start at 1.
    EXPECT_EQ(GetReal("current_year"), expected.tm_year + 1900);
    EXPECT_EQ(GetReal("current_month"), expected.tm_mon + 1);
    EXPECT_EQ(GetReal("current_day"), expected.tm_mday);
    EXPECT_EQ(GetReal("current_weekday"), expected.tm_wday);
    g_DateLocalTime = true;
}

// debug_mode, game_id and game_display_name read the header the loader keeps; the display name that
// options.ini gives the window does not rename the game.
TEST_F(GlobalRowsTest, TheGameIdentityRowsReadTheHeader) {
    // Keeps the whole header, including its name pointer. The loop frees only the names it made
    // itself, and the original is put back at the end.
    const GameHeader saved = g_GameHeader;
    const struct {
        uint8_t debugByte;
        int32_t gameId;
        const char* displayName; // null: the header names none
        // Only the lowest bit of the byte matters, and it works in reverse: 0x0 and 0x2 have it
        // clear and give 1, 0x1 and 0x3 have it set and give 0.
        double debugMode;
    } cases[] = {
        {0x0, 4321, "Header Name", 1.0},
        {0x2, -7, "", 1.0},
        {0x1, 0, nullptr, 0.0},
        {0x3, 2147483647, "Ünïcode name", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gameId);
        g_GameHeader.debugByte = c.debugByte;
        g_GameHeader.gameId = c.gameId;
        g_GameHeader.displayName = c.displayName != nullptr ? QxStrDup(c.displayName) : nullptr;
        EXPECT_EQ(GetReal("debug_mode"), c.debugMode);
        EXPECT_EQ(GetReal("game_id"), double(c.gameId));
        // A header without a name reads as empty text, the same as one whose name is empty.
        EXPECT_EQ(GetText("game_display_name"), c.displayName != nullptr ? c.displayName : "");
        QxFree(g_GameHeader.displayName);
    }
    g_GameHeader = saved;
}

// Every game starts from the same values, whatever the previous one left.
TEST_F(GlobalRowsTest, AGameStartGivesTheGameGlobalsTheirStartValues) {
    // Each changed value differs from its start value, and the values are read back before
    // GameGlobals_Init, so a write that did not take cannot pass for a reset.
    const struct {
        const char* name;
        double changed;
        double start;
    } numbers[] = {{"score", 50, 0},     {"lives", 2, -1},      {"health", 10.5, 100},   {"show_score", 0, 1},
                   {"show_lives", 1, 0}, {"show_health", 1, 0}, {"cursor_sprite", 3, -1}};
    const struct {
        const char* name;
        const char* start;
    } captions[] = {
        {"caption_score", "Score: '"}, {"caption_lives", "Lives: "}, {"caption_health", "Health: "}};
    for (const auto& n : numbers) ASSERT_TRUE(Set(n.name, n.changed)) << n.name;
    for (const auto& c : captions) ASSERT_TRUE(Set(c.name, Str("changed"))) << c.name;
    for (const auto& n : numbers) ASSERT_EQ(GetReal(n.name), n.changed) << n.name;
    GameGlobals_Init();
    for (const auto& n : numbers) EXPECT_EQ(GetReal(n.name), n.start) << n.name;
    for (const auto& c : captions) EXPECT_EQ(GetText(c.name), c.start) << c.name;
    // Each caption is a record of its own, held once by the game state.
    for (RefString* caption :
         {g_GameState.captionScore, g_GameState.captionLives, g_GameState.captionHealth}) {
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->m_refCount.load(), 1);
        // The stored length leaves out the terminating zero, as strlen does.
        EXPECT_EQ(caption->Length(), int32_t(std::strlen(caption->m_text)));
    }
}

// Ties go to the even neighbour, so 2.5 gives 2 while 3.5 gives 4, and -0.5 gives 0. A number too
// large for 32 bits is held at the maximum, 2147483647. Text that is no number raises an error and
// leaves the earlier 12 in place.
TEST_F(GlobalRowsTest, ScoreRoundsHalfToEvenAndStringsGoThroughTheConversion) {
    const struct {
        double in;
        double stored;
    } cases[] = {{2.5, 2}, {3.5, 4}, {-0.5, 0}, {7.2, 7}, {1e12, 2147483647}};
    for (const auto& c : cases) {
        ASSERT_TRUE(Set("score", c.in));
        EXPECT_EQ(GetReal("score"), c.stored) << c.in;
    }
    ASSERT_TRUE(Set("score", Str("12")));
    EXPECT_EQ(GetReal("score"), 12.0);
    EXPECT_TRUE(CaptureScriptError([&] { Set("score", Str("lots")); }).has_value());
    EXPECT_EQ(GetReal("score"), 12.0);
}

TEST_F(GlobalRowsTest, CaptionsAndTheLastErrorKeepAStringOfAnyValue) {
    RValue caption = Str("Score: ");
    // Calls the setter directly so that the test keeps its own reference. The row shares the
    // record instead of copying it, which makes 2 references, and the caption must still read
    // correctly once the test has freed its own.
    ASSERT_TRUE(Variable_BuiltIn_Set(nullptr, Index("caption_score"), ARRAY_INDEX_NONE, &caption));
    EXPECT_EQ(g_GameState.captionScore, caption.pRefString);
    EXPECT_EQ(caption.pRefString->m_refCount.load(), 2);
    RValue_Free(&caption);
    EXPECT_EQ(GetText("caption_score"), "Score: ");
    // A number is turned into text on the way in, and a whole one gets no decimals: 12.0 becomes
    // "12".
    ASSERT_TRUE(Set("caption_lives", 12.0));
    EXPECT_EQ(GetText("caption_lives"), "12");
    ASSERT_TRUE(Set("error_last", Real(1.5)));
    EXPECT_EQ(GetText("error_last"), "1.50"); // a real as text shows two decimals
    ASSERT_TRUE(Set("error_occurred", Str("1")));
    EXPECT_EQ(GetReal("error_occurred"), 1.0);
    ASSERT_TRUE(Set("error_occurred", 0.4));
    EXPECT_EQ(GetReal("error_occurred"), 0.0);
    // The reference is released before the pointer is cleared, otherwise the record would leak.
    // The row then has to cope with a null record and reads as empty.
    RefString_Release(g_ErrorLast);
    g_ErrorLast = nullptr;
    EXPECT_EQ(GetText("error_last"), "");
}

TEST_F(GlobalRowsTest, KeyboardAndMouseRows) {
    IO_SetLastChar(0xE9);
    // The character is kept as a code point and read as UTF-8, so 0xE9 comes back as the two bytes
    // C3 A9.
    EXPECT_EQ(GetText("keyboard_lastchar"), "\xC3\xA9");
    // Only the first character of a longer string is kept.
    ASSERT_TRUE(Set("keyboard_lastchar", Str("xyz")));
    EXPECT_EQ(GetText("keyboard_lastchar"), "x");
    ASSERT_TRUE(Set("keyboard_lastchar", 65.0)); // not a string: ignored
    EXPECT_EQ(GetText("keyboard_lastchar"), "x");
    ASSERT_TRUE(Set("keyboard_string", Str("hello")));
    EXPECT_EQ(GetText("keyboard_string"), "hello");
    // Unlike keyboard_lastchar, which ignores a number, keyboard_string is emptied by one.
    ASSERT_TRUE(Set("keyboard_string", 5.0));
    EXPECT_EQ(GetText("keyboard_string"), "");
    ASSERT_TRUE(Set("mouse_button", 3.0));
    ASSERT_TRUE(Set("mouse_button", 9.0)); // only 1 to 5
    EXPECT_EQ(GetReal("mouse_button"), 3.0);
    ASSERT_TRUE(Set("keyboard_key", 300.0)); // only 0 to 255
    EXPECT_EQ(GetReal("keyboard_key"), 0.0);
    g_IOMouseDevices[0].windowX = 17;
    g_IOMouseDevices[0].windowY = 23;
    EXPECT_EQ(GetReal("mouse_x"), 17.0);
    EXPECT_EQ(GetReal("mouse_y"), 23.0);
    // Clears the device position and the last character, as both are shared with the other tests.
    g_IOMouseDevices[0].windowX = g_IOMouseDevices[0].windowY = 0;
    IO_SetLastChar(0);
}

// A number does not become caption text but removes the caption, leaving a null pointer that reads
// as empty. The width drops its fraction, 640.5 becoming 640.
TEST_F(GlobalRowsTest, RoomCaptionTakesOnlyStrings) {
    ASSERT_TRUE(Set("room_caption", Str("Level 1")));
    EXPECT_EQ(GetText("room_caption"), "Level 1");
    ASSERT_TRUE(Set("room_caption", 3.0));
    EXPECT_EQ(m_world->m_room.m_pCaption, nullptr);
    EXPECT_EQ(GetText("room_caption"), "");
    ASSERT_TRUE(Set("room_width", 640.5));
    EXPECT_EQ(GetReal("room_width"), 640.0);
}

// The directory runs up to and including the last forward slash, and a backslash counts only when
// there is no forward slash: "a/b\\c.unx" gives "a/". A slash at the very start gives no
// directory. The banner is printed only for a directory that is not empty.
TEST_F(GlobalRowsTest, WorkingDirectoryIsTheGamePathsDirectory) {
    const struct {
        const char* path;
        const char* directory;
        bool shown;
    } cases[] = {{"/games/demo/game.unx", "/games/demo/", true},
                 {"C:\\games\\demo.unx", "C:\\games\\", true},
                 {"a/b\\c.unx", "a/", true},
                 {"game.unx", "", false},
                 {"/game.unx", "", false}};
    for (const auto& c : cases) {
        // Variable_InitWorkingDirectory does nothing once a directory is set, so each case has to
        // forget the previous one first.
        Variable_ForgetWorkingDirectory();
        RecordingSlot console(g_DebugConsole);
        Variable_InitWorkingDirectory(c.path);
        EXPECT_STREQ(Variable_GetWorkingDirectory(), c.directory) << c.path;
        EXPECT_EQ(GetText("working_directory"), c.directory) << c.path;
        std::string rule(92, '#');
        EXPECT_EQ(console.Text(),
                  c.shown ? rule + "\n####!!!!$$$$$$ pwd - " + c.directory + "\n" + rule + "\n" : "")
            << c.path;
    }
    // Only while unset.
    Variable_InitWorkingDirectory("/elsewhere/game.unx");
    // The last case left an empty directory, and that still counts as set, so the new path is
    // ignored.
    EXPECT_STREQ(Variable_GetWorkingDirectory(), "");
    Variable_ForgetWorkingDirectory();
    EXPECT_EQ(GetText("working_directory"), "");
    std::string program = GetText("program_directory");
    ASSERT_FALSE(program.empty());
    // The program's own location depends on the machine, so only its presence and its closing
    // slash are checked.
    EXPECT_EQ(program.back(), '/');
}

} // namespace
