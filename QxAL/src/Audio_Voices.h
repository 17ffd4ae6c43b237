// The library's voices: one AudioNoise per core source in use, voice i always driving entry i of the
// source table (SourceTable). Voices are made on demand up to the engine's voice limit and destroyed
// only when the limit changes or the library quits. A live voice is in use and not fading out; only
// live voices answer to instance ids, so a sound that is fading out cannot be paused, resumed or
// queried by id any more.
//
// Besides the voices this holds the library's own state of a run: the listener, the playback-ended
// registry, and the output device opener (QxAL_Init opens the device through it, so that a test can
// hand the library a device without a render thread).
//
// Threads: the game thread's alone. The core's source calls lock the context themselves; the registry
// locks its own mutex, since the mixing thread reports finished sources into it.
#pragma once

#include <cstdint>
#include <vector>

#include "QxAL/src/Audio_Noise.h"

struct ALCdevice_struct;
class AudioListener;
class SoundEndRegistry;

// The source names of the voices: entry i is the core source of voice i.
std::vector<int>& SourceTable();
// The voices in order (at most the voice limit).
const std::vector<AudioNoise*>& Audio_Voices();

// Fills a table of count entries with new core sources ("Generating sources"); the old table must be
// empty. A negative count counts as 0.
void Audio_CreateSources(int32_t count);
// Deletes every source of the table ("Deleting sources") and empties it.
void Audio_DeleteSources();

// A voice for a new play of the asset at the priority, or null: a play queue keeps to its own voice,
// then the first idle voice, then a new one below the limit, then the lowest-priority voice that a
// sound of this kind may take (stopped at once).
AudioNoise* Audio_GetSoundSourceToPlay(int32_t assetId, float priority);
// Starts the configured voice: false (and the voice released) when there is nothing to play.
bool Audio_StartSoundNoise(AudioAsset* asset, AudioNoise* voice);
// The decode task of a streamed voice, handed to the engine's workers; false when there is none to run
// it (no engine, or its workers are stopped), the voice's source then stopped.
bool Audio_StartVoiceDecodeTask(const AudioAsset& asset, const AudioNoise& voice);
// Stops the voice: at once, or with the core's fade-out, after which the tick releases it.
void Audio_StopSoundNoise(AudioNoise* voice, bool immediate);
bool Audio_NoiseIsPlaying(const AudioNoise* voice);
bool Audio_NoiseIsPaused(const AudioNoise* voice);
void Audio_PauseSoundNoise(AudioNoise* voice);
void Audio_ResumeSoundNoise(AudioNoise* voice);
// Not in use, not stopping, and out of its emitter's voice list.
void Audio_DetachNoiseFromEmitter(AudioNoise* voice);

// The first live voice with that instance id, or null.
AudioNoise* Audio_FindLiveVoice(int32_t instanceId);
bool Audio_IsInstanceId(int32_t id);
bool Audio_IsQueueId(int32_t id);
// Stops every voice of the asset (in use or a play queue's), at once or with a fade.
void Audio_StopAssetVoices(int32_t assetId, bool immediate);

// Stops every voice at once, deletes the sources and destroys every voice record (each gain fade off
// the active list first); the registry is left alone.
void Audio_DestroyVoices();

// The listener and the registry of a running library, null outside QxAL_Init .. QxAL_Quit.
AudioListener* Audio_GetListener();
class AudioMixer;
// The bus graph of a running library, null outside QxAL_Init .. QxAL_Quit.
AudioMixer* Audio_GetMixer();
SoundEndRegistry* Audio_GetSoundEndRegistry();
// Steady-clock times of the library's first and latest tick (0 before the first).
int64_t Audio_FirstTickTime();
int64_t Audio_LatestTickTime();

// How QxAL_Init gets its output device; null restores the device choice of OpenOutputDevice. The
// device is closed with CloseOutputDevice.
using Audio_OutputDeviceOpener = ALCdevice_struct* (*)();
void Audio_SetOutputDeviceOpener(Audio_OutputDeviceOpener opener);

// The asset's gain (or the voice's) jumps to gain, and the source of every live voice it reaches
// takes its new effective gain at once.
void setGainForSoundImmediate(int32_t assetId, float gain);
void setGainForNoiseImmediate(AudioNoise* voice, float gain);
