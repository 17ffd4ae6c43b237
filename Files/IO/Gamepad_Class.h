// Gamepad slots: one GamepadDevice per slot with this frame's and last frame's button, axis and hat
// values, its button threshold and axis dead zone, its mapping and description and whether a pad is
// connected. Once per frame Gamepad_Update asks the Linux backend (Files/IO/Linux/Gamepad_Linux.h) for
// the raw values and turns them into device values (through the pad's mapping when it has one), and
// connection changes post "gamepad discovered" and "gamepad lost" Async System events. Builtins and the
// rollback input read pads only through the queries here. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Value/RValue.h"

struct GamepadMapping;

// Input codes of the queries: a button slot from 0; an axis used as a button (its positive half) as
// kGamepadAxisButton + axis, its negative half with kGamepadAxisButtonNegative also set (the bit
// kGamepadAxisButtonIgnored means nothing). Axis queries: an axis slot, or kGamepadAxisInverted + axis.
constexpr int32_t kGamepadAxisButton = 0x1000;
constexpr int32_t kGamepadAxisButtonNegative = 0x2000;
constexpr int32_t kGamepadAxisButtonIgnored = 0x4000;
constexpr int32_t kGamepadAxisInverted = 0x8000;

// The standard button order of a pad with a mapping: slot i reads kGamepadMappedButtons[i].
constexpr int32_t kGamepadMappedButtonCount = 28;
extern const int32_t kGamepadMappedButtons[kGamepadMappedButtonCount];
constexpr int32_t kGamepadMappedAxisCount = 4;

constexpr int32_t kGamepadDescriptionSize = 512;

// A per-pad option (no pad of this system offers any).
struct GamepadOption {
    char* name;
    RValue value;
    int32_t dirty;
};

class GamepadDevice {
public:
    GamepadDevice(int32_t buttons, int32_t axes);
    ~GamepadDevice();
    GamepadDevice(const GamepadDevice&) = delete;
    GamepadDevice& operator=(const GamepadDevice&) = delete;

    // When the flag changes, posts "gamepad discovered" or "gamepad lost" with the device's slot (-1 in
    // none). A device left unconnected has all its values (both frames) cleared.
    void SetConnected(bool connected);
    bool IsConnected() const { return m_connected; }
    // Resizes the arrays whose count changes; kept values stay.
    void SetCounts(int32_t buttons, int32_t axes, int32_t hats);
    // Last frame takes this frame's values, then this frame takes the given ones (null keeps them).
    void Update(const float* buttons, const float* axes, const int32_t* hats);
    // Copies at most kGamepadDescriptionSize - 1 bytes.
    void SetDescription(const char* text);
    const char* Description() const { return m_description; }

    float ButtonValue(int32_t code) const;
    bool ButtonDown(int32_t code) const { return ButtonValue(code) >= m_threshold; }
    bool ButtonPressed(int32_t code) const;
    bool ButtonReleased(int32_t code) const;
    float AxisValue(int32_t code) const;
    // The hat mask (1 up, 2 right, 4 down, 8 left); 0 outside the hat count.
    int32_t HatValue(int32_t hat) const;
    void SetVibration(float left, float right);

    GamepadOption* FindOption(const char* name);
    bool SetOption(const char* name, const RValue* value);

    // Frees a mapping the device owns (never a hardware one) and leaves it without one.
    void RemoveMapping();
    // RemoveMapping, then a device-owned mapping parsed from text (none when it does not parse).
    void TestMapping(const char* text);
    // Frees the device-owned mapping, keeps the GUID text and takes the hardware mapping of that GUID
    // (printing "No gamepad mapping found for GUID %s\n" when there is none).
    void FindMapping(const uint8_t guid[16]);
    const GamepadMapping* Mapping() const { return m_mapping; }
    // The GUID text, null before FindMapping.
    const char* GuidText() const { return m_guid; }

    int32_t ButtonCount() const { return int32_t(m_buttons.size()); }
    int32_t AxisCount() const { return int32_t(m_axes.size()); }
    int32_t HatCount() const { return int32_t(m_hats.size()); }

    float m_threshold = 0.5f;
    float m_deadZone = 0.0f;
    float m_vibrationLeft = 0.0f, m_vibrationRight = 0.0f;

private:
    // The value of code from these buttons and axes.
    float ValueOf(int32_t code, const std::vector<float>& buttons, const std::vector<float>& axes) const;
    void ClearValues();

    bool m_connected = false;
    std::vector<float> m_buttons, m_previousButtons;
    std::vector<float> m_axes, m_previousAxes;
    std::vector<int32_t> m_hats, m_previousHats;
    GamepadMapping* m_mapping = nullptr;
    char* m_guid = nullptr;
    char m_description[kGamepadDescriptionSize] = {};
    std::vector<GamepadOption> m_options;
};

// Prints "Attempting to set gamepadcount to %d\n"; a new count resizes the slot table (slots beyond it
// lose their devices, new slots hold none).
void Gamepad_SetSlotCount(int32_t count);
int32_t Gamepad_GetSlotCount();
// The device of a slot; null outside the table or in an empty slot.
GamepadDevice* Gamepad_GetDevice(int32_t slot);
// Puts a device into a slot of the table, which owns it from then on (the old one is destroyed).
void Gamepad_SetDevice(int32_t slot, GamepadDevice* device);

// Posts "gamepad discovered" again for every connected slot; every room change calls it.
void Gamepad_ReportDiscovered();
// The per-frame update: retries, connection changes, event reading and the values of every slot.
void Gamepad_Update();

// The standard button constants 32769..32784 and 32799..32810 as the device's button slots 0..15 and
// 16..27; any other value (a raw slot or an axis half) unchanged.
int32_t Gamepad_ButtonToIndex(int32_t button);
// The standard axis constants 32785..32788 as axis slots 0..3; any other value unchanged.
int32_t Gamepad_AxisToIndex(int32_t axis);

// The queries of a slot's device (0 or false for a slot without one).
float Gamepad_ButtonValue(int32_t slot, int32_t code);
bool Gamepad_ButtonDown(int32_t slot, int32_t code);
float Gamepad_AxisValue(int32_t slot, int32_t code);
