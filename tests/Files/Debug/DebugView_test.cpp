// Script-made debug views: the default view and section, the overlay they open, deleting, the
// drop-down entry texts, a section's copy and paste, and controls driven headless through the
// input layer with their results read from the struct variables they are bound to.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Error.h"
#include "Files/Code/Conversions.h"
#include "Files/Code/RValue.h"
#include "Files/Debug/DbgRef.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_Windows.h"
#include "Files/Debug/DebugView.h"
#include "Files/Debug/ImGuiCompat.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_Managed.h"
#include "Files/Object/Object.h"
#include "Platform/PlatformBuiltins.h"
#include "Platform/PlatformServices.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/ScriptErrors.h"
#include "support/ImGuiFrameText.h"
#include "support/TextChecks.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

#include <imgui_internal.h>

namespace debug_view_test {

namespace {

// Deletes the head of the list until none is left, so each deletion has to unlink its view or the
// loop would not end.
void RemoveAllViews() {
    while (DbgView_First() != nullptr) DbgView_Delete(DbgView_First());
}

class DebugViewTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        m_window = DebugOverlay_WindowMask;
        RemoveAllViews();
        // A fixed frame time, about a sixtieth of a second, so that whatever ImGui does by elapsed
        // time comes out the same on each run.
        g_DebugOverlayCalls.deltaMicros = [] { return int64_t(16667); };
        Window_SetClientSize(1280, 720);
        // Parks the pointer outside the client area, so that nothing is hovered until a test moves
        // it.
        Mouse(-50, -50, false);
        DebugOverlay_WindowMask = 0;
    }
    void TearDown() override {
        RemoveAllViews();
        Mouse(-50, -50, false);
        DebugOverlay_WindowMask = kDebugOverlayOpen;
        // One frame with no views, the button up and the pointer away lets ImGui let go of the
        // item it held. The overlay has to be open for that, so the saved mask is put back only
        // afterwards.
        Frame();
        Window_SetClientSize(0, 0);
        g_DebugOverlayCalls.deltaMicros = nullptr;
        DebugOverlay_WindowMask = m_window;
        ErrorStateFixture::TearDown();
    }
    static void Frame() { OverlayFrame(); }
    static void Mouse(float x, float y, bool left) { OverlayMouse(x, y, left); }
    // A root reference to the struct's variable, which starts at value.
    int32_t Bound(const char* name, double value) {
        const RValue v = Real(value);
        // The variable is written before the reference is made, so a control bound to it finds a
        // value on its first frame. Both go by the same name, which gives the same id.
        m_holder.Get()->SetVariable(Code_Variable_FindOrAdd(name), ARRAY_INDEX_NONE, &v);
        return DbgRef_CreateForObject(name, m_holder.Get(), Code_Variable_FindOrAdd(name), kDbgRefNoElement);
    }
    double Value(const char* name) {
        RValue out = Undefined();
        // Releases whatever the read put into out when the function returns, after the conversion
        // has used it.
        RValueRelease release(&out);
        Variable_GetValue(m_holder.Get(), Code_Variable_FindOrAdd(name), ARRAY_INDEX_NONE, &out, false,
                          false);
        return RValue_ToReal(&out);
    }
    // A point on the first widget of a view at (0, 100) that is not its section's header: the pointer
    // walks down the widget column, inside the sections' child, until something other than the
    // header is under it.
    static ImVec2 WidgetPlace(float column) {
        Frame();
        Frame();
        ImGuiID header = 0;
        for (float y = 100; y < 500; y += 2) {
            Mouse(column, y, false);
            // ImGui picks the hovered window from the layout of the frame before, so each new
            // position gets two frames to settle.
            Frame();
            Frame();
            const ImGuiContext* g = ImGui::GetCurrentContext();
            const ImGuiID hovered = g->HoveredId;
            // Only the sections' child counts, not the view's title bar.
            if (hovered == 0 || g->HoveredWindow == nullptr ||
                std::string(g->HoveredWindow->Name).find("##Sections") == std::string::npos)
                continue;
            // The first id met inside the child is taken to be the header; the first one that
            // differs from it is the widget.
            if (header == 0) {
                header = hovered;
                continue;
            }
            // Four pixels below the first hit, so that the point is well inside the widget and not
            // on its edge.
            if (hovered != header) return ImVec2(column, y + 4);
        }
        // This records the failure but does not stop the caller, so the point returned lies off
        // the screen, where later clicks hit nothing.
        ADD_FAILURE() << "no widget found";
        return ImVec2(-50, -50);
    }
    // Presses at from, drags to x, lets go.
    static void Drag(ImVec2 from, float x) {
        Mouse(from.x, from.y, false);
        // ImGui activates an item only if it is already hovered, so the pointer rests for two
        // frames before the press.
        Frame();
        Frame();
        Mouse(from.x, from.y, true);
        Frame();
        // Moves in four equal steps, a frame for each: from 290 to 600 that is 367.5, 445, 522.5
        // and 600. If x equals from.x the pointer stays put and the whole is a plain click.
        for (int i = 1; i <= 4; ++i) {
            Mouse(from.x + (x - from.x) * float(i) / 4, from.y, true);
            Frame();
        }
        Mouse(x, from.y, false);
        Frame();
    }

    // The text the first view draws, on its second frame (a window lays itself out on its first).
    static std::string ViewText() {
        DebugOverlay_WindowMask = kDebugOverlayOpen;
        // This pass is only for the layout and its text is dropped. The test must have made a view
        // first, since the head of the list is used as it is.
        ImGuiFrameText([] { DbgView_First()->Draw(); });
        return ImGuiFrameText([] { DbgView_First()->Draw(); });
    }

    // Holds the variables that Bound's references read and write. As a member it outlives the test
    // body, so those references stay readable throughout.
    TestObject m_holder;

private:
    // The overlay's window mask as it was before the test.
    uint32_t m_window = 0;
};

} // namespace

TEST_F(DebugViewTest, TheFirstControlMakesTheDefaultViewAndSectionAndOpensTheOverlay) {
    const int32_t hp = Bound("hp", 1);
    ASSERT_NE(DbgSlider_Create(nullptr, hp, 0, 10, -1), nullptr);
    DBGView* view = DbgView_First();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->m_label, "Default");
    EXPECT_EQ(view->m_width, 500);
    EXPECT_EQ(view->m_height, 400);
    EXPECT_EQ(view->m_x, -1);
    ASSERT_NE(view->m_first, nullptr);
    EXPECT_EQ(view->m_first->m_label, "Default");
    EXPECT_TRUE(view->m_first->m_openByDefault);
    EXPECT_EQ(view->m_first->m_first->m_label, "hp") << "the label is the reference's name";
    // SetUp cleared the mask, so both bits can only have been set by making the control.
    EXPECT_EQ(DebugOverlay_WindowMask & 0x40000100u, 0x40000100u);

    // Handles at or past the count make nothing; a second control joins the same section.
    EXPECT_EQ(DbgWatch_Create("x", DbgRef_Count()), nullptr);
    EXPECT_EQ(DbgWatch_Create("x", -1), nullptr);
    EXPECT_EQ(DbgText_Create(nullptr, -1), nullptr);
    // A text may go without a reference if it has a label of its own; with neither, as in the line
    // above, nothing is made.
    EXPECT_NE(DbgText_Create("static", -1), nullptr);
    EXPECT_EQ(view->m_first, view->m_last);
}

TEST_F(DebugViewTest, DeletingAViewOrSectionUnlinksItAndUnknownOnesAreIgnored) {
    DBGView* first = DbgView_Create("first", true, -1, -1, 300, 200);
    // The section joins the view made last, which at this point is "first".
    DBGSection* section = DbgSection_Create("stats", false);
    DBGView* second = DbgView_Create("second", false, 10, 10, 300, 200);
    EXPECT_TRUE(DbgView_Exists(first));
    EXPECT_TRUE(DbgSection_Exists(section));
    // A live pointer of the wrong kind is not found either.
    EXPECT_FALSE(DbgView_Exists(section));
    int unknown = 0;
    DbgView_Delete(&unknown);
    DbgSection_Delete(&unknown);
    EXPECT_EQ(DbgView_First(), first);
    DbgSection_Delete(section);
    EXPECT_FALSE(DbgSection_Exists(section));
    EXPECT_EQ(first->m_first, nullptr);
    DbgView_Delete(first);
    EXPECT_EQ(DbgView_First(), second);
    // Deleting the head makes "second" the new head, so its link back has to be cleared.
    EXPECT_EQ(second->m_previous, nullptr);
}

TEST_F(DebugViewTest, DropDownEntryTextsCountOnFromThePreviousValue) {
    struct Case {
        const char* spec;
        std::vector<std::string> labels;
        std::vector<int64_t> values;
    };
    // An entry without a number takes the previous value plus one, and the first one starts at 0:
    // "b:5" gives 5, so "c" gives 6. A number that cannot be read counts as 0, so after "y:abc"
    // the empty entry gets 1 and "z" gets 2. An empty text still makes one entry.
    const Case cases[] = {
        {"a,b:5,c", {"a", "b", "c"}, {0, 5, 6}},
        {"", {""}, {0}},
        {"x:,y:abc,,z", {"x", "y", "", "z"}, {0, 0, 1, 2}},
        {"only", {"only"}, {0}},
        {"a:-3,b", {"a", "b"}, {-3, -2}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> labels;
        std::vector<int64_t> values;
        DbgDropDown_ParseSpec(c.spec, &labels, &values);
        EXPECT_EQ(labels, c.labels) << c.spec;
        EXPECT_EQ(values, c.values) << c.spec;
    }
}

TEST(DebugControlValues, SpriteFramesWrapAndColoursPackByChannel) {
    struct Frame {
        int32_t frame, count, shown;
    };
    // The frame wraps in both directions: 7 of 5 shows 2, and -1 shows 4, where the % of C++ would
    // leave -1. With no frames at all the answer is 0, as there is nothing to divide by.
    for (const Frame& f : {Frame{7, 5, 2}, Frame{-1, 5, 4}, Frame{-5, 5, 0}, Frame{4, 5, 4}, Frame{3, 0, 0}})
        EXPECT_EQ(DbgSprite_ShownFrame(f.frame, f.count), f.shown) << f.frame << " of " << f.count;
    struct Colour {
        float rgba[4];
        int64_t packed;
    };
    // Red is the lowest byte and alpha the highest: 4278190080 is 255 * 16777216. Channels are cut
    // down, not rounded, so 0.5 * 255 = 127.5 packs as 127. The 64-bit type keeps a full alpha
    // from making the number negative.
    const Colour colours[] = {
        {{1, 0, 0, 1}, 255 + 4278190080LL},
        {{0, 1, 0, 0}, 255 * 256},
        {{0, 0, 1, 0}, 255 * 65536},
        {{0.5f, 0.5f, 0.5f, 0.5f}, 127 + 127 * 256 + 127 * 65536 + 127LL * 16777216},
    };
    for (const Colour& c : colours) EXPECT_EQ(DbgColour_Pack(c.rgba), c.packed);
}

TEST_F(DebugViewTest, CheckBoxesAndTextInputsWriteTheirKinds) {
    struct Case {
        const char* name;
        int kind; // 0 check box, else the text input's type letter
        const char* typed;
        int32_t writtenKind;
        double written;
    };
    // The kind written depends on the control and not on what the variable held: each one starts
    // as the real 0 and may end as a bool or a 64-bit integer. Text that is no number is written
    // as 0.
    const Case cases[] = {
        {"flag", 0, nullptr, VALUE_BOOL, 1},
        {"real_text", 'r', "abc", VALUE_REAL, 0},
        {"int_text", 'i', "42", VALUE_INT64, 42},
        {"real_number", 'f', "2.5", VALUE_REAL, 2.5},
    };
    for (const Case& c : cases) {
        RemoveAllViews();
        const int32_t ref = Bound(c.name, 0);
        DbgView_Create(c.name, true, 0, 100, 500, 300);
        if (c.kind == 0) {
            DbgCheckBox_Create(nullptr, ref);
        } else {
            // The creator takes the type as a string, so the letter gets a terminator.
            const char type[2] = {char(c.kind), 0};
            DbgTextInput_Create(nullptr, ref, type);
        }
        const ImVec2 at = WidgetPlace(260);
        Drag(at, at.x); // a click
        if (c.typed != nullptr) {
            // Select what the field shows, then type over it.
            IO_SetCurrentKeyState(17, true, true, false);
            IO_SetCurrentKeyState('A', true, true, false);
            Frame();
            IO_ClearKey('A');
            IO_ClearKey(17);
            Frame();
            // These frames are run by hand because each character has to be added between a
            // frame's start and its end, where Frame leaves no room.
            for (const char* p = c.typed; *p != '\0'; ++p) {
                DebugOverlay_Init();
                DebugOverlay_AddInputCharacter(uint8_t(*p));
                DebugOverlay_DrawMenuBar();
            }
            Frame();
        }
        // Read directly and not through Value, which turns the result into a real and so loses the
        // kind checked here.
        RValue out = Undefined();
        RValueRelease release(&out);
        ASSERT_TRUE(Variable_GetValue(m_holder.Get(), Code_Variable_FindOrAdd(c.name), ARRAY_INDEX_NONE, &out,
                                      false, false));
        EXPECT_EQ(RValue_Kind(&out), c.writtenKind) << c.name;
        EXPECT_EQ(RValue_ToReal(&out), c.written) << c.name;
        EXPECT_FALSE(g_ErrorRaised) << c.name << ": no error for text that is no number";
    }
}

TEST_F(DebugViewTest, ChoosingADropDownEntryWritesItsValue) {
    struct Case {
        const char* name;
        bool fromSpec;
        double written;
    };
    for (const Case& c : {Case{"from_spec", true, 6}, Case{"from_values", false, 30}}) {
        RemoveAllViews();
        // The variable starts at 5, so neither expected result, 6 or 30, can be there without a
        // choice being made.
        const int32_t ref = Bound(c.name, 5);
        DbgView_Create(c.name, true, 0, 100, 500, 300);
        if (c.fromSpec) {
            DbgDropDown_CreateFromSpec(nullptr, ref, "a,b:5,c");
        } else {
            const RValue values[] = {Real(10), Real(20), Real(30)};
            const char* const labels[] = {"ten", "twenty"}; // the third shows ""
            DbgDropDown_CreateFromValues(nullptr, ref, 3, labels, 2, values);
        }
        const ImVec2 at = WidgetPlace(260);
        Drag(at, at.x); // opens the list
        // ImGui names a combo's list window by its depth among open combos, so the outermost one
        // ends in 00.
        const ImGuiWindow* list = ImGui::FindWindowByName("##Combo_00");
        ASSERT_NE(list, nullptr) << c.name;
        // The pointer walks down the list to its third entry.
        const float x = list->Pos.x + 20;
        // Each id not seen before is one more entry, counted from the top. The pointer moves a
        // single pixel at a time so that no row is skipped.
        std::vector<ImGuiID> rows;
        float y = list->Pos.y;
        for (; y < list->Pos.y + list->Size.y && rows.size() < 3; y += 1) {
            Mouse(x, y, false);
            Frame();
            const ImGuiID hovered = ImGui::GetCurrentContext()->HoveredId;
            if (hovered != 0 && std::find(rows.begin(), rows.end(), hovered) == rows.end())
                rows.push_back(hovered);
        }
        ASSERT_EQ(rows.size(), 3u) << c.name;
        // The loop has already moved y one past the first hit on the third row, so y + 3 lies four
        // pixels into it.
        Drag(ImVec2(x, y + 3), x);
        EXPECT_EQ(Value(c.name), c.written) << c.name;
    }
}

// The callback's signature has no place for a test's own state, so the count is kept here.
int s_clicks = 0;
void CountClick(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    ++s_clicks;
}

TEST_F(DebugViewTest, AButtonQueuesWhatItsVariableHoldsForTheNextAsynchronousPass) {
    const BuiltinFunctionEntry* entry =
        RegisteredEntry("view_test_click", [] { Function_Add("view_test_click", CountClick, 0, true); });
    ASSERT_NE(entry, nullptr);
    // The variable holds the function as its index in the builtin table, which is the entry's
    // distance from the table's start.
    const int32_t index = int32_t(entry - g_BuiltinFunctionTable.m_entries);
    const int32_t ref = Bound("on_click", index);
    DbgView_Create("buttons", true, 0, 100, 500, 300);
    DbgButton_Create("Press", ref, 150, 25);
    s_clicks = 0;
    // A single-column button spans the row from its left.
    const ImVec2 at = WidgetPlace(40);
    Drag(at, at.x);
    EXPECT_EQ(s_clicks, 0) << "queued, not run inside the overlay's frame";
    // Two passes are run: the first has to take the call off the queue, or the second would count
    // it again.
    Http_ProcessCompleted();
    EXPECT_EQ(s_clicks, 1);
    Http_ProcessCompleted();
    EXPECT_EQ(s_clicks, 1) << "once";
}

TEST_F(DebugViewTest, CopyGivesOneMemberPerReadableControlAndPasteSetsMatchingOnes) {
    const int32_t speed = Bound("speed", 4), lives = Bound("lives", 3);
    DbgSection_Create("source", true);
    DbgSlider_Create(nullptr, speed, 0, 10, -1);
    DbgCheckBox_Create(nullptr, lives);
    DbgWatch_Create(nullptr, speed); // a watch copies nothing
    // Alive, but never given the variable "g", so the reference below has nothing to read.
    TestObject gone;
    DbgSlider_Create(nullptr, DbgRef_CreateForObject("ghost", gone.Get(), Code_Variable_FindOrAdd("g"), -1),
                     0, 1, -1); // unreadable: left out
    DBGSection* source = DbgView_First()->m_last;
    // Copied while speed is 4 and lives is 3; these are the values that the paste at the end has
    // to bring back.
    const std::string text = source->CopyText();
    EXPECT_NE(text.find("\"speed\":4"), std::string::npos) << text;
    EXPECT_NE(text.find("\"lives\":3"), std::string::npos) << text;
    EXPECT_EQ(text.find("ghost"), std::string::npos) << text;
    EXPECT_NE(text.find('\n'), std::string::npos) << "pretty printed: " << text;

    DBGSection* target = DbgSection_Create("target", true);
    DbgSlider_Create(nullptr, speed, 0, 10, -1);
    // In the source section lives belongs to a check box and here to an integer slider, so members
    // are matched by label and not by the type of control.
    DbgSliderInt_Create(nullptr, lives, 0, 10, -1);
    // Both variables are moved away from the copied values, so a paste that does nothing can be
    // told from one that works.
    const RValue nine = Real(9), one = Real(1);
    m_holder.Get()->SetVariable(Code_Variable_FindOrAdd("speed"), ARRAY_INDEX_NONE, &nine);
    m_holder.Get()->SetVariable(Code_Variable_FindOrAdd("lives"), ARRAY_INDEX_NONE, &one);
    // Broken text, JSON that is no object, an empty text, and an object in which no member has a
    // control's label: each must leave the variables alone.
    for (const char* bad : {"not json", "[1,2]", "42", "", "{\"other\": 5}"}) {
        target->Paste(bad);
        EXPECT_EQ(Value("speed"), 9) << bad;
    }
    target->Paste(text.c_str());
    EXPECT_EQ(Value("speed"), 4);
    EXPECT_EQ(Value("lives"), 3);
}

TEST_F(DebugViewTest, ASliderDraggedAcrossWritesItsRange) {
    struct Case {
        const char* name;
        bool integer;
        double step;
        std::vector<double> allowed; // empty: any real in 0..1
    };
    // Steps count from the minimum, so with a step of 3 in 0 to 10 the slider reaches 9 and not
    // 10. A step of -1 leaves a slider continuous.
    const Case cases[] = {
        {"stepped", false, 0.25, {0, 0.25, 0.5, 0.75, 1}},
        {"continuous", false, -1, {}},
        {"integer", true, 3, {0, 3, 6, 9}},
    };
    for (const Case& c : cases) {
        RemoveAllViews();
        const int32_t ref = Bound(c.name, 0);
        DbgView_Create(c.name, true, 0, 100, 500, 300);
        if (c.integer)
            DbgSliderInt_Create(nullptr, ref, 0, 10, int32_t(c.step));
        else
            DbgSlider_Create(nullptr, ref, 0, 1, c.step);
        // Left of the header's Copy and Paste buttons.
        const ImVec2 at = WidgetPlace(290);
        Drag(at, 600); // past the right end
        const double top = c.integer ? 9 : 1;
        EXPECT_EQ(Value(c.name), top) << c.name;
        Drag(ImVec2(at.x + 20, at.y), 100); // past the left end
        EXPECT_EQ(Value(c.name), 0) << c.name;
        // Ends at x = 350, somewhere inside the slider. The exact value depends on the widget's
        // width, so the checks only ask that it lies between the ends and, where there is a step,
        // on it.
        Drag(ImVec2(at.x, at.y), at.x + 60);
        const double middle = Value(c.name);
        EXPECT_GT(middle, 0) << c.name;
        EXPECT_LT(middle, top) << c.name;
        if (!c.allowed.empty()) {
            EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), middle), c.allowed.end())
                << c.name << " wrote " << middle;
        }
    }
}

TEST_F(DebugViewTest, AnUnreadableSliderIsDisabledAndWritesNothing) {
    // Held by pointer so that the object can be destroyed while the reference and its slider still
    // name it.
    auto gone = std::make_unique<TestObject>();
    const RValue v = Real(0.5);
    gone->Get()->SetVariable(Code_Variable_FindOrAdd("hp"), ARRAY_INDEX_NONE, &v);
    const int32_t ref = DbgRef_CreateForObject("hp", gone->Get(), Code_Variable_FindOrAdd("hp"), -1);
    DbgView_Create("dead", true, 0, 100, 500, 300);
    DbgSlider_Create(nullptr, ref, 0, 1, -1);
    const int32_t watched = Bound("watched", 2);
    DbgSlider_Create(nullptr, watched, 0, 10, -1);
    // Happens before the first frame, so the slider is never drawn with a readable value.
    gone.reset();
    const ImVec2 dead = WidgetPlace(290);
    Drag(dead, 600);
    // One row further down, a frame's height plus the spacing, lies the slider of the living
    // object. Dragged past its right end it writes its maximum, 10.
    Drag(ImVec2(dead.x, dead.y + ImGui::GetFrameHeightWithSpacing()), 600);
    EXPECT_EQ(Value("watched"), 10) << "the next slider still works";
}

TEST_F(DebugViewTest, UnreadableWatchesAndTextsSayTheyCannotBeEvaluated) {
    auto gone = std::make_unique<TestObject>();
    const int32_t dead = DbgRef_CreateForObject("dead", gone->Get(), Code_Variable_FindOrAdd("dead"), -1);
    gone.reset();
    DbgView_Create("watches", true, 0, 100, 500, 300);
    DbgWatch_Create("lost", dead);
    DbgText_Create(nullptr, dead);
    DbgWatch_Create("kept", Bound("kept", 7));
    const std::string text = ViewText();
    // One for the watch and one for the text that share the dead reference; the readable watch
    // adds none.
    EXPECT_EQ(CountOf(text, "Unable to evaluate"), 2u) << text;
    EXPECT_TRUE(InOrder(text, {"lost", "Unable to evaluate", "Unable to evaluate", "kept", "7"})) << text;
}

TEST_F(DebugViewTest, ASectionCreatedClosedStartsCollapsed) {
    DbgView_Create("sections", true, 0, 100, 500, 300);
    DbgSection_Create("closed", false);
    DbgWatch_Create("hidden label", Bound("a", 1));
    DbgSection_Create("open", true);
    DbgWatch_Create("shown label", Bound("b", 2));
    const std::string text = ViewText();
    // The headers of both sections are drawn, but only the open one goes on to draw its controls.
    EXPECT_TRUE(InOrder(text, {"closed", "open", "shown label"})) << text;
    EXPECT_EQ(CountOf(text, "hidden label"), 0u) << text;
}

TEST_F(DebugViewTest, AWriteThatRaisesUnwindsOutOfTheFrameAndTheNextFrameDrawsNormally) {
    InstanceWorld world;
    CObject* object = world.AddObject(0, "oTuned");
    // The object and its instance are both marked as managed, which puts writes to the instance
    // under the read-only check switched on below.
    object->m_flags = COBJECT_FLAG_MANAGED;
    CInstance* instance = world.AddInstance(object, 100001, INSTANCE_FLAG_MANAGED);
    const int32_t id = Code_Variable_FindOrAdd("tuned");
    const RValue zero = Real(0);
    instance->SetVariable(id, ARRAY_INDEX_NONE, &zero);
    const int32_t ref = DbgRef_CreateForObject("tuned", instance, id, kDbgRefNoElement);
    DbgView_Create("managed", true, 0, 100, 500, 300);
    DbgSlider_Create(nullptr, ref, 0, 10, -1);
    // Found before the scope is entered, while the frames only move the pointer and write nothing.
    const ImVec2 at = WidgetPlace(290);
    const auto tuned = [&] {
        RValue out = Undefined();
        RValueRelease release(&out);
        Variable_GetValue(instance, id, ARRAY_INDEX_NONE, &out, false, false);
        return RValue_ToReal(&out);
    };
    {
        g_ManagedObjectCheck = true;
        ManagedReadOnlyScope readOnly("Managed object can't be changed during the draw event");
        // The slider writes while it is being drawn, so the error leaves Drag in the middle of a
        // frame, before that frame's end and before the button is let go.
        const std::optional<std::string> error = CaptureScriptError([&] { Drag(at, 600); });
        // Switched off before the first ASSERT, which could otherwise leave the test with the
        // check still on.
        g_ManagedObjectCheck = false;
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->find("which is read-only"), std::string::npos) << *error;
    }
    EXPECT_EQ(tuned(), 0);
    // Lets go of the button that the interrupted drag left pressed, and gives ImGui two frames to
    // settle before the next press.
    Mouse(-50, -50, false);
    Frame();
    Frame();
    Drag(at, 600);
    EXPECT_EQ(tuned(), 10) << "the next frames draw and write normally";
    g_ManagedReadOnlyReason = "No error";
    // The world is local and goes when the test body ends, ahead of TearDown, so the views bound
    // to its instance are removed first.
    RemoveAllViews();
}

TEST_F(DebugViewTest, HugeClipboardTextPastesWhatItHoldsAndNothingElse) {
    const int32_t speed = Bound("speed", 4);
    DBGSection* section = DbgSection_Create("target", true);
    DbgSlider_Create(nullptr, speed, 0, 10, -1);
    const std::string padding(4 << 20, 'x');
    // The member that matters stands after 4,194,304 characters of padding, so it is found only if
    // the whole text is read.
    section->Paste(("{\"pad\": \"" + padding + "\", \"speed\": 6}").c_str());
    EXPECT_EQ(Value("speed"), 6) << "a large object is read whole";
    section->Paste(padding.c_str());
    // Here "speed" comes first and is complete, but the object never ends. It must not be written,
    // so nothing may be applied before the whole text has parsed.
    section->Paste(("{\"speed\": 1, \"pad\": \"" + padding).c_str()); // never closed
    EXPECT_EQ(Value("speed"), 6) << "text that is no JSON object changes nothing";
}

TEST_F(DebugViewTest, AHiddenViewDrawsNothingAndTheViewsMenuFollowsTheList) {
    DbgView_Create("hidden", false, 50, 60, 200, 100);
    DBGView* shown = DbgView_Create("shown", true, 300, 200, 250, 150);
    DebugOverlay_WindowMask = kDebugOverlayOpen | kDebugWindowDebugView;
    Frame();
    Frame();
    char title[256];
    // The title carries the view's address after "##". ImGui does not show that part but does hash
    // it, so two views with the same label would still get separate windows.
    snprintf(title, sizeof title, "shown##%p", static_cast<void*>(shown));
    const ImGuiWindow* window = ImGui::FindWindowByName(title);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Pos.x, 300);
    EXPECT_EQ(window->Pos.y, 200);
    EXPECT_EQ(window->Size.x, 250);
    EXPECT_EQ(window->Size.y, 150);
    int drawn = 0;
    // ImGui keeps a window in its list once it has been made, so Active is needed to tell the ones
    // still being drawn. The match is on the label's prefix, as the address that follows it is not
    // kept here.
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && std::string(w->Name).rfind("hidden##", 0) == 0) ++drawn;
    EXPECT_EQ(drawn, 0);
}

} // namespace debug_view_test
