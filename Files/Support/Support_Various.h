// Splitting paths for the filename_* builtins, and the game-name path component.
#pragma once

#include <cstddef>

// A copy of the whole path (this platform has no drive part); null for null. Free with QxFree.
char* Path_GetDrive(const char* path);
// A copy of the part after whichever of "/" and "\\" comes last, or of the whole path; null for null.
char* Path_GetFileName(const char* path);
// A copy of the part from the last "." on (dot included, even when that dot lies in a directory
// name), or "" when there is no dot; null for null.
char* Path_GetExtension(const char* path);
// A new text holding the part before the last "/" or "\\", followed by that separator when
// withSeparator is set; "" when there is no separator or the part would be empty (also for null).
// Free with QxFree.
char* Path_GetDirectory(const char* path, bool withSeparator);

// The longest game-name component made by Path_GameNameComponent, in bytes.
constexpr size_t kGameNameComponentMax = 200;
// The name the runner uses when the game has none.
constexpr const char kDefaultGameName[] = "Mavrel";

// Reduces a game's name (which comes from the game file) to one safe path component for the
// temporary, cache and save directories: "/", "\\", control characters, a leading "." and a "."
// right after another "." become "_", the result is cut to kGameNameComponentMax bytes without
// splitting a UTF-8 sequence, and a null or empty name gives kDefaultGameName.
// out must hold kGameNameComponentMax + 1 bytes.
void Path_GameNameComponent(const char* name, char* out);
