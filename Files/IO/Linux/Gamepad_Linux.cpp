/*
 * Opens the event devices of a fixed set of slots, decides which of them are pads, and turns their
 * event streams into raw button, axis and hat values kept in s_records. Gamepad_InitLinux gives
 * each slot a path and opens it; a successful open leads to a probe, which builds the code-to-slot
 * maps and calibration that Gamepad_ReadEvents then relies on. Closing or probing a record resets
 * those maps, so slot numbers hold only until then. The probe and the reader reach the device
 * through the replaceable table g_GamepadDeviceCalls.
 */
#include "Files/IO/Linux/Gamepad_Linux.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"

// The reader cuts the byte stream at multiples of kGamepadEventSize and copies sizeof e from each
// piece, so the two sizes have to be equal.
static_assert(sizeof(struct input_event) == kGamepadEventSize, "one event record as the kernel writes it");
static_assert(KEY_MAX < kGamepadKeyCodes && ABS_MAX < kGamepadAbsCodes, "the maps cover every code");

namespace {

// ---- The C library's entries ----

int LibcOpen(const char* path) {
    // O_NONBLOCK lets the loop in Gamepad_ReadEvents end when the queue is empty instead of
    // waiting for the next event. O_CLOEXEC keeps the descriptor out of programs started by exec.
    return ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}
void LibcClose(int fd) {
    ::close(fd);
}
int LibcGetBits(int fd, int evType, uint8_t* bits, size_t size) {
    return ioctl(fd, EVIOCGBIT(evType, size), bits);
}
int LibcGetName(int fd, char* name, size_t size) {
    return ioctl(fd, EVIOCGNAME(size), name);
}
int LibcGetId(int fd, GamepadDeviceId* id) {
    struct input_id raw {};
    const int result = ioctl(fd, EVIOCGID, &raw);
    *id = {raw.bustype, raw.vendor, raw.product, raw.version};
    return result;
}
int LibcGetAbsInfo(int fd, int code, GamepadAbsInfo* info) {
    struct input_absinfo raw {};
    const int result = ioctl(fd, EVIOCGABS(code), &raw);
    *info = {raw.value, raw.minimum, raw.maximum, raw.fuzz, raw.flat, raw.resolution};
    return result;
}
ssize_t LibcRead(int fd, void* buffer, size_t size) {
    return ::read(fd, buffer, size);
}
bool LibcPathExists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// The entries are matched by position, so their order must be that of the members of
// GamepadDeviceCalls.
constexpr GamepadDeviceCalls kLibcCalls = {LibcOpen,  LibcClose,      LibcGetBits, LibcGetName,
                                           LibcGetId, LibcGetAbsInfo, LibcRead,    LibcPathExists};

// ---- Probe ----

// Hat direction of (x, y), each 0 negative, 1 centred, 2 positive, indexed y * 3 + x.
constexpr int32_t kHatTable[9] = {9, 1, 3, 8, 0, 2, 12, 4, 6};
constexpr int32_t kHatFirstCode = ABS_HAT0X;
constexpr int32_t kHatLastCode = ABS_HAT3Y;
constexpr uint16_t kBlockedVendor = 0x0531;
// Devices of a maker of pads that report the joystick capabilities of a pad without being one.
constexpr uint8_t kBlockedGuids[][16] = {
    {0x03, 0, 0, 0, 0x7e, 0x05, 0, 0, 0x0e, 0x20, 0, 0, 0x11, 0x01, 0, 0},
    {0x03, 0, 0, 0, 0x7e, 0x05, 0, 0, 0x0e, 0x20, 0, 0, 0x11, 0x11, 0, 0},
    {0x03, 0, 0, 0, 0x7e, 0x05, 0, 0, 0x09, 0x20, 0, 0, 0x11, 0x01, 0, 0},
};

GamepadRecord s_records[kGamepadRecordCount];

// Code 0x130, which is 304, is bit 0 of byte 38.
bool TestBit(const uint8_t* bits, int32_t bit) {
    return (bits[bit / 8] & (1u << (bit % 8))) != 0;
}

bool IsBlocked(const GamepadDeviceId& id) {
    if (id.vendor == kBlockedVendor) return true;
    for (size_t i = 0; i < kGamepadBlockedDeviceCount; ++i) {
        if (kGamepadBlockedDevices[i].vendor == id.vendor && kGamepadBlockedDevices[i].product == id.product)
            return true;
    }
    return false;
}

void PutWord(uint8_t* at, uint16_t word) {
    at[0] = uint8_t(word & 0xFF);
    at[1] = uint8_t(word >> 8);
    at[2] = at[3] = 0;
}

// Lays out four little-endian words: bus, vendor, product, version. When vendor or product is 0,
// up to twelve bytes of the name take the place of the last three words, so a device called Pad
// gets 50 61 64 at byte 4 and zeros after it. The blocked list and the mapping lookup both depend
// on this layout.
void MakeGuid(uint8_t guid[16], const GamepadDeviceId& id, const char* name) {
    memset(guid, 0, 16);
    PutWord(guid, id.bustype);
    if (id.vendor != 0 && id.product != 0) {
        PutWord(guid + 4, id.vendor);
        PutWord(guid + 8, id.product);
        PutWord(guid + 12, id.version);
    } else {
        memcpy(guid + 4, name, strnlen(name, 12));
    }
}

void ResetProbe(GamepadRecord* record) {
    record->mapping = nullptr;
    record->isJoystick = false;
    record->buttonCount = record->axisCount = record->hatCount = 0;
    // Lookups test slot < count and do not compare with this value, so it must not be smaller than
    // a count can get.
    memset(record->keyMap, kGamepadNoSlot, sizeof record->keyMap);
    memset(record->absMap, kGamepadNoSlot, sizeof record->absMap);
    memset(record->calibration, 0, sizeof record->calibration);
    memset(record->rawButtons, 0, sizeof record->rawButtons);
    memset(record->rawAxes, 0, sizeof record->rawAxes);
    memset(record->rawHats, 0, sizeof record->rawHats);
    // 1 is the centred position; two of them index kHatTable at 1 * 3 + 1 = 4, which holds 0, no
    // direction.
    for (int32_t h = 0; h < kGamepadHatPairs; ++h) record->hatX[h] = record->hatY[h] = 1;
    record->axesRead = false;
    // Bytes left from an earlier stream would shift the event boundaries of the next one.
    record->partialSize = 0;
}

// Whether the device is a pad; fills the GUID and name. Prints each refusal.
bool Identify(GamepadRecord* record, uint8_t* keyBits, size_t keySize, uint8_t* absBits, size_t absSize) {
    const int fd = record->fd;
    uint8_t typeBits[EV_MAX / 8 + 1] = {};
    // Type 0 asks which event types the device has. The key and axis bits land in the caller's
    // arrays, which Gamepad_ProbeDevice goes through again once the device is accepted.
    const int nEv = g_GamepadDeviceCalls.getBits(fd, 0, typeBits, sizeof typeBits);
    const int nKey = g_GamepadDeviceCalls.getBits(fd, EV_KEY, keyBits, keySize);
    const int nAbs = g_GamepadDeviceCalls.getBits(fd, EV_ABS, absBits, absSize);
    if (nEv < 0 || nKey < 0 || nAbs < 0) {
        g_MainConsole->Output("Something not big enough 1 : nEVBIT=%d, nKEYBIT=%d, nABSBIT=%d\n", nEv, nKey,
                              nAbs);
        return false;
    }
    if (!TestBit(typeBits, EV_KEY) || !TestBit(typeBits, EV_ABS) || !TestBit(absBits, ABS_X)) {
        g_MainConsole->Output("Joystick needs to have at least 1 axis\n");
        return false;
    }
    char name[sizeof record->name] = {};
    // A failed name or id query is no refusal: the probe goes on, and a zeroed id makes MakeGuid
    // build the GUID from the name. The size passed leaves the last byte for the closing 0.
    if (g_GamepadDeviceCalls.getName(fd, name, sizeof name - 1) < 0) g_MainConsole->Output("Nae name\n");
    name[sizeof name - 1] = '\0';
    GamepadDeviceId id{};
    if (g_GamepadDeviceCalls.getId(fd, &id) < 0) {
        g_MainConsole->Output("no EBIOCGID\n");
        id = {};
    }
    bool accepted = !IsBlocked(id);
    if (accepted) {
        printf("Joystick: %s, bustype = %d, vendor = 0x%.4x, product = 0x%.4x, version = %d\n", name,
               id.bustype, id.vendor, id.product, id.version);
        fflush(stdout);
        MakeGuid(record->guid, id, name);
        for (const auto& blocked : kBlockedGuids) {
            if (memcmp(blocked, record->guid, 16) == 0) accepted = false;
        }
    }
    if (!accepted) {
        g_MainConsole->Output("!!!!!Hmmmm we don't think this is a joystick!!!!!\n");
        return false;
    }
    char line[40 + 32 + 2];
    int used = snprintf(line, sizeof line, "looks like a joystick with guid : ");
    for (int32_t i = 0; i < 16; ++i)
        used += snprintf(line + used, sizeof line - size_t(used), "%02x", record->guid[i]);
    g_MainConsole->Output("%s\n", line);
    memcpy(record->name, name, sizeof record->name);
    return true;
}

void AddButton(GamepadRecord* record, int32_t code) {
    // The counts are bytes: codes beyond the 255th present one get no slot.
    if (record->buttonCount >= kGamepadMaxButtons) return;
    g_MainConsole->Output("Joystick has button: 0x%x\n", code);
    record->keyMap[code] = record->buttonCount++;
}

// Works in doubled units, where min + max is twice the centre and needs no halving. For a range of
// 0 to 255 with flat 15, the sum is 255, the dead zone runs from 225 to 285, the divisor is 255 -
// 60 = 195 and the scale is 2^28 / 195 = 1376592. Equal limits leave used at 0, and
// Gamepad_CorrectAxis then only clamps the value.
void Calibrate(GamepadCalibration* c, const GamepadAbsInfo& info) {
    if (info.minimum == info.maximum) {
        *c = {};
        return;
    }
    const int64_t sum = int64_t(info.minimum) + info.maximum;
    const int64_t divisor = int64_t(info.maximum) - info.minimum - 4 * int64_t(info.flat);
    c->used = 1;
    c->lowEdge = int32_t(std::clamp<int64_t>(sum - 2 * int64_t(info.flat), INT32_MIN, INT32_MAX));
    c->highEdge = int32_t(std::clamp<int64_t>(sum + 2 * int64_t(info.flat), INT32_MIN, INT32_MAX));
    // The divisor is 0 when flat is a quarter of the range, as with 0 to 100 and flat 25; a scale
    // of 0 then holds the axis at 0.
    c->scale = divisor != 0 ? int32_t((int64_t(1) << 28) / divisor) : 0;
}

// The range is not symmetric: -32768 gives -1.0, while 32767 stays just below 1.0.
float AxisFraction(int32_t corrected) {
    return float(corrected) / 32768.0f;
}

// Asks the device for its present axis values, because events report only changes. Codes without a
// slot, the hats among them, fail the slot test; a failed query keeps the last value.
void RereadAxes(GamepadRecord* record, int32_t slotNumber) {
    for (int32_t code = 0; code < kGamepadAbsCodes; ++code) {
        const uint8_t slot = record->absMap[code];
        if (slot >= record->axisCount) continue;
        GamepadAbsInfo info{};
        if (g_GamepadDeviceCalls.getAbsInfo(record->fd, code, &info) < 0) continue;
        const int32_t value = Gamepad_CorrectAxis(record, code, info.value);
        g_MainConsole->Output("Joystick : Re-read Axis %d (%d) val= %d\n", slotNumber, code, value);
        record->rawAxes[slot] = AxisFraction(value);
    }
}

int32_t SlotOfRecord(const GamepadRecord* record) {
    return record >= s_records && record < s_records + kGamepadRecordCount ? int32_t(record - s_records) : -1;
}

void HandleEvent(GamepadRecord* record, const struct input_event& e) {
    if (e.type == EV_SYN) {
        // The kernel sends this when its queue overflowed and events were lost, so the axis values
        // are asked for again.
        if (e.code == SYN_DROPPED) {
            g_MainConsole->Output("Event SYN_DROPPED detected");
            RereadAxes(record, SlotOfRecord(record));
        }
    } else if (e.type == EV_KEY) {
        if (e.code >= kGamepadKeyCodes) return;
        const uint8_t slot = record->keyMap[e.code];
        // Key events carry 0 for release, 1 for press and 2 for autorepeat; both nonzero values
        // mean held.
        if (slot < record->buttonCount) record->rawButtons[slot] = e.value != 0 ? 1 : 0;
    } else if (e.type == EV_ABS) {
        if (e.code >= kHatFirstCode && e.code <= kHatLastCode) {
            const int32_t hat = (e.code - kHatFirstCode) / 2;
            // Shifts the sign to 0, 1 or 2 for the table index. Up alone is x 1, y 0, index 1,
            // value 1; down and left is x 0, y 2, index 6, value 12.
            const int32_t direction = e.value < 0 ? 0 : e.value > 0 ? 2 : 1;
            int32_t& component = (e.code - kHatFirstCode) % 2 == 0 ? record->hatX[hat] : record->hatY[hat];
            if (component == direction) return;
            component = direction;
            if (hat < record->hatCount)
                record->rawHats[hat] = kHatTable[record->hatY[hat] * 3 + record->hatX[hat]];
        } else if (e.code < kGamepadAbsCodes) {
            const uint8_t slot = record->absMap[e.code];
            if (slot < record->axisCount)
                record->rawAxes[slot] = AxisFraction(Gamepad_CorrectAxis(record, e.code, e.value));
        }
    }
}

} // namespace

GamepadDeviceCalls g_GamepadDeviceCalls = kLibcCalls;

const GamepadDeviceCalls& GamepadDeviceCalls_Libc() {
    return kLibcCalls;
}

// The null list and the count of 0 belong together: the count keeps IsBlocked from reading through
// the pointer.
const GamepadBlockedDevice* const kGamepadBlockedDevices = nullptr;
const size_t kGamepadBlockedDeviceCount = 0;

GamepadRecord* Gamepad_GetRecord(int32_t slot) {
    return slot >= 0 && slot < kGamepadRecordCount ? &s_records[slot] : nullptr;
}

// Setting fd to -1 means a second call closes nothing. The path is kept, so Gamepad_ReopenDevice
// can open the same device file again.
void Gamepad_CloseRecord(GamepadRecord* record) {
    if (record == nullptr) return;
    if (record->fd >= 0) g_GamepadDeviceCalls.close(record->fd);
    record->fd = -1;
    ResetProbe(record);
}

void Gamepad_InitLinux() {
    g_MainConsole->Output("GAMEPAD: Initialising Ubuntu support\n");
    Gamepad_SetSlotCount(kGamepadRecordCount);
    for (int32_t i = 0; i < kGamepadRecordCount; ++i) {
        Gamepad_SetDevice(i, new GamepadDevice(16, 4));
        GamepadRecord* record = &s_records[i];
        // Clears the maps and counts first, so a slot whose device file does not open is left
        // without buttons or axes.
        Gamepad_CloseRecord(record);
        snprintf(record->path, sizeof record->path, "/dev/input/event%d", i);
        Gamepad_ReopenDevice(i);
    }
}

void Gamepad_ShutdownLinux() {
    for (GamepadRecord& record : s_records) Gamepad_CloseRecord(&record);
    Gamepad_SetSlotCount(0);
}

// True means the device file opened, not that it is a pad; isJoystick tells that. A record still
// open is closed first, or its descriptor would be lost.
bool Gamepad_ReopenDevice(int32_t slot) {
    GamepadRecord* record = Gamepad_GetRecord(slot);
    if (record == nullptr || record->path[0] == '\0') return false;
    if (record->fd >= 0) Gamepad_CloseRecord(record);
    record->fd = g_GamepadDeviceCalls.open(record->path);
    if (record->fd < 0) return false;
    GamepadDevice* device = Gamepad_GetDevice(slot);
    if (device != nullptr) Gamepad_ProbeDevice(record, device);
    return true;
}

void Gamepad_ProbeDevice(GamepadRecord* record, GamepadDevice* device) {
    ResetProbe(record);
    g_MainConsole->Output("GAMEPAD: Enumerating %d\n", record->fd);
    uint8_t keyBits[KEY_MAX / 8 + 1] = {};
    uint8_t absBits[ABS_MAX / 8 + 1] = {};
    record->isJoystick = Identify(record, keyBits, sizeof keyBits, absBits, sizeof absBits);
    if (record->isJoystick) {
        record->mapping = GamepadMapping_FindByGUID(record->guid);
        if (record->mapping == nullptr)
            g_MainConsole->Output("Unable to find mapping for device \"%s\"\n", record->name);
        // Slots are numbered in the order codes are added, joystick codes first and lower ones
        // after: with 0x130 and 0x8b present, 0x130 gets slot 0 and 0x8b slot 1. Changing the
        // order of the two loops would renumber the buttons.
        for (int32_t code = BTN_JOYSTICK; code < KEY_MAX; ++code) {
            if (TestBit(keyBits, code)) AddButton(record, code);
        }
        for (int32_t code = 0; code < BTN_JOYSTICK; ++code) {
            if (TestBit(keyBits, code)) AddButton(record, code);
        }
        for (int32_t code = 0; code < ABS_MAX; ++code) {
            if (code >= kHatFirstCode && code <= kHatLastCode) continue;
            GamepadAbsInfo info{};
            if (!TestBit(absBits, code) || g_GamepadDeviceCalls.getAbsInfo(record->fd, code, &info) < 0)
                continue;
            g_MainConsole->Output("Joystick has absolute axis: 0x%.2x\n", code);
            g_MainConsole->Output("Values = { %d, %d, %d, %d, %d }\n", info.value, info.minimum, info.maximum,
                                  info.fuzz, info.flat);
            record->absMap[code] = record->axisCount++;
            Calibrate(&record->calibration[code], info);
        }
        // One readable code of the pair is enough to count the hat.
        for (int32_t pair = 0; pair < kGamepadHatPairs; ++pair) {
            bool readable = false;
            for (int32_t code = kHatFirstCode + pair * 2; code < kHatFirstCode + pair * 2 + 2; ++code) {
                GamepadAbsInfo info{};
                if (TestBit(absBits, code) && g_GamepadDeviceCalls.getAbsInfo(record->fd, code, &info) >= 0)
                    readable = true;
            }
            if (!readable) continue;
            g_MainConsole->Output("Joystick has hat %d\n", pair);
            ++record->hatCount;
        }
    }
    // A refused device comes here too, with the zero counts from ResetProbe, so nothing of the
    // slot's former device remains in the counts.
    device->SetCounts(record->buttonCount, record->axisCount, record->hatCount);
    device->SetDescription(record->mapping != nullptr ? record->mapping->name : record->name);
    device->SetConnected(false);
}

// Maps a device value to -32768..32767, measuring from the nearer dead zone edge so that the
// output starts at 0 there. With the range 0 to 255 and flat 15, 128 doubles to 256, inside
// 225..285, and gives 0; 200 gives (400 - 285) * 1376592 >> 13 = 19324; 255 gives 37809, clamped
// to 32767. A code outside the map is only clamped.
int32_t Gamepad_CorrectAxis(const GamepadRecord* record, int32_t code, int32_t v) {
    int64_t value = v;
    const GamepadCalibration* c = code >= 0 && code < kGamepadAbsCodes ? &record->calibration[code] : nullptr;
    if (c != nullptr && c->used != 0) {
        const int64_t twice = int64_t(v) * 2;
        if (twice > c->lowEdge && twice < c->highEdge) return 0;
        const int64_t edge = twice <= c->lowEdge ? c->lowEdge : c->highEdge;
        // 64 bits: the scale reaches 2^28, so the product does not fit 32.
        value = ((twice - edge) * c->scale) >> 13;
    }
    return int32_t(std::clamp<int64_t>(value, -32768, 32767));
}

void Gamepad_ReadEvents(GamepadRecord* record) {
    if (record == nullptr || record->fd < 0) return;
    // Without this first query an axis that has not moved since the probe would stay at 0,
    // wherever it really stands.
    if (!record->axesRead) {
        record->axesRead = true;
        RereadAxes(record, SlotOfRecord(record));
    }
    uint8_t block[kGamepadEventSize * kGamepadEventsPerRead];
    for (;;) {
        // The start of an event split by the previous read goes in front, and the new bytes
        // complete it.
        memcpy(block, record->partial, record->partialSize);
        const ssize_t n = g_GamepadDeviceCalls.read(record->fd, block + record->partialSize,
                                                    sizeof block - record->partialSize);
        // An empty queue, the end of the stream and an error all stop here; the partial bytes stay
        // for the next call.
        if (n <= 0) return;
        const size_t have = record->partialSize + size_t(n);
        // Rounds down to whole events: with 24-byte events, 60 bytes give 48 to handle and 12 to
        // keep. The rest is always shorter than one event.
        const size_t whole = have / kGamepadEventSize * kGamepadEventSize;
        for (size_t at = 0; at < whole; at += kGamepadEventSize) {
            struct input_event e;
            memcpy(&e, block + at, sizeof e);
            HandleEvent(record, e);
        }
        record->partialSize = have - whole;
        memcpy(record->partial, block + whole, record->partialSize);
    }
}
