// Whole files in the save area and in the bundle (the game's read-only directory).
//
// A file name is mapped into the save area (the prefix of Platform_GetSaveDirectory) or into the
// bundle (the prefix of Platform_GetGameDirectory); names are lower-cased on the way. The mapped
// path is written into the caller's buffer; a path that does not fit is refused.
#pragma once

#include <cstddef>
#include <cstdint>

// Set when the game turned its file-system sandbox off (never in wallpaper mode): save-area names
// then reach the file system unchanged. It is the options chunk's own flag
// (g_GameOptions.fileNamesAsGiven) under the name the file code uses.
extern bool& g_SandboxDisabled;

// Path buffers of the whole-file operations.
constexpr size_t kLoadSavePathMax = 2048;

// Maps name into the save area: unchanged with the sandbox off; a name under the program directory
// or the save prefix is re-rooted at the save prefix with the rest lower-cased; a name the allowed-
// path list matches stays as it is; any other name is lower-cased after the save prefix. Every "\\"
// becomes "/". 0 on success; -1 with an empty output for a null name or a path that does not fit.
int32_t LoadSave_SavePath(char* out, size_t size, const char* name);
// Maps name into the bundle: the game directory followed by the rest of the name (after the game
// directory when it begins with it), where spaces become "_", "\\" becomes "/" and letters are
// lower-cased. 0 on success; -1 with an empty output for a null name or a path that does not fit.
int32_t LoadSave_BundlePath(char* out, size_t size, const char* name);

// True when the save-area (bundle) mapping of name is a regular file.
bool LoadSave_SaveFileExists(const char* name);
bool LoadSave_BundleFileExists(const char* name);

// The whole regular file at path in a new memory-manager block of size + 1 bytes whose last byte is
// 0 (the caller frees it); *size receives the size when size is not null. Null when the file cannot
// be opened, is not a regular file or is larger than 2 GiB - 2; *size is then left alone.
uint8_t* LoadSave_ReadFile(const char* path, int32_t* size);
// LoadSave_ReadFile of the save-area and of the bundle mapping of name.
uint8_t* LoadSave_ReadSaveFile(const char* name, int32_t* size);
uint8_t* LoadSave_ReadBundleFile(const char* name, int32_t* size);

// Writes size bytes as the save-area file of name, creating its missing folders. The bytes go to a
// temporary file beside it that replaces the file only once every byte is written and closed: true
// then; on any failure false, with the old file (if any) unchanged.
bool LoadSave_WriteSaveFile(const char* name, const void* data, int32_t size);
// Creates the folders of a real path up to its last separator (the last "\\", else the last "/");
// nothing when it has none.
void File_CreateParentDirectory(const char* path);
// Removes the save-area file of name; true on success.
bool File_DeleteFromSave(const char* name);

// Receives a whole bundle file: data null and size 0 when it is missing. The block is freed when the
// callback returns; a callback that keeps the bytes copies them.
using LoadSaveFileCallback = void (*)(const uint8_t* data, int32_t size, void* userData);
// Reads the bundle file of name and calls callback once; false (without a call) for a null name or
// callback.
bool LoadSave_ReadBundleFileCallback(const char* name, LoadSaveFileCallback callback, void* userData);

// Locate a file for native libraries. The path goes into out (bounded by size; refused when it does
// not fit). In the save area: the name unchanged with the sandbox off or when the allowed-path list
// matches it, else the save prefix and the name without a leading bundle prefix, program directory
// or save prefix; in the bundle: the bundle prefix and the name without a leading bundle prefix or
// program directory. Backslashes become "/". The name is tried as spelled, then (unless taken
// unchanged) with spaces as "_" and letters lowered. The result is the file-type bits of the found
// regular file with bit 0 set, or 0.
int32_t Path_FindInSaveDir(const char* name, char* out, size_t size);
int32_t Path_FindInGameDir(const char* name, char* out, size_t size);
