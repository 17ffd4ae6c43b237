/*
 * Turns touches on rectangular screen areas into key and mouse button input, draws those areas,
 * and saves and restores them. The functions share one heap table and its count. With no table the
 * count reads as 0, so the loops over it do nothing. Each update collects the touched slots in a
 * bit mask and compares it with the mask of the update before, which tells a press from a hold and
 * a release. The table must exist before a load, which copies a fully checked section over it.
 */
#include "Files/IO/VirtualKey.h"

#include <cstring>

#include "Files/Code/IBuffer.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/RValue.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/IO/IO_Events.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Mouse.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformWindow.h"

IOTouchPoint g_IOTouchPoints[kTouchPointCount] = {};

namespace {

VirtualKey* s_keys = nullptr;
// The full capacity after an init, the saved count after a load, 0 without a table.
int32_t s_count = 0;
// Bit i is set when slot i was touched in the previous update.
uint32_t s_touchedLastFrame = 0;

// Bytes of one saved key: two int16 and ten int32.
constexpr int32_t kSavedKeyBytes = 2 * 2 + 10 * 4;

// The right and bottom edges are outside: x = 10 and right = 30 accept 10 to 29. Keys that share
// an edge never both match, and a key of zero width matches nothing.
bool Inside(const VirtualKey& key, int32_t x, int32_t y) {
    return x >= key.x && x < key.right && y >= key.y && y < key.bottom;
}

// Buttons count from 1 and the device arrays from 0. An untouched key writes only on the update in
// which it is let go; clearing down every time would drop a button held by other input.
void DriveButton(int32_t button, bool touched, bool changed) {
    if (button < 1 || button > kMouseButtonCount) return;
    IOMouseDevice& d = g_IOMouseDevices[0];
    if (touched) {
        d.down[button - 1] = 1;
        if (changed) d.pressed[button - 1] = 1;
    } else if (changed) {
        d.down[button - 1] = 0;
        d.released[button - 1] = 1;
    }
}

void DriveKey(int32_t code, bool touched, bool changed) {
    if (touched) {
        IO_SetCurrentKeyState(code, true, changed, false);
    } else if (changed) {
        IO_ReleaseCurrentKey(code);
    }
}

// Gives 0 when the read fails, so a caller can't tell failure from a stored 0; ReadKeys therefore
// checks the remaining length beforehand.
int32_t ReadInt(IBuffer* buffer, int32_t type) {
    const int32_t result = buffer->Read(type, &buffer->m_scratch);
    const int32_t value = result == BUFFER_OK ? QxGetInt32(&buffer->m_scratch, 0) : 0;
    RValue_Free(&buffer->m_scratch);
    RValue_SetUndefined(&buffer->m_scratch);
    return value;
}

void WriteInt(IBuffer* buffer, int32_t type, int32_t value) {
    RValue_SetReal(&buffer->m_scratch, value);
    buffer->Write(type, &buffer->m_scratch);
}

} // namespace

VirtualKey* VirtualKey_GetTable() {
    return s_keys;
}

int32_t VirtualKey_GetCount() {
    return s_keys != nullptr ? s_count : 0;
}

void VirtualKey_InitAll() {
    VirtualKey_FreeAll();
    // Zeroed memory leaves every flag clear, so all slots start free and only their numbers need
    // filling in.
    s_keys = static_cast<VirtualKey*>(QX_CALLOC(sizeof(VirtualKey) * kVirtualKeyCapacity));
    for (int32_t i = 0; i < kVirtualKeyCapacity; ++i) s_keys[i].slot = int16_t(i);
    s_count = kVirtualKeyCapacity;
    s_touchedLastFrame = 0;
    memset(g_IOTouchPoints, 0, sizeof g_IOTouchPoints);
}

void VirtualKey_FreeAll() {
    if (s_keys != nullptr) QX_FREE(s_keys);
    s_keys = nullptr;
    s_count = 0;
    s_touchedLastFrame = 0;
}

// Does not claim the slot: until the caller sets VIRTUAL_KEY_IN_USE, the next call returns the
// same one.
VirtualKey* VirtualKey_FindFree() {
    for (int32_t i = 0; i < VirtualKey_GetCount(); ++i) {
        if ((s_keys[i].flags & VIRTUAL_KEY_IN_USE) == 0) return &s_keys[i];
    }
    return nullptr;
}

// Only the flags are cleared. The old rectangle and key code stay, so whoever reuses the slot must
// overwrite them.
void VirtualKey_Delete(int32_t slot) {
    if (slot >= 0 && slot < VirtualKey_GetCount()) s_keys[slot].flags = 0;
}

void VirtualKey_ClearAll() {
    for (int32_t i = 0; i < VirtualKey_GetCount(); ++i) s_keys[i].flags = 0;
}

void VirtualKey_Update() {
    const int32_t count = VirtualKey_GetCount();
    // Keeps the shifts below within the 32 bits of the mask.
    const int32_t touchable = count < kVirtualKeyTouchableSlots ? count : kVirtualKeyTouchableSlots;
    const float* m = g_GUIInverse;
    uint32_t touched = 0;
    for (IOTouchPoint& touch : g_IOTouchPoints) {
        if (touch.state >= 0) continue;
        const float x = float(touch.x), y = float(touch.y);
        // Column-major transform: with m[0] = 0.5, m[4] = 0 and m[12] = -10, a window x of 100
        // becomes 40.
        const int32_t gx = int32_t(x * m[0] + y * m[4] + m[12]);
        const int32_t gy = int32_t(x * m[1] + y * m[5] + m[13]);
        for (int32_t i = 0; i < touchable; ++i) {
            const VirtualKey& key = s_keys[i];
            // The loop goes on after a hit, so overlapping keys are all touched by one point.
            if ((key.flags & VIRTUAL_KEY_IN_USE) != 0 && Inside(key, gx, gy)) touched |= 1u << i;
        }
        // The touch is used up. To hold a key, its state must be made negative again before the
        // next update, which otherwise sees a release.
        touch.state = 0;
    }
    for (int32_t i = 0; i < touchable; ++i) {
        const VirtualKey& key = s_keys[i];
        if ((key.flags & VIRTUAL_KEY_IN_USE) == 0) continue;
        const uint32_t bit = 1u << i;
        const bool now = (touched & bit) != 0;
        // With last = 0101 and touched = 0110 in binary, slot 0 is released, slot 1 pressed and
        // slot 2 held.
        const bool changed = now != ((s_touchedLastFrame & bit) != 0);
        if (key.keyCode != 0) {
            DriveKey(key.keyCode, now, changed);
        } else {
            DriveButton(key.mouseButton, now, changed);
        }
    }
    s_touchedLastFrame = touched;
}

void VirtualKey_DrawAll() {
    const int32_t count = VirtualKey_GetCount();
    // Counted first because the vertices are allocated in one block, six per key.
    int32_t visible = 0;
    for (int32_t i = 0; i < count; ++i) {
        if ((s_keys[i].flags & (VIRTUAL_KEY_IN_USE | VIRTUAL_KEY_VISIBLE)) == (VIRTUAL_KEY_IN_USE | VIRTUAL_KEY_VISIBLE))
            ++visible;
    }
    if (visible == 0) return;
    const float windowW = float(Window_GetClientWidth()), windowH = float(Window_GetClientHeight());
    const float guiW = g_GuiSettings.width > 0 ? float(g_GuiSettings.width) : windowW;
    const float guiH = g_GuiSettings.height > 0 ? float(g_GuiSettings.height) : windowH;
    if (guiW <= 0.0f || guiH <= 0.0f) return;
    int32_t ox = 0, oy = 0, x2 = 0, y2 = 0;
    GR_Window_GetAppSurfaceRect(&ox, &oy, &x2, &y2);
    // The left and top margins are taken off both sides. For a window 1000 wide with ox = 100 the
    // span is 800, and x = 320 in a GUI 640 wide lands at 500.
    const float spanW = windowW - 2.0f * float(ox), spanH = windowH - 2.0f * float(oy);
    struct Vertex {
        float x, y, z;
        uint32_t colour;
    };
    constexpr uint32_t kWhite = 0xFFFFFFFFu;
    constexpr float kDepth = 0.5f;
    if (g_InputOverlayCalls.beginDraw != nullptr) g_InputOverlayCalls.beginDraw();
    auto* v = static_cast<Vertex*>(Graphics::AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, visible * 6));
    if (v != nullptr) {
        for (int32_t i = 0; i < count; ++i) {
            const VirtualKey& key = s_keys[i];
            // Must stay the same test as the counting loop, or the writes would not fit the
            // allocated vertices.
            if ((key.flags & (VIRTUAL_KEY_IN_USE | VIRTUAL_KEY_VISIBLE)) != (VIRTUAL_KEY_IN_USE | VIRTUAL_KEY_VISIBLE))
                continue;
            const float x1 = float(key.x) / guiW * spanW + float(ox);
            const float y1 = float(key.y) / guiH * spanH + float(oy);
            const float xr = float(key.right) / guiW * spanW + float(ox);
            const float yb = float(key.bottom) / guiH * spanH + float(oy);
            *v++ = {x1, y1, kDepth, kWhite};
            *v++ = {xr, y1, kDepth, kWhite};
            *v++ = {xr, yb, kDepth, kWhite};
            *v++ = {xr, yb, kDepth, kWhite};
            *v++ = {x1, yb, kDepth, kWhite};
            *v++ = {x1, y1, kDepth, kWhite};
        }
    }
    // Runs even when the allocation gave null, so that it pairs with beginDraw.
    if (g_InputOverlayCalls.endDraw != nullptr) g_InputOverlayCalls.endDraw();
}

void IO_SaveVirtualKeys(IBuffer* buffer) {
    const int32_t count = VirtualKey_GetCount();
    WriteInt(buffer, BUFFER_S32, kVirtualKeySaveVersion);
    WriteInt(buffer, BUFFER_S32, count);
    for (int32_t i = 0; i < count; ++i) {
        const VirtualKey& k = s_keys[i];
        WriteInt(buffer, BUFFER_S16, k.flags);
        WriteInt(buffer, BUFFER_S16, k.slot);
        // The order must match the words list in ReadKeys.
        const int32_t words[] = {k.x,           k.y,           k.right,   k.bottom,     k.width,
                                 k.height,      k.reserved[0], k.reserved[1], k.keyCode, k.mouseButton};
        for (int32_t w : words) WriteInt(buffer, BUFFER_S32, w);
    }
}

namespace {

// Reads a saved section into loaded (kVirtualKeyCapacity keys) and its count; false for another
// version, a count outside 0..128 or a section shorter than its count needs.
bool ReadKeys(IBuffer* buffer, VirtualKey* loaded, int32_t* countOut) {
    auto bytesLeft = [buffer] { return int64_t(buffer->Size()) - int64_t(buffer->Position()); };
    // Version and count take 8 bytes. Without this test a section cut off after the version would
    // read a count of 0 and pass as empty.
    if (bytesLeft() < 8) return false;
    if (ReadInt(buffer, BUFFER_S32) != kVirtualKeySaveVersion) return false;
    const int32_t count = ReadInt(buffer, BUFFER_S32);
    if (count < 0 || count > kVirtualKeyCapacity) return false;
    // Three keys need 132 bytes, for example.
    if (int64_t(count) * kSavedKeyBytes > bytesLeft()) return false;
    // Numbers every slot, so those past the saved count are valid free ones too.
    for (int32_t i = 0; i < kVirtualKeyCapacity; ++i) loaded[i].slot = int16_t(i);
    for (int32_t i = 0; i < count; ++i) {
        VirtualKey& k = loaded[i];
        k.flags = int16_t(ReadInt(buffer, BUFFER_S16));
        k.slot = int16_t(ReadInt(buffer, BUFFER_S16));
        int32_t* words[] = {&k.x,      &k.y,           &k.right,       &k.bottom,  &k.width,
                            &k.height, &k.reserved[0], &k.reserved[1], &k.keyCode, &k.mouseButton};
        for (int32_t* w : words) *w = ReadInt(buffer, BUFFER_S32);
    }
    *countOut = count;
    return true;
}

} // namespace

bool IO_LoadVirtualKeys(IBuffer* buffer) {
    VirtualKey loaded[kVirtualKeyCapacity] = {};
    int32_t count = 0;
    // ReadKeys runs first, so the section is read past even when there is no table to fill.
    if (!ReadKeys(buffer, loaded, &count) || s_keys == nullptr) return false;
    memcpy(s_keys, loaded, sizeof loaded);
    s_count = count;
    return true;
}

// The keys stay as they are but the buffer's position moves, so a caller must set it back before
// loading the same section.
bool IO_CheckVirtualKeys(IBuffer* buffer) {
    VirtualKey loaded[kVirtualKeyCapacity] = {};
    int32_t count = 0;
    return ReadKeys(buffer, loaded, &count) && s_keys != nullptr;
}
