// What the game data loader asks of the runtime above it, and the loaders of the chunks that the
// runtime's subsystems own.
//
// GameDataCalls: the builtin registration of the header pass, the room order and id counters the
// header carries, the owners' tables that the chunk pass empties before it reads and that are freed
// with the loaded game, and the reading of the files beside the game. The runtime installs its own
// routines once at start-up (GameData_InstallRuntime, Files/Run/Run_Hooks.h; the builtin registration
// by Builtins_InstallRuntime, Files/Function/Function_Builtins.h). A null entry reads as
// a runner without that part: nothing is registered, stored or emptied, and no file can be read.
//
// The chunk pass's table lists every tag it knows; a chunk owned by a subsystem above the loader
// (time lines, paths, objects, UI layers, texture pages, textures, sprites, fonts, rooms, shaders) is read by
// the loader its owner registered at start-up. Until one is registered, the pass treats that tag as an
// unknown chunk. Main thread only.
#pragma once

#include <cstdint>

struct CompiledLinkRecord;
class IniFile;

struct GameDataCalls {
    // Registers every builtin family; the header pass calls it after the header.
    void (*registerBuiltins)();
    // The header's room order: count room indices (u32 each, read unaligned), copied.
    void (*loadRoomOrder)(const uint8_t* indices, int32_t count);
    // Forgets the loaded room order (with the header).
    void (*freeRoomOrder)();
    // The header's id counters.
    void (*setLastInstanceId)(int32_t id);
    void (*setSpareIdCounter)(int32_t id);
    // The chunk owners' tables, in the order the chunk pass and GameData_FreeLoaded use them.
    void (*freeSprites)();
    void (*freeFonts)(); // fonts point into the image too: emptied before a load, freed with the game
    void (*freeTextures)();
    void (*forgetTexturePages)();
    void (*initTimeLines)();
    void (*freeTimeLines)();
    void (*initPaths)();
    void (*freePaths)();
    void (*freeTags)(); // tag names point into the image: emptied before a load, freed with the game
    void (*initObjects)();
    void (*freeObjects)();
    void (*startRooms)(); // empties the room table, names and order before the chunks load
    void (*freeRooms)();  // the rooms, names and order at game end
    // The sound assets and groups registered from the image (the audio library keeps pointers into
    // it): let go before the image goes.
    void (*freeSounds)();
    void (*freeShaders)(); // shaders point into the image too: emptied before a load, freed with the game
    // The files beside the game (a memory-manager block and its length, null when unreadable): read as
    // the path names it, whether the bundle maps the name to a file, read through the bundle's mapping,
    // read from the save area.
    uint8_t* (*readFile)(const char* path, int32_t* length);
    bool (*bundleFileExists)(const char* name);
    uint8_t* (*readBundleFile)(const char* name, int32_t* length);
    uint8_t* (*readSaveFile)(const char* name, int32_t* length);
    // Binds the extension packages the header pass read (after EXTN); returns the package count.
    int32_t (*loadExtensions)();
    // options.ini's pre-graphics libraries: the first of the '|'-separated files that exists is opened
    // and its entry called with the argument.
    void (*loadPreGraphicsExtension)(const char* files, const char* entry, const char* argument);
    // The compiled game fills the link record with its tables (the result is not used); without it the
    // record stays empty.
    bool (*initLinkTables)(CompiledLinkRecord* record);
    // Input's settings from options.ini (null when there is none).
    void (*loadInputOptions)(const IniFile* ini);
};
extern GameDataCalls g_GameDataCalls;

// A chunk-pass loader: the chunk's data offset in the loaded image and its size (above 0). False,
// with GameData_SetError, when the chunk is bad; the pass stops there.
typedef bool (*GameDataChunkLoad)(uint32_t dataOffset, uint32_t dataSize);
// Makes load the chunk pass's loader for tag (four characters); a later registration replaces it and
// null takes it back. False, nothing changed, for a tag the table does not read through a registered
// loader.
bool GameData_RegisterChunkLoader(const char* tag, GameDataChunkLoad load);
