// QxOpenAL, the core of the audio library: an OpenAL-style layer of its own in which a context holds
// the sources, the audio buffers and the listener, and every call records an OpenAL error code. The
// parameter values and error codes are OpenAL 1.1's; the values without an AL_ name are the library's
// own extensions (a waiting state, a fade-out stop, buses, stream chunk queues, sync masters, buffer
// notifications, loop points in seconds).
//
// Errors are latched, never thrown, so that the mixing and decoding threads never unwind through the
// core: a failing call writes its code to the current context's error field and to the process-wide
// latch, a later error overwrites an earlier one, and alGetError reads and clears the latch.
//
// Lock order, for every part of the library: the bus graph, then the context, then the playback-ended
// registry. Every call below takes the current context's lock for its whole duration and does nothing,
// recording nothing, when no context is current. An id is missing when no source (buffer) of the
// current context has it.
//
// Ownership: the context owns its source and buffer records (deleted sources wait on its free list
// and come back, unchanged, from alGenSources) and frees them when it is destroyed. Sample data belongs
// to whoever handed it over, unless the buffer was told it owns it (SetBufferOwnsData): then deleting
// the buffer frees it through the host's free entry.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "QxAL/src/QxALInternal.h"

class BufferQueue;
struct ALCdevice_struct;

namespace QxOpenAL {

// ---- Error codes --------------------------------------------------------------------------------
constexpr int AL_NO_ERROR = 0;
constexpr int AL_INVALID_NAME = 0xA001;
constexpr int AL_INVALID_ENUM = 0xA002;
constexpr int AL_INVALID_VALUE = 0xA003;
constexpr int AL_INVALID_OPERATION = 0xA004;
constexpr int AL_OUT_OF_MEMORY = 0xA005;

// ---- Source states and types --------------------------------------------------------------------
constexpr int AL_INITIAL = 0x1011;
constexpr int AL_PLAYING = 0x1012;
constexpr int AL_PAUSED = 0x1013;
constexpr int AL_STOPPED = 0x1014;
constexpr int SOURCE_WAITING = 0x101A;  // started, waiting for data or for its sync group
constexpr int SOURCE_STOPPING = 0x101B; // fading out before it stops
constexpr int AL_STATIC = 0x1028;
constexpr int AL_STREAMING = 0x1029;
constexpr int AL_UNDETERMINED = 0x1030;

// ---- Source parameters --------------------------------------------------------------------------
constexpr int AL_SOURCE_RELATIVE = 0x202;
constexpr int AL_CONE_INNER_ANGLE = 0x1001;
constexpr int AL_CONE_OUTER_ANGLE = 0x1002;
constexpr int AL_PITCH = 0x1003;
constexpr int AL_POSITION = 0x1004;
constexpr int AL_DIRECTION = 0x1005;
constexpr int AL_VELOCITY = 0x1006;
constexpr int AL_LOOPING = 0x1007;
constexpr int AL_BUFFER = 0x1009;
constexpr int AL_GAIN = 0x100A;
constexpr int AL_ORIENTATION = 0x100F; // listener only: the at vector, then the up vector
constexpr int AL_MIN_GAIN = 0x100D;
constexpr int AL_MAX_GAIN = 0x100E;
constexpr int AL_SOURCE_STATE = 0x1010;
constexpr int AL_BUFFERS_QUEUED = 0x1015;
constexpr int AL_BUFFERS_PROCESSED = 0x1016;
constexpr int SOURCE_LOOP_START_SEC = 0x1018;
constexpr int SOURCE_LOOP_END_SEC = 0x1019;
constexpr int SOURCE_PENDING_STATE = 0x101C;
constexpr int AL_REFERENCE_DISTANCE = 0x1020;
constexpr int AL_ROLLOFF_FACTOR = 0x1021;
constexpr int AL_CONE_OUTER_GAIN = 0x1022;
constexpr int AL_MAX_DISTANCE = 0x1023;
constexpr int AL_SEC_OFFSET = 0x1024;
constexpr int AL_SAMPLE_OFFSET = 0x1025;
constexpr int AL_BYTE_OFFSET = 0x1026;
constexpr int AL_SOURCE_TYPE = 0x1027;
constexpr int SOURCE_BUS = 0x102A;
constexpr int SOURCE_BUFFER_QUEUE = 0x102B;
constexpr int SOURCE_SYNC_MASTER = 0x102C;
constexpr int SOURCE_BUFFER_NOTIFY = 0x102D;
constexpr int SOURCE_DOPPLER_FACTOR = 0xC000;
constexpr int AL_DISTANCE_MODEL = 0xD000;
constexpr int SOURCE_DIRECT = 0xE000;

constexpr int AL_INVERSE_DISTANCE = 0xD001;
constexpr int AL_INVERSE_DISTANCE_CLAMPED = 0xD002;
constexpr int AL_LINEAR_DISTANCE = 0xD003;
constexpr int AL_LINEAR_DISTANCE_CLAMPED = 0xD004;
constexpr int AL_EXPONENT_DISTANCE = 0xD005;
constexpr int AL_EXPONENT_DISTANCE_CLAMPED = 0xD006; // the last OpenAL model; 0xD007, 0xD008 are ours
constexpr int INVERSE_DISTANCE_FADED = 0xD007;
constexpr int EXPONENT_DISTANCE_FADED = 0xD008;
constexpr int LAST_DISTANCE_MODEL = 0xD008;

// ---- Buffer parameters and sample formats -------------------------------------------------------
constexpr int AL_FREQUENCY = 0x2001;
constexpr int AL_BITS = 0x2002;
constexpr int AL_CHANNELS = 0x2003;
constexpr int AL_SIZE = 0x2004;

constexpr int AL_FORMAT_MONO8 = 0x1100;
constexpr int AL_FORMAT_MONO16 = 0x1101;
constexpr int AL_FORMAT_STEREO8 = 0x1102;
constexpr int AL_FORMAT_STEREO16 = 0x1103;
constexpr int AL_FORMAT_MONO_FLOAT32 = 0x10010;
constexpr int AL_FORMAT_STEREO_FLOAT32 = 0x10011;
constexpr int AL_FORMAT_MONO_DOUBLE_EXT = 0x10012;
constexpr int AL_FORMAT_STEREO_DOUBLE_EXT = 0x10013;
constexpr int AL_FORMAT_QUAD8_LOKI = 0x10004;
constexpr int AL_FORMAT_QUAD16_LOKI = 0x10005;
constexpr int AL_FORMAT_QUAD8 = 0x1204;
constexpr int AL_FORMAT_QUAD16 = 0x1205;
constexpr int AL_FORMAT_QUAD32 = 0x1206;
constexpr int AL_FORMAT_51CHN8 = 0x120A;
constexpr int AL_FORMAT_51CHN16 = 0x120B;
constexpr int AL_FORMAT_51CHN32 = 0x120C;
constexpr int AL_FORMAT_61CHN8 = 0x120D;
constexpr int AL_FORMAT_61CHN16 = 0x120E;
constexpr int AL_FORMAT_61CHN32 = 0x120F;
constexpr int AL_FORMAT_71CHN8 = 0x1210;
constexpr int AL_FORMAT_71CHN16 = 0x1211;
constexpr int AL_FORMAT_71CHN32 = 0x1212;

// Channels and bytes per sample of a format; 0 for both when the format is not one of the above.
int FormatChannels(int format);
int FormatBytes(int format);
// The format for (channels, bytes per sample): mono and stereo with 1, 2, 4 (float) and 8 (double)
// bytes, 4, 6, 7 and 8 channels with 1, 2 and 4 bytes; -1 for any other pair.
int LookupFormat(int channels, int bytes);

// (buffer frame, stream frame): from that frame of a buffer on, its data continues the stream at that
// stream frame.
using PositionMap = std::vector<std::pair<int64_t, int64_t>>;

} // namespace QxOpenAL

// One block of decoded stream data on its way to an audio buffer. It does not own its memory (the
// stream's chunk queue does). Filled on the decoding thread and handed over through the chunk queue,
// so a chunk is never filled and read at the same time.
class StreamChunk {
public:
    // used 0, empty map, frequency 0, format -1.
    void Init(uint8_t* data, uint32_t capacity, int bufferId);
    // used 0 and the map emptied.
    void Reset();
    uint8_t* Data() const { return m_data; }
    uint8_t* WritePointer() const { return m_data + m_used; }
    uint32_t Used() const { return m_used; }
    uint32_t Free() const { return m_capacity - m_used; }
    void Advance(uint32_t bytes) { m_used += bytes; }
    const QxOpenAL::PositionMap& PositionMap() const { return m_positions; }
    void AddPosition(int64_t bufferFrame, int64_t streamFrame) {
        m_positions.emplace_back(bufferFrame, streamFrame);
    }
    int BufferId() const { return m_bufferId; }
    int Frequency() const { return m_frequency; }
    int Format() const { return m_format; }
    // Stores the frequency and LookupFormat(channels, bytes); a pair without a format logs at level 2
    // "Error: Failed to set buffer format\n" and the format stays -1.
    void SetFormat(int frequency, int channels, int bytes);

private:
    uint8_t* m_data = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_used = 0;
    QxOpenAL::PositionMap m_positions;
    int m_bufferId = 0;
    int m_frequency = 0;
    int m_format = -1;
};

struct ALsource;

// An audio buffer: names a block of samples, interleaved by frame, without copying it. Invariants for
// a buffer with data: loopStart < loopEnd <= frameCount, frameCount = size / frame size.
struct ALbuffer {
    ALbuffer* queueNext = nullptr; // links in the one source queue the buffer may sit in
    ALbuffer* queuePrev = nullptr;
    ALsource* queuedOn = nullptr; // that source, or null
    void* data = nullptr;
    int size = 0;
    int format = 0;
    int frequency = 0;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    uint32_t frameCount = 0;
    bool ownsData = false;
    int id = 0;
    std::vector<char> name;                             // empty, or the text with its terminator
    const QxOpenAL::PositionMap* positionMap = nullptr; // the map of the chunk whose data it holds
};

// A sound source, with OpenAL's defaults.
struct ALsource {
    ALbuffer* queueHead = nullptr;
    ALbuffer* queueTail = nullptr;
    BufferQueue* bufferQueue = nullptr; // holds one reference while set
    int queuedCount = 0;
    int processedCount = 0;
    bool bufferNotify = false;
    uint32_t listenerMask = 1;
    int id = 0;
    int state = QxOpenAL::AL_INITIAL;
    int pendingState = 0;
    bool restart = false;
    bool direct = false;
    float storedGains[8] = {};
    float storedPitchFactor = 1.0f;
    float pitchFactor = 1.0f;
    int64_t startTime = 0; // steady-clock nanoseconds of the tick in which it was played
    uint32_t renderedFrames = 0;
    float pitch = 1.0f;
    float currentGain = 1.0f;
    float targetGain = 1.0f;
    float coneOuterGain = 0.0f;
    float minGain = 0.0f;
    float maxGain = 1.0f;
    float coneInnerAngle = 360.0f;
    float coneOuterAngle = 360.0f;
    float referenceDistance = 1.0f;
    float maxDistance = 3.4028235e38f;
    float rolloffFactor = 1.0f;
    float dopplerFactor = 1.0f;
    float position[3] = {};
    float velocity[3] = {};
    float direction[3] = {};
    bool relative = false;
    bool looping = false;
    int distanceModel = QxOpenAL::AL_INVERSE_DISTANCE_CLAMPED;
    uint32_t readPosition = 0;
    uint32_t fraction = 0; // 0 to 16383
    ALbuffer* currentBuffer = nullptr;
    int sourceType = QxOpenAL::AL_UNDETERMINED;
    void* bus = nullptr; // the bus the source feeds; empty means the main bus
    ALsource* syncMaster = nullptr;
    std::unordered_set<ALsource*> followers; // sources whose sync master this one is
};

// The context: one per library.
struct ALCcontext_struct {
    int errorCode = QxOpenAL::AL_NO_ERROR;
    int distanceModel = 0;
    uint32_t playListenerMask = 1; // given to sources as they are played
    int64_t tickTime = 0;          // steady-clock nanoseconds of the latest library tick
    QxALMutex lock = nullptr;
    std::vector<ALsource*> sources; // creation order
    std::unordered_map<int, ALsource*> sourceById;
    int nextSourceId = 1;
    std::vector<ALsource*> freeSources;   // deleted records; the most recently deleted at the back
    std::unordered_set<ALsource*> active; // playing sources with a current buffer: what the mixer walks
    std::vector<int> finished;            // ids of the sources stopped since the last advance
    std::map<int, std::deque<int>> notifications; // source id -> ids of buffers it finished playing
    std::vector<ALbuffer*> buffers;               // oldest first
    std::unordered_map<int, ALbuffer*> bufferById;
    int nextBufferId = 1;
    ALCdevice_struct* device = nullptr;
    // The listener, as the gain computation reads it.
    float listenerPosition[3] = {};
    float listenerVelocity[3] = {};
    float listenerAt[3] = {0.0f, 0.0f, -1.0f};
    float listenerUp[3] = {0.0f, 1.0f, 0.0f};
    float listenerGain = 1.0f;
    float dopplerFactor = 1.0f;
    float dopplerVelocity = 1.0f;
    float speedOfSound = 343.3f;
};

// What one gain computation gives a source: a gain per output channel and the doppler pitch factor.
struct SourceGains {
    float channels[8];
    float pitchFactor;
};

namespace QxOpenAL {

// ---- Context and errors -------------------------------------------------------------------------
// A new context for the device; null when the host's tables are not all installed (QxAL_HostReady).
ALCcontext_struct* CreateContext(ALCdevice_struct* device);
// Makes the context (or none) current; returns 1.
int MakeContextCurrent(ALCcontext_struct* context);
ALCcontext_struct* GetCurrentContext();
// Frees the context with its lock, lists, records and the sample data its buffers own; clears the
// current context when it was this one. Sources are dropped without being stopped: stop them first.
void DestroyContext(ALCcontext_struct* context);
ALCdevice_struct* GetContextDevice(ALCcontext_struct* context);
void SetContextDevice(ALCcontext_struct* context, ALCdevice_struct* device);
// The listener mask that plays give to sources.
void SetPlayListenerMask(uint32_t mask);
// The time of the latest library tick, given to sources played until the next one.
void SetTickTime(int64_t steadyNanoseconds);

// Returns the latch and resets it to 0; the context's own error field keeps the code.
int alGetError();
// Latches code without a context call (the output devices fail before a context exists); a current
// context's error field takes it too.
void LatchError(int code);
// "No error", "Invalid name", "Invalid enum", "Invalid value", "Invalid operation", "Out of memory";
// "Unknown error" for any other code.
const char* GetErrorName(int code);
// 0 or 0xD001 to 0xD008 is stored; anything else is AL_INVALID_VALUE.
void alDistanceModel(int model);

// ---- Listener -----------------------------------------------------------------------------------
// AL_GAIN only; a negative value (or NaN) is AL_INVALID_VALUE, another parameter AL_INVALID_ENUM.
void alListenerf(int parameter, float value);
// AL_POSITION or AL_VELOCITY; another parameter is AL_INVALID_ENUM.
void alListener3f(int parameter, float x, float y, float z);
// AL_POSITION, AL_VELOCITY (three values), AL_GAIN (one) and AL_ORIENTATION (six: at, then up);
// another parameter is AL_INVALID_ENUM, a null list AL_INVALID_VALUE.
void alListenerfv(int parameter, const float* values);

// The source's gain on each of the device's output channels and its doppler pitch factor, from the
// listener, the source's distance model, cone and minimum gain, and the device's panning table, with
// gain as the source's gain; pan false gives every channel the same gain. Positions, velocities and
// distances that are not finite count as a source at the listener. The caller holds the context lock.
void CalcSourceGains(const ALsource* source, const ALCcontext_struct* context, const ALCdevice_struct* device,
                     SourceGains* out, bool pan, float gain);

// ---- Buffers ------------------------------------------------------------------------------------
// n empty buffers with consecutive ids. n below 0 or a null ids with n above 0: AL_INVALID_VALUE.
void alGenBuffers(int n, int* ids);
// Destroys each listed buffer that exists (freeing data it owns); missing ids are ignored. When any
// listed buffer is a source's current buffer or sits in a source's queue, AL_INVALID_OPERATION and no
// buffer of the call is deleted: the source would read freed memory.
void alDeleteBuffers(int n, const int* ids);
// Frame size by format (1 MONO8; 2 MONO16, STEREO8; 4 STEREO16, MONO_FLOAT32; 8 STEREO_FLOAT32,
// MONO_DOUBLE; 16 STEREO_DOUBLE), else AL_INVALID_ENUM. A missing or zero id, a size of 0 or less or not
// a whole number of frames: AL_INVALID_VALUE, the buffer unchanged. Otherwise the buffer takes the
// pointer, format, size and frequency; frame count and loop end = size / frame size, loop start 0. Data
// the buffer owned is freed through the host first, and the new pointer is not owned (SetBufferOwnsData)
// unless it is that same block.
void alBufferData(int id, int format, const void* data, int size, int frequency);
// The same from a filled chunk: its buffer id, data, used bytes, frequency, format, and its position
// map. Only the mono and stereo formats (else AL_INVALID_ENUM, also for a chunk whose format stayed -1);
// a missing id, used below 1 or not a whole number of frames: AL_INVALID_VALUE.
void BufferDataFromChunk(const StreamChunk& chunk);
void SetBufferOwnsData(int id);
void SetBufferName(int id, const char* name);
// AL_FREQUENCY, AL_BITS (8 x bytes per sample, 0 for a format without a row), AL_CHANNELS, AL_SIZE.
// Null out: AL_INVALID_VALUE; missing id: AL_INVALID_NAME; another parameter: AL_INVALID_ENUM.
void alGetBufferi(int id, int parameter, int* out);
// 1 when a buffer with that non-zero id exists, else 0 (also without a current context).
int alIsBuffer(int id);
// Loop points in seconds, with the buffer's own frequency, truncated toward zero; values beyond the
// data (1e30 s) end at its frame count, negative ones and NaN at 0. A loop end of 0 means the end of
// the data; the start stays below the end.
void SetLoopStartSeconds(ALbuffer* buffer, double seconds);
void SetLoopEndSeconds(ALbuffer* buffer, double seconds);
uint32_t LoopLength(const ALbuffer* buffer);

// ---- Sources ------------------------------------------------------------------------------------
// Each of n ids: the most recently deleted record, unchanged (its id and settings), else a new one with
// the next id. n below 0 or a null ids with n above 0: AL_INVALID_VALUE.
void alGenSources(int n, int* ids);
// Each listed source that exists goes to the free list (it is not stopped); missing ids are ignored.
void alDeleteSources(int n, const int* ids);
// The batch forms act on all the named sources in one hold of the context lock.
void alSourcePlay(int id);
void alSourcePlayv(int n, const int* ids);
void alSourcePause(int id);
void alSourcePausev(int n, const int* ids);
void alSourceStop(int id);
void alSourceStopv(int n, const int* ids);
// A playing source with a nonzero current gain starts fading out (SOURCE_STOPPING), *stopped = false;
// a playing source at gain 0, a paused or a waiting one stops at once, *stopped = true; other states
// leave *stopped alone. The batch form writes one byte per source. A null out: AL_INVALID_VALUE.
void SourceStopFaded(int id, bool* stopped);
void SourceStopFadedv(int n, const int* ids, uint8_t* stopped);
void SetSourceListenerMask(int id, uint32_t mask);
// The parameter table: each parameter has the setters and getters it lists and a rule for its value;
// another parameter, or a listed one through another setter or getter: AL_INVALID_ENUM; a value outside
// the rule (NaN fails every rule): AL_INVALID_VALUE, the source unchanged. A missing id is ignored.
void alSourcei(int id, int parameter, int value);
void alSourcef(int id, int parameter, float value);
void alSource3f(int id, int parameter, float x, float y, float z);
// Null out: AL_INVALID_VALUE; missing id: AL_INVALID_NAME. A float read as an int is truncated toward
// zero (and held to the int range).
void alGetSourcei(int id, int parameter, int* out);
void alGetSourcef(int id, int parameter, float* out);
// SOURCE_BUS stores the bus; SOURCE_BUFFER_QUEUE stores the queue and takes a reference to it,
// releasing the one it held on the queue set before.
// Missing id: AL_INVALID_NAME; another parameter: AL_INVALID_ENUM.
void SetSourcePointer(int id, int parameter, void* pointer);
// SOURCE_LOOP_START_SEC or SOURCE_LOOP_END_SEC on the current buffer, when there is one; another
// parameter: AL_INVALID_ENUM; a missing id is ignored.
void SetSourceLoopPoint(int id, int parameter, double seconds);
// Appends each non-zero id found to the source's queue (ids not found are skipped; a buffer already in
// a queue is skipped with AL_INVALID_OPERATION, since a buffer links into one queue only); then a source
// without a current buffer takes the queue head. A missing source: nothing.
void alSourceQueueBuffers(int id, int n, const int* bufferIds);
// A streamed sound jumps: the chunk queue drops its filled chunks, every queued buffer is processed and
// unqueued, the read position is 0 and the source waits again for data (pending = its state before).
// Missing id: AL_INVALID_NAME.
void SourceRestartStream(int id);
// Moves out the buffer ids that finished on sources whose notifications are on, by source id.
void TakeBufferNotifications(std::map<int, std::deque<int>>* out);

// ---- Internal operations: the caller holds the context lock -------------------------------------
// Stops the source: a streaming source processes and unqueues every queued buffer and lets go of its
// chunk queue, any other clears its current buffer; then AL_STOPPED with nothing pending, position 0,
// type AL_UNDETERMINED, no bus, out of its master's group and of the active set, its followers freed;
// its id joins the finished list.
void StopSource(ALCcontext_struct* context, ALsource* source);
// Unqueues the processed buffers from the head, giving each back to the chunk queue and, with
// notifications on, to the notification map.
void UnqueueProcessed(ALCcontext_struct* context, ALsource* source);
// Joins the master's group (leaving any other); a source that is its own master gets none.
void SetSyncMaster(ALsource* source, ALsource* master);
// The source's time in seconds: 0 without a current buffer or in AL_INITIAL, AL_STOPPED,
// SOURCE_STOPPING; a streamed buffer's position map gives the stream frame.
float GetSecOffset(const ALsource* source);
// The mixer's step for a source that is neither initial nor stopped: moves filled chunks of its stream
// into its queue and lets a waiting source with data start, a sync group only as a whole.
void BufferNewData(ALCcontext_struct* context, ALsource* source);
// A group starts when the master and every follower wait with a current buffer.
void TryStartSyncGroup(ALCcontext_struct* context, ALsource* master);

} // namespace QxOpenAL
