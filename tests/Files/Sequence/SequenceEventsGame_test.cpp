// Sequence events in a running game: a qxgame game whose sequence binds its event functions and a
// moment by name, played by a sequence element of its room. The functions, the driver's step events
// and the broadcast listeners note what runs, in order, through one builtin; the driver's Step event
// runs each frame's part of the case (collecting and dispatching the element's messages and moments,
// queueing a sprite's message, pausing the instance, running its destroy function), or lets the
// frame's own sequence update carry the head over the keys. The frame's sequence update and its motion
// are noted where the frame calls them, so the notes show the order of one frame.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Value/RValue.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/CEvent.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Assets.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframes.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Support/Support_Data_Structures.h"
#include "support/AssembledGameFixture.h"
#include "support/AsyncMapReads.h"
#include "support/GameAssembly.h"

namespace sequence_events_game_test {

using gameasm::Call;
using gameasm::Code;
using gameasm::Discard;

namespace {

struct Note {
    std::string text;
    QxObjectBase* self;
};
std::vector<Note> g_notes;
std::function<void(int32_t frame)> g_case;
int32_t g_frame = 0;

// note(text): the text, with the message of the event being dispatched when there is one.
void NoteBuiltin(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    std::string text = argc > 0 && RValue_Kind(&args[0]) == VALUE_STRING ? RValue_StringText(&args[0]) : "?";
    if (CDS_Map* map = DsMap_Get(g_EventDataMap)) text += " " + AsyncMapText(map, "message");
    g_notes.push_back({text, reinterpret_cast<QxObjectBase*>(self)});
}

// run_case(): the case's part of this frame (frames count from 1).
void RunCaseBuiltin(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetUndefined(&result);
    ++g_frame;
    if (g_case) g_case(g_frame);
}

RValue& NoteSequenceMessage(CInstance* self, CInstance*, RValue& result, int32_t, RValue**) {
    std::string text = "seq message";
    if (CDS_Map* map = DsMap_Get(g_EventDataMap)) text += " " + AsyncMapText(map, "message");
    g_notes.push_back({text, reinterpret_cast<QxObjectBase*>(self)});
    return result;
}

// The frame's sequence update and motion, noted where the frame calls them; the update itself runs
// only when the case asks for it.
FrameCalls g_runtimeFrame{};
bool g_runUpdate = false;
void NoteUpdate() {
    g_notes.push_back({"update", nullptr});
    if (g_runUpdate && g_runtimeFrame.sequenceUpdateRoom != nullptr) g_runtimeFrame.sequenceUpdateRoom();
}
bool NoteMotion(bool anyOnPath) {
    g_notes.push_back({"motion", nullptr});
    return g_runtimeFrame.moveInstances != nullptr && g_runtimeFrame.moveInstances(anyOnPath);
}

std::string Noting(const std::string& code, const std::string& text) {
    return Code(code, Discard(Call("note", {"'" + text})));
}

// Objects: 0 the driver, 1 a listener that makes a late listener (object 2) at every message.
std::string Game() {
    std::string game = ".lastid 100100\n";
    const std::vector<std::pair<std::string, std::string>> scripts = {
        {"create", "seq create"}, {"destroy", "seq destroy"}, {"cleanup", "seq cleanup"},
        {"step", "seq step"},     {"begin", "seq begin"},     {"end", "seq end"},
        {"async", "seq async"},   {"moment", "moment"}};
    for (const auto& [name, text] : scripts)
        game += Noting("Scr_" + name, text) + ".script scr_" + name + " Scr_" + name + "\n";
    game += Noting("DriverBegin", "obj begin") + Noting("DriverEnd", "obj end") +
            Code("DriverStep", Discard(Call("note", {"'obj step"})) + Discard(Call("run_case"))) +
            Code("Listener", Discard(Call("note", {"'listener"})) +
                                 Discard(Call("instance_create_depth", {"0", "0", "0", "2"}))) +
            Noting("Late", "late");
    game += ".object obj_driver\n.event 3 1 DriverBegin\n.event 3 0 DriverStep\n.event 3 2 DriverEnd\n"
            ".object obj_listener\n.event 7 76 Listener\n"
            ".object obj_late\n.event 7 76 Late\n";
    game += ".sequence seq_a length=60\n"
            ".seqmessage 10 0 \"one\" \"two\"\n"
            ".seqevent 0 scr_create\n.seqevent 1 scr_destroy\n.seqevent 2 scr_cleanup\n.seqevent 3 scr_step\n"
            ".seqevent 4 scr_begin\n.seqevent 5 scr_end\n.seqevent 6 scr_async\n.seqevent 9 scr_step\n"
            ".seqmoment 10 0 1 scr_moment\n"
            ".seqmoment 20 0 1 no_such_function\n"
            ".sequence seq_sprite length=10\n"
            ".seqmessage 3 0 \"sprite\"\n";
    game += ".room rm\n.instance 0 0 0 100001\n.instance 0 0 1 100002\n"
            ".layer Instances 1 2 100\n.layerelement instance 100001\n.layerelement instance 100002\n"
            ".layer Seq 2 3 200\n.layerelement sequence s_el 0 10 20 1 1 4294967295 1 0 0 0\n"
            ".rooms 0\n";
    return game;
}

class SequenceEventsGameTest : public AssembledGameFixture {
protected:
    void SetUp() override {
        AssembledGameFixture::SetUp();
        Sequence_Shutdown();
        AsyncCalls_Reset();
        g_notes.clear();
        g_case = nullptr;
        g_frame = 0;
        g_runUpdate = false;
        g_runtimeFrame = g_FrameCalls;
        g_FrameCalls.sequenceUpdateRoom = &NoteUpdate;
        g_FrameCalls.moveInstances = &NoteMotion;
        Function_Add("note", NoteBuiltin, 1, false);
        Function_Add("run_case", RunCaseBuiltin, 0, false);
    }
    void TearDown() override {
        g_case = nullptr;
        g_FrameCalls = g_runtimeFrame;
        AssembledGameFixture::TearDown();
        Sequence_Shutdown();
    }
};

// The sequence element's instance and id in the current room.
CSequenceInstance* ElementInstance(int32_t* elementId) {
    if (CurrentRoom == nullptr || CurrentRoom->m_sequenceElementCount != 1) return nullptr;
    *elementId = CurrentRoom->m_pSequenceElements[0];
    auto* element =
        static_cast<CLayerSequenceElement*>(Layer_FindElementByID(CurrentRoom, *elementId, nullptr));
    return element != nullptr ? SequenceInstance_Get(element->m_instanceIndex) : nullptr;
}

TEST_F(SequenceEventsGameTest, BoundFunctionsMessagesAndMomentsRunInTheFramesOrder) {
    CSequenceInstance* playing = nullptr;
    int32_t elementId = -1;
    bool unboundMomentSkipped = false;
    std::vector<Note> asyncNotes;
    g_case = [&](int32_t frame) {
        CSequenceInstance* instance = ElementInstance(&elementId);
        ASSERT_NE(instance, nullptr);
        CSequence* sequence = Sequence_Get(instance->m_sequenceIndex);
        if (frame == 1) {
            playing = instance;
            // A moment whose name found nothing has no method to call.
            const RValue* event =
                Keyframe_FirstData(sequence->m_pMomentStore->m_ppKeys[1])->FindVariable("event");
            unboundMomentSkipped = event != nullptr && RValue_Kind(event) == VALUE_REAL && event->val == -1.0;
            // Scripts alone set the broadcast function.
            RValue method;
            RValue_SetUndefined(&method);
            Method_FromScriptFunction(&method, &NoteSequenceMessage, nullptr);
            sequence->AddObject("event_broadcast_message", method.pObj,
                                RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
            instance->m_previousHeadPosition = 9.5f;
            instance->m_headPosition = 10.5f;
            Sequence_ClearMessageQueues();
            SequenceInstance_CollectMessages(instance, sequence, elementId, 60.0);
            SequenceInstance_CollectMoments(instance, sequence, 60.0);
            Sequence_DispatchMessages();
            Sequence_DispatchMoments();
            // A sprite's message waits for the end of the Step phase.
            Sprite_CollectBroadcastMessages(Sequence_Get(Sequence_FindIndex("seq_sprite")), 77, 60.0, 0.0f,
                                            1.0f, 2.5f, 3.5f);
            // The system async broadcast reaches the playing instances at once.
            const size_t before = g_notes.size();
            Async_BroadcastEvent(ASYNC_EVENT_SYSTEM);
            asyncNotes = std::vector<Note>(g_notes.begin() + std::ptrdiff_t(before), g_notes.end());
        } else if (frame == 2) {
            SequenceInstance_Pause(instance);
        } else if (frame == 3) {
            SequenceInstance_RunEvent(instance, EVENT_TYPE_DESTROY, 0);
        }
    };
    EXPECT_EQ(RunGame(Game(), 3), 0) << m_output;
    ASSERT_NE(playing, nullptr);
    EXPECT_TRUE(unboundMomentSkipped);

    const std::vector<std::string> expected = {
        "seq create",
        // frame 1
        "seq begin", "obj begin", "update", "seq step", "obj step",
        // the element's messages: each text reaches the sequences, then the instances made before it
        "seq message one", "listener one", "seq message two", "listener two", "late two", "moment",
        // after the Step phase, before motion, the sprite's message
        "seq message sprite", "listener sprite", "late sprite", "late sprite", "motion", "seq end", "obj end",
        // frame 2: the instance pauses in the driver's Step
        "seq begin", "obj begin", "update", "seq step", "obj step", "motion", "obj end",
        // frame 3: paused, it runs no step function, but its destroy function runs
        "obj begin", "update", "obj step", "seq destroy", "motion", "obj end",
        // the room's end frees the element
        "seq cleanup"};
    ASSERT_EQ(asyncNotes.size(), 1u);
    EXPECT_EQ(asyncNotes[0].text, "seq async");
    // (The runner's own system events may reach the instance too: those are left out here.)
    std::vector<std::string> texts;
    for (const Note& n : g_notes)
        if (n.text != "seq async") texts.push_back(n.text);
    EXPECT_EQ(texts, expected) << m_output;
    // Every sequence function and the moment ran with the sequence instance as self.
    for (const Note& n : g_notes)
        if (n.text.rfind("seq", 0) == 0 || n.text == "moment") {
            EXPECT_EQ(n.self, playing) << n.text;
        }
    EXPECT_EQ(g_EventDataMap, -1);
}

TEST_F(SequenceEventsGameTest, TheFramesOwnUpdateDeliversTheCrossedKeysBeforeTheStepFunctions) {
    g_runUpdate = true;
    CSequenceInstance* playing = nullptr;
    float headAtThree = 0.0f;
    g_case = [&](int32_t frame) {
        int32_t elementId = -1;
        CSequenceInstance* instance = ElementInstance(&elementId);
        ASSERT_NE(instance, nullptr);
        if (frame == 3) headAtThree = instance->m_headPosition;
        if (frame != 1) return;
        playing = instance;
        RValue method;
        RValue_SetUndefined(&method);
        Method_FromScriptFunction(&method, &NoteSequenceMessage, nullptr);
        Sequence_Get(instance->m_sequenceIndex)
            ->AddObject("event_broadcast_message", method.pObj,
                        RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
        // The next frame's update carries the head over the keys at 10.
        instance->m_headPosition = 9.6f;
    };
    EXPECT_EQ(RunGame(Game(), 3), 0) << m_output;
    ASSERT_NE(playing, nullptr);
    const std::vector<std::string> expected = {
        "seq create",
        // frame 1
        "seq begin", "obj begin", "update", "seq step", "obj step", "motion", "seq end", "obj end",
        // frame 2: the update delivers the messages, then the moment, before the step functions
        "seq begin", "obj begin", "update", "seq message one", "listener one", "seq message two",
        "listener two", "late two", "moment", "seq step", "obj step", "motion", "seq end", "obj end",
        // frame 3: nothing more is crossed
        "seq begin", "obj begin", "update", "seq step", "obj step", "motion", "seq end", "obj end",
        "seq cleanup"};
    std::vector<std::string> texts;
    for (const Note& n : g_notes)
        if (n.text != "seq async") texts.push_back(n.text);
    EXPECT_EQ(texts, expected) << m_output;
    for (const Note& n : g_notes)
        if (n.text == "moment" || n.text.rfind("seq message", 0) == 0) {
            EXPECT_EQ(n.self, playing) << n.text;
        }
    EXPECT_EQ(g_EventDataMap, -1);
    EXPECT_GT(headAtThree, 10.0f);
}

} // namespace

} // namespace sequence_events_game_test
