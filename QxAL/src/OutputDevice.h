// The output devices: the record every device shares (format, rate, speakers and the 512-direction
// panning table that 3D positioning reads), the three kinds that carry sound out (PulseAudio, then
// OpenAL, then a silent null device that keeps time), the choice among them, and the time keeping
// that lets sources catch up after the output stalled or the device changed.
//
// Exactly one output device exists at a time: OpenOutputDevice makes it, CloseOutputDevice ends it.
// Between Start and Stop its render thread drives the mixer (MixData then AdvanceSources, Mixer.h).
//
// Threads: devices are made, replaced and closed on the game thread; the render thread is the only
// one that mixes, so the resync time base and its carry are touched by one thread at a time. The
// switch request comes from the sound server's thread and is taken by the game thread's tick, both
// through atomic flags.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "QxAL/src/QxALInternal.h"

// Internal channel numbers: the speaker kinds a device's output channels carry.
enum SpeakerChannel : int32_t {
    Speaker_FrontLeft = 0,
    Speaker_FrontRight = 1,
    Speaker_FrontCentre = 2,
    Speaker_LowFrequency = 3,
    Speaker_BackLeft = 4,
    Speaker_BackRight = 5,
    Speaker_BackCentre = 6,
    Speaker_SideLeft = 7,
    Speaker_SideRight = 8,
};
constexpr int32_t kSpeakerChannels = 9;
constexpr int32_t kPanningRows = 512;

struct ALCdevice_struct {
    // Format AL_FORMAT_STEREO16, 48 kHz, blocks of 1600 frames, listener mask 1, two channels, no
    // speakers or panning yet; a device made after a device switch owes the sources the time lost.
    ALCdevice_struct();
    virtual ~ALCdevice_struct() = default;
    ALCdevice_struct(const ALCdevice_struct&) = delete;
    ALCdevice_struct& operator=(const ALCdevice_struct&) = delete;

    // One implementation for every kind: the stereo formats that every output device opens keep
    // the speaker order ConfigureOutput gave them.
    virtual void SetChannelOrder();
    // Failures latch AL_INVALID_OPERATION (QxOpenAL::alGetError), which the device choice reads.
    virtual void Open(const char* name) {}
    virtual void Close() {}
    virtual void Prepare() {}
    virtual void Start() {}
    virtual void Stop() {}
    virtual void Suspend() {}
    virtual void Resume() {}
    virtual void CaptureOpen(uint32_t frequency, uint32_t samples) {}
    virtual void CaptureClose() {}
    virtual void CaptureStart() {}
    virtual void CaptureStop() {}
    virtual uint32_t CaptureRead(void* buffer, uint32_t samples) { return 0; }
    virtual uint32_t CaptureAvailable() { return 0; }

    // Called by a device immediately before it mixes frames frames: when a resync is pending, waits
    // until those frames have elapsed since the previous device's last mix and advances the sources
    // by the surplus; then no resync is pending.
    void Resync(uint32_t frames);

    uint32_t Format;
    uint32_t Frequency = 48000;
    uint32_t UpdateSize = 1600;
    uint32_t ListenerMask = 1;
    uint32_t ChannelCount = 2;
    int32_t SpeakerOrder[kSpeakerChannels];
    float PanningTable[kPanningRows][kSpeakerChannels];
    bool ResyncPending;
};

// The silent last resort: its render thread mixes blocks of UpdateSize frames as fast as the clock
// says they are due and discards them, so that sounds end, report and synchronise as if heard.
struct ALCdevice_null : ALCdevice_struct {
    ~ALCdevice_null() override;
    void Start() override;
    void Stop() override;

    // One pass of the render loop: mixes every block due since *blockStart (the clock time from which
    // the next block counts), moving *blockStart on by one period per block; the blocks mixed. The
    // scratch block must exist (AllocateScratch).
    uint32_t MixDueBlocks(int64_t* blockStart);
    // The scratch block of one update (bytes per sample x channels x UpdateSize) from the host; false
    // when the host gave none.
    bool AllocateScratch();

    QxALThread thread = nullptr;
    std::atomic<bool> stopping{false};
    void* scratch = nullptr;
};

// Output through OpenAL's default device: four queued buffers of 800 frames, refilled by its render
// thread. OpenAL's handles are process-wide, so at most one exists at a time. A Start that cannot make
// its buffers or source latches AL_INVALID_OPERATION: without a render thread the sources would never
// advance, and the device choice moves on to the null device, which keeps time.
class DefaultSinkWatcher;
struct ALCdevice_openal : ALCdevice_struct {
    ALCdevice_openal();
    ~ALCdevice_openal() override;
    void Open(const char* name) override;
    void Close() override;
    void Start() override;
    void Stop() override;

    QxALThread thread = nullptr;
    std::atomic<bool> stopping{false};
    DefaultSinkWatcher* watcher = nullptr; // owned
};

// The sound server's device: its write requests are mixed into straight from the mixer's float output.
// Construction latches AL_INVALID_OPERATION when the server cannot be had, and so does a Start that
// leaves no ready stream, so that the device choice falls back to one that keeps time.
class PulseAudioConnection;
struct pa_stream;
struct ALCdevice_pulseaudio : ALCdevice_struct {
    ALCdevice_pulseaudio();
    ~ALCdevice_pulseaudio() override;
    void Start() override;
    void Stop() override;
    void Suspend() override;
    void Resume() override;

    PulseAudioConnection* connection = nullptr; // the process's output connection; null when not ready
    pa_stream* stream = nullptr;                // null when no stream is open
};

// Notices a change of the system's default output and asks for a device switch, over a connection of
// its own. Without a server it is never available, and construction says so in the log.
struct pa_context;
struct pa_server_info;
class DefaultSinkWatcher {
public:
    DefaultSinkWatcher();
    ~DefaultSinkWatcher();
    DefaultSinkWatcher(const DefaultSinkWatcher&) = delete;
    DefaultSinkWatcher& operator=(const DefaultSinkWatcher&) = delete;
    bool IsAvailable() const { return m_available; }
    // The refill's check: asks the server for its default output and requests a switch when it
    // differs from the one last seen.
    void Check();

private:
    struct Callbacks;
    using ServerInfoCallback = void (*)(pa_context*, const pa_server_info*, void*);
    template <typename Answered> void Ask(ServerInfoCallback callback, Answered answered);

    PulseAudioConnection* m_connection; // owned
    std::string m_defaultSink;
    bool m_available = false;
    bool m_answered = false;
};

// A device's failure as the device choice reads it: AL_INVALID_OPERATION in the core's latch.
void OutputDevice_LatchFailure();

// A started output device, never null: the sound server's, else OpenAL's, else the null device, with
// the fallback messages between them.
ALCdevice_struct* OpenOutputDevice();
// Stop, Close and delete; returns 1. Null returns 1 and does nothing.
int CloseOutputDevice(ALCdevice_struct* device);
// Channel count, speaker order and panning table of the device's (stereo) format, then
// SetChannelOrder.
void ConfigureOutput(ALCdevice_struct* device);
// Applies a "layout" text ("key=degrees" items separated by commas; at most 255 characters are read)
// to count speaker angles (radians) and their channel numbers, then sorts them by angle. An empty text
// changes nothing. Unknown keys and angles outside -180 to 180 are logged and skipped.
void ParseSpeakerLayout(const char* layout, float* angles, int32_t* channels, int32_t count);

// The library has no configuration source: every lookup answers with its default.
const char* ConfigLookupString(const char* section, const char* key, const char* defaultValue);
bool ConfigLookupBool(const char* section, const char* key, bool defaultValue);
int32_t ConfigLookupInt(const char* section, const char* key, int32_t defaultValue);
bool ConfigHasValue(const char* section, const char* key);
void ConfigLoad();

// The mixer's note at the end of every block: the time base becomes mixEnd plus the whole seconds of
// the block (frames / rate, integer division).
void SetResyncTimeBase(int64_t mixEnd, uint32_t frames, uint32_t rate);
int64_t GetResyncTimeBase();
// Sleeps 1 ms at a time until frames frames at rate have elapsed since the time base (with the
// fraction carried from the last call); returns the frames elapsed beyond them.
int64_t WaitForElapsedFrames(uint32_t frames, uint32_t rate);

// From the sound server's thread when the default output changed: a switch is due, and every device
// made from now on is not the initial one.
void RequestDeviceSwitch();
// The tick's question: true once per request.
bool TakeDeviceSwitchRequest();
bool IsInitialDevice();
// Back to the state at process start (no switch requested, initial device, time base 0, no carry),
// for a library that starts again.
void ResetDeviceSwitching();
