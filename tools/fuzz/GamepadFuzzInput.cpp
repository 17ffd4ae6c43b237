/*
 * Feeds the text before the first zero byte to the mapping parser and the bytes after it to the
 * event reader. For the events, stub functions take over the process-wide device call table and
 * serve the stream from s_stream and s_left and every axis range from s_axis, so these are set
 * before the device is reopened. A broken expectation traps. The mapping list is freed and the
 * call table restored before returning.
 */
#include "fuzz/GamepadFuzzInput.h"

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/IO/Linux/Gamepad_Linux.h"

namespace {

// The event stream the fuzz device hands out, and the piece size that cuts its records.
const uint8_t* s_stream = nullptr;
size_t s_left = 0;
constexpr size_t kPiece = 7;
GamepadAbsInfo s_axis{};

int Open(const char*) {
    return 3;
}
void Close(int) {}
int Bits(int, int, uint8_t* bits, size_t size) {
    memset(bits, 0xFF, size);
    return int(size);
}
int Name(int, char* name, size_t size) {
    snprintf(name, size, "Fuzz Pad");
    return 9;
}
int Id(int, GamepadDeviceId* id) {
    *id = {3, 0x1234, 0x5678, 1};
    return 0;
}
int AbsInfo(int, int, GamepadAbsInfo* info) {
    *info = s_axis;
    return 0;
}
// Gives at most kPiece bytes a call: with 20 left and a large buffer the pieces are 7, 7 and 6,
// then EAGAIN, which tells a non-blocking reader that nothing is waiting.
ssize_t Read(int, void* buffer, size_t size) {
    const size_t n = std::min({size, kPiece, s_left});
    if (n == 0) {
        errno = EAGAIN;
        return -1;
    }
    memcpy(buffer, s_stream, n);
    s_stream += n;
    s_left -= n;
    return ssize_t(n);
}
bool Exists(const char*) {
    return true;
}

// The values start wherever the zero byte happened to fall, so p may be unaligned; memcpy keeps
// the load valid.
int32_t ReadInt32(const uint8_t* p) {
    int32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

void CheckMappings() {
    const float axes[3] = {-1.0f, 0.25f, 1.0f};
    const float buttons[2] = {0.0f, 1.0f};
    const int32_t hats[2] = {9, 0};
    for (const GamepadMapping* e = GamepadMapping_HardwareList(); e != nullptr; e = e->next) {
        const std::string text = GamepadMapping_ToString(e);
        GamepadMapping* again = GamepadMapping_Parse(text.c_str());
        if (again == nullptr || GamepadMapping_ToString(again) != text) __builtin_trap();
        GamepadMapping_Free(again);
        for (int32_t target = 0; target < kGamepadTargetCount; ++target) {
            const float v = getMappedPadValueForMappingInput(e, target, axes, 3, buttons, 2, hats, 2);
            // Written as a negated range so that NaN, which fails both comparisons, traps too.
            if (!(v >= -1.0f && v <= 1.0f)) __builtin_trap();
        }
    }
}

void CheckEvents(const uint8_t* data, size_t size) {
    if (size < 12) return;
    s_axis = {0, ReadInt32(data), ReadInt32(data + 4), 0, ReadInt32(data + 8), 0};
    s_stream = data + 12;
    s_left = size - 12;
    const GamepadDeviceCalls saved = g_GamepadDeviceCalls;
    g_GamepadDeviceCalls = {Open, Close, Bits, Name, Id, AbsInfo, Read, Exists};
    Gamepad_SetSlotCount(1);
    Gamepad_SetDevice(0, new GamepadDevice(16, 4));
    GamepadRecord* record = Gamepad_GetRecord(0);
    snprintf(record->path, sizeof record->path, "fuzz");
    Gamepad_ReopenDevice(0);
    Gamepad_ReadEvents(record);
    // Bits reports every key, so the count has to stop exactly at the limit.
    if (record->buttonCount != kGamepadMaxButtons) __builtin_trap();
    for (int32_t i = 0; i < record->axisCount; ++i) {
        if (!(record->rawAxes[i] >= -1.0f && record->rawAxes[i] < 1.0f)) __builtin_trap();
    }
    for (int32_t i = 0; i < kGamepadMaxButtons; ++i) {
        if (record->rawButtons[i] > 1) __builtin_trap();
    }
    for (int32_t i = 0; i < record->hatCount; ++i) {
        if ((record->rawHats[i] & ~15) != 0) __builtin_trap();
    }
    // Runs while the stubs are still installed, so that a close reaches the stub and not a real
    // descriptor 3.
    Gamepad_ShutdownLinux();
    g_GamepadDeviceCalls = saved;
}

} // namespace

int32_t GamepadFuzz_OneInput(const uint8_t* data, size_t size) {
    const uint8_t* zero = static_cast<const uint8_t*>(memchr(data, 0, size));
    const size_t textSize = zero != nullptr ? size_t(zero - data) : size;
    const int32_t added = GamepadMapping_ParseList(reinterpret_cast<const char*>(data), textSize);
    CheckMappings();
    GamepadMapping_FreeHardware();
    // With 20 bytes and the zero at index 5, the text is 5 bytes and 14 remain: 12 for the axis
    // values and 2 of stream.
    if (zero != nullptr) CheckEvents(zero + 1, size - textSize - 1);
    return added;
}
