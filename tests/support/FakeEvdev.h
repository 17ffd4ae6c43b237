// Event devices for the gamepad backend without hardware: while the object lives it is the backend's
// device table (g_GamepadDeviceCalls). A test describes devices (name, id, key and absolute-axis codes
// with their information), plugs and unplugs them by path, and writes input event records to them. An
// opened device is the read end of a real non-blocking pipe, so empty reads (EAGAIN), short reads and
// partial records behave as the backend meets them on a device.
#pragma once

#include <linux/input.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Files/IO/Linux/Gamepad_Linux.h"

struct FakeEvdevDevice {
    std::string name;
    GamepadDeviceId id{};
    std::vector<int> keys;              // EV_KEY codes present
    std::map<int, GamepadAbsInfo> axes; // EV_ABS codes present, with their information
    bool bitsFail = false;              // every EVIOCGBIT request fails
    bool nameFails = false, idFails = false;
};

class FakeEvdev {
public:
    FakeEvdev();
    ~FakeEvdev();
    FakeEvdev(const FakeEvdev&) = delete;
    FakeEvdev& operator=(const FakeEvdev&) = delete;

    // The device at path (replacing one there); it exists for pathExists from now on.
    void Plug(const std::string& path, const FakeEvdevDevice& device);
    // The path goes; descriptors already open stay readable until closed.
    void Unplug(const std::string& path);
    // Writes records (or raw bytes) to every open descriptor of path.
    void Write(const std::string& path, const std::vector<input_event>& events);
    void WriteBytes(const std::string& path, const std::string& bytes);
    // Changes the current value the axis information of path reports.
    void SetAxisValue(const std::string& path, int code, int32_t value);
    // How many times opening path was tried, and how many descriptors are open now (all paths).
    int Opens(const std::string& path) const;
    int OpenDescriptors() const { return int(m_open.size()); }

private:
    struct Open {
        std::string path;
        int writeEnd;
    };
    static FakeEvdev* s_current;
    static int DoOpen(const char* path);
    static void DoClose(int fd);
    static int DoGetBits(int fd, int evType, uint8_t* bits, size_t size);
    static int DoGetName(int fd, char* name, size_t size);
    static int DoGetId(int fd, GamepadDeviceId* id);
    static int DoGetAbsInfo(int fd, int code, GamepadAbsInfo* info);
    static ssize_t DoRead(int fd, void* buffer, size_t size);
    static bool DoPathExists(const char* path);
    const FakeEvdevDevice* DeviceOf(int fd) const;

    GamepadDeviceCalls m_saved;
    std::map<std::string, FakeEvdevDevice> m_devices;
    std::map<int, Open> m_open;
    std::map<std::string, int> m_opens;
};

// A USB pad: buttons BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR (button slots 0..5),
// sticks ABS_X and ABS_Y on -32768..32767 and a trigger ABS_Z on 0..255 (axis slots 0..2), all with
// flat 0 and at value 0, and hat 0.
FakeEvdevDevice FakeEvdevPad(const std::string& name, uint16_t vendor, uint16_t product);
// One event record.
input_event EvdevEvent(uint16_t type, uint16_t code, int32_t value);

// Records the Async System events (subtype 75) that the pump delivers, as "<event_type> <pad_index>",
// while the object lives; the event hooks come back afterwards. Events posted before it was made and not
// delivered yet are delivered (and recorded) by the first Pump.
class ConnectionEventLog {
public:
    ConnectionEventLog();
    ~ConnectionEventLog();
    ConnectionEventLog(const ConnectionEventLog&) = delete;
    ConnectionEventLog& operator=(const ConnectionEventLog&) = delete;
    // Delivers every complete request and returns what reached the System event.
    std::vector<std::string> Pump();

private:
    static void Record(int64_t pass, int32_t type, int32_t subtype);
    static std::vector<std::string>* s_seen;
    std::vector<std::string> m_seen;
    void (*m_savedRaise)(int64_t, int32_t, int32_t);
};
