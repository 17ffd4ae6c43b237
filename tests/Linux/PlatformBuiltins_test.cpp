/*
 * Calls the script-facing builtins directly through their common function signature and checks
 * what each leaves in the result, prints to stdout or changes in global state. That state is the
 * clipboard text, the current X11 window, the builtin function table, the mouse device array and
 * the queue of asynchronous requests. It outlives a single test, so the tests clear what they use,
 * by a fixture or by hand, and would otherwise depend on the order they run in. String values are
 * made and destroyed explicitly by the test that uses them.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/Code_Function.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Files/Debug/InputQuery.h"
#include "Files/Debug/InputQuery_Async.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/IO_Mouse.h"
#include "Platform/PlatformBuiltins.h"
#include "Linux/X11Clipboard.h"
#include "Linux/X11Events.h"
#include "support/CaptureStdout.h"
#include "support/ValueMakers.h"

namespace {

// A value that is not a string comes back as a "<kind N>" marker, so a failed comparison shows
// what was returned. A null text becomes "", because a std::string must not be built from a null
// pointer.
std::string Text(const RValue& v) {
    if (RValue_Kind(&v) != VALUE_STRING) return "<kind " + std::to_string(RValue_Kind(&v)) + ">";
    const char* t = RValue_StringText(&v);
    return t != nullptr ? t : "";
}

// The result starts as undefined, so a builtin that writes nothing is seen as returning undefined.
// Neither the arguments nor the result is passed to RValue_Destroy here: the caller does that for
// the strings it made or received.
RValue Call(BuiltinFunction f, std::vector<RValue> args = {}) {
    RValue result;
    RValue_SetUndefined(&result);
    f(result, nullptr, nullptr, int32_t(args.size()), args.data());
    return result;
}

} // namespace

// Without a window the text is kept all the same (claiming the selection is the X11 clipboard's,
// tested with it).
TEST(PlatformClipboard, HoldsTheLastTextSet) {
    // Text left by an earlier test in the same process would make the first check see 1 instead of
    // 0.
    Clipboard_Reset();
    EXPECT_EQ(Call(F_ClipboardHasText).val, 0.0);
    RValue empty = Call(F_ClipboardGetText);
    EXPECT_EQ(Text(empty), "");
    RValue_Destroy(&empty);

    for (const char* text : {"first", "second"}) {
        RValue arg;
        QxCreateString(&arg, text);
        RValue r = Call(F_ClipboardSetText, {arg});
        EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED);
        // The argument is gone before the text is read back below, so the clipboard has to keep
        // the text without the caller's help.
        RValue_Destroy(&arg);
    }
    EXPECT_EQ(Call(F_ClipboardHasText).val, 1.0);
    RValue got = Call(F_ClipboardGetText);
    EXPECT_EQ(Text(got), "second");
    RValue_Destroy(&got);

    // Any argument is kept as its text.
    RValue number;
    RValue_SetReal(&number, 3.0);
    Call(F_ClipboardSetText, {number});
    got = Call(F_ClipboardGetText);
    // A whole real becomes text without a decimal part.
    EXPECT_EQ(Text(got), "3");
    RValue_Destroy(&got);
    Clipboard_Reset();
}

TEST(PlatformWindow, HandleIsTheWindowIdAsAPointerAndDeviceLeavesTheResult) {
    X11EventWindow window{};
    window.window = 0x2A00007;
    window.xfixesEventBase = -1;
    X11Events_SetWindow(&window);
    CaptureStdout capture;
    RValue handle = Call(F_WindowHandle);
    // The id is printed in decimal: 0x2A00007 is 44040192 + 7 = 44040199. The returned pointer
    // carries the same number as its address.
    EXPECT_EQ(capture.Finish(), "Window is 44040199\n");
    EXPECT_EQ(RValue_Kind(&handle), VALUE_PTR);
    EXPECT_EQ(handle.ptr, reinterpret_cast<void*>(0x2A00007ul));
    // The window is a local of this test, so it is unset before it goes out of scope.
    X11Events_SetWindow(nullptr);

    RValue result;
    // Call would preset the result to undefined, so this builtin is called directly with 42
    // already in place. Finding 42 afterwards shows that it does not write to the result.
    RValue_SetReal(&result, 42.0);
    F_WindowDevice(result, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(RValue_Kind(&result), VALUE_REAL);
    EXPECT_EQ(result.val, 42.0);
}

// Emptying the table first makes registration start at index 0, which the expected count and
// indices rely on. Emptying it afterwards keeps the stubs out of later tests.
class PlatformStubsTest : public ::testing::Test {
protected:
    void SetUp() override { Function_FreeAll(); }
    void TearDown() override { Function_FreeAll(); }
};

TEST_F(PlatformStubsTest, FiftyFourStubsInOrderEachPrintingOnEveryCall) {
    Function_PlatformStubs_Register();
    ASSERT_EQ(g_BuiltinFunctionTable.m_count, 54);
    struct Probe {
        int32_t index;
        const char* name;
        int32_t argCount;
    };
    // The samples include both sides of the border between the families, 32 and 33, and the last
    // entry, 53, so a stub inserted or dropped before them shifts a name and fails.
    const Probe probes[] = {
        {0, "win8_livetile_tile_notification", 4}, {6, "win8_appbar_add_element", 6},
        {23, "win8_secondarytile_pin", 8},         {32, "win8_livetile_notification_end", 0},
        {33, "uwp_livetile_tile_clear", 0},        {37, "uwp_secondarytile_pin", 8},
        {51, "uwp_appbar_add_element", 7},         {53, "uwp_device_touchscreen_available", 0},
    };
    for (const Probe& p : probes) {
        const char* name = nullptr;
        BuiltinFunction f = nullptr;
        // No probe expects -5, so a count that was never filled in cannot pass by chance.
        int32_t argCount = -5;
        ASSERT_TRUE(Function_Get(p.index, &name, &f, &argCount));
        EXPECT_STREQ(name, p.name);
        EXPECT_EQ(argCount, p.argCount) << p.name;
    }
    for (int32_t i = 0; i < 54; ++i) {
        const char* name = nullptr;
        BuiltinFunction f = nullptr;
        int32_t argCount = 0;
        ASSERT_TRUE(Function_Get(i, &name, &f, &argCount));
        // The message is chosen by the name's prefix, and the check below ties the prefix to the
        // index: 0 to 32 are win8_, 33 to 53 are uwp_.
        std::string expected = std::string(name).rfind("win8_", 0) == 0
                                   ? "Windows8 functionality not supported\n"
                                   : "Windows UWP functionality not supported\n";
        EXPECT_EQ(std::string(name).rfind(i < 33 ? "win8_" : "uwp_", 0), 0u) << name;
        // The second call catches a stub that reports only once.
        for (int call = 0; call < 2; ++call) {
            CaptureStdout capture;
            RValue r = Call(f);
            EXPECT_EQ(capture.Finish(), expected) << name;
            EXPECT_EQ(RValue_Kind(&r), VALUE_REAL) << name;
            EXPECT_EQ(r.val, 0.0) << name;
        }
    }
    // Every name once.
    for (int32_t i = 0; i < 54; ++i) {
        // If two entries shared a name, the lookup would give the same id for both and one of the
        // two comparisons would fail.
        int32_t id = -1;
        ASSERT_TRUE(Code_Function_Find(g_BuiltinFunctionTable.m_entries[i].m_name, &id));
        EXPECT_EQ(id, i);
    }
}

namespace {

class DeviceMouseTest : public ::testing::Test {
protected:
    void SetUp() override { IO_ResetMouseDevices(); }
    void TearDown() override { IO_ResetMouseDevices(); }
};

} // namespace

// Device 2 holds the right button, has just pressed it and released the left one; device 0 is idle.
TEST_F(DeviceMouseTest, ButtonTestsReadTheNamedDevice) {
    // A reference into the global array, so the builtins see these writes. The flags are indexed
    // from 0 while the button argument counts from 1: down[1] answers for button 2, the right one,
    // and released[0] for button 1, the left one.
    IOMouseDevice& d = g_IOMouseDevices[2];
    d.down[1] = 1;
    d.pressed[1] = 1;
    d.released[0] = 1;
    // Button -1 asks for any button and 0 for none. Numbers outside the known buttons give 0. A
    // device outside the array also gives 0, even for "none held", where an idle device gives 1;
    // the device 10 case tells the two apart.
    struct Case {
        BuiltinFunction f;
        const char* what;
        int32_t device, button;
        double expected;
    } cases[] = {
        {F_DeviceMouseCheckButton, "held right", 2, 2, 1},
        {F_DeviceMouseCheckButton, "held left", 2, 1, 0},
        {F_DeviceMouseCheckButton, "any held", 2, -1, 1},
        {F_DeviceMouseCheckButton, "none held", 2, 0, 0},
        {F_DeviceMouseCheckButton, "none held on the idle device", 0, 0, 1},
        {F_DeviceMouseCheckButton, "any held on the idle device", 0, -1, 0},
        {F_DeviceMouseCheckButtonPressed, "pressed right", 2, 2, 1},
        {F_DeviceMouseCheckButtonPressed, "pressed left", 2, 1, 0},
        {F_DeviceMouseCheckButtonReleased, "released left", 2, 1, 1},
        {F_DeviceMouseCheckButtonReleased, "any released", 2, -1, 1},
        {F_DeviceMouseCheckButton, "button 6", 2, 6, 0},
        {F_DeviceMouseCheckButton, "button -2", 2, -2, 0},
        {F_DeviceMouseCheckButton, "device 10", 10, 0, 0},
        {F_DeviceMouseCheckButton, "device -1", -1, -1, 0},
    };
    for (const Case& c : cases) {
        RValue r = Call(c.f, {Real(c.device), Real(c.button)});
        EXPECT_EQ(RValue_Kind(&r), VALUE_REAL) << c.what;
        EXPECT_EQ(r.val, c.expected) << c.what;
    }
}

TEST_F(DeviceMouseTest, PositionsAreTheDevicesRoomPositionAndZeroOutsideTheDevices) {
    // The three empty lists clear the button flags, and the last two numbers are the position.
    // Device 9 is the highest valid one, so asking for 10 must give 0, not its neighbour's 640 and
    // 480. Device 5 is valid but untouched and reads 0 from the reset.
    g_IOMouseDevices[0] = IOMouseDevice{{}, {}, {}, 15, -3};
    g_IOMouseDevices[9] = IOMouseDevice{{}, {}, {}, 640, 480};
    struct Case {
        int32_t device;
        double x, y;
    } cases[] = {{0, 15, -3}, {9, 640, 480}, {5, 0, 0}, {10, 0, 0}, {-1, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(Call(F_DeviceMouseX, {Real(c.device)}).val, c.x) << c.device;
        EXPECT_EQ(Call(F_DeviceMouseY, {Real(c.device)}).val, c.y) << c.device;
    }
}

// Takes the dialog's place and returns without calling the callback, so no answer arrives and both
// requests are still pending when they are counted.
void PlatformLoginNeverAnswered(char*, size_t, char*, size_t, X11DialogCallback) {}

TEST(PlatformLogin, EachCallQueuesALoginDialogWithItsOwnId) {
    Async_FreeAll();
    g_InputQueryDialogCalls.showLogin = &PlatformLoginNeverAnswered;
    // Earlier tests may have advanced the id counter, so the expected ids are taken relative to
    // its present value.
    const int32_t firstId = g_AsyncRequestId;
    RValue user, password;
    QxCreateString(&user, "player");
    QxCreateString(&password, "secret#1");
    RValue first = Call(F_GetLoginAsync, {user, password});
    // The user name is a number here; the request must hold it as the text "5".
    RValue second = Call(F_GetLoginAsync, {Real(5), password});
    EXPECT_EQ(RValue_Kind(&first), VALUE_REAL);
    EXPECT_EQ(first.val, double(firstId));
    EXPECT_EQ(second.val, double(firstId + 1));
    EXPECT_EQ(InputQuery_PendingCount(), 2);
    const DIALOG_REQ_CONTEXT* r = InputQuery_FindRequest(firstId);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, DIALOG_REQ_LOGIN);
    EXPECT_STREQ(r->text1, "player");
    EXPECT_STREQ(r->text2, "secret#1");
    EXPECT_STREQ(InputQuery_FindRequest(firstId + 1)->text1, "5");
    RValue_Destroy(&user);
    RValue_Destroy(&password);
    // Frees the queued requests, so r must not be read from here on. The lookups at the end
    // confirm that the queue is empty.
    Async_FreeAll();
    InputQueryDialogCalls_Reset();
    EXPECT_EQ(InputQuery_FindRequest(firstId), nullptr);
    EXPECT_EQ(InputQuery_PendingCount(), 0);
}
