// Whole files in the save area and in the bundle (the game's read-only directory).
//
// A file name is mapped into the save area (the prefix of Platform_GetSaveDirectory) or into the
// bundle (the prefix of Platform_GetGameDirectory); names are lower-cased on the way. The mapped
// path is written into the caller's buffer; a path that does not fit is refused.
#pragma once

#include <cstddef>
#include <cstdint>

// Set when the game turned its file-system sandbox off (never in wallpaper mode): save-area names
// then reach the file system unchanged.
extern bool g_SandboxDisabled;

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
