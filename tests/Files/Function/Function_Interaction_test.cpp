// The interaction builtins as scripts call them: the keyboard and mouse tests over the frame's input,
// faked key presses, the dialogs (answered by the stand-in of support/DialogFake), the high-score
// table over a save area of the test's own, and the other platforms' dialogs that answer nothing.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_FunctionRows.h"
#include "Files/Code/VM_DebuggerState.h"
#include "Files/Debug/DebugMessages.h"
#include "Files/Debug/InputQuery.h"
#include "Files/Debug/InputQuery_Async.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/IO/VirtualKey.h"
#include "Files/Option/GameOptions.h"
#include "Files/Run/HighScore.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Platform/PlatformBuiltins.h"
#include "support/BuiltinCall.h"
#include "support/DialogFake.h"
#include "support/FileAreas.h"
#include "support/RecordingConsoles.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace function_interaction_test {

// Builtins are reached by their registered name and not by their C++ function, so each test also
// covers the table entry behind the name.
RValue Call(const char* name, std::vector<RValue> args = {}) {
    return CallRegistered(Function_Interaction_Register, "show_message", name, std::move(args));
}

double CallReal(const char* name, std::vector<RValue> args = {}) {
    return TakeReal(Call(name, std::move(args)));
}

// Input lives in globals, so this runs both before and after each test. It drops the keyboard, the
// pending mouse input, the devices and the current frame's input.
void ResetInput() {
    IO_ResetKeyboard();
    g_IOPendingMouse = {};
    IO_ResetMouseDevices();
    IO_ClearCurrentInput();
}

// Starts each test with no input, no pending requests and fake dialogs in place of real windows.
// Tests feed raw input through the IO calls and then run IO_Update, which stands for one frame,
// before asking the builtins.
class InteractionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetInput();
        VirtualKey_InitAll();
        // One frame passes over the empty input, so nothing left from earlier shows up as a press
        // or a release in a test's first frame.
        IO_Update();
        Async_FreeAll();
        TestDialogs_Install();
        TestDialogEvents_Install();
    }
    void TearDown() override {
        // Pending requests are dropped while the fake dialogs and their event recorder are still
        // installed. After that the parts are removed in the reverse order of SetUp.
        Async_FreeAll();
        TestDialogEvents_Remove();
        TestDialogs_Remove();
        VirtualKey_FreeAll();
        ResetInput();
        IO_Update();
    }
};

TEST_F(InteractionTest, KeyTestsTakeAnyAndNoKeyOverEveryCodeAndAnswerNothingOutsideThem) {
    // Key 1 asks for any key and key 0 for no key at all. Holding code 0 must still count as a key
    // being held, although it cannot be asked for by its own number.
    IO_KeyDownCode(0); // a key without a code of its own
    IO_Update();
    struct Case {
        const char* name;
        int32_t key;
        double want;
    } held0[] = {
        {"keyboard_check", 1, 1},          {"keyboard_check", 0, 0},
        {"keyboard_check_direct", 1, 1},   {"keyboard_check_pressed", 1, 1},
        {"keyboard_check_released", 1, 0}, {"keyboard_check_released", 0, 1},
        {"keyboard_check", 65, 0},         {"keyboard_check", 256, 0},
        {"keyboard_check", -1, 0},
    };
    // Codes run from 0 to 255, so 256 and -1 answer 0 and do not read past the key state.
    for (const Case& c : held0) EXPECT_EQ(CallReal(c.name, {Real(c.key)}), c.want) << c.name << " " << c.key;

    // One key goes up and another down in the same frame. Any key then counts as released because
    // of code 0 and as pressed because of code 255, while 255 itself was not released.
    IO_KeyUpCode(0);
    IO_KeyDownCode(255);
    IO_Update();
    const Case held255[] = {
        {"keyboard_check", 255, 1},          {"keyboard_check", 1, 1},          {"keyboard_check", 0, 0},
        {"keyboard_check_released", 255, 0}, {"keyboard_check_released", 1, 1}, // code 0 went up
        {"keyboard_check_pressed", 255, 1},  {"keyboard_check", 256, 0},
    };
    for (const Case& c : held255)
        EXPECT_EQ(CallReal(c.name, {Real(c.key)}), c.want) << c.name << " " << c.key;

    // The last code in the range goes up, so nothing is held and the two special keys change
    // places: 0 answers yes and 1 answers no.
    IO_KeyUpCode(255);
    IO_Update();
    EXPECT_EQ(CallReal("keyboard_check", {Real(0)}), 1.0);
    EXPECT_EQ(CallReal("keyboard_check", {Real(1)}), 0.0);
}

TEST_F(InteractionTest, AFakedKeyPressTakesEffectAtTheNextFrameAndTypesItsCharacter) {
    IO_SetKeyboardString("xy");
    Call("keyboard_key_press", {Real(65)});
    // The press is only queued at this point. The script sees it after the next update, in the
    // same way as real input.
    EXPECT_EQ(CallReal("keyboard_check", {Real(65)}), 0.0);
    IO_Update();
    EXPECT_EQ(CallReal("keyboard_check", {Real(65)}), 1.0);
    EXPECT_EQ(CallReal("keyboard_check_pressed", {Real(65)}), 1.0);
    // Key code 65 is the letter A, which the update adds to what was typed before.
    EXPECT_STREQ(IO_GetKeyboardString(), "xyA");
    // Code 8 is backspace: it takes the last character off again and adds none.
    Call("keyboard_key_press", {Real(8)});
    IO_Update();
    EXPECT_STREQ(IO_GetKeyboardString(), "xy");
    Call("keyboard_key_release", {Real(65)});
    IO_Update();
    EXPECT_EQ(CallReal("keyboard_check", {Real(65)}), 0.0);
    EXPECT_EQ(CallReal("keyboard_check_released", {Real(65)}), 1.0);
}

TEST_F(InteractionTest, KeyMapsAndClearsReachTheInputState) {
    Call("keyboard_set_map", {Real(65), Real(66)});
    EXPECT_EQ(CallReal("keyboard_get_map", {Real(65)}), 66.0);
    Call("keyboard_unset_map");
    // A key without a mapping reads as itself.
    EXPECT_EQ(CallReal("keyboard_get_map", {Real(65)}), 65.0);

    IO_KeyDownCode(65);
    IO_KeyDownCode(66);
    IO_Update();
    // Clearing one key must leave the other one held, which shows that this is not the full clear
    // tested next.
    Call("keyboard_clear", {Real(65)});
    EXPECT_EQ(CallReal("keyboard_check", {Real(65)}), 0.0);
    EXPECT_EQ(CallReal("keyboard_check", {Real(66)}), 1.0);
    Call("io_clear");
    EXPECT_EQ(CallReal("keyboard_check", {Real(66)}), 0.0);
    EXPECT_EQ(CallReal("keyboard_virtual_height"), 0.0);
}

TEST_F(InteractionTest, NoButtonIsHeldWhileOnlyTheWheelTurns) {
    IO_OnMouseButtonDown(4); // the wheel turning up
    IO_Update();
    EXPECT_EQ(CallReal("mouse_wheel_up"), 1.0);
    EXPECT_EQ(CallReal("mouse_wheel_down"), 0.0);
    // Button 0 asks whether no button is held and -1 whether any is. The wheel arrives as a button
    // code but must not count as a held button for either.
    EXPECT_EQ(CallReal("mouse_check_button", {Real(0)}), 1.0);
    EXPECT_EQ(CallReal("mouse_check_button", {Real(-1)}), 0.0);
    // A turn of the wheel lasts for one frame, so an update without a new one ends it.
    IO_Update();
    EXPECT_EQ(CallReal("mouse_wheel_up"), 0.0);
}

TEST_F(InteractionTest, ButtonTestsAndClearsCoverOneToFiveAndAnswerNothingOutsideThem) {
    // The platform numbers the side buttons after the wheel codes, so 8 and 9 have to become 4 and
    // 5 before a script can ask for them.
    for (int32_t b : {1, 2, 3, 8, 9}) IO_OnMouseButtonDown(b); // 8 and 9 are side buttons 4 and 5
    IO_Update();
    struct Case {
        const char* name;
        int32_t button;
        double want;
    } cases[] = {
        {"mouse_check_button", -1, 1},         {"mouse_check_button", 0, 0},
        {"mouse_check_button", 5, 1},          {"mouse_check_button_pressed", 2, 1},
        {"mouse_check_button", 6, 0},          {"mouse_check_button", -2, 0},
        {"mouse_check_button_released", 1, 0}, {"mouse_check_button_pressed", 6, 0},
    };
    // With five buttons down, -1 answers yes and 0 answers no. The numbers 6 and -2 name no button
    // and answer 0 rather than raising an error.
    for (const Case& c : cases)
        EXPECT_EQ(CallReal(c.name, {Real(c.button)}), c.want) << c.name << " " << c.button;

    Call("mouse_clear", {Real(2)});
    EXPECT_EQ(CallReal("mouse_check_button", {Real(2)}), 0.0);
    EXPECT_EQ(CallReal("mouse_check_button", {Real(1)}), 1.0);
    // The number -1 clears all five buttons at once, after which the test for no button answers
    // yes.
    Call("mouse_clear", {Real(-1)});
    for (int32_t b = 1; b <= 5; ++b) EXPECT_EQ(CallReal("mouse_check_button", {Real(b)}), 0.0) << b;
    EXPECT_EQ(CallReal("mouse_check_button", {Real(0)}), 1.0);
}

TEST_F(InteractionTest, TheDoubleClickSettingIsStored) {
    // Set to false first, so that the following call has to change it.
    g_GameOptions.mouseDoubleClick = false;
    Call("device_mouse_dbclick_enable", {Real(1)});
    EXPECT_TRUE(g_GameOptions.mouseDoubleClick);
    Call("device_mouse_dbclick_enable", {Real(0)});
    EXPECT_FALSE(g_GameOptions.mouseDoubleClick);
}

// A typed answer is read as far as it forms a number: 42.5kg gives 42.5, with its fraction kept
// although the builtin is called get_integer, and abc gives 0.
TEST_F(InteractionTest, ModalDialogsReturnTheirAnswersAndForgetTheInputGatheredMeanwhile) {
    struct Case {
        const char* name;
        int32_t answer;
        const char* typed;
        std::string want; // a real's %g, or the text
    } cases[] = {
        {"show_question", 1, "", "1"},         {"show_question", 0, "", "0"},
        {"get_string", 1, "edited", "edited"}, {"get_integer", 1, "42.5kg", "42.5"},
        {"get_integer", 1, "abc", "0"},
    };
    for (const Case& c : cases) {
        // Installing again empties the list of shown dialogs, so each row can expect exactly one.
        TestDialogs_Install();
        TestDialogs_SetModalAnswer(c.answer, c.typed);
        IO_SetKeyboardString("typed before");
        std::vector<RValue> args = {Str("Prompt")};
        // The question takes only its prompt, while the text queries also need a default.
        if (std::strcmp(c.name, "show_question") != 0) args.push_back(Str("dflt"));
        RValue result = Call(c.name, std::move(args));
        std::string got;
        // The builtins answer with a real or a string depending on their kind. Reals are printed
        // with %g so that one text column can hold the expected result of both.
        if (RValue_Kind(&result) == VALUE_REAL) {
            char number[32];
            snprintf(number, sizeof number, "%g", result.val);
            got = number;
            RValue_Destroy(&result);
        } else {
            got = TakeText(result);
        }
        EXPECT_EQ(got, c.want) << c.name << " " << c.typed;
        ASSERT_EQ(TestDialogs_Shown().size(), 1u) << c.name;
        EXPECT_TRUE(TestDialogs_Shown()[0].modal);
        EXPECT_EQ(TestDialogs_Shown()[0].title, Interaction_DialogCaption());
        EXPECT_EQ(TestDialogs_Shown()[0].text, "Prompt");
        // The text typed before the dialog is gone as well, so input from around a modal dialog
        // does not reach the game afterwards.
        EXPECT_STREQ(IO_GetKeyboardString(), "") << c.name;
    }
    // Without a dialog a question reads as No, whatever an earlier one answered.
    TestDialogs_Install();
    EXPECT_EQ(CallReal("show_question", {Str("again")}), 0.0);
}

TEST_F(InteractionTest, AModalTextQueryShowsItsDefaultAsTextAndCutsALongOne) {
    // Neither argument is a string. The whole number 3 is shown without decimals, while 1.5 is
    // shown with two.
    RValue answer = Call("get_string", {Real(3), Real(1.5)});
    ASSERT_EQ(TestDialogs_Shown().size(), 1u);
    EXPECT_EQ(TestDialogs_Shown()[0].text, "3");
    EXPECT_EQ(TestDialogs_Shown()[0].defaultText, "1.50"); // the value-to-text form of a real
    EXPECT_EQ(TakeText(answer), "1.50");                   // no dialog: the default comes back

    // The answer buffer has kDialogAnswerBytes bytes including the terminator. A default 100
    // characters longer is cut to one less than that size.
    const std::string huge(kDialogAnswerBytes + 100, 'q');
    EXPECT_EQ(TakeText(Call("get_string", {Str("m"), Str(huge.c_str())})),
              std::string(kDialogAnswerBytes - 1, 'q'));
}

TEST_F(InteractionTest, AsynchronousDialogsDeliverTheirAnswersAsDialogEvents) {
    IO_SetKeyboardString("kept");
    // Returns at once with the id of the request. The ids checked below follow the order of these
    // four calls without gaps.
    const double integerId = CallReal("get_integer_async", {Str("How many?"), Real(7)});
    EXPECT_STREQ(IO_GetKeyboardString(), "kept"); // the text queries leave the input alone
    // Unlike the text query before it, the question clears the keyboard string.
    const double questionId = CallReal("show_question_async", {Str("Sure?")});
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    const double messageId = CallReal("show_message_async", {Real(5)});
    const double loginId = CallReal("get_login_async", {Str("bob"), Str("x#y")});
    EXPECT_EQ(questionId, integerId + 1);
    EXPECT_EQ(messageId, integerId + 2);
    EXPECT_EQ(loginId, integerId + 3);
    // Four requests are waiting but only the first is on screen. The next one opens when the one
    // before it has been answered and pumped, so the answers below must be given in this order.
    ASSERT_EQ(TestDialogs_Shown().size(), 1u);
    EXPECT_EQ(TestDialogs_Shown()[0].defaultText, "7");

    ASSERT_TRUE(TestDialogs_Answer(1, "12abc"));
    TestDialogs_Pump();
    ASSERT_TRUE(TestDialogs_Answer(1));
    TestDialogs_Pump();
    ASSERT_EQ(TestDialogs_Shown().size(), 3u);
    EXPECT_EQ(TestDialogs_Shown()[2].text, "5");
    ASSERT_TRUE(TestDialogs_Answer(1));
    TestDialogs_Pump();
    ASSERT_TRUE(TestDialogs_Answer(1, "bob", "x#y"));
    TestDialogs_Pump();

    const std::vector<TestDialogEvent>& e = TestDialogEvents();
    ASSERT_EQ(e.size(), 4u);
    // The event keeps the raw text beside the number read from it: 12abc gives the value 12.
    EXPECT_EQ(e[0].result, "12abc");
    EXPECT_EQ(e[0].value, "12");
    EXPECT_EQ(e[0].status, "1");
    EXPECT_EQ(e[1].result, "1");
    EXPECT_EQ(e[1].status, "1");
    EXPECT_EQ(e[2].keys, 2);
    EXPECT_EQ(e[3].username, "bob");
    EXPECT_EQ(e[3].password, "x#y");
    EXPECT_EQ(e[3].status, "4");
}

TEST_F(InteractionTest, TheCaptionIsTheDisplayNameTakenAtRegistration) {
    // The pointer is kept aside and put back at the end, because the rows store strings of their
    // own in the global header and free them.
    char* saved = g_GameHeader.displayName;
    struct Case {
        const char* displayName;
        const char* caption;
    } cases[] = {{"Quest", "Quest"}, {nullptr, kDefaultDialogCaption}, {"", kDefaultDialogCaption}};
    for (const Case& c : cases) {
        g_GameHeader.displayName = c.displayName != nullptr ? QxStrDup(c.displayName) : nullptr;
        // The caption is taken when the builtins are registered, so the table is emptied and
        // filled again for each row.
        Function_FreeAll();
        Function_Interaction_Register();
        // The name is freed and replaced right after registration. A caption still read from the
        // header would show the later text, and one that kept the old pointer would read freed
        // memory.
        QxFree(g_GameHeader.displayName);
        g_GameHeader.displayName = QxStrDup("changed later");
        TestDialogs_Install();
        TakeReal(Call("show_message_async", {Str("hi")}));
        ASSERT_EQ(TestDialogs_Shown().size(), 1u);
        EXPECT_EQ(TestDialogs_Shown()[0].title, c.caption);
        QxFree(g_GameHeader.displayName);
        // The message is never answered, so its request is dropped before the next row starts.
        Async_FreeAll();
    }
    g_GameHeader.displayName = saved;
    Function_FreeAll();
}

TEST_F(InteractionTest, ShowMessagePrintsTheValueAsTextWithoutAWindowAndClearsTheInput) {
    // Takes the place of the main console while it is in scope, so the printed line can be
    // compared as a whole.
    RecordingSlot console(g_MainConsole);
    IO_SetKeyboardString("abc");
    RValue result = Call("show_message", {Real(5)});
    EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED);
    EXPECT_EQ(console.Text(), "ShowMessage: 5\n");
    EXPECT_STREQ(IO_GetKeyboardString(), "");
}

TEST_F(InteractionTest, OtherPlatformsDialogsAnswerNothingAndShowErrorRaisesItsText) {
    RecordingSlot console(g_MainConsole);
    // These return an empty string without opening a dialog, which is the same answer a script
    // gets when the player cancels.
    for (const char* name : {"get_open_filename", "get_save_filename"})
        EXPECT_EQ(TakeText(Call(name, {Str("*.txt"), Str("a.txt")})), "") << name;
    for (const char* name : {"get_open_filename_ext", "get_save_filename_ext"})
        EXPECT_EQ(TakeText(Call(name, {Str("*.txt"), Str("a.txt"), Str("/tmp"), Str("Pick")})), "") << name;
    EXPECT_TRUE(TestDialogs_Shown().empty());
    Call("show_info");
    EXPECT_EQ(CallReal("load_info", {Str("x")}), 0.0);
    EXPECT_EQ(console.Text(), "show_info(str) not supported\nload_info(str) not supported\n");
    EXPECT_EQ(CaptureScriptError([] { Call("show_error", {Str("boom"), Real(1)}); }), "boom");
}

TEST_F(InteractionTest, AConnectedDebuggerHearsOfModalDialogsAndShownErrorsOnlyWhenTheGameAsksForIt) {
    // The debugger state and the header byte are global and are restored at the end, after the
    // rows have changed them.
    const DebuggerState savedState = g_DebuggerState;
    const uint8_t savedDebugByte = g_GameHeader.debugByte;
    struct Case {
        bool connected;
        // Debug byte 0 lets the notes through and 1 silences them, including the one for an error.
        uint8_t debugByte;
        std::vector<std::string> want;
    } cases[] = {
        {true, 0, {"Show modal dialog", "Show modal dialog", "Show error"}},
        {true, 1, {}},
        {false, 0, {"Show error"}}, // the error note does not wait for a debugger
    };
    for (const Case& c : cases) {
        // Messages pile up in a global queue, so each row starts from an empty one.
        Debug_ClearMessages();
        g_DebuggerState.attached = c.connected;
        g_GameHeader.debugByte = c.debugByte;
        TestDialogs_SetModalAnswer(1, "x");
        {
            // Keeps the text that show_message prints out of the test's own output.
            RecordingSlot quiet(g_MainConsole);
            Call("show_message", {Str("m")});
        }
        CallReal("show_question", {Str("q")});
        TakeText(Call("get_string", {Str("s"), Str("d")})); // keeps the debugger serviced, notes nothing
        {
            ScopedSuppressErrors suppressed; // the error returns, as when it was ignored
            Call("show_error", {Str("boom"), Real(0)});
            EXPECT_TRUE(suppressed.Raised());
        }
        std::vector<std::string> got;
        // The queue is read in order, so a row also checks that the message and the question are
        // noted before the error.
        for (int32_t i = 0; i < Debug_MessageCount(); ++i) {
            int32_t type = 0;
            got.push_back(Debug_MessageAt(i, &type));
        }
        EXPECT_EQ(got, c.want) << c.connected << " " << int(c.debugByte);
    }
    Debug_ClearMessages();
    g_DebuggerState = savedState;
    g_GameHeader.debugByte = savedDebugByte;
}

// draw_highscore's text calls, recorded.
struct Drawn {
    std::string text;
    float x, y;
    bool operator==(const Drawn&) const = default;
};
// The draw hook is a plain function pointer without a place for state, so the calls are collected
// in a global.
std::vector<Drawn> g_drawn;
void RecordDraw(const char* text, int32_t, int32_t, float x, float y) {
    g_drawn.push_back({text, x, y});
}
// A fixed width of 7 for each character makes the right-aligned positions easy to work out: 50 is
// 14 wide and starts at 300 - 14 = 286.
int32_t SevenPerCharacter(const char* text, int32_t, int32_t) {
    return int32_t(7 * strlen(text));
}
// Lets the test framework print readable text and positions when the lists differ.
std::ostream& operator<<(std::ostream& os, const Drawn& d) {
    return os << d.text << "@" << d.x << "," << d.y;
}

// Starts each test without a table left in memory and uses a save area of its own, so no real
// score file is read or written. TearDown also puts back the text calls that the drawing test
// replaces.
class HighScoreBuiltinsTest : public InteractionTest {
protected:
    void SetUp() override {
        InteractionTest::SetUp();
        HighScore_Free();
        HighScore_Reset();
    }
    void TearDown() override {
        HighScore_Free();
        InteractionTextCalls_Reset();
        InteractionTest::TearDown();
    }
    FileAreas m_areas;
};

TEST_F(HighScoreBuiltinsTest, ClearingFirstLeavesTheStoredTableUnread) {
    // A stored table with one score of 900 by "stored".
    std::string file = "HISC";
    std::string body;
    // Writes a number as four bytes with the lowest first, so 900 becomes 84 03 00 00 in
    // hexadecimal.
    auto u32 = [](uint32_t v) {
        return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
    };
    body += u32(8) + "storedXY"; // the name is 8 bytes: no padding
    body += u32(900);
    // The table has ten places. The other nine are an empty name, which is only its length of 0,
    // and a score of 0.
    for (int i = 1; i < 10; ++i) body += u32(0) + u32(0);
    // The size counts the tag and itself as well as the body: 16 bytes for the first entry and 9
    // times 8 for the rest make 88, plus 8 gives 96.
    file += u32(uint32_t(body.size() + 8)) + body;
    struct Case {
        bool clearFirst;
        double best;
        std::string name;
    } cases[] = {{false, 900, "storedXY"}, {true, 0, "<nobody>"}};
    for (const Case& c : cases) {
        // Drops the table held in memory, so the first use in this row has to decide again whether
        // to read the stored file.
        HighScore_Free();
        m_areas.PutSave("hiscore.dat", file);
        // Clearing counts as having a table, so the reads below must not bring the stored score
        // back over the empty entries.
        if (c.clearFirst) Call("highscore_clear");
        EXPECT_EQ(CallReal("highscore_value", {Real(1)}), c.best) << c.clearFirst;
        EXPECT_EQ(TakeText(Call("highscore_name", {Real(1)})), c.name) << c.clearFirst;
    }
}

TEST_F(HighScoreBuiltinsTest, AddedScoresStaySortedAndAreDrawnInRowsEndingAtTheRightEdge) {
    Call("highscore_clear");
    Call("highscore_add", {Str("ann"), Real(30)});
    // The fraction is cut off and not rounded: 50.9 is kept as 50.
    Call("highscore_add", {Str("bob"), Real(50.9)}); // scores are integers
    Call("highscore_add", {Real(7), Real(40)});      // a name from a number
    EXPECT_EQ(CallReal("highscore_value", {Real(1)}), 50.0);
    EXPECT_EQ(TakeText(Call("highscore_name", {Real(2)})), "7");
    EXPECT_EQ(TakeText(Call("highscore_name", {Real(3)})), "ann");
    // The table ends at place 10. A place beyond it answers 0 and raises no error.
    EXPECT_EQ(CallReal("highscore_value", {Real(11)}), 0.0);

    g_drawn.clear();
    g_InteractionTextCalls = {&RecordDraw, &SevenPerCharacter};
    // The height of 121 divided by 10 rows gives 12.1, which is cut to 12, so the rows start at
    // 100, 112, 124 and so on.
    Call("draw_highscore", {Real(10), Real(100), Real(300), Real(221)}); // rows (221 - 100) / 10 = 12 apart
    std::vector<Drawn> want = {{"bob", 10, 100}, {"50", 286, 100}, {"7", 10, 112},
                               {"40", 286, 112}, {"ann", 10, 124}, {"30", 286, 124}};
    // The places without a score are drawn too. Their single 0 is 7 wide and starts at 300 - 7 =
    // 293.
    for (int32_t place = 4; place <= 10; ++place) {
        const float y = float(100 + 12 * (place - 1));
        want.push_back({"<nobody>", 10, y});
        want.push_back({"0", 293, y});
    }
    EXPECT_EQ(g_drawn, want);
}

TEST(InteractionTable, TheFamilyRegistersItsBuiltinsThenTheGesturesInOrder) {
    // The table is shared by all builtin families, so it is emptied first and the count covers
    // this one alone.
    Function_FreeAll();
    Function_Interaction_Register();
    ASSERT_EQ(g_BuiltinFunctionTable.m_count, 67);
    EXPECT_STREQ(g_BuiltinFunctionTable.m_entries[16].m_name, "get_login_async");
    EXPECT_EQ(g_BuiltinFunctionTable.m_entries[16].m_function, &F_GetLoginAsync);
    const char* const gestures[] = {
        "gesture_drag_time",
        "gesture_drag_distance",
        "gesture_flick_speed",
        "gesture_double_tap_time",
        "gesture_double_tap_distance",
        "gesture_pinch_distance",
        "gesture_pinch_angle_towards",
        "gesture_pinch_angle_away",
        "gesture_rotate_time",
        "gesture_rotate_angle",
        "gesture_tap_count",
        "gesture_get_drag_time",
        "gesture_get_drag_distance",
        "gesture_get_flick_speed",
        "gesture_get_double_tap_time",
        "gesture_get_double_tap_distance",
        "gesture_get_pinch_distance",
        "gesture_get_pinch_angle_towards",
        "gesture_get_pinch_angle_away",
        "gesture_get_rotate_time",
        "gesture_get_rotate_angle",
    };
    for (int32_t k = 0; k < 21; ++k) {
        // The gestures fill the end of the table: 46 other builtins come first, and 46 + 21 gives
        // the total of 67.
        const BuiltinFunctionEntry& entry = g_BuiltinFunctionTable.m_entries[46 + k];
        EXPECT_STREQ(entry.m_name, gestures[k]);
        // The first 11 are setters with one argument and the other 10 are getters with none. The
        // numbers differ because gesture_tap_count has no getter.
        EXPECT_EQ(entry.m_argCount, k < 11 ? 1 : 0) << gestures[k];
        // The gestures must have functions of their own and not the shared placeholder for
        // builtins that are not available.
        EXPECT_NE(entry.m_function, &F_NotAvailableYet) << gestures[k];
    }
    Function_FreeAll();
}

} // namespace function_interaction_test
