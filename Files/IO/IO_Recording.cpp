/*
 * Packs a frame's keyboard and mouse state into a flat byte record and unpacks it again, one
 * record per call, at the raw recording file's current position. Both directions use one chain of
 * offsets, so a field moved or added has to change in the reader, the writer and the chain
 * together. Button flags live in g_IOMouseDevices and the rest in g_IOState; the reader also
 * refills g_IOPendingKeyboard. With no file open, both calls return without touching any state.
 */
#include "Files/IO/IO_Recording.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "Files/Base/Console.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_State.h"
#include "Files/Option/CommandLineOptions.h"

namespace {

// Field offsets of a record, each following the one before it.
constexpr int32_t kRecLastChar = 0;
constexpr int32_t kRecText = kRecLastChar + 4;
// The text fills 1,025 words, 1,024 code points and a closing 0, which puts the last key at 4 +
// 1025 * 4 = 4104.
constexpr int32_t kRecLastKey = kRecText + (kTypedTextCapacity + 1) * 4;
constexpr int32_t kRecCurrentKey = kRecLastKey + 4;
constexpr int32_t kRecKeyDown = kRecCurrentKey + 4;
constexpr int32_t kRecKeyReleased = kRecKeyDown + kKeyCodeCount;
constexpr int32_t kRecKeyPressed = kRecKeyReleased + kKeyCodeCount;
constexpr int32_t kRecLastButton = kRecKeyPressed + kKeyCodeCount;
constexpr int32_t kRecCurrentButton = kRecLastButton + kMouseDeviceCount * 4;
constexpr int32_t kRecButtonDown = kRecCurrentButton + kMouseDeviceCount * 4;
// Flags are grouped by kind, then device, then button: with ten devices of five buttons, the down
// byte of button index 2 on device 3 is at 4960 + 3 * 5 + 2 = 4977.
constexpr int32_t kRecButtonReleased = kRecButtonDown + kMouseDeviceCount * kMouseButtonCount;
constexpr int32_t kRecButtonPressed = kRecButtonReleased + kMouseDeviceCount * kMouseButtonCount;
constexpr int32_t kRecWheelUp = kRecButtonPressed + kMouseDeviceCount * kMouseButtonCount;
constexpr int32_t kRecWheelDown = kRecWheelUp + kMouseDeviceCount;
// The reader skips these eight bytes, and the writer leaves them 0 from its zeroed record.
constexpr int32_t kRecReserved = kRecWheelDown + kMouseDeviceCount;
constexpr int32_t kRecRawX = kRecReserved + 8;
constexpr int32_t kRecRawY = kRecRawX + 4;
// Pins the offsets as plain numbers: a change to a capacity or count stops the build here instead
// of quietly shifting the fields of existing recordings.
static_assert(kRecText == 4 && kRecLastKey == 4104 && kRecCurrentKey == 4108);
static_assert(kRecKeyDown == 4112 && kRecKeyReleased == 4368 && kRecKeyPressed == 4624);
static_assert(kRecLastButton == 4880 && kRecCurrentButton == 4920);
static_assert(kRecButtonDown == 4960 && kRecButtonReleased == 5010 && kRecButtonPressed == 5060);
static_assert(kRecWheelUp == 5110 && kRecWheelDown == 5120 && kRecReserved == 5130);
static_assert(kRecRawX == 5138 && kRecRawY == 5142 && kRecRawY + 4 == kRawRecordSize);

// Stores the lowest byte first, so 0x01020304 becomes 04 03 02 01. Going byte by byte also allows
// unaligned offsets such as 5138.
void PutWord(uint8_t* record, int32_t offset, uint32_t value) {
    for (int32_t i = 0; i < 4; ++i) record[offset + i] = uint8_t(value >> (8 * i));
}

uint32_t GetWord(const uint8_t* record, int32_t offset) {
    uint32_t value = 0;
    for (int32_t i = 0; i < 4; ++i) value |= uint32_t(record[offset + i]) << (8 * i);
    return value;
}

} // namespace

void IO_ReadRecordedFrame() {
    FILE* file = IO_GetRawRecordingFile();
    if (file == nullptr) return;
    // The record is read whole into a local first, so a short read returns before any state has
    // changed.
    uint8_t record[kRawRecordSize];
    // A short last record is what a recording cut off mid-write leaves: it counts as the end.
    if (std::fread(record, 1, sizeof record, file) != sizeof record) return;
    IOKeyboardState& keys = g_IOState.keys;
    keys.lastChar = GetWord(record, kRecLastChar);
    // -1 stands for no 0 found yet. The loop copies on past the first 0 but keeps its index, so
    // the words a, b, 0, x give length 2.
    int32_t length = -1;
    for (int32_t i = 0; i <= kTypedTextCapacity; ++i) {
        keys.text[i] = GetWord(record, kRecText + 4 * i);
        if (keys.text[i] == 0 && length < 0) length = i;
    }
    if (length < 0) {
        keys.text[kTypedTextCapacity] = 0;
        length = kTypedTextCapacity;
    }
    // Both copies share one length, so typing after the replay goes on from the replayed text.
    IOPendingKeyboard& pending = g_IOPendingKeyboard;
    for (int32_t i = 0; i <= length; ++i) pending.text[i] = int32_t(keys.text[i]);
    pending.textLength = length;
    keys.lastKey = int32_t(GetWord(record, kRecLastKey));
    keys.currentKey = int32_t(GetWord(record, kRecCurrentKey));
    memcpy(keys.down, record + kRecKeyDown, kKeyCodeCount);
    memcpy(keys.released, record + kRecKeyReleased, kKeyCodeCount);
    memcpy(keys.pressed, record + kRecKeyPressed, kKeyCodeCount);
    for (int32_t d = 0; d < kMouseDeviceCount; ++d) {
        IOMouseState& mouse = g_IOState.mice[d];
        IOMouseDevice& device = g_IOMouseDevices[d];
        mouse.lastButton = int32_t(GetWord(record, kRecLastButton + 4 * d));
        mouse.currentButton = int32_t(GetWord(record, kRecCurrentButton + 4 * d));
        memcpy(device.down, record + kRecButtonDown + kMouseButtonCount * d, kMouseButtonCount);
        memcpy(device.released, record + kRecButtonReleased + kMouseButtonCount * d, kMouseButtonCount);
        memcpy(device.pressed, record + kRecButtonPressed + kMouseButtonCount * d, kMouseButtonCount);
        mouse.wheelUp = record[kRecWheelUp + d];
        mouse.wheelDown = record[kRecWheelDown + d];
    }
    g_IOState.rawX = int32_t(GetWord(record, kRecRawX));
    g_IOState.rawY = int32_t(GetWord(record, kRecRawY));
}

void IO_WriteRecordedFrame() {
    FILE* file = IO_GetRawRecordingFile();
    if (file == nullptr) return;
    uint8_t record[kRawRecordSize] = {};
    const IOKeyboardState& keys = g_IOState.keys;
    PutWord(record, kRecLastChar, keys.lastChar);
    for (int32_t i = 0; i <= kTypedTextCapacity; ++i) PutWord(record, kRecText + 4 * i, keys.text[i]);
    // Negative values survive the trip: -1 is stored as four FF bytes, and the reader's cast to
    // int32_t gives -1 back.
    PutWord(record, kRecLastKey, uint32_t(keys.lastKey));
    PutWord(record, kRecCurrentKey, uint32_t(keys.currentKey));
    memcpy(record + kRecKeyDown, keys.down, kKeyCodeCount);
    memcpy(record + kRecKeyReleased, keys.released, kKeyCodeCount);
    memcpy(record + kRecKeyPressed, keys.pressed, kKeyCodeCount);
    for (int32_t d = 0; d < kMouseDeviceCount; ++d) {
        const IOMouseState& mouse = g_IOState.mice[d];
        const IOMouseDevice& device = g_IOMouseDevices[d];
        PutWord(record, kRecLastButton + 4 * d, uint32_t(mouse.lastButton));
        PutWord(record, kRecCurrentButton + 4 * d, uint32_t(mouse.currentButton));
        memcpy(record + kRecButtonDown + kMouseButtonCount * d, device.down, kMouseButtonCount);
        memcpy(record + kRecButtonReleased + kMouseButtonCount * d, device.released, kMouseButtonCount);
        memcpy(record + kRecButtonPressed + kMouseButtonCount * d, device.pressed, kMouseButtonCount);
        record[kRecWheelUp + d] = mouse.wheelUp;
        record[kRecWheelDown + d] = mouse.wheelDown;
    }
    PutWord(record, kRecRawX, uint32_t(g_IOState.rawX));
    PutWord(record, kRecRawY, uint32_t(g_IOState.rawY));
    // Where this record starts: a failed write cuts the file back to it.
    const long start = std::ftell(file);
    // The flush belongs to the test: fwrite can succeed by filling only the stream's buffer, and a
    // full disk would then show up in a later frame, when start no longer marks the damaged
    // record.
    if (std::fwrite(record, 1, sizeof record, file) == sizeof record && std::fflush(file) == 0) return;
    // A disk that filled up mid-record: keep the records before it whole and stop recording, rather
    // than print the failure every frame.
    g_MainConsole->Output("Unable to write input recording %s\n",
                          g_pInputFileName != nullptr ? g_pInputFileName : "");
    // A negative start means ftell failed; no record boundary is known then, so nothing is cut.
    if (start >= 0 && ftruncate(fileno(file), off_t(start)) != 0) {
        // A device that cannot be cut (a full special file) keeps what it took.
    }
    IO_CloseRawRecordingFile();
}
