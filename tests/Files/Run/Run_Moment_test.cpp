// Event records read from an assembled game image, time-line moments run through them or through
// script references, and the texts that name events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Passes.h"
#include "Files/Runner/GameData.h"
#include "Files/Script/Script_Main.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/TimeLine/TimeLine_Table.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RunnerState.h"
#include "support/ErrorStateFixture.h"
#include "support/GameImage.h"
#include "support/InstanceWorld.h"
#include "support/VMPrograms.h"

namespace {

// One call of the probe, holding the event context as it stood inside the call. Each test runs an
// event or a moment and then reads these records, because the context is put back before the run
// returns and could not be checked afterwards.
struct Ran {
    int32_t self;
    int32_t type, subtype, object;
    double argument; // the script's number, -1 for an event body
    bool argumentRelative;
};
std::vector<Ran> g_ran;

// Stands at the end of both routes, called by the event body in the image and by the small scripts
// the tests build. It reads the first argument as a number, so a script must pass one; a call
// without arguments records -1.
void Probe(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    g_ran.push_back(Ran{self != nullptr ? self->m_id : -1, g_EventContext.type, g_EventContext.subtype,
                        g_EventContext.objectIndex, argc > 0 ? args[0].val : -1.0,
                        Code_GetArgumentRelative()});
    RValue_SetUndefined(&result);
}

// The image: one event body (code 0) calling the probe; the EVNT chunk holds event records with
// their action records, TMLN one time-line record, TMLB a time line whose moments run past the end.
//   EVNT +0   A: action at +8, code 0          +44  B: action at +52, code -1
//   EVNT +88  C: action at +96, code 5 (none)   +132 D: action beyond the image   +140 E: no action
std::string ImageSource(int32_t probe) {
    // The probe's index is known only once the builtin is registered, so it is spliced into the
    // call instruction here. Registration must therefore come before the image is loaded.
    const std::string p = std::to_string(probe);
    // An event record keeps its action's offset in its second word, and the action's ninth word,
    // 32 bytes in, is the code index: A's is at +40, B's -1 at +84, C's 5 at +128. TMLN holds its
    // count at +4 and then pairs of step and event offset, so step 10 leads to A, step 20 keeps
    // offset 0 and step 30 leads to B. TMLB claims 1000 pairs but carries one.
    return ".code event_body\n call.i " + p +
           " 0\n popz.v\n exit.i\n"
           ".chunk EVNT 0 0 0 0 0 0 0 0 0 0 0  0 0 0 0 0 0 0 0 0 0 -1  0 0 0 0 0 0 0 0 0 0 5  0 0xFFFFFF00  "
           "0 0\n"
           ".chunk TMLN 0 3 10 0 20 0 30 0\n"
           ".chunk TMLB 0 1000 1 2\n"
           ".patch chunk.EVNT+4 chunk.EVNT+8\n"
           ".patch chunk.EVNT+48 chunk.EVNT+52\n"
           ".patch chunk.EVNT+92 chunk.EVNT+96\n"
           ".patch chunk.TMLN+12 chunk.EVNT\n"
           ".patch chunk.TMLN+28 chunk.EVNT+44\n";
}

// Gives every test one loaded image, one instance to run on, and a time-line table of two slots.
// Tests put their own time line in slot 1; slot 0 stays null for the empty-slot case.
class MomentTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        g_ran.clear();
        // Scripts left from another test would shift the numbering. The tests count on the first
        // script they add being number 0.
        Script_Free();
        m_probe = vmprog::Builtin("test_moment_probe", Probe);
        std::string error;
        ASSERT_TRUE(m_image.Load(ImageSource(m_probe), &error)) << error;
        m_object = m_world.AddObject(2, "obj_clock");
        m_self = m_world.AddInstance(m_object, 100010, INSTANCE_FLAG_CREATED);
        m_savedTimeLines = g_TimeLines;
        // The table points into the arrays of this fixture, so it is valid only while the fixture
        // lives; TearDown has to put the saved table back.
        g_TimeLines = TimeLineTable{2, m_slots, m_names};
    }
    void TearDown() override {
        g_TimeLines = m_savedTimeLines;
        Script_Free();
        ErrorStateFixture::TearDown();
    }
    const uint8_t* At(const char* chunk, uint32_t offset) {
        return m_image.game.data() + m_image.Chunk(chunk) + offset;
    }

    TestGameImage m_image;
    InstanceWorld m_world;
    CObject* m_object = nullptr;
    CInstance* m_self = nullptr;
    int32_t m_probe = -1;
    CTimeLine* m_slots[2] = {nullptr, nullptr};
    const char* m_names[2] = {nullptr, "tl_clock"};
    TimeLineTable m_savedTimeLines{};
};

TEST_F(MomentTest, AnEventRecordGivesItsCodeAndRunsItWithArgumentRelativeCleared) {
    CEvent event;
    ASSERT_TRUE(event.LoadFromChunk(At("EVNT", 0))) << GameData_GetError();
    ASSERT_NE(event.m_pCode, nullptr);
    EXPECT_EQ(event.m_pCode->m_index, 0);
    // Set beforehand so that a cleared flag seen by the probe can only come from Execute, and so
    // that its return afterwards is visible.
    Code_SetArgumentRelative(1);
    event.Execute(m_self, m_self);
    ASSERT_EQ(g_ran.size(), 1u);
    EXPECT_EQ(g_ran[0].self, 100010);
    EXPECT_FALSE(g_ran[0].argumentRelative);
    EXPECT_TRUE(Code_GetArgumentRelative()) << "the flag comes back after the event";
    Code_SetArgumentRelative(0);
}

TEST_F(MomentTest, EventRecordsWithoutCodeAndBrokenOnes) {
    const struct {
        uint32_t at;
        bool loads;
        const char* error; // a fragment of the load error
    } cases[] = {
        {44, true, ""},                        // code index -1
        {140, true, ""},                       // no action record
        {88, false, "names code 5 of 1"},      // no such code
        {132, false, "outside the game data"}, // action record beyond the image
    };
    for (const auto& c : cases) {
        CEvent event;
        // Clears the text of the previous case, which could otherwise satisfy the search in this
        // one.
        GameData_SetError("%s", "");
        EXPECT_EQ(event.LoadFromChunk(At("EVNT", c.at)), c.loads) << c.at;
        EXPECT_EQ(event.m_pCode, nullptr) << c.at;
        EXPECT_NE(std::string(GameData_GetError()).find(c.error), std::string::npos) << GameData_GetError();
    }
    CEvent outside;
    // Two bytes before the end of the image not even the first word of a record fits.
    EXPECT_FALSE(outside.LoadFromChunk(m_image.game.data() + m_image.game.size() - 2));
    // A game without code keeps every event without code.
    GameData_SetHasCode(false);
    CEvent uncoded;
    // The same record gave code 0 in the test above, so only the has-code setting makes the
    // difference here.
    EXPECT_TRUE(uncoded.LoadFromChunk(At("EVNT", 0)));
    EXPECT_EQ(uncoded.m_pCode, nullptr);
    GameData_SetHasCode(true);
}

TEST_F(MomentTest, AMomentRunsAsTheTimeLineAtItsStepAndRestoresTheCurrentEvent) {
    auto* timeline = new CTimeLine();
    m_slots[1] = timeline;
    ASSERT_TRUE(timeline->LoadFromChunk(At("TMLN", 0))) << GameData_GetError();
    ASSERT_EQ(timeline->GetMomentCount(), 3);
    EXPECT_EQ(timeline->GetMomentTime(1), 20);
    // The indexes run from 0 to 2. One past the end gives time 0, and a negative one gives event
    // 0, instead of reading outside the moments.
    EXPECT_EQ(timeline->GetMomentTime(3), 0);
    EXPECT_EQ(timeline->GetMomentEvent(-1), 0u);
    // A current event unlike the moment's own: type 3, subtype 0 and object 2 must all be back
    // once the moment has run.
    g_EventContext = {3, 0, 0, 2, -1};

    // Moment 0 lies at step 10 and leads to event A. Inside it the subtype is the step, 10, and
    // the object index is the time line's index, 1.
    TimeLine_ExecuteMoment(m_self, m_self, 1, 0);
    ASSERT_EQ(g_ran.size(), 1u);
    EXPECT_EQ(g_ran[0].type, EVENT_TYPE_TIMELINE);
    EXPECT_EQ(g_ran[0].subtype, 10);
    EXPECT_EQ(g_ran[0].object, 1);
    EXPECT_EQ(g_EventContext.type, 3);
    EXPECT_EQ(g_EventContext.subtype, 0);
    EXPECT_EQ(g_EventContext.objectIndex, 2);
    EXPECT_EQ(Event_GetDepth(), 0) << "a moment takes no nesting level";

    // Moment 1 has no event record, moment 2 has one with code index -1, and 3 and -1 are out of
    // range. None may reach the probe, so the count stays at 1.
    for (int32_t moment : {1, 2, 3, -1}) TimeLine_ExecuteMoment(m_self, m_self, 1, moment); // no code
    TimeLine_ExecuteMoment(m_self, m_self, 0, 0);                                           // empty slot
    TimeLine_ExecuteMoment(m_self, m_self, 2, 0);                                           // no slot
    // Moment 0 ran a few lines up; with a room change pending the same call must do nothing.
    PendingRoom = 4;
    TimeLine_ExecuteMoment(m_self, m_self, 1, 0);
    PendingRoom = ROOM_PENDING_NONE;
    EXPECT_EQ(g_ran.size(), 1u);
    delete timeline;
}

TEST_F(MomentTest, ScriptReferencesCallTheScriptTheyName) {
    // Each script passes its own number to the probe, so the recorded argument tells which script
    // ran.
    for (int32_t i = 0; i < 6; ++i) {
        using namespace vmprog;
        CCode* code = MakeCode({PushE(i), kConvIV, CallI(1), uint32_t(m_probe), kRetV});
        AddScript(("script_" + std::to_string(i)).c_str(), code);
    }
    CTimeLine timeline;
    m_slots[1] = &timeline;
    EXPECT_EQ(timeline.AddMoment(40, 3), 0);
    // 100005 names script 5, as the argument recorded below shows. Step 15 sorts before step 40,
    // so the new moment takes index 0 and the older one moves to index 1.
    EXPECT_EQ(timeline.AddMoment(15, 100005), 0);
    EXPECT_EQ(timeline.AddMoment(40, 4), 1) << "a step already taken keeps its action";
    EXPECT_EQ(timeline.GetMomentEvent(1), 7u);

    // Index 1 is step 40 and is run first, so the records follow the order of the calls and not
    // that of the steps.
    TimeLine_ExecuteMoment(m_self, m_self, 1, 1);
    TimeLine_ExecuteMoment(m_self, m_self, 1, 0);
    ASSERT_EQ(g_ran.size(), 2u);
    EXPECT_EQ(g_ran[0].argument, 3.0);
    EXPECT_EQ(g_ran[0].subtype, 40);
    EXPECT_EQ(g_ran[0].type, EVENT_TYPE_TIMELINE);
    EXPECT_EQ(g_ran[0].self, 100010);
    EXPECT_EQ(g_ran[1].argument, 5.0);
    EXPECT_EQ(g_ran[1].subtype, 15);
    // The time line is a local, so the slot must let go of it before it goes out of scope.
    m_slots[1] = nullptr;
}

TEST_F(MomentTest, TheTimeLinePassRunsTheMomentsThePositionPassesAndMovesItOn) {
    // Moments at steps 3, 4, 5 and 8, each calling the probe with its step.
    for (int32_t step : {3, 4, 5, 8}) {
        using namespace vmprog;
        CCode* code = MakeCode({PushE(step), kConvIV, CallI(1), uint32_t(m_probe), kRetV});
        AddScript(("script_" + std::to_string(step)).c_str(), code);
    }
    CTimeLine timeline;
    // Scripts 0 to 3 are those of steps 3, 4, 5 and 8.
    timeline.AddMoment(3, 0);
    timeline.AddMoment(4, 1);
    timeline.AddMoment(5, 2);
    timeline.AddMoment(8, 3);
    m_slots[1] = &timeline;
    struct Case {
        float position, speed, previous;
        bool loop;
        std::vector<double> ran;
        float positionAfter;
    };
    // Forwards from 3 at speed 2 the pass covers 3 up to but not including 5, which runs steps 3
    // and 4. At speed 0 it starts from the previous position instead: from 3.5 to 6 lie steps 4
    // and 5. Looping from 8 to 9 runs step 8 and then wraps to 0.
    const Case cases[] = {
        {3.0f, 2.0f, 0.0f, false, {3, 4}, 5.0f},
        // Backwards: the first moment at or after the new position is not run.
        {5.0f, -1.0f, 0.0f, false, {5}, 4.0f},
        {8.0f, -4.0f, 0.0f, false, {8, 5}, 4.0f},
        // Standing still after a script moved the position on: the moments passed since.
        {6.0f, 0.0f, 3.5f, false, {4, 5}, 6.0f},
        // Looping: past the last moment the position goes back to 0, below 0 to the last moment.
        {8.0f, 1.0f, 0.0f, true, {8}, 0.0f},
        {0.5f, -1.0f, 0.0f, true, {}, 8.0f},
    };
    for (const Case& c : cases) {
        g_ran.clear();
        CInstancePathTimeline* block = m_self->PathTimeline();
        block->timelineIndex = 1;
        block->timelinePosition = c.position;
        block->timelineSpeed = c.speed;
        block->timelinePositionPrevious = c.previous;
        // Both flags are written for each case because all cases share one instance, and a loop
        // flag left over would change where the position ends.
        m_self->m_instanceFlags |= INSTANCE_FLAG_TIMELINE_RUNNING;
        if (c.loop)
            m_self->m_instanceFlags |= INSTANCE_FLAG_TIMELINE_LOOP;
        else
            m_self->m_instanceFlags &= ~INSTANCE_FLAG_TIMELINE_LOOP;
        Run_TimelinePass();
        std::vector<double> ran;
        for (const Ran& r : g_ran) ran.push_back(r.argument);
        EXPECT_EQ(ran, c.ran) << c.position << " " << c.speed;
        EXPECT_EQ(m_self->m_pPathTimeline->timelinePosition, c.positionAfter) << c.position << " " << c.speed;
        // The previous position becomes the one the pass started from, even when the new one has
        // wrapped.
        EXPECT_EQ(m_self->m_pPathTimeline->timelinePositionPrevious, c.position);
    }
    // A time line that is not running is left alone.
    g_ran.clear();
    // The last case left the position at 8 with speed -1, which would run step 8 if the flag were
    // still set.
    m_self->m_instanceFlags &= ~INSTANCE_FLAG_TIMELINE_RUNNING;
    Run_TimelinePass();
    EXPECT_TRUE(g_ran.empty());
    m_slots[1] = nullptr;
}

TEST(TimeLineSearch, FirstAtOrAfterAndLastAtOrBefore) {
    CTimeLine timeline;
    // With no moments the forward search gives the count, 0, and the backward one gives -1. These
    // are also the answers when nothing lies on the wanted side, as 31 and 9.5 show below.
    EXPECT_EQ(timeline.FindFirstMomentAtOrAfter(5.0), 0);
    EXPECT_EQ(timeline.FindLastMomentAtOrBefore(5.0), -1);
    timeline.AddMoment(10, 0);
    timeline.AddMoment(20, 1);
    timeline.AddMoment(30, 2);
    EXPECT_EQ(timeline.FindFirstMomentAtOrAfter(31.0), 3);
    EXPECT_EQ(timeline.FindFirstMomentAtOrAfter(20.0), 1);
    EXPECT_EQ(timeline.FindFirstMomentAtOrAfter(10.5), 1);
    EXPECT_EQ(timeline.FindLastMomentAtOrBefore(9.5), -1);
    EXPECT_EQ(timeline.FindLastMomentAtOrBefore(20.0), 1);
    EXPECT_EQ(timeline.FindLastMomentAtOrBefore(29.9), 1);
}

TEST_F(MomentTest, ATimeLineWhoseMomentsRunPastTheImageIsRefused) {
    CTimeLine timeline;
    // The count of 1000 needs far more pairs than the image holds. After the refusal the time line
    // must be empty and not partly filled.
    EXPECT_FALSE(timeline.LoadFromChunk(At("TMLB", 0)));
    EXPECT_NE(std::string(GameData_GetError()).find("outside the game data"), std::string::npos);
    EXPECT_EQ(timeline.GetMomentCount(), 0);
}

} // namespace
