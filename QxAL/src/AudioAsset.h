// The library's asset records and tables (QxAL_Audio.h is the host's side): every playable thing is an
// AudioAsset in one of four tables, and a sound's sample data becomes playable through Prepare.
//
// Tables: assets (id i), buffer sounds (100,000 + i), play queues (200,000 + i), streams
// (300,000 + i); a freed entry becomes null and is reused by the next creation of its kind. Beside the
// asset table run the name list (one text per index, empty for a free one) and the name map (the
// first asset registered under a name keeps it).
//
// Ownership: the tables own their records. Sample data is never copied: a plain asset's core buffer
// points into its group's data block, which lives until the group is unloaded; only buffers decoded
// at load own their data.
//
// Threads: the game thread's, except that a group's loader thread runs Prepare on that group's assets;
// the tables themselves do not change while a group loads (the host registers assets first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "QxAL/src/CompressedAudioStream.h"
#include "QxAL/src/GainFade.h"
#include "QxAL/src/QxAL_Audio.h"

class AudioNoise;

constexpr int32_t kAudioIdRange = 100000;
constexpr int32_t kAudioBufferSoundBase = 100000;
constexpr int32_t kAudioQueueBase = 200000;
constexpr int32_t kAudioStreamBase = 300000;
constexpr int32_t kAudioInstanceBase = 400000;

struct AudioAsset {
    AudioAsset() { gain.Init(1.0f); }

    std::string name;
    GainFade gain;
    float pitch = 1.0f;
    double loopStart = 0.0;
    double loopEnd = 0.0;               // 0: the end of the sound
    const uint8_t* dataEntry = nullptr; // u32 length, then the bytes; null until bound
    size_t entryAvailable = 0;          // bytes from dataEntry to the end of its block
    int32_t hostBufferId = -1;
    int32_t indexInGroup = 0;
    int32_t coreBuffer = 0; // -1 or 0: none
    uint8_t streamed = 0;
    uint8_t compressed = 0;
    uint8_t decodeOnLoad = 0;
    const uint8_t* memory = nullptr; // compressed bytes inside the group's data block
    uint32_t memorySize = 0;
    std::string path;
    StreamInfo info;
    float startOffset = 0.0f;
    int32_t group = 0;
    // Play queues only: how their slices are read, the voice they play on, and whether played slices
    // are reported to the host.
    int32_t queueSampleType = 0; // 1 unsigned 8-bit, 2 signed 16-bit
    int32_t queueLayout = 0;     // 0 mono, 1 stereo, 2 three-dimensional
    AudioNoise* queueVoice = nullptr;
    uint8_t isQueue = 0;
    uint8_t reportEvents = 0;
};

enum AudioTable : int32_t {
    AudioTable_Assets = 0,
    AudioTable_BufferSounds = 1,
    AudioTable_Queues = 2,
    AudioTable_Streams = 3,
};

// The table itself, for the parts of the library that create into it.
std::vector<AudioAsset*>& Audio_Table(AudioTable table);
// The name list beside the asset table.
std::vector<std::string>& Audio_NameList();

// The record an id names: quotient 1, 2 and 3 of id / 100,000 pick the buffer sounds, queues and
// streams with the remainder as index, any other the asset table with the remainder. Null for a
// negative id, an index past its table or an empty entry.
AudioAsset* Audio_FindAsset(int32_t id);

// Streamed, compressed and decode-on-load flags of a storage code (QxAL_Audio.h's table).
void Audio_StorageFlags(int32_t code, AudioAsset* asset);
int32_t Audio_StorageWord(const AudioAsset& asset);

// Fills the record from the description: name, path (when given), gain set at once, pitch 1, index in
// group, no data entry, core buffer 0, duration, start offset 0, group, storage flags, no memory block.
void Audio_InitAsset(AudioAsset* asset, const QxALAssetDesc& desc);

// Makes the asset's samples playable from its data entry: nothing without an entry or for a streamed
// asset; decode on load: the whole Vorbis block into an owning core buffer; plain: a core buffer over
// the WAV image in place ("Error: Failed to create AL buffer from file image\n" when none results);
// compressed: only the memory block is remembered. An entry's bytes never reach past its block.
void Prepare(AudioAsset* asset);
// Prepares every asset of the asset table whose group is group, in index order.
void Audio_PrepareGroup(int32_t group);
// The asset's memory block decoded whole into a new core buffer ("Decoding %s...\n" at level 4); 0
// when it does not decode.
int DecodeMemoryStream(AudioAsset* asset);
// Deletes the asset's core buffer when the core knows it; the field becomes -1.
void FreeALBuffer(AudioAsset* asset);
// FreeALBuffer, and the data entry and memory block forgotten: the block they point into goes back to
// the host, so nothing may read it later.
void Audio_ReleaseSamples(AudioAsset* asset);
// FreeALBuffer, the gain fade off the active list, both texts released. The record is not deleted.
void Audio_FreeAsset(AudioAsset* asset);

// Whether no voice of the group plays any more, so that an unloading group may let its data go.
bool Audio_GroupIsIdle(int32_t group);

// Frees every record of the four tables, the names, and every group (their loader threads joined
// first); group ids start again at 0. For the library's shutdown and for tests.
void Audio_FreeAllAssets();
