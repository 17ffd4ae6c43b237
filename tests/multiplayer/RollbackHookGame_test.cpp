// Rollback games run headless by the harness, whose frames go through the frame hook a rollback game
// installs, as the runner's do. A watcher object (unmanaged) prints what its Step and Draw events
// meet and the rollback events it receives; the player object and the bullet are managed. Time runs
// on the test's clock where the frames' timing matters.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Room/Room_Main.h"
#include "Files/Variable/Variable_Managed.h"
#include "ScriptedBackend.h"
#include "multiplayer/RollbackInput.h"
#include "multiplayer/RollbackPlayers.h"
#include "multiplayer/Rollback_Frame.h"
#include "multiplayer/Rollback_Glue.h"
#include "support/AssembledGameFixture.h"
#include "support/GameAssembly.h"
#include "support/RecordingConsoles.h"
#include "support/TestClock.h"

namespace rollback_hook_game_test {

using gameasm::Call;
using gameasm::CallWith;
using gameasm::Code;
using gameasm::Discard;
using gameasm::Field;
using gameasm::Push;
using gameasm::TryCatch;

// show_debug_message(format, values...)
std::string Print(const std::string& format, const std::vector<std::string>& values = {}) {
    std::vector<std::string> args{Push("'" + format)};
    args.insert(args.end(), values.begin(), values.end());
    return Discard(CallWith("show_debug_message", args));
}

std::string Param(const std::string& key) {
    return Field(Push("builtin.$rollback_event_param$"), key);
}

// try { body } catch (e) { show_debug_message(e) }
std::string Caught(const std::string& label, const std::string& body) {
    return TryCatch(label, body, "show_debug_message");
}

// A bullet (object 2, managed) made at the room's corner.
std::string MakeBullet() {
    return Discard(Call("instance_create_depth", {"0", "0", "0", "2"}));
}

struct Events {
    std::string init;      // the global-initialisation code
    std::string step = ""; // the watcher's Step event
    std::string draw = ""; // the watcher's Draw event
};

// Objects: 0 obj_player (managed), 1 obj_watch, 2 obj_bullet (managed). Two rooms, each with an
// "Instances" layer holding a watcher.
std::string Game(const Events& e) {
    const std::string start =
        Print("started {0} {1} {2} {3} {4} {5}",
              {Push("builtin.$rollback_event_id$"), Param("num_players"), Param("player_id"),
               Param("first_start"), Param("late_join"), Push("builtin.$room$")});
    const std::string event =
        Print("event {0} {1}", {Push("builtin.$rollback_event_id$"),
                                CallWith("json_stringify", {Push("builtin.$rollback_event_param$")})});
    return ".project \"rollback hook\"\n.fps 60\n.lastid 100002\n" + Code("Init", e.init) +
           Code("WatchStep", e.step) + Code("WatchDraw", e.draw) + Code("WatchStart", start) +
           Code("WatchEvent", event) + ".object obj_player managed\n" +
           ".object obj_watch\n.event 3 0 WatchStep\n.event 8 0 WatchDraw\n.event 7 77 WatchStart\n"
           ".event 7 78 WatchEvent\n" +
           ".object obj_bullet managed\n"
           ".room rm_a width=320 height=240 speed=60\n.instance 16 16 1 100001\n"
           ".layer Instances 1 2 0\n.layerelement instance 100001\n"
           ".room rm_b width=320 height=240 speed=60\n.instance 16 16 1 100002\n"
           ".layer Instances 2 2 0\n.layerelement instance 100002\n"
           ".rooms 0 1\n.glob Init\n";
}

const std::string kSyncTestOfTwo =
    Discard(Call("rollback_define_player", {"0"})) + Discard(Call("rollback_create_game", {"2"}));
const std::string kSinglePlayer =
    Discard(Call("rollback_define_player", {"0"})) +
    Discard(CallWith("rollback_create_game", {Push("1"), " push.b false\n conv.b.v\n"}));

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The output's lines from the marker "frame <from>" (0: the start) up to the marker "frame <to>".
std::string Between(const std::string& output, int32_t from, int32_t to) {
    const std::string a = from > 0 ? "frame " + std::to_string(from) + "\n" : "";
    const std::string b = "frame " + std::to_string(to) + "\n";
    const size_t begin = output.find(a);
    const size_t end = output.find(b);
    if (begin == std::string::npos || end == std::string::npos || end < begin) return "<no such frames>";
    return output.substr(begin + a.size(), end - begin - a.size());
}

class RollbackHookGameTest : public AssembledGameFixture {
protected:
    void TearDown() override {
        if (m_clockInstalled) TestClock_Remove();
        {
            RecordingSlot quiet(g_MainConsole);
            Rollback_ResetGameState();
        }
        RollbackInput_Release();
        RollbackGlue& glue = g_RollbackGlue;
        glue.definitions.clear();
        glue.inputSize = 0;
        glue.manualStart = false;
        glue.playerObject = -1;
        glue.playersLayerName.clear();
        glue.timeSyncWaitUntil = 0;
        glue.rollbackRandom = {};
        g_RandomSeedReadOnly = false;
        Variable_SetManagedObjectCheck(false);
        AssembledGameFixture::TearDown();
    }
    // Each frame's end is marked "frame N" in the output.
    void MarkFrames(std::function<void(int32_t)> also = nullptr) {
        m_betweenFrames = [also](int32_t frame) {
            g_MainConsole->Output("frame %d\n", frame);
            if (also) also(frame);
        };
    }
    void InstallClock() {
        s_now = 1000000;
        TestClock_Install([] { return s_now; });
        m_clockInstalled = true;
    }

    static inline int64_t s_now = 0;
    bool m_clockInstalled = false;
};

TEST_F(RollbackHookGameTest, TheHarnessRunsTheGamesFramesThroughTheRollbackHook) {
    std::vector<int64_t> frames;
    MarkFrames([&](int32_t) { frames.push_back(g_RollbackGlue.currentFrame); });
    Events e;
    e.init = kSyncTestOfTwo;
    e.step = Print("players {0}", {Call("instance_number", {"0"})});
    ASSERT_EQ(RunGame(Game(e), 4), 0) << m_output;
    EXPECT_EQ(Count(m_output, "Starting in local synctest mode, all events will fire twice.\n"), 1u);
    EXPECT_EQ(Count(m_output, "Game is running! You are player 0.\n"), 1u) << m_output;
    EXPECT_EQ(Count(m_output, "Creating 2 player objects in room.\n"), 1u) << m_output;
    // The first running frame raises the start event once, before its step: first start, no late
    // join, event id 0.
    EXPECT_EQ(Count(m_output, "started "), 1u) << m_output;
    EXPECT_NE(Between(m_output, 0, 1).find("started 0 2 0 1 0 ref room rm_a\n"), std::string::npos)
        << m_output;
    EXPECT_LT(m_output.find("started 0 2 0 1 0 ref room rm_a\n"), m_output.find("players 2\n")) << m_output;
    // Every frame of the harness is one simulated rollback frame.
    EXPECT_EQ(frames, (std::vector<int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(m_output.find("Checksum for frame"), std::string::npos) << m_output;
}

TEST_F(RollbackHookGameTest, BeforeTheManualStartEachFrameIsOneGuardedStep) {
    MarkFrames();
    Events e;
    e.init = Discard(Call("rollback_use_manual_start")) + kSyncTestOfTwo;
    e.step = Print("step") + Caught("make", MakeBullet());
    ASSERT_EQ(RunGame(Game(e), 3), 0) << m_output;
    const std::string refused =
        "Unable to create managed object during draw or destroy event and before the "
        "rollback start event. Managed object can't be changed before the game has started";
    for (int32_t frame = 1; frame < 3; ++frame) {
        const std::string one = Between(m_output, frame, frame + 1);
        EXPECT_EQ(Count(one, "step\n"), 1u) << one;
        EXPECT_EQ(Count(one, refused + "\""), 1u) << one;
    }
    EXPECT_EQ(m_output.find("Game is running!"), std::string::npos) << m_output;
    EXPECT_EQ(m_output.find("started "), std::string::npos) << m_output;
    EXPECT_FALSE(g_RollbackGlue.running);
}

TEST_F(RollbackHookGameTest, StepsSeeTheReadOnlySeedAndDrawsTheGamesOwnGenerator) {
    MarkFrames();
    Events e;
    e.init = kSinglePlayer;
    e.step = Print("step") + Caught("seed", Discard(Call("random_set_seed", {"7"})));
    e.draw = Discard(Call("random_set_seed", {"9"})) + Print("draw seed {0}", {Call("random_get_seed")}) +
             Caught("make", MakeBullet());
    ASSERT_EQ(RunGame(Game(e), 3), 0) << m_output;
    const std::string frame2 = Between(m_output, 1, 2);
    EXPECT_EQ(Count(frame2, "step\n"), 1u) << frame2;
    EXPECT_EQ(Count(frame2, "The random number seed is set to be read-only\""), 1u) << frame2;
    EXPECT_EQ(Count(frame2, "draw seed 9\n"), 1u) << frame2;
    EXPECT_EQ(Count(frame2, "Unable to create managed object during draw or destroy event and before the "
                            "rollback start event. Managed object can't be changed during the draw event\""),
              1u)
        << frame2;
    // The draw's seed is the game's own: the rollback generator the steps see was seeded 0 when the
    // game started running, and no draw reaches it.
    EXPECT_EQ(g_RollbackGlue.rollbackRandom.seed, 0);
}

TEST_F(RollbackHookGameTest, ATimeSyncOfThreeFramesHoldsStepAndDrawForFiftyThousandMicroseconds) {
    rollback_scripted::Script script;
    std::vector<int32_t> polls;
    MarkFrames([&](int32_t frame) {
        if (frame == 1) {
            InstallClock();
            rollback_scripted::UseScriptedBackend(&script);
        }
        if (frame == 3) {
            rollback::SessionEvent wait;
            wait.code = rollback::kEventTimeSync;
            wait.u.timesync.frames_ahead = 3;
            script.events.push_back(wait);
        }
        polls.push_back(script.polls);
        s_now += 10000;
    });
    Events e;
    e.init = kSinglePlayer;
    e.step = Print("step");
    e.draw = Print("draw");
    ASSERT_EQ(RunGame(Game(e), 10), 0) << m_output;
    // Frame 4 polls the wait in; it and the next four frames, 40,000 µs later, neither step nor draw,
    // and frame 9, 50,000 µs after frame 4, does both again.
    for (int32_t frame = 2; frame < 10; ++frame) {
        const std::string one = Between(m_output, frame, frame + 1);
        const bool held = frame + 1 >= 4 && frame + 1 <= 8;
        EXPECT_EQ(Count(one, "step\n"), held ? 0u : 1u) << "frame " << frame + 1 << ":\n" << one;
        EXPECT_EQ(Count(one, "draw\n"), held ? 0u : 1u) << "frame " << frame + 1 << ":\n" << one;
    }
    // The session is polled on every frame, held or not.
    ASSERT_EQ(polls.size(), 10u);
    for (size_t i = 1; i < polls.size(); ++i) EXPECT_EQ(polls[i], int32_t(i)) << i;
}

TEST_F(RollbackHookGameTest, ARoomChangeInAStepHappensOnTheFrameTheSessionAgreesTo) {
    struct Case {
        bool agrees;
        std::vector<int32_t> rooms; // the room after each frame
    };
    const Case cases[] = {{true, {0, 0, 1, 1}}, {false, {0, 0, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agrees ? "agrees" : "refuses");
        rollback_scripted::Script script;
        script.syncOnFrameResult = c.agrees ? 0 : 1;
        std::vector<int32_t> rooms;
        MarkFrames([&](int32_t frame) {
            if (frame == 1 && !c.agrees) rollback_scripted::UseScriptedBackend(&script);
            rooms.push_back(CurrentRoomIndex);
        });
        Events e;
        e.init = kSyncTestOfTwo;
        // In room 0, at rollback frame 2: room_goto(1).
        e.step = Push("builtin.$room$") + Push("0") + " set.v.v eq\n bf stay\n" +
                 Push("builtin.$rollback_current_frame$") + Push("2") + " set.v.v eq\n bf stay\n" +
                 Discard(Call("room_goto", {"1"})) + "stay:\n";
        ASSERT_EQ(RunGame(Game(e), 4), 0) << m_output;
        EXPECT_EQ(rooms, c.rooms) << m_output;
        const std::string frame3 = Between(m_output, 2, 3);
        if (c.agrees) {
            EXPECT_NE(frame3.find("Success sync_on_frame: 2, change room to 1.\n"), std::string::npos)
                << frame3;
            // New player objects in the new room, and a start event that is not the first.
            EXPECT_NE(frame3.find("Creating 2 player objects in room.\n"), std::string::npos) << frame3;
            EXPECT_NE(frame3.find("started 0 2 0 0 0 ref room rm_b\n"), std::string::npos) << frame3;
            EXPECT_EQ(Count(m_output, "started "), 2u) << m_output;
        } else {
            EXPECT_NE(frame3.find("Failed sync_on_frame: 2, skip changing rooms to 1 and rerun the frame.\n"),
                      std::string::npos)
                << frame3;
            EXPECT_EQ(Count(m_output, "started "), 1u) << m_output;
        }
        TearDown();
        SetUp();
    }
}

TEST_F(RollbackHookGameTest, SessionEventsReachTheGameThroughItsFrames) {
    struct Case {
        rollback::SessionEvent event;
        const char* line;                 // on the main console ("" none)
        std::vector<std::string> members; // of the rollback event's param; none: no rollback event
        int32_t players;                  // player objects after the frame
    };
    rollback::SessionEvent syncing;
    syncing.code = rollback::kEventSynchronizingWithPeer;
    syncing.u.synchronizing = {1, 2, 5};
    rollback::SessionEvent connected;
    connected.code = rollback::kEventConnectedToPeer;
    connected.u.connected.player = 1;
    rollback::SessionEvent running;
    running.code = rollback::kEventRunning;
    rollback::SessionEvent gone;
    gone.code = rollback::kEventDisconnectedFromPeer;
    gone.u.disconnected.player = 1;
    rollback::SessionEvent full;
    full.code = rollback::kEventGameFull;
    // A player's instance is forgotten by the connection and running events (the map entry becomes
    // -1), so the disconnect comes first, while player 1's instance is still known.
    const Case cases[] = {
        {syncing, "", {"\"player_id\":1", "\"count\":2", "\"total\":5"}, 2},
        {gone, "Disconnected from player 1.\n", {"\"player_id\":1"}, 1},
        {connected, "Connected to player 1.\n", {"\"player_id\":1"}, 1},
        {rollback::SessionEvent::Chat(1, -1, "hi"),
         "Received chat message from player 1 to everyone: \"hi\".\n",
         {"\"message\":\"hi\"", "\"from\":1", "\"to\":-1"},
         1},
        {running, "Game is running! You are player 0.\n", {}, 1},
        {full, "Game is full!\n", {"{"}, 1},
    };
    const int32_t first = 2; // the frame that polls the first case's event
    rollback_scripted::Script script;
    script.confirmedFrame = 1 << 30; // every frame is confirmed: destroys are carried out at once
    bool hookGoneAfterFull = false;
    MarkFrames([&](int32_t frame) {
        if (frame == 1) {
            rollback_scripted::UseScriptedBackend(&script);
            for (const Case& c : cases) script.events.push_back(c.event);
        }
        if (frame == first + int32_t(std::size(cases))) hookGoneAfterFull = g_RollbackGlue.session == nullptr;
    });
    Events e;
    e.init = kSyncTestOfTwo;
    e.draw = Print("players {0}", {Call("instance_number", {"0"})});
    e.step = Print("confirmed {0}", {Push("builtin.$rollback_confirmed_frame$")});
    const int32_t last = first + int32_t(std::size(cases));
    ASSERT_EQ(RunGame(Game(e), last + 1), 0) << m_output;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const int32_t frame = first + int32_t(i);
        SCOPED_TRACE("event " + std::to_string(c.event.code));
        const std::string one = Between(m_output, frame - 1, frame);
        if (c.line[0] != '\0') {
            EXPECT_NE(one.find(c.line), std::string::npos) << one;
        }
        const size_t raised = one.find("event " + std::to_string(c.event.code) + " ");
        if (c.members.empty()) {
            EXPECT_EQ(raised, std::string::npos) << one;
        } else {
            ASSERT_NE(raised, std::string::npos) << one;
            const std::string line = one.substr(raised, one.find('\n', raised) - raised);
            for (const std::string& member : c.members)
                EXPECT_NE(line.find(member), std::string::npos) << line;
        }
        EXPECT_NE(one.find("players " + std::to_string(c.players) + "\n"), std::string::npos) << one;
    }
    // The count of two logs no progress line.
    EXPECT_EQ(m_output.find("Synchronizing with player"), std::string::npos);
    // The frame after "Game is full!" resets the glue and takes the hook away.
    const std::string after =
        Between(m_output, first + int32_t(std::size(cases)) - 1, first + int32_t(std::size(cases)));
    EXPECT_NE(after.find("Resetting the game state\n"), std::string::npos) << after;
    EXPECT_TRUE(hookGoneAfterFull);
    // rollback_confirmed_frame is the session's, and -1 once there is none (an ordinary frame).
    EXPECT_NE(Between(m_output, 1, 2).find("confirmed 1073741824\n"), std::string::npos) << m_output;
    EXPECT_NE(Between(m_output, last, last + 1).find("confirmed -1\n"), std::string::npos) << m_output;
}

} // namespace rollback_hook_game_test
