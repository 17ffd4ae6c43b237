// One input of the saved-game fuzz target, shared with the tests: a small running game (two objects,
// three room entries of which two hold live rooms, active and deactivated instances, a layer with an
// element of each saved kind, a virtual key) is made once; each input is queued as a script's buffer
// and the frame's load applied to it. An input the load takes replaces the game, and the next input
// is loaded over that one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Makes the running game (once per process).
void SaveGameFuzz_Prepare();
// Loads the input as a saved game; true when the load took it.
bool SaveGameFuzz_OneInput(const uint8_t* data, size_t size);
// A save of the running game: the seed of the corpus.
std::vector<uint8_t> SaveGameFuzz_Seed();
