/*
 * Turns raw pad records into per-slot device state that scripts can query. Gamepad_Update, meant
 * to run once a frame, walks the records, opens and closes them as pads come and go, and passes
 * fresh values through the device's mapping. Each device keeps its current and previous values,
 * and presses and releases are read from the difference. The slot table owns its devices. Queries
 * take indices, so a button or axis constant has to go through Gamepad_ButtonToIndex or
 * Gamepad_AxisToIndex first.
 */
#include "Files/IO/Gamepad_Class.h"

#include <strings.h>

#include <cmath>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/IO/Linux/Gamepad_Linux.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Code_String.h"

// Targets of the mapped buttons 0..27, in the standard pad's button order.
const int32_t kGamepadMappedButtons[kGamepadMappedButtonCount] = {
    0, 1, 2, 3, 4, 5, 6, 7, 28, 9, 10, 11, 12, 13, 14, 15, 8, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39,
};

namespace {

constexpr int32_t kMappedAxisTargets[kGamepadMappedAxisCount] = {
    GAMEPAD_TARGET_LEFTX, GAMEPAD_TARGET_LEFTY, GAMEPAD_TARGET_RIGHTX, GAMEPAD_TARGET_RIGHTY};

std::vector<GamepadDevice*> s_slots;
uint32_t s_frame = 0;

// Gives -1 for a device in no slot; SetConnected would then post that as the pad index, so a
// device belongs in the table before it is connected.
int32_t SlotOf(const GamepadDevice* device) {
    for (size_t i = 0; i < s_slots.size(); ++i) {
        if (s_slots[i] == device) return int32_t(i);
    }
    return -1;
}

void PostConnection(const char* eventType, int32_t slot) {
    const int32_t map = DsMap_CreateFromPairs(2, "event_type", 0.0, eventType, "pad_index", double(slot),
                                              static_cast<const char*>(nullptr));
    CreateAsyncEventWithDSMap(map, ASYNC_EVENT_SYSTEM);
}

float At(const std::vector<float>& values, int32_t i) {
    return i >= 0 && i < int32_t(values.size()) ? values[size_t(i)] : 0.0f;
}

// The slot's device values from the raw values of its record, through the device's mapping when it
// has one.
void UpdateValues(GamepadDevice* device, const GamepadRecord* record) {
    std::vector<float> buttons(record->buttonCount), axes(record->axisCount);
    for (size_t i = 0; i < buttons.size(); ++i) buttons[i] = record->rawButtons[i] != 0 ? 1.0f : 0.0f;
    for (size_t i = 0; i < axes.size(); ++i) axes[i] = record->rawAxes[i];
    const GamepadMapping* mapping = device->Mapping();
    if (mapping == nullptr) {
        for (float& a : axes) a = (a + 1.0f) / 2.0f;
        // The counts go first, because Update copies as many values as the device's arrays hold;
        // each array passed must be at least that long.
        device->SetCounts(record->buttonCount, record->axisCount, record->hatCount);
        device->Update(buttons.data(), axes.data(), record->rawHats);
        return;
    }
    std::vector<float> mappedButtons(kGamepadMappedButtonCount), mappedAxes(kGamepadMappedAxisCount);
    const auto mapped = [&](int32_t target) {
        return getMappedPadValueForMappingInput(mapping, target, axes.data(), int32_t(axes.size()),
                                                buttons.data(), int32_t(buttons.size()), record->rawHats,
                                                record->hatCount);
    };
    for (int32_t i = 0; i < kGamepadMappedButtonCount; ++i)
        mappedButtons[size_t(i)] = mapped(kGamepadMappedButtons[i]);
    for (int32_t i = 0; i < kGamepadMappedAxisCount; ++i)
        mappedAxes[size_t(i)] = mapped(kMappedAxisTargets[i]);
    std::vector<uint8_t> usedButtons(buttons.size() + 1), usedAxes(axes.size() + 1);
    GamepadMapping_UsedButtons(mapping, usedButtons.data(), int32_t(buttons.size()));
    GamepadMapping_UsedAxes(mapping, usedAxes.data(), int32_t(axes.size()));
    // Raw inputs that the mapping does not use stay reachable after the mapped ones: the first
    // spare button gets index kGamepadMappedButtonCount and the next one follows it.
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (usedButtons[i] == 0) mappedButtons.push_back(buttons[i]);
    }
    for (size_t i = 0; i < axes.size(); ++i) {
        if (usedAxes[i] == 0) mappedAxes.push_back(axes[i]);
    }
    device->SetCounts(int32_t(mappedButtons.size()), int32_t(mappedAxes.size()), record->hatCount);
    device->Update(mappedButtons.data(), mappedAxes.data(), record->rawHats);
}

} // namespace

GamepadDevice::GamepadDevice(int32_t buttons, int32_t axes)
    : m_buttons(size_t(buttons > 0 ? buttons : 0)), m_previousButtons(m_buttons.size()),
      m_axes(size_t(axes > 0 ? axes : 0)), m_previousAxes(m_axes.size()) {}

GamepadDevice::~GamepadDevice() {
    RemoveMapping();
    QxFree(m_guid);
    for (GamepadOption& option : m_options) {
        QxFree(option.name);
        RValue_Free(&option.value);
    }
}

// Clears the previous values along with the current ones, so a button held when the pad goes away
// does not count as released afterwards.
void GamepadDevice::ClearValues() {
    for (auto* values : {&m_buttons, &m_previousButtons, &m_axes, &m_previousAxes}) {
        std::fill(values->begin(), values->end(), 0.0f);
    }
    std::fill(m_hats.begin(), m_hats.end(), 0);
    std::fill(m_previousHats.begin(), m_previousHats.end(), 0);
}

void GamepadDevice::SetConnected(bool connected) {
    if (connected != m_connected) {
        m_connected = connected;
        PostConnection(connected ? "gamepad discovered" : "gamepad lost", SlotOf(this));
    }
    if (!m_connected) ClearValues();
}

void GamepadDevice::SetCounts(int32_t buttons, int32_t axes, int32_t hats) {
    const auto resize = [](auto& current, auto& previous, int32_t count) {
        const size_t n = size_t(count > 0 ? count : 0);
        current.resize(n);
        previous.resize(n);
    };
    resize(m_buttons, m_previousButtons, buttons);
    resize(m_axes, m_previousAxes, axes);
    resize(m_hats, m_previousHats, hats);
}

// The old values move aside before the new ones are copied in, so each call is one step in time:
// calling twice in a frame would wipe out a press. A null array repeats the last values.
void GamepadDevice::Update(const float* buttons, const float* axes, const int32_t* hats) {
    m_previousButtons = m_buttons;
    m_previousAxes = m_axes;
    m_previousHats = m_hats;
    if (buttons != nullptr) std::copy(buttons, buttons + m_buttons.size(), m_buttons.begin());
    if (axes != nullptr) std::copy(axes, axes + m_axes.size(), m_axes.begin());
    if (hats != nullptr) std::copy(hats, hats + m_hats.size(), m_hats.begin());
}

void GamepadDevice::SetDescription(const char* text) {
    if (text == nullptr || strncmp(m_description, text, sizeof m_description) == 0) return;
    strncpy(m_description, text, sizeof m_description - 1);
    m_description[sizeof m_description - 1] = '\0';
}

// Codes below kGamepadAxisButton are button indices; with that bit set the code is an axis number
// plus flags. Taking the arrays as parameters lets callers ask the same question of the current
// and the previous values.
float GamepadDevice::ValueOf(int32_t code, const std::vector<float>& buttons,
                             const std::vector<float>& axes) const {
    if (code >= 0 && code < kGamepadAxisButton) return At(buttons, code);
    if ((code & kGamepadAxisButton) == 0 || code < 0) return 0.0f;
    const bool negative = (code & kGamepadAxisButtonNegative) != 0;
    // With the flags masked off the axis number is left: kGamepadAxisButton |
    // kGamepadAxisButtonNegative | 2 gives axis 2. Negative codes were turned away above, so only
    // the upper bound needs a test.
    const int32_t axis =
        code & ~(kGamepadAxisButton | kGamepadAxisButtonNegative | kGamepadAxisButtonIgnored);
    if (axis >= int32_t(axes.size())) return 0.0f;
    const float v = axes[size_t(axis)];
    if (!negative) return v > -m_deadZone ? v : 0.0f;
    // With a dead zone of 0.2, an axis at -0.6 reads 0.6 for the negative half and one at -0.1
    // reads 0.
    return v < -m_deadZone ? std::fabs(v) : 0.0f;
}

float GamepadDevice::ButtonValue(int32_t code) const {
    return ValueOf(code, m_buttons, m_axes);
}

// True only for the update that crosses the threshold: with 0.5, going from 0.3 to 0.7 counts and
// from 0.7 to 0.8 does not.
bool GamepadDevice::ButtonPressed(int32_t code) const {
    return ValueOf(code, m_buttons, m_axes) >= m_threshold &&
           ValueOf(code, m_previousButtons, m_previousAxes) < m_threshold;
}

bool GamepadDevice::ButtonReleased(int32_t code) const {
    return ValueOf(code, m_buttons, m_axes) < m_threshold &&
           ValueOf(code, m_previousButtons, m_previousAxes) >= m_threshold;
}

float GamepadDevice::AxisValue(int32_t code) const {
    // An axis code with this bit reads a button instead: kGamepadAxisButton + 3 gives the value of
    // button 3, with no dead zone.
    if (code >= 0 && (code & kGamepadAxisButton) != 0) return At(m_buttons, code - kGamepadAxisButton);
    const float s = (code & kGamepadAxisInverted) != 0 ? -1.0f : 1.0f;
    // An axis the pad does not have reads 0, like every query outside the counts.
    const float v = At(m_axes, code & ~kGamepadAxisInverted);
    const float d = m_deadZone;
    if (d <= 0.0f) return s * v;
    if (std::fabs(v) < d) return 0.0f;
    const float sign = v < 0.0f ? -1.0f : 1.0f;
    // A dead zone of 1 would make the divisor below 0; only an axis at full deflection gets this
    // far.
    if (d >= 1.0f) return s * sign;
    // Rescales what lies beyond the dead zone, so the value starts from 0 at its edge and still
    // reaches 1: with d = 0.2, v = -0.6 gives -0.4 / 0.8 = -0.5, or 0.5 when inverted.
    return s * sign * (std::fabs(v) - d) / (1.0f - d);
}

int32_t GamepadDevice::HatValue(int32_t hat) const {
    return hat >= 0 && hat < HatCount() ? m_hats[size_t(hat)] : 0;
}

void GamepadDevice::SetVibration(float left, float right) {
    m_vibrationLeft = std::fmin(std::fmax(left, 0.0f), 1.0f);
    m_vibrationRight = std::fmin(std::fmax(right, 0.0f), 1.0f);
}

GamepadOption* GamepadDevice::FindOption(const char* name) {
    if (name == nullptr) return nullptr;
    for (GamepadOption& option : m_options) {
        if (strcasecmp(option.name, name) == 0) return &option;
    }
    return nullptr;
}

bool GamepadDevice::SetOption(const char* name, const RValue* value) {
    GamepadOption* option = FindOption(name);
    if (option == nullptr || value == nullptr) return false;
    RValue_Assign(&option->value, value);
    option->dirty = 1;
    return true;
}

void GamepadDevice::RemoveMapping() {
    // A mapping flagged as hardware is not this device's to free; the pointer is only let go.
    if (m_mapping != nullptr && !m_mapping->hardware) GamepadMapping_Free(m_mapping);
    m_mapping = nullptr;
}

void GamepadDevice::TestMapping(const char* text) {
    RemoveMapping();
    m_mapping = GamepadMapping_Parse(text);
}

void GamepadDevice::FindMapping(const uint8_t guid[16]) {
    RemoveMapping();
    const std::string text = GamepadMapping_GuidText(guid);
    QxFree(m_guid);
    m_guid = QxStrDup(text.c_str());
    m_mapping = GamepadMapping_FindByGUID(guid);
    if (m_mapping == nullptr) g_MainConsole->Output("No gamepad mapping found for GUID %s\n", text.c_str());
}

void Gamepad_SetSlotCount(int32_t count) {
    g_MainConsole->Output("Attempting to set gamepadcount to %d\n", count);
    if (count < 0) count = 0;
    if (size_t(count) == s_slots.size()) return;
    // The deletes must come before the resize, which would only drop the raw pointers. No "gamepad
    // lost" event is posted for these devices.
    for (size_t i = size_t(count); i < s_slots.size(); ++i) delete s_slots[i];
    s_slots.resize(size_t(count), nullptr);
}

int32_t Gamepad_GetSlotCount() {
    return int32_t(s_slots.size());
}

GamepadDevice* Gamepad_GetDevice(int32_t slot) {
    return slot >= 0 && slot < int32_t(s_slots.size()) ? s_slots[size_t(slot)] : nullptr;
}

void Gamepad_SetDevice(int32_t slot, GamepadDevice* device) {
    if (slot < 0 || slot >= int32_t(s_slots.size())) {
        // Ownership passes in whatever the slot, so a device that finds no place is deleted and
        // the caller must not use it again.
        delete device;
        return;
    }
    delete s_slots[size_t(slot)];
    s_slots[size_t(slot)] = device;
}

// Repeats the event for pads already connected, which SetConnected would not do because nothing
// has changed.
void Gamepad_ReportDiscovered() {
    for (size_t i = 0; i < s_slots.size(); ++i) {
        if (s_slots[i] != nullptr && s_slots[i]->IsConnected())
            PostConnection("gamepad discovered", int32_t(i));
    }
}

void Gamepad_Update() {
    ++s_frame;
    for (int32_t slot = 0; slot < kGamepadRecordCount; ++slot) {
        GamepadRecord* record = Gamepad_GetRecord(slot);
        GamepadDevice* device = Gamepad_GetDevice(slot);
        if (record == nullptr || device == nullptr) continue;
        if (record->fd < 0) {
            // Closed records are retried in turn, one per frame: with 8 records, frame 19 would
            // try only slot 3, as 19 % 8 = 3.
            if (uint32_t(slot) != s_frame % kGamepadRecordCount || !Gamepad_ReopenDevice(slot)) continue;
        }
        if (!g_GamepadDeviceCalls.pathExists(record->path)) {
            Gamepad_CloseRecord(record);
            device->SetConnected(false);
            continue;
        }
        if (!record->isJoystick) continue;
        if (!device->IsConnected()) {
            // The mapping comes first because the description is taken from it; SetConnected posts
            // the event last, once both are in place.
            device->FindMapping(record->guid);
            record->mapping = const_cast<GamepadMapping*>(device->Mapping());
            if (record->mapping != nullptr) device->SetDescription(record->mapping->name);
            device->SetConnected(true);
        }
        Gamepad_ReadEvents(record);
        UpdateValues(device, record);
    }
}

namespace {
constexpr int32_t kStandardFirstButton = 32769; // face button 1 .. d-pad right: slots 0..15
constexpr int32_t kStandardLastButton = 32784;
constexpr int32_t kStandardFirstExtraButton = 32799; // guide .. misc6: slots 16..27
constexpr int32_t kStandardLastExtraButton = 32810;
constexpr int32_t kStandardFirstAxis = 32785;
constexpr int32_t kStandardLastAxis = 32788;
} // namespace

// Joins both runs of constants into 0 to 27: 32784 gives 15 and 32799 gives 16. Other values, such
// as a plain index, pass through unchanged.
int32_t Gamepad_ButtonToIndex(int32_t button) {
    if (button >= kStandardFirstButton && button <= kStandardLastButton) return button - kStandardFirstButton;
    if (button >= kStandardFirstExtraButton && button <= kStandardLastExtraButton)
        return button - kStandardFirstExtraButton + 16;
    return button;
}

// 32787 gives 2; a value outside the four constants is returned as it came, so axes beyond the
// mapped ones are asked for by index.
int32_t Gamepad_AxisToIndex(int32_t axis) {
    return axis >= kStandardFirstAxis && axis <= kStandardLastAxis ? axis - kStandardFirstAxis : axis;
}

// An empty or out-of-range slot reads as a pad at rest: 0 here and false in Gamepad_ButtonDown.
float Gamepad_ButtonValue(int32_t slot, int32_t code) {
    const GamepadDevice* device = Gamepad_GetDevice(slot);
    return device != nullptr ? device->ButtonValue(code) : 0.0f;
}

bool Gamepad_ButtonDown(int32_t slot, int32_t code) {
    const GamepadDevice* device = Gamepad_GetDevice(slot);
    return device != nullptr && device->ButtonDown(code);
}

float Gamepad_AxisValue(int32_t slot, int32_t code) {
    const GamepadDevice* device = Gamepad_GetDevice(slot);
    return device != nullptr ? device->AxisValue(code) : 0.0f;
}
