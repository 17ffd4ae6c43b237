#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/RValue.h"
#include "Linux/PlatformBuiltins.h"
#include "Linux/X11Clipboard.h"
#include "Linux/X11Events.h"
#include "support/CaptureStdout.h"

namespace {

std::string Text(const RValue& v) {
    if (RValue_Kind(&v) != VALUE_STRING) return "<kind " + std::to_string(RValue_Kind(&v)) + ">";
    const char* t = RValue_StringText(&v);
    return t != nullptr ? t : "";
}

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
    EXPECT_EQ(capture.Finish(), "Window is 44040199\n");
    EXPECT_EQ(RValue_Kind(&handle), VALUE_PTR);
    EXPECT_EQ(handle.ptr, reinterpret_cast<void*>(0x2A00007ul));
    X11Events_SetWindow(nullptr);

    RValue result;
    RValue_SetReal(&result, 42.0);
    F_WindowDevice(result, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(RValue_Kind(&result), VALUE_REAL);
    EXPECT_EQ(result.val, 42.0);
}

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
    const Probe probes[] = {
        {0, "win8_livetile_tile_notification", 4}, {6, "win8_appbar_add_element", 6},
        {23, "win8_secondarytile_pin", 8},         {32, "win8_livetile_notification_end", 0},
        {33, "uwp_livetile_tile_clear", 0},        {37, "uwp_secondarytile_pin", 8},
        {51, "uwp_appbar_add_element", 7},         {53, "uwp_device_touchscreen_available", 0},
    };
    for (const Probe& p : probes) {
        const char* name = nullptr;
        BuiltinFunction f = nullptr;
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
        std::string expected = std::string(name).rfind("win8_", 0) == 0
                                   ? "Windows8 functionality not supported\n"
                                   : "Windows UWP functionality not supported\n";
        EXPECT_EQ(std::string(name).rfind(i < 33 ? "win8_" : "uwp_", 0), 0u) << name;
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
        int32_t id = -1;
        ASSERT_TRUE(Code_Function_Find(g_BuiltinFunctionTable.m_entries[i].m_name, &id));
        EXPECT_EQ(id, i);
    }
}
