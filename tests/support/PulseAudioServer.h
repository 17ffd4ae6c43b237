// A sound server of the test's own: started with a null sink "out" (float32le, 2 channels, 48 kHz) on
// a unix socket in a temporary directory, with its HOME and runtime directory there too, so that no
// test reaches the user's own server. While the object lives PULSE_SERVER names its socket and HOME
// its home; the server is stopped by its pid when the object goes.
//
// The sink "out" does not rewind. When a stream that ran dry is fed again, a sink that rewinds renders
// the new sound over the silence it had rendered ahead, but its monitor has passed that silence on
// already and the re-rendered frames never reach a recording: a loaded machine then loses up to a
// sink latency of sound each time a stream runs dry. Without rewinds the recording holds every frame
// a stream gave the sink, after the gap of silence the server played.
//
// A server that cannot be started is a test failure, not a skip. In the child of a "threadsafe"
// death test (DeathTestSharing.h) the parent's server is used again rather than a second one started.
//
//   PulseAudioServer server;
//   ASSERT_TRUE(server.Running());
//   server.Pactl("set-default-sink other");
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/DeathTestSharing.h"

class PulseAudioServer {
public:
    PulseAudioServer();
    ~PulseAudioServer();
    PulseAudioServer(const PulseAudioServer&) = delete;
    PulseAudioServer& operator=(const PulseAudioServer&) = delete;

    // True once the server answered `pactl info`.
    bool Running() const { return m_running; }
    // "unix:" + the socket's path.
    std::string Address() const { return "unix:" + m_dir.File("pa"); }
    // The output of `pactl <arguments>` (standard error joined) against this server.
    std::string Pactl(const std::string& arguments) const;
    // Ends the server at once (SIGKILL), as a crash would. Works from a death test's child too.
    void Kill();
    const SharedTempDir& Directory() const { return m_dir; }

private:
    SharedTempDir m_dir{"QX_TEST_PULSE_SERVER_DIR"};
    pid_t m_pid = -1;
    bool m_running = false;
    std::optional<std::string> m_savedServer;
    std::optional<std::string> m_savedHome;
};

// Records the server's sink "out" through its monitor as raw float32le stereo at 48 kHz, from
// construction until Stop (SIGINT, so that the last fragment is written). The constructor returns once
// the first bytes have arrived: from then on the source feeds the recorder as it plays.
class PulseAudioRecorder {
public:
    explicit PulseAudioRecorder(const PulseAudioServer& server, const std::string& source = "out.monitor");
    ~PulseAudioRecorder();
    PulseAudioRecorder(const PulseAudioRecorder&) = delete;
    PulseAudioRecorder& operator=(const PulseAudioRecorder&) = delete;
    // Stops the recorder and returns the interleaved samples recorded.
    std::vector<float> Stop();
    // The whole stereo frames recorded so far, while the recorder runs.
    std::vector<float> RecordedSoFar() const;

private:
    std::string m_file;
    pid_t m_pid = -1;
};

// Plays a raw file into one of the server's sinks (pacat) from construction until the object goes; the
// format is pacat's ("s16le", "float32le").
class PulseAudioPlayer {
public:
    PulseAudioPlayer(const std::string& sink, const std::string& file, const std::string& format, int rate,
                     int channels);
    ~PulseAudioPlayer();
    PulseAudioPlayer(const PulseAudioPlayer&) = delete;
    PulseAudioPlayer& operator=(const PulseAudioPlayer&) = delete;

private:
    pid_t m_pid = -1;
};

// Analysis of an interleaved stereo recording.
namespace RecordingAnalysis {
// Root mean square of one channel (0 left, 1 right) over frames [begin, end).
double ChannelRms(const std::vector<float>& stereo, int channel, size_t begin, size_t end);
// Frequency of a tone on one channel over frames [begin, end), from its rising zero crossings; the
// recording interleaves channels channels.
double ChannelFrequency(const std::vector<float>& stereo, int channel, size_t begin, size_t end, double rate,
                        int channels = 2);
// The first and one past the last frame whose magnitude on either channel exceeds threshold; both 0
// when none does.
std::pair<size_t, size_t> NonSilentSpan(const std::vector<float>& stereo, float threshold = 1e-4f);
// The runs of sound as [begin, end) frames, split where at least minGap frames in a row are silent
// (a loaded machine can make the server play a gap of silence into a stream it was not fed in time).
std::vector<std::pair<size_t, size_t>> SoundingRuns(const std::vector<float>& stereo, size_t minGap = 24,
                                                    float threshold = 1e-4f);
// Root mean square of one channel over the frames of [begin, end) that lie in sounding runs: a gap
// of silence the server played into the stream does not lower the level read.
double SoundingChannelRms(const std::vector<float>& stereo, int channel, size_t begin, size_t end);
// The sounding frames of all runs together, and the longest run less margin frames at each edge (away
// from the gain ramp at the start and the run's edges, where level and pitch are read) as [begin, end).
struct SoundingSummary {
    size_t frames = 0;
    size_t begin = 0;
    size_t end = 0;
};
SoundingSummary Summarise(const std::vector<float>& stereo, size_t margin = 480);
} // namespace RecordingAnalysis
