// The sound server connection: a threaded main loop and a context named "mavrel-runtime". The output
// device shares one connection, kept by a holder for the whole process; the default-output watcher
// makes its own. Each connection owns its handles, so a second one never hides the first.
//
// Threads: the connection's callbacks run on its main-loop thread with the loop lock held; any other
// thread takes Lock around every call into the server library and waits for a callback's signal.
#pragma once

struct pa_threaded_mainloop;
struct pa_context;

class PulseAudioConnection {
public:
    PulseAudioConnection() = default;
    ~PulseAudioConnection() { Close(); }
    PulseAudioConnection(const PulseAudioConnection&) = delete;
    PulseAudioConnection& operator=(const PulseAudioConnection&) = delete;

    // Starts the loop and connects to the default server, waiting until the context is ready or has
    // failed; failures are logged and leave the connection not ready.
    void Open();
    // Disconnects and stops the loop; afterwards nothing is held and the connection is not ready.
    void Close();
    bool IsReady() const { return m_ready; }
    pa_threaded_mainloop* Mainloop() const { return m_mainloop; }
    pa_context* Context() const { return m_context; }

private:
    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    bool m_ready = false;
};

// The output device's connection: opened on the first call (once per process: a server that could
// not be reached then is not tried again) and closed at process exit. Null whenever it is not ready;
// a connection found not ready is closed and dropped at once.
PulseAudioConnection* PulseAudio_OutputConnection();
