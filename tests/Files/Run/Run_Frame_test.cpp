/*
 * Drives one game frame through its replaceable call tables and checks which phases run, in which
 * order and under which conditions. The frame tests fill g_FrameCalls with recorders that append a
 * name to one shared trace, run a frame directly or through a pacing pass, and compare the trace
 * with a full expected list. Time comes from a clock that the tests move, so delta times, overlay
 * records and profiler totals are exact. Later tests cover the start of the main loop and an
 * exception leaving a phase. Much of the state is global, so the fixtures set it up and put it
 * back around each test.
 */
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Code/Exception.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Main.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_FramePacing.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RunnerState.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/Timing.h"
#include "support/BufferMutexProbe.h"
#include "support/CaptureStdout.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/TestClock.h"

namespace run_frame_test {

namespace {

using Strings = std::vector<std::string>;

// What the frame called, in order; a room change that one named call requests; a clock that stands
// still until a test moves it.
struct Rec {
    static inline Strings trace;
    // Compared with the full traced text, so "step 1" matches Begin Step but not "step 0". Empty
    // means no request, since none of the recorders passes an empty name.
    static inline std::string requestAt;
    static inline int32_t requestRoom = ROOM_PENDING_NONE;
    static inline bool physicsMoves = false;
    static inline int64_t now = 0;
    // Starts true and can only be cleared by the animation recorder, so one instance seen too
    // early is enough to leave it false for the whole test.
    static inline bool previousPositionsSetBeforeAnimation = true;
    static inline bool callsTakeTime = false; // each call moves the clock on by a microsecond
    // Runs parallel to trace, entry for entry, only if callsTakeTime was on since both were last
    // cleared. MarkedPhases indexes the two together and relies on equal lengths.
    static inline std::vector<int64_t> times; // when each traced call ran, while calls take time

    // The clock moves before the time is noted, so two calls never share a time and a call is
    // always later than a record opened just before it. The room request comes last, so the call
    // that triggers it is already in the trace when PendingRoom changes.
    static void Call(const std::string& what) {
        if (callsTakeTime) {
            ++now;
            times.push_back(Timing_NowMicros());
        }
        trace.push_back(what);
        if (what == requestAt) PendingRoom = requestRoom;
    }
    static int64_t Clock() { return now; }
};

// A removal pass calls this after working through its lists, so in a trace it marks the end of
// that pass.
const std::string R = "audioSubTick"; // what a removal pass with empty lists calls

FrameCalls RecordingCalls() {
    // The recorders are lambdas without captures, which convert to plain function pointers. That
    // is why everything they read or write sits in static members of Rec.
    FrameCalls c{};
    c.forceApplyRenderStates = [] { Rec::Call("renderStates"); };
    c.applyQueuedLoad = [] { Rec::Call("queuedLoad"); };
    c.ioUpdate = [] { Rec::Call("ioUpdate"); };
    c.updatePauseEvent = [] { Rec::Call("pauseEvent"); };
    c.advanceAnimation = [](CInstance* i) {
        // By the time an instance is animated its previous position must already equal its current
        // one. The check sits inside the call because the order could not be told from the values
        // after the frame.
        if (i->m_xprevious != i->m_x || i->m_yprevious != i->m_y) Rec::previousPositionsSetBeforeAnimation = false;
        Rec::Call("animate " + std::to_string(i->m_id));
    };
    c.updateLayers = [] { Rec::Call("layers"); };
    c.sequenceRoomEvent = [](int32_t type, int32_t subtype) {
        Rec::Call("sequence " + std::to_string(type) + "/" + std::to_string(subtype));
    };
    c.stepPass = [](int32_t subtype) { Rec::Call("step " + std::to_string(subtype)); };
    c.networkPoll = [] { Rec::Call("networkPoll"); };
    c.timelinePass = [] { Rec::Call("timelines"); };
    c.timeSourceTick = [] { Rec::Call("timeSources"); };
    c.alarmPass = [] { Rec::Call("alarms"); };
    c.keyboardEvents = [] { Rec::Call("keyboard"); };
    c.timelineStepHook = [] { Rec::Call("timelineHook"); };
    c.mouseEvents = [] { Rec::Call("mouse"); };
    c.effectsStep = [] { Rec::Call("effects"); };
    c.sequenceUpdateRoom = [] { Rec::Call("sequenceUpdate"); };
    c.dispatchSpriteMessages = [] { Rec::Call("spriteMessages"); };
    c.clearSpriteMessages = [] { Rec::Call("clearSpriteMessages"); };
    c.moveInstances = [](bool onPath) {
        Rec::Call(onPath ? "move(path)" : "move");
        // The result tells the frame whether physics moved the room. True makes it leave out the
        // collision events.
        return Rec::physicsMoves;
    };
    c.boundaryPass = [] { Rec::Call("boundary"); };
    c.httpCompleted = [] { Rec::Call("http"); };
    c.collisionEvents = [] { Rec::Call("collisions"); };
    c.particlesUpdate = [] { Rec::Call("particles"); };
    c.wallpaperNetwork = [] { Rec::Call("wallpaperNetwork"); };
    c.updateActiveLists = [] { Rec::Call("activeLists"); };
    c.linkToObject = [](CInstance* i) {
        // The suffix records whether the object-change flag is still set while the instance is
        // being linked. The flag is cleared only afterwards, and this is how a test can tell the
        // two apart.
        Rec::Call("link " + std::to_string(i->m_id) +
                  ((i->m_instanceFlags & INSTANCE_FLAG_OBJECT_CHANGE_PENDING) != 0 ? " flagged" : ""));
    };
    c.updateInstanceDepth = [](CInstance* i) { Rec::Call("depth " + std::to_string(i->m_id)); };
    c.recreateParticleLayer = [](int32_t p) { Rec::Call("particleLayer " + std::to_string(p)); };
    c.audioSubTick = [] { Rec::Call(R); };
    c.textureLoadUpdate = [] { Rec::Call("textures"); };
    c.removeDestroyedInstances = [] { Rec::Call("removeDestroyed"); };
    c.roomDraw = [] { Rec::Call("roomDraw"); };
    c.collect = [](int32_t generations) { Rec::Call("collect " + std::to_string(generations)); };
    return c;
}

// One frame without a room change, no time line running, no physics: every call in order.
const Strings kWholeFrame = {
    "renderStates", "queuedLoad", "ioUpdate", "pauseEvent",
    // previous positions and animation over the active list, then the layers
    "animate 100001", "animate 100002", "layers",
    // Begin Step
    "sequence 3/1", "step 1", R,
    "networkPoll", R,
    R, // time lines: no instance had one running
    "timeSources", R, "alarms", R, "keyboard", R, "timelineHook", R, "mouse", R,
    // Step
    "effects", "sequenceUpdate", "sequence 3/0", "step 0", R,
    // motion
    "spriteMessages", "clearSpriteMessages", "move", R,
    "boundary", R, "http", R, "collisions", R,
    // End Step
    "sequence 3/2", "step 2", R,
    "particles",
    // the draw
    "textures", "removeDestroyed", "roomDraw", R, R,
    "collect -1"};

// Each test starts with an empty trace, recorders in every phase, no pending room and two
// instances of one object, 100001 and 100002, in the active list in that order.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        Rec::trace.clear();
        Rec::requestAt.clear();
        Rec::requestRoom = ROOM_PENDING_NONE;
        Rec::physicsMoves = false;
        Rec::previousPositionsSetBeforeAnimation = true;
        Rec::callsTakeTime = false;
        Rec::times.clear();
        Rec::now = 5000000;
        // Installed before FramePacing_Start, so any time read from here on is the standing
        // 5000000 and not the real clock.
        TestClock_Install(&Rec::Clock);
        // No game speed: frame pacing never waits on the standing clock.
        GameSpeed_SetFPS(0.0);
        m_pendingRoom = PendingRoom;
        PendingRoom = ROOM_PENDING_NONE;
        g_FrameCalls = RecordingCalls();
        FramePacing_Start();
        m_object = m_world.AddObject(0, "obj");
        m_a = m_world.AddInstance(m_object, 100001);
        m_b = m_world.AddInstance(m_object, 100002);
        // Kept as a baseline because the counter is global and runs on from test to test. Only the
        // difference means anything.
        m_drawnFrames = g_DrawnFrameCount;
    }
    void TearDown() override {
        Frame_ResetCalls();
        FramePacing_ResetCalls();
        Run_SetFrameHook(nullptr);
        PendingRoom = m_pendingRoom;
        // The deferred lists are global while the instances belong to this fixture's world.
        // Emptying them here keeps entries from a test that stopped early out of the next test's
        // first removal pass.
        g_PendingDeactivationInstances.m_count = 0;
        g_PendingRelinkInstances.m_count = 0;
        g_DepthChangeList.m_count = 0;
        ParticleLayerChanges_Free();
        TestClock_Remove();
        FramePacing_Start();
    }
    // Calls Run_Frame directly, without a pacing pass, so endFrame, processRoomChange and
    // debuggerUpdate cannot show up in the result. The trace is cleared first and returned as a
    // copy, so a later frame does not change it.
    static Strings Frame() {
        Rec::trace.clear();
        Run_Frame();
        return Rec::trace;
    }

    InstanceWorld m_world;
    CObject* m_object = nullptr;
    CInstance* m_a = nullptr;
    CInstance* m_b = nullptr;
    int32_t m_pendingRoom = ROOM_PENDING_NONE;
    int32_t m_drawnFrames = 0;
};

// Current and previous x start apart, 10 against 3, so the recorder would notice an animation call
// that came before the copy.
TEST_F(FrameTest, OneFrameCallsEveryPhaseInOrderWithARemovalPassAfterEachButTheParticles) {
    m_a->m_x = 10.0f;
    m_a->m_xprevious = 3.0f;
    m_b->m_y = -4.0f;
    EXPECT_EQ(Frame(), kWholeFrame);
    EXPECT_TRUE(Rec::previousPositionsSetBeforeAnimation);
    EXPECT_EQ(m_a->m_xprevious, 10.0f);
    EXPECT_EQ(m_b->m_yprevious, -4.0f);
    EXPECT_EQ(g_DrawnFrameCount, m_drawnFrames + 1);
}

// The runtime's frame steps the texture-load manager once, before the room is drawn: a request
// queued in a state that ends quietly takes one step a frame (9, then 11, then it is deleted).
TEST_F(FrameTest, TheFrameStepsTheTextureLoadManagerOnceBeforeTheRoomDraw) {
    TextureLoadManager_Create();
    // Resetting the table is the way to get at the runtime's own function. The recorders are saved
    // around it, and then only the texture step is swapped for the real one.
    const FrameCalls recording = g_FrameCalls;
    Frame_ResetCalls();
    void (*runtime)() = g_FrameCalls.textureLoadUpdate;
    g_FrameCalls = recording;
    ASSERT_EQ(runtime, &TextureLoadManager_Update);
    g_FrameCalls.textureLoadUpdate = runtime;
    // Static because the roomDraw lambda captures nothing. The value -1 means the draw never ran,
    // and -2 means it ran but the request was gone.
    static int32_t s_stateAtDraw = -1;
    static int64_t s_id = -1;
    g_FrameCalls.roomDraw = [] {
        // Looked up by id at every draw and not through the pointer below, because the manager
        // deletes the request during the second frame and the pointer would dangle.
        SpriteLoadRequest* r = g_pTextureLoadManager->FindSpriteRequest(s_id);
        s_stateAtDraw = r != nullptr ? r->state.load() : -2;
    };
    SpriteLoadRequest* r = g_pTextureLoadManager->NewSpriteRequest(3, "x.png", 1, 0, 0, false);
    s_id = r->id;
    g_pTextureLoadManager->ProcessSpriteRequest(r, true);
    r->state.store(9);
    Frame();
    // State 9 became 11 before the draw of the same frame. A second step in that frame would
    // already have deleted the request and given -2 here.
    EXPECT_EQ(s_stateAtDraw, 11);
    Frame();
    EXPECT_EQ(s_stateAtDraw, -2);
}

// The render and sampler states the manager sent, by index (sampler x 10 + state).
struct Sent {
    static inline std::vector<int> render;
    static inline std::vector<int> sampler;
};

// The runtime's frame starts by sending every render and sampler state once, whatever was sent
// before: the states recorded through the manager's seam are all 38, then all 80, in order.
TEST_F(FrameTest, TheRuntimesFrameSendsEveryRenderAndSamplerStateOnce) {
    Frame_ResetCalls();
    auto forceApply = g_FrameCalls.forceApplyRenderStates;
    ASSERT_NE(forceApply, nullptr);
    g_FrameCalls = RecordingCalls();
    g_FrameCalls.forceApplyRenderStates = forceApply;
    g_RenderStateCalls = {[](int state, uint32_t) { Sent::render.push_back(state); },
                          [](int sampler, int state, uint32_t) { Sent::sampler.push_back(sampler * 10 + state); }};
    // Sends whatever earlier code left dirty, and the lists are then cleared. What is recorded
    // afterwards therefore comes from the frame alone, with no ordinary change pending that could
    // explain it.
    g_RenderStateManager.ApplyDirty();
    Sent::render.clear();
    Sent::sampler.clear();

    Frame();
    // The fixture's TearDown does not reset this table, so the test has to do it itself.
    RenderStateManager_ResetCalls();
    // The 80 sampler entries are 8 samplers with 10 states each. Sampler 3 with state 7 is
    // recorded as 37, so an unbroken run from 0 to 79 proves that none is missed, repeated or out
    // of order.
    std::vector<int> allRender(38), allSampler(80);
    for (int i = 0; i < 38; ++i) allRender[i] = i;
    for (int i = 0; i < 80; ++i) allSampler[i] = i;
    EXPECT_EQ(Sent::render, allRender);
    EXPECT_EQ(Sent::sampler, allSampler);
}

TEST_F(FrameTest, TheStepStartWalksEveryInstanceOfTheActiveListAndNotesPathsAndTimeLines) {
    // Instances flagged deleted or deactivated still get their previous positions and animation.
    m_a->m_instanceFlags |= INSTANCE_FLAG_DELETED | INSTANCE_FLAG_DEACTIVATED;
    m_b->m_instanceFlags |= INSTANCE_FLAG_TIMELINE_RUNNING;
    // A path index makes the motion call receive true, traced as "move(path)". The position 0.25
    // must be copied to the previous position at the start of the step.
    m_b->PathTimeline()->pathIndex = 2;
    m_b->PathTimeline()->pathPosition = 0.25f;
    const Strings trace = Frame();
    EXPECT_EQ(trace[4], "animate 100001");
    EXPECT_EQ(trace[5], "animate 100002");
    EXPECT_EQ(m_b->m_pPathTimeline->pathPositionPrevious, 0.25f);
    // The time-line phase runs between the network poll's and the time sources' removal passes, and
    // the motion phase learns that an instance is on a path.
    const Strings expectedPart = {"networkPoll", R, "timelines", R, "timeSources"};
    // Ten calls come before the network poll: four ahead of the step, two animations, the layers
    // and the three of Begin Step. In a frame without a running time line only the removal pass
    // stands where "timelines" does here.
    EXPECT_EQ(Strings(trace.begin() + 10, trace.begin() + 15), expectedPart);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "move(path)"), 1);
}

TEST_F(FrameTest, APhysicsWorldThatMovedTheRoomSkipsTheCollisionEvents) {
    Rec::physicsMoves = true;
    Strings expected = kWholeFrame;
    // Only the event call is erased. The removal pass of the collision phase must still run, so
    // two passes follow each other after "http".
    expected.erase(std::find(expected.begin(), expected.end(), "collisions"));
    EXPECT_EQ(Frame(), expected);
}

TEST_F(FrameTest, WallpaperRunsAlsoServeTheNetworkAfterTheParticles) {
    g_bWallpaper = true;
    const Strings trace = Frame();
    // Switched back before the assertion, which may leave the test early and would otherwise leave
    // the flag on for later tests.
    g_bWallpaper = false;
    auto particles = std::find(trace.begin(), trace.end(), "particles");
    ASSERT_NE(particles, trace.end());
    EXPECT_EQ(*(particles + 1), "wallpaperNetwork");
}

TEST_F(FrameTest, WithDrawEventsOffTheRoomIsNotDrawnButTheFrameCounts) {
    g_FramePacing.drawEventsEnabled = false;
    const Strings trace = Frame();
    // A drawn frame has two removal passes between "roomDraw" and "collect -1". With drawing off
    // one of them goes along with the room draw. Texture loading and the removal of destroyed
    // instances go on.
    const Strings tail = {"particles", "textures", "removeDestroyed", R, "collect -1"};
    EXPECT_EQ(Strings(trace.end() - 5, trace.end()), tail);
    EXPECT_EQ(g_DrawnFrameCount, m_drawnFrames + 1);
}

// The order is activation changes, relinks, depth changes, particle layers, then audio. Inside a
// list the order of adding counts: 100003 was added to the depth list before 100001 and layer 4
// before layer 1, and neither pair gets sorted.
TEST_F(FrameTest, ARemovalPassWorksThroughTheDeferredListsInOrderAndEmptiesThem) {
    CInstance* c = m_world.AddInstance(m_object, 100003);
    InstanceList_Add(&g_PendingDeactivationInstances, m_a);
    for (CInstance* i : {m_b, c}) {
        i->m_instanceFlags |= INSTANCE_FLAG_OBJECT_CHANGE_PENDING;
        InstanceList_Add(&g_PendingRelinkInstances, i);
    }
    DepthChangeList_Add(c);
    DepthChangeList_Add(m_a);
    ParticleLayerChanges_Add(4);
    ParticleLayerChanges_Add(1);
    Run_ProcessPendingRemovals();
    const Strings expected = {"activeLists", "link 100002 flagged", "link 100003 flagged", "depth 100003",
                              "depth 100001", "particleLayer 4", "particleLayer 1", R};
    EXPECT_EQ(Rec::trace, expected);
    EXPECT_EQ(m_b->m_instanceFlags & INSTANCE_FLAG_OBJECT_CHANGE_PENDING, 0u);
    EXPECT_EQ(c->m_instanceFlags & INSTANCE_FLAG_OBJECT_CHANGE_PENDING, 0u);
    EXPECT_EQ(g_PendingDeactivationInstances.m_count, 0);
    EXPECT_EQ(g_PendingRelinkInstances.m_count, 0);
    EXPECT_EQ(g_DepthChangeList.m_count, 0);
    EXPECT_EQ(g_ParticleLayerChanges.m_count, 0);

    // Without activation changes the active lists are left alone.
    Rec::trace.clear();
    Run_ProcessPendingRemovals();
    EXPECT_EQ(Rec::trace, Strings{R});
}

TEST_F(FrameTest, DestroyedInstancesAreNotRemovedByARemovalPassButByTheDraw) {
    const Strings trace = Frame();
    // The one call that removes destroyed instances comes after the step, at the head of the draw.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "removeDestroyed"), 1);
    EXPECT_GT(std::find(trace.begin(), trace.end(), "removeDestroyed"),
              std::find(trace.begin(), trace.end(), "particles"));
}

// A room change requested in a phase: that phase's removal pass runs, then the frame ends; frame
// pacing ends the frame unshown for a room index and shown for a game end or restart, and then
// carries the change out.
struct RequestCase {
    std::string phase;
    // Room 0 is a real request like any other index, so pending changes must be told by comparison
    // with ROOM_PENDING_NONE and not by a test for non-zero.
    int32_t room;
    const char* endFrame;
};
const RequestCase kRequests[] = {
    {"step 1", 3, "endFrame(hidden)"},
    {"step 1", ROOM_PENDING_GAME_END, "endFrame(present)"},
    {"alarms", 0, "endFrame(hidden)"},
    {"alarms", ROOM_PENDING_RESTART, "endFrame(present)"},
    {"step 2", 7, "endFrame(hidden)"},
    {"step 2", ROOM_PENDING_GAME_END, "endFrame(present)"},
};


FramePacingCalls RecordingPacing() {
    FramePacingCalls c{};
    // The real frame runs inside the recorded pacing pass, so phases and pacing calls land in one
    // trace and their relative order can be checked.
    c.runFrame = &Run_Frame;
    c.endFrame = [](bool present) {
        Rec::Call(present ? "endFrame(present)" : "endFrame(hidden)");
        return true;
    };
    c.processRoomChange = [] {
        Rec::Call("processRoomChange");
        // True tells pacing that the game has ended and makes the pass return at once. PendingRoom
        // is left as it is, unlike after a carried-out change, so a test that runs several passes
        // must reset it itself.
        return PendingRoom == ROOM_PENDING_GAME_END;
    };
    c.debuggerUpdate = [] { Rec::Call("debuggerUpdate"); };
    return c;
}

TEST_F(FrameTest, ARoomRequestEndsTheStepAfterThatPhasesRemovalPass) {
    g_FramePacingCalls = RecordingPacing();
    for (const RequestCase& c : kRequests) {
        PendingRoom = ROOM_PENDING_NONE;
        Rec::requestAt = c.phase;
        Rec::requestRoom = c.room;
        Rec::trace.clear();
        Run_FramePacing();
        const Strings& t = Rec::trace;
        auto at = std::find(t.begin(), t.end(), c.phase);
        ASSERT_NE(at, t.end()) << c.phase;
        // Everything after the requesting phase is compared, not just the next call, so any later
        // phase that still ran would show. For "step 1" with room 3 this is audioSubTick,
        // endFrame(hidden), processRoomChange, debuggerUpdate.
        Strings after(at + 1, t.end());
        Strings expected = {R, c.endFrame, "processRoomChange"};
        // A game end returns at once, leaving the debugger alone for this pass.
        if (c.room != ROOM_PENDING_GAME_END) expected.push_back("debuggerUpdate");
        EXPECT_EQ(after, expected) << c.phase << " " << c.room;
        // Leaving the frame early must not leave the buffer mutex locked. Another thread does the
        // asking, because a thread that holds a mutex learns nothing from trying to take it again.
        EXPECT_TRUE(BufferMutexFreeOnAnotherThread()) << c.phase << " " << c.room;
    }
    // All six requests come before the draw, so none of these frames counts as drawn.
    EXPECT_EQ(g_DrawnFrameCount, m_drawnFrames);
}

// The overlay's timing records of one pass, each with the calls that ran inside it.
struct MarkedPhase {
    std::string name;
    uint32_t colour;
    Strings inside;
    bool operator==(const MarkedPhase&) const = default;
};
// Lets the test framework print readable phases when a comparison fails. The stream goes back to
// decimal after the colour so that later numbers are not printed in hex.
std::ostream& operator<<(std::ostream& os, const MarkedPhase& m) {
    os << m.name << " " << std::hex << m.colour << std::dec << " {";
    for (const std::string& s : m.inside) os << " " << s;
    return os << " }";
}

std::vector<MarkedPhase> MarkedPhases() {
    int32_t count = 0;
    const DbgTimingRecord* records = DbgTiming_GetRecords(&count);
    std::vector<MarkedPhase> phases;
    for (int32_t i = 0; i < count; ++i) {
        MarkedPhase phase{records[i].name, records[i].colour, {}};
        // The start is excluded and the end included, because a call moves the clock before it
        // notes its time. Say a record opens at 10 and two calls run at 11 and 12: it closes at
        // 12, and the next one opens at 12 as well. The call at 12 then belongs to the first
        // record only.
        for (size_t c = 0; c < Rec::trace.size(); ++c)
            if (Rec::times[c] > records[i].startMicros && Rec::times[c] <= records[i].endMicros)
                phase.inside.push_back(Rec::trace[c]);
        phases.push_back(phase);
    }
    return phases;
}

TEST_F(FrameTest, APassMarksTheWaitAndTheFramesPhasesForTheOverlay) {
    // Cut out of the whole-frame list so that the two cannot drift apart. It runs from the first
    // animation up to, but not including, the texture loading, so the particles count as part of
    // the update.
    const Strings step(std::find(kWholeFrame.begin(), kWholeFrame.end(), "animate 100001"),
                       std::find(kWholeFrame.begin(), kWholeFrame.end(), "textures"));
    // The forced render states and the queued load run before the input record opens, so they
    // appear in none of these three.
    const std::vector<MarkedPhase> start = {
        {"TimingWait", 0xff804040, {}},
        {"Garbage Collector", 0xffff0000, {}},
        {"IO&Quon", 0xff00ff00, {"ioUpdate", "pauseEvent"}},
    };
    struct Case {
        std::string requestAt;
        std::vector<MarkedPhase> phases; // after "Total" and the start above
    };
    // The empty request matches no call and gives a complete frame. In that frame the second
    // removal pass after the room draw falls between the draw's record and the collection's, so it
    // is listed in neither.
    const Case cases[] = {
        {"",
         {{"Update", 0xff0000ff, step},
          {"Draw", 0xff00ffff, {"textures", "removeDestroyed", "roomDraw", R}},
          {"Garbage Collector", 0xffff0000, {"collect -1"}}}},
        // A room change in Begin Step closes the step's record early and leaves no draw or collection.
        {"step 1", {{"Update", 0xff0000ff, {"animate 100001", "animate 100002", "layers", "sequence 3/1", "step 1", R}}}},
    };
    g_FramePacingCalls = RecordingPacing();
    Rec::callsTakeTime = true;
    for (const Case& c : cases) {
        PendingRoom = ROOM_PENDING_NONE;
        Rec::requestAt = c.requestAt;
        Rec::requestRoom = 4;
        Rec::trace.clear();
        // Both lists have to be cleared together, or the index shared by calls and times would be
        // off in the second case.
        Rec::times.clear();
        // No scene starts a frame here: the wait's record starts the overlay's frame.
        DebugOverlay_Init();
        DebugOverlay_DrawMenuBar();
        Run_FramePacing();
        std::vector<MarkedPhase> phases = MarkedPhases();
        ASSERT_FALSE(phases.empty()) << c.requestAt;
        EXPECT_EQ(phases[0].name, "Total") << c.requestAt;
        std::vector<MarkedPhase> expected = start;
        expected.insert(expected.end(), c.phases.begin(), c.phases.end());
        EXPECT_EQ(std::vector<MarkedPhase>(phases.begin() + 1, phases.end()), expected) << c.requestAt;
        // Every record but "Total" was closed.
        EXPECT_EQ(DbgTiming_OpenCount(), 1) << c.requestAt;
    }
    DebugOverlay_DrawMenuBar();
}

TEST_F(FrameTest, SuspendedFramesRunNoStepNoDrawAndNoRoomChange) {
    g_FramePacingCalls = RecordingPacing();
    g_FramePacing.framesSuspended = true;
    PendingRoom = 2;
    Run_FramePacing();
    // The debugger update is the only call left, so a suspended game can still be served by it.
    // The requested room stays pending and is not dropped.
    EXPECT_EQ(Rec::trace, Strings{"debuggerUpdate"});
    EXPECT_EQ(PendingRoom, 2);
}

TEST_F(FrameTest, DeltaTimeCountsFromRunStartThenBetweenFrameStarts) {
    GameRunning = true; // the game has started: Run_Start only enters the main loop
    {
        CaptureStdout quiet;
        Run_Start();
    }
    // The clock stands still during Run_Start and during each frame, so the whole distance comes
    // from these additions: 40000 microseconds from the start to the first frame, then 16000
    // between the two frame starts.
    Rec::now += 40000;
    Frame();
    EXPECT_EQ(g_GameState.deltaTime, 40000);
    Rec::now += 16000;
    Frame();
    EXPECT_EQ(g_GameState.deltaTime, 16000);
    GameRunning = false;
    Profiler_Free();
}

TEST_F(FrameTest, AnInstalledHookReplacesTheWholeFrameAndGetsItsContext) {
    static void* seen = nullptr;
    int context = 0;
    // The context is a local variable whose address is only passed through and compared. The hook
    // is taken out again below, before the variable goes out of scope.
    Run_SetFrameHook([](void* c) { seen = c; }, &context);
    EXPECT_EQ(Run_GetFrameHookContext(), &context);
    EXPECT_EQ(Frame(), Strings{});
    EXPECT_EQ(seen, &context);
    // The entry points do each part of the frame on the hook's behalf.
    Run_FramePrologue();
    Rollback_UpdateInputAndPause();
    Run_FramePhaseStep();
    Run_DrawFrameHook();
    Run_FrameEpilogue();
    EXPECT_EQ(Rec::trace.size(), kWholeFrame.size() - 1); // all but the queued load
    PendingRoom = 3;
    // With a room change pending the epilogue calls nothing at all, not even the collection.
    Rec::trace.clear();
    Run_FrameEpilogue();
    EXPECT_EQ(Rec::trace, Strings{});
    PendingRoom = ROOM_PENDING_NONE;

    // Taking the hook out also clears its context, and the next frame is the complete built-in one
    // again.
    Run_SetFrameHook(nullptr);
    EXPECT_EQ(Run_GetFrameHookContext(), nullptr);
    EXPECT_EQ(Frame(), kWholeFrame);
}

// The runtime's frame hands the input gathered before it over in its input phase, so the step of
// that frame reads it through the builtin variables.
TEST_F(FrameTest, AKeyThatWentDownBeforeTheFrameIsWhatItsStepReads) {
    Variable_BuiltIn_Init();
    IO_Clear();
    Frame_ResetCalls();
    // A copy by value, so the runtime's input function is still at hand after the table is filled
    // with recorders again.
    const FrameCalls runtime = g_FrameCalls;
    g_FrameCalls = RecordingCalls();
    g_FrameCalls.ioUpdate = runtime.ioUpdate;
    g_FrameCalls.stepPass = [](int32_t subtype) {
        std::string seen = "step " + std::to_string(subtype);
        for (const char* name : {"keyboard_key", "keyboard_lastchar", "keyboard_string"}) {
            RValue value;
            value.kind = VALUE_UNDEFINED;
            // A failed assertion returns from this lambda only, not from the test. The step is
            // then missing from the trace, and the comparisons below fail as well.
            ASSERT_TRUE(Variable_BuiltIn_Get(nullptr, Variable_BuiltIn_Find(name), ARRAY_INDEX_NONE, &value));
            seen += std::string(" ") + name + "=" +
                    (value.kind == VALUE_REAL ? std::to_string(int(value.val)) : RValue_StringText(&value));
            // The text has been copied into the result by now, so the value can be freed. Doing it
            // in each round matters for the two string variables.
            RValue_Free(&value);
        }
        Rec::Call(seen);
    };
    auto steps = [](const Strings& trace) {
        Strings out;
        std::copy_if(trace.begin(), trace.end(), std::back_inserter(out),
                     [](const std::string& s) { return s.rfind("step ", 0) == 0; });
        return out;
    };

    // The very first hand-over of the process starts the pending state from the current one; a frame
    // with no input gets it out of the way.
    EXPECT_EQ(steps(Frame()).front(), "step 1 keyboard_key=0 keyboard_lastchar= keyboard_string=");
    IO_OnKeyDown('q', 24);
    IO_OnTextInput('q', 24, "q");
    // The key is reported as 81, the code of the capital Q, while the typed character stays a
    // small q. All three steps of the frame must see the same input.
    EXPECT_EQ(steps(Frame()), (Strings{"step 1 keyboard_key=81 keyboard_lastchar=q keyboard_string=q",
                                       "step 0 keyboard_key=81 keyboard_lastchar=q keyboard_string=q",
                                       "step 2 keyboard_key=81 keyboard_lastchar=q keyboard_string=q"}));
    IO_OnKeyUp('q', 24);
    // Releasing the key clears keyboard_key but neither the last character nor the collected
    // string.
    EXPECT_EQ(steps(Frame()).front(), "step 1 keyboard_key=0 keyboard_lastchar=q keyboard_string=q");
    IO_Clear();
    GlobalVars_Free();
}

TEST(FrameRollbackValues, AreStoredAndReadBack) {
    // The value lies below the 32-bit minimum of -2147483648, so it comes back unchanged only if
    // the frame number is kept in 64 bits.
    Run_SetRollbackFrame(-9000000000);
    Run_SetSyncedFrame(12);
    Run_SetRollbackActive(true);
    EXPECT_EQ(Run_GetRollbackFrame(), -9000000000);
    EXPECT_EQ(Run_GetSyncedFrame(), 12);
    EXPECT_TRUE(Run_IsRollbackActive());
    Run_SetRollbackActive(false);
    EXPECT_FALSE(Run_IsRollbackActive());
}

class RunStartTest : public ::testing::Test {
protected:
    void TearDown() override {
        QxFree(g_pProfileDumpFileName);
        // Cleared after the free so that the next test, which frees or replaces the name, does not
        // free it twice.
        g_pProfileDumpFileName = nullptr;
        g_ProfileDumpInterval = 0;
        g_GameHeader.debugByte = 0;
        GameRunning = false;
        Profiler_Free();
        FramePacing_Start();
    }
};

TEST_F(RunStartTest, AnnouncesTheMainLoopAndStartsTheProfilerUnlessTheHeaderDisablesTheDebugger) {
    struct Case {
        const char* dumpFile;
        uint8_t debugByte;
        bool initialised;
        bool enabled;
        const char* path;
        int32_t interval;
    };
    const Case cases[] = {
        {"dir/f", 0, true, true, "dir/f", 100},
        {nullptr, 0, true, false, nullptr, 0},
        {"dir/f", 1, false, false, nullptr, 0},
    };
    for (const Case& c : cases) {
        Profiler_Free();
        QxFree(g_pProfileDumpFileName);
        // The global owns its string and it is released with QxFree, so a literal has to be
        // duplicated before it goes in.
        g_pProfileDumpFileName = c.dumpFile != nullptr ? QxStrDup(c.dumpFile) : nullptr;
        g_ProfileDumpInterval = c.dumpFile != nullptr ? 100 : 0;
        g_GameHeader.debugByte = c.debugByte;
        // Set on purpose, so that the check after Run_Start shows the start clearing it and not
        // merely finding it clear.
        g_FramePacing.framesSuspended = true;
        GameRunning = true;
        CaptureStdout capture;
        Run_Start();
        EXPECT_EQ(capture.Finish(),
                  "**********************************.\nEntering main loop.\n**********************************.\n");
        EXPECT_FALSE(g_FramePacing.framesSuspended);
        const ProfilerRunState& s = Profiler_GetRunState();
        EXPECT_EQ(s.initialised, c.initialised) << c.debugByte;
        EXPECT_EQ(s.enabled, c.enabled) << c.debugByte;
        EXPECT_STREQ(s.dumpPath, c.path) << c.debugByte;
        EXPECT_EQ(s.dumpInterval, c.interval) << c.debugByte;
    }
}

TEST_F(RunStartTest, WithADumpFileThePassesRecordTheProfiledFramesAndTheirSteps) {
    static int64_t now = 1000000;
    TestClock_Install([] { return now; });
    GameSpeed_SetFPS(0.0);
    g_pProfileDumpFileName = QxStrDup("profile.txt");
    g_ProfileDumpInterval = 100;
    GameRunning = true;
    {
        CaptureStdout quiet;
        Run_Start();
    }
    g_FramePacingCalls = FramePacingCalls{};
    g_FramePacingCalls.profilerBeginFrame = &Profiler_BeginFrame;
    g_FramePacingCalls.profilerEndFrame = &Profiler_EndFrame;
    g_FramePacingCalls.profilerRecordFrame = &Profiler_RecordFrame;
    // Each pass costs 3000 in the frame and 500 in the debugger update. The different amounts show
    // which of the two a total includes.
    g_FramePacingCalls.runFrame = [] { now += 3000; };
    g_FramePacingCalls.debuggerUpdate = [] { now += 500; };
    for (int i = 0; i < 3; ++i) Run_FramePacing();
    const ProfilerFrameTotals totals = Profiler_GetFrameTotals();
    EXPECT_EQ(totals.frames, 3);
    // Three frames of 3000 give 9000. The frame total is the same, so the debugger's 500 a pass is
    // outside it.
    EXPECT_EQ(totals.stepMicros, 9000);
    EXPECT_EQ(totals.frameMicros, 9000);
    // From the first pass start to the third: two frames and two debugger updates.
    EXPECT_EQ(totals.wallMicros, 7000);
    EXPECT_EQ(Profiler_GetTotals(6, 21).calls, 3);
    FramePacing_ResetCalls();
    TestClock_Remove();
}

// Reports on standard error whether another thread could take the buffer mutex when the report of
// the escaped exception was written.
void ReportMutexState(const char*) {
    static bool reported = false;
    // The hook may be called for several pieces of output, but only the first tells the state at
    // the time of the report. The flag is set before the probe, so a nested call returns too.
    if (reported) return;
    reported = true;
    const char* text = BufferMutexFreeOnAnotherThread() ? "buffer mutex free at report\n"
                                                             : "buffer mutex held at report\n";
    // Written straight to the descriptor, past any buffering, so the text is out before the
    // process exits. A failed write exits with 3, which the expected exit code of 1 turns into a
    // failure.
    if (write(STDERR_FILENO, text, strlen(text)) < 0) _exit(3);
}

class FrameErrorTest : public ErrorStateFixture {};

TEST_F(FrameErrorTest, AnExceptionFromAPhaseIsReportedAfterTheBufferMutexIsReleased) {
    // In this style the child process starts the program afresh and runs the test up to the
    // statement, instead of going on from a fork that would carry over mutexes but not the threads
    // holding them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child process, so the replaced tables and the output hook do not
    // reach the tests that follow. Both conditions must hold: exit code 1 and the "free" message
    // on standard error.
    EXPECT_EXIT(
        {
            Timing_InitBase();
            FramePacing_Start();
            g_FramePacingCalls = FramePacingCalls{};
            g_FramePacingCalls.runFrame = &Run_Frame;
            g_FrameCalls = FrameCalls{};
            g_FrameCalls.alarmPass = [] {
                QxMVLException e;
                RValue_SetReal(&e.m_value, 7.0);
                throw e;
            };
            Console_SetOutputHook(&ReportMutexState);
            Run_FramePacing();
        },
        testing::ExitedWithCode(1), "buffer mutex free at report");
}

} // namespace

} // namespace run_frame_test
