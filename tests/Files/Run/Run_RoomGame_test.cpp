// Rooms in games loaded by the runner's own loader and stepped by its frames, with saves and loads
// between frames as the frame start applies them:
// - the instances of an instance layer draw in the room's order (the first one first, beneath the
//   later ones at the same depth) when the room first starts, after the game restarts, and after a
//   save of the game is loaded again;
// - a save made in the Step that asked for a room change, loaded later from another room, runs the
//   loading frame's Begin Step in the saved room, and the change happens at the end of that frame.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/IBuffer.h"
#include "Files/IO/VirtualKey.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/CEvent.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_SaveGame.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RunnerState.h"
#include "support/AssembledGameFixture.h"
#include "support/CollectorGame.h"
#include "support/GameAssembly.h"

namespace run_room_game_test {

using gameasm::Call;
using gameasm::CallWith;
using gameasm::Code;
using gameasm::Discard;

// What the games' test builtins saw.
std::vector<int32_t> g_drawn;          // the x of each instance whose Draw event ran, in order
std::vector<std::string> g_log;        // note(text): the text and the room it ran in
std::map<std::string, int32_t> g_seen; // once(key): how often each key was asked for
int32_t g_saveBuffer = -1;             // save_buffer(): the buffer the game saves into

void RecordDraw(RValue& result, CInstance* self, CInstance*, int32_t, RValue*) {
    RValue_SetUndefined(&result);
    if (self != nullptr) g_drawn.push_back(int32_t(self->m_x));
}
void Note(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    g_log.push_back(std::string(argc > 0 ? QxGetString(args, 0) : "?") + " in " +
                    std::to_string(CurrentRoomIndex));
}
// True the first time the key is asked for.
void Once(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetBool(&result, ++g_seen[argc > 0 ? QxGetString(args, 0) : ""] == 1);
}
void SaveBuffer(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, g_saveBuffer);
}

// The room's Draw pass, as the room draw runs it: the x of each instance in the order they drew.
std::vector<int32_t> DrawOrder() {
    g_drawn.clear();
    const float rect[4] = {0.0f, 0.0f, 64.0f, 64.0f};
    Room_DrawEventPass(rect, EVENT_TYPE_DRAW, 0, LAYER_MASK_VIEWS);
    return g_drawn;
}

// code runs only the first time once(key) is asked in the game.
std::string IfFirst(const std::string& key, const std::string& code) {
    return Call("once", {"'" + key}) + " conv.v.b\n bf skip_" + key + "\n" + code + "skip_" + key + ":\n";
}

class RoomGameTest : public AssembledGameFixture {
protected:
    void SetUp() override {
        AssembledGameFixture::SetUp();
        // A global object an earlier test's load left behind would stand in for this game's, with
        // members named in that game: the save would carry names this game does not know.
        CollectorGame_ForgetLeftovers();
        g_drawn.clear();
        g_log.clear();
        g_seen.clear();
        g_saveBuffer = Buffer_Create(1024, BUFFER_GROW, 1);
        Function_Add("record_draw", RecordDraw, 0, false);
        Function_Add("note", Note, 1, false);
        Function_Add("once", Once, 1, false);
        Function_Add("save_buffer", SaveBuffer, 0, false);
        // The runner's input start makes the virtual key table, which a save carries.
        m_madeKeyTable = VirtualKey_GetTable() == nullptr;
        if (m_madeKeyTable) VirtualKey_InitAll();
    }
    void TearDown() override {
        Run_ClearQueuedLoad();
        Buffer_Free(g_saveBuffer);
        if (m_madeKeyTable) VirtualKey_FreeAll();
        AssembledGameFixture::TearDown();
    }
    bool m_madeKeyTable = false;
};

// A room whose instance layer lists placed instances of one object at depth 0, at x 10, 20, 30 ... in
// the room's order.
std::string DrawOrderGame(int32_t instances) {
    std::string source = Code("Draw", Discard(Call("record_draw")));
    source += ".object obj_thing\n.event 8 0 Draw\n.room rm_main width=64 height=64\n";
    for (int32_t i = 0; i < instances; ++i)
        source += ".instance " + std::to_string(10 * (i + 1)) + " 10 0 " + std::to_string(100001 + i) + "\n";
    source += ".layer Instances 1 2 0\n";
    for (int32_t i = 0; i < instances; ++i)
        source += ".layerelement instance " + std::to_string(100001 + i) + "\n";
    return source + ".rooms 0\n";
}

TEST_F(RoomGameTest, PlacedInstancesDrawInTheRoomsOrderAtTheFirstStartAfterARestartAndAfterALoad) {
    const struct {
        int32_t instances;
        std::vector<int32_t> order;
    } cases[] = {
        {3, {10, 20, 30}},
        {1, {10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instances);
        std::vector<int32_t> first, restarted, loaded;
        bool loadApplied = false;
        m_betweenFrames = [&](int32_t frame) {
            if (frame == 1) {
                first = DrawOrder();
                PendingRoom = ROOM_PENDING_RESTART; // applied at the end of the next frame
            } else if (frame == 2) {
                restarted = DrawOrder();
                const int32_t buffer = Buffer_Create(1024, BUFFER_GROW, 1);
                if (Run_SaveGameToBuffer(buffer) && Run_LoadGameFromBuffer(buffer))
                    loadApplied = Run_ApplyQueuedLoad();
                Buffer_Free(buffer);
                loaded = DrawOrder();
            }
        };
        EXPECT_EQ(RunGame(DrawOrderGame(c.instances), 3), 0) << m_output;
        UnloadGame();
        EXPECT_EQ(first, c.order) << "the first start";
        EXPECT_EQ(restarted, c.order) << "after a restart";
        EXPECT_TRUE(loadApplied) << m_output;
        EXPECT_EQ(loaded, c.order) << "after a save and a load";
    }
}

// rm_a's Step asks for rm_b and saves; rm_b goes on to rm_c, whose Step loads the save. Each frame's
// start applies a load queued in the frame before, as the runner's frame does.
TEST_F(RoomGameTest, ASavedRoomChangeHappensAtTheEndOfTheFrameThatLoadsItAfterTheSavedRoomsBeginStep) {
    const std::string source =
        Code("ABegin", Discard(Call("note", {"'a begin step"}))) +
        Code("AStep", Discard(Call("note", {"'a step"})) +
                          IfFirst("a", Discard(Call("room_goto", {"1"})) +
                                           Discard(CallWith("game_save_buffer", {Call("save_buffer")})))) +
        Code("BStart", Discard(Call("note", {"'b room start"}))) +
        Code("BStep", IfFirst("b", Discard(Call("room_goto", {"2"})))) +
        Code("CStep", IfFirst("c", Discard(CallWith("game_load_buffer", {Call("save_buffer")})))) +
        ".object obj_a\n.event 3 1 ABegin\n.event 3 0 AStep\n"
        ".object obj_b\n.event 7 4 BStart\n.event 3 0 BStep\n"
        ".object obj_c\n.event 3 0 CStep\n"
        ".room rm_a\n.instance 0 0 0 100001\n.layer Instances 1 2 0\n.layerelement instance 100001\n"
        ".room rm_b\n.instance 0 0 1 100002\n.layer Instances 2 2 0\n.layerelement instance 100002\n"
        ".room rm_c\n.instance 0 0 2 100003\n.layer Instances 3 2 0\n.layerelement instance 100003\n"
        ".rooms 0 1 2\n";
    std::vector<int32_t> roomAfterLoad;
    m_betweenFrames = [&](int32_t) {
        if (Run_ApplyQueuedLoad()) roomAfterLoad.push_back(CurrentRoomIndex);
    };
    EXPECT_EQ(RunGame(source, 6), 0) << m_output;
    UnloadGame();
    EXPECT_EQ(roomAfterLoad, std::vector<int32_t>{0}) << "the saved room, once";
    EXPECT_EQ(g_log, (std::vector<std::string>{
                         "a begin step in 0", "a step in 0", "b room start in 1", // the save's frame
                         "a begin step in 0", "b room start in 1",                // the loading frame
                     }))
        << m_output;
}

} // namespace run_room_game_test
