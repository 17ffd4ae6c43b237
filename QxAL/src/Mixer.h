// The software mixer: renders one block of every playing source into the output device's format
// (MixData) and moves every playing source on by that block (AdvanceSources). Each source is read
// through a mix routine for its format, which resamples with linear interpolation in 14-bit fixed
// point; its per-channel gains (CalcSourceGains, QxOpenAL.h) ramp across the block as it is added
// into its bus's input, and the bus graph (AudioMixer.h) then makes the final block.
//
// Threads: both calls run on the output device's thread. MixData holds the bus graph's lock for the
// whole block and the context's lock while it reads sources; AdvanceSources takes the context's lock
// and, inside it, the playback-ended registry's. Steady-state mixing allocates nothing: the work and
// bus buffers only grow, to the largest block asked for.
#pragma once

#include <cstdint>

#include "QxAL/src/OutputDevice.h"

// Only declared here, so that the OpenAL device's file, whose AL_ macros would meet the core's names,
// can mix without including the core.
struct ALbuffer;
struct ALsource;
class AudioMixer;
class SoundEndRegistry;

// Read position steps carry 14 fraction bits.
constexpr uint32_t kMixFractionBits = 14;
constexpr uint32_t kMixFractionOne = 1u << kMixFractionBits;
// A gain ramp whose per-frame increment is at most this is not ramped.
constexpr float kMixRampEpsilon = 1.1920929e-7f;

// The bus graph and the registry the mixer feeds; set by the library's start-up, cleared (null) at
// its shutdown. Without a bus graph MixData writes nothing; without a registry the ids of sources
// that stopped are dropped.
void Mixer_SetBusGraph(AudioMixer* mixer);
AudioMixer* Mixer_GetBusGraph();
void Mixer_SetSoundEndRegistry(SoundEndRegistry* registry);
// Clock time at the end of the last block, 0 before the first; Reset returns it to 0.
int64_t Mixer_GetLastMixTime();
void Mixer_ResetLastMixTime();

// Renders frames frames into out in the device's Format: 4-byte formats as floats, 2-byte formats
// as signed 16-bit (x 32768, limited to -32768..32767, truncated); 1-byte formats are left as they
// were. Nothing is written without a current context, a bus graph or a main bus, or for 0 frames.
void MixData(ALCdevice_struct* device, void* out, uint32_t frames, bool rampGains);
// Moves every playing source on by frames output frames (a source that started part-way into the
// last block by the frames it rendered), applying loop points, walking stream queues and stopping
// sources that ran out; the ids of stopped sources go to the registry. A decoded stream whose queue
// runs dry before its stream has ended has not run out: it stays playing at the end of its last
// chunk, renders silence, and goes on when its decoder queues more.
void AdvanceSources(ALCdevice_struct* device, uint32_t frames);

// Writes up to n frames of the source's current buffer, interleaved, into scratch (1 or 2 floats per
// frame); returns the frames written, fewer when the data ran out.
using MixRoutine = uint32_t (*)(float* scratch, uint32_t n, const ALbuffer* buffer, const ALsource* source,
                                const ALCdevice_struct* device);
uint32_t Mix_Mono8(float*, uint32_t, const ALbuffer*, const ALsource*, const ALCdevice_struct*);
uint32_t Mix_Mono16(float*, uint32_t, const ALbuffer*, const ALsource*, const ALCdevice_struct*);
uint32_t Mix_MonoFloat(float*, uint32_t, const ALbuffer*, const ALsource*, const ALCdevice_struct*);
uint32_t Mix_Stereo8(float*, uint32_t, const ALbuffer*, const ALsource*, const ALCdevice_struct*);
uint32_t Mix_Stereo16(float*, uint32_t, const ALbuffer*, const ALsource*, const ALCdevice_struct*);
uint32_t Mix_StereoFloat(float*, uint32_t, const ALbuffer*, const ALsource*, const ALCdevice_struct*);
// The routine for (source channels, bytes per sample); null for every pair without one (0 or more
// than 2 channels, 0, 3 or more than 4 bytes).
MixRoutine LookupMixRoutine(int channels, int bytes);

// The read advance per output frame in 1/16384 frames: pitch factor x pitch x buffer rate / device
// rate, truncated; 0 for a rate of 0 or a value that is not a number, held below 2^31.
uint32_t MixStep(const ALsource* source, const ALbuffer* buffer, const ALCdevice_struct* device);

// A read cursor: a frame of a buffer and its 14-bit fraction.
struct MixCursor {
    const ALbuffer* buffer;
    uint64_t frame;
    uint32_t fraction;
};
// The frame the cursor interpolates towards: the next one, the loop start when a looping source
// reaches its loop end, the matching frame of the next queued buffer past the end, else the cursor's
// own. Returns the buffer and frame through out-parameters.
void FollowingFrame(const MixCursor& cursor, const ALsource* source, const ALbuffer** buffer,
                    uint64_t* frame);
// Moves the cursor on by step, wrapping at a looping source's loop end and passing into the next
// queued buffer; true when the data ran out (no buffer follows).
bool StepCursor(MixCursor* cursor, const ALsource* source, uint32_t step);

// Adds frames frames of scratch (sourceChannels per frame) into destination (outputChannels per
// frame) with each output channel's gain moving from its start to its target over rampLength frames.
void MixVoiceIntoBus(const ALCdevice_struct* device, int sourceChannels, const float* scratch,
                     int outputChannels, float* destination, const float* startGains,
                     const float* targetGains, uint32_t rampLength, uint32_t offset, uint32_t frames);
// The weight of a stereo source's channel (0 left, 1 right) on an output channel of a device with
// outputChannels channels.
float StereoChannelWeight(const ALCdevice_struct* device, int outputChannels, int sourceChannel,
                          int outputChannel);
