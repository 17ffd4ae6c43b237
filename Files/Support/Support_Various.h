// Splitting paths for the filename_* builtins, the game-name path component, and the CSV reader
// behind load_csv (Support_LoadCSV.cpp: it reads files and fills a ds_grid, so it sits higher).
#pragma once

#include <cstddef>
#include <cstdint>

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

// The largest grid a CSV file may ask for (16 bytes a cell): a short file of many commas and many
// line breaks cannot make the runner allocate without bound.
constexpr int64_t kCsvMaxCells = int64_t(1) << 26;

// load_csv: reads the file from the save area, else from the bundle, into a new ds_grid with one
// row per line and as many columns as the first line has fields, and returns the grid's index.
// Outside double quotes a run of carriage returns and line feeds ends a row that holds anything
// (empty lines give no rows) and a comma ends a field; a double quote opens a quoted field, in
// which two double quotes give one and a single one closes it. Fields beyond the first line's
// count are dropped; cells of missing fields keep the real 0. -1 when the file exists in neither
// place, holds no row, or would need a grid of more than kCsvMaxCells cells (printed).
int32_t LoadCSV_ReadGrid(const char* name);