// The OpenAL output device: the only file that includes OpenAL's headers, whose AL_ macros would
// otherwise meet the core's own names. Its render thread keeps four 800-frame buffers queued on one
// OpenAL source.
#include <AL/al.h>
#include <AL/alc.h>

#include <cstring>

#include "QxAL/src/Mixer.h"
#include "QxAL/src/OutputDevice.h"

namespace {

constexpr int kBufferCount = 4;
// At 48000 Hz 800 frames last about 16.7 ms, so four full buffers hold about 66.7 ms of sound; the
// render thread must come round within that time or the source runs dry.
constexpr int kBufferFrames = 800;
constexpr int kBufferBytes = kBufferFrames * 2 * 2; // 16-bit stereo

// OpenAL's handles are process-wide: one device of this kind exists at a time.
ALCdevice* g_alDevice = nullptr;
ALCcontext* g_alContext = nullptr;
ALuint g_buffers[kBufferCount] = {};
ALuint g_source = 0;
bool g_objectsMade = false;
int16_t g_mixArea[kBufferCount][kBufferFrames * 2];

// Mixes and queues count blocks, one for each free buffer, going round the ring from *slot. The
// slot moves on only after its buffer was queued, so a failed round is followed by another try
// with the same buffer. A failed round still uses up one of the count; the render loop finds the
// shortfall on its next pass.
void Refill(ALCdevice_openal* device, int* slot, int count) {
    // The catch-up covers the whole refill at once: with all four buffers missing it waits for 4 *
    // 800 = 3200 frames.
    device->Resync(uint32_t(count * kBufferFrames));
    for (int round = 0; round < count; ++round) {
        MixData(device, g_mixArea[*slot], kBufferFrames, true);
        alBufferData(g_buffers[*slot], AL_FORMAT_STEREO16, g_mixArea[*slot], kBufferBytes, 48000);
        if (alGetError() != AL_NO_ERROR) {
            QxAL_Log(QxALLog_Error, "Error: AL::BufferData failed\n");
            QxALThread_Sleep(1);
            continue;
        }
        alSourceQueueBuffers(g_source, 1, &g_buffers[*slot]);
        if (alGetError() != AL_NO_ERROR) {
            QxAL_Log(QxALLog_Error, "Error: AL::SourceQueueBuffers failed\n");
            QxALThread_Sleep(1);
            continue;
        }
        ALint state = 0;
        alGetSourcei(g_source, AL_SOURCE_STATE, &state);
        // A source that played all its buffers stops by itself, and queueing more does not restart
        // it. This also gives the very first start.
        if (state != AL_PLAYING) alSourcePlay(g_source);
        // The sources advance only when the block was really queued. After a failure the next
        // round mixes from the same source positions instead of skipping 800 frames that nobody
        // heard.
        AdvanceSources(device, kBufferFrames);
        *slot = (*slot + 1) % kBufferCount;
    }
    // Asked once per refill, not per block, because Check waits for the server's answer on this
    // thread.
    if (device->watcher != nullptr && device->watcher->IsAvailable()) device->watcher->Check();
}

// Each pass takes back the played buffers, tops the queue up to four and sleeps 1 ms. OpenAL
// returns buffers in the order they were queued, so the slot counter alone tells which buffer is
// free next.
void OpenALRender(void* argument) {
    auto* device = static_cast<ALCdevice_openal*>(argument);
    int slot = 0;
    while (!device->stopping.load()) {
        ALint processed = 0;
        alGetSourcei(g_source, AL_BUFFERS_PROCESSED, &processed);
        // The error state is read to clear it, so that the checks in Refill see only errors from
        // their own calls.
        alGetError();
        for (ALint i = 0; i < processed; ++i) {
            ALuint buffer = 0;
            alSourceUnqueueBuffers(g_source, 1, &buffer);
            alGetError();
        }
        ALint queued = 0;
        alGetSourcei(g_source, AL_BUFFERS_QUEUED, &queued);
        alGetError();
        // With two of four buffers played and unqueued, queued is 2 and two blocks are mixed.
        const int missing = kBufferCount - queued;
        if (missing > 0) Refill(device, &slot, missing);
        QxALThread_Sleep(1);
    }
}

} // namespace

ALCdevice_openal::ALCdevice_openal() : watcher(new DefaultSinkWatcher) {
    Format = 0x1103; // AL_FORMAT_STEREO16
    Frequency = 48000;
    ListenerMask = 1;
}

ALCdevice_openal::~ALCdevice_openal() {
    // The thread has to be gone before the watcher is deleted, since Refill uses it.
    stopping.store(true);
    QxALThread_Join(&thread);
    delete watcher;
}

void ALCdevice_openal::Open(const char*) {
    g_alDevice = alcOpenDevice(nullptr);
    if (g_alDevice == nullptr) {
        QxAL_Log(QxALLog_Error, "Error: AL::OpenDevice returned nullptr!\n");
        OutputDevice_LatchFailure();
        return;
    }
    g_alContext = alcCreateContext(g_alDevice, nullptr);
    if (g_alContext == nullptr) {
        QxAL_Log(QxALLog_Error, "Error: AL::CreateContext returned nullptr!\n");
        OutputDevice_LatchFailure();
        return;
    }
    // Success is judged by the returned value; the alGetError that follows merely clears the
    // state.
    const ALCboolean current = alcMakeContextCurrent(g_alContext);
    alGetError();
    if (!current) {
        // Both handles are released and nulled here, so a later Close finds nothing left to
        // destroy.
        alcDestroyContext(g_alContext);
        alGetError();
        alcCloseDevice(g_alDevice);
        alGetError();
        g_alContext = nullptr;
        g_alDevice = nullptr;
        OutputDevice_LatchFailure();
    }
}

void ALCdevice_openal::Close() {
    // The context must stop being current before it is destroyed, and be destroyed before its
    // device can be closed.
    alcMakeContextCurrent(nullptr);
    alGetError();
    if (g_alContext != nullptr) {
        alcDestroyContext(g_alContext);
        alGetError();
        g_alContext = nullptr;
    }
    if (g_alDevice != nullptr) {
        alcCloseDevice(g_alDevice);
        alGetError();
        g_alDevice = nullptr;
    }
}

void ALCdevice_openal::Start() {
    // Without buffers, a source or the thread nothing would ever be mixed and no sound would end:
    // each failure is latched, so that the device choice falls back to one that keeps time.
    alGenBuffers(kBufferCount, g_buffers);
    if (alGetError() != AL_NO_ERROR) {
        OutputDevice_LatchFailure();
        return;
    }
    alGenSources(1, &g_source);
    if (alGetError() != AL_NO_ERROR) {
        // g_objectsMade is still false here, so Stop would return early and leave these buffers
        // behind.
        alDeleteBuffers(kBufferCount, g_buffers);
        alGetError();
        OutputDevice_LatchFailure();
        return;
    }
    // Set before the thread starts: if that start fails, the Stop in CloseOutputDevice still
    // deletes the source and the buffers.
    g_objectsMade = true;
    std::memset(g_mixArea, 0, sizeof g_mixArea);
    stopping.store(false);
    if (QxALThread_Start(&thread, OpenALRender, this) != 0) {
        QxALThread_Join(&thread);
        OutputDevice_LatchFailure();
    }
}

void ALCdevice_openal::Stop() {
    if (!g_objectsMade) return;
    alSourceStop(g_source);
    alGetError();
    stopping.store(true);
    // The render thread uses the source and the buffers, so it must have ended before they go. The
    // source is deleted first because OpenAL refuses to delete a buffer that is still attached to
    // one.
    QxALThread_Join(&thread);
    alDeleteSources(1, &g_source);
    alGetError();
    alDeleteBuffers(kBufferCount, g_buffers);
    alGetError();
    g_objectsMade = false;
}
