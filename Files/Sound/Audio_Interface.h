// The runner's gateway to its audio library (QxAL/src/QxAL_Audio.h). Every audio request of the
// runner goes through one Audio_ wrapper here: the builtins, the sound chunks, sequences, asset
// lookups, the debug overlay, start-up and shutdown.
//
// Each wrapper first tests the audio-disabled flag (-noaudio: its refused result at once, nothing
// printed), then the interface state (not running: "Warning: Prevented call into an uninitialised
// qxal from <wrapper>\n" and the refused result), then presets its out value to the refused result,
// calls the library and passes the library's code to Audio_CheckError. A library call that fails
// writes no out value, so the wrapper gives the refused result then too. Refused results: bool false,
// ids and handles -1, counts and masks 0, reals 0.0, names "<undefined>", ds_maps -1, structs null,
// lists empty, unless a wrapper says otherwise.
//
// Errors: codes 4, 5 and 7 raise a script error (QxError) while the throw-on-error flag is set, so a
// wrapper may unwind; every block a wrapper holds across a library call is owned by a guard.
//
// Threads: the wrappers, Audio_Init, Audio_Tick and Audio_Quit run on the main thread. The host
// services handed to the library (memory, files, log, mutexes, threads) serve any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "QxAL/src/QxAL_Audio.h"

class AudioBusStruct;
class AudioEffectStruct;
struct RValue;

// Interface states: 0 before Audio_Init, 1 while the library runs, 2 after Audio_Quit. The state
// never goes back within one process.
constexpr int32_t AUDIO_STATE_UNINITIALISED = 0;
constexpr int32_t AUDIO_STATE_RUNNING = 1;
constexpr int32_t AUDIO_STATE_QUIT = 2;
int32_t Audio_GetState();

// Asynchronous event subtypes of the audio events (beside the system event 75 of the status).
constexpr int32_t ASYNC_EVENT_AUDIOGROUP_LOAD = 72;
constexpr int32_t ASYNC_EVENT_AUDIO_RECORDING = 73;
constexpr int32_t ASYNC_EVENT_AUDIO_PLAYBACK = 74;
constexpr int32_t ASYNC_EVENT_AUDIO_PLAYBACK_ENDED = 80;

// The text of a code the library does not define.
constexpr const char* kAudioUnknownError = "Unknown qxal error - please report this as a bug!\n";

// Reports a library result and returns it unchanged: 0 and 8 silently; 1, 2, 3 and 6 print "Error: "
// and the library's last error text; 4, 5 and 7 raise that text as a script error while the
// throw-on-error flag is set, else print it the same way; any other code does the same as 4 with
// kAudioUnknownError in place of the library's text.
int32_t Audio_CheckError(int32_t code);
// The options record's throw-on-error flag (audio_throw_on_error).
void Audio_SetThrowOnError(bool on);
bool Audio_GetThrowOnError();

// ---- Lifecycle -----------------------------------------------------------------------------------
// Hands the library the runner's host services, starts it (each result checked, a failure does not
// stop the sequence) and makes the main bus struct; the state is 1 afterwards whatever the library
// said. Nothing with audio disabled. Called once by game preparation, after the chunk pass.
void Audio_Init();
// Stops the library (QxAL_Quit); state 2. A second call warns naming "Audio_Quit".
void Audio_Quit();
// Once per frame, before the frame begins: the library's tick, then its queues turned into
// asynchronous events: end of playback (80), play-queue events (74), the group files waiting, loaded
// groups (72) and released group images, and recorded data (73).
void Audio_Tick();
// After every step phase.
void Audio_SubTick();
void Audio_Suspend();
void Audio_Unsuspend();
void Audio_DevicePause();
void Audio_DeviceResume();
// The start-up form of the availability question: queues the system event {"event_type":
// "audio_system_status", "status": "available" or "unavailable"}.
void Audio_PostSystemStatus();
// Test seam: the state back to 0 and the verified streams, bus registry and pending group files
// forgotten, so that a test can start the interface again. The library must not be running.
void Audio_ResetForTest();

// ---- Listener ------------------------------------------------------------------------------------
float Audio_ListenerGetGain(int32_t listener);
void Audio_ListenerSetGain(int32_t listener, float gain);
void Audio_ListenerSetPosition(int32_t listener, float x, float y, float z);
void Audio_ListenerSetVelocity(int32_t listener, float vx, float vy, float vz);
void Audio_ListenerSetOrientation(int32_t listener, float lookX, float lookY, float lookZ, float upX,
                                  float upY, float upZ);
// A ds_map {"x", "y", "z", "vx", "vy", "vz", "lookat_x", "lookat_y", "lookat_z", "up_x", "up_y",
// "up_z"}; -1 when refused or when the library fails.
int32_t Audio_ListenerGetData(int32_t listener);
int32_t Audio_ListenerGetGlobalMask();
void Audio_ListenerSetGlobalMask(int32_t mask);
// A ds_map {"name", "mask", "index"}; -1 when refused or when the library fails.
int32_t Audio_ListenerGetInfo(int32_t index);
int32_t Audio_ListenerGetCount();

// ---- Emitters ------------------------------------------------------------------------------------
int32_t Audio_EmitterCreate();
void Audio_EmitterFree(int32_t emitter);
bool Audio_EmitterExists(int32_t emitter);
void Audio_EmitterGetPosition(int32_t emitter, float* x, float* y, float* z); // refused 0, 0, 0
void Audio_EmitterGetVelocity(int32_t emitter, float* x, float* y, float* z); // refused 0, 0, 0
void Audio_EmitterSetPosition(int32_t emitter, float x, float y, float z);
void Audio_EmitterSetVelocity(int32_t emitter, float vx, float vy, float vz);
void Audio_EmitterSetFalloff(int32_t emitter, float reference, float maximum, float factor);
float Audio_EmitterGetGain(int32_t emitter);
void Audio_EmitterSetGain(int32_t emitter, float gain);
float Audio_EmitterGetPitch(int32_t emitter); // refused 1.0
void Audio_EmitterSetPitch(int32_t emitter, double pitch);
int32_t Audio_EmitterGetListenerMask(int32_t emitter); // refused 1
void Audio_EmitterSetListenerMask(int32_t emitter, int32_t mask);
// The bus struct the emitter feeds (null when refused or unregistered).
AudioBusStruct* Audio_EmitterGetBus(int32_t emitter);
void Audio_EmitterSetBus(int32_t emitter, AudioBusStruct* bus);

// ---- Sound queries and properties (an id is an asset index or a sound instance id) ------------------
bool Audio_SoundExists(int32_t id);
// The asset of that name, -1 for a name that is no sound; never reports. The asset search by name keeps
// earlier answers: whatever adds, frees or renames a sound, or starts or stops the library, calls
// `AssetNameIndex::NoteChange` so that none of them outlives the change.
int32_t Audio_Find(const char* name);
int32_t Audio_SoundGetIdFromName(const char* name);
// Appends the library's asset ids, in its order.
void Audio_SoundList(std::vector<int32_t>* ids);
// "<undefined>" when refused or when the library has no name.
const char* Audio_SoundGetName(int32_t asset);
int32_t Audio_SoundGetType(int32_t asset); // refused -1
float Audio_SoundGetDuration(int32_t id);  // refused -1.0
int32_t Audio_SoundGetGroupId(int32_t asset);
int32_t Audio_SoundGetIdFromVoice(int32_t instance);
float Audio_SoundGetGain(int32_t id);
void Audio_SoundSetGain(int32_t id, double milliseconds, float gain);
float Audio_SoundGetPitch(int32_t id); // refused 1.0
void Audio_SoundSetPitch(int32_t id, float pitch);
float Audio_SoundGetPlaybackPosition(int32_t id);
void Audio_SoundSetPlaybackPosition(int32_t id, float seconds);
int32_t Audio_SoundGetListenerMask(int32_t id);
void Audio_SoundSetListenerMask(int32_t id, int32_t mask);
bool Audio_LoopGetState(int32_t id);
void Audio_LoopSetState(int32_t id, bool loop);
double Audio_LoopGetStart(int32_t id);
void Audio_LoopSetStart(int32_t id, double seconds);
double Audio_LoopGetEnd(int32_t id);
void Audio_LoopSetEnd(int32_t id, double seconds);

// ---- Playback ------------------------------------------------------------------------------------
// The new sound instance id, -1 when refused or when nothing plays. A streamed sound whose file is
// not in the bundle raises "Failed to find streamed sound with path '<path>'\n" (the play is still
// attempted unless the error unwinds); one whose file is there is checked only on its first play.
int32_t Audio_SoundPlay(const SoundPlayRequest& request);
void Audio_SoundStop(int32_t id);
void Audio_SoundPause(int32_t id);
void Audio_SoundResume(int32_t id);
bool Audio_SoundIsPlaying(int32_t id);
bool Audio_SoundIsPaused(int32_t id);
// immediately: every sound stops at once (game end); otherwise they fade out.
void Audio_SoundStopAll(bool immediately);
void Audio_SoundPauseAll();
void Audio_SoundResumeAll();

// ---- Engine --------------------------------------------------------------------------------------
void Audio_EngineSetNumVoices(int32_t count);
void Audio_EngineSetFalloffModel(int32_t model);
int32_t Audio_EngineGetSampleRate();
// The number of active emitters; *highest receives the last record's index (-1 when none or refused)
// and *length the records made (0 when refused).
int32_t Audio_EngineGetNumEmitters(int32_t* highest, int32_t* length);
// Running, it does nothing at all.
void Audio_EngineInvokeCallback();
bool Audio_EngineIsAvailable();
// Opens the overlay's audio view (its window mask 0x40000010) or closes the overlay (0), then tells
// the library.
void Audio_EngineSetDebugMode(bool on);
// The last mixed block; refused: no samples, no frames.
QxALDebugSignal Audio_EngineAcquireDebugSignal();
void Audio_EngineReleaseDebugSignal();
// A new array of *count voice records that the caller frees with QX_FREE; null (count 0) when there
// are none, when refused, or when the library fails.
QxALDebugVoiceInfo* Audio_EngineGetDebugInfo(int32_t* count);

// ---- Audio groups --------------------------------------------------------------------------------
// Reads "audiogroup<id>.dat" from the bundle and hands it to the library (true once handed over, and
// also when the file proves malformed); false silently for group 0 or a group past the count; false
// with "Failed to load <file>\n" when the file cannot be read; false with the state line for a group
// that is loading, loaded or unloading.
bool Audio_GroupLoad(int32_t group);
bool Audio_GroupUnload(int32_t group);
bool Audio_GroupIsLoaded(int32_t group);
double Audio_GroupGetLoadProgress(int32_t group);
const char* Audio_GroupGetName(int32_t group);
void Audio_GroupStopAll(int32_t group);
float Audio_GroupGetGain(int32_t group);
void Audio_GroupSetGain(int32_t group, double milliseconds, float gain);
void Audio_GroupGetAssetIds(int32_t group, std::vector<int32_t>* ids);
// Takes every group file read and waiting off the pending list and hands each to the library; a file
// whose layout does not hold is refused with "Format error loading <file>, id=%08x, size=%08x\n" and
// freed.
void Audio_ProcessGroupFiles();
// Group files read and not yet processed (for tests).
int32_t Audio_PendingGroupFileCount();

// ---- Buffer sounds, play queues, streams and recording ---------------------------------------------
// Buffer sounds and queue slices play straight from a buffer of the buffer table: the library reads the
// samples in place for as long as the sound or slice lives, so each one adds 1 to its buffer's
// reference count (buffer_delete and buffer_resize refuse a buffer in use) until it is freed or its
// queue event comes. Formats are buffer_u8 (1) and buffer_s16 (4), layouts audio_mono, audio_stereo
// and audio_3d (0 to 2), rates 8,000 to 48,000. Ranges are worked out in 64 bits: offset >= 0,
// length > 0 and offset + length within the buffer's used size, so no sum can wrap past a check.
//
// The first failing check raises its script error ("audio_create_buffer_sound: ..." in this order:
// invalid buffer id, buffer_grow, empty buffer, format, rate, negative offset, not enough data,
// channels, length) and gives -1 with nothing made and no count changed. Otherwise the library's
// sound id (100,000 and up), -1 when it refused.
int32_t Audio_BufferSoundCreate(int32_t buffer, int32_t format, int32_t sampleRate, int32_t offset,
                                int32_t length, int32_t channels);
// The host buffer id handed back (its count lowered, "Decrementing buffer ref count to less than
// zero\n" when it goes below zero), -1 when refused.
int32_t Audio_BufferSoundFree(int32_t id);
// Checks channels, then rate, then format ("audio_create_play_queue: ..."), raising the first that
// fails and giving -1; else the library's queue id (200,000 and up). report: the queue's slices
// produce play-queue events (74) as they finish.
int32_t Audio_QueueCreate(int32_t format, int32_t sampleRate, int32_t channels, bool report);
// After a successful free the queue-event pass runs at once, so the freed queue's events (with
// "queue_shutdown" 1) are queued before this returns.
bool Audio_QueueFree(int32_t queue);
// Queues a slice of the buffer with id bufferId; data, when not null, must be that buffer's block (the
// library is always handed the table's own block). Checks as for buffer sounds ("audio_queue_sound:
// ..." invalid buffer id, buffer_grow, empty, negative offset, not enough data, length); -1 after a
// failed check, else the instance id of the queue's voice (-1 when the library refused).
int32_t Audio_QueueBuffer(int32_t queue, const void* data, int32_t bufferId, int64_t offset, int64_t length);
int32_t Audio_QueueGetNumBuffers(int32_t queue);
// The file name is looked up as a regular file in the save area first, then in the bundle; neither
// raises "audio_create_stream: could not find file '<name>'\n" and gives -1 with nothing registered.
// Else the library's stream sound id (300,000 and up, entered among the verified streams), -1 when it
// refused.
int32_t Audio_StreamCreate(const char* fileName);
// 1 after success (the id leaves the verified streams), else -1.
int32_t Audio_StreamFree(int32_t id);
int32_t Audio_InputStart(int32_t device);
// 0 when the library stopped it, else -1.
int32_t Audio_InputStop(int32_t handle);
void Audio_InputPause();
void Audio_InputResume();
int32_t Audio_InputGetCount();
const char* Audio_InputGetInfo(int32_t device); // "<undefined>" when refused

// ---- Sync groups ---------------------------------------------------------------------------------
int32_t Audio_SyncGroupCreate(bool loop);
void Audio_SyncGroupFree(int32_t group);
int32_t Audio_SyncGroupAddSound(int32_t group, int32_t sound); // refused -1
void Audio_SyncGroupPlay(int32_t group);
void Audio_SyncGroupStop(int32_t group);
void Audio_SyncGroupPause(int32_t group);
void Audio_SyncGroupResume(int32_t group);
float Audio_SyncGroupGetPlaybackPosition(int32_t group);
bool Audio_SyncGroupIsPlaying(int32_t group);
bool Audio_SyncGroupIsPaused(int32_t group);

// ---- Buses and effects ---------------------------------------------------------------------------
// A library bus and its struct, registered under its handle; null when refused or when the library
// fails.
AudioBusStruct* Audio_BusCreate();
// Destroys the bus's library bus (never the main bus's) and forgets its registration. Silent when
// audio is disabled or already quit; warns only before Audio_Init.
void Audio_BusDestroy(AudioBusStruct* bus);
void Audio_BusGetEmitterIds(AudioBusStruct* bus, std::vector<int32_t>* ids);
void Audio_BusClearEmitters(AudioBusStruct* bus);
double Audio_BusGetParameter(AudioBusStruct* bus, int32_t parameter);
void Audio_BusSetParameter(AudioBusStruct* bus, int32_t parameter, double value);
// A new effect struct of the type (0 to 11) from the parameter struct (null: the defaults); null for
// another type. No library call is made.
AudioEffectStruct* Audio_EffectStructCreate(int32_t type, RValue* parameters);

// ---- Conversions ---------------------------------------------------------------------------------
double Audio_LinToDb(double linear); // refused negative infinity
double Audio_DbToLin(double db);     // refused 0.0

// ---- The sound chunks of the game data (registered with the chunk pass) ----------------------------
// Lets the library go of every sound and group the chunks registered, before the game data image
// they point into is freed: a running library stops (Audio_Quit); one never started drops its
// registrations. Nothing with audio disabled or after Audio_Quit (which dropped them).
void Audio_FreeGameSounds();
// With audio disabled each returns false and registers nothing. Every record offset is checked
// against the image; a list or record outside it fails the load naming the chunk.
bool SOND_Load(uint32_t dataOffset, uint32_t dataSize);
bool AGRP_Load(uint32_t dataOffset, uint32_t dataSize);
bool AUDO_Load(uint32_t dataOffset, uint32_t dataSize);
