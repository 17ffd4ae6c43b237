// One input of the sound data fuzz target, shared with the test that replays its seeds and kept
// findings: the bytes are read as a WAV image into a core buffer, and as Ogg Vorbis data: its
// information, a whole decode when its length is modest, and a stream decoded chunk by chunk with loop
// points, looping and seeks taken from the input's own first bytes; then as an audio group's data block
// (a u32 count, count u32 offsets, each entry a u32 length and a sound image) whose entries are bound to
// assets of a group that loads them on its thread and unloads them again.
#pragma once

#include <cstddef>
#include <cstdint>

struct SoundDataFuzzResult {
    bool wav = false;    // a buffer was made from the WAV image
    bool vorbis = false; // the data opened as Ogg Vorbis
    int64_t frames = 0;  // frames the stream decoded
    int groupBuffers = 0; // assets of the group block that got samples
};

SoundDataFuzzResult SoundDataFuzz_OneInput(const uint8_t* data, size_t size);
