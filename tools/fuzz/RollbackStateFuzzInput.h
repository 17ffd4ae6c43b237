// One input of the rollback state fuzz target, shared with its test. Two instances of two objects are
// made once per process; each input is read as bytes received from elsewhere (the checked mode): as
// a frame of both instances' records with relinking, its late instance links resolved, and then as a
// lone value. Before each input the instances' variables are cleared and a full collection frees what
// the previous read made: a curve left in the curve table, or objects left beyond the most left
// before more than a few times in a run (prototypes made once may raise it), stop the run. The seed
// is a frame those two instances write over a graph with sharing, a cycle, nested arrays, a curve and
// references between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Makes the objects and instances (once per process).
void RollbackStateFuzz_Prepare();
// Reads the input; true when it read whole as a frame.
bool RollbackStateFuzz_OneInput(const uint8_t* data, size_t size);
// The frame of the two instances as they stand now.
std::vector<uint8_t> RollbackStateFuzz_Write();
// Gives the instances the seed's graph and writes their frame: the seed of the corpus.
std::vector<uint8_t> RollbackStateFuzz_Seed();
