// Sound instances: one playing sound as the game sees it, bound to one voice and the voice's core
// source. The library's interface checks a play's parameters here, starts an instance with them and
// has its source configured from the asset, the parameters and the emitter; later it changes gain,
// pitch and loop points while the sound plays.
//
// Sound ids come from one process-wide counter that starts at 400,001 and is never reset, so an id
// never names two sounds in a run.
//
// Threads: the game thread's. The core calls take the context lock one at a time, so the mixer may
// render a block between two configuration steps.
#pragma once

#include <cstdint>

#include "QxAL/src/GainFade.h"
#include "QxAL/src/QxAL_Audio.h"

struct AudioAsset;
struct AudioEmitter;
class AudioBus;

// The parameters of one play.
struct AudioPlayParams {
    int32_t kind = 0; // 0 plain, 1 at a position, 2 on an emitter
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float referenceDistance = 0.0f;
    float maxDistance = 1.0f;
    float rolloffFactor = 1.0f;
    AudioAsset* asset = nullptr;
    int32_t assetId = -1;
    AudioEmitter* emitter = nullptr;
    int32_t emitterIndex = -1;
    float priority = 0.0f;
    bool loop = false;
    float gain = 1.0f;
    float offset = -1.0f; // seconds; exactly -1: the asset's own start offset
    float pitch = 1.0f;
    uint32_t listenerMask = 1;
};

// Kind 0, reference distance 0, maximum distance 1, rolloff 1, the asset the id names (or none), no
// emitter, priority 0, no loop, gain 1, offset -1, pitch 1, listener mask 1.
void PlayParams_Init(AudioPlayParams* params, int32_t assetId);
// The same with the loop flag and priority given (sync groups, play queues).
void PlayParams_InitAsset(AudioPlayParams* params, int32_t assetId, bool loop, float priority);
// From the host's request: kind, asset, emitter index, priority, loop, gain, offset and pitch as
// floats, listener mask, position and the three distances. A play on an emitter (kind 2) takes the
// record of the index when that emitter is active; otherwise the check refuses it.
void PlayParams_FromRequest(AudioPlayParams* params, const SoundPlayRequest& request);
// True when the play must be refused: no asset (silently); the asset's group not loaded ("Error:
// Audio group for %s (%d) is not loaded\n"); kind 2 without an emitter record ("Error: No emitter
// found for index %d\n") or with an inactive one ("Error: Emitter %d is inactive\n"), all level 2.
bool PlayParams_Check(const AudioPlayParams& params);

// The next sound id of the process (the first is 400,001).
int32_t Audio_NextSoundId();

class AudioNoise {
public:
    AudioNoise() { Init(); }

    // The defaults: not in use, not stopping, not compressed, source index -1, ids 0, priority 1, no
    // loop, gain 1, start offset 0, pitch 1, the global listener mask, no emitter, loop points 0.
    void Init();
    // Stopping clears; the next sound id; asset id, priority, pitch, offset, listener mask and emitter
    // from the parameters; loop from them unless the asset is a play queue; the gain jumps to theirs;
    // the loop points are the asset's; a play on an emitter joins its voice list; then ConfigureSource.
    void Start(const AudioPlayParams& params);
    // In use, not stopping and holding a source.
    bool IsValid() const { return inUse && !stopping && sourceIndex >= 0; }

    // Emitter gain x asset gain x own gain x the asset's group gain, 1 for each that is missing.
    float ComputeGain() const;
    // Asset pitch x own pitch x emitter pitch, held to [1/256, 256] ([1/256, 4] when compressed); a
    // clipped value logs "Warning: Source pitch was clipped to %f\n" and, at 4 on a compressed sound,
    // "Note: Compressed sounds have a lower pitch limit than uncompressed sounds\n".
    float ComputePitch() const;
    // The instance's offset unless it is exactly -1, else the asset's start offset (0 without one).
    float GetStartOffset() const;
    // The emitter's bus, or the mixer's main bus (null while no bus graph is set).
    AudioBus* GetBus() const;

    bool IsLooping() const { return IsValid() && loop; }
    double GetLoopStart() const { return IsValid() ? loopStart : 0.0; }
    double GetLoopEnd() const { return IsValid() ? loopEnd : 0.0; }
    // Each does nothing for an instance that is not valid; values are clipped with a warning, never
    // refused, and go to the decoder for a compressed instance, else to the source.
    void SetLoopState(bool looping);
    void SetLoopStart(double seconds);
    void SetLoopEnd(double seconds);

    bool inUse = false;
    bool stopping = false;
    bool compressed = false;
    int32_t sourceIndex = -1; // the voice's entry in the library's source table
    int32_t source = 0;       // the core source that entry gives, set with it
    int32_t soundId = 0;
    int32_t assetId = 0;
    float priority = 0.0f;
    bool loop = false;
    GainFade gain;
    float startOffset = 0.0f;
    float pitch = 1.0f;
    uint32_t listenerMask = 1;
    AudioEmitter* emitter = nullptr;
    double loopStart = 0.0;
    double loopEnd = 0.0;
};

// Loop points as assets and instances take them, each clip logged at level 3: a start below 0 (or NaN)
// becomes 0, one above end becomes end (no upper limit for an end below 0); an end of NaN is 0, one
// below its floor (0 for an end of 0 or less, else start) becomes the floor, one above the duration
// becomes the duration (none below 0).
double Audio_ClipLoopStart(double seconds, double end);
double Audio_ClipLoopEnd(double seconds, double start, double duration);

// Sets the instance's source from its asset, the parameters and its emitter, each step's core error
// logged as from "/QxAL/src/Audio_Noise.cpp" in "ConfigureSource".
void ConfigureSource(AudioNoise* noise, const AudioPlayParams& params);
// Takes the instance's gain fade off the active list; before a voice is deleted.
void RemoveFades(AudioNoise* noise);
