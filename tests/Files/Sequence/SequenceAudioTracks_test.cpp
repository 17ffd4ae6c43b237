// Audio tracks and their audio-effect sub-tracks over the running audio interface: the effects'
// places on the audio track's bus, the limit of eight, the effect a sub-type makes, and what happens
// without audio or without an audio track above.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Files/Value/GC.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Files/Sound/AudioStructs.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Sound/Audio_Main.h"
#include "support/AliveWatch.h"
#include "support/AudioInterfaceFixture.h"
#include "support/ScriptErrors.h"

namespace sequence_audio_tracks_test {

// Builds audio tracks with audio-effect sub-tracks and checks the bus that each audio track fills:
// eight slots, taken from slot 7 down to slot 0, with a script error once none is free.
// EnsureEffect on a sub-track makes its struct and pushes it to the bus of the audio track above,
// while AssignEffects lays the slots out again from the sub-track list. The fixture shuts the
// sequence data down around each test. A test that expects a bus has to call Start() first,
// because without running audio no bus is made.
const char* const kPushRefused =
    "Failed to push effect to bus. Audio tracks cannot hold more than 8 audio effect tracks\n";
const char* const kAssignRefused =
    "Failed to assign effect to bus. Audio tracks cannot hold more than 8 audio effect tracks\n";

// SetUp leaves Start() to the test, so that a case can also run with audio switched off.
class SequenceAudioTrackTest : public AudioInterfaceTest {
protected:
    void SetUp() override {
        AudioInterfaceTest::SetUp();
        Sequence_Shutdown();
    }
    void TearDown() override {
        // Sequences go before the audio interface, the reverse of SetUp, so the tracks are dropped
        // while the audio side they refer to is still set up.
        Sequence_Shutdown();
        AudioInterfaceTest::TearDown();
    }

    static CSequenceAudioTrack* NewAudioTrack() {
        return static_cast<CSequenceAudioTrack*>(SequenceTrack_Create(TRACK_AUDIO));
    }
    // count audio-effect sub-tracks of the sub-type under parent, returned in list order (the first
    // is the parent's first sub-track).
    static std::vector<CSequenceAudioEffectTrack*> AddEffectTracks(CSequenceBaseTrack* parent, int32_t count,
                                                                   uint32_t subType) {
        std::vector<CSequenceAudioEffectTrack*> tracks(size_t(count), nullptr);
        // InsertSubTrack puts the new track at the front of the list, so the loop counts down: for
        // a count of 3 the inserts run 2, 1, 0 and the list reads 0, 1, 2.
        for (int32_t i = count - 1; i >= 0; --i) {
            tracks[size_t(i)] =
                static_cast<CSequenceAudioEffectTrack*>(SequenceTrack_Create(TRACK_AUDIO_EFFECT));
            tracks[size_t(i)]->m_subType = subType;
            parent->InsertSubTrack(tracks[size_t(i)]);
        }
        return tracks;
    }
    // The bus's eight slots, slot 0 first.
    static std::vector<AudioEffectStruct*> Slots(const AudioBusStruct* bus) {
        std::vector<AudioEffectStruct*> slots;
        for (int32_t i = 0; i < kAudioBusSlots; ++i) slots.push_back(bus->GetEffect(i));
        return slots;
    }
};

TEST_F(SequenceAudioTrackTest, NineEffectTracksFillSlotsSevenDownToZeroAndTheNinthIsRefusedTwice) {
    Start();
    CSequenceAudioTrack* audio = NewAudioTrack();
    const std::vector<CSequenceAudioEffectTrack*> effects = AddEffectTracks(audio, 9, 38);
    for (int32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(CaptureScriptError([&] { effects[size_t(i)]->EnsureEffect(); }), std::nullopt) << i;
    }
    ASSERT_NE(audio->m_pBus, nullptr);
    std::vector<AudioEffectStruct*> expected;
    // The track at place i fills slot 7 - i: effects[0] sits in slot 7 and effects[7] in slot 0.
    for (int32_t slot = 0; slot < 8; ++slot) expected.push_back(effects[size_t(7 - slot)]->m_pEffect);
    EXPECT_EQ(Slots(audio->m_pBus), expected);

    // The ninth track finds the bus full, which raises the push message, not the assign one.
    EXPECT_EQ(CaptureScriptError([&] { effects[8]->EnsureEffect(); }), std::string(kPushRefused));
    EXPECT_EQ(Slots(audio->m_pBus), expected) << "a refused push changes nothing";

    // The sound starts again: the slots are laid anew in list order, each struct placed once.
    audio->m_pBus->SetEffect(7, nullptr);
    // Slot 2 held the effect of track 5 (7 - 5), so the layout now lacks one effect and has
    // another in the wrong place. AssignEffects has to put both right.
    audio->m_pBus->SetEffect(2, effects[0]->m_pEffect);
    // The ninth track still counts here although its push was refused, so laying out the list runs
    // out of slots again and reports it with its own message.
    EXPECT_EQ(CaptureScriptError([&] { audio->AssignEffects(); }), std::string(kAssignRefused));
    EXPECT_EQ(Slots(audio->m_pBus), expected);
    // Effect 0 went from slot 7 to slot 2 and back. A count of 2 would mean that the handle made
    // for slot 2 was left behind.
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(effects[size_t(i)]->m_pEffect->GetHandleCount(), 1) << i;
}

TEST_F(SequenceAudioTrackTest, AssignEffectsSkipsTracksWithoutAnEffectAndEmptiesTheSlotsBelow) {
    Start();
    CSequenceAudioTrack* audio = NewAudioTrack();
    // Track 1 is never given an effect, which leaves a gap in the middle of the list.
    const std::vector<CSequenceAudioEffectTrack*> effects = AddEffectTracks(audio, 4, 37);
    effects[0]->EnsureEffect();
    effects[2]->EnsureEffect();
    effects[3]->EnsureEffect();
    // Being inserted last, this track stands first in the list, so the walk meets it before the
    // effect tracks.
    audio->InsertSubTrack(SequenceTrack_Create(TRACK_REAL)); // not an effect track: passed over
    AudioBusStruct* bus = audio->m_pBus;
    ASSERT_NE(bus, nullptr);
    // No track holds this effect, so nothing in the list can bring it back once its slot is
    // emptied.
    AudioEffectStruct* stray = Audio_EffectStructCreate(2, nullptr);
    bus->SetEffect(0, stray);
    // Effect 0 is now in slots 7 and 4 at once; the new layout must keep only the first.
    bus->SetEffect(4, effects[0]->m_pEffect);

    audio->AssignEffects();
    // Read from slot 0 upwards: effects 0, 2 and 3 take slots 7, 6 and 5. Track 1 uses up no slot,
    // so there is no hole between them.
    EXPECT_EQ(Slots(bus), (std::vector<AudioEffectStruct*>{nullptr, nullptr, nullptr, nullptr, nullptr,
                                                           effects[3]->m_pEffect, effects[2]->m_pEffect,
                                                           effects[0]->m_pEffect}));
    EXPECT_EQ(stray->GetHandleCount(), 0) << "an emptied slot frees its library effect";
    EXPECT_EQ(audio->m_pBus, bus) << "the bus is kept";
}

TEST_F(SequenceAudioTrackTest, ADelayTrackMakesADelayInTheHighestFreeSlotOnce) {
    Start();
    CSequenceAudioTrack* audio = NewAudioTrack();
    AudioEffectStruct* gain = Audio_EffectStructCreate(2, nullptr);
    // PushEffect makes the bus itself when there is none yet; EnsureBus was not called before it.
    audio->PushEffect(gain);
    ASSERT_NE(audio->m_pBus, nullptr);
    EXPECT_EQ(audio->m_pBus->GetEffect(7), gain);

    CSequenceAudioEffectTrack* delay = AddEffectTracks(audio, 1, 37)[0];
    delay->EnsureEffect();
    ASSERT_NE(delay->m_pEffect, nullptr);
    EXPECT_EQ(delay->m_pEffect->GetType(), 1);
    // Slot 7 is taken by the effect pushed by hand, so the track's own effect goes to slot 6.
    EXPECT_EQ(audio->m_pBus->GetEffect(6), delay->m_pEffect);
    AudioEffectStruct* made = delay->m_pEffect;
    // A second call finds m_pEffect set and returns without a push; otherwise slot 5 would be
    // filled.
    delay->EnsureEffect();
    EXPECT_EQ(delay->m_pEffect, made);
    EXPECT_EQ(audio->m_pBus->GetEffect(5), nullptr) << "a track's effect is made and pushed once";
}

TEST_F(SequenceAudioTrackTest, TracksThatCannotMakeAnEffectMakeNothing) {
    struct Case {
        const char* what;
        int32_t parentType; // 0: no parent
        uint32_t subType;
        // No value means that the call must end silently. Only the sub-type cases raise an error,
        // since the others never reach an audio track.
        std::optional<std::string> error;
    } cases[] = {
        {"an unknown sub-type", TRACK_AUDIO, 50, "Unsupported audio effect track type"},
        {"the bus sub-type has no effect of its own", TRACK_AUDIO, 34, "Unsupported audio effect track type"},
        {"under a group track", TRACK_GROUP, 37, std::nullopt},
        {"under an audio-effect track", TRACK_AUDIO_EFFECT, 37, std::nullopt},
        {"without a parent", 0, 37, std::nullopt},
    };
    Start();
    for (const Case& c : cases) {
        CSequenceBaseTrack* parent = c.parentType != 0 ? SequenceTrack_Create(c.parentType) : nullptr;
        auto* track = static_cast<CSequenceAudioEffectTrack*>(SequenceTrack_Create(TRACK_AUDIO_EFFECT));
        track->m_subType = c.subType;
        if (parent != nullptr) parent->InsertSubTrack(track);
        EXPECT_EQ(CaptureScriptError([&] { track->EnsureEffect(); }), c.error) << c.what;
        EXPECT_EQ(track->m_pEffect, nullptr) << c.what;
        // The cast holds only for an audio parent. Its bus stays null because a refused sub-type
        // leaves before a bus is made.
        if (c.parentType == TRACK_AUDIO) {
            EXPECT_EQ(static_cast<CSequenceAudioTrack*>(parent)->m_pBus, nullptr) << c.what;
        }
    }
    EXPECT_EQ(m_console->Text(), "");
}

TEST_F(SequenceAudioTrackTest, WithAudioSwitchedOffThereIsNoBusAndNothingIsDone) {
    g_bAudioDisabled = true;
    CSequenceAudioTrack* audio = NewAudioTrack();
    // Nine tracks are one more than a bus could take, so the absence of an error below shows that
    // the limit is not even reached.
    const std::vector<CSequenceAudioEffectTrack*> effects = AddEffectTracks(audio, 9, 37);
    // Effects a script made by hand before: the track holds them, the absent bus takes none.
    for (CSequenceAudioEffectTrack* t : effects) t->m_pEffect = AudioEffectStruct_New(1, nullptr);
    AudioEffectStruct* loose = AudioEffectStruct_New(2, nullptr);
    auto* fresh = static_cast<CSequenceAudioEffectTrack*>(SequenceTrack_Create(TRACK_AUDIO_EFFECT));
    fresh->m_subType = 37;
    audio->InsertSubTrack(fresh);

    EXPECT_EQ(audio->EnsureBus(), nullptr);
    EXPECT_EQ(CaptureScriptError([&] {
                  audio->PushEffect(loose);
                  audio->AssignEffects();
                  fresh->EnsureEffect();
              }),
              std::nullopt);
    EXPECT_EQ(audio->m_pBus, nullptr);
    EXPECT_EQ(fresh->m_pEffect, nullptr);
    // No library handle is made for a struct that no bus has taken.
    EXPECT_EQ(loose->GetHandleCount(), 0);
    EXPECT_EQ(m_console->Text(), "");
}

TEST_F(SequenceAudioTrackTest, AnAudioTrackKeepsItsBusAndItsEffectTracksTheirEffectsAlive) {
    Start();
    // The sequence is what keeps the track reachable; the bus and the effect hang on that track
    // and its sub-track.
    CSequence* sequence = Sequence_Add();
    CSequenceAudioTrack* audio = NewAudioTrack();
    sequence->InsertTrack(audio);
    CSequenceAudioEffectTrack* reverb = AddEffectTracks(audio, 1, 44)[0];
    // The tracks have been through a collection before the bus and the effect are stored in them,
    // so the next one must find both through objects that are already older.
    GC_CollectAll();
    reverb->EnsureEffect();
    ASSERT_NE(reverb->m_pEffect, nullptr);
    // The watches are taken while both objects live, and only they are asked after the destroy;
    // the raw pointers must not be followed by then.
    AliveWatch busAlive(audio->m_pBus), effectAlive(reverb->m_pEffect);
    audio->m_pBus->SetEffect(7, nullptr); // only the track holds the effect now
    GC_CollectAll();
    EXPECT_TRUE(busAlive.Alive());
    EXPECT_TRUE(effectAlive.Alive());
    // With the sequence gone nothing leads to the track, so one collection takes the bus and the
    // effect together.
    Sequence_Destroy(sequence);
    GC_CollectAll();
    EXPECT_FALSE(busAlive.Alive());
    EXPECT_FALSE(effectAlive.Alive());
}

} // namespace sequence_audio_tracks_test
