/*
 * Packs the state of keys, mouse and gamepad into a compact bit record and unpacks such records
 * into a struct of named members. A definition is parsed into a list sorted by code; that list
 * fixes the bit positions and inputSize, so buffers have to be allocated after it is set. The
 * local devices are gathered into localInput, the combined records are split per player, and a
 * player's current and previous records together give held, pressed and released. Gathering and
 * applying walk the same list with the same widths, so a change to one needs the matching change
 * in the other. Mocks bypass the records and read the devices directly.
 */
#include "multiplayer/RollbackInput.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Conversions.h"
#include "Files/Code/Error.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Mouse.h"
#include "Platform/PlatformWindow.h"
#include "multiplayer/RollbackStateWriter.h"
#include "multiplayer/Rollback_Glue.h"

// The halving is integer division: 250 goes 250, 125, 62, 31, 15, 7, 3, 1 and then 0, which is 8
// steps. Zero and negative values give 0 bits.
int32_t RollbackInput_BitsNeeded(int32_t value) {
    int32_t bits = 0;
    for (; value > 0; value /= 2) ++bits;
    return bits;
}

// Each argument is the largest value the field is meant to hold: a trigger scaled to 0 to 250 and
// an axis scaled to 0 to 500. Changing a scale here means changing it in InputLocalValue and
// Rollback_ApplyInputs too.
const int32_t kRollbackTriggerBits = RollbackInput_BitsNeeded(250);
const int32_t kRollbackAxisBits = RollbackInput_BitsNeeded(500);
const int32_t kRollbackWindowMouseBits = RollbackInput_BitsNeeded(16000);

namespace {

enum class InputCodeKind { Bit, MouseButton, PadButton, Trigger, Axis, MouseRoom, MouseWindow, Wheel };

// Sorts a code into the kind that decides its width, its device read and its decoding. Codes
// matched by no test, such as 0, 6 or 87, fall through to Bit and are treated as keys.
InputCodeKind InputKindOf(int32_t code) {
    if (code >= 1 && code <= 5) return InputCodeKind::MouseButton;
    // The triggers lie inside the gamepad button range, so they have to be tested before it;
    // otherwise 32775 would become a one-bit button and lose its analogue value.
    if (code == kRollbackCodeTriggerLeft || code == kRollbackCodeTriggerRight) return InputCodeKind::Trigger;
    if (code >= kRollbackCodeAxisFirst && code <= kRollbackCodeAxisLast) return InputCodeKind::Axis;
    if (code >= kRollbackCodeGamepadFirst && code < kRollbackCodeAxisFirst) return InputCodeKind::PadButton;
    if (code == kRollbackCodeMouseRoomX || code == kRollbackCodeMouseRoomY) return InputCodeKind::MouseRoom;
    if (code == kRollbackCodeMouseWindowX || code == kRollbackCodeMouseWindowY)
        return InputCodeKind::MouseWindow;
    if (code == kRollbackCodeWheelUp || code == kRollbackCodeWheelDown) return InputCodeKind::Wheel;
    return InputCodeKind::Bit;
}

// Only these four kinds count as a code. Text is refused even when it spells a number, and so is
// an undefined value.
bool InputIsNumber(const RValue* value) {
    switch (RValue_Kind(value)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
        return true;
    default:
        return false;
    }
}

// Asked before slot 0 is read, so that a machine with no gamepad slots never indexes one.
bool InputHasPadSlot() {
    return Gamepad_GetSlotCount() > 0;
}

// The mouse of device 0 through the views, one axis at a time with 0 for the other.
int32_t InputMouseRoomCoordinate(int32_t code) {
    int32_t x = 0, y = 0;
    if (code == kRollbackCodeMouseRoomX) {
        GR_Window_ScreenToRoom(IO_GetMouseWindowX(0), 0, &x, &y);
        return x;
    }
    GR_Window_ScreenToRoom(0, IO_GetMouseWindowY(0), &x, &y);
    return y;
}

// The value this machine's devices give the code, as the record stores it.
uint32_t InputLocalValue(int32_t code) {
    switch (InputKindOf(code)) {
    case InputCodeKind::MouseButton:
        return IO_MouseButtonDown(code, 0) ? 1 : 0;
    case InputCodeKind::PadButton:
        return InputHasPadSlot() && Gamepad_ButtonDown(0, Gamepad_ButtonToIndex(code)) ? 1 : 0;
    case InputCodeKind::Trigger:
        // The value is scaled by 250 and cut to a whole number: a trigger at 0.5 is stored as 125,
        // which Rollback_ApplyInputs turns back into 0.5. Precision is therefore steps of 1/250.
        return InputHasPadSlot()
                   ? uint32_t(int32_t(Gamepad_ButtonValue(0, Gamepad_ButtonToIndex(code)) * 250.0f))
                   : 0;
    case InputCodeKind::Axis:
        // The axis range -1 to 1 is moved to 0 to 500 so that no sign has to be stored: -1 gives
        // 0, 0 gives 250 and 0.5 gives 375. Without a pad the stored 0 is the same value as a full
        // -1, not the centre.
        return InputHasPadSlot() ? uint32_t(int32_t((Gamepad_AxisValue(0, Gamepad_AxisToIndex(code)) + 1.0f) *
                                                    500.0f * 0.5f))
                                 : 0;
    case InputCodeKind::MouseRoom:
        // A negative room coordinate keeps its bit pattern through the unsigned cast. All 32 bits
        // are recorded, so the cast back to int32_t in Rollback_ApplyInputs restores the sign.
        return uint32_t(InputMouseRoomCoordinate(code));
    case InputCodeKind::MouseWindow:
        return uint32_t(code == kRollbackCodeMouseWindowX ? IO_GetMouseWindowX(0) : IO_GetMouseWindowY(0));
    case InputCodeKind::Wheel:
        return (code == kRollbackCodeWheelUp ? IO_MouseWheelUp(0) : IO_MouseWheelDown(0)) ? 1 : 0;
    case InputCodeKind::Bit:
        return IO_KeyDown(code) ? 1 : 0;
    }
    return 0;
}

void InputSetReal(QxObjectBase* object, const std::string& name, double value) {
    object->SetRealById(Code_Variable_FindOrAdd(name.c_str()), value, PROPERTY_DEFAULT);
}

void InputSetBool(QxObjectBase* object, const std::string& name, bool value) {
    object->SetBoolById(Code_Variable_FindOrAdd(name.c_str()), value, PROPERTY_DEFAULT);
}

// One member written per call: a name that already holds a non-zero value keeps it, so several codes
// under one label read as any of them.
class InputOnceWriter {
public:
    explicit InputOnceWriter(QxObjectBase* object) : m_object(object) {}
    // Each name is settled on its own. With two keys under "jump", one held and one just pressed,
    // "jump" is 1 from the first and "jump_pressed" is 1 from the second, although the first key
    // wrote 0 there. A stored zero can still be replaced by a later code.
    void Set(const std::string& name, float value) {
        const auto found = m_written.find(name);
        if (found != m_written.end() && found->second != 0.0f) return;
        InputSetReal(m_object, name, value);
        m_written[name] = value;
    }

private:
    QxObjectBase* m_object;
    std::unordered_map<std::string, float> m_written;
};

// The mock members of one code, read from this machine's devices.
void InputApplyMock(QxObjectBase* object, const RollbackInputDefinition& mock) {
    const std::string& label = mock.label;
    const int32_t code = mock.code;
    auto triple = [&](bool down, bool pressed, bool released) {
        InputSetBool(object, label, down);
        InputSetBool(object, label + "_pressed", pressed);
        InputSetBool(object, label + "_released", released);
    };
    switch (InputKindOf(code)) {
    case InputCodeKind::MouseButton:
        triple(IO_MouseButtonDown(code, 0), IO_MouseButtonPressed(code, 0), IO_MouseButtonReleased(code, 0));
        return;
    case InputCodeKind::PadButton: {
        // Leaving early writes nothing, so without a pad the members keep the values that came
        // from the player's record.
        if (!InputHasPadSlot()) return;
        const GamepadDevice* pad = Gamepad_GetDevice(0);
        const int32_t button = Gamepad_ButtonToIndex(code);
        // The pressed and released edges come from the device object; when there is none they read
        // false, while the held state is still asked of the slot.
        triple(Gamepad_ButtonDown(0, button), pad != nullptr && pad->ButtonPressed(button),
               pad != nullptr && pad->ButtonReleased(button));
        return;
    }
    case InputCodeKind::Trigger:
        // The live value is used unrounded, unlike the recorded one, which has passed through the
        // steps of 1/250.
        if (InputHasPadSlot())
            InputSetReal(object, label, Gamepad_ButtonValue(0, Gamepad_ButtonToIndex(code)));
        return;
    case InputCodeKind::Axis:
        if (InputHasPadSlot()) InputSetReal(object, label, Gamepad_AxisValue(0, Gamepad_AxisToIndex(code)));
        return;
    case InputCodeKind::MouseRoom:
        InputSetReal(object, label, InputMouseRoomCoordinate(code));
        return;
    case InputCodeKind::MouseWindow:
        InputSetReal(object, label,
                     code == kRollbackCodeMouseWindowX ? IO_GetMouseWindowX(0) : IO_GetMouseWindowY(0));
        return;
    case InputCodeKind::Wheel:
    case InputCodeKind::Bit:
        triple(IO_KeyDown(code), IO_KeyPressed(code), IO_KeyReleased(code));
        return;
    }
}

QxObjectBase* InputPlainStruct() {
    return QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
}

} // namespace

int32_t RollbackInput_BitWidth(int32_t code) {
    switch (InputKindOf(code)) {
    case InputCodeKind::Trigger:
        return kRollbackTriggerBits;
    case InputCodeKind::Axis:
        return kRollbackAxisBits;
    case InputCodeKind::MouseRoom:
        return 32;
    case InputCodeKind::MouseWindow:
        return kRollbackWindowMouseBits;
    default:
        return 1;
    }
}

// Both setting and clearing go through a mask, so the other seven bits of the byte are kept.
// Position 10 is byte 1 with mask 4. The caller must keep the position below the record's length
// times 8.
void RollbackInput_SetBit(uint8_t* record, int32_t position, bool on) {
    const uint8_t mask = uint8_t(1u << (position % 8));
    if (on) {
        record[position / 8] |= mask;
    } else {
        record[position / 8] &= uint8_t(~mask);
    }
}

bool RollbackInput_GetBit(const uint8_t* record, int32_t position) {
    return (record[position / 8] >> (position % 8)) & 1;
}

// Writing 5 in 3 bits at position 6 puts 1, 0, 1 at positions 6, 7 and 8, so a value may cross a
// byte boundary. localInput must already be large enough for position + width bits.
void RollbackInput_WriteBits(uint32_t value, int32_t width, int32_t position) {
    uint8_t* record = g_RollbackGlue.localInput.Data();
    for (int32_t i = 0; i < width; ++i)
        RollbackInput_SetBit(record, position + i, ((value >> (width - 1 - i)) & 1) != 0);
}

// Rebuilds the value by shifting in one bit at a time, the mirror of RollbackInput_WriteBits. The
// width comes from the code, so the caller must pass the code that was used for writing at this
// position.
uint32_t RollbackInput_ReadBits(const uint8_t* record, int32_t code, int32_t* position) {
    const int32_t width = RollbackInput_BitWidth(code);
    uint32_t value = 0;
    for (int32_t i = 0; i < width; ++i)
        value = (value << 1) | (RollbackInput_GetBit(record, *position + i) ? 1u : 0u);
    *position += width;
    return value;
}

void RollbackInput_Define(QxObjectBase* holder) {
    std::vector<std::pair<int32_t, RValue*>> variables;
    RollbackState_SetVariables(holder, &variables);
    if (variables.empty()) {
        QxError_NoArgs("Empty input definition.");
        return;
    }
    RollbackGlue& glue = g_RollbackGlue;
    // Cleared only once the holder is known to have variables, so an empty definition leaves the
    // earlier one in force.
    glue.definitions.clear();
    int32_t total = 0;
    // Shared by all labels, so the same code under two different labels is also reported as a
    // duplicate.
    std::set<int32_t> seen;
    auto push = [&](const char* label, int32_t code) {
        if (!seen.insert(code).second)
            QxError("Input definition contains constant %d twice which is not allowed.", code);
        total += RollbackInput_BitWidth(code);
        g_MainConsole->Output("Pushing '%s' with keycode '%d' to input definition, size %d bits.\n", label,
                              code, total);
        glue.definitions.push_back({label, code});
    };
    for (const auto& [id, value] : variables) {
        const char* label = Code_Variable_GetName(id);
        if (InputIsNumber(value)) {
            push(label, int32_t(RValue_ToReal(value)));
        } else if (RValue_Kind(value) == VALUE_ARRAY && value->pArray != nullptr) {
            const int32_t length = Array_GetLength(value->pArray);
            for (int32_t i = 0; i < length; ++i) {
                const RValue* item = Array_GetElement(value->pArray, i);
                if (InputIsNumber(item)) {
                    push(label, int32_t(RValue_ToReal(item)));
                } else {
                    QxError("Input definition with label %s is not a real value or array of reals.", label);
                }
            }
        } else {
            QxError("Input definition with label %s is not a real value or array of reals.", label);
        }
    }
    // The order of the codes is the bit layout, so sorting makes it independent of the order in
    // which the variables were listed. RollbackInput_GatherLocal and Rollback_ApplyInputs both
    // depend on it. Equal codes stay in the order they were pushed.
    std::stable_sort(
        glue.definitions.begin(), glue.definitions.end(),
        [](const RollbackInputDefinition& a, const RollbackInputDefinition& b) { return a.code < b.code; });
    // Rounds up to whole bytes: 8 bits give 1 byte, 9 bits give 2. Buffers that already exist are
    // not resized here; RollbackInput_AllocateBuffers does that.
    glue.inputSize = (total + 7) / 8;
}

void RollbackInput_DefineMock(int32_t player, QxObjectBase* holder) {
    std::vector<std::pair<int32_t, RValue*>> variables;
    RollbackState_SetVariables(holder, &variables);
    if (variables.empty()) {
        QxError("Empty mock input definition for player_id %d.", player);
        return;
    }
    // The list is built aside and moved in at the end, so it replaces the player's earlier mocks
    // as a whole. It is not sorted, because mocks have no place in the bit layout.
    std::vector<RollbackInputDefinition> mocks;
    for (const auto& [id, value] : variables) {
        const char* label = Code_Variable_GetName(id);
        if (!InputIsNumber(value)) QxError_NoArgs("Mock definition contains non-real value.");
        const int32_t code = int32_t(RValue_ToReal(value));
        g_MainConsole->Output("Pushing '%s' with keycode '%d' to mock input definition for player_id %d.\n",
                              label, code, player);
        mocks.push_back({label, code});
    }
    g_RollbackGlue.mockInputs[player] = std::move(mocks);
}

void RollbackInput_SetDefaultKeys() {
    RollbackGlue& glue = g_RollbackGlue;
    // A definition made by the game takes precedence; the defaults only fill an empty list.
    if (!glue.definitions.empty()) return;
    glue.definitions = {{"w", 87}, {"a", 65},     {"s", 83},  {"d", 68},    {"z", 90},    {"x", 88},
                        {"c", 67}, {"space", 32}, {"up", 38}, {"left", 37}, {"down", 40}, {"right", 39}};
    std::stable_sort(
        glue.definitions.begin(), glue.definitions.end(),
        [](const RollbackInputDefinition& a, const RollbackInputDefinition& b) { return a.code < b.code; });
    // The 12 is the number of keys above, each one bit wide, which gives 2 bytes. It has to follow
    // if a key is added or removed.
    glue.inputSize = (12 + 7) / 8;
}

void RollbackInput_AllocateBuffers(int32_t players) {
    RollbackGlue& glue = g_RollbackGlue;
    // A negative count would turn into a huge size in the size_t casts below, so it becomes 0.
    if (players < 0) players = 0;
    glue.bufferPlayers = players;
    glue.localInput.Resize(glue.inputSize);
    glue.currentInputs.resize(size_t(players));
    glue.previousInputs.resize(size_t(players));
    for (RollbackBytes& entry : glue.currentInputs) entry.Resize(glue.inputSize);
    for (RollbackBytes& entry : glue.previousInputs) entry.Resize(glue.inputSize);
    // The combined buffers hold the players' records back to back: with inputSize 2, player 2
    // starts at byte 4. RollbackInput_Distribute relies on this spacing.
    glue.combinedPrevious.Resize(players * glue.inputSize);
    glue.combinedCurrent.Resize(players * glue.inputSize);
}

const uint8_t* RollbackInput_GatherLocal() {
    RollbackGlue& glue = g_RollbackGlue;
    // Entries that the loop does not reach then read as 0 instead of keeping bits of the previous
    // frame.
    glue.localInput.Zero();
    int32_t position = 0;
    for (const RollbackInputDefinition& entry : glue.definitions) {
        const int32_t width = RollbackInput_BitWidth(entry.code);
        // A record sized for another definition never takes bits past its end.
        if (position + width > glue.localInput.Length() * 8) break;
        RollbackInput_WriteBits(InputLocalValue(entry.code), width, position);
        position += width;
    }
    return glue.localInput.Data();
}

void RollbackInput_Distribute() {
    RollbackGlue& glue = g_RollbackGlue;
    const int32_t size = glue.inputSize;
    for (int32_t i = 0; i < glue.bufferPlayers; ++i) {
        memcpy(glue.previousInputs[size_t(i)].Data(), glue.combinedPrevious.Data() + i * size, size_t(size));
        memcpy(glue.currentInputs[size_t(i)].Data(), glue.combinedCurrent.Data() + i * size, size_t(size));
    }
    // This must come after the loop. Copied earlier, the previous records would equal the current
    // ones and no press or release would ever show.
    memcpy(glue.combinedPrevious.Data(), glue.combinedCurrent.Data(), size_t(glue.combinedCurrent.Length()));
}

QxObjectBase* Rollback_ApplyInputs(int32_t player, bool withMocks) {
    // Made before the range check, so the caller gets a struct even for a player that is refused.
    QxObjectBase* result = InputPlainStruct();
    RollbackGlue& glue = g_RollbackGlue;
    if (player < 0 || player >= glue.bufferPlayers) {
        QxError("Input player_id %d is out of range.", player);
        return result;
    }
    const RollbackBytes& current = glue.currentInputs[size_t(player)];
    const RollbackBytes& previous = glue.previousInputs[size_t(player)];
    InputOnceWriter writer(result);
    int32_t position = 0;
    for (const RollbackInputDefinition& entry : glue.definitions) {
        if (position + RollbackInput_BitWidth(entry.code) > current.Length() * 8) break;
        // RollbackInput_ReadBits moves position on, so the start of the entry is kept to look up
        // the same bit in the previous record.
        const int32_t at = position;
        const uint32_t value = RollbackInput_ReadBits(current.Data(), entry.code, &position);
        switch (InputKindOf(entry.code)) {
        case InputCodeKind::Trigger:
            // Each decoding undoes the scaling of InputLocalValue: a trigger's 125 gives 0.5, and
            // an axis's 375 gives 375 / 500 x 2 - 1 = 0.5.
            writer.Set(entry.label, float(value) / 250.0f);
            break;
        case InputCodeKind::Axis:
            writer.Set(entry.label, float(value) / 500.0f * 2.0f - 1.0f);
            break;
        case InputCodeKind::MouseRoom:
            writer.Set(entry.label, float(int32_t(value)));
            break;
        case InputCodeKind::MouseWindow:
            writer.Set(entry.label, float(value));
            break;
        default: {
            const bool now = value != 0;
            // Both records share one layout, so the same position names the same key one record
            // earlier. Now 1 and before 0 is a press, now 0 and before 1 is a release, and two
            // equal bits give neither.
            const bool before = RollbackInput_GetBit(previous.Data(), at);
            writer.Set(entry.label, now ? 1.0f : 0.0f);
            writer.Set(entry.label + "_pressed", now && !before ? 1.0f : 0.0f);
            writer.Set(entry.label + "_released", before && !now ? 1.0f : 0.0f);
            break;
        }
        }
    }
    // Applied after the whole record, because mocks are meant to override the recorded members.
    if (withMocks) {
        const auto found = glue.mockInputs.find(player);
        if (found != glue.mockInputs.end())
            for (const RollbackInputDefinition& mock : found->second) InputApplyMock(result, mock);
    }
    return result;
}

void RollbackInput_Release() {
    RollbackGlue& glue = g_RollbackGlue;
    glue.mockInputs.clear();
    glue.currentInputs.clear();
    glue.previousInputs.clear();
    // With the count at 0, Rollback_ApplyInputs refuses every player before it would index the
    // emptied vectors.
    glue.bufferPlayers = 0;
}
