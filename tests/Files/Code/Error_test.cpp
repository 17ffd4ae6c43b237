/*
 * Raises runtime errors in many states and checks what comes out: the thrown struct's members, the
 * console text, the dialog's decision and the flags that end the game. Most tests raise through
 * Catch, which copies the struct into a Thrown of plain values, so checks run after the exception
 * is gone. The outcome depends on shared globals: an error is thrown in the fixture's usual state,
 * shown and made to end the game after LoadedGame(false), and reduced to a flag while
 * g_ErrorsSuppressed is set. NamedTables, RunningCode and ErrorCallsTest call the base SetUp first
 * and the base TearDown last, so their own changes sit inside the base fixture's.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Files/Code/VM_ErrorReport.h"
#include "Files/Value/Array.h"
#include "Files/Code/CCode.h"
#include "Files/Value/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RunnerState.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/IO/IO_Main.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Object/Object_Table.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Option/GameOptions.h"
#include "Files/Room/Room_Main.h"
#include "Files/TimeLine/TimeLine_Table.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformHooks.h"
#include "Platform/PlatformOutput.h"
#include "support/CaptureStdout.h"
#include "support/ErrorStateFixture.h"
#include "support/ErrorDialogFake.h"

namespace {

using ErrorTest = ErrorStateFixture;

// What a thrown runtime error carried.
struct Thrown {
    std::string message, longMessage, script;
    // Stays -1 unless the struct has a real "line", so a reported line of 0 can be told from no
    // line at all.
    double line = -1;
    // An error without stack lines carries the number 0 as its stacktrace instead of an empty
    // array; this records that case.
    bool stackIsNumberZero = false;
    std::vector<std::string> stack;
};

// Turns a missing or non-string member into a marker text, so that a comparison fails with a
// readable value. The kind is masked before the test, because bits outside KIND_MASK do not change
// the type.
std::string MemberText(QxObjectBase* object, const char* name) {
    RValue* v = object->FindVariable(name);
    // The text pointer is tested too, since building a std::string from null is undefined.
    if (v == nullptr || (v->kind & KIND_MASK) != VALUE_STRING || RValue_StringText(v) == nullptr)
        return "<none>";
    return RValue_StringText(v);
}

// Runs the callable and returns what it threw; an empty result means it returned normally. Other
// exception types pass through to the test framework.
template <class F> std::optional<Thrown> Catch(F&& raise) {
    try {
        raise();
    } catch (const QxMVLException& e) {
        EXPECT_EQ(e.m_value.kind, VALUE_OBJECT);
        // The object is read while the exception is still being handled, and the texts are copied
        // out of it.
        QxObjectBase* object = e.m_value.pObj;
        Thrown t;
        t.message = MemberText(object, "message");
        t.longMessage = MemberText(object, "longMessage");
        t.script = MemberText(object, "script");
        RValue* line = object->FindVariable("line");
        if (line != nullptr && line->kind == VALUE_REAL) t.line = line->val;
        RValue* stack = object->FindVariable("stacktrace");
        if (stack != nullptr && stack->kind == VALUE_REAL && stack->val == 0.0) t.stackIsNumberZero = true;
        if (stack != nullptr && stack->kind == VALUE_ARRAY) {
            // Array order is kept, so stack[0] is the innermost call.
            for (int32_t i = 0; i < Array_GetLength(stack->pArray); ++i)
                t.stack.push_back(RValue_StringText(Array_GetElement(stack->pArray, i)));
        }
        return t;
    }
    return std::nullopt;
}

// Tables of names for the header tests.
struct NamedTables : ErrorStateFixture {
    // Saves the three global tables before pointing them at members of this fixture. One object
    // exists, at index 4, and each of the other tables has one filled and one empty slot, so known
    // and unknown indices can both be tried.
    void SetUp() override {
        ErrorStateFixture::SetUp();
        m_savedObjects = g_ObjectMap;
        m_savedRooms = g_Rooms;
        m_savedTimeLines = g_TimeLines;
        m_objects.Insert(4, &m_player);
        m_player.m_pName = const_cast<char*>("obj_player");
        g_ObjectMap = &m_objects;
        // The leading 2 is the slot count, and the slot and name arrays run in parallel: index 1
        // is rm_title, while index 0 has a name but no room.
        g_Rooms = {2, m_roomSlots, m_roomNames};
        g_TimeLines = {2, m_timeLineSlots, m_timeLineNames};
    }
    void TearDown() override {
        // The name is a string literal, so the pointer is dropped before m_player is destroyed and
        // the object is left with no claim on it.
        m_player.m_pName = nullptr;
        // The globals must stop pointing at this fixture's members before those members go away.
        g_ObjectMap = m_savedObjects;
        g_Rooms = m_savedRooms;
        g_TimeLines = m_savedTimeLines;
        ErrorStateFixture::TearDown();
    }

    CObject m_player;
    CObjectMap<CObject*> m_objects{512};
    int m_dummy = 0;
    // The filled slot points at an int and merely has to be non-null. Code that looked inside the
    // room would read an object of the wrong type.
    CRoom* m_roomSlots[2] = {nullptr, reinterpret_cast<CRoom*>(&m_dummy)};
    const char* m_roomNames[2] = {"rm_empty_slot", "rm_title"};
    // The reverse of the rooms: index 0 is filled, and index 1 has a name but no time line.
    CTimeLine* m_timeLineSlots[2] = {reinterpret_cast<CTimeLine*>(&m_dummy), nullptr};
    const char* m_timeLineNames[2] = {"tl_intro", "tl_gone"};
    CObjectMap<CObject*>* m_savedObjects;
    RoomTable m_savedRooms;
    TimeLineTable m_savedTimeLines;
};

// The context values are, in order, event type, event number, action index, object or time line
// index, and room index. The shown action number is the index plus one, so index 2 gives "action
// number 3". An empty slot gives <undefined> even where the name table has an entry, and so does
// object 9, which was not inserted.
TEST_F(NamedTables, HeaderNamesTheEventObjectRoomOrTimeLine) {
    const struct {
        EventContext context;
        const char* header;
    } cases[] = {
        {{EVENT_TYPE_TIMELINE, 30, 0, 0, 1},
         "ERROR in action number 1\nat time step30 of time line tl_intro:\nboom"},
        {{EVENT_TYPE_TIMELINE, 30, 0, 1, 1},
         "ERROR in action number 1\nat time step30 of time line <undefined>:\nboom"},
        {{EVENT_TYPE_ROOM_CREATION, 0, 0, -1, 1},
         "FATAL ERROR in Room Creation Code for room rm_title\n\n\nboom\n"},
        {{EVENT_TYPE_ROOM_CREATION, 0, 0, -1, 0},
         "FATAL ERROR in Room Creation Code for room <undefined>\n\n\nboom\n"},
        {{2, 3, 0, 4, 1},
         "ERROR in action number 1\nof Alarm Event for alarm 3 for object obj_player:\nboom"},
        {{5, 13, 0, 4, 1},
         "ERROR in action number 1\nof Keyboard Event for <Enter> Key for object obj_player:\nboom"},
        {{0, 0, 2, 9, 1}, "ERROR in action number 3\nof Create Event for object <undefined>:\nboom"},
    };
    for (const auto& c : cases) {
        g_EventContext = c.context;
        std::optional<Thrown> t = Catch([] { QxError("%s", "boom"); });
        ASSERT_TRUE(t.has_value());
        // Without a running execution the long message is the header alone.
        EXPECT_EQ(t->longMessage, c.header);
        EXPECT_EQ(t->message, "boom");
    }
}

TEST_F(ErrorTest, RuntimeErrorStructWithoutCodeRunning) {
    std::optional<Thrown> t = Catch([] { Error_ReportRuntimeError(nullptr, true, false); });
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->message, "");
    EXPECT_EQ(t->script, "unknown");
    EXPECT_EQ(t->line, 0);
    EXPECT_TRUE(t->stackIsNumberZero);
    EXPECT_EQ(t->longMessage, "ERROR in action number 1\nof Create Event for object <undefined>:\n");
}

TEST_F(ErrorTest, StackLinesInnermostFirstAndScriptIsTheInnermostRecord) {
    StackTraceRecord* head = nullptr;
    // The chain's head is a local, so the links must be declared after it: C++ destroys them in
    // reverse order, and each is gone before the head it hangs on.
    g_ppStackTraceHead = &head;
    StackTraceLink outer("mvl_Object_obj_launcher_Create_0", 12);
    StackTraceLink middle("mvl_Script_check_version", 40);
    // A line of -1 marks a call with no line, and its stack entry is the bare name without "(line
    // N)".
    StackTraceLink builtin("http_get", -1);
    std::optional<Thrown> t = Catch([] { QxError("bad url %d", 7); });
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->message, "bad url 7");
    EXPECT_EQ(t->script, "http_get");
    EXPECT_EQ(t->stack, (std::vector<std::string>{"http_get", "mvl_Script_check_version (line 40)",
                                                  "mvl_Object_obj_launcher_Create_0 (line 12)"}));
}

TEST_F(ErrorTest, StackTraceLinksUnwindWithTheError) {
    StackTraceRecord* head = nullptr;
    g_ppStackTraceHead = &head;
    {
        StackTraceLink outer("outer", 1);
        // The inner link lives inside the raising lambda, so unwinding destroys it before Catch
        // returns, and the outer record must be the head again.
        EXPECT_TRUE(Catch([] {
                        StackTraceLink inner("inner", 2);
                        QxError("x");
                    }).has_value());
        EXPECT_EQ(head, StackTrace_Head());
        ASSERT_NE(head, nullptr);
        EXPECT_STREQ(head->name, "outer");
    }
    // The outer link ended with the block, which must leave the chain empty instead of pointing at
    // a dead record.
    EXPECT_EQ(head, nullptr);
    // Without a chain nothing is linked.
    g_ppStackTraceHead = nullptr;
    StackTraceLink ignored("ignored", 3);
    EXPECT_EQ(StackTrace_Head(), nullptr);
}

// A running execution with a line table: its current instruction (byte 24) lies in the pair at byte
// 16, whose source position the tests choose.
struct RunningCode : ErrorStateFixture {
    void SetUp() override {
        ErrorStateFixture::SetUp();
        // The structs are zeroed by hand, and only the fields the error reporter needs are filled
        // in afterwards.
        memset(&m_exec, 0, sizeof m_exec);
        memset(&m_frame, 0, sizeof m_frame);
        // Error reporting checks this marker before it uses the frame;
        // ACorruptFrameStopsTheProcess shows that any error ends the process when it is wrong.
        m_frame.marker = VM_FRAME_MARKER;
        m_exec.fp = &m_frame;
        // The running code's name, line table and source are its code's.
        m_code = new CCode(0, 0);
        m_code->m_pName = "mvl_Object_obj_player_Step_0";
        m_frame.code = m_code;
        auto* pairs = static_cast<uint32_t*>(QX_MALLOC(16));
        // Two pairs of byte offset and source position: (0, 0) and (16, 7). Instruction 24 lies
        // past offset 16, so it takes position 7.
        const uint32_t words[4] = {0, 0, 16, 7};
        memcpy(pairs, words, sizeof words);
        m_lineTable = new VMBuffer(pairs, 16, 0, 0);
        m_code->m_pVMDebugInfo = m_lineTable;
        UseSource("x = 1;\ny = z;\n", 7);
        m_exec.current = 24;
        g_CurrentVMExec = &m_exec;
        // Event type 3 with no object or room, which gives the header "Step Event0 for object
        // <undefined>".
        g_EventContext = {3, 0, 0, -1, -1};
    }
    void TearDown() override {
        m_code->m_pVMDebugInfo = nullptr; // the fixture's, freed below
        delete m_code;
        delete m_lineTable;
        // The split is keyed by the address of m_source's text, which goes away with the fixture,
        // so it is dropped here.
        SourceLines_Free();
        ErrorStateFixture::TearDown();
    }
    // The running code's text, and the source position of the current instruction.
    void UseSource(const std::string& source, uint32_t position) {
        // Split texts are kept by address: a new text at a reused address must not meet the old split.
        SourceLines_Free();
        m_source = source;
        // Taken after the assignment, because assigning may move the string's buffer. m_source has
        // to stay unchanged while the code points into it.
        m_code->m_pText = m_source.c_str();
        // Word 3 is the position of the second pair, the one that covers instruction 24.
        m_lineTable->m_pCode[3] = position;
    }

    VMExec m_exec;
    VMFrame m_frame;
    CCode* m_code = nullptr;
    VMBuffer* m_lineTable = nullptr;
    std::string m_source;
};

// The action number is read from the end of a name that starts with mvl_Object_: "..._Step_12"
// gives 12, and an ending that is no number, as in "..._x_a", gives 0. The name other_name_7 is
// not read this way, so the report falls back to the action index plus one: 0 gives 1, and with no
// directive at all index 4 gives 5.
TEST_F(RunningCode, ActionNumberComesFromTheCodeNameOfTheLine) {
    const struct {
        const char* codeName;
        int32_t actionIndex;
        const char* action;
    } cases[] = {
        {"mvl_Object_x_3", 0, "3"}, {"mvl_Object_obj_a_Step_12", 0, "12"},
        {"mvl_Object_x_a", 0, "0"}, {"other_name_7", 0, "1"},
        {nullptr, 4, "5"},
    };
    for (const auto& c : cases) {
        // A "#line" directive names the lines after it (read from the second byte of its line).
        if (c.codeName != nullptr) {
            const std::string directive = std::string(" #line ") + c.codeName + " 1\n";
            // The position moves past the directive to the start of "y = z;". For mvl_Object_x_3
            // the directive is 24 bytes long, so the position is 7 + 24 = 31.
            UseSource("x = 1;\n" + directive + "y = z;\n", uint32_t(7 + directive.size()));
        } else {
            UseSource("x = 1;\ny = z;\n", 7);
        }
        g_EventContext.actionIndex = c.actionIndex;
        std::optional<Thrown> t = Catch([] { QxError("unknown variable z"); });
        ASSERT_TRUE(t.has_value());
        std::string expected = std::string("ERROR in action number ") + c.action +
                               "\nof  Step Event0 for object <undefined>:\nunknown variable z\n" +
                               " at mvl_Object_obj_player_Step_0 (line 2) - y = z;\n";
        EXPECT_EQ(t->longMessage, expected) << (c.codeName ? c.codeName : "(none)");
        EXPECT_EQ(t->line, 2);
        EXPECT_EQ(t->script, "mvl_Object_obj_player_Step_0");
        // The code runs, but no call record is linked, so there is still no stack array.
        EXPECT_TRUE(t->stackIsNumberZero);
    }
}

TEST_F(RunningCode, WithoutALineTableTheReportNamesTheCode) {
    // With no table the instruction can't be mapped to the source: the report ends with the code's
    // name alone, and the line is 0.
    m_code->m_pVMDebugInfo = nullptr;
    std::optional<Thrown> t = Catch([] { QxError("oops"); });
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->longMessage, "ERROR in action number 1\nof  Step Event0 for object <undefined>:\noops\n"
                              "at mvl_Object_obj_player_Step_0\n");
    EXPECT_EQ(t->line, 0);
}

TEST_F(RunningCode, TheInnermostRecordNamesTheLineOfTheReport) {
    StackTraceRecord* head = nullptr;
    g_ppStackTraceHead = &head;
    StackTraceLink script("mvl_Script_helper", 9);
    UseSource("a\nb\nc\nd\ncall();\n", 8);
    std::optional<Thrown> t = Catch([] { QxError("oops"); });
    ASSERT_TRUE(t.has_value());
    EXPECT_NE(t->longMessage.find(" at mvl_Script_helper (line 5) - call();\n"), std::string::npos);
    EXPECT_EQ(t->script, "mvl_Script_helper");
}

TEST_F(RunningCode, ACorruptFrameStopsTheProcess) {
    // The threadsafe style runs the test binary again for the child, so the fixture is set up
    // afresh there instead of being carried over by a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    m_frame.marker = 0xdeadbeef;
    EXPECT_DEATH(QxError("anything"), "");
}

// While errors are suppressed VM_Error returns to its caller, so it has to stop the interpreter
// another way: it moves pc to the end of the code, here the buffer's size of 64, and empties the
// stack depth.
TEST_F(RunningCode, VMErrorWhileSuppressedEndsTheExecution) {
    VMWriteBuffer code(64);
    m_frame.buffer = &code;
    m_exec.pc = 8;
    m_exec.depth = 3;
    g_ErrorsSuppressed = true;
    VM_Error(&m_exec, "DoAdd :: Execution Error");
    EXPECT_TRUE(g_ErrorRaised);
    EXPECT_EQ(m_exec.pc, 64) << "the end of the running code";
    EXPECT_EQ(m_exec.depth, 0);
    // The buffer is a local of this test, so the frame lets go of it before TearDown.
    m_frame.buffer = nullptr;
}

TEST_F(RunningCode, VMErrorAfterLoadingUnwinds) {
    std::optional<Thrown> t = Catch([&] { VM_Error(&m_exec, "DoAdd :: Execution Error %d", 2); });
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->message, "DoAdd :: Execution Error 2");
    // The flag is set on the throwing path as well, not just when errors are suppressed.
    EXPECT_TRUE(g_ErrorRaised);
}

TEST_F(RunningCode, VMErrorShownBeforeLoadingEndsTheProcessWithMinusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LoadedGame(false);
    // The process exits with -1, and the system keeps the low eight bits of the status, so the
    // parent sees 255.
    EXPECT_EXIT(VM_Error(&m_exec, "DoSub :: Execution Error"), testing::ExitedWithCode(255), "");
}

// A suppressed error leaves one trace, g_ErrorRaised. It must not throw, print, or set
// g_ErrorOccurred, the flag of an error that was shown.
TEST_F(ErrorTest, SuppressedErrorsOnlySetTheRaisedFlag) {
    g_ErrorsSuppressed = true;
    CaptureStdout out;
    bool thrown = Catch([] { QxError("quiet %s", "please"); }).has_value();
    EXPECT_FALSE(thrown);
    EXPECT_TRUE(g_ErrorRaised);
    EXPECT_EQ(out.Finish(), "");
    EXPECT_FALSE(g_ErrorOccurred);
}

// QxError formats into a limited buffer, so 5000 characters come out as 1023.
// Error_ReportRuntimeError keeps its ready-made message whole, at 40000 characters, but cuts the
// long message to 32767.
TEST_F(ErrorTest, LongMessagesAreCut) {
    std::string longText(5000, 'm');
    std::optional<Thrown> t = Catch([&] { QxError("%s", longText.c_str()); });
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->message, std::string(1023, 'm'));
    std::string hugeText(40000, 'h');
    t = Catch([&] { Error_ReportRuntimeError(hugeText.c_str(), true, false); });
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->longMessage.size(), 32767u);
    EXPECT_EQ(t->message.size(), 40000u);
}

// The text holds "%s" and "%n" with no arguments behind them. Used as a format it would read, and
// even write through, arguments that do not exist.
TEST_F(ErrorTest, ReadyMadeTextsAreNeverFormats) {
    for (void (*raise)(const char*) : {QxError_NoArgs, Error_RaiseText}) {
        std::optional<Thrown> t = Catch([raise] { raise("JPEG: 100% of %s %n read"); });
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->message, "JPEG: 100% of %s %n read");
    }
}

TEST_F(ErrorTest, ThePlatformLayersErrorsAreRaisedAsScriptErrorsOnceInstalled) {
    PlatformOutputCalls saved = g_PlatformOutputCalls;
    // The calls are reset first, so the throw below must come from what
    // Error_InstallPlatformOutput puts in.
    PlatformOutput_ResetCalls();
    Error_InstallPlatformOutput();
    std::optional<Thrown> t = Catch([] { Platform_RaiseError("JobManager: token 100% gone %s\n"); });
    // Put back before the ASSERT, which leaves the test at once when it fails.
    g_PlatformOutputCalls = saved;
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->message, "JobManager: token 100% gone %s\n");
}

// Before loading, QxError returns to its caller, so it is called without Catch. The first error is
// printed, stored, and ends the game; the second must change nothing.
TEST_F(ErrorTest, BeforeLoadingAHeadlessErrorIsShownOnceAndEndsTheGame) {
    LoadedGame(false);
    int audioQuits = 0;
    // The hook is a plain function pointer and its lambda can't capture, so it reaches the local
    // counter through a static.
    static int* s_quits;
    s_quits = &audioQuits;
    const ErrorCalls saved = g_ErrorCalls;
    g_ErrorCalls.quitAudio = [] { ++*s_quits; };
    // A held button is faked so that the clearing of pending input shows.
    g_IOPendingMouse.currentButton = 1;
    g_IOPendingMouse.down[0] = 1;

    CaptureStdout out;
    QxError("first %d", 1);
    std::string report = "ERROR in action number 1\nof Create Event for object <undefined>:\nfirst 1\n";
    EXPECT_EQ(out.Finish(), "ERROR!!! :: " + report + "\n");
    EXPECT_EQ(LastErrorText(), report);
    EXPECT_TRUE(g_ErrorOccurred);
    EXPECT_TRUE(g_ErrorAborting);
    EXPECT_EQ(PendingRoom, ROOM_PENDING_FATAL_END);
    EXPECT_EQ(audioQuits, 1);
    EXPECT_EQ(g_IOPendingMouse.currentButton, 0);
    EXPECT_EQ(g_IOPendingMouse.down[0], 0);
    EXPECT_TRUE(TestErrorDialog_Calls().empty());

    // Moved off the value the first error set, so a second request to end the game would be seen.
    PendingRoom = 3;
    CaptureStdout second;
    QxError("second");
    EXPECT_EQ(second.Finish(), "");
    EXPECT_EQ(LastErrorText(), report);
    EXPECT_EQ(PendingRoom, 3);
    EXPECT_EQ(audioQuits, 1);
    g_ErrorCalls = saved;
}

// Answer 0 lets the game go on, while 1 and -1 both stop it. Ignore is offered just when the error
// is not fatal by itself or by the option, and where it is not offered even an answer of 0 stops
// the game. With dialogs turned off, a non-fatal error is printed and the game goes on.
TEST_F(ErrorTest, TheDialogDecidesWhetherANonFatalErrorEndsTheGame) {
    g_bHeadless = false;
    const struct {
        int32_t answer;
        bool everyErrorFatal;
        bool dialogs;
        bool fatal;
        bool aborts;
        int dialogCalls;
        bool ignoreOffered;
    } cases[] = {
        {0, false, true, false, false, 1, true},   // Ignore
        {1, false, true, false, true, 1, true},    // Abort
        {-1, false, true, false, true, 1, true},   // no display: no answer
        {0, true, true, false, true, 1, false},    // every error fatal: no Ignore
        {0, false, true, true, true, 1, false},    // fatal: no Ignore
        {0, false, false, false, false, 0, false}, // -noerrors: no dialog
    };
    for (const auto& c : cases) {
        // The abort state outlives a case, so it is reset; otherwise a case that ended the game
        // would affect the next one.
        g_ErrorAborting = false;
        PendingRoom = ROOM_PENDING_NONE;
        g_OptionEveryErrorFatal = c.everyErrorFatal;
        g_bAllowErrorDialog = c.dialogs;
        TestErrorDialog_SetAnswer(c.answer);
        TestErrorDialog_Clear();
        CaptureStdout out;
        Error_ShowAndMaybeAbort("text", c.fatal);
        EXPECT_EQ(out.Finish(), "ERROR!!! :: text\n");
        EXPECT_EQ(g_ErrorAborting, c.aborts) << c.answer << c.everyErrorFatal << c.fatal;
        EXPECT_EQ(PendingRoom, c.aborts ? ROOM_PENDING_FATAL_END : ROOM_PENDING_NONE);
        ASSERT_EQ(int(TestErrorDialog_Calls().size()), c.dialogCalls);
        // The first call may be read only when there is one; the ASSERT above has already matched
        // the count.
        if (c.dialogCalls > 0) {
            EXPECT_EQ(TestErrorDialog_Calls()[0].ignoreAllowed, c.ignoreOffered);
        }
    }
}

// The runtime's own dialog (no stand-in): without a window nothing is shown and nothing answers, so
// the game stops even though Ignore would have been offered.
TEST_F(ErrorTest, TheRuntimesDialogWithoutAWindowLeavesTheGameToStop) {
    g_bHeadless = false;
    TestErrorDialog_Remove();
    CaptureStdout out;
    Error_ShowAndMaybeAbort("text", false);
    EXPECT_EQ(out.Finish(), "ERROR!!! :: text\n");
    EXPECT_TRUE(g_ErrorAborting);
    EXPECT_EQ(PendingRoom, ROOM_PENDING_FATAL_END);
    EXPECT_TRUE(TestErrorDialog_Calls().empty());
}

// Break characters are taken in pairs, whatever the mix: "\r\n", "\n\r" and "\r\r" each become one
// "\r\n", and a single one left over becomes one too. Three "\n" are a pair and a single, so they
// give two breaks. A tab becomes seven spaces.
TEST_F(ErrorTest, DialogTextUsesCarriageReturnBreaksAndNoTabs) {
    // Every shown text starts with this rule of 43 underscores, even when the text itself is
    // empty.
    const std::string rule = "\r\n" + std::string(43, '_') + "\r\n";
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"a\n\n\nb", "a\r\n\r\nb"},
        {"a\r\nb\n\rc\r\rd", "a\r\nb\r\nc\r\nd"},
        {"\tx", "       x"},
        {"line\n", "line\r\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        TestErrorDialog_Clear();
        Error_ShowDialog(c.text, true);
        ASSERT_EQ(TestErrorDialog_Calls().size(), 1u);
        EXPECT_EQ(TestErrorDialog_Calls()[0].text, rule + c.shown);
    }
    // Nothing is cut, however many characters widen.
    std::string tabs(3000, '\t');
    TestErrorDialog_Clear();
    Error_ShowDialog(tabs.c_str(), false);
    // 3000 tabs of seven spaces each make 21000 characters.
    EXPECT_EQ(TestErrorDialog_Calls()[0].text, rule + std::string(21000, ' '));
    EXPECT_FALSE(TestErrorDialog_Calls()[0].ignoreAllowed);
}

TEST_F(ErrorTest, ConsoleOutputForExtensionsPrintsTheTextAsItIs) {
    CaptureStdout out;
    // The "%s" inside the argument must come out as it is, so the formatted text can't be
    // formatted again, and no newline is added. The second part shows the cut at 1023 characters.
    Runner_ConsoleOutput("%s and %d", "100%s", 5);
    EXPECT_EQ(out.Finish(), "100%s and 5");
    std::string longText(3000, 'c');
    CaptureStdout cut;
    Runner_ConsoleOutput("%s", longText.c_str());
    EXPECT_EQ(cut.Finish(), std::string(1023, 'c'));
}

// The error reporter reaches the runner only through g_ErrorCalls: these tests put their own table in
// (or none) and the runtime's back afterwards.
class ErrorCallsTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        m_saved = g_ErrorCalls;
        s_calls.clear();
    }
    void TearDown() override {
        g_ErrorCalls = m_saved;
        ErrorStateFixture::TearDown();
    }

    // Static because the recording lambdas become plain function pointers, which can't carry a
    // reference to the fixture. The tests therefore share it, and SetUp empties it.
    static std::vector<std::string> s_calls;
    // The entries are positional, so their order must follow the fields of ErrorCalls: describe
    // the event, before the dialog, clear input, dialog, quit audio.
    static ErrorCalls Recorder() {
        return {[](ErrorEventPlace*) { s_calls.push_back("describe"); },
                [] { s_calls.push_back("before dialog"); }, [] { s_calls.push_back("clear input"); },
                [](const char*, bool ignoreAllowed) {
                    s_calls.push_back(ignoreAllowed ? "dialog with ignore" : "dialog");
                    // This answer lets a non-fatal error pass: in the order test the audio quits
                    // in the fatal cases only.
                    return false;
                },
                [] { s_calls.push_back("quit audio"); }};
    }

private:
    ErrorCalls m_saved{};
};
std::vector<std::string> ErrorCallsTest::s_calls;

TEST_F(ErrorCallsTest, WithoutTheCallsTheReportNamesNoEventAndNothingIsShown) {
    // With an empty table the header falls back to action 1 of a Create Event, although the
    // context set below names a time line and action index 4.
    g_ErrorCalls = {};
    // Whatever event the runner thinks runs, nobody describes it.
    g_EventContext = {EVENT_TYPE_TIMELINE, 30, 4, 0, 1};
    std::optional<Thrown> t = Catch([] { QxError("%s", "boom"); });
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->longMessage, "ERROR in action number 1\nof Create Event for object <undefined>:\nboom");

    g_bHeadless = false;
    g_IOPendingMouse.currentButton = 1;
    // The non-fatal round has to come first: g_ErrorAborting is not reset between rounds, and the
    // fatal one sets it.
    for (bool fatal : {false, true}) {
        SCOPED_TRACE(fatal);
        CaptureStdout out;
        Error_ShowAndMaybeAbort("text", fatal);
        EXPECT_EQ(out.Finish(), "ERROR!!! :: text\n");
        EXPECT_TRUE(TestErrorDialog_Calls().empty());
        // No dialog decides: only a fatal error ends the game.
        EXPECT_EQ(g_ErrorAborting, fatal);
        EXPECT_EQ(PendingRoom, fatal ? ROOM_PENDING_FATAL_END : ROOM_PENDING_NONE);
        // Input is cleared through the table as well, so without it the button stays down.
        EXPECT_EQ(g_IOPendingMouse.currentButton, 1);
    }
    g_IOPendingMouse.currentButton = 0;
}

// A headless error skips the dialog steps. Otherwise "before dialog" comes twice ahead of the
// dialog itself; input is cleared in each case, and the audio quits last, for fatal errors alone.
TEST_F(ErrorCallsTest, TheReportCallsTheRunnerInOrder) {
    g_ErrorCalls = Recorder();
    const struct {
        bool headless, fatal;
        std::vector<std::string> calls;
    } cases[] = {
        {true, false, {"clear input"}},
        {true, true, {"clear input", "quit audio"}},
        {false, false, {"before dialog", "before dialog", "dialog with ignore", "clear input"}},
        {false, true, {"before dialog", "before dialog", "dialog", "clear input", "quit audio"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.headless << c.fatal);
        g_bHeadless = c.headless;
        g_ErrorAborting = false;
        s_calls.clear();
        CaptureStdout out;
        Error_ShowAndMaybeAbort("text", c.fatal);
        out.Finish();
        EXPECT_EQ(s_calls, c.calls);
    }
    s_calls.clear();
    EXPECT_TRUE(Catch([] { QxError("x"); }).has_value());
    // A thrown error asks for the event's description and nothing else; the other calls belong to
    // showing an error.
    EXPECT_EQ(s_calls, std::vector<std::string>{"describe"});
}

TEST_F(ErrorCallsTest, TheHeaderSaysWhatTheDescribedPlaceIs) {
    // Static so that the lambda below, which can't capture, can copy it into the reporter's place.
    static ErrorEventPlace s_place;
    g_ErrorCalls.describeEvent = [](ErrorEventPlace* place) { *place = s_place; };
    const struct {
        // The index is shown plus one, so 4 gives "action number 5". The step is used for a time
        // line, and the room header shows neither number.
        int32_t kind, actionIndex, step;
        const char* description;
        const char* name;
        const char* header;
    } cases[] = {
        {ERROR_EVENT_OBJECT, 0, 0, "Draw Event", "obj_hud",
         "ERROR in action number 1\nof Draw Event for object obj_hud:\nboom"},
        {ERROR_EVENT_OBJECT, 4, 0, "Create Event", "obj_a",
         "ERROR in action number 5\nof Create Event for object obj_a:\nboom"},
        {ERROR_EVENT_TIMELINE, 1, 12, "", "tl_intro",
         "ERROR in action number 2\nat time step12 of time line tl_intro:\nboom"},
        {ERROR_EVENT_ROOM_CREATION, 0, 0, "", "rm_title",
         "FATAL ERROR in Room Creation Code for room rm_title\n\n\nboom\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        // Starts each case from an empty place, so no field is left over from the one before.
        s_place = ErrorEventPlace{};
        s_place.kind = c.kind;
        s_place.actionIndex = c.actionIndex;
        s_place.step = c.step;
        snprintf(s_place.description, sizeof s_place.description, "%s", c.description);
        s_place.name = c.name;
        std::optional<Thrown> t = Catch([] { QxError("%s", "boom"); });
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->longMessage, c.header);
    }
}

} // namespace
