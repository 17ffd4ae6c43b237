// The dbg_ builtins: views and sections as pointer values, one control per reference handle, the
// drop-down's argument rules, the buttons' callable globals, the font queue, and the short calls
// that are refused instead of reading past their arguments.
#include <cfloat>
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Debug/DbgRef.h"
#include "Files/Debug/DebugControl.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_ImGui.h"
#include "Files/Debug/DebugView.h"
#include "Files/Function/Function_DebugViews.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/PlatformServices.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/FileAreas.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace function_debug_views_test {

namespace {

// Calls the registered dbg_ builtins by name through the FamilyCalls base and checks the views,
// sections and controls they leave behind by walking their linked lists. A typical test makes
// references with Handle, issues the call with Run or ErrorOf, and reads the outcome through
// Labels or LastSection. Those two look only at the last section of the last view, so an extra
// section in a test changes what they report. The fixture puts its own object in g_GlobalObject
// and starts and ends each test without views, which keeps tests independent of each other.
class DebugBuiltinsTest : public ErrorStateFixture, protected FamilyCalls<Function_DebugViews_Register> {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        // Saved before a test can make a view, since that sets bits in the mask; TearDown writes
        // the old value back.
        m_mask = DebugOverlay_WindowMask;
        m_global = g_GlobalObject;
        g_GlobalObject = m_globals.Get();
        while (DbgView_First() != nullptr) DbgView_Delete(DbgView_First());
    }
    // The views go first, while the test's global object is still installed and m_holder, which
    // their references name, is still alive. The saved globals follow, and the base class closes
    // last, mirroring SetUp.
    void TearDown() override {
        while (DbgView_First() != nullptr) DbgView_Delete(DbgView_First());
        g_GlobalObject = m_global;
        DebugOverlay_WindowMask = m_mask;
        ErrorStateFixture::TearDown();
    }
    // A reference to a variable of the test's struct, as ref_create makes it.
    RValue Handle(const char* name, double value = 0) {
        // The variable gets its value before the reference is made, so a control built on the
        // handle finds a real there and not an unset variable.
        const RValue v = Real(value);
        const int32_t id = Code_Variable_FindOrAdd(name);
        m_holder.Get()->SetVariable(id, ARRAY_INDEX_NONE, &v);
        return Ref(REFTYPE_DBGREF, DbgRef_CreateForObject(name, m_holder.Get(), id, kDbgRefNoElement));
    }
    static void Run(const char* name, std::vector<RValue> args) {
        RValue r = Call(name, std::move(args));
        RValue_Free(&r);
    }
    // An empty string stands for "no error raised". Comparing with a message therefore fails when
    // the call succeeds, and comparing for inequality with "" asks only that some error was
    // raised.
    static std::string ErrorOf(const char* name, std::vector<RValue> args) {
        return CaptureScriptError([&] { Run(name, args); }).value_or("");
    }
    // The last section of the last view; null when there is none.
    static const DBGSection* LastSection() {
        // Stops on the node whose m_next is null, which is the last view. The null test in front
        // covers a list with no views at all.
        const DBGView* view = DbgView_First();
        while (view != nullptr && view->m_next != nullptr) view = static_cast<const DBGView*>(view->m_next);
        return view != nullptr ? view->m_last : nullptr;
    }
    // The labels of the controls of the last section of the last view, in order.
    static std::vector<std::string> Labels() {
        std::vector<std::string> labels;
        const DBGSection* section = LastSection();
        // Without a view or a section the list is empty, so ControlCount answers 0 and tests can
        // check that nothing was made without first checking for a view.
        if (section == nullptr) return labels;
        for (const DBGControl* c = section->m_first; c != nullptr; c = c->m_next)
            labels.push_back(c->m_label);
        return labels;
    }
    // A bool result's truth; a failure for any other kind.
    static bool Truth(const char* name, std::vector<RValue> args) {
        // EXPECT_EQ does not leave the function on a failure, so the kind is tested again before
        // val is read, and a result of another kind counts as false.
        RValue r = Call(name, std::move(args));
        EXPECT_EQ(RValue_Kind(&r), VALUE_BOOL) << name;
        const bool truth = RValue_Kind(&r) == VALUE_BOOL && r.val != 0;
        RValue_Free(&r);
        return truth;
    }
    static size_t ControlCount() { return Labels().size(); }
    // The value of a global variable, as text.
    static bool GlobalExists(const std::string& name) {
        // Tells only whether the variable holds something other than undefined. Starting from
        // undefined means a lookup that writes nothing reads as absent.
        RValue out = Undefined();
        RValueRelease release(&out);
        Variable_GetValue(g_GlobalObject, Code_Variable_FindOrAdd(name.c_str()), ARRAY_INDEX_NONE, &out,
                          false, false);
        return RValue_Kind(&out) != VALUE_UNDEFINED;
    }

    // Holds the variables behind the handles. As a member it is destroyed after TearDown, by which
    // time the views that refer to it are gone.
    TestObject m_holder;
    TestObject m_globals;
    QxObjectBase* m_global = nullptr;
    uint32_t m_mask = 0;
};

// The local values keep their old pointers after the deletes, so the later exists calls ask about
// objects that are no longer there and must answer false.
TEST_F(DebugBuiltinsTest, ViewsAndSectionsArePointerValuesThatExistUntilDeleted) {
    RValue view = Call("dbg_view", {Str("Tuning"), Bool(true)});
    ASSERT_EQ(RValue_Kind(&view), VALUE_PTR);
    // Both bits, 0x40000000 and 0x100, have to be set; the masking leaves the other bits free to
    // have any value.
    EXPECT_EQ(DebugOverlay_WindowMask & 0x40000100u, 0x40000100u) << "making a view opens the overlay";
    const auto* made = static_cast<const DBGView*>(view.ptr);
    EXPECT_EQ(made->m_label, "Tuning");
    // 500 by 400 and an x of -1 are what a view gets when the call passes only its first two
    // arguments.
    EXPECT_EQ(made->m_width, 500);
    EXPECT_EQ(made->m_height, 400);
    EXPECT_EQ(made->m_x, -1);
    RValue section = Call("dbg_section", {Str("Speed")});
    ASSERT_EQ(RValue_Kind(&section), VALUE_PTR);
    EXPECT_TRUE(static_cast<const DBGSection*>(section.ptr)->m_openByDefault) << "open unless asked";
    EXPECT_TRUE(Truth("dbg_section_exists", {section}));
    Run("dbg_section_delete", {section});
    EXPECT_FALSE(Truth("dbg_section_exists", {section}));
    // Deleting the section must not take its view along.
    EXPECT_TRUE(Truth("dbg_view_exists", {view}));
    Run("dbg_view_delete", {view});
    EXPECT_FALSE(Truth("dbg_view_exists", {view})) << "a deleted view";
    EXPECT_FALSE(Truth("dbg_view_exists", {Real(5)})) << "a number";
    // Only has to return: a number names no view, so there is nothing to look at afterwards.
    Run("dbg_view_delete", {Real(5)});
}

// No view or section is made here by hand, yet the controls end up in one, so the first control
// call has to supply both. An array of three handles gives three sliders in array order, each
// labelled with its variable's name because no label is passed.
TEST_F(DebugBuiltinsTest, SlidersArePerHandleWithTheirDefaults) {
    TestArray handles;
    const RValue refs[] = {Handle("x"), Handle("y"), Handle("z")};
    for (const RValue& r : refs) Array_PushCopy(handles.Get(), &r);
    Run("dbg_slider", {handles.Value()});
    EXPECT_EQ(Labels(), (std::vector<std::string>{"x", "y", "z"}));
    // Without a range a slider runs from the smallest positive normal double to the largest double.
    for (const DBGControl* c = LastSection()->m_first; c != nullptr; c = c->m_next) {
        double minimum = 0, maximum = 0, step = 0;
        ASSERT_TRUE(DbgSlider_GetRange(c, &minimum, &maximum, &step)) << c->m_label;
        EXPECT_EQ(minimum, 2.2250738585072014e-308) << c->m_label;
        EXPECT_EQ(maximum, DBL_MAX);
        EXPECT_EQ(step, -1.0);
    }
    Run("dbg_slider_int", {Handle("n"), Real(0)});
    // The minimum starts at -1 so that the expected 0 can only come from the call, not from a
    // variable left untouched.
    double minimum = -1, maximum = 0, step = 0;
    // New controls are appended, so m_last is the integer slider just made and the three earlier
    // ones stay in front of it.
    ASSERT_TRUE(DbgSlider_GetRange(LastSection()->m_last, &minimum, &maximum, &step));
    EXPECT_EQ(minimum, 0.0);
    EXPECT_EQ(maximum, double(INT32_MAX)) << "an integer slider without a maximum";
    // From here each kind of control is added once to the same section. A label argument wins over
    // the variable's name, as with "watched" and "typed"; without one the name is used, as with
    // "c".
    Run("dbg_watch", {Handle("w"), Str("watched")});
    Run("dbg_checkbox", {Handle("c")});
    Run("dbg_colour", {Handle("col")});
    Run("dbg_color", {Handle("col2")});
    Run("dbg_text_input", {Handle("t"), Str("typed"), Str("r")});
    // This takes a place in the control list too: it is the empty label between "typed" and
    // "static".
    Run("dbg_same_line", {});
    Run("dbg_text", {Str("static")});
    Run("dbg_text_separator", {Handle("sep"), Real(1)});
    EXPECT_EQ(Labels(), (std::vector<std::string>{"x", "y", "z", "n", "watched", "c", "col", "col2", "typed",
                                                  "", "static", "sep"}));
    // Both spellings must lead to one function, so that a change to the builtin reaches both.
    EXPECT_EQ(RegisteredBuiltin("dbg_color")->m_function, RegisteredBuiltin("dbg_colour")->m_function);
}

// The second argument decides how the rest are read. The same reference is used throughout, as
// several controls may share one handle.
TEST_F(DebugBuiltinsTest, DropDownArgumentRules) {
    const RValue ref = Handle("choice");
    TestArray values, labels;
    const RValue one = Real(1), two = Real(2);
    Array_PushCopy(values.Get(), &one);
    Array_PushCopy(values.Get(), &two);
    FillStrings(&labels, {"one", "two"});
    Run("dbg_drop_down", {ref, values.Value()});
    EXPECT_EQ(ControlCount(), 0u) << "a value array without labels makes nothing";
    EXPECT_EQ(ErrorOf("dbg_drop_down", {ref, Str("a,b:5,c"), labels.Value()}),
              "dbg_drop_down :: when value array is not provided, label array is not supported.");
    EXPECT_EQ(ControlCount(), 0u);
    // With a value array the third argument is the label array, so the control's own label comes
    // fourth.
    Run("dbg_drop_down", {ref, values.Value(), labels.Value(), Str("numbers")});
    // With a text list the third argument is already the label and the fourth is ignored, giving
    // "third". When the third is undefined, as in the next call, the label is taken from the
    // fourth.
    Run("dbg_drop_down", {ref, Str("a,b:5,c"), Str("third"), Str("fourth")});
    Run("dbg_drop_down", {ref, Str("a"), Undefined(), Str("fourth")});
    EXPECT_EQ(Labels(), (std::vector<std::string>{"numbers", "third", "fourth"}));
}

TEST_F(DebugBuiltinsTest, ButtonsKeepTheirCallablesInNumberedGlobals) {
    // The counter may already have moved in earlier tests, so names are worked out from its
    // current value: a first of 7 would mean @@DbgRef7@@ to @@DbgRef9@@.
    const int32_t first = Function_DebugViews_NextCallableNumber();
    Run("dbg_button", {Str("go"), Real(0)});
    Run("dbg_button", {Str("again"), Real(0), Real(80), Real(20)});
    const RValue sprite = Handle("spr"), frame = Handle("frm");
    // The callable is argument 0 here but argument 1 in dbg_button, which is why the two error
    // messages below differ in their number.
    Run("dbg_sprite_button", {Real(0), sprite, frame});
    for (int32_t i = 0; i < 3; ++i) {
        const std::string name = "@@DbgRef" + std::to_string(first + i) + "@@";
        EXPECT_TRUE(GlobalExists(name)) << name;
    }
    EXPECT_EQ(Function_DebugViews_NextCallableNumber(), first + 3);
    // Fatal on a mismatch, because the labels are indexed below.
    ASSERT_EQ(ControlCount(), 3u);
    EXPECT_EQ(Labels()[0], "go");
    EXPECT_EQ(Labels()[2].rfind("#0x", 0), 0u) << "a sprite button's label is its own address";

    // Three outcomes for the callable: 0 was accepted above, text is passed over silently, and -5
    // raises an error.
    Run("dbg_button", {Str("b"), Str("text")});
    EXPECT_EQ(ControlCount(), 3u) << "text is no function: nothing made, nothing raised";
    EXPECT_EQ(ErrorOf("dbg_button", {Str("b"), Real(-5)}), "argument 1 needs to be function");
    EXPECT_EQ(ErrorOf("dbg_sprite_button", {Real(-5), sprite, frame}), "argument 0 needs to be function");
    EXPECT_EQ(Function_DebugViews_NextCallableNumber(), first + 3) << "refused calls take no number";
}

// Three sprites against two frames make s1 with f1 and s2 with f2, while s3 has no partner and is
// dropped. The label comes from the sprite's reference.
TEST_F(DebugBuiltinsTest, SpritesPairArraysUpToTheShorter) {
    TestArray sprites, frames;
    for (const char* n : {"s1", "s2", "s3"}) {
        const RValue h = Handle(n);
        Array_PushCopy(sprites.Get(), &h);
    }
    for (const char* n : {"f1", "f2"}) {
        const RValue h = Handle(n);
        Array_PushCopy(frames.Get(), &h);
    }
    Run("dbg_sprite", {sprites.Value(), frames.Value()});
    EXPECT_EQ(Labels(), (std::vector<std::string>{"s1", "s2"}));
}

// Each case passes one argument fewer than a call that is accepted elsewhere in these tests.
TEST_F(DebugBuiltinsTest, ShortCallsAreRefusedWithTheBuiltinsName) {
    const RValue ref = Handle("v");
    struct Case {
        const char* name;
        std::vector<RValue> args;
    };
    const Case cases[] = {
        {"dbg_view", {Str("only")}},
        {"dbg_drop_down", {ref}},
        {"dbg_button", {Str("b")}},
        {"dbg_sprite", {ref}},
        {"dbg_sprite_button", {Real(0), ref}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(c.name, c.args), std::string(c.name) + "() - wrong number of arguments");
    // Control calls make a view on demand, so an empty list shows that the count was checked
    // before anything was built.
    EXPECT_EQ(DbgView_First(), nullptr) << "nothing was made";
}

TEST_F(DebugBuiltinsTest, HandlesGoThroughTheBoundedAccessor) {
    // The first handle is a reference of the wrong kind; the second has the right kind but an
    // index 5 beyond the capacity. Either must raise an error before a view is made on demand.
    EXPECT_NE(ErrorOf("dbg_slider", {Ref(REFTYPE_SPRITE, 0)}), "");
    EXPECT_NE(ErrorOf("dbg_watch", {Ref(REFTYPE_DBGREF, DbgRef_Capacity() + 5)}), "");
    EXPECT_EQ(ControlCount(), 0u);
    EXPECT_EQ(DbgView_First(), nullptr);
}

TEST_F(DebugBuiltinsTest, FontGlyphsComeFromTheSaveAreaOrNowhere) {
    FileAreas areas;
    // ImGui's context exists before the queue is drained again.
    Window_SetClientSize(640, 480);
    DebugOverlay_Init();
    DebugOverlay_DrawMenuBar();
    // Taken as a baseline, since fonts may already be waiting in the queue.
    const int32_t before = DebugOverlay_QueuedFontCount();
    Run("dbg_add_font_glyphs", {Str("missing.ttf")});
    EXPECT_EQ(DebugOverlay_QueuedFontCount(), before);
    // 3 << 20 is 3,145,728 bytes of the letter f. The call queues them without looking at their
    // contents; that they are no font shows only at the merge.
    areas.PutSave("glyphs.ttf", std::string(3 << 20, 'f'));
    Run("dbg_add_font_glyphs", {Str("glyphs.ttf")});
    EXPECT_EQ(DebugOverlay_QueuedFontCount(), before + 1);
    // Not a font: dropped when merged, leaving the queue empty for whatever follows.
    DebugOverlay_AddQueuedFonts();
    EXPECT_EQ(DebugOverlay_QueuedFontCount(), 0);
    Window_SetClientSize(0, 0);
}

// Truth also checks that both answers are bools, so a missing result does not pass as false.
TEST_F(DebugBuiltinsTest, TheOverlayTakesNoInputWhileClosed) {
    DebugOverlay_WindowMask = 0;
    EXPECT_FALSE(Truth("is_mouse_over_debug_overlay", {}));
    EXPECT_FALSE(Truth("is_keyboard_used_debug_overlay", {}));
}

} // namespace

} // namespace function_debug_views_test
