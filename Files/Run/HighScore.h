// The ten-place high-score table, best first, kept in "hiscore.dat" in the save area.
//
// The file, all integers little-endian: "HISC", the u32 total file length, then ten slot records in
// rank order. A slot record: the u32 name length n, n name bytes, 0xF0 bytes up to the next multiple
// of 4, the i32 score. A slot without a name is written with length 0.
//
// The loader checks every length against the file: it stops at the first record that does not fit,
// and the slots read completely before it keep what they read. Main thread only.
#pragma once

#include <cstdint>

constexpr int32_t HIGHSCORE_SLOTS = 10;
// A stored name longer than this ends the load at its slot.
constexpr uint32_t HIGHSCORE_NAME_MAX = 256;

// Every slot gets the default name "<nobody>" and score 0 (runner initialisation); the changed flag
// is left as it is.
void HighScore_Reset();
// highscore_clear: the table as HighScore_Reset leaves it, and marked as loaded, so that the file is
// not read in this run.
void HighScore_Clear();
// Loads the file once: the first high-score call of a run (other than HighScore_Clear) reads it.
void HighScore_LoadOnce();
// Inserts the score before the first slot whose score is strictly below it (the tenth drops out) with a
// copy of the name (null: no name) and sets the changed flag; nothing when no slot scores below it.
void HighScore_Add(const char* name, int32_t score);
// Place 1 (best) to 10; 0 and "" outside that range. A slot without a name gives "".
int32_t HighScore_GetValue(int32_t place);
const char* HighScore_GetName(int32_t place);
// The slot the last insertion took (0 to 9).
int32_t HighScore_LastPosition();
bool HighScore_Changed();
// Reads "hiscore.dat" from the save area when it exists, starts with "HISC" and is at least as long as
// its stored length: the slots in order, each freed first, until the first record that does not fit
// in the file or names more than 256 bytes (that slot stays without a name, later slots keep theirs).
// The changed flag is cleared.
void HighScore_Load();
// Writes "hiscore.dat" to the save area when the table changed; a file that cannot be written prints
// "Could not write the high scores to <path>: <reason>". The changed flag is cleared in every case.
void HighScore_Save();
// Frees the names and forgets the loaded mark (end of a pass).
void HighScore_Free();
