// The room-order builtins, and the game builtins that only read their arguments, sleep, answer a
// constant or refuse for want of a worker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_Room.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_SaveGame.h"
#include "Files/Value/RunnerState.h"
#include "support/BuiltinCall.h"
#include "support/CaptureStdout.h"
#include "support/ErrorStateFixture.h"
#include "support/FileAreas.h"
#include "support/ScriptErrors.h"
#include "support/TestClock.h"
#include "support/ValueMakers.h"

namespace {

// Four slots, the third empty, run in the order 3, 0, 1.
class RoomOrderTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        // The table and the order are globals, so both are kept here and put back in TearDown.
        m_savedRooms = g_Rooms;
        m_savedOrder = g_RoomOrder;
        // The saved copy still points at the earlier order, so the global is emptied first and the
        // load below cannot find that pointer.
        g_RoomOrder = RoomOrder{0, nullptr};
        g_Rooms = RoomTable{4, m_slots, nullptr};
        const std::vector<int32_t> order = {3, 0, 1};
        // The bytes come from the vector's integers, but the count passed is in entries: 3 here,
        // not 12.
        Room_LoadOrder(reinterpret_cast<const uint8_t*>(order.data()), int32_t(order.size()));
    }
    void TearDown() override {
        // The order must be freed while g_RoomOrder still holds the one loaded in SetUp. Restoring
        // first would free the saved order instead.
        Room_FreeOrder();
        g_Rooms = m_savedRooms;
        g_RoomOrder = m_savedOrder;
        ErrorStateFixture::TearDown();
    }
    // The room reference a builtin answers (its index), or "-" for a result that is not one.
    static std::string RoomOf(RValue result) {
        // A reference to nothing still gives its index, "-1", while a result of another kind or
        // another reference type gives "-". The tests rely on the two being different.
        if ((result.kind & KIND_MASK) != VALUE_REF || RValue_RefType(&result) != REFTYPE_ROOM) return "-";
        return std::to_string(RValue_RefIndex(&result));
    }

    CRoom m_rooms[3];
    // After the gap, slot number and array index differ: slot 3 holds m_rooms[2].
    CRoom* m_slots[4] = {&m_rooms[0], &m_rooms[1], nullptr, &m_rooms[2]};
    RoomTable m_savedRooms{};
    RoomOrder m_savedOrder{};
};

TEST_F(RoomOrderTest, PreviousAndNextFollowTheOrder) {
    const struct {
        BuiltinFunction f;
        RValue room;
        const char* want;
        const char* what;
    } cases[] = {
        {F_RoomNext, Real(3), "0", "next of the first"},
        {F_RoomNext, Ref(REFTYPE_ROOM, 0), "1", "a room reference"},
        {F_RoomNext, Real(1), "-1", "next of the last"},
        {F_RoomPrevious, Real(1), "0", "previous of the last"},
        {F_RoomPrevious, Real(3), "-1", "previous of the first"},
        {F_RoomPrevious, Real(2), "-1", "an empty slot"},
        {F_RoomNext, Real(2), "-1", "an empty slot"},
    };
    // With the order 3, 0, 1, the room after 3 is 0 and nothing follows 1. Room 2 lies inside the
    // table but not in the order, so it answers -1 both ways without an error.
    for (const auto& c : cases) EXPECT_EQ(RoomOf(CallBuiltin(c.f, {c.room})), c.want) << c.what;
}

TEST_F(RoomOrderTest, ARoomOutsideTheTableRaisesTheBoundedError) {
    for (BuiltinFunction f : {F_RoomNext, F_RoomPrevious}) {
        // Index 4 is the first one past a table of four slots, so it tests the upper limit
        // exactly.
        const auto message = CaptureScriptError([&] { RValue r = CallBuiltin(f, {Real(4)}); RValue_Destroy(&r); });
        ASSERT_TRUE(message.has_value());
        EXPECT_NE(message->find("requested 4 max is 4"), std::string::npos) << *message;
        // Made anew on each pass, so an error raised by the first builtin cannot satisfy the check
        // for the second.
        ScopedSuppressErrors suppressed;
        EXPECT_EQ(RoomOf(CallBuiltin(f, {Real(-1)})), "-") << "no result is written";
        EXPECT_TRUE(suppressed.Raised());
    }
}

TEST_F(RoomOrderTest, RoomGotoAsksForTheRoomOrEndsTheGame) {
    PendingRoom = ROOM_PENDING_NONE;
    TakeText(CallBuiltin(F_RoomGoto, {Ref(REFTYPE_ROOM, 3)}));
    EXPECT_EQ(PendingRoom, 3);
    // Reset before every step. The 3 left by the previous call would otherwise hide a call that
    // sets nothing.
    PendingRoom = ROOM_PENDING_NONE;
    EXPECT_EQ(CaptureScriptError([] { TakeText(CallBuiltin(F_RoomGoto, {Real(2)})); }),
              std::string("Unexisting room number: 2"));
    EXPECT_EQ(PendingRoom, ROOM_PENDING_FATAL_END) << "an empty slot ends the game";
    PendingRoom = ROOM_PENDING_NONE;
    const auto outside = CaptureScriptError([] { TakeText(CallBuiltin(F_RoomGoto, {Real(9)})); });
    ASSERT_TRUE(outside.has_value());
    EXPECT_NE(outside->find("requested 9 max is 4"), std::string::npos) << *outside;
    EXPECT_EQ(PendingRoom, ROOM_PENDING_NONE) << "nothing is asked for outside the table";
}

class GameBuiltinsTest : public ErrorStateFixture {};

// The save and load builtins hand their argument to the saved-game workers (whose behaviour has tests
// of its own beside the room changes): a save lands in the buffer or the save area, and a load that
// cannot be queued says why on the console.
TEST_F(GameBuiltinsTest, SaveAndLoadReachTheSavedGameWorkers) {
    FileAreas areas;
    const int32_t buffer = Buffer_Create(16, BUFFER_GROW, 1);
    TakeText(CallBuiltin(F_GameSaveBuffer, {Ref(REFTYPE_BUFFER, buffer)}));
    // This stops the test if the buffer is too short, because the next check reads four bytes
    // straight from its data.
    ASSERT_GE(Buffer_Get(buffer)->UsedSize(), 8);
    // The length 4 is given because the text contains zero bytes. Without it the string would end
    // after two characters.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Buffer_Get(buffer)->Data()), 4), std::string("\x56\x03\0\0", 4));
    Buffer_Free(buffer);
    TakeText(CallBuiltin(F_GameSave, {Str("slot.sav")}));
    EXPECT_EQ(areas.ReadSave("slot.sav").substr(0, 4), std::string("\x56\x03\0\0", 4));

    // Capture begins after the saves, so the text compared below holds only what the two loads
    // print, in call order.
    CaptureStdout capture;
    TakeText(CallBuiltin(F_GameLoad, {Str("missing.sav")}));
    TakeText(CallBuiltin(F_GameLoadBuffer, {Ref(REFTYPE_BUFFER, 999)}));
    EXPECT_EQ(capture.Finish(), "WARNING: Game load failed,  not found\nWARNING: No buffer available for 999\n");
    EXPECT_FALSE(Run_ApplyQueuedLoad()) << "nothing was queued";
}

TEST_F(GameBuiltinsTest, ChangeAndSchedulerDoNothing) {
    ScopedSuppressErrors suppressed;
    EXPECT_EQ(TakeText(CallBuiltin(F_GameChange, {Str("/tmp"), Str("-game x")})), "<undefined>");
    EXPECT_EQ(TakeText(CallBuiltin(F_SchedulerResolutionSet, {Real(1)})), "<undefined>");
    EXPECT_EQ(TakeReal(CallBuiltin(F_SchedulerResolutionGet, {})), -1.0);
    EXPECT_FALSE(suppressed.Raised());
}

// The clock hooks are plain function pointers and cannot carry captures, so the recorded sleeps go
// into a global that the test clears first.
std::vector<int64_t> g_slept;
void RecordSleep(int64_t micros) {
    g_slept.push_back(micros);
}
int64_t StillClock() {
    return 0;
}

TEST_F(GameBuiltinsTest, SleepWaitsAtMostThreeSeconds) {
    TestClock_Install(&StillClock, &RecordSleep);
    g_slept.clear();
    // Milliseconds become microseconds after the limit is applied: 5000 ms is cut to 3000 ms and
    // recorded as 3000000, while 2 ms passes through as 2000.
    for (double ms : {5000.0, 2.0, 1e15}) EXPECT_EQ(TakeText(CallBuiltin(F_Sleep, {Real(ms)})), "<undefined>");
    TestClock_Remove();
    // 3 s, then 2 ms, then 3 s for a value whose microseconds would not fit.
    EXPECT_EQ(g_slept, (std::vector<int64_t>{3000000, 2000, 3000000}));
}

} // namespace
