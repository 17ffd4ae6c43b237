/*
 * Swaps the gamepad backend's device table for functions that serve described devices from memory.
 * The table holds plain function pointers, so they reach the object through s_current, and only
 * one FakeEvdev may live at a time. Opening a plugged path makes a pipe: the backend reads one end
 * while Write feeds the other. Capability queries go from descriptor to path to the device
 * description. ConnectionEventLog likewise hooks event delivery and turns gamepad events into
 * short strings.
 */
#include "support/FakeEvdev.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "Files/IO/AsyncRequest.h"
#include "Files/IO/IO_Events.h"
#include "Files/Support/Support_Data_Structures.h"
#include "support/AsyncMapReads.h"

FakeEvdev* FakeEvdev::s_current = nullptr;

FakeEvdev::FakeEvdev() : m_saved(g_GamepadDeviceCalls) {
    s_current = this;
    g_GamepadDeviceCalls = {DoOpen,  DoClose,      DoGetBits, DoGetName,
                            DoGetId, DoGetAbsInfo, DoRead,    DoPathExists};
}

FakeEvdev::~FakeEvdev() {
    // Closes both pipe ends of each descriptor that the backend has not closed itself.
    for (const auto& [fd, open] : m_open) {
        ::close(fd);
        ::close(open.writeEnd);
    }
    g_GamepadDeviceCalls = m_saved;
    s_current = nullptr;
}

void FakeEvdev::Plug(const std::string& path, const FakeEvdevDevice& device) {
    m_devices[path] = device;
}

void FakeEvdev::Unplug(const std::string& path) {
    // Open pipes are untouched, so queued records can still be read, but DeviceOf now finds
    // nothing and the bit, name, id and axis queries return -1.
    m_devices.erase(path);
}

void FakeEvdev::WriteBytes(const std::string& path, const std::string& bytes) {
    // A path opened twice has two separate pipes, and each gets its own copy of the bytes.
    for (const auto& [fd, open] : m_open) {
        if (open.path != path) continue;
        const ssize_t written = ::write(open.writeEnd, bytes.data(), bytes.size());
        (void)written;
    }
}

void FakeEvdev::Write(const std::string& path, const std::vector<input_event>& events) {
    // Records travel as raw bytes, so WriteBytes can send a piece of one to test partial reads.
    WriteBytes(
        path, std::string(reinterpret_cast<const char*>(events.data()), events.size() * sizeof(input_event)));
}

// Changes only what the next axis query reports; no event is written. An unknown path or axis is
// ignored.
void FakeEvdev::SetAxisValue(const std::string& path, int code, int32_t value) {
    auto device = m_devices.find(path);
    if (device == m_devices.end()) return;
    auto axis = device->second.axes.find(code);
    if (axis != device->second.axes.end()) axis->second.value = value;
}

int FakeEvdev::Opens(const std::string& path) const {
    auto found = m_opens.find(path);
    return found != m_opens.end() ? found->second : 0;
}

// Null when the descriptor was not opened here, or when its path has been unplugged since.
const FakeEvdevDevice* FakeEvdev::DeviceOf(int fd) const {
    auto open = m_open.find(fd);
    if (open == m_open.end()) return nullptr;
    auto device = m_devices.find(open->second.path);
    return device != m_devices.end() ? &device->second : nullptr;
}

int FakeEvdev::DoOpen(const char* path) {
    FakeEvdev* self = s_current;
    // Counted before the lookup, so failed attempts count as well.
    ++self->m_opens[path];
    if (self->m_devices.count(path) == 0) {
        errno = ENOENT;
        return -1;
    }
    int ends[2];
    // Non-blocking, so reading an empty pipe gives EAGAIN rather than hanging the test. The write
    // end stays open, as closing it would make reads report end of file.
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
    self->m_open[ends[0]] = {path, ends[1]};
    return ends[0];
}

void FakeEvdev::DoClose(int fd) {
    FakeEvdev* self = s_current;
    auto open = self->m_open.find(fd);
    if (open == self->m_open.end()) return;
    ::close(open->second.writeEnd);
    ::close(fd);
    self->m_open.erase(open);
}

int FakeEvdev::DoGetBits(int fd, int evType, uint8_t* bits, size_t size) {
    const FakeEvdevDevice* device = s_current->DeviceOf(fd);
    if (device == nullptr || device->bitsFail) return -1;
    memset(bits, 0, size);
    const auto set = [&](int bit) {
        // Bit n lives in byte n / 8 at position n % 8: BTN_SOUTH, 304, sets bit 0 of byte 38.
        // Codes beyond the caller's buffer are dropped.
        if (bit >= 0 && size_t(bit / 8) < size) bits[bit / 8] |= uint8_t(1u << (bit % 8));
    };
    // Type 0 asks which event types exist; the other branches list the codes within one type.
    if (evType == 0) {
        set(EV_SYN);
        if (!device->keys.empty()) set(EV_KEY);
        if (!device->axes.empty()) set(EV_ABS);
    } else if (evType == EV_KEY) {
        for (int code : device->keys) set(code);
    } else if (evType == EV_ABS) {
        for (const auto& [code, info] : device->axes) set(code);
    }
    return int(size);
}

int FakeEvdev::DoGetName(int fd, char* name, size_t size) {
    const FakeEvdevDevice* device = s_current->DeviceOf(fd);
    if (device == nullptr || device->nameFails || size == 0) return -1;
    // Leaves room for the terminator, which the returned length includes: "Pad" gives 4 in a large
    // buffer, and "Pa" with 3 in a buffer of 3.
    const size_t n = std::min(size - 1, device->name.size());
    memcpy(name, device->name.data(), n);
    name[n] = '\0';
    return int(n + 1);
}

int FakeEvdev::DoGetId(int fd, GamepadDeviceId* id) {
    const FakeEvdevDevice* device = s_current->DeviceOf(fd);
    if (device == nullptr || device->idFails) return -1;
    *id = device->id;
    return 0;
}

int FakeEvdev::DoGetAbsInfo(int fd, int code, GamepadAbsInfo* info) {
    const FakeEvdevDevice* device = s_current->DeviceOf(fd);
    if (device == nullptr) return -1;
    auto axis = device->axes.find(code);
    if (axis == device->axes.end()) return -1;
    *info = axis->second;
    return 0;
}

ssize_t FakeEvdev::DoRead(int fd, void* buffer, size_t size) {
    return ::read(fd, buffer, size);
}

bool FakeEvdev::DoPathExists(const char* path) {
    return s_current->m_devices.count(path) != 0;
}

input_event EvdevEvent(uint16_t type, uint16_t code, int32_t value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

std::vector<std::string>* ConnectionEventLog::s_seen = nullptr;

// The previous hook is saved before Record replaces it, and s_seen points the static Record at
// this object's list.
ConnectionEventLog::ConnectionEventLog() : m_savedRaise(g_IOEventCalls.raiseEventInPass) {
    s_seen = &m_seen;
    g_IOEventCalls.raiseEventInPass = Record;
    g_AsyncCalls.sequenceRoomEvent = nullptr;
}

ConnectionEventLog::~ConnectionEventLog() {
    g_IOEventCalls.raiseEventInPass = m_savedRaise;
    AsyncCalls_Reset();
    s_seen = nullptr;
}

std::vector<std::string> ConnectionEventLog::Pump() {
    // Cleared first, so each call returns only the events delivered during that call.
    m_seen.clear();
    Http_ProcessCompleted();
    return m_seen;
}

void ConnectionEventLog::Record(int64_t, int32_t, int32_t subtype) {
    if (s_seen == nullptr || subtype != ASYNC_EVENT_SYSTEM) return;
    // The event's details are in the shared async map, so they are copied out while the event is
    // being delivered.
    CDS_Map* map = DsMap_Get(g_AsyncLoadMap);
    if (map == nullptr) return;
    const double pad = AsyncMapNumber(map, "pad_index");
    // Other system events (the audio status at a game's start among them) carry no pad.
    if (std::isnan(pad)) return;
    // The cast drops the decimals: pad 1 ends the entry with "1", not "1.000000".
    s_seen->push_back(AsyncMapText(map, "event_type") + " " + std::to_string(int64_t(pad)));
}

FakeEvdevDevice FakeEvdevPad(const std::string& name, uint16_t vendor, uint16_t product) {
    FakeEvdevDevice pad;
    pad.name = name;
    pad.id = {BUS_USB, vendor, product, 0x0110};
    pad.keys = {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR};
    // The first three numbers are the current value, the minimum and the maximum.
    pad.axes[ABS_X] = {0, -32768, 32767, 0, 0, 0};
    pad.axes[ABS_Y] = {0, -32768, 32767, 0, 0, 0};
    pad.axes[ABS_Z] = {0, 0, 255, 0, 0, 0};
    pad.axes[ABS_HAT0X] = {0, -1, 1, 0, 0, 0};
    pad.axes[ABS_HAT0Y] = {0, -1, 1, 0, 0, 0};
    return pad;
}
