// The evdev gamepad backend: probing, GUIDs, the block list, axis calibration and event reading, on
// devices the fake describes, and the C library's entries on real files.
#include <linux/input.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/IO/Linux/Gamepad_Linux.h"
#include "support/CaptureStdout.h"
#include "support/FakeEvdev.h"
#include "support/RecordingConsoles.h"
#include "support/TempDir.h"

namespace gamepad_linux_test {

namespace {

const std::string kEvent0 = "/dev/input/event0";

// Each test drives one fake device at kEvent0, which the backend puts in slot 0. A test calls
// Start once per probe and then Read or Gamepad_ReadEvents on the record it returned. Tests that
// call Start again first shut the backend down themselves.
class GamepadLinuxTest : public ::testing::Test {
protected:
    // Hardware mappings outlive a single test, so they are dropped on both sides of it. A leftover
    // one could change the probe's "Unable to find mapping" line.
    void SetUp() override { GamepadMapping_FreeHardware(); }
    void TearDown() override {
        // The shutdown has to happen here, because m_fake is destroyed only after TearDown and the
        // backend still holds descriptors that came from it.
        Gamepad_ShutdownLinux();
        GamepadMapping_FreeHardware();
        m_log.Pump();
    }
    // Starts the backend with pad at event0 and returns its record; stdout is kept in m_stdout.
    GamepadRecord* Start(const FakeEvdevDevice& pad) {
        // The device must be plugged in before Gamepad_InitLinux, which does the probing. The
        // capture wraps only that call, so m_stdout holds nothing but the probe's own output.
        m_fake.Plug(kEvent0, pad);
        CaptureStdout out;
        Gamepad_InitLinux();
        m_stdout = out.Finish();
        return Gamepad_GetRecord(0);
    }
    // Reads what the record has pending.
    void Read(GamepadRecord* record, const std::vector<input_event>& events) {
        // One Gamepad_ReadEvents call has to take in everything written, because the tests check
        // the record straight afterwards.
        m_fake.Write(kEvent0, events);
        Gamepad_ReadEvents(record);
    }

    FakeEvdev m_fake;
    ConnectionEventLog m_log;
    RecordingSlot m_console{g_MainConsole};
    std::string m_stdout;
};

} // namespace

TEST_F(GamepadLinuxTest, TheProbePrintsItsLinesAndNumbersButtonsFromTheJoystickCodesFirst) {
    FakeEvdevDevice pad;
    pad.name = "Test Pad";
    pad.id = {BUS_USB, 0x045e, 0x028e, 0x0110};
    // The probe walks up from the joystick codes to 0x2fe and then goes back to the low codes. So
    // 0x130, 0x2c0 and 0x2fe get slots 0, 1 and 2, KEY_ESC (code 1) gets slot 3, and 0x2ff gets
    // none.
    pad.keys = {KEY_ESC, BTN_SOUTH, BTN_TRIGGER_HAPPY1, 0x2fe, 0x2ff};
    // The values are in the order of input_absinfo: value, minimum, maximum, fuzz, flat,
    // resolution. The probe prints the first five.
    pad.axes[ABS_X] = {5, -32768, 32767, 16, 128, 0};
    // The two hat axes form hat 0 and take no axis slots, so only ABS_X and ABS_RZ count and
    // axisCount is 2.
    pad.axes[ABS_HAT0X] = {0, -1, 1, 0, 0, 0};
    pad.axes[ABS_HAT0Y] = {0, -1, 1, 0, 0, 0};
    pad.axes[ABS_RZ] = {0, 0, 255, 0, 0, 0};
    GamepadRecord* record = Start(pad);

    // Bus and version are printed in decimal (0x0110 is 272), vendor and product in hexadecimal.
    EXPECT_EQ(m_stdout,
              "Joystick: Test Pad, bustype = 3, vendor = 0x045e, product = 0x028e, version = 272\n");
    // In the GUID each 16-bit id stands low byte first, followed by two zero bytes: vendor 0x045e
    // becomes 5e040000 and version 0x0110 becomes 10010000. The descriptor is taken from the
    // record because its number is not fixed.
    EXPECT_EQ(m_console.Text(), "GAMEPAD: Initialising Ubuntu support\n"
                                "Attempting to set gamepadcount to 32\n"
                                "GAMEPAD: Enumerating " +
                                    std::to_string(record->fd) +
                                    "\n"
                                    "looks like a joystick with guid : 030000005e0400008e02000010010000\n"
                                    "Unable to find mapping for device \"Test Pad\"\n"
                                    "Joystick has button: 0x130\n"
                                    "Joystick has button: 0x2c0\n"
                                    "Joystick has button: 0x2fe\n"
                                    "Joystick has button: 0x1\n"
                                    "Joystick has absolute axis: 0x00\n"
                                    "Values = { 5, -32768, 32767, 16, 128 }\n"
                                    "Joystick has absolute axis: 0x05\n"
                                    "Values = { 0, 0, 255, 0, 0 }\n"
                                    "Joystick has hat 0\n");
    EXPECT_TRUE(record->isJoystick);
    EXPECT_EQ(record->buttonCount, 4);
    EXPECT_EQ(record->keyMap[BTN_SOUTH], 0);
    EXPECT_EQ(record->keyMap[KEY_ESC], 3);
    EXPECT_EQ(record->keyMap[0x2ff], kGamepadNoSlot) << "0x2ff is past the last code probed";
    EXPECT_EQ(record->axisCount, 2);
    EXPECT_EQ(record->hatCount, 1);
    GamepadDevice* device = Gamepad_GetDevice(0);
    EXPECT_EQ(device->ButtonCount(), 4);
    EXPECT_EQ(device->AxisCount(), 2);
    EXPECT_STREQ(device->Description(), "Test Pad");
    EXPECT_FALSE(device->IsConnected());
    EXPECT_EQ(m_log.Pump(), std::vector<std::string>{}) << "the probe alone connects nothing";
}

TEST_F(GamepadLinuxTest, GuidsTakeTheIdsOrElseTheNamesFirstTwelveBytes) {
    // The bus comes first in each GUID. With vendor and product set, the ids follow. With product
    // 0 the name's bytes follow instead, even when a vendor is given, as the "Pad" row shows.
    // "Generic USB Joystick" is cut after twelve bytes, the last being the blank 0x20, and "Pad"
    // is filled up with zeros.
    const struct {
        const char* name;
        GamepadDeviceId id;
        const char* guid;
    } cases[] = {
        {"With Ids", {BUS_USB, 0x054c, 0x09cc, 0x8111}, "030000004c050000cc09000011810000"},
        {"Generic USB Joystick",
         {BUS_USB, 0, 0, 0x0100},
         "0300000047656e6572696320555342"
         "20"},
        {"Pad", {BUS_BLUETOOTH, 0x1234, 0, 0}, "05000000506164000000000000000000"},
    };
    for (const auto& c : cases) {
        FakeEvdevDevice pad = FakeEvdevPad(c.name, 0, 0);
        pad.id = c.id;
        GamepadRecord* record = Start(pad);
        EXPECT_TRUE(record->isJoystick) << c.name;
        EXPECT_EQ(GamepadMapping_GuidText(record->guid), c.guid) << c.name;
        // Each row needs a new probe of the same path, so the backend is shut down before the next
        // Start.
        Gamepad_ShutdownLinux();
    }
}

TEST_F(GamepadLinuxTest, DevicesThatAreNoPadsStayOpenButAreNotJoysticks) {
    const struct {
        const char* what;
        // Each change is applied to a pad that would otherwise pass, so a row fails the probe for
        // its own reason alone. The lambdas capture nothing and therefore convert to plain
        // function pointers.
        void (*change)(FakeEvdevDevice&);
        const char* message;
    } cases[] = {
        {"vendor 0x0531", [](FakeEvdevDevice& d) { d.id.vendor = 0x0531; },
         "!!!!!Hmmmm we don't think this is a joystick!!!!!\n"},
        {"blocked guid 1",
         [](FakeEvdevDevice& d) {
             d.id = {BUS_USB, 0x057e, 0x200e, 0x0111};
         },
         "!!!!!Hmmmm we don't think this is a joystick!!!!!\n"},
        {"blocked guid 2",
         [](FakeEvdevDevice& d) {
             d.id = {BUS_USB, 0x057e, 0x200e, 0x1111};
         },
         "!!!!!Hmmmm we don't think this is a joystick!!!!!\n"},
        {"blocked guid 3",
         [](FakeEvdevDevice& d) {
             d.id = {BUS_USB, 0x057e, 0x2009, 0x0111};
         },
         "!!!!!Hmmmm we don't think this is a joystick!!!!!\n"},
        {"no x axis", [](FakeEvdevDevice& d) { d.axes.erase(ABS_X); },
         "Joystick needs to have at least 1 axis\n"},
        {"no keys", [](FakeEvdevDevice& d) { d.keys.clear(); }, "Joystick needs to have at least 1 axis\n"},
        {"no bits", [](FakeEvdevDevice& d) { d.bitsFail = true; },
         "Something not big enough 1 : nEVBIT=-1, nKEYBIT=-1, nABSBIT=-1\n"},
    };
    for (const auto& c : cases) {
        FakeEvdevDevice pad = FakeEvdevPad("Thing", 0x045e, 0x028e);
        c.change(pad);
        // Clearing the console limits the searches below to the output of this row's probe.
        m_console.Clear();
        GamepadRecord* record = Start(pad);
        // The count is taken after Start, which opens the device itself. Any increase during the
        // updates below would be a second open.
        const int opens = m_fake.Opens(kEvent0);
        EXPECT_NE(m_console.Text().find(c.message), std::string::npos) << c.what << ": " << m_console.Text();
        EXPECT_EQ(m_console.Text().find("looks like a joystick"), std::string::npos) << c.what;
        EXPECT_FALSE(record->isJoystick) << c.what;
        EXPECT_GE(record->fd, 0) << c.what << ": stays open";
        for (int32_t frame = 0; frame < 40; ++frame) Gamepad_Update();
        EXPECT_EQ(m_fake.Opens(kEvent0), opens) << c.what << ": not reopened while its path exists";
        EXPECT_FALSE(Gamepad_GetDevice(0)->IsConnected()) << c.what;
        Gamepad_ShutdownLinux();
        m_fake.Unplug(kEvent0);
    }
    // Another version of the same pad is not blocked, nor is a maker of mice that also makes pads.
    for (GamepadDeviceId id :
         {GamepadDeviceId{BUS_USB, 0x057e, 0x200e, 0x0112}, GamepadDeviceId{BUS_USB, 0x046d, 0xc216, 1}}) {
        FakeEvdevDevice pad = FakeEvdevPad("Pad", 0, 0);
        // Version 0x0112 passes although 0x0111 and 0x1111 of the same vendor and product are
        // refused, so the block list has to match on the version too.
        pad.id = id;
        EXPECT_TRUE(Start(pad)->isJoystick) << id.vendor;
        Gamepad_ShutdownLinux();
    }
}

TEST_F(GamepadLinuxTest, AxesAreCorrectedThroughTheirCalibration) {
    const struct {
        // The expected values follow (raw - minimum) * 65535 / (maximum - minimum) - 32768,
        // clamped to 16 bits. For 0..255, raw 127 gives 127 * 257 - 32768 = -129. Values within
        // flat of the centre become 0, and beyond it flat is taken off, so with flat 15 raw -16
        // gives -1 and raw -17 gives -2.
        int32_t minimum, maximum, flat, raw, corrected;
    } cases[] = {
        {0, 255, 0, 0, -32768},
        {0, 255, 0, 255, 32767},
        {0, 255, 0, 127, -129},
        {-32768, 32767, 15, -15, 0},
        {-32768, 32767, 15, 14, 0},
        {-32768, 32767, 15, -16, -1},
        {-32768, 32767, 15, 15, 0},
        {-32768, 32767, 15, -17, -2},
        {-32768, 32767, 0, 32767, 32767},
        {-32768, 32767, 0, -32768, -32768},
        // Values far past a small range: the product needs 64 bits before the clamp.
        {0, 3, 0, 40, 32767},
        {0, 1, 0, -100, -32768},
        {0, 1, 0, 100, 32767},
        // Without a range the raw value is only clamped.
        {7, 7, 0, 40000, 32767},
        {7, 7, 0, -3, -3},
    };
    for (const auto& c : cases) {
        FakeEvdevDevice pad = FakeEvdevPad("Cal", 1, 1);
        pad.axes[ABS_X] = {0, c.minimum, c.maximum, 0, c.flat, 0};
        GamepadRecord* record = Start(pad);
        // Gamepad_CorrectAxis is called directly, so the integer result is checked before event
        // reading turns it into a float.
        EXPECT_EQ(Gamepad_CorrectAxis(record, ABS_X, c.raw), c.corrected)
            << c.minimum << ".." << c.maximum << " flat " << c.flat << " raw " << c.raw;
        Gamepad_ShutdownLinux();
    }
}

TEST_F(GamepadLinuxTest, EventsSetButtonsAxesAndHats) {
    GamepadRecord* record = Start(FakeEvdevPad("Pad", 0x045e, 0x028e));
    Gamepad_ReadEvents(record); // the first read takes the axes as they are
    // A trigger runs from 0 to 255 and rests at 0, which is corrected to -32768 and then divided
    // by 32768.
    EXPECT_FLOAT_EQ(record->rawAxes[2], -1.0f) << "a trigger at rest";

    // ABS_Z at 255 is corrected to 32767, so a full trigger ends just below 1. The hat bits are up
    // 1, right 2, down 4 and left 8, so X 1 with Y -1 gives 2 + 1 = 3.
    Read(record, {EvdevEvent(EV_KEY, BTN_EAST, 1), EvdevEvent(EV_ABS, ABS_Z, 255),
                  EvdevEvent(EV_ABS, ABS_X, -16384), EvdevEvent(EV_ABS, ABS_HAT0X, 1),
                  EvdevEvent(EV_ABS, ABS_HAT0Y, -1), EvdevEvent(EV_SYN, SYN_REPORT, 0)});
    EXPECT_EQ(record->rawButtons[1], 1);
    EXPECT_FLOAT_EQ(record->rawAxes[2], 32767.0f / 32768.0f);
    EXPECT_FLOAT_EQ(record->rawAxes[0], -0.5f);
    EXPECT_EQ(record->rawHats[0], 3) << "up-right";

    const struct {
        uint16_t code;
        int32_t value;
        // The rows depend on their order, since each changes one hat axis and keeps the other.
        // From 3, X 0 leaves up (1), Y 0 leaves nothing, X -1 gives left (8), Y 1 adds down (12),
        // and X 0 leaves down (4).
        int32_t mask;
    } hats[] = {
        {ABS_HAT0X, 0, 1}, {ABS_HAT0Y, 0, 0}, {ABS_HAT0X, -1, 8}, {ABS_HAT0Y, 1, 12}, {ABS_HAT0X, 0, 4}};
    for (const auto& h : hats) {
        Read(record, {EvdevEvent(EV_ABS, h.code, h.value)});
        EXPECT_EQ(record->rawHats[0], h.mask) << h.code << " " << h.value;
    }

    // Codes beyond the maps or the hats a device has change nothing.
    const GamepadRecord before = *record;
    // 0x300 and 64 are the first codes past KEY_MAX and ABS_MAX. ABS_HAT3X and KEY_A are within
    // range, but this pad does not have them.
    Read(record,
         {EvdevEvent(EV_KEY, 0x300, 1), EvdevEvent(EV_KEY, 0xffff, 1), EvdevEvent(EV_ABS, 64, 5),
          EvdevEvent(EV_ABS, 0xffff, 5), EvdevEvent(EV_ABS, ABS_HAT3X, 1), EvdevEvent(EV_KEY, KEY_A, 1)});
    // Whole arrays are compared, so a stray write to any slot shows up and not just one to the
    // slots used above.
    EXPECT_EQ(memcmp(before.rawButtons, record->rawButtons, sizeof before.rawButtons), 0);
    EXPECT_EQ(memcmp(before.rawAxes, record->rawAxes, sizeof before.rawAxes), 0);
    EXPECT_EQ(memcmp(before.rawHats, record->rawHats, sizeof before.rawHats), 0);
}

TEST_F(GamepadLinuxTest, ReadsCutMidRecordHandleWholeRecordsAndKeepTheRest) {
    GamepadRecord* record = Start(FakeEvdevPad("Pad", 0x045e, 0x028e));
    Gamepad_ReadEvents(record);
    const input_event press = EvdevEvent(EV_KEY, BTN_SOUTH, 1);
    const std::string bytes(reinterpret_cast<const char*>(&press), sizeof press);
    // The cut falls inside the record. The ten bytes must be kept until the rest arrives, or every
    // later record would be read from the wrong offset.
    m_fake.WriteBytes(kEvent0, bytes.substr(0, 10));
    Gamepad_ReadEvents(record);
    EXPECT_EQ(record->rawButtons[0], 0) << "half a record";
    m_fake.WriteBytes(kEvent0, bytes.substr(10));
    Gamepad_ReadEvents(record);
    EXPECT_EQ(record->rawButtons[0], 1) << "completed by the next read";

    // More than one block of records at once: all are read in the same frame.
    std::vector<input_event> many;
    // The last BTN_NORTH value is (3 * kGamepadEventsPerRead - 1) % 2, which is 1 only while
    // kGamepadEventsPerRead is even. The BTN_WEST press after it lies beyond the third full block,
    // so reading must go on past that point.
    for (int32_t i = 0; i < kGamepadEventsPerRead * 3; ++i)
        many.push_back(EvdevEvent(EV_KEY, BTN_NORTH, i % 2));
    many.push_back(EvdevEvent(EV_KEY, BTN_WEST, 1));
    Read(record, many);
    EXPECT_EQ(record->rawButtons[2], 1);
    EXPECT_EQ(record->rawButtons[3], 1);
}

TEST_F(GamepadLinuxTest, DroppedEventsReReadTheAxes) {
    GamepadRecord* record = Start(FakeEvdevPad("Pad", 0x045e, 0x028e));
    // The value changes on the device without an event, so the 0.5 below can only come from the
    // first read querying the axes.
    m_fake.SetAxisValue(kEvent0, ABS_Y, 16384);
    m_console.Clear();
    Gamepad_ReadEvents(record);
    EXPECT_FLOAT_EQ(record->rawAxes[1], 0.5f);
    // The printed values are the corrected ones: the third axis is the trigger, whose raw 0 shows
    // as -32768.
    EXPECT_EQ(m_console.Text(), "Joystick : Re-read Axis 0 (0) val= 0\n"
                                "Joystick : Re-read Axis 0 (1) val= 16384\n"
                                "Joystick : Re-read Axis 0 (2) val= -32768\n");
    m_fake.SetAxisValue(kEvent0, ABS_Y, -32768);
    Gamepad_ReadEvents(record);
    EXPECT_FLOAT_EQ(record->rawAxes[1], 0.5f) << "read once, then only events";
    m_console.Clear();
    // SYN_DROPPED is the kernel's sign that events were lost, so the backend has to ask for the
    // axis values again. That is how the -32768 set earlier finally arrives.
    Read(record, {EvdevEvent(EV_SYN, SYN_DROPPED, 0)});
    EXPECT_EQ(m_console.Text().rfind("Event SYN_DROPPED detected", 0), 0u) << m_console.Text();
    EXPECT_FLOAT_EQ(record->rawAxes[1], -1.0f);
}

TEST_F(GamepadLinuxTest, DevicesWithMoreKeysThanButtonSlotsKeepTheFirst255) {
    FakeEvdevDevice pad = FakeEvdevPad("Keyboard-like", 0x1111, 0x2222);
    pad.keys.clear();
    // Codes 1 to 0x2fe are present. From BTN_JOYSTICK (0x120) up that makes 479, more than the 255
    // slots, so the slots run out before the scan gets back to the low codes.
    for (int code = 1; code < KEY_MAX; ++code) pad.keys.push_back(code);
    GamepadRecord* record = Start(pad);
    EXPECT_EQ(record->buttonCount, kGamepadMaxButtons);
    EXPECT_EQ(record->keyMap[BTN_JOYSTICK], 0);
    EXPECT_EQ(record->keyMap[BTN_JOYSTICK + 254], 254);
    EXPECT_EQ(record->keyMap[BTN_JOYSTICK + 255], kGamepadNoSlot) << "past the 255th present code";
    EXPECT_EQ(record->keyMap[KEY_MAX - 1], kGamepadNoSlot);
    EXPECT_EQ(record->keyMap[1], kGamepadNoSlot);
    Read(record, {EvdevEvent(EV_KEY, 1, 1), EvdevEvent(EV_KEY, KEY_MAX - 1, 1),
                  EvdevEvent(EV_KEY, BTN_JOYSTICK + 254, 1)});
    EXPECT_EQ(record->rawButtons[254], 1);
    int32_t pressed = 0;
    // The sum over all slots shows that the presses of the two codes without a slot set no button;
    // only slot 254 is down.
    for (uint8_t b : record->rawButtons) pressed += b;
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(Gamepad_GetDevice(0)->ButtonCount(), kGamepadMaxButtons);
}

// This test uses no fixture and therefore no fake. The first assertion makes sure that the real
// entries are in place before any path is opened.
TEST(GamepadLinuxLibcTest, MissingFilesStayClosedAndRegularFilesFailTheProbe) {
    ASSERT_EQ(g_GamepadDeviceCalls.open, GamepadDeviceCalls_Libc().open)
        << "the runtime's entries are installed";
    TempDir dir;
    const std::string file = dir.File("not-a-device");
    WriteWholeFile(file, "plain bytes");
    RecordingSlot console{g_MainConsole};
    // Slot 0 is built by hand, because Gamepad_InitLinux would go looking for the machine's own
    // input devices.
    Gamepad_SetSlotCount(1);
    Gamepad_SetDevice(0, new GamepadDevice(16, 4));
    GamepadRecord* record = Gamepad_GetRecord(0);

    snprintf(record->path, sizeof record->path, "%s", dir.File("missing").c_str());
    // snprintf cuts a path that is too long, and a cut path would also fail to open. The length
    // check makes sure the failure really comes from the missing file.
    ASSERT_LT(dir.File("missing").size(), sizeof record->path) << "the temporary path fits the record";
    EXPECT_FALSE(Gamepad_ReopenDevice(0));
    EXPECT_EQ(record->fd, -1);

    ASSERT_LT(file.size(), sizeof record->path);
    snprintf(record->path, sizeof record->path, "%s", file.c_str());
    console.Clear();
    // Reopening reports whether the file could be opened, not whether it is a pad. A regular file
    // opens, but its evdev queries return -1, so the descriptor stays and isJoystick is false.
    EXPECT_TRUE(Gamepad_ReopenDevice(0));
    EXPECT_GE(record->fd, 0);
    EXPECT_FALSE(record->isJoystick);
    EXPECT_EQ(console.Text(), "GAMEPAD: Enumerating " + std::to_string(record->fd) +
                                  "\nSomething not big enough 1 : nEVBIT=-1, nKEYBIT=-1, nABSBIT=-1\n");
    EXPECT_TRUE(g_GamepadDeviceCalls.pathExists(record->path));
    Gamepad_ShutdownLinux();
    // The record is read after the slot count has dropped to 0, so its storage has to outlive the
    // slot.
    EXPECT_EQ(record->fd, -1);
    EXPECT_EQ(Gamepad_GetSlotCount(), 0);
}

} // namespace gamepad_linux_test
