/*
 * Checks the output device layer without a sound card: the stereo panning table, speaker layout
 * parsing, the null device's catch-up mixing, and the hand-over of playing sources from one device
 * to the next. The timing tests move a test clock by hand or let sleeps move it, so frame counts
 * come out exact. The hand-over runs through shared state: a render records a time base, a switch
 * request makes devices constructed after it start with a resync pending, and the first Resync
 * waits for its block, then advances the sources by the surplus.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "QxAL/src/Mixer.h"
#include "QxAL/src/OutputDevice.h"
#include "support/QxALMixer.h"

using namespace QxOpenAL;

namespace output_device_test {

using OutputDeviceTest = QxALMixerTest;

constexpr float kPi = 3.1415927f;

TEST_F(OutputDeviceTest, TheStereoPanningTableSharesAheadAndBehindAndGivesEachSideItsSpeaker) {
    struct Row {
        int step;
        float left, right;
    };
    // A quarter turn is 128 steps, so the rows are ahead, right, behind and left. 0.7071 is the
    // square root of one half: two speakers sharing a sound keep the summed power at 1.
    const Row rows[] = {
        {0, 0.70710677f, 0.70710677f}, {128, 0.0f, 1.0f}, {256, 0.70710677f, 0.70710677f}, {384, 1.0f, 0.0f}};
    EXPECT_EQ(m_stereo.SpeakerOrder[0], Speaker_FrontLeft);
    EXPECT_EQ(m_stereo.SpeakerOrder[1], Speaker_FrontRight);
    for (const Row& row : rows) {
        EXPECT_FLOAT_EQ(m_stereo.PanningTable[row.step][Speaker_FrontLeft], row.left) << row.step;
        EXPECT_FLOAT_EQ(m_stereo.PanningTable[row.step][Speaker_FrontRight], row.right) << row.step;
        for (int s = 2; s < kSpeakerChannels; ++s) EXPECT_EQ(m_stereo.PanningTable[row.step][s], 0.0f);
    }
}

TEST_F(OutputDeviceTest, LayoutTextsMoveSpeakersAndReportWhatTheyCannotUse) {
    // "fl=10" and 250 commas fill exactly 255 characters, so "fr=20" is ignored whole and the
    // right speaker stays at 90 degrees.
    const std::string longText = "fl=10" + std::string(250, ',') + "fr=20"; // fr lies past 255 characters
    // 6 + 245 + 4 characters make 255, so the text ends in "fl=1" and the 7 is lost: the angle
    // read is 1, not 17.
    const std::string cutNumber = "fr=-3," + std::string(245, ' ') + "fl=1" + "7"; // cut after the 1
    struct Case {
        std::string text;
        float firstDegrees, secondDegrees;
        int32_t firstChannel, secondChannel;
        std::vector<QxALLogLine> log;
    };
    // Results are ordered by angle, not by speaker: with "fl=30, fr=-30" the right speaker comes
    // first at -30. Both ends, -180 and 180, are accepted, while 200 is refused with a warning and
    // leaves the default angle.
    const Case cases[] = {
        {"", -90, 90, Speaker_FrontLeft, Speaker_FrontRight, {}},
        {"fl=30, fr=-30", -30, 30, Speaker_FrontRight, Speaker_FrontLeft, {}},
        {"front-left = 45 ,  ,,front-right=-45", -45, 45, Speaker_FrontRight, Speaker_FrontLeft, {}},
        {"fl=-180,fr=180", -180, 180, Speaker_FrontLeft, Speaker_FrontRight, {}},
        {"xx=5",
         -90,
         90,
         Speaker_FrontLeft,
         Speaker_FrontRight,
         {{3, "Unknown speaker for layout: \"xx\"\n"}}},
        {"fl=200",
         -90,
         90,
         Speaker_FrontLeft,
         Speaker_FrontRight,
         {{3, "Invalid angle for speaker \"fl\": 200\n"}}},
        {"=5", -90, 90, Speaker_FrontLeft, Speaker_FrontRight, {}},
        {"fl", -90, 90, Speaker_FrontLeft, Speaker_FrontRight, {}},
        {",,,", -90, 90, Speaker_FrontLeft, Speaker_FrontRight, {}},
        {"fl=abc", -90, 90, Speaker_FrontLeft, Speaker_FrontRight, {}},
        {"bl=10", -90, 90, Speaker_FrontLeft, Speaker_FrontRight, {}}, // no such speaker on this device
        {longText, 10, 90, Speaker_FrontLeft, Speaker_FrontRight, {}},
        {cutNumber, -3, 1, Speaker_FrontRight, Speaker_FrontLeft, {}},
    };
    for (const Case& c : cases) {
        // The parser edits both arrays in place, so each case starts again from the defaults.
        float angles[2] = {-kPi / 2, kPi / 2};
        int32_t channels[2] = {Speaker_FrontLeft, Speaker_FrontRight};
        QxALRecordingHost::TakeLines();
        ParseSpeakerLayout(c.text.c_str(), angles, channels, 2);
        EXPECT_FLOAT_EQ(angles[0], c.firstDegrees * kPi / 180.0f) << c.text;
        EXPECT_FLOAT_EQ(angles[1], c.secondDegrees * kPi / 180.0f) << c.text;
        EXPECT_EQ(channels[0], c.firstChannel) << c.text;
        EXPECT_EQ(channels[1], c.secondChannel) << c.text;
        EXPECT_EQ(QxALRecordingHost::TakeLines(), c.log) << c.text;
    }
}

TEST_F(OutputDeviceTest, TheNullDeviceMixesTheBlocksMissedInAStallBackToBack) {
    int id = Play(MakeBuffer<float>(AL_FORMAT_MONO_FLOAT32, 48000, std::vector<float>(200000, 0.5f)), true);
    ALCdevice_null device;
    ConfigureOutput(&device);
    ASSERT_TRUE(device.AllocateScratch());
    int64_t blockStart = QxALTestClock::Now();
    EXPECT_EQ(device.MixDueBlocks(&blockStart), 0u);
    QxALTestClock::Advance(2000000000);
    // A block is 1600 frames and 33333000 ns. Sixty of them take 1999980000 ns, so the 2 s stall
    // holds 60 whole blocks and 96000 frames.
    EXPECT_EQ(device.MixDueBlocks(&blockStart), 60u);
    EXPECT_EQ(Source(id)->readPosition, 96000u);
    // The start moves on by whole blocks, not to the present, so the 20000 ns left over count
    // towards the next block.
    EXPECT_EQ(blockStart, QxALTestClock::Now() - 2000000000 + 60 * int64_t(33333000));
    EXPECT_EQ(device.MixDueBlocks(&blockStart), 0u);
    // The last sample of the 1600 stereo frames: 0.5 of full scale is 16384 in 16 bits.
    EXPECT_EQ(reinterpret_cast<const int16_t*>(device.scratch)[3199], 16384);
}

TEST_F(OutputDeviceTest, TheResyncTimeBaseCountsWholeSecondsOfTheBlock) {
    // 96000 frames at 48000 Hz are 2 whole seconds, added as nanoseconds; the 800 frames below are
    // less than one second and add nothing.
    SetResyncTimeBase(5000, 96000, 48000);
    EXPECT_EQ(GetResyncTimeBase(), 5000 + 2000000000);
    SetResyncTimeBase(7000, 800, 48000);
    EXPECT_EQ(GetResyncTimeBase(), 7000);
    Render(m_stereo, 800);
    EXPECT_EQ(GetResyncTimeBase(), QxALTestClock::Now());
    EXPECT_EQ(Mixer_GetLastMixTime(), QxALTestClock::Now());
}

TEST_F(OutputDeviceTest, SwitchRequestsAreTakenOnceAndMarkLaterDevicesAsReplacements) {
    EXPECT_TRUE(IsInitialDevice());
    EXPECT_FALSE(TakeDeviceSwitchRequest());
    // The pending flag is fixed at construction, so a device made before any request has nothing
    // to resync.
    EXPECT_FALSE(QxALTestDevice(AL_FORMAT_STEREO16, {0, 1}).ResyncPending);
    RequestDeviceSwitch();
    EXPECT_FALSE(IsInitialDevice());
    EXPECT_TRUE(TakeDeviceSwitchRequest());
    EXPECT_FALSE(TakeDeviceSwitchRequest());
    EXPECT_TRUE(QxALTestDevice(AL_FORMAT_STEREO16, {0, 1}).ResyncPending);
    // Two requests before a take collapse into one.
    RequestDeviceSwitch();
    RequestDeviceSwitch();
    EXPECT_TRUE(TakeDeviceSwitchRequest());
    EXPECT_FALSE(TakeDeviceSwitchRequest());
}

TEST_F(OutputDeviceTest, ADeviceAfterASwitchWaitsForItsFirstBlockAndAdvancesTheSourcesByTheSurplus) {
    int id = Play(MakeBuffer<float>(AL_FORMAT_MONO_FLOAT32, 48000, std::vector<float>(10000, 0.5f)), true);
    Render(m_stereo, 800); // the previous device's last block: the source now plays
    ASSERT_EQ(Source(id)->state, AL_PLAYING);
    // Half a frame before now, so that no count of frames lands on a whole number.
    SetResyncTimeBase(QxALTestClock::Now() - 10417, 800, 48000);
    // The request has to come before the construction, or the device would not start with a resync
    // pending.
    RequestDeviceSwitch();
    QxALTestDevice device(AL_FORMAT_STEREO16, {0, 1});
    ASSERT_TRUE(device.ResyncPending);
    // The wait is measured on the test clock, so the sleeps themselves must move it for 1600
    // frames to elapse.
    QxALTestClock::SleepAdvancesClock();
    device.Resync(1600);
    // 1600 frames are 33.3 ms: 34 sleeps of 1 ms, 1632 frames elapsed, a surplus of 32.
    EXPECT_EQ(QxALTestClock::SleptMilliseconds(), 34);
    EXPECT_EQ(Source(id)->readPosition, 32u);
    EXPECT_FALSE(device.ResyncPending);
    // The first call cleared the pending flag, so this one neither sleeps nor moves the source.
    device.Resync(1600);
    EXPECT_EQ(QxALTestClock::SleptMilliseconds(), 34);
    EXPECT_EQ(Source(id)->readPosition, 32u);
}

TEST_F(OutputDeviceTest, AResyncWithoutSurplusAdvancesNothing) {
    int id = Play(MakeBuffer<float>(AL_FORMAT_MONO_FLOAT32, 48000, std::vector<float>(10000, 0.5f)), true);
    Render(m_stereo, 800);
    RequestDeviceSwitch();
    QxALTestDevice device(AL_FORMAT_STEREO16, {0, 1});
    QxALTestClock::SleepAdvancesClock();
    // More than the block has already elapsed, so Resync does not sleep and only hands on the
    // surplus.
    QxALTestClock::Advance(20010000); // 960.48 frames: the 800 asked for and 160 more
    device.Resync(800);
    EXPECT_EQ(QxALTestClock::SleptMilliseconds(), 0);
    EXPECT_EQ(Source(id)->readPosition, 160u);
    RequestDeviceSwitch();
    QxALTestDevice exact(AL_FORMAT_STEREO16, {0, 1});
    SetResyncTimeBase(QxALTestClock::Now(), 800, 48000);
    QxALTestClock::Advance(16666667); // 800 frames and the 0.48 carried: nothing over
    exact.Resync(800);
    EXPECT_EQ(Source(id)->readPosition, 160u);
}

TEST_F(OutputDeviceTest, WithoutTheSoundServerTheDeviceLatchesAFailureAndTheWatcherSaysSo) {
    // test_main names a sound server socket that does not exist. The device's connection is tried
    // once per process, so whether its errors are logged here depends on the tests before.
    QxALRecordingHost::TakeLines();
    { ALCdevice_pulseaudio device; }
    EXPECT_EQ(alGetError(), AL_INVALID_OPERATION);
    DefaultSinkWatcher watcher;
    EXPECT_FALSE(watcher.IsAvailable());
    // Without a server the check requests no switch, and the warning is logged just once.
    watcher.Check();
    EXPECT_FALSE(TakeDeviceSwitchRequest());
    std::vector<QxALLogLine> warnings;
    for (const QxALLogLine& line : QxALRecordingHost::TakeLines()) {
        if (line.level == 3) {
            warnings.push_back(line);
        } else {
            // rfind with position 0 tests for a prefix: connection errors may or may not appear,
            // but no other kind of line is accepted.
            EXPECT_EQ(line.text.rfind("Error: PulseAudio context ", 0), 0u) << line.text;
        }
    }
    EXPECT_EQ(warnings,
              (std::vector<QxALLogLine>{{3, "Warning: Automatic audio device switching is unavailable\n"}}));
}

} // namespace output_device_test
