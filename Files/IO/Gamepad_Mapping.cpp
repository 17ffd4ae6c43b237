/*
 * Turns mapping text into entries and entries into pad values. GamepadMapping_Parse makes one
 * entry from one string; GamepadMapping_ParseList feeds it a text line by line and hands the
 * results to GamepadMapping_AddHardware, which pushes them at the head of the list in s_hardware.
 * Lookups walk from that head, so an entry added later hides an older one with the same GUID and
 * platform, and GamepadMapping_InitHardware loads its sources in an order that depends on this.
 * getMappedPadValueForMappingInput reads an entry's targets against raw input and does not touch
 * the list.
 */
#include "Files/IO/Gamepad_Mapping.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/IO/LoadSave.h"
#include "Files/Value/Code_String.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformServices.h"

namespace {

// Indexed by target number, so the order is fixed: each full stick axis is followed by its
// positive and then its negative half ("leftx" 16, "+leftx" 17, "-leftx" 18). IsNegativeHalf and
// the candidate order in getMappedPadValueForMappingInput count on that spacing, and the
// GAMEPAD_TARGET_ constants on the positions.
constexpr const char* kTargetNames[kGamepadTargetCount] = {
    "a",
    "b",
    "x",
    "y",
    "leftshoulder",
    "rightshoulder",
    "lefttrigger",
    "righttrigger",
    "guide",
    "start",
    "leftstick",
    "rightstick",
    "dpup",
    "dpdown",
    "dpleft",
    "dpright",
    "leftx",
    "+leftx",
    "-leftx",
    "lefty",
    "+lefty",
    "-lefty",
    "rightx",
    "+rightx",
    "-rightx",
    "righty",
    "+righty",
    "-righty",
    "back",
    "misc1",
    "misc2",
    "misc3",
    "misc4",
    "paddle1",
    "paddle2",
    "paddle3",
    "paddle4",
    "touchpad",
    "misc5",
    "misc6",
};

// Head of the singly linked list, newest entry first; the list owns its entries.
GamepadMapping* s_hardware = nullptr;
// Whether the built-in lines are in the hardware list: registering the builtins again (a new pass, a
// harness that loads one game after another) must not list them again, which made the list, and every
// lookup's walk of it, grow by some three hundred entries each time.
bool s_builtInListed = false;

bool IsFullAxis(int32_t target) {
    return target == GAMEPAD_TARGET_LEFTX || target == GAMEPAD_TARGET_LEFTY ||
           target == GAMEPAD_TARGET_RIGHTX || target == GAMEPAD_TARGET_RIGHTY;
}

// The negative half sits two after its full axis: 18 - 2 = 16, "leftx". Targets 0 and 1 give
// negative numbers, which match no axis.
bool IsNegativeHalf(int32_t target) {
    return IsFullAxis(target - 2);
}

// Output range of a target: value at input 0 and at input 1.
void OutputRange(int32_t target, float* low, float* high) {
    *low = IsFullAxis(target) || IsNegativeHalf(target) ? -1.0f : 0.0f;
    *high = IsNegativeHalf(target) ? 0.0f : 1.0f;
}

// Copies the bytes from begin up to, not including, end, and adds the NUL. The block comes from
// QX_MALLOC because GamepadMapping_Free releases it with QX_FREE.
char* CopyRange(const char* begin, const char* end) {
    const size_t n = size_t(end - begin);
    auto* out = static_cast<char*>(QX_MALLOC(n + 1));
    memcpy(out, begin, n);
    out[n] = '\0';
    return out;
}

// Reads decimal digits at *p into *out, advancing *p; false without digits or beyond int32.
bool ReadNumber(const char** p, int32_t* out) {
    // Works on a copy, so *p and *out stay untouched when the read fails.
    const char* s = *p;
    if (*s < '0' || *s > '9') return false;
    int64_t value = 0;
    while (*s >= '0' && *s <= '9') {
        value = value * 10 + (*s - '0');
        // Tested after every digit: value is at most INT32_MAX before the next multiplication, so
        // the 64-bit sum cannot overflow however many digits follow.
        if (value > INT32_MAX) return false;
        ++s;
    }
    *out = int32_t(value);
    *p = s;
    return true;
}

// One source value ("b3", "-a2", "a5~", "h0.4"); false when it cannot be read.
bool ParseSource(const char* value, GamepadMappingSource* source) {
    const char* p = value;
    int32_t flags = 0;
    // A sign is accepted before any source letter, but only axis sources are evaluated or written
    // back with it.
    if (*p == '+') {
        flags = GAMEPAD_SOURCE_POSITIVE;
        ++p;
    } else if (*p == '-') {
        flags = GAMEPAD_SOURCE_NEGATIVE;
        ++p;
    }
    // For a lone "+" the letter is the NUL and p now points past the end; the last else returns
    // before p is read again.
    const char letter = *p++;
    int32_t index = 0, mask = -1, kind = GAMEPAD_SOURCE_UNSET;
    if (letter == 'b') {
        kind = GAMEPAD_SOURCE_BUTTON;
        if (!ReadNumber(&p, &index)) return false;
    } else if (letter == 'a') {
        kind = GAMEPAD_SOURCE_AXIS;
        if (!ReadNumber(&p, &index)) return false;
        if (*p == '~') {
            flags |= GAMEPAD_SOURCE_INVERTED;
            ++p;
        }
    } else if (letter == 'h') {
        kind = GAMEPAD_SOURCE_HAT;
        // "h0.4" gives index 0 and mask 4. The tests must stay in this order: for "h0" the step
        // over the missing dot passes the NUL, and the failed comparison stops the next read.
        if (!ReadNumber(&p, &index) || *p++ != '.' || !ReadNumber(&p, &mask)) return false;
    } else {
        return false;
    }
    // Leftover characters reject the whole value, so "b3x" is not taken as button 3. *source is
    // written only after this test.
    if (*p != '\0') return false;
    *source = {kind, index, mask, flags};
    return true;
}

int32_t PlatformOfName(const char* name) {
    static constexpr struct {
        const char* name;
        int32_t platform;
    } kPlatforms[] = {{"windows", kGamepadPlatformWindows},
                      {"mac os x", kGamepadPlatformMac},
                      {"linux", kGamepadPlatformLinux},
                      {"android", kGamepadPlatformAndroid}};
    for (const auto& p : kPlatforms) {
        if (strcasecmp(p.name, name) == 0) return p.platform;
    }
    // An unknown or empty platform name counts as Windows, so such an entry can be listed but
    // GamepadMapping_FindByGUID passes over it.
    return kGamepadPlatformWindows;
}

// Gives spellings that PlatformOfName reads back to the same number, since it ignores case.
const char* PlatformName(int32_t platform) {
    switch (platform) {
    case kGamepadPlatformMac:
        return "Mac OS X";
    case kGamepadPlatformAndroid:
        return "android";
    case kGamepadPlatformLinux:
        return "linux";
    default:
        return "Windows";
    }
}

int32_t TargetOfName(const char* name) {
    for (int32_t t = 0; t < kGamepadTargetCount; ++t) {
        if (strcasecmp(kTargetNames[t], name) == 0) return t;
    }
    return -1;
}

// One key:value field (already cut out, NUL-terminated, with its colon at colon).
void ParseField(GamepadMapping* entry, char* field, char* colon) {
    *colon = '\0';
    const char* key = field;
    const char* value = colon + 1;
    if (strcasecmp(key, "platform") == 0) {
        entry->platform = PlatformOfName(value);
        return;
    }
    const int32_t target = TargetOfName(key);
    // Unknown keys are dropped without a message, so a list may name targets that kTargetNames
    // lacks.
    if (target < 0 || value[0] == '\0') return;
    GamepadMappingSource source;
    if (!ParseSource(value, &source)) {
        g_MainConsole->Output("Unable to parse gamepad mapping value - %s", value);
        return;
    }
    // A key given twice keeps its last readable value; an unreadable one leaves the earlier source
    // in place.
    entry->targets[target] = source;
}

void MarkUsed(const GamepadMapping* entry, int32_t kind, uint8_t* flags, int32_t length) {
    if (flags == nullptr || length <= 0) return;
    // Cleared before the entry is looked at, so a null entry yields all zeros rather than old
    // flags.
    memset(flags, 0, size_t(length));
    if (entry == nullptr) return;
    for (const GamepadMappingSource& s : entry->targets) {
        if (s.kind == kind && s.index >= 0 && s.index < length) flags[s.index] = 1;
    }
}

} // namespace

const char* GamepadMapping_TargetName(int32_t target) {
    return target >= 0 && target < kGamepadTargetCount ? kTargetNames[target] : nullptr;
}

GamepadMapping* GamepadMapping_Parse(const char* text) {
    if (text == nullptr) return nullptr;
    const char* firstComma = strchr(text, ',');
    const char* secondComma = firstComma != nullptr ? strchr(firstComma + 1, ',') : nullptr;
    // Checked before anything is allocated, so a rejected text leaves nothing to free.
    if (secondComma == nullptr) return nullptr;

    auto* entry = new GamepadMapping{};
    entry->guid = CopyRange(text, firstComma);
    entry->name = CopyRange(firstComma + 1, secondComma);
    // Stands when the string has no platform field, which makes such an entry visible to
    // GamepadMapping_FindByGUID.
    entry->platform = kGamepadPlatformLinux;
    for (GamepadMappingSource& s : entry->targets) s = {GAMEPAD_SOURCE_UNSET, -1, -1, 0};

    // The fields are cut out of one private copy of the rest.
    char* fields = QxStrDup(secondComma + 1);
    for (char* field = fields; field != nullptr;) {
        char* comma = strchr(field, ',');
        // The field must be ended before the colon is searched for, or a field without one would
        // pick up the colon of the next field.
        if (comma != nullptr) *comma = '\0';
        char* colon = strchr(field, ':');
        // The empty field after a closing comma ends the loop here: "a:b0," gives "a:b0", then "".
        // An empty field in the middle (",,") stops it as well.
        if (colon == nullptr) break;
        ParseField(entry, field, colon);
        field = comma != nullptr ? comma + 1 : nullptr;
    }
    // ParseField stores only numbers in the entry, so nothing points into this copy any more.
    QxFree(fields);
    return entry;
}

// Does not unlink the entry, so one that is still on the hardware list must not be passed from
// elsewhere.
void GamepadMapping_Free(GamepadMapping* entry) {
    if (entry == nullptr) return;
    QX_FREE(entry->guid);
    QX_FREE(entry->name);
    delete entry;
}

int32_t GamepadMapping_ParseList(const char* text, size_t length) {
    if (text == nullptr) return 0;
    int32_t added = 0;
    std::string line;
    for (size_t start = 0; start < length;) {
        size_t end = start;
        while (end < length && text[end] != '\r' && text[end] != '\n') ++end;
        // The empty stretch between the CR and LF of a Windows line end is skipped here too.
        if (end > start && text[start] != '#') {
            // GamepadMapping_Parse needs a NUL-terminated string, which a slice of text is not.
            line.assign(text + start, end - start);
            GamepadMapping* entry = GamepadMapping_Parse(line.c_str());
            if (entry == nullptr) {
                g_MainConsole->Output("Unable to parse mapping string - %s\n", line.c_str());
            } else {
                GamepadMapping_AddHardware(entry);
                ++added;
            }
        }
        start = end + 1;
    }
    return added;
}

int32_t GamepadMapping_LoadFile(const char* name) {
    if (name == nullptr) return 0;
    int32_t size = 0;
    uint8_t* bytes = LoadSave_SaveFileExists(name) ? LoadSave_ReadSaveFile(name, &size) : nullptr;
    // Also reached when the save file exists but its read returns null.
    if (bytes == nullptr) bytes = LoadSave_ReadBundleFile(name, &size);
    if (bytes == nullptr) return 0;
    const int32_t added = GamepadMapping_ParseList(reinterpret_cast<const char*>(bytes), size_t(size));
    QX_FREE(bytes);
    return added;
}

void GamepadMapping_AddHardware(GamepadMapping* entry) {
    // Lets a caller pass the result of GamepadMapping_Parse straight in, even when the parse
    // failed.
    if (entry == nullptr) return;
    entry->hardware = true;
    // The entry must not be on the list already: its old next would be lost, and pushing the head
    // again would make it point to itself.
    entry->next = s_hardware;
    s_hardware = entry;
}

GamepadMapping* GamepadMapping_HardwareList() {
    return s_hardware;
}

void GamepadMapping_FreeHardware() {
    // Lets the next GamepadMapping_InitHardware list the built-in lines again.
    s_builtInListed = false;
    while (s_hardware != nullptr) {
        // Read before the free, which destroys the entry holding it.
        GamepadMapping* next = s_hardware->next;
        GamepadMapping_Free(s_hardware);
        s_hardware = next;
    }
}

std::string GamepadMapping_GuidText(const uint8_t guid[16]) {
    // 32 digits and a NUL. Each snprintf writes two digits and a NUL that the next one overwrites.
    char text[33];
    for (int32_t i = 0; i < 16; ++i) snprintf(text + i * 2, 3, "%02x", guid[i]);
    return std::string(text, 32);
}

GamepadMapping* GamepadMapping_FindByGUID(const uint8_t guid[16]) {
    const std::string text = GamepadMapping_GuidText(guid);
    for (GamepadMapping* e = s_hardware; e != nullptr; e = e->next) {
        if (e->platform == kGamepadPlatformLinux && strcasecmp(e->guid, text.c_str()) == 0) return e;
    }
    return nullptr;
}

std::string GamepadMapping_ToString(const GamepadMapping* entry) {
    if (entry == nullptr) return std::string();
    // The platform comes before the targets; GamepadMapping_Parse takes fields in any order, so
    // the text still reads back.
    std::string out =
        std::string(entry->guid) + "," + entry->name + ",platform:" + PlatformName(entry->platform) + ",";
    for (int32_t t = 0; t < kGamepadTargetCount; ++t) {
        const GamepadMappingSource& s = entry->targets[t];
        if (s.kind == GAMEPAD_SOURCE_UNSET) continue;
        out += kTargetNames[t];
        out += ':';
        if (s.kind == GAMEPAD_SOURCE_HAT) {
            out += "h" + std::to_string(s.index) + "." + std::to_string(s.hatMask);
        } else if (s.kind == GAMEPAD_SOURCE_BUTTON) {
            out += "b" + std::to_string(s.index);
        } else {
            if ((s.flags & GAMEPAD_SOURCE_POSITIVE) != 0) out += '+';
            if ((s.flags & GAMEPAD_SOURCE_NEGATIVE) != 0) out += '-';
            out += "a" + std::to_string(s.index);
            if ((s.flags & GAMEPAD_SOURCE_INVERTED) != 0) out += '~';
        }
        out += ',';
    }
    return out;
}

void GamepadMapping_UsedButtons(const GamepadMapping* entry, uint8_t* flags, int32_t length) {
    MarkUsed(entry, GAMEPAD_SOURCE_BUTTON, flags, length);
}

void GamepadMapping_UsedAxes(const GamepadMapping* entry, uint8_t* flags, int32_t length) {
    MarkUsed(entry, GAMEPAD_SOURCE_AXIS, flags, length);
}

float getMappedPadValueForMappingInput(const GamepadMapping* entry, int32_t target, const float* axes,
                                       int32_t axisCount, const float* buttons, int32_t buttonCount,
                                       const int32_t* hats, int32_t hatCount) {
    if (entry == nullptr || target < 0 || target >= kGamepadTargetCount) return 0.0f;
    int32_t candidates[3] = {target, -1, -1};
    if (IsFullAxis(target)) {
        candidates[0] = target + 1;
        candidates[1] = target + 2;
        candidates[2] = target;
    }
    for (int32_t candidate : candidates) {
        if (candidate < 0) continue;
        const GamepadMappingSource& s = entry->targets[candidate];
        float e = 0.0f;
        bool counts = true;
        switch (s.kind) {
        case GAMEPAD_SOURCE_UNSET:
            // Moves on to the next candidate, not just out of the switch, so a stick with only
            // "leftx" set falls through its two unset halves to the full axis.
            continue;
        case GAMEPAD_SOURCE_AXIS:
            if (s.index < axisCount) {
                const float v = axes[s.index];
                float low = -1.0f, high = 1.0f;
                if ((s.flags & GAMEPAD_SOURCE_POSITIVE) != 0) {
                    low = 0.0f;
                    counts = v >= 0.0f;
                } else if ((s.flags & GAMEPAD_SOURCE_NEGATIVE) != 0) {
                    high = 0.0f;
                    counts = v <= 0.0f;
                }
                // Scales the accepted input range to 0..1: a full axis at 0.5 gives (0.5 + 1) / 2
                // = 0.75, a negative half at -0.5 gives (-0.5 + 1) / 1 = 0.5.
                e = (v - low) / (high - low);
            }
            break;
        case GAMEPAD_SOURCE_BUTTON:
            e = s.index < buttonCount ? buttons[s.index] : 0.0f;
            break;
        case GAMEPAD_SOURCE_HAT:
            // Any shared bit is enough: mask 4 (down) is on for a hat at 6 (right and down).
            e = s.index < hatCount && (hats[s.index] & s.hatMask) != 0 ? 1.0f : 0.0f;
            break;
        default:
            g_MainConsole->Output("Unhandled pEntry->type (%d) in getMappedPadValueForMappingInput()\n",
                                  s.kind);
            continue;
        }
        // The axis is in the half this source does not cover, so the next candidate gets its turn.
        if (!counts) continue;
        float low, high;
        OutputRange(candidate, &low, &high);
        // For "-leftx:-a0" at -0.5, e is 0.5 and the range -1..0, giving 1 * 0.5 - 1 = -0.5. For
        // "lefttrigger:a2" the range is 0..1, so an axis at -1 gives 0 and at 1 gives 1.
        return (high - low) * e + low;
    }
    return 0.0f;
}

void GamepadMapping_InitHardware() {
    if (!s_builtInListed) {
        GamepadMapping_ParseList(kGamepadLibraryDatabase, kGamepadLibraryDatabaseLength);
        GamepadMapping_ParseList(kGamepadBuiltinDatabase, kGamepadBuiltinDatabaseLength);
        s_builtInListed = true;
    }
    GamepadMapping_LoadFile("gamecontrollerdb.txt");
    char* variable = Env_GetVariable("SDL_GAMECONTROLLERCONFIG");
    if (variable != nullptr) {
        // The entry holds its own copies of the GUID and name, so the variable's text can be freed
        // right after.
        GamepadMapping_AddHardware(GamepadMapping_Parse(variable));
        QxFree(variable);
    }
}
