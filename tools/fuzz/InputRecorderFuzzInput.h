// One input of the input recording fuzz target, shared with the test that replays its kept findings:
// the bytes are a recording as it is before compression; they are compressed, loaded as a playback
// and replayed frame by frame until the playback ends (at most 512 frames), then the recorder is
// reset and the posted end event dropped.
#pragma once

#include <cstddef>
#include <cstdint>

// The number of frames replayed.
int32_t InputRecorderFuzz_OneInput(const uint8_t* data, size_t size);
