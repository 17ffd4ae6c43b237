// Game options from the options chunk that the error path reads.
#pragma once

// Options flag bit 21: every shown error is fatal.
extern bool g_OptionEveryErrorFatal;
// Set when bit 32 of the options flags is clear: a bound method called from script code sees its
// caller's self as other.
extern bool g_OptionBoundMethodSeesCaller;

#include <cstdint>

// Options flag bit 30 clear: while on, Json_Parse (Files/Support/Json.h) refuses text with anything
// but white space after the value.
extern bool Json_RejectTrailing;

// The game options of the options chunk: GameOptions_Reset at the start of the chunk pass, then
// OPTN_Load sets them.
struct GameOptions {
    bool fullscreen = false; // bit 0; forced off by -inawindow
    bool bit1 = false, bit3 = false, bit5 = false, bit15 = false, bit20 = false, bit22 = false;
    bool showCursor = true;        // bit 4
    bool bit9 = true;              // bit 9
    bool wholePixels = false;      // bit 27: bounding boxes and collisions use whole pixels
    bool fileNamesAsGiven = false; // bit 28 (never in wallpaper mode)
    bool audioThrowOnError = false; // bit 33 clear: audio library errors 4, 5 and 7 raise script errors
    bool mouseDoubleClick = false; // device_mouse_dbclick_enable; nothing on this platform reads it
    uint32_t windowColour = 0xFFFFFF;
    uint32_t drawColour = 0xFFFFFFFF; // "@@DrawColour": the current and the default draw colour
    int32_t versionMajor = 0, versionMinor = 0, versionBuild = 0, versionRevision = 0;
    // Every other constant of the chunk, copied: names[i] = values[i]; count entries.
    int32_t constantCount = 0;
    char** constantNames = nullptr;
    char** constantValues = nullptr;
};
extern GameOptions g_GameOptions;

// Options back to their defaults (show-cursor and bit 9 true, window colour 0xFFFFFF, no constants;
// errors not all fatal, bound methods not seeing their caller, array copy-on-write and strict number
// parsing on) and the error dialog allowed again (this undoes -noerrors).
void GameOptions_Reset();
// Frees the kept constants (the other options stay).
void GameOptions_FreeConstants();
