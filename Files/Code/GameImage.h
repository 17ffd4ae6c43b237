// The loaded game data image and the tables that code entries read from it: the string table, the
// code records, the global-initialisation list, and the debug tables of the debug image beside it
// (line tables and code texts). The game data loader (Files/Runner/GameData.h) fills them; the virtual
// machine, the script table and code entries read them, which is why they live in the core.
//
// The game data file is read whole and stays in memory for the run; loaders keep pointers into it
// rather than copying. Every offset a table holds is checked against its image when the table is
// loaded, so later reads need no checks of their own. A loader that meets a fault returns false and
// leaves a message naming it (GameData_GetError). Main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/GameDataReader.h"

// Records the loaded image (null forgets it). The image is not owned.
void GameData_SetImage(uint8_t* base, uint32_t size);
uint8_t* GameData_ImageBase();
uint32_t GameData_ImageSize();
// A bounds-checked reader over the loaded image.
GameDataReader GameData_Reader();
// True when base <= p <= base + size of the loaded image (the end address included); no side effects.
bool GameData_Contains(const void* p);

// The message of the last load fault, "" when none.
const char* GameData_GetError();
// Formats the message of a load fault (at most 1,024 bytes).
void GameData_SetError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The strings chunk ("STRG", data at dataOffset of the image, dataSize bytes): a count, then one
// offset per string of a record {u32 length, the text, a zero byte}. Each record is checked.
bool GameData_LoadStrings(uint32_t dataOffset, uint32_t dataSize);
int32_t GameData_StringCount();
// The text of string index (4 bytes after its record's offset), null outside 0..count-1.
const char* GameData_GetString(int32_t index);
// While it lives, the string table is the given one (count texts, not owned; code run meanwhile reads
// its string operands there): what a debugger's watch brings along. The table before comes back
// however the scope ends; scopes nest.
class GameDataStringsScope {
public:
    GameDataStringsScope(const char* const* strings, int32_t count);
    ~GameDataStringsScope();
    GameDataStringsScope(const GameDataStringsScope&) = delete;
    GameDataStringsScope& operator=(const GameDataStringsScope&) = delete;

private:
    const char* const* m_savedStrings;
    int32_t m_savedCount;
    bool m_savedOn;
};

// Set when the game data has a CODE chunk (compiled games have none).
void GameData_SetHasCode(bool hasCode);
bool GameData_HasCode();
// Set when the bytecode version is above 14: code records in the current layout
//   {name, length, packed counts, bytecode position relative to word 3, start offset};
// otherwise the older layout {name, length, bytecode from word 2 on}.
void GameData_SetCurrentCodeLayout(bool current);
bool GameData_CurrentCodeLayout();
// The code chunk ("CODE"): a count, then one offset per code record. Sets the has-code flag. Each
// record is checked: its words, its name, a length that is whole words, bytecode inside the image on
// a word boundary, and a start offset on a word inside the code.
bool GameData_LoadCode(uint32_t dataOffset, uint32_t dataSize);
int32_t GameData_CodeCount();
// The words of code record index (layout as above), null outside 0..count-1.
const uint32_t* GameData_GetCodeEntry(int32_t index);
// The bytecode of code record index and its length in bytes; null outside 0..count-1.
uint32_t* GameData_GetCodeBytecode(int32_t index, int32_t* length);

// The debug image (the ".qxdebug" file beside the game data), not owned; null forgets it. Its tables:
//   "DBGI": u32 N, N i32 record numbers by code index (-1 none), u32 M, M u32 offsets of records in
//           the debug image; a record is a line table {u32 word count W, W/2 pairs {bytecode offset,
//           source position in code points}};
//   "SCPT": u32 count, then one u32 offset per code index of a NUL-terminated code text (0 none).
// A debug image whose FORM size is not its size - 8 is kept but not read. Records and texts are
// checked; false names the first fault.
bool GameData_LoadDebug(uint8_t* base, uint32_t size);
// True when p lies in the debug image, end address included.
bool GameData_DebugContains(const void* p);
// The line table of code index (pointing at its word count), null when the index, its record number
// or the record's offset names nothing.
const uint32_t* GameData_GetCodeRecord(int32_t index);
// The source text of code index, null when none.
const char* GameData_GetCodeText(int32_t index);
// True when the debug image has a code-text table.
bool GameData_HasCodeTexts();

// The global-initialisation list ("GLOB", data at dataOffset, dataSize bytes): a count, then the code
// id of each global script, in the order they run. Every id must name a code record (in a compiled
// game: a compiled function). False, keeping nothing, when the list or an id is out of bounds.
bool GameData_LoadGlobalScripts(uint32_t dataOffset, uint32_t dataSize);
int32_t GameData_GlobalScriptCount();
// The code id of entry index, -1 outside 0..count-1.
int32_t GameData_GetGlobalScript(int32_t index);

// "INST" of the debug image: its count and entries (null when none).
int32_t GameData_DebugInstanceCount();
const uint32_t* GameData_DebugInstances();
// The text entry index of "INST" names in the debug image; null outside the table, or when the entry's
// offset is outside the debug image or its text is not terminated there.
const char* GameData_DebugInstanceName(int32_t index);
// The debug image as loaded (null and 0 without one).
const uint8_t* GameData_DebugImage(uint32_t* size);

// Forgets the code record list and its layout (the header pass starts from none).
void GameData_ForgetCode();

// Forgets the images and every table above (GameData_Free does this after freeing what the loading
// kept).
void GameData_ForgetImage();
