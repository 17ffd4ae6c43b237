// One input of the execution fuzz target, shared with the test that replays its kept findings: a
// whole game data file goes through the header pass and the chunk pass as start-up hands a file over;
// when both accept it, its global-initialisation code runs under the runner's top-level guard in a
// child process (so that the game's own ending, an error report and its exit status, ends the child
// and nothing else), with a bounded run: fuzz builds stop it after a number of taken branches, every
// build after a number of seconds. When that code returns, the child collects every generation, as
// at the game's end, so that the heap the game built goes through marking, the remembered sets and
// freeing. Then everything the passes keep is freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct GameRunOutcome {
    bool loaded = false;   // both passes accepted the file
    int32_t status = 0;    // the child's exit status when it ran and ended by itself
    std::string finding;   // what went wrong: a signal, a sanitizer report, a run past its time
    int32_t collected = -1; // objects the full collection after the run freed; -1 when none ran
};

// Branches a run may take in fuzz builds before the virtual machine stops it with a script error.
constexpr int64_t kGameRunBranchBudget = 200000;

// False when the run is a finding (outcome->finding says which); true when the file failed to load
// or its code ran and ended, however the game ended it.
bool GameRunFuzz_OneInput(const uint8_t* data, size_t size, int32_t seconds, GameRunOutcome* outcome);

// Start-up as the runner does it before it loads a game, once per process: the builtin functions and
// variables that game code binds to, errors on the console, a private empty game directory.
void GameRunFuzz_Initialise();
