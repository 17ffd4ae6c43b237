// One input of the game data fuzz target, shared with the test that replays the kept findings: a
// whole game data file goes through the header pass and, when that accepts it, the chunk pass and the
// background table's read of the list it kept, exactly as start-up hands a file over; then everything
// the passes keep is freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// True when both passes and the backgrounds accept the file; otherwise the load error goes to error (when given).
bool GameDataFuzz_OneInput(const uint8_t* data, size_t size, std::string* error);
