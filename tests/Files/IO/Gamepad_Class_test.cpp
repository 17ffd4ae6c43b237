// Gamepad slots: pads found and lost while the game runs, the values scripts read (dead zone,
// threshold, axis halves) and the values built with and without a mapping.
#include <linux/input.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/Linux/Gamepad_Linux.h"
#include "support/CaptureStdout.h"
#include "support/FakeEvdev.h"
#include "support/RecordingConsoles.h"

namespace gamepad_class_test {

namespace {

using Events = std::vector<std::string>;
// The digit is also the slot number: a pad plugged at this path is expected in slot 3, and the
// literal 3 in the helpers and tests depends on that.
const std::string kEvent3 = "/dev/input/event3";
// The GUID FakeEvdevPad("Pad", 0x1234, 0x5678) gets.
const std::string kPadGuid = "03000000341200007856000010010000";

// The members are built before SetUp runs, so the fake device files, the event log and the
// recording console are in place when the gamepad code starts. TearDown shuts the gamepad code
// down while they still exist. Tests then plug or write to the fake, run Gamepad_Update as one
// frame, and read the device, the log or the console.
class GamepadSlotsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The mapping list is shared by the whole process and a pad looks up its mapping when it
        // connects, so a line left by another test would change the counts and values here.
        GamepadMapping_FreeHardware();
        CaptureStdout quiet;
        Gamepad_InitLinux();
        // The result is dropped on purpose: Pump returns what came since the last call, so this
        // leaves the log empty for the test's first comparison.
        m_log.Pump();
    }
    void TearDown() override {
        Gamepad_ShutdownLinux();
        GamepadMapping_FreeHardware();
        m_log.Pump();
    }
    // Runs frames until the slot's pad connects (at most 32 + 1); the number of frames it took, or -1.
    int32_t FramesUntilConnected(int32_t slot) {
        CaptureStdout quiet;
        // A closed slot is retried once in 32 frames, so 33 frames cover a full cycle from
        // whatever point in it the pad was plugged.
        for (int32_t frame = 1; frame <= 33; ++frame) {
            Gamepad_Update();
            if (Gamepad_GetDevice(slot)->IsConnected()) return frame;
        }
        return -1;
    }
    // Plugs a pad at event3 and waits until it is connected.
    GamepadDevice* Connect(const FakeEvdevDevice& pad) {
        m_fake.Plug(kEvent3, pad);
        // The ASSERT macros need a function that returns void, so a pad that never connects is
        // reported here and the test goes on with a device that is not connected.
        EXPECT_GT(FramesUntilConnected(3), 0);
        return Gamepad_GetDevice(3);
    }
    // One frame with these events at event3.
    void Frame(const std::vector<input_event>& events) {
        // The events must be queued before the update, which reads them in the same frame.
        m_fake.Write(kEvent3, events);
        Gamepad_Update();
    }

    FakeEvdev m_fake;
    ConnectionEventLog m_log;
    RecordingSlot m_console{g_MainConsole};
};

} // namespace

TEST_F(GamepadSlotsTest, APadPluggedWhileTheGameRunsIsFoundWithin32FramesAndLostWhenUnplugged) {
    EXPECT_EQ(Gamepad_GetSlotCount(), 32);
    // Starting up may already have tried this path, so the test compares with a count taken now
    // and not with a fixed number.
    const int opensBefore = m_fake.Opens(kEvent3);
    m_fake.Plug(kEvent3, FakeEvdevPad("Pad", 0x1234, 0x5678));
    const int32_t frames = FramesUntilConnected(3);
    EXPECT_GE(frames, 1);
    EXPECT_LE(frames, 32);
    // FramesUntilConnected stops at the frame that connects, so one more open means the frames
    // before it did not touch the path.
    EXPECT_EQ(m_fake.Opens(kEvent3), opensBefore + 1) << "one retry found it";
    EXPECT_EQ(m_log.Pump(), Events{"gamepad discovered 3"});
    EXPECT_NE(m_console.Text().find("No gamepad mapping found for GUID " + kPadGuid + "\n"),
              std::string::npos);
    EXPECT_STREQ(Gamepad_GetDevice(3)->GuidText(), kPadGuid.c_str());

    // BTN_SOUTH has the lowest key code of the pad and becomes raw button 0. Without a mapping the
    // axis runs from 0 to 1, so its maximum of 32767 reads close to 1.
    Frame({EvdevEvent(EV_KEY, BTN_SOUTH, 1), EvdevEvent(EV_ABS, ABS_X, 32767)});
    EXPECT_EQ(Gamepad_ButtonValue(3, 0), 1.0f);
    EXPECT_GT(Gamepad_AxisValue(3, 0), 0.99f);

    m_fake.Unplug(kEvent3);
    Gamepad_Update();
    EXPECT_EQ(m_log.Pump(), Events{"gamepad lost 3"});
    // The slot still has a device object after the loss. Its values must fall back to 0, or a
    // button held at the moment of unplugging would stay down for scripts.
    GamepadDevice* device = Gamepad_GetDevice(3);
    EXPECT_FALSE(device->IsConnected());
    EXPECT_EQ(Gamepad_ButtonValue(3, 0), 0.0f);
    EXPECT_EQ(Gamepad_AxisValue(3, 0), 0.0f);
    EXPECT_EQ(Gamepad_GetRecord(3)->fd, -1);
}

TEST_F(GamepadSlotsTest, ClosedSlotsAreRetriedOnceEvery32Frames) {
    const int before = m_fake.Opens("/dev/input/event5");
    // Two full cycles of 32 frames give two opens wherever in its cycle the slot stands, and
    // finding nothing must not log an event.
    for (int32_t frame = 0; frame < 64; ++frame) Gamepad_Update();
    EXPECT_EQ(m_fake.Opens("/dev/input/event5"), before + 2);
    EXPECT_EQ(m_log.Pump(), Events{});
}

TEST_F(GamepadSlotsTest, EveryConnectedPadIsReportedAgainOnRequest) {
    m_fake.Plug("/dev/input/event1", FakeEvdevPad("One", 1, 2));
    m_fake.Plug(kEvent3, FakeEvdevPad("Three", 1, 3));
    {
        CaptureStdout quiet;
        for (int32_t frame = 0; frame < 32; ++frame) Gamepad_Update();
    }
    // Only the number of discoveries is checked here. The order by slot is checked on the report
    // requested below, once this call has emptied the log.
    EXPECT_EQ(m_log.Pump().size(), 2u);
    Gamepad_ReportDiscovered();
    EXPECT_EQ(m_log.Pump(), (Events{"gamepad discovered 1", "gamepad discovered 3"}));
}

TEST_F(GamepadSlotsTest, APadWithoutAMappingGivesRawButtonsAndAxesFromZeroToOne) {
    GamepadDevice* device = Connect(FakeEvdevPad("Pad", 0x1234, 0x5678));
    // The left end of the stick's range reads 0, not -1, because no mapping gives the axis a
    // centre. Hat directions are bits: 1 up, 2 right, 4 down and 8 left, so -1 on the horizontal
    // hat axis gives 8.
    Frame({EvdevEvent(EV_KEY, BTN_EAST, 1), EvdevEvent(EV_ABS, ABS_X, -32768),
           EvdevEvent(EV_ABS, ABS_HAT0X, -1)});
    EXPECT_EQ(device->ButtonCount(), 6);
    EXPECT_EQ(device->AxisCount(), 3);
    EXPECT_EQ(device->HatCount(), 1);
    EXPECT_EQ(device->ButtonValue(0), 0.0f);
    EXPECT_EQ(device->ButtonValue(1), 1.0f);
    EXPECT_FLOAT_EQ(device->AxisValue(0), 0.0f);
    EXPECT_FLOAT_EQ(device->AxisValue(1), 0.5f) << "a centred stick";
    EXPECT_FLOAT_EQ(device->AxisValue(2), 0.0f) << "a trigger at rest";
    EXPECT_EQ(device->HatValue(0), 8);
    EXPECT_EQ(device->HatValue(1), 0);
}

TEST_F(GamepadSlotsTest, WithAMappingButtonsFollowTheStandardOrderThenTheUnnamedRawOnes) {
    // Raw buttons 0..5; the mapping names 0, 1 and 4 (and a dpad from the hat); raw axis 2 is unnamed.
    const std::string line =
        kPadGuid + ",Mapped Pad,a:b1,b:b0,back:b4,guide:a2,leftx:a0,lefty:a1,dpleft:h0.8,";
    // The line has to be listed before Connect, since the mapping is chosen when the pad connects.
    GamepadMapping_ParseList(line.data(), line.size());
    GamepadDevice* device = Connect(FakeEvdevPad("Pad", 0x1234, 0x5678));
    EXPECT_STREQ(device->Description(), "Mapped Pad");
    EXPECT_EQ(GamepadMapping_ToString(device->Mapping()),
              GamepadMapping_ToString(GamepadMapping_HardwareList()));
    // BTN_SOUTH is raw 0, which the line gives to "b", so slot 1 goes down and slot 0 stays up.
    // BTN_NORTH is raw 2 and BTN_TR raw 5, neither of them named, so they show up behind the
    // mapped slots at 28 and 30. The hat value 8 drives dpleft in slot 14.
    Frame({EvdevEvent(EV_KEY, BTN_SOUTH, 1), EvdevEvent(EV_KEY, BTN_NORTH, 1), EvdevEvent(EV_KEY, BTN_TR, 1),
           EvdevEvent(EV_ABS, ABS_Y, -32768), EvdevEvent(EV_ABS, ABS_HAT0X, -1),
           EvdevEvent(EV_ABS, ABS_Z, 255)});
    // 28 mapped buttons, then raw 2, 3 and 5; 4 axes, then raw axis 2 is not appended: "guide" reads it.
    ASSERT_EQ(device->ButtonCount(), 31);
    // Both counts are asserted before the values because the slot numbers below only mean
    // something with 28 mapped buttons in front.
    ASSERT_EQ(device->AxisCount(), 4);
    const struct {
        int32_t slot;
        float value;
    } buttons[] = {{0, 0.0f},  {1, 1.0f},  {8, 0.0f},  {14, 1.0f},
                   {15, 0.0f}, {28, 1.0f}, {29, 0.0f}, {30, 1.0f}};
    for (const auto& b : buttons)
        EXPECT_FLOAT_EQ(device->ButtonValue(b.slot), b.value) << "button " << b.slot;
    EXPECT_NEAR(device->ButtonValue(16), 1.0f, 1e-4f) << "guide from the trigger axis, pulled";
    EXPECT_FLOAT_EQ(device->AxisValue(1), -1.0f);
    EXPECT_FLOAT_EQ(device->AxisValue(0), 0.0f);
    EXPECT_EQ(device->HatValue(0), 8);
}

TEST_F(GamepadSlotsTest, AMappingAddedLaterAppliesWhenThePadNextConnects) {
    GamepadDevice* device = Connect(FakeEvdevPad("Pad", 0x1234, 0x5678));
    EXPECT_EQ(device->Mapping(), nullptr);
    // Adding the entry does not touch the connected pad. The unplug and the update after it close
    // the slot, so that the next connection looks the GUID up again.
    GamepadMapping_AddHardware(GamepadMapping_Parse((kPadGuid + ",Late,a:b3,").c_str()));
    m_fake.Unplug(kEvent3);
    Gamepad_Update();
    Connect(FakeEvdevPad("Pad", 0x1234, 0x5678));
    // The pointer from the first connection is used again: the slot keeps the same device object
    // when its pad goes and comes back.
    ASSERT_NE(device->Mapping(), nullptr);
    EXPECT_STREQ(device->Description(), "Late");
    Frame({EvdevEvent(EV_KEY, BTN_WEST, 1)});
    EXPECT_EQ(device->ButtonValue(0), 1.0f);
    EXPECT_EQ(m_log.Pump(), (Events{"gamepad discovered 3", "gamepad lost 3", "gamepad discovered 3"}));
}

TEST(GamepadDeviceTest, DeadZonesThresholdsAndAxisHalves) {
    GamepadDevice device(2, 2);
    device.SetCounts(2, 2, 1);
    const float buttons[] = {0.4f, 0.0f};
    const float axes[] = {0.6f, -0.1f};
    const int32_t hats[] = {5};
    device.Update(buttons, axes, hats);
    device.m_deadZone = 0.2f;
    // What lies beyond the dead zone is stretched to the full range: (0.6 - 0.2) / (1 - 0.2) =
    // 0.5. The other axis, at -0.1, lies inside the zone and reads 0.
    EXPECT_FLOAT_EQ(device.AxisValue(0), 0.5f);
    EXPECT_FLOAT_EQ(device.AxisValue(1), 0.0f);
    EXPECT_FLOAT_EQ(device.AxisValue(kGamepadAxisInverted + 0), -0.5f);
    EXPECT_FLOAT_EQ(device.AxisValue(7), 0.0f) << "an axis the pad lacks";
    EXPECT_FLOAT_EQ(device.AxisValue(kGamepadAxisButton + 0), 0.4f) << "a button read as an axis";
    // A dead zone of 1 would make the divisor 1 - 1 = 0, so the expected result is a plain 0.
    device.m_deadZone = 1.0f;
    EXPECT_FLOAT_EQ(device.AxisValue(0), 0.0f);
    device.m_deadZone = 0.0f;
    EXPECT_FLOAT_EQ(device.AxisValue(1), -0.1f);

    // Threshold 0.5: 0.4 -> 0.6 is pressed in that frame only; 0.6 -> 0.3 is released.
    EXPECT_FALSE(device.ButtonDown(0));
    const float pulled[] = {0.6f, 0.0f};
    // A null array leaves those values as they were, which is why the hat still reads 5 near the
    // end of the test.
    device.Update(pulled, nullptr, nullptr);
    EXPECT_TRUE(device.ButtonDown(0));
    EXPECT_TRUE(device.ButtonPressed(0));
    // The same values a second time move the press into the previous frame, so the button is still
    // down but no longer newly pressed.
    device.Update(pulled, nullptr, nullptr);
    EXPECT_FALSE(device.ButtonPressed(0));
    EXPECT_FALSE(device.ButtonReleased(0));
    const float let[] = {0.3f, 0.0f};
    device.Update(let, nullptr, nullptr);
    EXPECT_TRUE(device.ButtonReleased(0));

    // Axis halves used as buttons.
    const float stick[] = {-0.8f, 0.3f};
    // The dead zone is 0 by now, so the halves show the raw stick. Axis 0 at -0.8 gives 0.8 on its
    // negative half and 0 on its positive one. It stood at 0.6 before, where the negative half was
    // 0, so this frame counts as a press.
    device.Update(nullptr, stick, nullptr);
    EXPECT_FLOAT_EQ(device.ButtonValue(kGamepadAxisButton | kGamepadAxisButtonNegative | 0), 0.8f);
    EXPECT_FLOAT_EQ(device.ButtonValue(kGamepadAxisButton | 0), 0.0f);
    EXPECT_FLOAT_EQ(device.ButtonValue(kGamepadAxisButton | kGamepadAxisButtonIgnored | 1), 0.3f);
    EXPECT_TRUE(device.ButtonPressed(kGamepadAxisButton | kGamepadAxisButtonNegative | 0));
    EXPECT_FLOAT_EQ(device.ButtonValue(kGamepadAxisButton | 9), 0.0f);
    EXPECT_FLOAT_EQ(device.ButtonValue(-1), 0.0f);
    EXPECT_EQ(device.HatValue(0), 5);

    // Each motor's strength is held to 0..1: 1.5 becomes 1 and -2 becomes 0.
    device.SetVibration(1.5f, -2.0f);
    EXPECT_EQ(device.m_vibrationLeft, 1.0f);
    EXPECT_EQ(device.m_vibrationRight, 0.0f);
    RValue value;
    RValue_SetReal(&value, 1.0);
    EXPECT_FALSE(device.SetOption("rumble", &value)) << "no pad offers options";
    EXPECT_EQ(device.FindOption("rumble"), nullptr);
}

TEST(GamepadDeviceTest, ResizingKeepsValuesAndTheUpdateTakesThemIn) {
    GamepadDevice device(3, 1);
    const float first[] = {1.0f, 0.5f, 0.25f};
    device.SetCounts(3, 1, 0);
    device.Update(first, nullptr, nullptr);
    // No update follows, so button 1 must keep its 0.5 through the resize itself, while index 2,
    // which held 0.25, now lies outside the count and reads 0.
    device.SetCounts(2, 1, 0);
    EXPECT_EQ(device.ButtonCount(), 2);
    EXPECT_FLOAT_EQ(device.ButtonValue(1), 0.5f);
    EXPECT_FLOAT_EQ(device.ButtonValue(2), 0.0f) << "outside the count";
    // The text is cut to one less than the buffer size, which leaves room for the terminator.
    device.SetDescription(std::string(600, 'd').c_str());
    EXPECT_EQ(std::string(device.Description()), std::string(kGamepadDescriptionSize - 1, 'd'));
}

// An Xbox 360 pad as the kernel's driver describes it is mapped by the built-in lines (the
// game-controller library's list): its sticks read -1..1 from the centre and its buttons come in the
// standard order, where without a mapping a centred stick reads 0.5.
TEST_F(GamepadSlotsTest, ACommonPadIsMappedByTheBuiltInLines) {
    ASSERT_GT(GamepadMapping_ParseList(kGamepadLibraryDatabase, kGamepadLibraryDatabaseLength), 200);
    FakeEvdevDevice pad;
    pad.name = "Microsoft X-Box 360 pad";
    // The GUID holds these ids with the low byte first: vendor 0x045e appears as 5e04 and version
    // 0x0114 as 1401.
    pad.id = {BUS_USB, 0x045e, 0x028e, 0x0114};
    pad.keys = {BTN_A,      BTN_B,     BTN_X,    BTN_Y,      BTN_TL,    BTN_TR,
                BTN_SELECT, BTN_START, BTN_MODE, BTN_THUMBL, BTN_THUMBR};
    // The fields are value, minimum, maximum, fuzz, flat and resolution. The range is not
    // symmetric about 0, so a centred stick does not map to exactly 0 and is compared with a
    // tolerance.
    for (int axis : {ABS_X, ABS_Y, ABS_RX, ABS_RY}) pad.axes[axis] = {0, -32768, 32767, 16, 128, 0};
    for (int axis : {ABS_Z, ABS_RZ}) pad.axes[axis] = {0, 0, 255, 0, 0, 0};
    for (int axis : {ABS_HAT0X, ABS_HAT0Y}) pad.axes[axis] = {0, -1, 1, 0, 0, 0};
    GamepadDevice* device = Connect(pad);
    EXPECT_STREQ(device->GuidText(), "030000005e0400008e02000014010000");
    ASSERT_NE(device->Mapping(), nullptr) << m_console.Text();
    EXPECT_STREQ(device->Description(), "X360 Controller");

    // Raw numbers follow the event codes. BTN_START is raw 7, which the line calls start, in
    // standard slot 9. ABS_RX comes after X, Y and Z as raw axis 3, which is rightx in slot 2.
    Frame({EvdevEvent(EV_KEY, BTN_START, 1), EvdevEvent(EV_ABS, ABS_RX, 32767)});
    EXPECT_NEAR(device->AxisValue(0), 0.0f, 1e-3f) << "the left stick at rest";
    EXPECT_NEAR(device->AxisValue(2), 1.0f, 1e-3f) << "the right stick pushed right";
    EXPECT_EQ(device->ButtonValue(9), 1.0f) << "start";
    EXPECT_EQ(device->ButtonValue(0), 0.0f) << "a";
}

} // namespace gamepad_class_test
