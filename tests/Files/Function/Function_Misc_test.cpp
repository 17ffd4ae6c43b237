// The Misc family: debug output and the debugger queue, the overlay switches, debug_event, the
// collector controls, extension queries, alarms and the game speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Files/Base/Base64.h"
#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Value/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Value/StringBuilder.h"
#include "Files/Code/VM.h"
#include "Files/Debug/DebugMessages.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugSwitches.h"
#include "Files/Extension/Extension_Interface.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Extension/QxRunnerInterface.h"
#include "Files/Function/Function_Alarm.h"
#include "Files/Function/Function_Collector.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Function/Function_Extension.h"
#include "Files/Function/Function_GameSpeed.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/GC.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Motion/MotionGrid.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/TimeLine/TimeLine_Table.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include "support/CaptureStdout.h"
#include "uilayer/FlexPanel_Functions.h"
#include "support/GameImage.h"
#include "support/InstanceWorld.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace function_misc_test {

// A value released when the test is done with it.
struct Held {
    // Released exactly once, by the destructor. A test that wants a builtin's result assigns it to
    // v of a default-constructed Held, so the value it replaces is undefined and nothing is lost.
    RValue v;
    Held() { RValue_SetUndefined(&v); }
    explicit Held(double d) { RValue_SetReal(&v, d); }
    explicit Held(const char* text) { QxCreateString(&v, text); }
    ~Held() { RValue_Destroy(&v); }
    // A copy would hold the same value, and both destructors would release it.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// Calls a builtin with the arguments; string arguments (made by Str for the call) are released
// afterwards, arrays and structs stay their owners'. The result is the caller's to release.
RValue Call(BuiltinFunction f, std::vector<RValue> args = {}, CInstance* self = nullptr) {
    // Starts undefined so that a builtin which returns early without writing its result still
    // hands back a value that can be inspected and destroyed.
    RValue result;
    RValue_SetUndefined(&result);
    // The release sits in a destructor so that it also runs when the builtin leaves by an
    // exception instead of returning.
    struct Release {
        std::vector<RValue>& args;
        ~Release() {
            for (RValue& a : args) {
                // An array or struct argument is borrowed from a TestArray or a local of the test.
                // Destroying it here would drop a reference that its owner still counts on.
                if (RValue_Kind(&a) == VALUE_STRING) RValue_Destroy(&a);
            }
        }
    } release{args};
    // The one instance serves as both self and other. With no arguments the vector's data pointer
    // may be null, so a builtin must look at the count before it touches the arguments.
    f(result, self, self, int32_t(args.size()), args.data());
    return result;
}

// The capture starts before the call and ends after the result is released, so whatever either of
// them writes to standard output is part of the returned text. Script errors are not caught here.
std::string Printed(BuiltinFunction f, std::vector<RValue> args = {}) {
    CaptureStdout capture;
    RValue result = Call(f, std::move(args));
    RValue_Destroy(&result);
    return capture.Finish();
}

// Renders each queued message as its type, a colon and its text, so type 1 with "quiet" reads
// "1:quiet". Reading removes nothing: the list grows over the calls of a test until
// Debug_ClearMessages.
std::vector<std::string> QueuedTexts() {
    std::vector<std::string> texts;
    for (int32_t i = 0; i < Debug_MessageCount(); ++i) {
        // If Debug_MessageAt left the type unwritten, the text would begin with "-1:" and the
        // comparison would fail.
        int32_t type = -1;
        const char* text = Debug_MessageAt(i, &type);
        texts.push_back(std::to_string(type) + ":" + text);
    }
    return texts;
}

// Gives null for a value that is not an object, for an object value without a pointer, and for a
// name the object lacks; tests use that last case to check that a member is absent. The pointer is
// borrowed: callers read through it while the object is held and do not release it.
const RValue* Member(const RValue& object, const char* name) {
    if (RValue_Kind(&object) != VALUE_OBJECT || object.pObj == nullptr) return nullptr;
    return object.pObj->FindVariable(name);
}

// Base fixture for the builtins here. The header's debug byte and the message queue are
// process-wide, so the byte is saved and restored and the queue is emptied both before and after
// each test. Derived fixtures call this SetUp first and this TearDown last.
class MiscBuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_debugByte = g_GameHeader.debugByte;
        // With the byte at 0 messages reach the debugger queue; at 1 they are printed but not
        // queued.
        g_GameHeader.debugByte = 0;
        Debug_ClearMessages();
    }
    void TearDown() override {
        g_GameHeader.debugByte = m_debugByte;
        Debug_ClearMessages();
    }

private:
    uint8_t m_debugByte = 0;
};

// ---- debug output ----

TEST_F(MiscBuiltinsTest, MessagesPrintAsOneLineAndAreQueued) {
    EXPECT_EQ(Printed(F_ShowDebugMessage, {Str("Hello from qxgame")}), "Hello from qxgame\n");
    // The first argument is a format once others follow it: {0} takes the argument after the
    // format, {1} the next one, and so on.
    EXPECT_EQ(Printed(F_ShowDebugMessage, {Str("{0} + {1} = {2}"), Real(2), Real(3), Real(5)}),
              "2 + 3 = 5\n");
    // A real with a fraction prints with two decimals, while the whole numbers above print without
    // any.
    EXPECT_EQ(Printed(F_ShowDebugMessage, {Real(12.5)}), "12.50\n");
    EXPECT_EQ(Printed(F_ShowDebugMessage, {Undefined()}), "undefined\n");
    // A lone format is not formatted; a first argument that is not a string prints alone.
    EXPECT_EQ(Printed(F_ShowDebugMessage, {Str("{0}")}), "{0}\n");
    EXPECT_EQ(Printed(F_ShowDebugMessage, {Real(7), Str("ignored")}), "7\n");
    // No arguments: nothing is read, an empty line is printed.
    EXPECT_EQ(Printed(F_ShowDebugMessage, {}), "\n");
    // All seven calls are in the queue in call order. The queued text has no line feed, so the
    // call without arguments leaves an empty message, seen as "1:".
    EXPECT_EQ(QueuedTexts(), (std::vector<std::string>{"1:Hello from qxgame", "1:2 + 3 = 5", "1:12.50",
                                                       "1:undefined", "1:{0}", "1:7", "1:"}));
}

TEST_F(MiscBuiltinsTest, NothingIsQueuedWhenTheHeaderDisablesTheDebugger) {
    g_GameHeader.debugByte = 1;
    EXPECT_EQ(Printed(F_ShowDebugMessage, {Str("quiet")}), "quiet\n");
    // debug_event queues the event name it is given, so it has to obey the same header byte as
    // show_debug_message.
    RValue r = Call(F_DebugEvent, {Str("CheckGLError")});
    RValue_Destroy(&r);
    EXPECT_EQ(Debug_MessageCount(), 0);
}

// A long text still reads as one line on standard output.
TEST_F(MiscBuiltinsTest, LongTextsPrintAsOneLine) {
    std::string text3000;
    // The letters cycle with a period of 26, which does not divide the piece size of 1,023 bytes.
    // A piece that was dropped or written twice would therefore shift the pattern and not only
    // change the length.
    for (int i = 0; i < 3000; ++i) text3000 += char('a' + i % 26);
    const std::string text1024(1024, 'z');
    EXPECT_EQ(Printed(F_ShowDebugMessage, {Str(text3000.c_str())}), text3000 + "\n");
    EXPECT_EQ(Printed(F_ShowDebugMessage, {Str(text1024.c_str())}), text1024 + "\n");
    // The queued copy is cut at the debugger link's message size.
    ASSERT_EQ(Debug_MessageCount(), 2);
    // The copy keeps one character less than the message size, which leaves room for the
    // terminating zero. The type pointer may be null when the caller does not want the type.
    EXPECT_EQ(std::string(Debug_MessageAt(0, nullptr)), text3000.substr(0, kDebugMessageBytes - 1));
}

// A console that records each write separately shows where the pieces end: 1,023-byte pieces, the
// last with the line feed.
TEST_F(MiscBuiltinsTest, PiecesAreWrittenSeparately) {
    RecordingSlot console(g_MainConsole);
    std::string text3000(3000, 'x');
    RValue r = Call(F_ShowDebugMessage, {Str(text3000.c_str())});
    // One byte more than a piece, yet this text is not split: it goes out with its line feed as a
    // single write of 1,025 bytes.
    std::string text1024(1024, 'y');
    r = Call(F_ShowDebugMessage, {Str(text1024.c_str())});
    const std::vector<std::string> writes = console.Writes();
    // Three writes come from the long text and one from the short one.
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0].size(), 1023u);
    EXPECT_EQ(writes[1].size(), 1023u);
    // Two full pieces take 2 * 1,023 = 2,046 of the 3,000 bytes, which leaves 954 for the last
    // piece, and the line feed travels with it.
    EXPECT_EQ(writes[2], std::string(954, 'x') + "\n");
    EXPECT_EQ(writes[3], text1024 + "\n");
}

// The struct's own "toString" gives its text; an error in it leaves no text buffer behind.
int g_toStringMode = 0;
void TestToString(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // A builtin's signature has no place for test state, so the mode is a global that the test
    // sets before each use: 0 returns a text, anything else raises an error.
    if (g_toStringMode == 0)
        QxCreateString(&result, "custom text");
    else
        QxError("toString failed");
}

TEST_F(MiscBuiltinsTest, StructsPrintTheirTextFormAndErrorsLeaveNothingBehind) {
    RValue object;
    RValue_SetUndefined(&object);
    JS_NewObject(object, nullptr, nullptr, 0, nullptr);
    // The function is an ordinary member of the struct. The text conversion finds it by the name
    // "toString" and calls it instead of writing out the members.
    object.pObj->AddObject("toString", JS_NewNativeFunction(TestToString, 0, false), 0);
    g_toStringMode = 0;
    EXPECT_EQ(Printed(F_ShowDebugMessage, {object}), "custom text\n");
    // The same conversion applies when the struct fills a placeholder in a format.
    EXPECT_EQ(Printed(F_ShowDebugMessage, {Str("<{0}>"), object}), "<custom text>\n");

    g_toStringMode = 1;
    TestArray array;
    RValue arrayValue = array.Value();
    // The struct goes inside an array so that its error is raised while the array's text is
    // already being built. arrayValue and array.Value() refer to the same array, so the call below
    // sees the element.
    Array_SetElement(&arrayValue, &object, nullptr, 0);
    CaptureStdout capture;
    EXPECT_EQ(CaptureScriptError([&] {
                  RValue r = Call(F_ShowDebugMessage, {array.Value()});
                  RValue_Destroy(&r);
              }),
              "toString failed");
    EXPECT_EQ(capture.Finish(), "");
    // The two messages are those of the successful calls above; the failing call added none, just
    // as it printed nothing.
    EXPECT_EQ(Debug_MessageCount(), 2);
}

TEST_F(MiscBuiltinsTest, ExtendedMessagesTakeTheirValuesFromAnArray) {
    TestArray array;
    // A second handle on the same array: the element stored through it is what {0} picks up when
    // array.Value() is passed below.
    RValue arrayValue = array.Value();
    RValue one = Real(1);
    Array_SetElement(&arrayValue, &one, nullptr, 0);
    EXPECT_EQ(Printed(F_ShowDebugMessageExt, {Str("a {0}"), array.Value()}), "a 1\n");

    // Both arguments are checked for their kind. A first argument that is not a string is an error
    // here, whereas show_debug_message simply prints it.
    EXPECT_EQ(CaptureScriptError([&] {
                  Call(F_ShowDebugMessageExt, {Real(1), array.Value()});
              }),
              "show_debug_message_ext :: argument 0 is not a string");
    EXPECT_EQ(CaptureScriptError([&] {
                  Call(F_ShowDebugMessageExt, {Str("a {0}"), Real(1)});
              }),
              "show_debug_message_ext :: argument 1 is not an array");
    // With errors suppressed the builtin stops at the error: nothing printed or queued.
    Debug_ClearMessages();
    ScopedSuppressErrors suppressed;
    EXPECT_EQ(Printed(F_ShowDebugMessageExt, {Str("a {0}"), Real(1)}), "");
    EXPECT_TRUE(suppressed.Raised());
    EXPECT_EQ(Debug_MessageCount(), 0);
}

TEST_F(MiscBuiltinsTest, TheDebuggerQueueKeepsAtMostItsLimit) {
    // Queues ten messages more than fit, numbered so that the surviving texts tell which ones were
    // dropped.
    for (int32_t i = 0; i < kDebugMessageLimit + 10; ++i) Debug_QueueMessage(1, "m%d", i);
    EXPECT_EQ(Debug_MessageCount(), kDebugMessageLimit);
    EXPECT_TRUE(Debug_MessagesOverflowed());
    // With a limit of 4,096 the last slot holds m4095: once the queue is full the newest messages
    // are dropped, and the oldest are not pushed out to make room.
    EXPECT_STREQ(Debug_MessageAt(kDebugMessageLimit - 1, nullptr), "m4095");
    // An index at the count or below zero gives null instead of reading outside the queue.
    EXPECT_EQ(Debug_MessageAt(kDebugMessageLimit, nullptr), nullptr);
    EXPECT_EQ(Debug_MessageAt(-1, nullptr), nullptr);
}

// ---- overlay ----

class OverlayTest : public MiscBuiltinsTest {
protected:
    void SetUp() override {
        MiscBuiltinsTest::SetUp();
        // 0x10 is a bit that none of the switches under test uses. It is set in both masks
        // beforehand so that the expected values show whether a call leaves other windows' bits
        // alone.
        DebugOverlay_WindowMask = 0x10;
        DebugOverlay_CollapsedMask = 0x10;
        DebugOverlay_Scale = 1.0f;
        DebugOverlay_Alpha = 0.8f;
    }
    void TearDown() override {
        DebugOverlay_WindowMask = 0;
        DebugOverlay_CollapsedMask = 0;
        DebugOverlay_Scale = 1.0f;
        DebugOverlay_Alpha = 0.8f;
        MiscBuiltinsTest::TearDown();
    }
    // The result is a plain boolean whose number is read from val, so there is nothing to release.
    static double IsOpen() {
        RValue r = Call(F_IsDebugOverlayOpen);
        return r.val;
    }
};

TEST_F(OverlayTest, OpeningAndClosingTouchTheirBitsOnly) {
    Call(F_ShowDebugOverlay, {Bool(true)});
    // Opening adds 0x40000000 and 0x2 to the 0x10 set up before, which makes 0x40000012, and it
    // does so in both masks.
    EXPECT_EQ(DebugOverlay_WindowMask, 0x40000012u);
    EXPECT_EQ(DebugOverlay_CollapsedMask, 0x40000012u);
    EXPECT_EQ(IsOpen(), 1.0);
    Call(F_ShowDebugOverlay, {Bool(false)});
    // Closing clears only 0x40000000. Bit 0x2 stays set, yet the overlay counts as closed, so the
    // open query depends on the high bit.
    EXPECT_EQ(DebugOverlay_WindowMask, 0x00000012u);
    EXPECT_EQ(DebugOverlay_CollapsedMask, 0x40000012u);
    EXPECT_EQ(IsOpen(), 0.0);
    Call(F_ShowDebugOverlay, {Bool(true), Bool(false)});
    // The second argument is the collapse switch. False takes 0x2 out of the collapsed mask and
    // leaves 0x40000000 there: 0x40000012 becomes 0x40000010.
    EXPECT_EQ(DebugOverlay_CollapsedMask, 0x40000010u);
    Call(F_ShowDebugLog, {Bool(true)});
    // The log window has its own bit, 0x4, so 0x40000012 becomes 0x40000016 and returns to the old
    // value when the log is closed.
    EXPECT_EQ(DebugOverlay_WindowMask, 0x40000016u);
    Call(F_ShowDebugLog, {Bool(false)});
    EXPECT_EQ(DebugOverlay_WindowMask, 0x40000012u);
}

TEST_F(OverlayTest, ScaleAndAlphaAreClampedAndUndefinedChangesNothing) {
    // The scale is held between 0.5 and 4, so 0.3 becomes 0.5 and 9 becomes 4, while the limits
    // themselves pass unchanged. The row order matters: the last row leaves the scale at 4, which
    // the check with undefined arguments relies on.
    const struct {
        double in;
        float scale;
    } scales[] = {{0.3, 0.5f}, {0.5, 0.5f}, {2, 2.0f}, {4, 4.0f}, {9, 4.0f}};
    for (const auto& c : scales) {
        Call(F_ShowDebugOverlay, {Bool(true), Undefined(), Real(c.in)});
        EXPECT_EQ(DebugOverlay_Scale, c.scale) << c.in;
    }
    // The alpha is held between 0 and 1. The last row leaves it at 1 for the check with undefined
    // arguments; a call that reset it to the fixture's 0.8 would be noticed there.
    const struct {
        double in;
        float alpha;
    } alphas[] = {{-1, 0.0f}, {0.5, 0.5f}, {3, 1.0f}, {1, 1.0f}};
    for (const auto& c : alphas) {
        Call(F_ShowDebugOverlay, {Bool(true), Undefined(), Undefined(), Real(c.in)});
        EXPECT_EQ(DebugOverlay_Alpha, c.alpha) << c.in;
    }
    // Emptied first, so that the bits found afterwards are exactly those the call itself has set.
    DebugOverlay_CollapsedMask = 0;
    Call(F_ShowDebugOverlay, {Bool(true), Undefined(), Undefined(), Undefined()});
    EXPECT_EQ(DebugOverlay_Scale, 4.0f);
    EXPECT_EQ(DebugOverlay_Alpha, 1.0f);
    // The first argument still acts; the undefined collapse switch leaves the collapsed bits it set.
    EXPECT_EQ(DebugOverlay_CollapsedMask, 0x40000002u);
}

// ---- debug_event ----

class DebugEventTest : public MiscBuiltinsTest {
protected:
    // debug_event flips process-wide switches, so they are all turned off again; otherwise
    // tracing, breaking on errors or ignored bad references would carry over into later tests.
    void TearDown() override {
        g_bVMTrace = false;
        g_bOutputDebug = false;
        g_bBreakOnError = false;
        g_VMIgnoreBadRefs = false;
        GC_SetRequestedBackgroundMode(false);
        MiscBuiltinsTest::TearDown();
    }
    // Runs debug_event, returning what it printed; the struct goes to *result.
    static std::string Event(std::vector<RValue> args, Held* result) {
        CaptureStdout capture;
        // The struct is assigned over whatever the Held contains, so each call needs a fresh Held.
        result->v = Call(F_DebugEvent, std::move(args));
        return capture.Finish();
    }
    static int32_t MemberCount(const RValue& object) {
        // An object that has no variable table counts as having no members.
        return object.pObj->m_pVariables != nullptr ? object.pObj->m_pVariables->Count() : 0;
    }
};

struct MemoryFigures {
    int64_t used = 0, free = 0, peak = 0;
};
// Callback for MemoryManager::DumpUsage, with the MemoryFigures passed through the user pointer.
// Names other than these three are ignored, and a figure that is not reported stays 0.
void NoteFigure(void* user, const char* name, int64_t value) {
    auto* f = static_cast<MemoryFigures*>(user);
    if (strcmp(name, "totalUsed") == 0) f->used = value;
    if (strcmp(name, "free") == 0) f->free = value;
    if (strcmp(name, "peakUsage") == 0) f->peak = value;
}

TEST_F(DebugEventTest, MemoryReportMatchesOnSixCharactersAndIsQuietOnlyWithTwoArguments) {
    // The second name differs from the first only after "DumpMem" and must still select the memory
    // report.
    for (const char* name : {"DumpMemory", "DumpMemXYZ"}) {
        Held quiet;
        EXPECT_EQ(Event({Str(name), Bool(true)}, &quiet), "") << name;
        MemoryFigures figures;
        // The allocator is asked directly, after the quiet call. Its figures may have moved since
        // the struct was filled, so the loop below checks which members exist and their kind, not
        // the amounts.
        MemoryManager::DumpUsage(NoteFigure, &figures, true);
        const struct {
            const char* member;
            int64_t value;
        } rows[] = {{"totalUsed", figures.used}, {"free", figures.free}, {"peakUsage", figures.peak}};
        for (const auto& row : rows) {
            const RValue* m = Member(quiet.v, row.member);
            // A member is present exactly when its figure is not zero.
            EXPECT_EQ(m != nullptr, row.value != 0) << row.member;
            if (m != nullptr) {
                EXPECT_EQ(RValue_Kind(m), VALUE_INT64) << row.member;
            }
        }
        // Three arguments are not the quiet form.
        Held loud;
        const std::string printed = Event({Str(name), Bool(true), Real(0)}, &loud);
        EXPECT_EQ(printed.find("Total memory used") != std::string::npos, figures.used != 0);
    }
}

TEST_F(DebugEventTest, SwitchesFollowTheirNames) {
    struct Row {
        const char* name;
        bool (*read)();
        bool expected;
    };
    // The rows run in order and build on each other. Each "on" precedes its "off", so the off row
    // has a real change to make, and MultithreadGCOn is repeated to arm the switch before the
    // shortened name. BreakOnError has no off row; TearDown resets it.
    const Row rows[] = {
        {"VMTraceOn", [] { return g_bVMTrace; }, true},
        {"VMTraceOff", [] { return g_bVMTrace; }, false},
        {"VMBadRefsIgnore", [] { return g_VMIgnoreBadRefs; }, true},
        {"VMBadRefsCrash", [] { return g_VMIgnoreBadRefs; }, false},
        {"MultithreadGCOn", [] { return GC_GetRequestedBackgroundMode(); }, true},
        {"MultithreadGCOffXYZ", [] { return GC_GetRequestedBackgroundMode(); }, false},
        {"MultithreadGCOn", [] { return GC_GetRequestedBackgroundMode(); }, true},
        // Only 15 characters are compared: "MultithreadGCOf" is the off switch.
        {"MultithreadGCOf", [] { return GC_GetRequestedBackgroundMode(); }, false},
        {"OutputDebugOn", [] { return g_bOutputDebug; }, true},
        {"OutputDebugOff", [] { return g_bOutputDebug; }, false},
        {"BreakOnError", [] { return g_bBreakOnError; }, true},
    };
    for (const Row& row : rows) {
        Held r;
        Event({Str(row.name)}, &r);
        EXPECT_EQ(row.read(), row.expected) << row.name;
        // A switch reports nothing back: the caller gets a struct without members.
        EXPECT_EQ(MemberCount(r.v), 0) << row.name;
    }
}

TEST_F(DebugEventTest, ShortUnknownAndInertNamesGiveAnEmptyStructAndAreQueued) {
    // The list mixes a prefix that is too short to match, the empty name, an unknown name and
    // names that are accepted without any visible effect. Each must still return a struct, so a
    // script can look up members without checking the result first.
    for (const char* name : {"Dump", "", "Nonsense", "CrashNow", "CheckGLError", "gg_callback", "glDebug"}) {
        Held r;
        EXPECT_EQ(Event({Str(name)}, &r), "") << name;
        ASSERT_EQ(RValue_Kind(&r.v), VALUE_OBJECT) << name;
        EXPECT_EQ(MemberCount(r.v), 0) << name;
    }
    // Without arguments the event name is taken as empty: the struct is empty and an empty message
    // is queued, the final "1:" in the list below.
    Held none;
    EXPECT_EQ(Event({}, &none), "");
    EXPECT_EQ(QueuedTexts(),
              (std::vector<std::string>{"1:Dump", "1:", "1:Nonsense", "1:CrashNow", "1:CheckGLError",
                                        "1:gg_callback", "1:glDebug", "1:"}));
    Held used;
    Event({Str("GetUsedMem")}, &used);
    ASSERT_NE(Member(used.v, "usedMem"), nullptr);
    // The member is present, but it holds -1 and not a measured amount.
    EXPECT_EQ(Member(used.v, "usedMem")->val, -1.0);
}

// The figures of one data-structure pool, read from its slot array: live containers, the highest
// live slot (-1 when none) and the slots handed out.
struct PoolFigures {
    int32_t count = 0;
    int32_t maxIndex = -1;
    int32_t allocated = 0;
};
// Walks the slots in ascending order, so the last live one seen is the highest. Slots {A, null, B}
// give count 2, maxIndex 2 and allocated 3. A null slot still counts as allocated because the pool
// keeps it after its container is destroyed.
template <class T> PoolFigures FiguresOf(T** (*getPool)(int32_t* used)) {
    PoolFigures f;
    T** slots = getPool(&f.allocated);
    for (int32_t i = 0; i < f.allocated; ++i) {
        if (slots[i] == nullptr) continue;
        ++f.count;
        f.maxIndex = i;
    }
    return f;
}

// Each data-structure kind in the report's order: its line, its struct members, how a test makes
// and destroys one, and its pool's figures as they are now.
struct DsKind {
    const char* line;
    const char* countName;
    const char* maxName;
    const char* allocatedName;
    int32_t (*create)();
    void (*destroy)(int32_t index);
    PoolFigures (*figures)();
};
const DsKind kDsKinds[] = {
    {"DS Lists", "listCount", "listMaxIndex", "listArrayAllocatedSize", DsList_Create, DsList_Destroy,
     [] { return FiguresOf(DsList_GetPool); }},
    {"DS Maps", "mapCount", "mapMaxIndex", "mapArrayAllocatedSize", [] { return DsMap_CreateFromPairs(0); },
     DsMap_Destroy, [] { return FiguresOf(DsMap_GetPool); }},
    {"DS Queues", "queueCount", "queueMaxIndex", "queueArrayAllocatedSize", DsQueue_Create, DsQueue_Destroy,
     [] { return FiguresOf(DsQueue_GetPool); }},
    {"DS Grids", "gridCount", "gridMaxIndex", "gridArrayAllocatedSize",
     [] {
         // DsGrid_Create also fills in a handle value. The tests need only the returned index, and
         // the 2 by 3 size has no influence on the figures.
         RValue handle;
         return DsGrid_Create(&handle, 2, 3);
     },
     DsGrid_Destroy, [] { return FiguresOf(DsGrid_GetPool); }},
    {"DS Priority", "priorityCount", "priorityMaxIndex", "priorityArrayAllocatedSize", DsPriority_Create,
     DsPriority_Destroy, [] { return FiguresOf(DsPriority_GetPool); }},
    {"DS Stacks", "stackCount", "stackMaxIndex", "stackArrayAllocatedSize", DsStack_Create, DsStack_Destroy,
     [] { return FiguresOf(DsStack_GetPool); }},
};
// Taken from the table itself, so a new row extends each loop and figure array that uses it.
constexpr int kDsKindCount = int(sizeof kDsKinds / sizeof kDsKinds[0]);

// The whole printed report: the data-structure lines from the figures given, the rooms and timelines
// counted, every kind whose owner is not built yet empty.
std::string ResourceLines(const PoolFigures (&ds)[kDsKindCount], int32_t rooms, int32_t timelines) {
    std::string text = "Resource Counts\n";
    char line[160];
    for (int i = 0; i < kDsKindCount; ++i) {
        snprintf(line, sizeof line, "%s: %d (Max Index %d Allocated Size %d)\n", kDsKinds[i].line, ds[i].count,
                 ds[i].maxIndex, ds[i].allocated);
        text += line;
    }
    // The buffer table keeps the capacity earlier tests grew it to, as it does in a game.
    int32_t bufferHighest = 0, bufferCapacity = 0;
    // The buffer figures are read when this function runs, not passed in. The expected text is
    // therefore right only if no buffer is created or destroyed between the report and this call.
    const int32_t buffers = Buffer_CountLive(&bufferHighest, &bufferCapacity);
    // Fixed at zero, so a test that compares the whole report must run with no motion grid left
    // over.
    text += "MPGrids : 0 (Max Index -1 Allocated Size 0)\n";
    snprintf(line, sizeof line, "Buffers : %d (Max Index %d Allocated Size %d)\n", buffers, bufferHighest,
             bufferCapacity);
    text += line;
    text += "VertexBuffers : 0 (Max Index -1 Allocated Size 0)\n"
            "Audio Emitters : 0 (Max Index -1 Allocated Size 0)\n"
            "Particle Systems : 0 (Max Index -1 Allocated Size 0)\n"
            "Particle Types : 0 (Max Index -1 Allocated Size 0)\n"
            "Surfaces: 0\nParticle Emitters: 0\nTime Sources: 0\nSprites: 0\nPaths: 0\nFonts: 0\n";
    text += "Rooms: " + std::to_string(rooms) + "\nTimelines: " + std::to_string(timelines) + "\n";
    return text;
}

// The data-structure pools as they are now (earlier tests may have used them).
void CurrentDsFigures(PoolFigures (&ds)[kDsKindCount]) {
    for (int i = 0; i < kDsKindCount; ++i) ds[i] = kDsKinds[i].figures();
}

// Gives a test empty room and timeline tables and puts the process's back afterwards.
class EmptyRoomAndTimeLineTables {
public:
    // Only the table structs are swapped. The arrays they point to are neither copied nor freed,
    // and the saved structs bring them back as they were.
    EmptyRoomAndTimeLineTables() : m_rooms(g_Rooms), m_timeLines(g_TimeLines) {
        g_Rooms = RoomTable{0, nullptr, nullptr};
        g_TimeLines = TimeLineTable{0, nullptr, nullptr};
    }
    ~EmptyRoomAndTimeLineTables() {
        g_Rooms = m_rooms;
        g_TimeLines = m_timeLines;
    }
    EmptyRoomAndTimeLineTables(const EmptyRoomAndTimeLineTables&) = delete;
    EmptyRoomAndTimeLineTables& operator=(const EmptyRoomAndTimeLineTables&) = delete;

private:
    RoomTable m_rooms;
    TimeLineTable m_timeLines;
};

TEST_F(DebugEventTest, ResourceCountsPrintInOrderAndCountTheRoomsInstances) {
    EmptyRoomAndTimeLineTables noRooms;
    PoolFigures ds[kDsKindCount];
    // Read before the report. Nothing in this test creates or destroys a container, so the same
    // figures serve for all the reports below.
    CurrentDsFigures(ds);
    Held quiet;
    EXPECT_EQ(Event({Str("ResourceCounts"), Bool(true)}, &quiet), "");
    for (int i = 0; i < kDsKindCount; ++i) {
        const DsKind& k = kDsKinds[i];
        ASSERT_NE(Member(quiet.v, k.countName), nullptr) << k.countName;
        EXPECT_EQ(Member(quiet.v, k.countName)->val, double(ds[i].count)) << k.countName;
        EXPECT_EQ(Member(quiet.v, k.maxName)->val, double(ds[i].maxIndex)) << k.maxName;
        EXPECT_EQ(Member(quiet.v, k.allocatedName)->val, double(ds[i].allocated)) << k.allocatedName;
    }
    for (const char* name : {"partTypeCount", "timelineCount", "roomCount", "surfaceCount", "bufferCount"}) {
        ASSERT_NE(Member(quiet.v, name), nullptr) << name;
        EXPECT_EQ(Member(quiet.v, name)->val, 0.0) << name;
    }
    // An empty kind has -1 as its highest index, since 0 would mean that the first slot is live.
    EXPECT_EQ(Member(quiet.v, "vertexBufferMaxIndex")->val, -1.0);
    EXPECT_EQ(Member(quiet.v, "partSystemArrayAllocatedSize")->val, 0.0);
    // Surfaces are reported by count alone, without a highest index or an allocated size.
    EXPECT_EQ(Member(quiet.v, "surfaceMaxIndex"), nullptr);
    // There is no instance count until a room with instances is set up, which happens further
    // down.
    EXPECT_EQ(Member(quiet.v, "instanceCount"), nullptr);

    Held loud;
    EXPECT_EQ(Event({Str("ResourceCounts")}, &loud), ResourceLines(ds, 0, 0));

    // From here on there is a running room, and the report gains its last line and the
    // instanceCount member.
    InstanceWorld world;
    CObject* thing = world.AddObject(0, "oThing");
    world.AddInstance(thing, 100001);
    // An instance without an object is counted like the others, and the list names its type as
    // unknown.
    world.AddInstance(nullptr, 100002);
    Held inRoom;
    EXPECT_EQ(Event({Str("ResourceCounts")}, &inRoom), ResourceLines(ds, 0, 0) + "Instances: 2\n");
    EXPECT_EQ(Member(inRoom.v, "instanceCount")->val, 2.0);

    Held list;
    // The list numbers the instances by position, 0 and 1, and not by their ids 100001 and 100002.
    // The space after "unknown type" is part of the line.
    EXPECT_EQ(Event({Str("DumpInstances")}, &list),
              "Instance 0 of type oThing\nInstance 1 of unknown type \n");
}

TEST_F(DebugEventTest, ResourceCountsCountTheMotionGridsAndTheirSlots) {
    // Three grids, the last destroyed again: two live, the highest live slot 1, three slots held.
    for (int i = 0; i < 3; ++i) MPGrid_Create(0, 0, 1, 1, 1, 1);
    // Grid indices start at 0, so 2 is the last of the three. It leaves the count while its slot
    // remains allocated.
    MPGrid_Destroy(2);
    Held loud;
    const std::string printed = Event({Str("ResourceCounts")}, &loud);
    // The report is already captured, so the grids can go before the checks. Left behind, they
    // would break the tests that expect the MPGrids line to be all zero.
    MPGrid_FreeAll();
    EXPECT_NE(printed.find("MPGrids : 2 (Max Index 1 Allocated Size 3)\n"), std::string::npos) << printed;
    EXPECT_EQ(Member(loud.v, "mpGridCount")->val, 2.0);
    EXPECT_EQ(Member(loud.v, "mpGridMaxIndex")->val, 1.0);
    EXPECT_EQ(Member(loud.v, "mpGridArrayAllocatedSize")->val, 3.0);
}

TEST_F(DebugEventTest, ResourceCountsCountTheDataStructuresRoomsAndTimelinesThatExist) {
    // Earlier tests may have left slots behind in the pools, so the expected figures are worked
    // out from these and not from zero.
    PoolFigures before[kDsKindCount];
    CurrentDsFigures(before);
    // Three of each kind, the middle one destroyed again: two live, the third the highest slot.
    PoolFigures expected[kDsKindCount];
    int32_t made[kDsKindCount][3];
    for (int i = 0; i < kDsKindCount; ++i) {
        for (int32_t& index : made[i]) index = kDsKinds[i].create();
        kDsKinds[i].destroy(made[i][1]);
        expected[i].count = before[i].count + 2;
        // In an untouched pool the three get slots 0, 1 and 2, which gives a highest index of
        // max(-1, 2) = 2 and an allocated size of max(0, 3) = 3. The maximum matters when freed
        // slots are reused: the new indices may then lie below a container that was already live.
        expected[i].maxIndex = std::max(before[i].maxIndex, made[i][2]);
        expected[i].allocated = std::max(before[i].allocated, made[i][2] + 1);
    }

    // Rooms and timelines: the tables' empty slots are not counted.
    CRoom first, second;
    // Four slots with two rooms in them: the report must say 2, so it has to look at the slots and
    // not only at the table's size.
    CRoom* roomSlots[] = {&first, nullptr, &second, nullptr};
    const char* roomNames[] = {"rA", nullptr, "rB", nullptr};
    CTimeLine clock;
    CTimeLine* timelineSlots[] = {nullptr, &clock, nullptr};
    const char* timelineNames[] = {nullptr, "tlClock", nullptr};
    // Declared after the slot arrays and therefore destroyed before them, so the global tables
    // point back to their earlier contents before the arrays go out of scope.
    EmptyRoomAndTimeLineTables tables;
    g_Rooms = RoomTable{4, roomSlots, roomNames};
    g_TimeLines = TimeLineTable{3, timelineSlots, timelineNames};

    Held loud;
    const std::string printed = Event({Str("ResourceCounts")}, &loud);
    Held quiet;
    const std::string quietPrinted = Event({Str("ResourceCounts"), Bool(true)}, &quiet);
    // Destroyed before the checks, because a failing ASSERT below returns from the test at once
    // and would leave the containers in the pools.
    for (int i = 0; i < kDsKindCount; ++i) {
        kDsKinds[i].destroy(made[i][0]);
        kDsKinds[i].destroy(made[i][2]);
    }

    EXPECT_EQ(printed, ResourceLines(expected, 2, 1));
    EXPECT_EQ(quietPrinted, "");
    // The printed and the quiet form must fill the struct with the same members.
    for (const Held* r : {&loud, &quiet}) {
        for (int i = 0; i < kDsKindCount; ++i) {
            const DsKind& k = kDsKinds[i];
            ASSERT_NE(Member(r->v, k.countName), nullptr) << k.countName;
            EXPECT_EQ(Member(r->v, k.countName)->val, double(expected[i].count)) << k.countName;
            EXPECT_EQ(Member(r->v, k.maxName)->val, double(expected[i].maxIndex)) << k.maxName;
            EXPECT_EQ(Member(r->v, k.allocatedName)->val, double(expected[i].allocated)) << k.allocatedName;
        }
        EXPECT_EQ(Member(r->v, "roomCount")->val, 2.0);
        EXPECT_EQ(Member(r->v, "timelineCount")->val, 1.0);
    }

    // Destroyed again, the containers leave the count while their slots stay handed out.
    PoolFigures after[kDsKindCount];
    CurrentDsFigures(after);
    for (int i = 0; i < kDsKindCount; ++i) {
        EXPECT_EQ(after[i].count, before[i].count) << kDsKinds[i].line;
        EXPECT_EQ(after[i].allocated, expected[i].allocated) << kDsKinds[i].line;
    }
    // Emptied by hand for the last report, since the guard object restores the process's tables
    // only at the end of the test.
    g_Rooms = RoomTable{0, nullptr, nullptr};
    g_TimeLines = TimeLineTable{0, nullptr, nullptr};
    Held empty;
    EXPECT_EQ(Event({Str("ResourceCounts")}, &empty), ResourceLines(after, 0, 0));
}

// ---- collector ----

class CollectorBuiltinsTest : public MiscBuiltinsTest {
protected:
    void SetUp() override {
        MiscBuiltinsTest::SetUp();
        // The budget and the enable switch belong to the whole process. Restoring them keeps the
        // next test's starting values intact, among them the 100 that the frame time test expects.
        m_budget = GC_GetBudget();
        m_enabled = GC_IsEnabled();
    }
    void TearDown() override {
        GC_SetBudget(m_budget);
        GC_SetEnabled(m_enabled);
        MiscBuiltinsTest::TearDown();
    }

private:
    int64_t m_budget = 0;
    bool m_enabled = true;
};

TEST_F(CollectorBuiltinsTest, TargetFrameTimeIsStoredNeverNegative) {
    RValue start = Call(F_GcGetTargetFrameTime, {Real(0)});
    EXPECT_EQ(RValue_Kind(&start), VALUE_INT64);
    // The value in force before anything is set. The result is a 64-bit integer, so it is read
    // from v64 and not from val.
    EXPECT_EQ(start.v64, 100);
    // A negative time is stored as 0.
    Call(F_GcTargetFrameTime, {Real(-5)});
    EXPECT_EQ(Call(F_GcGetTargetFrameTime, {Real(0)}).v64, 0);
    Call(F_GcTargetFrameTime, {Real(2500)});
    EXPECT_EQ(Call(F_GcGetTargetFrameTime, {Real(0)}).v64, 2500);
}

TEST_F(CollectorBuiltinsTest, EnableSwitchAndCollectionRequest) {
    Call(F_GcEnable, {Bool(false)});
    EXPECT_EQ(Call(F_GcIsEnabled).val, 0.0);
    // Asks the collector itself as well, so the builtin pair cannot merely agree with each other.
    EXPECT_FALSE(GC_IsEnabled());
    Call(F_GcEnable, {Bool(true)});
    EXPECT_EQ(Call(F_GcIsEnabled).val, 1.0);
    // The call is checked only for the request it leaves behind: the flag is set and the target is
    // 3.
    Call(F_GcCollect);
    EXPECT_TRUE(GC_IsCollectionRequested());
    EXPECT_EQ(GC_GetTarget(), 3);
}

TEST_F(CollectorBuiltinsTest, StatsCountLiveObjectsByGeneration) {
    // Returns the object counts by generation, or an empty vector if the member is missing or is
    // no array. It uses EXPECT because a gtest ASSERT cannot be used in a function that returns a
    // value, so callers must check the size before they index the result.
    auto counts = [](const RValue& stats) {
        std::vector<double> n;
        const RValue* array = Member(stats, "num_objects_in_generation");
        EXPECT_NE(array, nullptr);
        if (array == nullptr || RValue_Kind(array) != VALUE_ARRAY) return n;
        for (int32_t i = 0; i < Array_GetLength(array->pArray); ++i)
            n.push_back(Array_GetElement(array->pArray, i)->val);
        return n;
    };
    Held before;
    before.v = Call(F_GcGetStats);
    const std::vector<double> base = counts(before.v);
    ASSERT_EQ(base.size(), 5u);
    EXPECT_EQ(Member(before.v, "num_generations")->val, 5.0);
    for (const char* name : {"objects_touched", "objects_collected", "traversal_time", "collection_time",
                             "gc_frame", "generation_collected"}) {
        ASSERT_NE(Member(before.v, name), nullptr) << name;
        EXPECT_EQ(RValue_Kind(Member(before.v, name)), VALUE_REAL) << name;
    }
    {
        // The second argument is the generation the object is placed in: two go to generation 2
        // and one to generation 4. The other older generations must stay as they were.
        TestObject a(OBJECT_KIND_PLAIN, 2), b(OBJECT_KIND_PLAIN, 2), c(OBJECT_KIND_PLAIN, 4);
        Held after;
        after.v = Call(F_GcGetStats);
        std::vector<double> n = counts(after.v);
        ASSERT_EQ(n.size(), 5u);
        // The stats struct made for "before" and its array are live in generation 0 now.
        EXPECT_EQ(n[2], base[2] + 2);
        EXPECT_EQ(n[4], base[4] + 1);
        EXPECT_EQ(n[1], base[1]);
        EXPECT_EQ(n[3], base[3]);
    }
}

// ---- extensions ----

std::string B64(const std::string& text) {
    char out[256];
    // Base64 turns every 3 bytes into 4 characters, so the buffer is ample for the short option
    // values used here; a text that did not fit would fail this check.
    EXPECT_TRUE(Base64_Encode(text.data(), int32_t(text.size()), out, sizeof out));
    return out;
}

class ExtensionBuiltinsTest : public MiscBuiltinsTest {
protected:
    void SetUp() override {
        MiscBuiltinsTest::SetUp();
        // The option values are written in Base64, followed by the option's kind: 1 yields a real,
        // 2 a string and 0 a boolean, as the queries below confirm. The declaration order is also
        // the order in which the names are returned.
        const std::string source = ".extension testext version=1.2.3\n.extoption speed " + B64("2.5") +
                                   " 1\n.extoption title " + B64("hello") + " 2\n.extoption on " +
                                   B64("True") + " 0\n";
        std::string error;
        ASSERT_TRUE(m_image.Load(source, &error)) << error;
        const uint32_t data = m_image.Chunk("EXTN");
        uint32_t size;
        // The chunk's size is stored in the four bytes before its data. It is copied out with
        // memcpy because the position in the byte buffer need not be aligned for a uint32_t.
        memcpy(&size, &m_image.game[data - 4], 4);
        ASSERT_TRUE(EXTN_Load(m_image.game.data() + data, size));
    }
    void TearDown() override {
        Extension_Free();
        MiscBuiltinsTest::TearDown();
    }
    // A member and not a local of SetUp, so the image bytes stay in place until Extension_Free has
    // run in TearDown.
    TestGameImage m_image;
};

TEST_F(ExtensionBuiltinsTest, QueriesAnswerByName) {
    EXPECT_EQ(Call(F_ExtensionExists, {Str("testext")}).val, 1.0);
    EXPECT_EQ(Call(F_ExtensionExists, {Str("missing")}).val, 0.0);

    Held version;
    version.v = Call(F_ExtensionGetVersion, {Str("testext")});
    ASSERT_EQ(RValue_Kind(&version.v), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(&version.v), "1.2.3");
    Held missing;
    missing.v = Call(F_ExtensionGetVersion, {Str("missing")});
    // An unknown extension gives undefined and not an empty string, so a script can tell it apart
    // from an extension whose version is empty.
    EXPECT_EQ(RValue_Kind(&missing.v), VALUE_UNDEFINED);

    EXPECT_EQ(Call(F_ExtensionGetOptionCount, {Str("testext")}).val, 3.0);
    Held names;
    names.v = Call(F_ExtensionGetOptionNames, {Str("testext")});
    ASSERT_EQ(RValue_Kind(&names.v), VALUE_ARRAY);
    ASSERT_EQ(Array_GetLength(names.v.pArray), 3);
    // The names keep the order of the definition, so index 1 is the second option, "title".
    EXPECT_STREQ(RValue_StringText(Array_GetElement(names.v.pArray, 1)), "title");

    Held speed, title, on;
    speed.v = Call(F_ExtensionGetOptionValue, {Str("testext"), Str("speed")});
    title.v = Call(F_ExtensionGetOptionValue, {Str("testext"), Str("title")});
    on.v = Call(F_ExtensionGetOptionValue, {Str("testext"), Str("on")});
    EXPECT_EQ(RValue_Kind(&speed.v), VALUE_REAL);
    EXPECT_EQ(speed.v.val, 2.5);
    EXPECT_STREQ(RValue_StringText(&title.v), "hello");
    EXPECT_EQ(RValue_Kind(&on.v), VALUE_BOOL);
    // The stored text "True" is converted to a real boolean because of the option's kind.
    EXPECT_EQ(on.v.val, 1.0);

    Held options;
    options.v = Call(F_ExtensionGetOptions, {Str("testext")});
    // The struct has one member for each option, named after it and converted in the same way as
    // the single value query.
    ASSERT_NE(Member(options.v, "title"), nullptr);
    EXPECT_STREQ(RValue_StringText(Member(options.v, "title")), "hello");
    EXPECT_EQ(Member(options.v, "speed")->val, 2.5);
}

// Native libraries read the same options through their runner interface table: a value of the
// option's own kind, its text or number (empty text and 0 for another kind or a missing name), and
// the package's version (empty when the package is missing).
TEST_F(ExtensionBuiltinsTest, TheRunnerInterfaceAnswersOptionsAndVersionLikeTheBuiltins) {
    // Zeroed first, so an entry that is not filled in stays null. The ASSERTs then stop the test
    // before it calls through a null pointer.
    QxRunnerInterface table{};
    Extension_FillRunnerInterface(&table);
    ASSERT_NE(table.ExtensionGetOption, nullptr);
    ASSERT_NE(table.ExtensionGetOptionString, nullptr);
    ASSERT_NE(table.ExtensionGetOptionReal, nullptr);
    ASSERT_NE(table.ExtensionGetVersion, nullptr);

    Held on;
    RValue_SetUndefined(&on.v);
    table.ExtensionGetOption(&on.v, "testext", "on");
    EXPECT_EQ(RValue_Kind(&on.v), VALUE_BOOL);
    EXPECT_EQ(on.v.val, 1.0);

    // Each getter answers only for its own kind: "title" gives "hello" as text and 0 as a number,
    // while "speed" gives an empty text and 2.5. The last two rows show that a missing option and
    // a missing extension look the same.
    const struct {
        const char* extension;
        const char* option;
        const char* text;
        double real;
    } rows[] = {
        {"testext", "title", "hello", 0.0},
        {"testext", "speed", "", 2.5},
        {"testext", "absent", "", 0.0},
        {"missing", "title", "", 0.0},
    };
    for (const auto& row : rows) {
        EXPECT_STREQ(table.ExtensionGetOptionString(row.extension, row.option), row.text) << row.option;
        EXPECT_EQ(table.ExtensionGetOptionReal(row.extension, row.option), row.real) << row.option;
    }
    EXPECT_STREQ(table.ExtensionGetVersion("testext"), "1.2.3");
    // A missing extension gives an empty text here, where the builtin gives undefined.
    EXPECT_STREQ(table.ExtensionGetVersion("missing"), "");
}

TEST_F(ExtensionBuiltinsTest, WrongArgumentCountsRaiseTheirMessagesAndReadNothing) {
    // Call does not consult the registered argument counts, so each builtin has to check the count
    // for itself.
    const struct {
        BuiltinFunction f;
        int32_t argc;
        const char* message;
    } rows[] = {
        {F_ExtensionExists, 2, "extension_exists() - requires one argument to be passed in"},
        {F_ExtensionGetVersion, 0, "extension_get_version() - requires one argument to be passed in"},
        {F_ExtensionGetOptions, 2, "extension_get_options() - requires one argument to be passed in"},
        {F_ExtensionGetOptionCount, 0,
         "extension_get_option_count() - requires one argument to be passed in"},
        {F_ExtensionGetOptionNames, 3,
         "extension_get_option_names() - requires one argument to be passed in"},
        {F_ExtensionGetOptionValue, 1,
         "extension_get_option_value() - requires two arguments to be passed in"},
    };
    for (const auto& row : rows) {
        // Only the counted arguments exist: a read at or past argc would be caught by the sanitizer.
        auto args = [&] {
            // Built anew for each call, because Call releases its string arguments and the same
            // strings could not be passed twice.
            std::vector<RValue> a;
            for (int32_t i = 0; i < row.argc; ++i) a.push_back(Str("testext"));
            return a;
        };
        EXPECT_EQ(CaptureScriptError([&] {
                      RValue r = Call(row.f, args());
                      RValue_Destroy(&r);
                  }),
                  row.message);
        // The second run goes on past the suppressed error, which shows what the builtin leaves in
        // its result: undefined or 0, depending on the function, but no string or array.
        ScopedSuppressErrors suppressed;
        RValue r = Call(row.f, args());
        EXPECT_TRUE(suppressed.Raised());
        EXPECT_TRUE(RValue_Kind(&r) == VALUE_UNDEFINED || (RValue_Kind(&r) == VALUE_REAL && r.val == 0.0));
        RValue_Destroy(&r);
    }
}

// ---- alarms and speed ----

TEST_F(MiscBuiltinsTest, AlarmsActOnTheSelfInstanceOnly) {
    InstanceWorld world;
    CInstance* instance = world.AddInstance(nullptr, 100001);
    Call(F_AlarmSet, {Real(0), Real(3)}, instance);
    EXPECT_EQ(Call(F_AlarmGet, {Real(0)}, instance).val, 3.0);
    EXPECT_EQ(instance->GetAlarm(0), 3);
    // Index 12 is past the last alarm. Setting it does nothing, and reading it gives -1, as a
    // negative index does.
    Call(F_AlarmSet, {Real(12), Real(5)}, instance);
    EXPECT_EQ(Call(F_AlarmGet, {Real(12)}, instance).val, -1.0);
    EXPECT_EQ(Call(F_AlarmGet, {Real(-1)}, instance).val, -1.0);

    // Global code: self is the global struct, not an instance.
    TestObject global;
    // A script object is passed where an instance is expected, as happens in global code. The
    // builtins must check what kind of object self is before they touch any alarm.
    CInstance* notInstance = reinterpret_cast<CInstance*>(global.Get());
    Call(F_AlarmSet, {Real(0), Real(9)}, notInstance);
    EXPECT_EQ(Call(F_AlarmGet, {Real(0)}, notInstance).val, -1.0);
    EXPECT_EQ(Call(F_AlarmGet, {Real(0)}, nullptr).val, -1.0);
    // Still 3: the attempt to set the alarm to 9 through the other self did not reach this
    // instance.
    EXPECT_EQ(instance->GetAlarm(0), 3);
}

class GameSpeedBuiltinsTest : public MiscBuiltinsTest {
protected:
    void SetUp() override {
        MiscBuiltinsTest::SetUp();
        // The speed is a process-wide atomic, so it is read with load and put back through its
        // setter in TearDown.
        m_fps = g_GameSpeed.fps.load();
    }
    void TearDown() override {
        GameSpeed_SetFPS(m_fps);
        MiscBuiltinsTest::TearDown();
    }
    static double Speed(int type) { return Call(F_GameGetSpeed, {Real(type)}).val; }

private:
    double m_fps = 0.0;
};

TEST_F(GameSpeedBuiltinsTest, SpeedIsSetInEitherForm) {
    Call(F_GameSetSpeed, {Real(30), Real(1)});
    // Type 1 takes microseconds per frame and type 0 frames per second, and the speed is kept as
    // the latter: 30 microseconds become 1,000,000 / 30, or about 33,333.3 frames per second.
    EXPECT_DOUBLE_EQ(g_GameSpeed.fps.load(), 1000000.0 / 30.0);
    EXPECT_DOUBLE_EQ(Speed(1), 30.0);
    Call(F_GameSetSpeed, {Real(60), Real(0)});
    EXPECT_EQ(Speed(0), 60.0);
    // The conversion works the other way as well: 1,000,000 / 60 is about 16,666.67 microseconds
    // per frame.
    EXPECT_NEAR(Speed(1), 16666.67, 0.01);
    // Another type changes nothing.
    Call(F_GameSetSpeed, {Real(15), Real(2)});
    EXPECT_EQ(Speed(0), 60.0);
    Call(F_GameSetSpeed, {Real(0), Real(1)});
    // A frame time of zero is stored as speed 0 and not as the result of a division by zero.
    // Reading that speed back as a frame time gives 0 as well.
    EXPECT_EQ(g_GameSpeed.fps.load(), 0.0);
    EXPECT_EQ(Speed(0), 0.0);
    EXPECT_EQ(Speed(1), 0.0);
}

TEST_F(GameSpeedBuiltinsTest, BackwardsAndNonFiniteSpeeds) {
    Call(F_GameSetSpeed, {Real(60), Real(0)});
    EXPECT_EQ(CaptureScriptError([&] {
                  Call(F_GameSetSpeed, {Real(-1), Real(0)});
              }),
              "game_set_speed() - game time can't run backwards");
    // The rejected call leaves the earlier speed in force.
    EXPECT_EQ(Speed(0), 60.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Every pair ends as speed 0. For 1e-320 microseconds the division 1,000,000 / 1e-320 would be
    // 1e326, which is beyond the largest double and becomes infinite, although the input itself is
    // finite.
    for (const auto& args : {std::pair<double, int>{nan, 0}, {nan, 1}, {1e-320, 1}, {INFINITY, 0}}) {
        Call(F_GameSetSpeed, {Real(args.first), Real(args.second)});
        EXPECT_EQ(Speed(0), 0.0) << args.first;
        EXPECT_EQ(g_GameSpeed.fps.load(), 0.0) << args.first;
        // The frame timing has to cope with a speed of 0, where a frame has no defined length.
        GameSpeed_AdvanceFrame();
    }
    // A tiny frame time is a huge but finite speed.
    Call(F_GameSetSpeed, {Real(1e-300), Real(1)});
    // 1,000,000 / 1e-300 is 1e306, still below the largest double of about 1.8e308, so the value
    // is kept and not replaced by 0.
    EXPECT_TRUE(std::isfinite(g_GameSpeed.fps.load()));
    EXPECT_GT(Speed(0), 1e300);
    GameSpeed_AdvanceFrame();
}

// ---- registration ----

TEST(MiscRegistration, RegistersItsRunsInOrder) {
    // The flexpanel builtins come first (their own table); the family's runs follow them.
    const int32_t first = g_BuiltinFunctionTable.m_count + kFlexPanelBuiltinCount;
    // Registration appends to the process-wide table, so the entries are checked from the position
    // computed before the call and not from slot 0.
    Function_Misc_Register();
    // The rows stand in registration order and are compared slot by slot, so a builtin added in
    // the middle needs its row at the same place. An argCount of -1 goes with builtins that take a
    // varying number of arguments, such as show_debug_message and debug_event in the tests above.
    const struct {
        const char* name;
        int32_t argCount;
    } expected[] = {
        {"event_inherited", 0},
        {"event_perform", 2},
        {"event_perform_async", 2},
        {"event_user", 1},
        {"event_perform_object", 3},
        {"external_define", -1},
        {"external_call", -1},
        {"external_free", 1},
        {"window_handle", 0},
        {"window_device", 0},
        {"window_post_message", 1},
        {"show_debug_message", -1},
        {"show_debug_message_ext", 2},
        {"show_debug_overlay", -1},
        {"is_debug_overlay_open", 0},
        {"show_debug_log", 1},
        {"debug_event", -1},
        {"debug_get_callstack", 0},
        {"gif_add_surface", 3},
        {"gif_save", 2},
        {"gif_save_buffer", 1},
        {"gif_open", -1},
        {"alarm_set", 2},
        {"alarm_get", 1},
        {"variable_global_exists", 1},
        {"variable_global_get", 1},
        {"variable_global_set", 2},
        {"variable_instance_exists", 2},
        {"variable_instance_get", 2},
        {"variable_instance_set", 3},
        {"variable_instance_get_names", 1},
        {"variable_instance_names_count", 1},
        {"variable_struct_exists", 2},
        {"variable_struct_get", 2},
        {"variable_struct_set", 3},
        {"variable_struct_set_pre", 3},
        {"variable_struct_set_post", 3},
        {"variable_struct_get_names", 1},
        {"variable_struct_names_count", 1},
        {"variable_struct_remove", 2},
        {"variable_clone", -1},
        {"variable_get_hash", 1},
        {"struct_exists", 2},
        {"struct_exists_from_hash", 2},
        {"struct_get", 2},
        {"struct_get_from_hash", 2},
        {"struct_set", 3},
        {"struct_set_from_hash", 3},
        {"struct_get_names", 1},
        {"struct_names_count", 1},
        {"struct_remove", 2},
        {"struct_remove_from_hash", 2},
        {"struct_foreach", 2},
        {"static_get", 1},
        {"static_set", 2},
        {"gc_collect", 0},
        {"gc_enable", 1},
        {"gc_is_enabled", 0},
        {"gc_get_stats", 0},
        {"gc_target_frame_time", 1},
        {"gc_get_target_frame_time", 1},
        {"clipboard_has_text", 0},
        {"clipboard_set_text", 1},
        {"clipboard_get_text", 0},
        {"date_current_datetime", 0},
        {"date_create_datetime", 6},
        {"date_valid_datetime", 6},
        {"date_inc_year", 2},
        {"date_inc_month", 2},
        {"date_inc_week", 2},
        {"date_inc_day", 2},
        {"date_inc_hour", 2},
        {"date_inc_minute", 2},
        {"date_inc_second", 2},
        {"date_get_year", 1},
        {"date_get_month", 1},
        {"date_get_week", 1},
        {"date_get_day", 1},
        {"date_get_hour", 1},
        {"date_get_minute", 1},
        {"date_get_second", 1},
        {"date_get_weekday", 1},
        {"date_get_day_of_year", 1},
        {"date_get_hour_of_year", 1},
        {"date_get_minute_of_year", 1},
        {"date_get_second_of_year", 1},
        {"date_year_span", 2},
        {"date_month_span", 2},
        {"date_week_span", 2},
        {"date_day_span", 2},
        {"date_hour_span", 2},
        {"date_minute_span", 2},
        {"date_second_span", 2},
        {"date_compare_datetime", 2},
        {"date_compare_date", 2},
        {"date_compare_time", 2},
        {"date_date_of", 1},
        {"date_time_of", 1},
        {"date_datetime_string", 1},
        {"date_date_string", 1},
        {"date_time_string", 1},
        {"date_days_in_month", 1},
        {"date_days_in_year", 1},
        {"date_leap_year", 1},
        {"date_is_today", 1},
        {"date_set_timezone", 1},
        {"date_get_timezone", 0},
        {"game_set_speed", 2},
        {"game_get_speed", 2},
        {"extension_exists", 1},
        {"extension_get_version", 1},
        {"extension_get_options", 1},
        {"extension_get_option_count", 1},
        {"extension_get_option_names", 1},
        {"extension_get_option_value", 2},
    };
    // An ASSERT, because the loop below would read past the registered entries if there were fewer
    // than expected.
    ASSERT_EQ(g_BuiltinFunctionTable.m_count - first, int32_t(std::size(expected)));
    for (int32_t i = 0; i < int32_t(std::size(expected)); ++i) {
        const BuiltinFunctionEntry& entry = g_BuiltinFunctionTable.m_entries[first + i];
        EXPECT_STREQ(entry.m_name, expected[i].name);
        EXPECT_EQ(entry.m_argCount, expected[i].argCount) << expected[i].name;
    }
}

} // namespace function_misc_test
