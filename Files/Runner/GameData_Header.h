// The game data header chunk ("GEN8"), the options chunk ("OPTN") and the options file (options.ini)
// beside the game data file: what the runner takes from each.
//
// The header is read twice: by the header pass during start-up, before the window exists (names,
// window size, info flags, the builtins), and again by GEN8_Load in the chunk pass (id counters, room
// order, frame rate). Every field is read through the checked image reader; a header shorter than its
// version needs, a room order past the chunk, a zero window size or a frame rate that is not finite
// fail the load with a message naming the chunk and the offset. Main thread only.
#pragma once

#include <cstdint>

class IniFile;

// Info flags (header word 17) the runner reads.
constexpr uint32_t kHeaderInfoFullscreen = 0x1;
constexpr uint32_t kHeaderInfoNoExternals = 0x1000;
constexpr uint32_t kHeaderInfoExtensionFlag = 0x10000;

struct GameHeader {
    bool read = false; // the header pass found a header chunk
    uint32_t dataOffset = 0;
    uint32_t size = 0;
    uint8_t debugByte = 0;
    int32_t version = 0;
    char* configName = nullptr;  // owned; "Default" when the header names none
    char* displayName = nullptr; // owned, null when none (options.ini may replace it)
    int32_t gameId = 0;
    uint32_t words6to9[4] = {};
    int32_t lastInstanceId = 0;
    int32_t spareIdCounter = 0;
    int32_t width = 0; // window request
    int32_t height = 0;
    int32_t baseWidth = 0; // the game's base size
    int32_t baseHeight = 0;
    uint32_t infoFlags = 0;
    uint32_t word18 = 0;
    uint32_t words19to22[4] = {};
    uint64_t value23 = 0;
    uint64_t value26 = 0;
    int64_t featureFlags = -1; // -1 before version 12
    uint32_t word30 = 0;
    int32_t debuggerPort = 0;
    double frameRate = 0.0; // 0 when the header carries none (before version 14)
};
extern GameHeader g_GameHeader;

// debug_mode: 1 when bit 0 of the header's debug byte is clear, else 0.
int32_t GameHeader_DebugMode();
// The configuration name ("Default" before a header is read).
const char* GameHeader_ConfigName();
// The display name: the header's, or the one options.ini gave; "" when none.
const char* GameHeader_DisplayName();
// Forgets the header (frees the names).
void GameHeader_Free();

// The word index of the room-order count for a header version.
int32_t GameHeader_RoomOrderWord(int32_t version);

// Header pass: reads the header chunk at dataOffset (size bytes) of the loaded image, then registers
// the builtins (InitMVLFunctions, through GameDataCalls). False (GameData_GetError) for a second header chunk, a header
// shorter than its version needs, a bad name offset or a zero window size.
bool GameData_ReadHeader(uint32_t dataOffset, uint32_t size);
// Chunk pass: the id counters, the window size and flags again, the stored words, the room order
// and (version 14 on) the frame rate, which becomes the game speed.
bool GEN8_Load(uint32_t dataOffset, uint32_t size);

// The options chunk. True for an older-format chunk (marker >= 0, nothing read); false for an
// unknown format version (the chunk pass ignores that) and, with a message, for a chunk whose fields
// or constants lie outside it or the image.
bool OPTN_Load(uint32_t dataOffset, uint32_t size, bool* fault);

// options.ini: the pre-graphics library, then section "Linux": the four orientation keys, "Debug",
// "Trace" and "DisplayName". With no file (null) everything keeps its defaults.
void Runner_ReadLinuxIniOptions(IniFile* ini);
// Any section with "PreGraphicsInitFile": its first loadable file's "PreGraphicsInitialisation" is
// called with the section's "PreGraphicsInitArg" (or "").
void Runner_ReadPreGraphicsIni(IniFile* ini);
// The orientation keys as options.ini gave them (-1 when not given).
extern int32_t g_IniOrientation[4];
