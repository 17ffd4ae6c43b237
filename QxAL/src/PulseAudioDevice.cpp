// The sound server's side of the library: the connection, the output device that mixes straight into
// the server's write requests (32-bit float stereo at 48 kHz), and the watcher through which the
// OpenAL device notices that the user picked another default output. The only file that includes the
// server library's headers; every call into that library goes through one forwarding function below,
// so the set of calls the library relies on is listed in one place.
#include <pulse/pulseaudio.h>

#include <mutex>
#include <memory>
#include <string>

#include "QxAL/src/Mixer.h"
#include "QxAL/src/OutputDevice.h"
#include "QxAL/src/PulseAudioConnection.h"

namespace {

// clang-format off
pa_threaded_mainloop* PaLoopNew() { return pa_threaded_mainloop_new(); }
void PaLoopLock(pa_threaded_mainloop* m) { pa_threaded_mainloop_lock(m); }
void PaLoopUnlock(pa_threaded_mainloop* m) { pa_threaded_mainloop_unlock(m); }
pa_mainloop_api* PaLoopApi(pa_threaded_mainloop* m) { return pa_threaded_mainloop_get_api(m); }
int PaLoopStart(pa_threaded_mainloop* m) { return pa_threaded_mainloop_start(m); }
void PaLoopWait(pa_threaded_mainloop* m) { pa_threaded_mainloop_wait(m); }
// The 0 means that the signalling callback does not wait for the woken thread to accept, so the
// main loop carries on at once.
void PaLoopSignal(pa_threaded_mainloop* m) { pa_threaded_mainloop_signal(m, 0); }
void PaLoopStop(pa_threaded_mainloop* m) { pa_threaded_mainloop_stop(m); }
void PaLoopFree(pa_threaded_mainloop* m) { pa_threaded_mainloop_free(m); }
pa_context* PaContextNew(pa_mainloop_api* a, const char* n) { return pa_context_new(a, n); }
void PaContextSetState(pa_context* c, pa_context_notify_cb_t f, void* u) { pa_context_set_state_callback(c, f, u); }
// The null server name means the default server.
int PaContextConnect(pa_context* c) { return pa_context_connect(c, nullptr, PA_CONTEXT_NOFLAGS, nullptr); }
pa_context_state_t PaContextState(const pa_context* c) { return pa_context_get_state(c); }
pa_operation* PaServerInfo(pa_context* c, pa_server_info_cb_t f, void* u) { return pa_context_get_server_info(c, f, u); }
int PaContextErrno(const pa_context* c) { return pa_context_errno(c); }
void PaContextDisconnect(pa_context* c) { pa_context_disconnect(c); }
void PaContextUnref(pa_context* c) { pa_context_unref(c); }
void PaOperationUnref(pa_operation* o) { pa_operation_unref(o); }
const char* PaError(int error) { return pa_strerror(error); }
pa_channel_map* PaStereoMap(pa_channel_map* m) { return pa_channel_map_init_stereo(m); }
pa_stream* PaStreamNew(pa_context* c, const char* n, const pa_sample_spec* s, const pa_channel_map* m) { return pa_stream_new(c, n, s, m); }
void PaStreamSetMoved(pa_stream* s, pa_stream_notify_cb_t f, void* u) { pa_stream_set_moved_callback(s, f, u); }
void PaStreamSetState(pa_stream* s, pa_stream_notify_cb_t f, void* u) { pa_stream_set_state_callback(s, f, u); }
void PaStreamSetWrite(pa_stream* s, pa_stream_request_cb_t f, void* u) { pa_stream_set_write_callback(s, f, u); }
// The null device name leaves the choice of output to the server, and the null volume keeps the
// server's default.
int PaStreamConnect(pa_stream* s, const pa_buffer_attr* a, pa_stream_flags_t f) { return pa_stream_connect_playback(s, nullptr, a, f, nullptr, nullptr); }
pa_stream_state_t PaStreamState(const pa_stream* s) { return pa_stream_get_state(s); }
int PaStreamIsSuspended(const pa_stream* s) { return pa_stream_is_suspended(s); }
int PaStreamBeginWrite(pa_stream* s, void** d, size_t* n) { return pa_stream_begin_write(s, d, n); }
int PaStreamCancelWrite(pa_stream* s) { return pa_stream_cancel_write(s); }
// No free function is passed, because the block written comes from PaStreamBeginWrite and belongs
// to the library. The offset 0, relative to the write position, appends it to what is already
// queued.
int PaStreamWrite(pa_stream* s, const void* d, size_t n) { return pa_stream_write(s, d, n, nullptr, 0, PA_SEEK_RELATIVE); }
int PaStreamDisconnect(pa_stream* s) { return pa_stream_disconnect(s); }
void PaStreamUnref(pa_stream* s) { pa_stream_unref(s); }
// clang-format on

constexpr uint32_t kOutputRate = 48000;
constexpr uint32_t kOutputFrameBytes = 2 * sizeof(float);
constexpr uint32_t kTargetLengthBytes = 6400; // 800 frames, about 16.7 ms queued in the server

// Wakes the thread waiting in Open once the outcome is known. The steps of connecting in between
// do not signal, as the waiter could do nothing with them.
void ContextStateChanged(pa_context* context, void* mainloop) {
    switch (PaContextState(context)) {
    case PA_CONTEXT_FAILED:
        QxAL_Log(QxALLog_Error, "Error: PulseAudio context is in a failed state\n");
        PaLoopSignal(static_cast<pa_threaded_mainloop*>(mainloop));
        break;
    case PA_CONTEXT_READY:
    case PA_CONTEXT_TERMINATED:
        PaLoopSignal(static_cast<pa_threaded_mainloop*>(mainloop));
        break;
    default:
        break;
    }
}

// PA_CONTEXT_IS_GOOD holds for the connecting stages as well as for ready, so a context is settled
// when it is ready, failed, terminated or was never connected.
bool ContextSettled(pa_context_state_t state) {
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
}

} // namespace

void PulseAudioConnection::Open() {
    // Opening again first releases what an earlier Open left, so that no handle is overwritten
    // while still held.
    Close();
    m_mainloop = PaLoopNew();
    if (m_mainloop == nullptr) {
        QxAL_Log(QxALLog_Error, "Error: Failed to create a PulseAudio mainloop\n");
        return;
    }
    // The lock is held from here until the wait, which gives it up while sleeping. The loop thread
    // therefore cannot report a state change between the check of the state and the wait, where
    // the signal would be lost.
    PaLoopLock(m_mainloop);
    m_context = PaContextNew(PaLoopApi(m_mainloop), "mavrel-runtime");
    if (m_context == nullptr) {
        PaLoopUnlock(m_mainloop);
        QxAL_Log(QxALLog_Error, "Error: Failed to create a PulseAudio context\n");
        // The failure paths from here on leave the handles they made in the members; Close, called
        // by the destructor at the latest, releases them.
        return;
    }
    PaContextSetState(m_context, ContextStateChanged, m_mainloop);
    const int connected = PaContextConnect(m_context);
    if (connected < 0) {
        PaLoopUnlock(m_mainloop);
        // The result is only -1; the context's error says why (no server, refused, denied).
        QxAL_Log(QxALLog_Error, "Error: PulseAudio context failed to connect: %s\n",
                 PaError(PaContextErrno(m_context)));
        return;
    }
    const int started = PaLoopStart(m_mainloop);
    if (started < 0) {
        PaLoopUnlock(m_mainloop);
        QxAL_Log(QxALLog_Error, "Error: PulseAudio mainloop failed to start: %s\n", PaError(started));
        return;
    }
    // The state callback signals once the context is ready or can never be; other wake-ups wait on.
    while (!ContextSettled(PaContextState(m_context))) PaLoopWait(m_mainloop);
    // The wait also ends on failure, so the state is read once more to tell the two apart.
    m_ready = PaContextState(m_context) == PA_CONTEXT_READY;
    PaLoopUnlock(m_mainloop);
}

void PulseAudioConnection::Close() {
    if (m_mainloop != nullptr) {
        PaLoopLock(m_mainloop);
        if (m_context != nullptr) {
            // The callback goes first, so that the disconnect below does not call back into code
            // that signals this loop.
            PaContextSetState(m_context, nullptr, nullptr);
            PaContextDisconnect(m_context);
            PaContextUnref(m_context);
        }
        PaLoopUnlock(m_mainloop);
        // Stopping waits for the loop thread to end, and that thread needs the lock to get there;
        // calling this with the lock held would deadlock. The loop may be freed only after it has
        // stopped.
        PaLoopStop(m_mainloop);
        PaLoopFree(m_mainloop);
    }
    m_mainloop = nullptr;
    m_context = nullptr;
    m_ready = false;
}

PulseAudioConnection* PulseAudio_OutputConnection() {
    // Made on first use and ended by its destructor at exit; a holder found not ready is dropped, so
    // the exit finds nothing to close and no later use tries the server again.
    static std::mutex s_lock;
    // The initialiser of a static runs once even when several threads arrive together, so the
    // server is tried a single time and later callers wait for that result.
    static std::unique_ptr<PulseAudioConnection> s_holder = [] {
        auto connection = std::make_unique<PulseAudioConnection>();
        connection->Open();
        return connection;
    }();
    std::lock_guard<std::mutex> hold(s_lock);
    // The mutex covers both the test and the reset, so two callers cannot drop the holder at the
    // same time. The pointer returned stays owned by the holder, and callers must not delete it.
    if (s_holder != nullptr && !s_holder->IsReady()) s_holder.reset();
    return s_holder.get();
}

namespace {

// Signals when the stream becomes ready or has ended, which are the changes that Start and Stop
// wait for. The waiting thread reads the state itself, so a signal carries no result.
void StreamStateChanged(pa_stream* stream, void* mainloop) {
    switch (PaStreamState(stream)) {
    case PA_STREAM_FAILED:
        QxAL_Log(QxALLog_Error, "Error: Audio output stream entered a failed state: %s\n",
                 PaError(PaContextErrno(pa_stream_get_context(stream))));
        PaLoopSignal(static_cast<pa_threaded_mainloop*>(mainloop));
        break;
    case PA_STREAM_READY:
    case PA_STREAM_TERMINATED:
        PaLoopSignal(static_cast<pa_threaded_mainloop*>(mainloop));
        break;
    default:
        break;
    }
}

void StreamMoved(pa_stream*, void* device) {
    // The flag needs no lock of its own: this callback and the write callback that reads it both
    // run on the main-loop thread. The catch-up itself is left to the next write request.
    static_cast<ALCdevice_pulseaudio*>(device)->ResyncPending = true;
}

// Runs on the main-loop thread with its lock held, and is the render loop of this device: the
// server's requests set the pace, with no thread or sleep of the device's own. It borrows a block
// from the server, mixes into it directly, advances the sources and hands the block back. Each
// early return leaves the sources where they were, as nothing was mixed.
void StreamWriteRequested(pa_stream* stream, size_t requested, void* argument) {
    auto* device = static_cast<ALCdevice_pulseaudio*>(argument);
    void* data = nullptr;
    // Goes in as the size wanted and comes back as the size granted, which may differ; from there
    // on the granted size counts.
    size_t size = requested;
    const int begun = PaStreamBeginWrite(stream, &data, &size);
    if (begun < 0) {
        QxAL_Log(QxALLog_Error, "Error: Failed to begin writing to audio output stream: %s\n",
                 PaError(begun));
        // A block was handed out despite the error, so it is given back before the callback
        // returns.
        if (data != nullptr) {
            if (PaStreamCancelWrite(stream) >= 0) {
                QxAL_Log(QxALLog_Note, "Note: Cancelled write operation\n");
            } else {
                QxAL_Log(QxALLog_Error, "Error: Failed to cancel write to audio output stream: %s\n",
                         PaError(PaContextErrno(pa_stream_get_context(stream))));
            }
        }
        return;
    }
    if (data == nullptr) {
        QxAL_Log(QxALLog_Warning, "Warning: Failed to obtain writeable buffer from audio output stream\n");
        return;
    }
    // A frame is two 4-byte floats, so 6400 bytes make 800 frames. The division drops an
    // incomplete frame, and the write below uses the frame count again so that its length is a
    // multiple of 8 bytes.
    const auto frames = static_cast<uint32_t>(size / kOutputFrameBytes);
    // A moved stream's catch-up is for the time its new output was not playing it. A suspended
    // output can still ask for a block right after the move; that block waits in the server, so the
    // catch-up is left for the first block asked for once the output plays again.
    if (PaStreamIsSuspended(stream) != 1) device->Resync(frames);
    MixData(device, data, frames, true);
    // Follows the mix, because the block must be made from the positions the sources had before
    // it.
    AdvanceSources(device, frames);
    const int written = PaStreamWrite(stream, data, size_t(frames) * kOutputFrameBytes);
    if (written < 0)
        QxAL_Log(QxALLog_Error, "Error: Failed to finish writing to audio output stream: %s\n",
                 PaError(written));
}

bool StreamSettled(pa_stream_state_t state) {
    // Once the connect call succeeded the stream stays in the creating state until the server
    // answers, so leaving that state means ready, failed or ended. Start has to check which.
    return state != PA_STREAM_CREATING;
}

} // namespace

// The connection is shared and owned by the process-wide holder, so the device keeps a plain
// pointer and its destructor does not delete it.
ALCdevice_pulseaudio::ALCdevice_pulseaudio() : connection(PulseAudio_OutputConnection()) {
    if (connection == nullptr) {
        // No server: the device choice reads the failure and moves on to OpenAL.
        OutputDevice_LatchFailure();
        return;
    }
    // This format and the rate must agree with the sample specification in Start, since the mixer
    // writes straight into the server's block without a conversion step.
    Format = 0x10011; // AL_FORMAT_STEREO_FLOAT32
    Frequency = kOutputRate;
    ListenerMask = 1;
}

ALCdevice_pulseaudio::~ALCdevice_pulseaudio() {
    // The test avoids the warning that Stop logs when there is no stream, the usual case after
    // CloseOutputDevice has already stopped the device.
    if (stream != nullptr) Stop();
    // A failed stream cannot be disconnected and keeps its handle through Stop; the record still
    // lets go of it here, since nothing can reach it after the device is gone.
    if (stream != nullptr && connection != nullptr) {
        PaLoopLock(connection->Mainloop());
        // The write and moved callbacks hold a pointer to this device, and dropping the reference
        // need not end the stream at once. They are removed under the lock so that none can run on
        // a deleted device.
        PaStreamSetState(stream, nullptr, nullptr);
        PaStreamSetWrite(stream, nullptr, nullptr);
        PaStreamSetMoved(stream, nullptr, nullptr);
        PaStreamUnref(stream);
        PaLoopUnlock(connection->Mainloop());
        stream = nullptr;
    }
}

// Creates and connects the stream, then waits until it is ready or has failed. The device must be
// configured by now: the server may ask for its first block while this wait is still going on.
void ALCdevice_pulseaudio::Start() {
    if (connection == nullptr) {
        QxAL_Log(QxALLog_Error,
                 "Error: Failed to open audio output stream: PulseAudio has not been initialised\n");
        OutputDevice_LatchFailure();
        return;
    }
    if (stream != nullptr) {
        QxAL_Log(QxALLog_Warning,
                 "Warning: Rejected attempt to open audio output stream: Stream is already open\n");
        // The open stream carries on and no failure is latched, so a second Start does not make
        // the device choice move on.
        return;
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kOutputRate, 2};
    pa_channel_map map;
    PaStereoMap(&map);
    pa_buffer_attr attributes;
    // The value -1 leaves a setting to the server. Only the target length is fixed here, which
    // sets how far ahead of the output the mixer runs.
    attributes.maxlength = uint32_t(-1);
    attributes.tlength = kTargetLengthBytes;
    attributes.prebuf = uint32_t(-1);
    attributes.minreq = uint32_t(-1);
    attributes.fragsize = uint32_t(-1);
    pa_threaded_mainloop* mainloop = connection->Mainloop();
    // Held from the creation of the stream to the end of the wait, so that no callback runs while
    // the stream is half set up.
    PaLoopLock(mainloop);
    stream = PaStreamNew(connection->Context(), "mavrel-runtime-output", &spec, &map);
    if (stream == nullptr) {
        PaLoopUnlock(mainloop);
        QxAL_Log(QxALLog_Error, "Error: Failed to create audio output stream: %s",
                 PaError(PaContextErrno(connection->Context())));
        // Without a stream nothing is mixed and no sound would ever end: the device choice must move on.
        OutputDevice_LatchFailure();
        return;
    }
    // The callbacks are in place before the stream connects, so that neither the change to ready
    // nor the first write request can be missed.
    PaStreamSetMoved(stream, StreamMoved, this);
    PaStreamSetState(stream, StreamStateChanged, mainloop);
    PaStreamSetWrite(stream, StreamWriteRequested, this);
    // PA_STREAM_ADJUST_LATENCY asks the server to fit the output's own buffering too, so that the
    // total delay comes near the target length and not just the part queued for this stream.
    const int connected = PaStreamConnect(stream, &attributes, PA_STREAM_ADJUST_LATENCY);
    if (connected < 0) {
        PaStreamUnref(stream);
        PaLoopUnlock(mainloop);
        // A null stream tells Stop and the destructor that there is nothing left to release.
        stream = nullptr;
        QxAL_Log(QxALLog_Error, "Error: Failed to connect audio output stream to sink: %s\n",
                 PaError(connected));
        OutputDevice_LatchFailure();
        return;
    }
    while (!StreamSettled(PaStreamState(stream))) PaLoopWait(mainloop);
    // A stream that is not ready keeps its handle here. BringUp then sees the latched failure and
    // deletes the device, and the destructor releases the stream.
    const bool ready = PaStreamState(stream) == PA_STREAM_READY;
    PaLoopUnlock(mainloop);
    if (!ready) OutputDevice_LatchFailure();
}

void ALCdevice_pulseaudio::Stop() {
    if (connection == nullptr) {
        QxAL_Log(QxALLog_Error,
                 "Error: Failed to close audio ouput stream: PulseAudio has not been initialised\n");
        return;
    }
    if (stream == nullptr) {
        QxAL_Log(QxALLog_Warning,
                 "Warning: Rejected attempt to close audio output stream: Stream has not been opened\n");
        return;
    }
    pa_threaded_mainloop* mainloop = connection->Mainloop();
    PaLoopLock(mainloop);
    // Disconnecting a stream that was never connected is an error in the library, so such a stream
    // goes straight to the release below.
    if (PaStreamState(stream) != PA_STREAM_UNCONNECTED) {
        const int disconnected = PaStreamDisconnect(stream);
        if (disconnected < 0) {
            PaLoopUnlock(mainloop);
            QxAL_Log(QxALLog_Error, "Error: Failed to disconnect audio output stream: %s\n",
                     PaError(disconnected));
            // The stream and its callbacks stay as they are, so another Stop can try again; the
            // destructor lets go of the handle if that fails too.
            return;
        }
        while (PA_STREAM_IS_GOOD(PaStreamState(stream))) PaLoopWait(mainloop);
    }
    // Cleared only after the wait above, which needs the state callback's signal to end. From here
    // no callback can reach the device through this stream.
    PaStreamSetState(stream, nullptr, nullptr);
    PaStreamSetWrite(stream, nullptr, nullptr);
    PaStreamSetMoved(stream, nullptr, nullptr);
    PaStreamUnref(stream);
    PaLoopUnlock(mainloop);
    stream = nullptr;
}

// Suspending gives up the stream altogether instead of pausing it, so the server asks for no
// blocks and the sources stand still meanwhile. Resume builds a new stream with the same settings.
void ALCdevice_pulseaudio::Suspend() {
    Stop();
}

void ALCdevice_pulseaudio::Resume() {
    Start();
}

namespace {

// A missing answer or a server without a default output gives an empty name, so callers compare
// strings without testing for null.
std::string DefaultSinkOf(const pa_server_info* info) {
    return info != nullptr && info->default_sink_name != nullptr ? info->default_sink_name : "";
}

} // namespace

// The library's C callbacks as static functions, nested here so that they can reach the watcher's
// private members. Both run on the main-loop thread and get the watcher as their argument from
// Ask; both set the flag that Ask tests before they signal.
struct DefaultSinkWatcher::Callbacks {
    static void Initial(pa_context*, const pa_server_info* info, void* argument) {
        auto* watcher = static_cast<DefaultSinkWatcher*>(argument);
        watcher->m_defaultSink = DefaultSinkOf(info);
        watcher->m_available = true;
        PaLoopSignal(watcher->m_connection->Mainloop());
    }
    static void Compare(pa_context*, const pa_server_info* info, void* argument) {
        auto* watcher = static_cast<DefaultSinkWatcher*>(argument);
        // No information means the query failed, which says nothing about the default output and
        // must not cause a switch.
        if (info != nullptr && DefaultSinkOf(info) != watcher->m_defaultSink) {
            // The new name is stored along with the request, so one change leads to one switch and
            // not to another at each later check.
            watcher->m_defaultSink = DefaultSinkOf(info);
            RequestDeviceSwitch();
        }
        // Set even when the query failed, since Check would otherwise go on waiting for an answer
        // that has already come.
        watcher->m_answered = true;
        PaLoopSignal(watcher->m_connection->Mainloop());
    }
};

DefaultSinkWatcher::DefaultSinkWatcher() : m_connection(new PulseAudioConnection) {
    m_connection->Open();
    if (!m_connection->IsReady()) {
        QxAL_Log(QxALLog_Warning, "Warning: Automatic audio device switching is unavailable\n");
        return;
    }
    // Waits for the first answer, so that Check has a name to compare with from the start. If none
    // comes, m_available stays false and the refill leaves the watcher alone.
    Ask(&Callbacks::Initial, [this] { return m_available; });
}

DefaultSinkWatcher::~DefaultSinkWatcher() {
    // Closing the connection stops its loop thread, so no callback can run on the watcher
    // afterwards.
    delete m_connection;
}

void DefaultSinkWatcher::Check() {
    if (!m_connection->IsReady()) return;
    // Cleared before the query goes out; otherwise the answer to the previous check would end the
    // wait at once.
    m_answered = false;
    Ask(&Callbacks::Compare, [this] { return m_answered; });
}

// Turns the library's asynchronous query into a blocking call: it sends the query, then sleeps
// until the caller's test says that the callback has run. The test is repeated after each wake-up,
// because context state changes signal the same loop.
template <typename Answered> void DefaultSinkWatcher::Ask(ServerInfoCallback callback, Answered answered) {
    pa_threaded_mainloop* mainloop = m_connection->Mainloop();
    // Taken before the query is sent, so the answer cannot be delivered before this thread is
    // waiting for it.
    PaLoopLock(mainloop);
    pa_operation* operation = PaServerInfo(m_connection->Context(), callback, this);
    // A query that could not be sent has no callback to wait for, so the call returns with the
    // caller's flag unchanged.
    if (operation != nullptr) {
        // This gives up the reference to the operation without cancelling it; the callback still
        // comes.
        PaOperationUnref(operation);
        // A context that fails meanwhile answers the query with no reply, which signals too.
        while (!answered() && PA_CONTEXT_IS_GOOD(PaContextState(m_connection->Context())))
            PaLoopWait(mainloop);
    }
    PaLoopUnlock(mainloop);
}
