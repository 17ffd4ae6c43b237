// The gamepad builtins: their registration, pads outside the slots, the range checks, button
// translation with and without a mapping, scripts' mappings and options.
#include <linux/input.h>

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Function/Function_Gamepad.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/IO/Linux/Gamepad_Linux.h"
#include "support/BuiltinCall.h"
#include "support/CaptureStdout.h"
#include "support/FakeEvdev.h"
#include "support/RecordingConsoles.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace function_gamepad_test {

namespace {

// Plugging, writing and unplugging all name the fake device by this path, so they act on the same
// pad.
const std::string kEvent0 = "/dev/input/event0";
// The GUID FakeEvdevPad("Pad", 0x1234, 0x5678) gets.
const std::string kPadGuid = "03000000341200007856000010010000";

// The value returned belongs to the caller. TakeReal and TakeText are used where just the number
// or text matters; tests that check the kind keep the RValue.
RValue Call(const char* name, std::vector<RValue> args = {}) {
    return CallRegistered(Function_Gamepad_Register, "gamepad_is_supported", name, std::move(args));
}

// Each test starts with no hardware mappings, freshly initialised slots and an empty console
// record. Pads come from the fake device layer, so no real hardware is needed.
class GamepadBuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Call("gamepad_enumerate"); // registers the family (and reads the built-in line) once
        // This has to follow the registering call, which reads the built-in mapping line. The
        // other way round that line would stay in the list and show up in
        // gamepad_get_hardware_mappings.
        GamepadMapping_FreeHardware();
        // Output printed to stdout while the slots are initialised is captured, so it does not
        // clutter the test log.
        CaptureStdout quiet;
        Gamepad_InitLinux();
        // Clearing comes last, so that tests can compare the whole console text with their own
        // output.
        m_console.Clear();
    }
    void TearDown() override {
        Gamepad_ShutdownLinux();
        GamepadMapping_FreeHardware();
        m_log.Pump();
    }
    // Plugs the pad at event0 and runs frames until it is connected.
    void Connect(const FakeEvdevDevice& pad) {
        m_fake.Plug(kEvent0, pad);
        CaptureStdout quiet;
        // Connecting may take several updates, so frames run until slot 0 reports the pad, at most
        // 33 of them. The bound makes a pad that never connects a failed check and not an endless
        // loop.
        for (int32_t frame = 0; frame < 33 && !Gamepad_GetDevice(0)->IsConnected(); ++frame) Gamepad_Update();
        ASSERT_TRUE(Gamepad_GetDevice(0)->IsConnected());
    }
    // The events are written first and then picked up by one update, so builtins called afterwards
    // see the new state.
    void Frame(const std::vector<input_event>& events) {
        m_fake.Write(kEvent0, events);
        Gamepad_Update();
    }

    FakeEvdev m_fake;
    ConnectionEventLog m_log;
    // Collects what the builtins print to the main console, which is how the tests check the
    // messages.
    RecordingSlot m_console{g_MainConsole};
};

} // namespace

TEST_F(GamepadBuiltinsTest, PadsOutsideTheSlotsGiveTheirDefaults) {
    EXPECT_EQ(TakeReal(Call("gamepad_is_supported")), 1.0);
    EXPECT_EQ(TakeReal(Call("gamepad_get_device_count")), 32.0);
    // There are 32 slots, numbered 0 to 31, so 32 is the first index past the end, 40 lies further
    // out and -1 is below the range.
    for (double pad : {40.0, 32.0, -1.0}) {
        EXPECT_EQ(TakeText(Call("gamepad_get_guid", {Real(pad)})), "device index out of range") << pad;
        EXPECT_EQ(TakeText(Call("gamepad_get_mapping", {Real(pad)})), "device index out of range") << pad;
        EXPECT_EQ(TakeReal(Call("gamepad_is_connected", {Real(pad)})), 0.0) << pad;
        EXPECT_EQ(TakeText(Call("gamepad_get_description", {Real(pad)})), "") << pad;
        EXPECT_EQ(TakeReal(Call("gamepad_button_check", {Real(pad), Real(32769)})), 0.0) << pad;
        EXPECT_EQ(TakeReal(Call("gamepad_axis_value", {Real(pad), Real(32785)})), 0.0) << pad;
        RValue set = Call("gamepad_set_option", {Real(pad), Str("x"), Real(1)});
        // The kind is checked as well as the value: a refused set gives a boolean false, while a
        // refused get gives undefined.
        EXPECT_EQ(RValue_Kind(&set), VALUE_BOOL) << pad;
        EXPECT_EQ(set.val, 0.0) << pad;
        RValue got = Call("gamepad_get_option", {Real(pad), Str("x")});
        EXPECT_EQ(RValue_Kind(&got), VALUE_UNDEFINED) << pad;
    }
    EXPECT_EQ(m_console.Text(), "") << "nothing printed for pads outside the slots";
    // The last slot is a pad, not connected.
    EXPECT_EQ(TakeText(Call("gamepad_get_guid", {Real(31)})), "none");
    // Slot 31 is in range but empty, so it answers none and no mapping instead of the range
    // message.
    EXPECT_EQ(TakeText(Call("gamepad_get_mapping", {Real(31)})), "no mapping");
    EXPECT_EQ(TakeReal(Call("gamepad_button_count", {Real(31)})), 0.0);
}

TEST_F(GamepadBuiltinsTest, ThresholdsAndDeadZonesOutsideZeroToOneAreRefused) {
    const struct {
        const char* set;
        const char* get;
        const char* message;
    } settings[] = {
        {"gamepad_set_axis_deadzone", "gamepad_get_axis_deadzone",
         "Axis dead zone is outside the accepted range"},
        {"gamepad_set_button_threshold", "gamepad_get_button_threshold",
         "Button threshold is outside the accepted range"},
    };
    for (const auto& s : settings) {
        // A known value goes in first, so the checks after each refused call can show that the
        // setting is still 0.25.
        EXPECT_EQ(TakeReal(Call(s.set, {Real(0), Real(0.25)})), 0.0);
        // NaN compares false with everything, so a check written as below 0 or above 1 would let
        // it through. It is listed to make sure it is refused like 1.5 and -0.01.
        for (double bad : {1.5, -0.01, double(NAN)}) {
            const auto error = CaptureScriptError([&] {
                RValue r = Call(s.set, {Real(0), Real(bad)});
                RValue_Free(&r);
            });
            ASSERT_TRUE(error.has_value()) << s.set << " " << bad;
            // The message is searched for inside the error, since the full text may have more
            // around it.
            EXPECT_NE(error->find(s.message), std::string::npos) << *error;
            EXPECT_FLOAT_EQ(float(TakeReal(Call(s.get, {Real(0)}))), 0.25f)
                << s.set << " " << bad << ": unchanged";
        }
        // Both ends of the range are accepted values and must read back exactly.
        for (double edge : {0.0, 1.0}) {
            Call(s.set, {Real(0), Real(edge)});
            EXPECT_EQ(TakeReal(Call(s.get, {Real(0)})), edge) << s.set;
        }
    }
}

TEST_F(GamepadBuiltinsTest, StandardButtonsReadTheMappedButtonWithAMappingAndTheRawOneWithout) {
    // The constants form two runs: 32769 to 32784 become 0 to 15 by subtracting 32769, and 32799
    // to 32810 become 16 to 27 by subtracting 32783. Numbers outside them, such as 5 or 32811,
    // come back unchanged. Axes work alike, with 32788 - 32785 = 3.
    EXPECT_EQ(Gamepad_ButtonToIndex(32769), 0);
    EXPECT_EQ(Gamepad_ButtonToIndex(32784), 15);
    EXPECT_EQ(Gamepad_ButtonToIndex(32799), 16);
    EXPECT_EQ(Gamepad_ButtonToIndex(32810), 27);
    EXPECT_EQ(Gamepad_ButtonToIndex(32811), 32811);
    EXPECT_EQ(Gamepad_ButtonToIndex(5), 5);
    EXPECT_EQ(Gamepad_AxisToIndex(32788), 3);
    EXPECT_EQ(Gamepad_AxisToIndex(32789), 32789);

    // Without a mapping: face button 1 is raw button 0 (BTN_SOUTH).
    Connect(FakeEvdevPad("Pad", 0x1234, 0x5678));
    Frame({EvdevEvent(EV_KEY, BTN_SOUTH, 1)});
    EXPECT_EQ(TakeReal(Call("gamepad_button_check", {Real(0), Real(32769)})), 1.0);
    EXPECT_EQ(TakeReal(Call("gamepad_button_check_pressed", {Real(0), Real(32769)})), 1.0);
    // The counts are those of the fake pad's raw controls, as no mapping is in place yet.
    EXPECT_EQ(TakeReal(Call("gamepad_button_count", {Real(0)})), 6.0);
    EXPECT_EQ(TakeReal(Call("gamepad_axis_count", {Real(0)})), 3.0);
    EXPECT_EQ(TakeReal(Call("gamepad_hat_count", {Real(0)})), 1.0);
    EXPECT_EQ(TakeText(Call("gamepad_get_guid", {Real(0)})), kPadGuid);

    // A mapping added now applies when the pad next connects: "a" is raw button 3 (BTN_WEST).
    Call("gamepad_add_hardware_mapping_from_string",
         {Str((kPadGuid + ",Script Pad,a:b3,leftx:a1,").c_str())});
    // The pad has to go and come back, because its mapping is chosen when it connects. The update
    // in between lets the slot notice the removal.
    m_fake.Unplug(kEvent0);
    Gamepad_Update();
    Connect(FakeEvdevPad("Pad", 0x1234, 0x5678));
    EXPECT_EQ(TakeText(Call("gamepad_get_description", {Real(0)})), "Script Pad");
    // The mapping reads back with platform:linux added after the name, although the script's
    // string had no platform.
    EXPECT_EQ(TakeText(Call("gamepad_get_mapping", {Real(0)})),
              kPadGuid + ",Script Pad,platform:linux,a:b3,leftx:a1,");
    // BTN_SOUTH is raw button 0, and the mapping now ties "a" to raw button 3, so the same press
    // that gave 1 before must give 0.
    Frame({EvdevEvent(EV_KEY, BTN_SOUTH, 1), EvdevEvent(EV_ABS, ABS_Y, 16384)});
    EXPECT_EQ(TakeReal(Call("gamepad_button_check", {Real(0), Real(32769)})), 0.0);
    Frame({EvdevEvent(EV_KEY, BTN_WEST, 1)});
    EXPECT_EQ(TakeReal(Call("gamepad_button_check", {Real(0), Real(32769)})), 1.0);
    EXPECT_EQ(TakeReal(Call("gamepad_button_value", {Real(0), Real(32769)})), 1.0);
    // No axis event came with the last frame, so this reads the state kept from the one before.
    // leftx takes raw axis 1, which is ABS_Y, and 16384 is half of 32768, hence 0.5.
    EXPECT_FLOAT_EQ(float(TakeReal(Call("gamepad_axis_value", {Real(0), Real(32785)}))), 0.5f);
    // The list holds just the script's mapping, ended by a newline, because the fixture emptied it
    // at the start.
    EXPECT_EQ(TakeText(Call("gamepad_get_hardware_mappings")),
              kPadGuid + ",Script Pad,platform:linux,a:b3,leftx:a1,\n");

    // A mapping the script tests belongs to the pad; removing it goes back to raw buttons.
    Call("gamepad_test_mapping", {Real(0), Str((kPadGuid + ",Tested,a:b0,").c_str())});
    EXPECT_EQ(TakeText(Call("gamepad_get_mapping", {Real(0)})), kPadGuid + ",Tested,platform:linux,a:b0,");
    Call("gamepad_remove_mapping", {Real(0)});
    // The hardware list still has a mapping for this GUID, but removing the pad's own does not
    // bring it back while the pad stays connected.
    EXPECT_EQ(TakeText(Call("gamepad_get_mapping", {Real(0)})), "no mapping");
    EXPECT_NE(GamepadMapping_HardwareList(), nullptr) << "a hardware mapping is never freed by a pad";
}

TEST_F(GamepadBuiltinsTest, MappingsThatDoNotParseAreReportedAndFilesAddTheirLines) {
    Call("gamepad_add_hardware_mapping_from_string", {Str("no commas here")});
    // The message repeats the rejected text, and the empty list in the next check shows that
    // nothing of it was added.
    EXPECT_EQ(m_console.Text(), "Unable to parse mapping string - no commas here\n");
    EXPECT_EQ(TakeText(Call("gamepad_get_hardware_mappings")), "");
    // A file that does not exist adds nothing and returns 0.
    EXPECT_EQ(TakeReal(Call("gamepad_add_hardware_mapping_from_file", {Str("no such file.txt")})), 0.0);
}

TEST_F(GamepadBuiltinsTest, OptionsAreOfferedByNoPad) {
    // Slot 0 has no pad but is a valid slot, so both calls fail with a console line. For pads
    // outside the slots the same calls print nothing.
    RValue set = Call("gamepad_set_option", {Real(0), Str("x"), Real(1)});
    EXPECT_EQ(RValue_Kind(&set), VALUE_BOOL);
    EXPECT_EQ(set.val, 0.0);
    RValue got = Call("gamepad_get_option", {Real(0), Str("x")});
    EXPECT_EQ(RValue_Kind(&got), VALUE_UNDEFINED);
    EXPECT_EQ(m_console.Text(),
              "Failed to set option 'x' for gamepad 0.\nCould not get option 'x' for gamepad 0.\n");
    // The call returns 0 and still stores the strengths with no pad connected: the left 2 is
    // limited to 1.0, while the right 0.5 is in range and kept.
    EXPECT_EQ(TakeReal(Call("gamepad_set_vibration", {Real(0), Real(2), Real(0.5)})), 0.0);
    EXPECT_EQ(Gamepad_GetDevice(0)->m_vibrationLeft, 1.0f);
    EXPECT_EQ(Gamepad_GetDevice(0)->m_vibrationRight, 0.5f);
}

} // namespace function_gamepad_test
