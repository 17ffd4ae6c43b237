// The rollback builtins and the rollback frame on the fixture's small room: creating and joining
// games, the configuration order, preferences, the frame hook's guard and generator phases, the
// synchronised room change, the session events and the listener's state operations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/Random.h"
#include "Files/Code/IBuffer.h"
#include "Files/Function/Function_Math.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Variable/Variable_Managed.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include "RollbackRoomFixture.h"
#include "ScriptedBackend.h"
#include "multiplayer/RollbackPlayers.h"
#include "multiplayer/Rollback_Frame.h"
#include "multiplayer/Rollback_Functions.h"
#include "support/BuiltinCall.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace rollback_game_test {

using rollback_room_fixture::RollbackRoomTest;

// What the frame's parts saw when the hook called them.
struct PhaseSeen {
    // Copies taken while the phase ran. The guard is lifted again before the hook returns, so
    // reading the globals afterwards would not show it.
    std::string phase;
    int32_t guardDepth;
    std::string guardReason;
    bool seedReadOnly;
};

// Runs the rollback builtins, the frame hook and the session listener against replaced runner
// calls. SetUp points g_RollbackRunCalls at small lambdas that write down what they were asked to
// do; a test then creates a game, which hands over the hook, and drives it with Frames(). The
// lambdas capture nothing, so their records live in static members, which outlast a test and must
// be cleared in SetUp. The glue is global as well, and TearDown puts it back by hand.
class RollbackGameTest : public RollbackRoomTest {
protected:
    void SetUp() override {
        RollbackRoomTest::SetUp();
        s_phases.clear();
        s_raised.clear();
        s_hook = nullptr;
        s_pendingRoom = -1;
        s_roomRequestInStep = -1;
        s_roomsApplied.clear();
        // The hook is only remembered here. No frame runs until a test calls Frames(), and a null
        // s_hook means that no game is installed.
        g_RollbackRunCalls.installFrameHook = [](void (*hook)(void*), bool) { s_hook = hook; };
        g_RollbackRunCalls.removeFrameHook = [] { s_hook = nullptr; };
        // Records the guard first, then acts like game code asking for a room during its step. The
        // request is repeated on every step until s_roomRequestInStep is -1 again.
        g_RollbackRunCalls.stepFrame = [] {
            Seen("step");
            if (s_roomRequestInStep != -1) s_pendingRoom = s_roomRequestInStep;
        };
        g_RollbackRunCalls.drawFrame = [] { Seen("draw"); };
        g_RollbackRunCalls.pendingRoom = [] { return s_pendingRoom; };
        g_RollbackRunCalls.cancelRoomChange = [] { s_pendingRoom = -1; };
        // Clears the request along with the pending room; otherwise the next step would ask for
        // the same room again.
        g_RollbackRunCalls.processRoomChange = [] {
            s_roomsApplied.push_back(s_pendingRoom);
            s_pendingRoom = -1;
            s_roomRequestInStep = -1;
            return false;
        };
        // The event's id and parameter are read from the glue at the moment of raising, as an
        // event's own code would find them.
        g_RollbackRunCalls.performEventOnAll = [](int32_t type, int32_t subtype) {
            s_raised.push_back({type, subtype, g_RollbackGlue.eventId, g_RollbackGlue.eventParam});
        };
        // Fixed at 60 so that waits worked out from the game speed have known lengths; see the
        // time sync case in SessionEventsByCode.
        g_RollbackRunCalls.gameSpeedFps = [] { return 60.0; };
    }
    void TearDown() override {
        // The avatars made here go with the test.
        std::vector<int32_t> avatars;
        // The ids are gathered before the reset below, while playerInfo is still filled in. A
        // negative id means the player has no avatar sprite.
        for (const auto& [player, info] : g_RollbackGlue.playerInfo)
            if (info.avatarSprite >= 0) avatars.push_back(info.avatarSprite);
        for (int32_t id : avatars) Sprite_Delete(id);
        {
            // Keeps what the reset logs out of any other console; the slot lasts only to the end
            // of this block.
            RecordingSlot quiet(g_MainConsole);
            Rollback_ResetGameState();
        }
        // A new configuration field in the glue needs a line here, or its value leaks into the
        // next test.
        RollbackGlue& glue = g_RollbackGlue;
        glue.definitions.clear();
        glue.inputSize = 0;
        glue.manualStart = glue.lateJoinOption = false;
        // These two are on by default, unlike the other options, so they go back to true.
        glue.randomInput = glue.displayEvents = true;
        glue.playerObject = -1;
        glue.playersLayerName.clear();
        glue.timeSyncWaitUntil = 0;
        glue.userSyncRequest = false;
        glue.rollbackRandom = {};
        // Creating or joining a game locks the seed; left locked, a later test that sets the seed
        // through the builtin would get an error.
        g_RandomSeedReadOnly = false;
        Variable_SetManagedObjectCheck(false);
        RollbackRoomTest::TearDown();
    }

    static void Seen(const char* phase) {
        s_phases.push_back({phase, g_ManagedReadOnlyDepth, g_ManagedReadOnlyReason, g_RandomSeedReadOnly});
    }
    static RValue Call(BuiltinFunction f, std::vector<RValue> args, CInstance* self = nullptr) {
        return CallBuiltin(f, std::move(args), self);
    }
    // Runs the installed hook for that many frames.
    static void Frames(int32_t count) {
        // The hook is tested again before each frame because a frame can remove it, as the one
        // after a leave request does.
        for (int32_t i = 0; i < count && s_hook != nullptr; ++i) s_hook(nullptr);
    }
    // A missing object or member gives -999, so a check fails with a visible number instead of
    // reading through null. Booleans come back as 1 or 0.
    static double Member(QxObjectBase* object, const char* name) {
        const RValue* value = object != nullptr ? Get(object, name) : nullptr;
        return value != nullptr ? RValue_ToReal(value) : -999.0;
    }

    struct Raised {
        int32_t type, subtype;
        int64_t id;
        QxObjectBase* param;
    };
    static inline std::vector<PhaseSeen> s_phases;
    static inline std::vector<Raised> s_raised;
    static inline void (*s_hook)(void*) = nullptr;
    static inline int32_t s_pendingRoom = -1;
    // The room the next step asks for, or -1 for none; s_pendingRoom is the request the frame then
    // finds.
    static inline int32_t s_roomRequestInStep = -1;
    static inline std::vector<int32_t> s_roomsApplied;
};

// One argument gives the local synctest, a false second argument with one player gives single
// player, and two players with false ask for multiplayer, which is refused here. The session
// column also says whether the hook must be installed.
TEST_F(RollbackGameTest, CreateGameByArguments) {
    struct Case {
        std::vector<RValue> args;
        const char* line;  // logged on the main console ("" none)
        const char* error; // raised ("" none)
        int32_t mode;
        bool session;
    };
    const Case cases[] = {
        {{Real(1)},
         "Starting in local synctest mode, all events will fire twice.\n",
         "",
         ROLLBACK_SYNCTEST,
         true},
        {{Real(1), Bool(false)}, "Starting in single player mode.\n", "", ROLLBACK_SINGLE, true},
        {{Real(2), Bool(false)},
         "",
         "Multiplayer rollback is only supported in the kestrax target.",
         ROLLBACK_MULTIPLAYER,
         false},
        {{Real(0)},
         "Starting in local synctest mode",
         "number of players set to 0 but must be in the range 1 to 4.",
         ROLLBACK_SYNCTEST,
         true},
    };
    for (const Case& c : cases) {
        // Each run needs an unconfigured glue, so the fixture is rebuilt by hand. The calls stay
        // paired: the framework's SetUp came before the first TearDown here, and its TearDown
        // follows the last SetUp.
        TearDown();
        SetUp();
        RecordingSlot main(g_MainConsole);
        // An out-of-range count goes on after its error: run suppressed to see the game made, and
        // unsuppressed (on a fresh glue) for the message.
        std::string raised;
        {
            ScopedSuppressErrors quiet;
            Call(F_RollbackCreateGame, c.args);
        }
        // Taken before the rebuild below, which resets the glue and the hook.
        const int32_t mode = g_RollbackGlue.mode;
        const bool session = g_RollbackGlue.session != nullptr, hook = s_hook != nullptr;
        TearDown();
        SetUp();
        {
            // The second run logs into this slot, so the line checked below comes from the first
            // run.
            RecordingSlot quiet(g_MainConsole);
            const auto error = CaptureScriptError([&] { Call(F_RollbackCreateGame, c.args); });
            if (error) raised = *error;
        }
        if (c.error[0] == '\0') {
            EXPECT_EQ(raised, "") << c.line;
        } else {
            EXPECT_NE(raised.find(c.error), std::string::npos) << raised;
        }
        if (c.line[0] != '\0') {
            EXPECT_NE(main.Text().find(c.line), std::string::npos) << main.Text();
        }
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(session, c.session);
        EXPECT_EQ(hook, c.session);
        // This looks at the second run. Even where that run ended in an error, as with 0 players
        // or multiplayer, the game counts as created and the seed is locked.
        EXPECT_TRUE(g_RollbackGlue.created);
        const auto seedError = CaptureScriptError([] { Call(F_RandomSetSeed, {Real(5)}); });
        ASSERT_TRUE(seedError.has_value());
        EXPECT_NE(seedError->find("The random number seed is set to be read-only"), std::string::npos);
    }
}

TEST_F(RollbackGameTest, CreatingFromAnUnmanagedInstanceWarns) {
    CObject* plain = m_world.AddObject(7, "obj_plain");
    ASSERT_NE(plain, nullptr);
    CInstance* caller = Make(7);
    RecordingSlot main(g_MainConsole);
    Call(F_RollbackCreateGame, {Real(1)}, caller);
    EXPECT_EQ(main.Count("Warning: Function rollback_create_game is called from an unmanaged instance.\n"),
              1u);
    main.Clear();
    // The first game is still in place, and the configuration can't start over without a fresh
    // glue.
    TearDown();
    SetUp();
    CInstance* managed = Make(kManaged);
    RecordingSlot again(g_MainConsole);
    Call(F_RollbackCreateGame, {Real(1)}, managed);
    EXPECT_EQ(again.Text().find("unmanaged"), std::string::npos);
}

// The join returns false and makes no session, yet it has the same lasting effects as creating a
// game: input can no longer be defined and the seed is read-only.
TEST_F(RollbackGameTest, JoiningIsRefusedAndClosesTheConfiguration) {
    RecordingSlot main(g_MainConsole);
    RValue joined = Call(F_RollbackJoinGame, {});
    EXPECT_EQ(DescribeResult(joined), "false");
    EXPECT_NE(main.Text().find("Warning: You can only join multiplayer games in the kestrax target.\n"),
              std::string::npos);
    EXPECT_EQ(g_RollbackGlue.session, nullptr);
    const auto error = CaptureScriptError([&] { Call(F_RollbackDefineInput, {ObjectOf(Struct())}); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find(
                  "rollback_define_input must be called before rollback_create_game and rollback_join_game."),
              std::string::npos);
    EXPECT_TRUE(CaptureScriptError([] { Call(F_RandomSetSeed, {Real(1)}); }).has_value());
}

TEST_F(RollbackGameTest, ThePlayerObjectMayBeRedefinedButNotReplaced) {
    Call(F_RollbackDefinePlayer, {Real(kManaged)});
    {
        RecordingSlot quiet(g_MainConsole);
        Call(F_RollbackCreateGame, {Real(1)});
    }
    // The same object with a layer name is accepted after creation, and the layer takes effect.
    // Another object is refused and leaves the stored one alone.
    EXPECT_FALSE(CaptureScriptError([] {
                     Call(F_RollbackDefinePlayer, {Real(kManaged), Str("Front")});
                 }).has_value());
    EXPECT_EQ(g_RollbackGlue.playersLayerName, "Front");
    const auto error = CaptureScriptError([] { Call(F_RollbackDefinePlayer, {Real(kInternal)}); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("rollback_define_player must be called before"), std::string::npos);
    EXPECT_EQ(g_RollbackGlue.playerObject, kManaged);
}

TEST_F(RollbackGameTest, SinglePlayerPreferencesComeBackFromTheSession) {
    QxObjectBase* prefs = Struct();
    Set(prefs, "a", Real(1));
    Call(F_RollbackUsePlayerPrefs, {ObjectOf(prefs)});
    RecordingSlot main(g_MainConsole);
    Call(F_RollbackCreateGame, {Real(1), Bool(false)});
    // The preferences are read back after the session has run a few frames; the log line shows
    // that they were set for player 0 on the way.
    Frames(3);
    EXPECT_NE(main.Text().find("Preferences set for player 0.\n"), std::string::npos) << main.Text();
    RValue got = Call(F_RollbackGetPlayerPrefs, {});
    ASSERT_EQ(RValue_Kind(&got), VALUE_OBJECT);
    EXPECT_EQ(Member(got.pObj, "a"), 1.0);
}

TEST_F(RollbackGameTest, PreferencesTooLargeAreRefusedAndTheOldOnesKept) {
    QxObjectBase* small = Struct();
    Set(small, "a", Real(1));
    Call(F_RollbackUsePlayerPrefs, {ObjectOf(small)});
    // A full copy of the record, because both its length and its bytes must survive the refused
    // call.
    const RollbackPrefsRecord before = g_RollbackGlue.ownPrefs;
    QxObjectBase* large = Struct();
    // 900 characters are too many and the 700 used further down fit, so the test brackets the
    // limit without depending on its exact value.
    Set(large, "text", Str(std::string(900, 'x').c_str()));
    const auto error = CaptureScriptError([&] { Call(F_RollbackSetPlayerPrefs, {ObjectOf(large)}); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("rollback_set_player_prefs: the preferences need"), std::string::npos) << *error;
    EXPECT_EQ(g_RollbackGlue.ownPrefs.length, before.length);
    EXPECT_EQ(memcmp(g_RollbackGlue.ownPrefs.bytes, before.bytes, before.length), 0);
    // At the limit's other side: a value that fits is stored.
    QxObjectBase* fits = Struct();
    Set(fits, "text", Str(std::string(700, 'y').c_str()));
    EXPECT_FALSE(CaptureScriptError([&] { Call(F_RollbackSetPlayerPrefs, {ObjectOf(fits)}); }).has_value());
    // Strictly more than 700: the stored form holds more than the characters of the text.
    EXPECT_GT(g_RollbackGlue.ownPrefs.length, 700u);
}

TEST_F(RollbackGameTest, RefusalsOfTheBuiltins) {
    struct Case {
        BuiltinFunction f;
        std::vector<RValue> args;
        const char* message;
    };
    const Case cases[] = {
        {F_RollbackGetInput,
         {Real(0)},
         "Do not read player input before the game has started. Call to rollback_get_input()."},
        {F_RollbackGetInfo,
         {Real(0)},
         "Do not read player info before the game has started. Call to rollback_get_info()."},
        {F_RollbackSetPlayerPrefs,
         {Real(1)},
         "rollback_use_player_prefs must be called before rollback_set_player_prefs."},
    };
    // Each call is made twice: with errors suppressed to see what it returns, then with the error
    // captured to see its message. Only the two readers must return undefined.
    for (const Case& c : cases) {
        RValue result;
        RValue_SetReal(&result, 5.0);
        std::string raised;
        {
            ScopedSuppressErrors quiet;
            result = Call(c.f, c.args);
        }
        const auto error = CaptureScriptError([&] { Call(c.f, c.args); });
        if (error) raised = *error;
        EXPECT_NE(raised.find(c.message), std::string::npos) << raised;
        if (c.f != F_RollbackSetPlayerPrefs) {
            EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED) << c.message;
        }
        RValue_Free(&result);
    }
    // Set by hand, with no session behind it. usePlayerPrefs must be on as well, or the call would
    // stop at the earlier refusal checked in the table.
    g_RollbackGlue.running = true;
    g_RollbackGlue.usePlayerPrefs = true;
    const auto late = CaptureScriptError([] { Call(F_RollbackSetPlayerPrefs, {Real(1)}); });
    ASSERT_TRUE(late.has_value());
    EXPECT_NE(late->find("rollback_set_player_prefs has to be called before rollback_start_game."),
              std::string::npos);
    g_RollbackGlue.running = false;
    // The mode alone is multiplayer and nothing is connected, which is the state the chat call
    // must refuse.
    g_RollbackGlue.mode = ROLLBACK_MULTIPLAYER;
    const auto chat = CaptureScriptError([] { Call(F_RollbackChat, {Str("hi")}); });
    ASSERT_TRUE(chat.has_value());
    EXPECT_NE(chat->find("Could not call rollback_chat before fully connected to the game."),
              std::string::npos);
}

TEST_F(RollbackGameTest, ConfigurationCallsRefuseOnceAGameIsCreated) {
    {
        RecordingSlot quiet(g_MainConsole);
        Call(F_RollbackCreateGame, {Real(1)});
    }
    struct Case {
        BuiltinFunction f;
        const char* name;
        std::vector<RValue> args;
    };
    // The message is built from each function's own name, so a refusal copied from another builtin
    // without changing the name would fail.
    const Case cases[] = {
        {F_RollbackUseManualStart, "rollback_use_manual_start", {}},
        {F_RollbackUseLateJoin, "rollback_use_late_join", {}},
        {F_RollbackUsePlayerPrefs, "rollback_use_player_prefs", {}},
        {F_RollbackDefinePlayer, "rollback_define_player", {Real(kManaged)}},
        {F_RollbackDefineInput, "rollback_define_input", {ObjectOf(Struct())}},
        {F_RollbackDefineMockInput, "rollback_define_mock_input", {Real(0), ObjectOf(Struct())}},
    };
    for (const Case& c : cases) {
        const auto error = CaptureScriptError([&] { Call(c.f, c.args); });
        ASSERT_TRUE(error.has_value()) << c.name;
        EXPECT_NE(error->find(std::string(c.name) +
                              " must be called before rollback_create_game and rollback_join_game."),
                  std::string::npos)
            << *error;
    }
    // The options still have their defaults, so the refused calls changed nothing before raising.
    EXPECT_FALSE(g_RollbackGlue.manualStart);
    EXPECT_FALSE(g_RollbackGlue.lateJoinOption);
    EXPECT_FALSE(g_RollbackGlue.usePlayerPrefs);
    EXPECT_EQ(g_RollbackGlue.playerObject, -1);
}

TEST_F(RollbackGameTest, PreferencesTheSessionRefusesAreReported) {
    // Called without a value, this only turns preferences on; without it the later call would be
    // refused for another reason.
    Call(F_RollbackUsePlayerPrefs, {});
    {
        RecordingSlot quiet(g_MainConsole);
        Call(F_RollbackCreateGame, {Real(1), Bool(false)});
    }
    // A backend that offers no preferences refuses them.
    rollback_scripted::Script script;
    // Swapped in after the game is created, so creation takes its normal way and the refusal
    // belongs to the later call alone.
    rollback_scripted::UseScriptedBackend(&script);
    QxObjectBase* prefs = Struct();
    Set(prefs, "a", Real(1));
    const auto error = CaptureScriptError([&] { Call(F_RollbackSetPlayerPrefs, {ObjectOf(prefs)}); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("rollback_set_player_prefs failed to set the preferences."), std::string::npos)
        << *error;
}

TEST_F(RollbackGameTest, ReadingWithoutAPlayerIdUsesPlayerZero) {
    RecordingSlot main(g_MainConsole);
    QxObjectBase* definition = Struct();
    Set(definition, "fire", Real(32));
    Call(F_RollbackDefineInput, {ObjectOf(definition)});
    Call(F_RollbackCreateGame, {Real(1)});
    // The readers refuse until the game runs, so the frames must come first; the assertion below
    // makes sure of it.
    Frames(2);
    ASSERT_TRUE(g_RollbackGlue.running);
    struct Case {
        BuiltinFunction f;
        const char* message;
        const char* member; // of player 0's struct
        const char* shown;  // its value
    };
    const Case cases[] = {
        {F_RollbackGetInput,
         "Could not find player_id on this instance, you need to pass it in to rollback_get_input().", "fire",
         "0"},
        {F_RollbackGetInfo,
         "Could not find player_id on this instance, you need to pass it in to rollback_get_info().",
         "player_name", "'player 0'"},
    };
    // A managed instance without a player_id variable, which is what makes the readers complain.
    CInstance* caller = Make(kManaged);
    for (const Case& c : cases) {
        RValue result;
        {
            ScopedSuppressErrors quiet;
            // With the error suppressed the call carries on with player 0 and returns that
            // player's struct, unlike a read before the start, which gives undefined.
            result = Call(c.f, {}, caller);
        }
        const auto error = CaptureScriptError([&] { Call(c.f, {}, caller); });
        const std::string raised = error ? *error : "";
        EXPECT_NE(raised.find(c.message), std::string::npos) << raised;
        ASSERT_EQ(RValue_Kind(&result), VALUE_OBJECT) << c.message;
        const RValue* member = Get(result.pObj, c.member);
        ASSERT_NE(member, nullptr) << c.member;
        RValue copy;
        RValue_SetUndefined(&copy);
        RValue_Assign(&copy, member);
        EXPECT_EQ(DescribeResult(copy), c.shown) << c.message;
    }
}

TEST_F(RollbackGameTest, AnInputRecordOverThirtyBytesMakesNoSession) {
    QxObjectBase* definition = Struct();
    // Eight room-coordinate codes of 32 bits each: 32 bytes.
    std::vector<RValue> codes;
    for (int32_t i = 0; i < 8; ++i)
        codes.push_back(Real(i % 2 == 0 ? kRollbackCodeMouseRoomX : kRollbackCodeMouseRoomY));
    {
        RecordingSlot quiet(g_MainConsole);
        ScopedSuppressErrors errors;
        Set(definition, "aim", ArrayOf(codes));
        Call(F_RollbackDefineInput, {ObjectOf(definition)});
    }
    // Defining the record keeps its size even though it is too large. The check that stops the
    // game is made in rollback_create_game, which must leave neither session nor hook.
    ASSERT_GT(g_RollbackGlue.inputSize, kRollbackMaxInputBytes);
    const auto error = CaptureScriptError([] {
        RecordingSlot quiet(g_MainConsole);
        Call(F_RollbackCreateGame, {Real(1)});
    });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("the input definition needs 32 bytes per frame, at most 30 are allowed."),
              std::string::npos)
        << *error;
    EXPECT_EQ(g_RollbackGlue.session, nullptr);
    EXPECT_EQ(s_hook, nullptr);
}

TEST_F(RollbackGameTest, BeforeTheStartEveryFrameIsOneGuardedStepAndADraw) {
    // Manual start keeps the game from running, so each frame stays in the phase before the start.
    Call(F_RollbackUseManualStart, {});
    {
        RecordingSlot quiet(g_MainConsole);
        Call(F_RollbackCreateGame, {Real(1)});
    }
    Frames(3);
    EXPECT_FALSE(g_RollbackGlue.running);
    // Three frames with two phases each give six entries: steps at even places, draws at odd ones.
    ASSERT_EQ(s_phases.size(), 6u);
    for (size_t i = 0; i < s_phases.size(); i += 2) {
        EXPECT_EQ(s_phases[i].phase, "step");
        EXPECT_EQ(s_phases[i].guardDepth, 1);
        EXPECT_EQ(s_phases[i].guardReason, "Managed object can't be changed before the game has started");
        // The seed is locked while the step runs but free again in the draw, whereas managed
        // objects are guarded in both, each with its own reason.
        EXPECT_TRUE(s_phases[i].seedReadOnly);
        EXPECT_EQ(s_phases[i + 1].phase, "draw");
        EXPECT_EQ(s_phases[i + 1].guardReason, "Managed object can't be changed during the draw event");
        EXPECT_FALSE(s_phases[i + 1].seedReadOnly);
    }
    // Every guard taken during the frames must be given back, or managed objects would stay
    // read-only after the hook returns.
    EXPECT_EQ(g_ManagedReadOnlyDepth, 0);
}

TEST_F(RollbackGameTest, AScriptErrorInTheStepLeavesNoGuardAndTheGameGenerator) {
    {
        RecordingSlot quiet(g_MainConsole);
        Call(F_RollbackCreateGame, {Real(1)});
    }
    // The error leaves the hook in the middle of the step, so the guard and the generator must be
    // restored on that way out as well.
    g_RollbackRunCalls.stepFrame = [] { QxError_NoArgs("boom"); };
    Random_SetSeed(1234);
    // Creating the game locked the seed. Cleared here, a true value after the frame can only have
    // been left by the step.
    g_RandomSeedReadOnly = false;
    const auto error = CaptureScriptError([] { Frames(1); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(g_ManagedReadOnlyDepth, 0);
    EXPECT_FALSE(g_RandomSeedReadOnly);
    // The frame works with a generator of its own, so the game's seed must be back at 1234 after
    // the error.
    EXPECT_EQ(Random_GetSeed(), 1234);
}

TEST_F(RollbackGameTest, TheFirstRunningFrameRaisesTheStartEvent) {
    RecordingSlot main(g_MainConsole);
    Call(F_RollbackCreateGame, {Real(2)});
    Frames(1);
    EXPECT_NE(main.Text().find("Game is running! You are player 0.\n"), std::string::npos) << main.Text();
    ASSERT_FALSE(s_raised.empty());
    // This refers into s_raised, so it must be read before the next Frames call, which may add
    // events and move the vector's storage.
    const Raised& start = s_raised.front();
    EXPECT_EQ(start.subtype, kRollbackStartEventSubtype);
    EXPECT_EQ(start.id, 0);
    EXPECT_EQ(Member(start.param, "num_players"), 2.0);
    EXPECT_EQ(Member(start.param, "player_id"), 0.0);
    EXPECT_EQ(Member(start.param, "first_start"), 1.0);
    EXPECT_EQ(Member(start.param, "late_join"), 0.0);
    Frames(3);
    // One frame above and three here make 4: the synctest's second run of the events doesn't
    // advance the count twice.
    EXPECT_EQ(g_RollbackGlue.currentFrame, 4);
    EXPECT_EQ(main.Text().find("Checksum"), std::string::npos);
}

TEST_F(RollbackGameTest, ARoomChangeWaitsForTheSessionToSynchronise) {
    RecordingSlot main(g_MainConsole);
    Call(F_RollbackCreateGame, {Real(1)});
    Frames(2);
    // Drops the first start event, so that a start event found below belongs to the room change.
    s_raised.clear();
    s_roomRequestInStep = 3;
    // The whole change fits in this frame: the step asks for room 3, the session synchronises, the
    // room is applied and the start event is raised again with first_start at 0.
    Frames(1);
    EXPECT_NE(main.Text().find("change room to 3.\n"), std::string::npos) << main.Text();
    EXPECT_NE(main.Text().find("Success sync_on_frame: "), std::string::npos);
    ASSERT_EQ(s_roomsApplied, std::vector<int32_t>{3});
    bool restarted = false;
    for (const Raised& r : s_raised)
        if (r.subtype == kRollbackStartEventSubtype && Member(r.param, "first_start") == 0.0)
            restarted = true;
    EXPECT_TRUE(restarted);
    // A user rerun request drops the room change instead of applying it.
    main.Clear();
    g_RollbackGlue.userSyncRequest = true;
    s_roomRequestInStep = 4;
    const int64_t frame = g_RollbackGlue.currentFrame;
    Frames(1);
    EXPECT_NE(main.Text().find("sync_on_frame called from user, so rerun frame: "), std::string::npos)
        << main.Text();
    // The pending room is gone and the applied list hasn't grown, so the request was cancelled and
    // not processed.
    EXPECT_EQ(s_pendingRoom, -1);
    EXPECT_EQ(s_roomsApplied.size(), 1u);
    EXPECT_GE(g_RollbackGlue.currentFrame, frame);
}

// The events go straight to the listener, without a session producing them. Each one fills only
// the union member that belongs to its code.
TEST_F(RollbackGameTest, SessionEventsByCode) {
    {
        RecordingSlot quiet(g_MainConsole);
        Call(F_RollbackCreateGame, {Real(2)});
    }
    struct Case {
        rollback::SessionEvent event;
        const char* line; // "" logs nothing
        bool raises;
        std::vector<std::pair<const char*, double>> members;
    };
    rollback::SessionEvent syncing;
    syncing.code = rollback::kEventSynchronizingWithPeer;
    syncing.u.synchronizing = {1, 2, 5};
    rollback::SessionEvent interrupted;
    interrupted.code = rollback::kEventConnectionInterrupted;
    interrupted.u.connection_interrupted = {1, 3000};
    // The target -1 is logged as "everyone" but reaches the game unchanged in the "to" member.
    rollback::SessionEvent chat = rollback::SessionEvent::Chat(1, -1, "hello");
    rollback::SessionEvent timeSync;
    timeSync.code = rollback::kEventTimeSync;
    // At the fixture's 60 frames a second, 3 frames ahead mean a wait of 3 / 60 s, or 50000
    // microseconds.
    timeSync.u.timesync.frames_ahead = 3;
    const Case cases[] = {
        {syncing, "", true, {{"player_id", 1}, {"count", 2}, {"total", 5}}},
        {interrupted,
         "Connection to player 1 interrupted, timeout: 3000\n",
         true,
         {{"player_id", 1}, {"timeout", 3000}}},
        {chat,
         "Received chat message from player 1 to everyone: \"hello\".\n",
         true,
         {{"from", 1}, {"to", -1}}},
        {timeSync, "", false, {}},
    };
    for (const Case& c : cases) {
        RecordingSlot main(g_MainConsole);
        s_raised.clear();
        // The clock is read on both sides of the call because the listener reads it somewhere in
        // between; the end of the wait must lie 50000 after a moment within those bounds.
        const int64_t before = Timing_NowMicros();
        EXPECT_TRUE(Rollback_Listener()->OnEvent(c.event));
        const int64_t after = Timing_NowMicros();
        EXPECT_EQ(main.Text(), c.line);
        ASSERT_EQ(s_raised.size(), c.raises ? 1u : 0u) << c.event.code;
        if (c.raises) {
            EXPECT_EQ(s_raised[0].subtype, kRollbackEventSubtype);
            EXPECT_EQ(s_raised[0].id, c.event.code);
            for (const auto& [name, value] : c.members)
                EXPECT_EQ(Member(s_raised[0].param, name), value) << name;
        }
        if (c.event.code == rollback::kEventTimeSync) {
            EXPECT_GE(g_RollbackGlue.timeSyncWaitUntil, before + 50000);
            EXPECT_LE(g_RollbackGlue.timeSyncWaitUntil, after + 50000);
            // While the wait lasts the frame neither steps nor draws.
            s_phases.clear();
            Frames(1);
            EXPECT_TRUE(s_phases.empty());
            // A wait left in place would hold back any frame that follows.
            g_RollbackGlue.timeSyncWaitUntil = 0;
        }
    }
}

TEST_F(RollbackGameTest, DisconnectRunningAndGameFull) {
    RecordingSlot main(g_MainConsole);
    Call(F_RollbackCreateGame, {Real(2)});
    CInstance* player1 = Make(kManaged);
    // Entered by hand because no player objects were defined; the listener finds the instance to
    // destroy through this map.
    g_RollbackGlue.playerInstances[1] = player1->m_id;
    rollback::SessionEvent gone;
    gone.code = rollback::kEventDisconnectedFromPeer;
    gone.u.disconnected.player = 1;
    Rollback_Listener()->OnEvent(gone);
    EXPECT_NE(main.Text().find("Disconnected from player 1.\n"), std::string::npos);
    EXPECT_EQ(g_RollbackGlue.playerInstances.count(1), 0u);
    // Either flag will do: the instance may be marked as deleted or only queued for destruction.
    EXPECT_NE(player1->m_instanceFlags & (INSTANCE_FLAG_DELETED | INSTANCE_FLAG_DEFERRED_DESTROY), 0u);

    s_raised.clear();
    // A seed other than 0, so the 0 checked below must come from the running event. That event
    // raises nothing itself; the start event belongs to the frame.
    Random_SetSeed(77);
    rollback::SessionEvent running;
    running.code = rollback::kEventRunning;
    Rollback_Listener()->OnEvent(running);
    EXPECT_TRUE(s_raised.empty());
    EXPECT_EQ(Random_GetSeed(), 0);
    EXPECT_TRUE(g_RollbackGlue.running);

    rollback::SessionEvent full;
    full.code = rollback::kEventGameFull;
    Rollback_Listener()->OnEvent(full);
    // The listener only asks to leave. The session and the hook are still there until the next
    // frame resets the game.
    EXPECT_TRUE(g_RollbackGlue.leaveRequested);
    main.Clear();
    Frames(1);
    EXPECT_NE(main.Text().find("Resetting the game state\n"), std::string::npos);
    EXPECT_EQ(s_hook, nullptr);
    EXPECT_EQ(g_RollbackGlue.session, nullptr);
}

TEST_F(RollbackGameTest, PreferencesOverTheRecordSizeAreRefused) {
    rollback::SessionEvent prefs;
    prefs.code = rollback::kEventPlayerPrefs;
    prefs.u.player_prefs.player = 1;
    // One byte more than a record holds. The listener must refuse on the size alone: nothing is
    // stored for player 1 and no event is raised.
    prefs.u.player_prefs.size = kRollbackPrefsBytes + 1;
    RecordingSlot main(g_MainConsole);
    Rollback_Listener()->OnEvent(prefs);
    EXPECT_NE(main.Text().find("Preferences of player 1 refused"), std::string::npos) << main.Text();
    EXPECT_EQ(g_RollbackGlue.prefsByPlayer.count(1), 0u);
    EXPECT_TRUE(s_raised.empty());
}

TEST_F(RollbackGameTest, ListenerStateOperations) {
    Rollback::MVSessionListener* listener = Rollback_Listener();
    std::vector<uint8_t> bytes(100);
    // The values wrap at 256, so byte 37 is 259 - 256 = 3; the block is varied without being
    // random.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    uint8_t* packed = nullptr;
    int32_t packedSize = 0;
    ASSERT_TRUE(listener->CompressState(bytes.data(), int32_t(bytes.size()), &packed, &packedSize));
    uint8_t* unpacked = nullptr;
    int32_t unpackedSize = 0;
    ASSERT_TRUE(listener->DecompressState(packed, packedSize, &unpacked, &unpackedSize));
    EXPECT_EQ(std::vector<uint8_t>(unpacked, unpacked + unpackedSize), bytes);
    // Buffers handed out by the listener go back through its own FreeBuffer, while the block from
    // IBuffer::Compress below is released with QX_FREE.
    listener->FreeBuffer(packed);
    listener->FreeBuffer(unpacked);

    // A small stream that would inflate past the bound is refused.
    std::vector<uint8_t> zeros(size_t(kRollbackMaxStateBytes) + 1, 0);
    // Exactly one byte over the bound, and all zeros so that it packs small: the refusal must
    // depend on the unpacked size, not on the size of the stream.
    IBuffer big(int32_t(zeros.size()), BUFFER_FIXED, 1);
    big.WriteMemory(zeros.data(), 1, int32_t(zeros.size()));
    int32_t bombSize = 0;
    uint8_t* bomb = big.Compress(0, int32_t(zeros.size()), &bombSize);
    ASSERT_NE(bomb, nullptr);
    {
        RecordingSlot quiet(g_MainConsole);
        EXPECT_FALSE(listener->DecompressState(bomb, bombSize, &unpacked, &unpackedSize));
    }
    // The variable still held the address freed above, so null here shows that a refusal resets
    // the output and doesn't leave the old pointer standing.
    EXPECT_EQ(unpacked, nullptr);
    QX_FREE(bomb);

    // The dump: dashed lines around the summary and the bytes, 32 to a line.
    uint8_t* state = nullptr;
    uint8_t* ids = nullptr;
    int32_t stateSize = 0, idSize = 0;
    Make(kManaged, 3.0f, 4.0f);
    ASSERT_TRUE(listener->SaveState(&state, &stateSize, &ids, &idSize));
    RecordingSlot main(g_MainConsole);
    listener->LogState("unused", state, stateSize);
    const std::string& text = main.Text();
    // A search from the end limited to position 0 matches only at the start, so the dump must open
    // with the dashes. The next check finds a later dashed line by the newline before it.
    EXPECT_EQ(text.rfind("--------------------------\n", 0), 0u);
    EXPECT_NE(text.find("\n--------------------------\n"), std::string::npos);
    std::string hexLine;
    for (int32_t i = 0; i < 32 && i < stateSize; ++i) {
        // Two hex digits, a space and the terminator fill the four bytes; a byte of 7 becomes "07
        // ".
        char piece[4];
        snprintf(piece, sizeof piece, "%02x ", state[i]);
        hexLine += piece;
    }
    // A shorter state has no full line of 32 bytes to look for, so the check is skipped.
    if (stateSize >= 32) {
        EXPECT_NE(text.find(hexLine + "\n"), std::string::npos);
    }
    main.Clear();
    // Only the heading is checked, to show that the listener reaches the diff; what the diff
    // prints is tested with RollbackDiff.
    listener->CompareStates(state, stateSize, state, stateSize);
    EXPECT_NE(main.Text().find("============= Diff ============="), std::string::npos);
    listener->FreeBuffer(state);
    listener->FreeBuffer(ids);
}

TEST_F(RollbackGameTest, NotReadyWhileAnAvatarIsOnePixel) {
    {
        RecordingSlot quiet(g_MainConsole);
        Rollback_AddLocalPlayerInfo(0, false);
    }
    // Player 0 has to be in the map for this check; -1 stands where an instance id would be.
    g_RollbackGlue.playerInstances[0] = -1;
    CSprite* avatar = Sprite_Get(g_RollbackGlue.playerInfo[0].avatarSprite);
    ASSERT_NE(avatar, nullptr);
    // The true size is kept and put back at the end, because TearDown deletes this sprite.
    const int32_t width = avatar->m_width, height = avatar->m_height;
    avatar->m_width = avatar->m_height = 64;
    EXPECT_TRUE(Rollback_Listener()->IsReadyToStart());
    avatar->m_width = avatar->m_height = 1;
    EXPECT_FALSE(Rollback_Listener()->IsReadyToStart());
    // A sprite of 2 by 1 counts as ready: only a width and a height of 1 together hold the start
    // back.
    avatar->m_width = 2;
    EXPECT_TRUE(Rollback_Listener()->IsReadyToStart());
    avatar->m_width = 1;
    // Back at 1 by 1, but once the game runs the avatar's size no longer matters.
    g_RollbackGlue.running = true;
    EXPECT_TRUE(Rollback_Listener()->IsReadyToStart());
    avatar->m_width = width;
    avatar->m_height = height;
}

} // namespace rollback_game_test
