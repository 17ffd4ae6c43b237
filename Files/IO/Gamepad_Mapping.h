// Gamepad mapping strings: how the raw buttons, axes and hats of one kind of pad (named by its GUID)
// become the standard pad layout. A string is a GUID, a name and target:source fields, all separated by
// commas ("030000005e04...,Some Pad,a:b0,leftx:a0,dpup:h0.1,platform:Linux,"). This module parses
// strings and whole files, keeps the list of hardware mappings (the built-in lines, an optional
// "gamecontrollerdb.txt", the SDL_GAMECONTROLLERCONFIG variable and what scripts add), finds entries by
// GUID, writes entries back as strings and evaluates one mapped target from raw values.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The standard targets, by number: 0 "a" .. 39 "misc6" (GamepadMapping_TargetName).
constexpr int32_t kGamepadTargetCount = 40;
enum GamepadTarget : int32_t {
    GAMEPAD_TARGET_LEFTX = 16,
    GAMEPAD_TARGET_LEFTY = 19,
    GAMEPAD_TARGET_RIGHTX = 22,
    GAMEPAD_TARGET_RIGHTY = 25,
};

// Kinds of source a target reads.
enum GamepadSourceKind : int32_t {
    GAMEPAD_SOURCE_UNSET = 0,
    GAMEPAD_SOURCE_AXIS = 1,
    GAMEPAD_SOURCE_BUTTON = 2,
    GAMEPAD_SOURCE_HAT = 3,
};
// Source flags: the positive input half ("+"), the negative half ("-"), the inversion mark ("~", kept
// and written back but not applied to values).
constexpr int32_t GAMEPAD_SOURCE_POSITIVE = 1;
constexpr int32_t GAMEPAD_SOURCE_NEGATIVE = 2;
constexpr int32_t GAMEPAD_SOURCE_INVERTED = 4;

// The platform numbers a string can name; entries of other platforms are never found by GUID here.
constexpr int32_t kGamepadPlatformWindows = 0;
constexpr int32_t kGamepadPlatformMac = 1;
constexpr int32_t kGamepadPlatformAndroid = 4;
constexpr int32_t kGamepadPlatformLinux = 6;

struct GamepadMappingSource {
    int32_t kind;    // GamepadSourceKind
    int32_t index;   // raw button, axis or hat; -1 when unset
    int32_t hatMask; // hat sources only; -1 when unset
    int32_t flags;   // GAMEPAD_SOURCE_*
};

// One parsed mapping. Owns its GUID and name (memory manager blocks); free it with GamepadMapping_Free.
// Entries of the hardware list (hardware set) belong to the list until GamepadMapping_FreeHardware.
struct GamepadMapping {
    GamepadMapping* next;
    char* guid;
    char* name;
    int32_t platform;
    bool hardware;
    GamepadMappingSource targets[kGamepadTargetCount];
};

// The target's name ("a", "+leftx", ...); null outside 0..39.
const char* GamepadMapping_TargetName(int32_t target);

// A new entry parsed from one mapping string, not in the list and not marked hardware; null when the
// text is null or has fewer than two commas. A value that cannot be read (another letter, no digits,
// a number beyond int32, trailing characters) prints "Unable to parse gamepad mapping value - %s" and
// its field is skipped; a field without a colon ends the parse.
GamepadMapping* GamepadMapping_Parse(const char* text);
// Frees an entry made by GamepadMapping_Parse; null is ignored.
void GamepadMapping_Free(GamepadMapping* entry);

// Splits length bytes of text (any length; it need not end in a NUL) into lines at CR and LF, skips
// empty lines and lines starting with "#", and parses the rest; a line that does not parse prints
// "Unable to parse mapping string - %s\n". Each parsed entry is marked hardware and pushed at the head
// of the hardware list. Returns how many were added.
int32_t GamepadMapping_ParseList(const char* text, size_t length);
// The whole save-area file of name, else the bundle file, through GamepadMapping_ParseList; 0 when
// neither exists.
int32_t GamepadMapping_LoadFile(const char* name);
// Marks the entry hardware and pushes it at the head of the hardware list, which takes it over.
void GamepadMapping_AddHardware(GamepadMapping* entry);
// The newest hardware entry (follow next for the older ones); null when there is none.
GamepadMapping* GamepadMapping_HardwareList();
// Frees every hardware entry; pads must not hold one any more.
void GamepadMapping_FreeHardware();

// The 16 GUID bytes as 32 lower-case hex digits.
std::string GamepadMapping_GuidText(const uint8_t guid[16]);
// The newest hardware entry for this platform whose GUID matches the bytes (ignoring case); null when
// there is none.
GamepadMapping* GamepadMapping_FindByGUID(const uint8_t guid[16]);

// The entry as a mapping string: GUID, name, "platform:<name>," and every set target in target order,
// each field followed by a comma.
std::string GamepadMapping_ToString(const GamepadMapping* entry);

// Set flags[i] (the array of length bytes is cleared first) for every raw button (axis) below length
// that some target reads.
void GamepadMapping_UsedButtons(const GamepadMapping* entry, uint8_t* flags, int32_t length);
void GamepadMapping_UsedAxes(const GamepadMapping* entry, uint8_t* flags, int32_t length);

// The value of one target from raw axes (-1..1), raw buttons (0 or 1) and raw hat masks. A full stick
// axis tries its positive half, its negative half, then itself; the first source that counts gives
// (high - low) * e + low with the target's output range. Sources beyond the raw counts read 0. No
// source gives 0.
float getMappedPadValueForMappingInput(const GamepadMapping* entry, int32_t target, const float* axes,
                                       int32_t axisCount, const float* buttons, int32_t buttonCount,
                                       const int32_t* hats, int32_t hatCount);

// Builds the hardware list: the built-in lines (the game-controller library's list, then the runner's
// own line), then "gamecontrollerdb.txt" (save area, else bundle), then the SDL_GAMECONTROLLERCONFIG
// variable as one string, so that later ones win a lookup. The built-in lines are listed once until
// GamepadMapping_FreeHardware; the file and the variable are read again at every call.
void GamepadMapping_InitHardware();

// The runner's own built-in mapping lines (Gamepad_Database.cpp) and their length.
extern const char kGamepadBuiltinDatabase[];
extern const size_t kGamepadBuiltinDatabaseLength;

// The community list of pad mappings that the system's game-controller library (libSDL2) carries,
// one mapping a line, and its length: read from the library through its documented calls when the
// runtime is built (tools/gen_gamepad_mappings.py), so the runner neither loads nor starts it. Empty
// when the build machine lacks the library.
extern const char kGamepadLibraryDatabase[];
extern const size_t kGamepadLibraryDatabaseLength;
