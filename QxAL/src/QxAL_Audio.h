// QxAL's interface for sound assets, audio groups and streams, and the play request the host fills.
//
// Ids: assets of the game data are 0 to 99,999, buffer sounds 100,000 + i, play queues 200,000 + i,
// streams 300,000 + i, sound instances 400,001 and up. Every call returns a QxALResult; a failure
// leaves its text in the last-error buffer (QxAL_GetLastError). QxAL_NoMoreData marks an empty queue
// and leaves no text.
//
// Assets and groups may be registered before the library starts (the host does so while it reads its
// game data); operations that make, fill or delete sample buffers need a current core context.
//
// Ownership: the library copies the texts it is given. A group's data block passes to the library at
// QxAL_GroupLoad and comes back through QxAL_GroupPopReleasedData; the library never frees it. Data
// entries (QxAL_AudioSetData) point into such a block and must stay valid while the block is held.
//
// Threads: all of these run on the game thread; a group's loader thread only prepares its assets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QxAL/src/QxAL.h"

// What the host knows of a sound asset. Storage codes: 0 or below plain, 1 to 100 streamed and
// compressed, 101 plain, 102 compressed (decoded at play time), 103 decoded whole at load, 104 and up
// plain.
struct QxALAssetDesc {
    const char* name;
    const char* path; // the file of a streamed sound, or null
    int32_t storageCode;
    float gain;
    int32_t groupId;
    int32_t indexInGroup;
    float duration; // seconds
};

// The storage kind word of QxAL_AudioGetType: streamed in bits 0-7, compressed 8-15, decode on load 16-23.
constexpr int32_t QxALStorage_Streamed = 0x1;
constexpr int32_t QxALStorage_Compressed = 0x100;
constexpr int32_t QxALStorage_DecodeOnLoad = 0x10000;

class QxObjectBase;

// One play as the host asks for it; Init sets the defaults below. Every maker (the play builtins, the
// video player, sequence audio tracks) starts from Init and sets fields by name.
struct SoundPlayRequest {
    int32_t kind = 0; // 0 plain, 1 at a position, 2 on an emitter
    int32_t sound = -1;
    double priority = 0.0;
    bool loop = false;
    double gain = 1.0;
    double offset = -1.0; // seconds; -1: the asset's own start offset
    double pitch = 1.0;
    int32_t listenerMask = 1;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float falloffRef = 0.0f;
    float falloffMax = 0.0f;
    float falloffFactor = 1.0f;
    int32_t emitter = -1;

    void Init() { *this = SoundPlayRequest{}; }

    // The rules for values taken from scripts. Gain: g when above 0, else 0 (NaN too). Offset: -1
    // exactly stays -1 (no offset given), else o when above 0, else 0. Pitch: p when above the
    // smallest positive normal double, else that value, so that no voice ever plays at pitch 0.
    static double ClampGain(double g) { return g > 0.0 ? g : 0.0; }
    static double ClampOffset(double o) { return o == -1.0 ? -1.0 : (o > 0.0 ? o : 0.0); }
    static double ClampPitch(double p) {
        constexpr double kSmallestNormal = 2.2250738585072014e-308;
        return p > kSmallestNormal ? p : kSmallestNormal;
    }

    // Reads a script struct's own members by name, each only when present, over what the request
    // holds: "sound", "priority", "loop", "gain", "offset", "pitch" (the last three clamped);
    // "emitter" (kind 2, and the emitter's listener mask when it exists), or else "position" (kind 1,
    // with its "x", "y", "z", "falloff_ref", "falloff_max", "falloff_fac"); then "listener_mask".
    // Defined by the host's audio interface (it reads the runtime's structs); a member whose value
    // does not convert raises the conversion's script error.
    void FromStruct(QxObjectBase* params);
};

// ---- Assets -------------------------------------------------------------------------------------
// Null description, name or out: 3. A free entry whose name text is still set: 1 "Audio index already
// contains asset data\n". An asset table already holding 100,000 assets: 1 "Audio asset table is
// full\n" (a further index would be read as a buffer sound's id).
QxALResult QxAL_AudioCreate(const QxALAssetDesc* desc, int32_t* index);
QxALResult QxAL_AudioFree(int32_t index);
// Binds the entry (a little-endian u32 byte length, then the bytes) to the first asset of the group with
// that index in group. available is the number of bytes from entry to the end of its block: an entry
// whose length word claims more is read as holding nothing. A null entry unbinds.
QxALResult QxAL_AudioSetData(int32_t group, int32_t indexInGroup, const void* entry, size_t available);
QxALResult QxAL_AudioGetIdFromName(const char* name, int32_t* index);
// Name, group and duration take an asset id or a sound instance id; an instance answers for the asset
// of its live voice, and one without a live voice (ended, fading out, never played) gives 6. Group and
// duration of a missing asset: 5; of an instance whose asset is gone: 1.
QxALResult QxAL_AudioGetName(int32_t id, const char** name);
QxALResult QxAL_AudioGetStreamPath(int32_t id, const char** path);
QxALResult QxAL_AudioGetType(int32_t id, int32_t* type);
QxALResult QxAL_AudioGetGroupId(int32_t id, int32_t* group);
QxALResult QxAL_AudioGetDuration(int32_t id, float* seconds);
QxALResult QxAL_AudioGetAssetCount(int32_t* count);
// Writes up to capacity ids into ids and the number written into written; a host that wants them all
// asks QxAL_AudioGetAssetCount first. Null written, or null ids with a capacity above 0: 3.
QxALResult QxAL_AudioGetAssetIds(int32_t* ids, int32_t capacity, int32_t* written);

// ---- Groups -------------------------------------------------------------------------------------
QxALResult QxAL_GroupCreate(const char* name, int32_t* group);
QxALResult QxAL_GroupDestroy(int32_t group);
QxALResult QxAL_GroupLoad(int32_t group, void* data);
QxALResult QxAL_GroupUnload(int32_t group);
QxALResult QxAL_GroupGetState(int32_t group, int32_t* state);
QxALResult QxAL_GroupGetLoadProgress(int32_t group, double* percent);
// The group's name, an empty text for a missing group; valid until the group is destroyed.
QxALResult QxAL_GroupGetName(int32_t group, const char** name);
QxALResult QxAL_GroupGetCount(int32_t* count);
QxALResult QxAL_GroupGetAssetCount(int32_t group, int32_t* count);
// The indices of the assets whose group id is group, in index order, as QxAL_AudioGetAssetIds writes.
QxALResult QxAL_GroupGetAssetIds(int32_t group, int32_t* ids, int32_t capacity, int32_t* written);
QxALResult QxAL_GroupSetGain(int32_t group, double milliseconds, float gain);
QxALResult QxAL_GroupGetGain(int32_t group, float* gain);
QxALResult QxAL_GroupStopAll(int32_t group);
QxALResult QxAL_GroupPopLoadedEvent(int32_t* group);
QxALResult QxAL_GroupPopReleasedData(void** data);

// ---- Streams ------------------------------------------------------------------------------------
// A stream on an Ogg Vorbis file, read through the host's file table: its id is 300,000 + index. Its
// duration, rate and channels are read at once; a file that cannot be read leaves them unknown and
// logs the reader's error.
QxALResult QxAL_StreamCreate(const char* path, int32_t* id);
QxALResult QxAL_StreamFree(int32_t id);

// ---- The library and its voices -----------------------------------------------------------------
// Init opens the output device with a context, makes the engine (128 voices), the bus graph, the
// listener at the origin facing +z with +y up, 128 sources and the inverse distance model, prepares
// group 0's sounds (a group newly loaded queues its loaded event) and makes the playback-ended
// registry. Quit stops every sound, closes every recording input, joins every thread the library
// started and frees everything, assets and groups included (play-queue events still pending stay to
// be taken); a second Quit does nothing. Instance ids keep counting across both.
QxALResult QxAL_Init();
QxALResult QxAL_Quit();
// Once per frame: device switch, end records, release of voices that stopped, sync groups, the tick
// time, groups and listener, failed decodes, gain fades, source gains, emitters, queues. Nothing
// while suspended.
QxALResult QxAL_Tick();
QxALResult QxAL_SubTick();
// Suspending pauses the decode workers; while suspended QxAL_Tick does nothing.
QxALResult QxAL_Suspend();
QxALResult QxAL_Unsuspend();
QxALResult QxAL_DevicePause();
QxALResult QxAL_DeviceResume();
// A negative count is 0. Another count than the current one stops every sound at once (their end
// records flushed as stopped) and replaces the voices and their sources.
QxALResult QxAL_EngineSetNumVoices(int32_t count);

// Null request or out: 3 "A given parameter was nullptr\n". A play that cannot happen (unknown
// asset, group not loaded, no voice free for its priority) gives 0 with id -1.
QxALResult QxAL_AudioPlay(const SoundPlayRequest* request, int32_t* instanceId);
// Ids below 400,000 name an asset (every voice of it), from 400,000 one sound instance.
QxALResult QxAL_AudioStop(int32_t id);
QxALResult QxAL_AudioStopAll(bool immediate);
QxALResult QxAL_AudioPause(int32_t id);
QxALResult QxAL_AudioResume(int32_t id);
QxALResult QxAL_AudioPauseAll();
QxALResult QxAL_AudioResumeAll();
QxALResult QxAL_AudioIsPlaying(int32_t id, bool* playing);
QxALResult QxAL_AudioIsPaused(int32_t id, bool* paused);
QxALResult QxAL_AudioExists(int32_t id, bool* exists);
QxALResult QxAL_AudioGetIdFromVoice(int32_t instanceId, int32_t* assetId);

// What happened to one play: every successful play (other than a play queue's) yields exactly one.
struct SoundEndRecord {
    int soundId;
    int assetId;
    bool wasStopped; // true when something stopped the sound, false when it played to its end
    bool operator==(const SoundEndRecord&) const = default;
};
// The oldest record; 8 (no text) when there is none.
QxALResult QxAL_PopEndOfPlaybackEvent(SoundEndRecord* record);

// ---- Sound properties ---------------------------------------------------------------------------
// Asset ids set the asset's value (every present and later instance), instance ids one live sound.
// Gains not above 0 (or NaN) are 0; pitches not above the smallest normal float (or NaN) become it.
QxALResult QxAL_AudioGetGain(int32_t id, float* gain);
QxALResult QxAL_AudioSetGain(int32_t id, double milliseconds, float gain);
QxALResult QxAL_AudioGetPitch(int32_t id, float* pitch);
QxALResult QxAL_AudioSetPitch(int32_t id, float pitch);
// Instances only: an asset id leaves the mask alone and gives 0 on the getter, 6 on the setter.
QxALResult QxAL_AudioGetListenerMask(int32_t id, int32_t* mask);
QxALResult QxAL_AudioSetListenerMask(int32_t id, int32_t mask);
QxALResult QxAL_AudioGetPlaybackPosition(int32_t id, float* seconds);
QxALResult QxAL_AudioSetPlaybackPosition(int32_t id, float seconds);
// Loop state: instances only. Loop points: assets and instances, clipped with a warning.
QxALResult QxAL_LoopGetState(int32_t id, bool* looping);
QxALResult QxAL_LoopSetState(int32_t id, bool looping);
QxALResult QxAL_LoopGetStart(int32_t id, double* seconds);
QxALResult QxAL_LoopSetStart(int32_t id, double seconds);
QxALResult QxAL_LoopGetEnd(int32_t id, double* seconds);
QxALResult QxAL_LoopSetEnd(int32_t id, double seconds);

// ---- Emitters -----------------------------------------------------------------------------------
// An emitter's index is its place in the table. A negative index, one past the table or a freed
// emitter gives 5 "Index did not map to an existing audio emitter\n"; a null out-pointer gives 3 (before
// the index is looked at). A new or reused emitter is at the origin, still, with reference distance
// 100, maximum distance 100,000, factor 1, gain 1, pitch 1, the global listener mask, feeding the main
// bus; a freed one is reused by the next create.
QxALResult QxAL_EmitterCreate(int32_t* index);
// Its live sounds fade out (their records say stopped), it goes back to the main bus and is inactive.
QxALResult QxAL_EmitterFree(int32_t index);
// False with 0 for any index that is not an active emitter.
QxALResult QxAL_EmitterExists(int32_t index, bool* exists);
// Position and velocity reach the sources of its sounds at the next QxAL_Tick.
QxALResult QxAL_EmitterSetPosition(int32_t index, float x, float y, float z);
QxALResult QxAL_EmitterGetPosition(int32_t index, float* x, float* y, float* z);
QxALResult QxAL_EmitterSetVelocity(int32_t index, float x, float y, float z);
QxALResult QxAL_EmitterGetVelocity(int32_t index, float* x, float* y, float* z);
// Stored unchecked and pushed to the sources of its live sounds at once; values a source refuses (NaN)
// leave that source as it was, with the core's error logged.
QxALResult QxAL_EmitterSetFalloff(int32_t index, float reference, float maximum, float factor);
QxALResult QxAL_EmitterGetFalloff(int32_t index, float* reference, float* maximum, float* factor);
// Gains below 0 (and NaN) are stored as 0; the sources of its live sounds take their gain at once.
QxALResult QxAL_EmitterSetGain(int32_t index, float gain);
QxALResult QxAL_EmitterGetGain(int32_t index, float* gain);
// Pitches below the smallest normal double (and NaN) are raised to it and stored as a float, where
// they become 0; the sources take their pitch at once, which never goes below 1/256.
QxALResult QxAL_EmitterSetPitch(int32_t index, double pitch);
QxALResult QxAL_EmitterGetPitch(int32_t index, float* pitch);
// Each live sound on it takes the mask, and so does its source, at once.
QxALResult QxAL_EmitterSetListenerMask(int32_t index, int32_t mask);
QxALResult QxAL_EmitterGetListenerMask(int32_t index, int32_t* mask);
// highest: the last record's index, -1 for an empty table; length: records made; active: those in use.
QxALResult QxAL_EngineGetNumEmitters(int32_t* highest, int32_t* length, int32_t* active);

// ---- The listener -------------------------------------------------------------------------------
// One listener, index 0, named "default", mask 1; it exists from QxAL_Init to QxAL_Quit. A null
// out-pointer gives 3 first, then no listener 2 "Audio listener has not been initialised\n", then an
// index other than 0 gives 5 "Index did not map to an existing audio listener\n". Position, velocity
// and orientation reach the mixer at the next QxAL_Tick, the gain at once (below 0, or NaN, is 0).
QxALResult QxAL_ListenerSetPosition(int32_t index, float x, float y, float z);
QxALResult QxAL_ListenerSetVelocity(int32_t index, float x, float y, float z);
QxALResult QxAL_ListenerSetOrientation(int32_t index, float atX, float atY, float atZ, float upX, float upY,
                                       float upZ);
QxALResult QxAL_ListenerSetGain(int32_t index, float gain);
QxALResult QxAL_ListenerGetGain(int32_t index, float* gain);
// 12 floats: position, velocity, look-at, up.
QxALResult QxAL_ListenerGetData(int32_t index, float* data);
QxALResult QxAL_ListenerGetInfo(int32_t index, const char** name, int32_t* mask);
QxALResult QxAL_ListenerGetCount(int32_t* count);
// The mask every new emitter and voice starts with (1 at first); process-wide, it outlives QxAL_Quit.
QxALResult QxAL_ListenerGetGlobalMask(int32_t* mask);
QxALResult QxAL_ListenerSetGlobalMask(int32_t mask);

// ---- Falloff ------------------------------------------------------------------------------------
// Models 0 (none), 1 inverse, 2 inverse clamped, 3 linear, 4 linear clamped, 5 exponent, 6 exponent
// clamped, 7 inverse scaled, 8 exponent scaled; another gives 7 "Value does not map to an audio
// falloff model\n". The library remembers the model (process-wide, across QxAL_Quit); sounds placed
// after the call take it, sounds already playing keep theirs.
QxALResult QxAL_EngineSetFalloffModel(int32_t model);

// ---- Buffer sounds ------------------------------------------------------------------------------
// A playable sound over a slice of host memory: sample type 1 (unsigned 8-bit) or 2 (signed 16-bit),
// layout 0 mono, 1 stereo, 2 three-dimensional (played as mono). The samples are read from
// data + offset while the sound lives, never copied, so the host keeps that memory alive until
// QxAL_BufferSoundFree (or the play queue's event) hands its buffer id back. Its id is 100,000 + index.
// A slice that is empty, negative, reaches past 2 GiB, or is not a whole number of frames, a sample
// type other than 1 or 2, or a rate of 0 or less gives 1 "Failed to buffer the given data\n".
QxALResult QxAL_BufferSoundCreate(const void* data, int32_t hostBufferId, int32_t sampleType,
                                  int32_t sampleRate, int64_t offset, int64_t length, int32_t layout,
                                  int32_t* id);
// Stops every voice playing it at once; hostBufferId receives the buffer id given at creation. A play
// queue's slice that still waits to be played gives 4 "Buffer sound is still queued on an audio
// queue\n" and stays: its queue hands it back.
QxALResult QxAL_BufferSoundFree(int32_t id, int32_t* hostBufferId);

// ---- Play queues --------------------------------------------------------------------------------
// A streaming voice that plays host slices one after the other; its id is 200,000 + index. With report
// set, each slice it has played (or that QxAL_QueueFree let go, with shutdown 1) yields an event.
struct QxALQueueEvent {
    int32_t queueId;
    int32_t bufferId; // the slice's host buffer id, -1 when the slice matched no buffer sound
    uint8_t shutdown;
    bool operator==(const QxALQueueEvent&) const = default;
};
static_assert(sizeof(QxALQueueEvent) == 12, "queue events are 12-byte records");

QxALResult QxAL_QueueCreate(int32_t sampleType, int32_t sampleRate, int32_t layout, bool report, int32_t* id);
// Appends the slice (as QxAL_BufferSoundCreate reads it) to the queue's voice, reserving one on the
// first slice; instanceId is that voice's instance id. The voice starts with QxAL_AudioPlay on the
// queue id.
QxALResult QxAL_QueueBuffer(int32_t queueId, const void* data, int32_t hostBufferId, int64_t offset,
                            int64_t length, int32_t* instanceId);
QxALResult QxAL_QueueFree(int32_t queueId);
QxALResult QxAL_QueueGetNumBuffers(int32_t id, int32_t* count);
QxALResult QxAL_QueueEventsGetCount(int32_t* count);
// Moves up to capacity pending events, oldest first, into events; the rest stay pending. Null written,
// or null events with a capacity above 0: 3.
QxALResult QxAL_QueueEventsTake(QxALQueueEvent* events, int32_t capacity, int32_t* written);

// ---- Recording inputs ---------------------------------------------------------------------------
// Capture devices by index into the list the sound system gives (refreshed by the count and info
// calls and by Start); an open input by handle. Inputs record 16 kHz mono signed 16-bit. Handles of
// stopped inputs are reused, oldest first.
QxALResult QxAL_InputGetCount(int32_t* count);
// The device's name, valid until the device list next changes.
QxALResult QxAL_InputGetInfo(int32_t index, const char** name);
QxALResult QxAL_InputStart(int32_t index, int32_t* handle);
QxALResult QxAL_InputStop(int32_t handle);
// Pause stops every active input and remembers it; Resume restarts those that still exist.
QxALResult QxAL_InputPause();
QxALResult QxAL_InputResume();
QxALResult QxAL_InputGetHandleCount(int32_t* count);
QxALResult QxAL_InputGetAvailableBytes(int32_t handle, int32_t* bytes);
// Copies up to bytes / 2 recorded samples into destination; the rest of it is left as it was.
QxALResult QxAL_InputRead(int32_t handle, void* destination, int32_t bytes);

// ---- Buses and effects --------------------------------------------------------------------------
// Bus 0 is the main bus. Bus parameters: 0 bypass, 1 gain. Effect types 0 to 11 (AudioEffect.h).
// Every entry that needs the mixer gives 2 "Audio mixer has not been initialised\n" outside
// QxAL_Init .. QxAL_Quit, except QxAL_BusDestroy (0 then, nothing done) and QxAL_EffectFree (always 0).
QxALResult QxAL_BusCreate(int32_t* bus);
QxALResult QxAL_BusDestroy(int32_t bus);
QxALResult QxAL_BusGetParameter(int32_t bus, int32_t parameter, double* value);
QxALResult QxAL_BusSetParameter(int32_t bus, int32_t parameter, double value);
// -1 for an empty slot or one outside 0 to 7.
QxALResult QxAL_BusGetEffect(int32_t bus, int32_t slot, int32_t* effect);
QxALResult QxAL_BusSetEffect(int32_t bus, int32_t slot, int32_t effect);
QxALResult QxAL_BusClearEffect(int32_t bus, int32_t slot);
QxALResult QxAL_BusGetEmitterCount(int32_t bus, int32_t* count);
// The indices of the active emitters routed to the bus, in emitter-table order, as
// QxAL_AudioGetAssetIds writes them.
QxALResult QxAL_BusGetEmitterIds(int32_t bus, int32_t* ids, int32_t capacity, int32_t* written);
QxALResult QxAL_BusClearEmitters(int32_t bus);
QxALResult QxAL_EmitterSetBus(int32_t emitter, int32_t bus);
QxALResult QxAL_EmitterGetBus(int32_t emitter, int32_t* bus);
// params holds one value per row of the type's parameter table (null: the defaults). A type outside
// 0 to 11 gives 7 "Value does not map to an audio effect type\n" and makes nothing.
QxALResult QxAL_EffectCreate(int32_t type, const double* params, int32_t* effect);
QxALResult QxAL_EffectFree(int32_t effect);
QxALResult QxAL_EffectSetParameter(int32_t effect, int32_t parameter, double value);
// Band 0 to 7 of an equaliser takes the band effect (an unknown band handle empties the band); another
// band gives 7 "Attempted to set a non-existent EQ band\n". A first handle that names no equaliser
// gives 5 "Handle did not map to an existing audio effect\n".
QxALResult QxAL_EffectSetEQBand(int32_t equaliser, int32_t band, int32_t effect);

// ---- Sync groups --------------------------------------------------------------------------------
// By index into the engine's table; an index that maps to none gives 5 "Index did not map to an
// existing audio sync group\n". Without an engine QxAL_SyncGroupCreate gives 2.
QxALResult QxAL_SyncGroupCreate(bool looping, int32_t* index);
QxALResult QxAL_SyncGroupFree(int32_t index);
QxALResult QxAL_SyncGroupAddSound(int32_t index, int32_t asset, int32_t* track);
QxALResult QxAL_SyncGroupPlay(int32_t index);
QxALResult QxAL_SyncGroupStop(int32_t index);
QxALResult QxAL_SyncGroupPause(int32_t index);
QxALResult QxAL_SyncGroupResume(int32_t index);
QxALResult QxAL_SyncGroupGetPlaybackPosition(int32_t index, float* seconds);
// A paused group counts as playing.
QxALResult QxAL_SyncGroupIsPlaying(int32_t index, bool* playing);
QxALResult QxAL_SyncGroupIsPaused(int32_t index, bool* paused);

// ---- Engine queries and the audio debug window --------------------------------------------------
QxALResult QxAL_EngineGetSampleRate(int32_t* rate);
QxALResult QxAL_EngineIsAvailable(bool* available);
QxALResult QxAL_EngineSetDebugMode(bool on);

// The last block the device mixed, channels x frames 32-bit floats interleaved by frame; it is not
// written again until released.
struct QxALDebugSignal {
    const float* samples;
    int32_t frames;
    int32_t channels;
};
QxALResult QxAL_EngineAcquireDebugSignal(QxALDebugSignal* signal);
QxALResult QxAL_EngineReleaseDebugSignal();

// One core source. States: 0 initial, 1 pending start, 2 playing, 3 paused, 4 stopping, 5 stopped.
struct QxALDebugVoiceInfo {
    int32_t source;
    int32_t bufferId;       // -1 without a buffer
    const char* bufferName; // "none" without a buffer or name; valid until the buffer is deleted
    int32_t syncSource;     // the source it is synchronised to, -1 for none
    int32_t numQueued;
    int32_t gain;     // gain x 65,535, truncated
    int32_t position; // frames
    float progress;   // position / buffer length, 0 without a buffer
    int32_t state;
};
static_assert(sizeof(QxALDebugVoiceInfo) == 40, "debug records are ten 32-bit words");
QxALResult QxAL_EngineGetDebugInfoCount(int32_t* count);
// Up to capacity records, in the context's source order, as QxAL_AudioGetAssetIds writes them.
QxALResult QxAL_EngineGetDebugInfo(QxALDebugVoiceInfo* records, int32_t capacity, int32_t* written);

// 20 x log10(x) and 10^(x / 20).
QxALResult QxAL_LinToDb(double x, double* db);
QxALResult QxAL_DbToLin(double x, double* linear);
