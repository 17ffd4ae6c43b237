// Sync groups: their states and the errors of misuse, the position of a group, tracks of different
// lengths, sample alignment of their tracks (buffered and streamed), groups that cannot play, and
// groups that are destroyed or outlived by the library while they play.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "QxAL/src/AudioAsset.h"
#include "QxAL/src/AudioEngine.h"
#include "QxAL/src/QxAL_Audio.h"
#include "QxAL/src/SyncGroup.h"
#include "support/OggVorbisFixtures.h"
#include "support/QxALAssets.h"
#include "support/QxALLibrary.h"

using namespace QxOpenAL;

namespace sync_groups_test {

// Plays sync groups on a library that is already running, with two sine assets of different
// lengths ready for use as tracks. Audio moves only when a test calls Render, and end records and
// the end of a group come with QxAL_Tick, so tests alternate the two and count frames instead of
// measuring time.
class SyncGroupsTest : public QxALLibraryTest {
protected:
    void SetUp() override {
        QxALLibraryTest::SetUp();
        // The assets are registered before the library starts, so that the start can give them
        // their buffers. At 48 kHz the tone's 48000 samples last one second and the bass's 96000
        // last two; the tests of unequal tracks rely on that difference.
        m_tone = AddWavAsset("snd_tone", SineSamples(440.0, 48000, 48000), 48000);
        m_bass = AddWavAsset("snd_bass", SineSamples(110.0, 48000, 96000), 48000);
        StartLibrary();
    }
    // A new group of the engine's table with these tracks.
    SyncGroup* Group(bool looping, const std::vector<int32_t>& assets) {
        // The group lives in the engine's table and is reached through its slot. The returned
        // pointer is therefore good only until AudioEngine_FreeSyncGroup is called with the same
        // handle.
        const int32_t handle = AudioEngine_CreateSyncGroup(looping);
        SyncGroup* group = *AudioEngine_GetSyncGroupSlot(handle);
        for (int32_t asset : assets) group->AddAsset(asset);
        m_handles.push_back(handle);
        return group;
    }
    // Counts by the inUse flag and not by the size of the list, because a released voice stays in
    // the list for later sounds.
    int VoicesInUse() {
        int count = 0;
        for (const AudioNoise* voice : Audio_Voices()) count += voice->inUse ? 1 : 0;
        return count;
    }
    // The error lines logged since the last call.
    std::vector<std::string> Errors() {
        // Taking the lines empties the host's record, lines of other levels included. Tests also
        // call this just to discard what their preparation logged.
        std::vector<std::string> errors;
        for (const QxALLogLine& line : QxALRecordingHost::TakeLines())
            if (line.level == QxALLog_Error) errors.push_back(line.text);
        return errors;
    }
    // The condition is checked after the tick, so it sees what that tick changed. The
    // one-millisecond sleep gives the decode workers time to run; after 60000 rounds, a minute or
    // more, the wait gives up with false.
    bool TickUntil(const std::function<bool()>& condition) {
        for (int i = 0; i < 60000; ++i) {
            QxAL_Tick();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    int32_t m_tone = -1;
    int32_t m_bass = -1;
    // Handles in the order of creation, so back() belongs to the newest group. Tests use that to
    // free the group they have just made.
    std::vector<int32_t> m_handles;
};

// The operations of the state table, by name.
enum class Op { Play, Pause, Resume, Stop, ForceStop, Add };

const char* OpName(Op op) {
    switch (op) {
    case Op::Play:
        return "Play";
    case Op::Pause:
        return "Pause";
    case Op::Resume:
        return "Resume";
    case Op::Stop:
        return "Stop";
    case Op::ForceStop:
        return "ForceStop";
    default:
        return "Add";
    }
}

// Runs six operations from four states, 24 cases in all. The numbers are the values of GetState: 0
// is stopped, 1 playing, 2 paused, and 3 stopping, where the group has been told to stop but its
// tracks still fade.
TEST_F(SyncGroupsTest, EveryOperationInEveryStateMovesOrRefusesAsTheStateTableSays) {
    struct Case {
        int32_t from;
        Op op;
        int32_t to;
        const char* error; // null when none
    };
    // The texts are compared whole, so the prefix and the line break at the end are part of what
    // is expected.
    const char* notStopped = "Error: Cannot play a sync group that isn't stopped\n";
    const char* notPlaying = "Error: Cannot pause a sync group that isn't playing\n";
    const char* notPaused = "Error: Cannot resume a sync group that isn't paused\n";
    const char* cannotStop = "Error: Cannot stop a sync group that isn't playing\n";
    const char* cannotForce = "Error: Cannot force stop a sync group that is already stopped\n";
    const char* cannotAdd = "Error: Cannot add assets to a sync group that isn't stopped\n";
    // Stopping depends on where the group comes from: from 1 it leads to 3, because sounding
    // tracks fade, but from 2 it leads straight to 0. State 3 counts as stopped for Play and Add,
    // which succeed there, while a second Stop is refused and ForceStop cuts the fade short.
    const Case cases[] = {
        {0, Op::Play, 1, nullptr},    {0, Op::Pause, 0, notPlaying},      {0, Op::Resume, 0, notPaused},
        {0, Op::Stop, 0, cannotStop}, {0, Op::ForceStop, 0, cannotForce}, {0, Op::Add, 0, nullptr},
        {1, Op::Play, 1, notStopped}, {1, Op::Pause, 2, nullptr},         {1, Op::Resume, 1, notPaused},
        {1, Op::Stop, 3, nullptr},    {1, Op::ForceStop, 0, nullptr},     {1, Op::Add, 1, cannotAdd},
        {2, Op::Play, 2, notStopped}, {2, Op::Pause, 2, notPlaying},      {2, Op::Resume, 1, nullptr},
        {2, Op::Stop, 0, nullptr},    {2, Op::ForceStop, 0, nullptr},     {2, Op::Add, 2, cannotAdd},
        {3, Op::Play, 1, nullptr},    {3, Op::Pause, 3, notPlaying},      {3, Op::Resume, 3, notPaused},
        {3, Op::Stop, 3, cannotStop}, {3, Op::ForceStop, 0, nullptr},     {3, Op::Add, 3, nullptr},
    };
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.from) + " " + OpName(c.op);
        // A new group for the case keeps the state and any added track of the previous case out of
        // this one.
        SyncGroup* group = Group(true, {m_tone, m_bass});
        // States 2 and 3 can only be reached through 1, so a case that starts in one of them plays
        // first and then pauses or stops.
        if (c.from >= 1) group->Play();
        Render(256); // the sources start: a stop now fades them
        if (c.from == 2) group->Pause();
        if (c.from == 3) group->Stop();
        ASSERT_EQ(group->GetState(), c.from) << label;
        // Drops whatever the preparation logged, so that the comparison below sees only the lines
        // of the operation under test.
        Errors();
        const int tracks = group->GetTrackCount();
        switch (c.op) {
        case Op::Play:
            group->Play();
            break;
        case Op::Pause:
            group->Pause();
            break;
        case Op::Resume:
            group->Resume();
            break;
        case Op::Stop:
            group->Stop();
            break;
        case Op::ForceStop:
            group->ForceStop();
            break;
        case Op::Add:
            group->AddAsset(m_tone);
            break;
        }
        EXPECT_EQ(group->GetState(), c.to) << label;
        // A null error expects an empty list, so an operation that succeeds must also log nothing.
        EXPECT_EQ(Errors(),
                  c.error != nullptr ? std::vector<std::string>{c.error} : std::vector<std::string>{})
            << label;
        // Only an accepted Add changes the count: from states 0 and 3 it goes from 2 to 3, and a
        // refused one leaves it at 2.
        EXPECT_EQ(group->GetTrackCount(), tracks + (c.op == Op::Add && c.error == nullptr ? 1 : 0)) << label;
        // Reaching 0 must release the voices within the call itself, as no tick has run since. In
        // state 1 two voices are expected, also for a Play from 3 while the old tracks were still
        // fading.
        if (c.to == 0) {
            EXPECT_EQ(VoicesInUse(), 0) << label;
        } else if (c.to == 1) {
            EXPECT_EQ(VoicesInUse(), 2) << label;
        }
        AudioEngine_FreeSyncGroup(m_handles.back());
        // Renders and ticks until the voices are released, at most 20 times. A voice left over
        // here would be counted in the next case and spoil its numbers.
        for (int i = 0; i < 20 && VoicesInUse() > 0; ++i) {
            Render(1024);
            QxAL_Tick();
        }
        ASSERT_EQ(VoicesInUse(), 0) << label << ": a freed group leaves no voice in use";
        PopEndRecords();
    }
    // A group without tracks is a failure of its own: the play is refused with a message and the
    // state stays at 0.
    SyncGroup* empty = Group(false, {});
    Errors();
    empty->Play();
    EXPECT_EQ(empty->GetState(), 0);
    EXPECT_EQ(Errors(),
              std::vector<std::string>{"Error: Cannot play a sync group that contains no tracks\n"});
}

TEST_F(SyncGroupsTest, APausedGroupKeepsItsFirstTracksOffsetAndAReplayAfterAStopStartsAgain) {
    // The bass comes first because the position is that of the first track. It lasts two seconds,
    // so the few tenths rendered here stay far from the point where the loop would wrap the
    // position to the start.
    SyncGroup* group = Group(true, {m_bass, m_tone});
    EXPECT_EQ(group->GetPlaybackPosition(), 0.0f);
    group->Play();
    // Ten blocks of 480 frames are 4800 frames, or 0.1 seconds at 48 kHz. The tolerance of 0.011
    // allows the position to be off by one block, which is 0.01.
    for (int i = 0; i < 10; ++i) Render(480);
    group->Pause();
    const float paused = group->GetPlaybackPosition();
    EXPECT_NEAR(paused, 0.1f, 0.011f);
    Render(4800);
    EXPECT_EQ(group->GetPlaybackPosition(), paused) << "a paused group does not move";
    group->Resume();
    Render(4800);
    EXPECT_GT(group->GetPlaybackPosition(), paused + 0.09f);
    group->Stop();
    // The group is still fading here, yet its position already reads zero.
    ASSERT_EQ(group->GetState(), 3);
    EXPECT_EQ(group->GetPlaybackPosition(), 0.0f);
    group->Play();
    // 48 frames are one millisecond, which is the limit checked below. Had the replay gone on from
    // the old offset, the position would be near 0.2.
    Render(48);
    EXPECT_EQ(group->GetState(), 1);
    EXPECT_LE(group->GetPlaybackPosition(), 0.001f) << "played again from the beginning";
    // Stopping from paused ends everything at once.
    group->Pause();
    group->Stop();
    EXPECT_EQ(group->GetState(), 0);
    EXPECT_EQ(group->GetPlaybackPosition(), 0.0f);
    EXPECT_EQ(VoicesInUse(), 0);
}

TEST_F(SyncGroupsTest, PausingAndResumingEverythingTakesThePlayingGroupsAlong) {
    SyncGroup* playing = Group(true, {m_tone, m_bass});
    // A group that was never played must stay at 0 through both calls. Pausing or resuming it
    // directly would be refused with an error line, so the empty log at the end also shows that it
    // was left alone.
    SyncGroup* stopped = Group(true, {m_tone});
    playing->Play();
    Render(256);
    ASSERT_EQ(QxAL_AudioPauseAll(), QxAL_Success);
    EXPECT_EQ(playing->GetState(), 2);
    EXPECT_EQ(stopped->GetState(), 0);
    const float paused = playing->GetPlaybackPosition();
    Render(1024);
    // Exact equality is meant: 1024 frames were rendered in between, and a track that still moved
    // would show it.
    EXPECT_EQ(playing->GetPlaybackPosition(), paused);
    ASSERT_EQ(QxAL_AudioResumeAll(), QxAL_Success);
    EXPECT_EQ(playing->GetState(), 1);
    Render(1024);
    EXPECT_GT(playing->GetPlaybackPosition(), paused);
    EXPECT_TRUE(Errors().empty());
}

// A block of 4800 frames is a tenth of a second, so the tone ends with the 10th block and the bass
// with the 20th. The group has to stay in state 1 on the bass alone and return to 0 in the tick
// that follows the bass's last block.
TEST_F(SyncGroupsTest, AGroupThatDoesNotLoopPlaysUntilItsLongestTrackEndsWithOneRecordPerTrack) {
    SyncGroup* group = Group(false, {m_tone, m_bass});
    group->Play();
    std::vector<SoundEndRecord> records;
    int blocks = 0;
    // The limit of 100 blocks only keeps a group that never ends from hanging the test. In a good
    // run the loop leaves when the state changes in round index 19, after which the increment
    // makes blocks 20.
    for (; blocks < 100 && group->GetState() == 1; ++blocks) {
        Render(4800);
        QxAL_Tick();
        for (const SoundEndRecord& record : PopEndRecords()) records.push_back(record);
        if (blocks < 19) {
            EXPECT_EQ(group->GetState(), 1) << "block " << blocks;
        }
        // Index 10 is the eleventh round, with 52800 frames rendered. The tone's 48000 are over by
        // then, and the bass has more than 40000 to go.
        if (blocks == 10) {
            EXPECT_EQ(records.size(), 1u) << "the one-second track has ended";
        }
    }
    EXPECT_EQ(blocks, 20) << "the tick after the two-second track ended";
    EXPECT_EQ(group->GetState(), 0);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].assetId, m_tone);
    EXPECT_EQ(records[1].assetId, m_bass);
    EXPECT_FALSE(records[0].wasStopped || records[1].wasStopped);
    EXPECT_EQ(VoicesInUse(), 0);
}

TEST_F(SyncGroupsTest, StoppingAGroupReportsEveryTrackStoppedAndLeavesAVoiceAnotherSoundTookAlone) {
    // 480 samples last 10 milliseconds, so the first render of 1024 frames runs past the end of
    // this track while the bass keeps playing.
    const int32_t blip = AddWavAsset("snd_blip", SineSamples(880.0, 48000, 480), 48000);
    SyncGroup* group = Group(false, {blip, m_bass});
    group->Play();
    Render(1024);
    QxAL_Tick();
    std::vector<SoundEndRecord> records = PopEndRecords();
    ASSERT_EQ(records.size(), 1u) << "the short track ended by itself";
    EXPECT_FALSE(records[0].wasStopped);
    // Its voice is free again, and the next sound takes it.
    const int32_t other = Play(m_tone);
    ASSERT_GE(other, 400001);
    // The group still lists the blip as a track, but the voice it played on now belongs to another
    // sound. A stop that went by the voice alone would silence that sound.
    group->Stop();
    bool playing = false;
    EXPECT_EQ(QxAL_AudioIsPlaying(other, &playing), QxAL_Success);
    EXPECT_TRUE(playing) << "the group stops only its own tracks";
    for (int i = 0; i < 20 && group->GetState() != 0; ++i) {
        Render(1024);
        QxAL_Tick();
    }
    EXPECT_EQ(group->GetState(), 0);
    records = PopEndRecords();
    // One record only: the blip's was taken earlier, and the other sound is still playing.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].assetId, m_bass);
    EXPECT_TRUE(records[0].wasStopped);
}

// Two tracks of the same sound, one with its samples negated: mixed from the same frame of the same
// block they cancel to exact silence; one frame apart they would not.
TEST_F(SyncGroupsTest, TracksOfOneSoundRenderTheSameFrameInTheSameBlockBufferedOrStreamed) {
    const std::vector<int16_t> tone = SineSamples(440.0, 48000, 48000);
    std::vector<int16_t> negated(tone.size());
    // The negation is done in int and cast back. Exact cancellation needs samples above -32768,
    // whose negation does not fit 16 bits.
    for (size_t i = 0; i < tone.size(); ++i) negated[i] = int16_t(-tone[i]);
    OggSine sine;
    sine.rate = 48000;
    sine.channels = 1;
    sine.frames = 48000;
    const std::vector<uint8_t> ogg = EncodeOggSine(sine);
    // Vorbis is lossy, so the negated sine itself would not cancel the stream. Negating a
    // reference decode of the same data does, provided the library's decoder yields the same
    // samples.
    std::vector<int16_t> decodedNegated = ReferenceDecode(ogg);
    for (int16_t& sample : decodedNegated) sample = int16_t(-sample);
    const int32_t inverse = AddWavAsset("snd_inverse", negated, 48000);
    const int32_t stream = AddAsset("snd_stream", 102, ogg, 1.0f);
    const int32_t streamInverse = AddWavAsset("snd_stream_inverse", decodedNegated, 48000);

    struct Case {
        const char* what;
        int32_t first, second;
    };
    // The streamed track is tried in both places, since the group must hold its tracks together
    // whether the first or the second one has to wait for decoded data.
    for (const Case& c : {Case{"buffered", m_tone, inverse}, Case{"streamed first", stream, streamInverse},
                          Case{"streamed second", streamInverse, stream}}) {
        SyncGroup* group = Group(false, {c.first, c.second});
        group->Play();
        ASSERT_EQ(group->GetState(), 1) << c.what;
        double total = 0.0;
        int blocks = 0;
        // Silence alone could also mean that nothing played, so the wait goes on until the
        // position passes half a second, which takes at least 47 blocks of 512 frames. A sample
        // other than zero ends the wait early, and the position check after it then fails too.
        ASSERT_TRUE(TickUntil([&] {
            for (float sample : Render(512)) {
                EXPECT_EQ(sample, 0.0f) << c.what << " block " << blocks;
                if (sample != 0.0f) return true;
            }
            ++blocks;
            total = group->GetPlaybackPosition();
            return total > 0.5;
        })) << c.what;
        EXPECT_GT(total, 0.5) << c.what << ": the tracks played";
        // The tracks are only about half played, so the group is ended by force. The tick and the
        // pop then clear its end records before the next case.
        group->ForceStop();
        AudioEngine_FreeSyncGroup(m_handles.back());
        QxAL_Tick();
        PopEndRecords();
    }
    // The control: the same tracks unpaired are not silent.
    SyncGroup* single = Group(false, {m_tone});
    single->Play();
    Render(512);
    double energy = 0.0;
    for (float sample : Render(512)) energy += std::fabs(sample);
    EXPECT_GT(energy, 1.0);
}

TEST_F(SyncGroupsTest, ATrackInAnUnloadedGroupStopsThePlayAndTheTracksBeforeItKeepTheirVoices) {
    int32_t audioGroup = -1;
    ASSERT_EQ(QxAL_GroupCreate("audiogroup_music", &audioGroup), QxAL_Success);
    QxALAssetDesc desc{"snd_music", nullptr, 0, 1.0f, audioGroup, 0, 1.0f};
    int32_t music = -1;
    ASSERT_EQ(QxAL_AudioCreate(&desc, &music), QxAL_Success);
    // The track that cannot play stands in the middle, to show both sides: the tone before it has
    // already been given a voice, and the bass after it is not tried.
    SyncGroup* group = Group(true, {m_tone, music, m_bass});
    Errors();
    group->Play();
    EXPECT_EQ(group->GetState(), 0);
    // The track's own error comes first and the group's follows, both from a single Play.
    EXPECT_EQ(Errors(),
              (std::vector<std::string>{
                  "Error: Audio group for snd_music (" + std::to_string(audioGroup) + ") is not loaded\n",
                  "Error: Failed to play sync group - playback configuration was invalid\n"}));
    EXPECT_EQ(VoicesInUse(), 1) << "the first track keeps its voice";
    // Destroying the group gives it back, and its play ends as stopped.
    AudioEngine_FreeSyncGroup(m_handles.back());
    EXPECT_EQ(VoicesInUse(), 0);
    QxAL_Tick();
    const std::vector<SoundEndRecord> records = PopEndRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].assetId, m_tone);
    EXPECT_TRUE(records[0].wasStopped);
}

TEST_F(SyncGroupsTest, DestroyingAPlayingGroupOrQuittingOrChangingTheVoicesFreesItsVoices) {
    SyncGroup* group = Group(true, {m_tone, m_bass});
    group->Play();
    Render(256);
    EXPECT_EQ(VoicesInUse(), 2);
    // The tracks loop and would not end by themselves. Freeing the group has to release their
    // voices at once, without a fade, although they have already begun to sound.
    AudioEngine_FreeSyncGroup(m_handles.back());
    EXPECT_EQ(VoicesInUse(), 0);
    QxAL_Tick();
    const std::vector<SoundEndRecord> records = PopEndRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].wasStopped && records[1].wasStopped);

    SyncGroup* again = Group(true, {m_tone, m_bass});
    again->Play();
    Render(256);
    // A new voice count replaces the voices. The group has to forget the old ones and return to 0,
    // or its next operation would reach voices that are gone; the play after this shows that it
    // can take new ones.
    ASSERT_EQ(QxAL_EngineSetNumVoices(16), QxAL_Success);
    EXPECT_EQ(again->GetState(), 0) << "the group let go of the voices that were replaced";
    again->Play();
    Render(256);
    EXPECT_EQ(again->GetState(), 1);
    EXPECT_EQ(VoicesInUse(), 2);
    // The group is still playing and has not been freed, so the quit itself has to deal with it.
    ASSERT_EQ(QxAL_Quit(), QxAL_Success);
    EXPECT_EQ(AudioEngine_Get(), nullptr);
}

} // namespace sync_groups_test
