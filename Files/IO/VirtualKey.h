// On-screen virtual keys: rectangles in GUI units that drive a key (or a button of mouse device 0)
// while a touch point lies inside them, and the touch points that feed them. Nothing on this
// platform fills the touch table, so the keys act only on touches put there by hand. The key table
// is allocated by IO_Init and freed by IO_Shutdown. Main thread only.
#pragma once

#include <cstdint>

class IBuffer;

constexpr int32_t kTouchPointCount = 128;
// A touch point; a negative state marks a new touch that the next update examines (and sets to 0).
struct IOTouchPoint {
    int32_t state;
    int32_t x, y; // window pixels
    int32_t reserved[2];
};
extern IOTouchPoint g_IOTouchPoints[kTouchPointCount];

constexpr int32_t kVirtualKeyCapacity = 128;
constexpr int16_t VIRTUAL_KEY_IN_USE = 1;
constexpr int16_t VIRTUAL_KEY_VISIBLE = 2;
// Only the first 32 slots can be touched: the touched set of a frame is one 32-bit mask.
constexpr int32_t kVirtualKeyTouchableSlots = 32;

struct VirtualKey {
    int16_t flags;
    int16_t slot; // 0..127; scripts name it slot + 1
    int32_t x, y;
    int32_t right, bottom; // x + width, y + height
    int32_t width, height;
    int32_t reserved[2];
    int32_t keyCode;     // the key it drives; 0 drives mouseButton of device 0 instead
    int32_t mouseButton; // 1..5
};

// The table (null before IO_Init and after IO_Shutdown) and how many of its slots count.
VirtualKey* VirtualKey_GetTable();
int32_t VirtualKey_GetCount();
// Allocates the cleared table, each slot numbered, with a count of 128 (IO_Init); again frees the old.
void VirtualKey_InitAll();
// Frees the table (IO_Shutdown).
void VirtualKey_FreeAll();
// The first key not in use, or null.
VirtualKey* VirtualKey_FindFree();
// Frees a slot inside 0..count-1 (others change nothing).
void VirtualKey_Delete(int32_t slot);
// Frees every slot (room end).
void VirtualKey_ClearAll();
// The frame's touch test: new touches inside a key in use (in GUI units through the window-to-GUI
// transform) touch it; a key touched now holds its key (pressed when it was not touched last frame),
// and one touched last frame but not now releases it.
void VirtualKey_Update();
// Draws each visible key in use as a white rectangle in window pixels (depth 0.5).
void VirtualKey_DrawAll();

// The save-game section: version 854, the count, then each key's fields.
constexpr int32_t kVirtualKeySaveVersion = 854;
void IO_SaveVirtualKeys(IBuffer* buffer);
// Reads a section into a copy and takes it only when all of it is sound: false (keys unchanged) for
// another version, a count outside 0..128 or a section shorter than its count needs.
bool IO_LoadVirtualKeys(IBuffer* buffer);
// Reads a section as IO_LoadVirtualKeys would, changing nothing: true when the load would take it.
bool IO_CheckVirtualKeys(IBuffer* buffer);
