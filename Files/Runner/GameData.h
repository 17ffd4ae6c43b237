// Loading the game data: finding and reading the game file and its debug and options files, the
// header pass and the chunk pass, and the lists the chunk pass keeps. The loaded image and the tables
// the core reads from it are in Files/Code/GameImage.h, included here. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "Files/Code/GameImage.h"

// ---- Loading ----

// Takes an image read whole (a memory-manager block); GameData_Free frees it.
void GameData_TakeImage(uint8_t* base, uint32_t size);
// Finds and reads the game: working_directory becomes the game file's folder (unless a directory is
// already set; the end of each pass unsets it), then the options file beside it (options.ini), the
// debug file beside it, and the image, which the loaded image becomes. False, with the messages
// printed, when no game path is set or the file cannot be read; the runner's top level turns that
// into exit status 1.
bool RunnerLoadGame();
// The debug file's name: everything from the last '.' of the file name replaced by ".qxdebug", or
// ".qxdebug" appended when the name has no '.'.
std::string GameData_DebugFileName(const char* gamePath);
// The options file path beside the game file, "" when none was looked for.
const char* GameData_OptionsPath();

// The header pass over an image (which becomes the loaded image): the header chunk (names, window,
// builtins), the code records, the strings, the variables and the extensions. False with
// GameData_GetError (printed by the caller) for a size field that is not size - 8, a chunk that runs
// past the image, no header chunk or two, or a fault in one of those chunks.
bool GameData_LoadHeaderPass(uint8_t* image, uint32_t size);
// The chunk pass: every chunk to its loader, with one "Process Chunk" line each; a size-0 chunk gets
// its line but no loader. False for a FORM size mismatch, a structural fault, a loader's fault (the
// walk stops) or an unknown tag (reported after the other chunks loaded). A chunk owned above the
// loader is read by its registered loader (GameData_RegisterChunkLoader, Files/Runner/GameData_Calls.h)
// and is an unknown tag while none is registered.
bool GameData_ProcessChunks(uint8_t* image, uint32_t size);
// "LoadGameData()" and the chunk pass over the loaded image; a failure's message is printed on the
// main console.
bool LoadGameData();

// ---- Lists kept from the chunk pass ----

// "MVEN": the code ids of the game-end scripts.
bool GameData_LoadGameEndScripts(uint32_t dataOffset, uint32_t dataSize);
int32_t GameData_GameEndScriptCount();
int32_t GameData_GetGameEndScript(int32_t index);
// "FEAT": the feature names (null for offset 0).
bool FEAT_Load(uint32_t dataOffset, uint32_t dataSize);
int32_t GameData_FeatureCount();
const char* GameData_GetFeature(int32_t index);
// An asset chunk's record list kept by the chunk pass (tag such as "BGND"): the offset of its count
// and the count, its record offsets checked to lie in the image; false when the pass kept none.
bool GameData_GetAssetList(const char* tag, uint32_t* dataOffset, int32_t* count);

// Forgets the images and every table (shutdown, and before an in-process restart); frees an image
// that was taken.
void GameData_Free();
