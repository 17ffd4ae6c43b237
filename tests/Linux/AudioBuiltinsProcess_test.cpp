// The audio builtins in the runner as a player runs it, under Xvfb with a sound server of the test's
// own whose default input "mic" is fed a 440 Hz tone: a game (qxgame_audio_builtins.qxs) with a WAV
// and an Ogg Vorbis sound in the game data, a second audio group in "audiogroup1.dat", a tone routed
// through a bus with a tremolo, a play queue of three slices and one second of recording. The game
// prints every Async event; the test reads those lines, the recorded blocks the game saved, and what
// the server's output sink played.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/OggVorbisFixtures.h"
#include "support/PulseAudioServer.h"
#include "support/QxALAssets.h"
#include "support/QxALLibrary.h"
#include "support/RunnerProcessFixture.h"
#include "support/TextChecks.h"

namespace audio_builtins_process_test {

constexpr double kPi = 3.14159265358979323846;

void WriteBytes(const std::string& path, const void* data, size_t size) {
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(size));
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An audio group file: the FORM header, the AUDO tag and size, the entry count and offsets, then each
// entry as a u32 length and its bytes.
std::vector<uint8_t> GroupFile(const std::vector<std::vector<uint8_t>>& entries) {
    std::vector<uint8_t> out;
    auto u32 = [&out](uint32_t v) {
        for (int b = 0; b < 4; ++b) out.push_back(uint8_t(v >> (8 * b)));
    };
    auto put32 = [&out](size_t at, uint32_t v) {
        for (int b = 0; b < 4; ++b) out[at + size_t(b)] = uint8_t(v >> (8 * b));
    };
    out.insert(out.end(), {'F', 'O', 'R', 'M'});
    u32(0);
    out.insert(out.end(), {'A', 'U', 'D', 'O'});
    u32(0);
    u32(uint32_t(entries.size()));
    const size_t table = out.size();
    for (size_t i = 0; i < entries.size(); ++i) u32(0);
    for (size_t i = 0; i < entries.size(); ++i) {
        put32(table + 4 * i, uint32_t(out.size()));
        u32(uint32_t(entries[i].size()));
        out.insert(out.end(), entries[i].begin(), entries[i].end());
    }
    put32(4, uint32_t(out.size() - 8));
    put32(12, uint32_t(out.size() - 16));
    return out;
}

// The magnitude of one frequency over [begin, end) of a mono series (Goertzel).
double ToneMagnitude(const std::vector<float>& mono, size_t begin, size_t end, double frequency,
                     double rate) {
    double re = 0.0, im = 0.0;
    for (size_t i = begin; i < end && i < mono.size(); ++i) {
        const double phase = 2.0 * kPi * frequency * double(i) / rate;
        re += mono[i] * std::cos(phase);
        im += mono[i] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / double(std::max<size_t>(end - begin, 1));
}

// The frequency between 2 and 8 Hz (in steps of 0.01 Hz) at which a level series sampled at rate is
// strongest; a Hann window keeps the series' ends from pulling the peak.
double StrongestBeat(const std::vector<float>& levels, double rate) {
    std::vector<float> windowed(levels.size());
    const double last = double(std::max<size_t>(levels.size(), 2) - 1);
    for (size_t i = 0; i < levels.size(); ++i)
        windowed[i] = float(levels[i] * (0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / last)));
    double best = 0.0, at = 0.0;
    for (double f = 2.0; f <= 8.0; f += 0.01) {
        const double magnitude = ToneMagnitude(windowed, 0, windowed.size(), f, rate);
        if (magnitude > best) {
            best = magnitude;
            at = f;
        }
    }
    return at;
}

class AudioBuiltinsProcessTest : public RunnerProcessFixture {};

TEST_F(AudioBuiltinsProcessTest, PlayingGroupsBusesQueuesAndRecordingReachTheGameAndTheSpeakers) {
    PulseAudioServer server;
    ASSERT_TRUE(server.Running());
    server.Pactl("load-module module-null-sink sink_name=mic rate=16000 format=s16le channels=1");
    server.Pactl("set-default-source mic.monitor");
    server.Pactl("set-default-sink out");
    const std::vector<int16_t> mic = SineSamples(440.0, 16000, uint32_t(16000 * 30.0), 16384.0);
    WriteBytes(m_root + "/mic.raw", mic.data(), mic.size() * 2);
    PulseAudioPlayer player("mic", m_root + "/mic.raw", "s16le", 16000, 1);

    const std::vector<uint8_t> wav =
        WavImage16(1, 48000, SineSamples(600.0, 48000, uint32_t(48000 * 0.5), 12000.0));
    WriteBytes(m_root + "/tone_600.wav", wav.data(), wav.size());
    OggSine ogg;
    ogg.rate = 48000;
    ogg.channels = 1;
    ogg.frames = 24000;
    ogg.frequency = 800.0;
    const std::vector<uint8_t> oggData = EncodeOggSine(ogg);
    WriteBytes(m_root + "/tone_800.ogg", oggData.data(), oggData.size());
    const std::vector<uint8_t> tone =
        WavImage16(1, 48000, SineSamples(1000.0, 48000, uint32_t(48000 * 2.0), 12000.0));
    WriteBytes(m_root + "/tone_1000.wav", tone.data(), tone.size());
    const std::vector<uint8_t> group =
        GroupFile({WavImage16(1, 48000, SineSamples(500.0, 48000, uint32_t(48000 * 0.5), 12000.0))});
    WriteBytes(m_root + "/audiogroup1.dat", group.data(), group.size());
    std::string slices;
    for (int i = 0; i < 3; ++i) {
        const std::vector<int16_t> slice = SineSamples(700.0, 48000, uint32_t(48000 * 0.1), 8000.0);
        WriteBytes(m_root + "/q" + std::to_string(i) + ".raw", slice.data(), slice.size() * 2);
        const std::string file = "q" + std::to_string(i) + ".raw";
        slices += "    push.i 1\n    conv.i.v\n    push.i 0\n    conv.i.v\n    push.i 9600\n    conv.i.v\n"
                  "    call.i buffer_create 3\n    pop.v.v global.$qb$\n"
                  "    push.i 0\n    conv.i.v\n    push.s \"" +
                  file +
                  "\"\n    conv.s.v\n    push.v global.$qb$\n"
                  "    call.i buffer_load_ext 3\n    popz.v\n"
                  "    push.i 9600\n    conv.i.v\n    push.i 0\n    conv.i.v\n    push.v global.$qb$\n"
                  "    push.v global.$queue$\n    call.i audio_queue_sound 4\n    popz.v\n";
    }

    const char* sources = getenv("QX_TEST_SOURCE_DIR");
    ASSERT_NE(sources, nullptr);
    std::string source = ReadText(std::string(sources) + "/Linux/games/qxgame_audio_builtins.qxs");
    for (size_t at; (at = source.find("@DIR@")) != std::string::npos;) source.replace(at, 5, m_root);
    source.replace(source.find("@QUEUE_SLICES@"), 14, slices);
    qxgame::Image image;
    std::string error;
    ASSERT_TRUE(qxgame::Assemble(source, &image, &error)) << error;
    const std::string game = m_root + "/game.unx";
    ASSERT_TRUE(qxgame::WriteFile(game, image.game, &error)) << error;

    PulseAudioRecorder speakers(server);
    ChildOptions options = RunnerOptions({m_runner, "-game", game}, m_root, 120.0);
    options.env.emplace_back("PULSE_SERVER", server.Address());
    options.env.emplace_back("ALSOFT_DRIVERS", "pulse");
    const ChildRun r = RunChild(options);
    const std::vector<float> played = speakers.Stop();
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(InOrder(
        r.out, {"async 75 {\"event_type\":\"audio_system_status\",\"status\":\"available\"}\n", "end\n"}))
        << r.out;
    // Group 0 reports itself loaded at start-up too; group 1's event comes once its file is read.
    EXPECT_EQ(CountOf(r.out, "async 72 {\"group_id\":1.0,\"type\":\"audiogroup_load\"}\n"), 1u) << r.out;
    const size_t recorder = r.out.find("recorder {");
    ASSERT_NE(recorder, std::string::npos) << r.out;
    const std::string described = r.out.substr(recorder, r.out.find('\n', recorder) - recorder);
    for (const char* field : {"\"data_format\":4.0", "\"sample_rate\":16000.0", "\"channels\":0.0",
                              "\"index\":0.0", "\"name\":\""})
        EXPECT_NE(described.find(field), std::string::npos) << field << " in " << described;
    EXPECT_EQ(CountOf(r.out, "async 74 "), 3u) << r.out;
    EXPECT_GE(CountOf(r.out, "\"was_stopped\":0"), 4u) << r.out;
    EXPECT_EQ(CountOf(r.out, "\"was_stopped\":1"), 0u) << r.out;
    EXPECT_GE(CountOf(r.out, "async 73 "), 1u) << r.out;

    // The recorded blocks, in order, hold the microphone's tone.
    std::map<int, std::vector<float>> blocks;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_home)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("rec_", 0) != 0) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<int16_t> samples;
        int16_t s;
        while (in.read(reinterpret_cast<char*>(&s), 2)) samples.push_back(s);
        std::vector<float> f(samples.begin(), samples.end());
        blocks[std::stoi(name.substr(4))] = f;
    }
    ASSERT_FALSE(blocks.empty());
    std::vector<float> recorded;
    for (const auto& [n, f] : blocks) recorded.insert(recorded.end(), f.begin(), f.end());
    ASSERT_GT(recorded.size(), 4000u);
    EXPECT_NEAR(RecordingAnalysis::ChannelFrequency(recorded, 0, 0, recorded.size(), 16000.0, 1), 440.0, 2.0);

    // Each sound reached the speakers, and the bus's tone beats at the tremolo's rate. The recorder
    // heard the whole run; where the runner's stream was not fed in time (a loaded machine) the server
    // played exact silence instead, time that is not the runner's and would break the beat, so the
    // sounds are read from the left channel with those stretches taken out.
    ASSERT_GT(played.size() / 2, size_t(2 * 48000));
    std::vector<float> left;
    for (const auto& [begin, end] : RecordingAnalysis::SoundingRuns(played, 48, 0.0f))
        for (size_t f = begin; f < end; ++f) left.push_back(played[2 * f]);
    for (double f : {500.0, 600.0, 700.0, 800.0, 1000.0}) {
        double best = 0.0;
        for (size_t at = 0; at + 4800 <= left.size(); at += 2400)
            best = std::max(best, ToneMagnitude(left, at, at + 4800, f, 48000.0));
        EXPECT_GT(best, 0.02) << f << " Hz";
    }
    std::vector<float> envelope; // the 1 kHz level every 10 ms
    for (size_t at = 0; at + 480 <= left.size(); at += 480)
        envelope.push_back(float(ToneMagnitude(left, at, at + 480, 1000.0, 48000.0)));
    size_t first = 0, last = 0;
    for (size_t i = 0; i < envelope.size(); ++i)
        if (envelope[i] > 0.02f) {
            if (first == 0) first = i;
            last = i;
        }
    ASSERT_GT(last, first + 100) << "the bus's tone plays for two seconds";
    std::vector<float> beat(envelope.begin() + long(first) + 5, envelope.begin() + long(last) - 5);
    double mean = 0.0;
    for (float v : beat) mean += v;
    mean /= double(beat.size());
    for (float& v : beat) v -= float(mean);
    EXPECT_NEAR(StrongestBeat(beat, 100.0), 4.0, 0.2);
}

} // namespace audio_builtins_process_test
