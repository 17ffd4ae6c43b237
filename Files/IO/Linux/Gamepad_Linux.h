// The Linux gamepad backend: the event devices "/dev/input/event0" to "event31", one per gamepad slot.
// Each device is probed (is it a joystick, its GUID, its buttons, absolute axes with their calibration
// and hats) and then read without blocking. Every device access goes through g_GamepadDeviceCalls,
// whose runtime entries call the C library with the evdev requests; tests install a table of their own
// to describe devices. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct GamepadMapping;
class GamepadDevice;

// What the backend asks of a device. Each query returns what the matching ioctl would: -1 on failure.
struct GamepadDeviceId {
    uint16_t bustype, vendor, product, version;
};
struct GamepadAbsInfo {
    int32_t value, minimum, maximum, fuzz, flat, resolution;
};
struct GamepadDeviceCalls {
    // Opens the path read-only and non-blocking; the descriptor, or -1.
    int (*open)(const char* path);
    void (*close)(int fd);
    // The capability bits of event type evType (0 for the event types themselves) into size bytes.
    int (*getBits)(int fd, int evType, uint8_t* bits, size_t size);
    // The device name into size bytes (NUL-terminated when it fits).
    int (*getName)(int fd, char* name, size_t size);
    int (*getId)(int fd, GamepadDeviceId* id);
    int (*getAbsInfo)(int fd, int code, GamepadAbsInfo* info);
    // read(2): bytes read, 0, or -1 with errno.
    ssize_t (*read)(int fd, void* buffer, size_t size);
    bool (*pathExists)(const char* path);
};
extern GamepadDeviceCalls g_GamepadDeviceCalls;
// The runtime's entries (the C library and the evdev requests), which g_GamepadDeviceCalls starts as.
const GamepadDeviceCalls& GamepadDeviceCalls_Libc();

constexpr int32_t kGamepadRecordCount = 32;
constexpr int32_t kGamepadKeyCodes = 768;
constexpr int32_t kGamepadAbsCodes = 64;
constexpr int32_t kGamepadHatPairs = 4;
// Button slots a device can have: the counts and slot numbers are bytes, 255 meaning none.
constexpr int32_t kGamepadMaxButtons = 255;
constexpr uint8_t kGamepadNoSlot = 255;
// Bytes of one input event record on this platform, and records read in one block.
constexpr size_t kGamepadEventSize = 24;
constexpr int32_t kGamepadEventsPerRead = 32;

struct GamepadCalibration {
    int32_t used, lowEdge, highEdge, scale;
};

// The backend's record of one slot's device.
struct GamepadRecord {
    int fd = -1;
    char path[256] = {};               // "/dev/input/event%d" with the slot
    GamepadMapping* mapping = nullptr; // a hardware mapping, never freed here
    uint8_t guid[16] = {};
    char name[128] = {};
    bool isJoystick = false;
    uint8_t buttonCount = 0, axisCount = 0, hatCount = 0;
    uint8_t keyMap[kGamepadKeyCodes];
    uint8_t absMap[kGamepadAbsCodes];
    GamepadCalibration calibration[kGamepadAbsCodes] = {};
    int32_t hatX[kGamepadHatPairs] = {}, hatY[kGamepadHatPairs] = {};
    uint8_t rawButtons[kGamepadMaxButtons] = {};
    float rawAxes[kGamepadAbsCodes] = {};
    int32_t rawHats[kGamepadHatPairs] = {};
    bool axesRead = false;
    // The start of a record that a read cut short, completed by the next read.
    uint8_t partial[kGamepadEventSize] = {};
    size_t partialSize = 0;
};

// Prints "GAMEPAD: Initialising Ubuntu support\n", sets 32 slots, each with a new device (16 buttons, 4
// axes), and opens and probes each slot's device path.
void Gamepad_InitLinux();
// Destroys every slot's device, closes every open record and sets the slot count to 0.
void Gamepad_ShutdownLinux();
// The record of a slot; null outside 0..31.
GamepadRecord* Gamepad_GetRecord(int32_t slot);
// Opens the slot's path again and probes it when it opens; true when it opened.
bool Gamepad_ReopenDevice(int32_t slot);
// Closes the record's descriptor (when open) and forgets the probe.
void Gamepad_CloseRecord(GamepadRecord* record);
// The probe of an open record: capabilities, name, id, block list, GUID, buttons, axes, hats. Ends by
// giving the device the found counts and description and leaving it unconnected.
void Gamepad_ProbeDevice(GamepadRecord* record, GamepadDevice* device);
// Reads every pending event of the record (the first call, and SYN_DROPPED, re-read every axis).
void Gamepad_ReadEvents(GamepadRecord* record);
// The corrected value (-32768..32767) of raw value v of absolute axis code.
int32_t Gamepad_CorrectAxis(const GamepadRecord* record, int32_t code, int32_t v);

// Devices that announce joystick capabilities but are not pads, by (vendor, product); empty until
// pairs are confirmed. Whole vendors that also make pads are never listed.
struct GamepadBlockedDevice {
    uint16_t vendor, product;
};
extern const GamepadBlockedDevice* const kGamepadBlockedDevices;
extern const size_t kGamepadBlockedDeviceCount;
