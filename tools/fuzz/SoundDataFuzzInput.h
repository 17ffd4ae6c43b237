// One input of the sound data fuzz target, shared with the test that replays its seeds and kept
// findings: the bytes are read as a WAV image into a core buffer, and as Ogg Vorbis data: its
// information, a whole decode when its length is modest, and a stream decoded chunk by chunk with loop
// points, looping and seeks taken from the input's own first bytes.
#pragma once

#include <cstddef>
#include <cstdint>

struct SoundDataFuzzResult {
    bool wav = false;    // a buffer was made from the WAV image
    bool vorbis = false; // the data opened as Ogg Vorbis
    int64_t frames = 0;  // frames the stream decoded
};

SoundDataFuzzResult SoundDataFuzz_OneInput(const uint8_t* data, size_t size);
