// Inputs of the two skeleton fuzz targets, shared with the test that replays their kept findings.
// The atlas target reads each input as atlas text; the skeleton target reads each input as the game
// data holds it, a JSON skeleton followed by its atlas text, and plays what it reads: every skin,
// every animation stepped through with mixing, world vertices, bounds and clipping.
#pragma once

#include <cstddef>
#include <cstdint>

// True when the input read as an atlas.
bool SkeletonAtlasFuzz_OneInput(const uint8_t* data, size_t size);
// True when the JSON part read as skeleton data.
bool SkeletonJsonFuzz_OneInput(const uint8_t* data, size_t size);
