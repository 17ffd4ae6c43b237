// Audio tracks played by the per-step evaluation over a running audio library: a sound keyed forwards
// keeps playing while the head moves on, turning the head round starts it again from the mirrored
// place, the emitter's gain is the node's gain times the instance's and the sequence's volumes, and a
// one-shot that ends stops its sounds.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Evaluate.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Parameters.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Files/Sound/Audio_Interface.h"
#include "Platform/Timing.h"
#include "support/AudioInterfaceFixture.h"
#include "support/SequenceTracks.h"

namespace sequence_evaluate_audio_test {

// Plays one keyed sound through the sequence evaluation and follows it by the emitter and sound
// indices kept in the instance's evaluation node. Play builds the sequence, its audio track with a
// gain sub-track and an instance, then points the shared m_element at that instance; each Step
// runs one update of the element. The sound is added before Start(), and the game speed is fixed
// at 60 so that a playback speed of 30 moves the head half a frame a step. TearDown puts the saved
// speed back.
class SequenceEvaluateAudioTest : public AudioInterfaceTest {
protected:
    void SetUp() override {
        AudioInterfaceTest::SetUp();
        Sequence_Shutdown();
        m_savedFps = GameSpeed_GetFPS();
        GameSpeed_SetFPS(60.0);
        m_sound = AddSound("snd_key", 0, 0);
        Start();
        m_element.m_type = LayerElementKind_Sequence;
    }
    void TearDown() override {
        Sequence_Shutdown();
        GameSpeed_SetFPS(m_savedFps);
        AudioInterfaceTest::TearDown();
    }

    // A sequence whose audio track keys the looping sound over [0, 100), with a gain sub-track of the
    // given value; an instance playing it from the head.
    CSequenceInstance* Play(float head, float gain, int32_t mode = SEQUENCE_PLAYBACK_LOOP) {
        CSequence* sequence = Sequence_Add();
        sequence->m_length = 200.0f;
        sequence->m_playbackMode = mode;
        sequence->m_playbackSpeed = 30.0f;
        auto* track = static_cast<CSequenceAudioTrack*>(SequenceTrack_Create(TRACK_AUDIO));
        KeyChannelMap<CAudioTrackKey*>* map = KeyChannelMap_Create<CAudioTrackKey*>();
        CAudioTrackKey* key = AudioKey(m_sound);
        key->m_channel = 0;
        key->m_playbackMode = 1;
        map->Insert(0, key);
        // The map holds the one key on channel 0, and the keyframe covers frames 0 up to but not
        // including 100.
        EXPECT_TRUE(KeyframeStore_AddKeyframe(track->Keys(), false, false, map, 0.0f, 100.0f));
        auto* gainTrack = static_cast<CSequenceRealTrack*>(SequenceTrack_Create(TRACK_REAL));
        gainTrack->m_subType = SEQUENCE_PARAM_GAIN;
        auto* value = new CRealTrackKey();
        value->m_value = gain;
        // One key at frame 0 gives the gain for the whole sequence.
        AddChannelKeyframe(gainTrack->Keys(), 0.0f, {value});
        track->InsertSubTrack(gainTrack);
        sequence->InsertTrack(track);
        CSequenceInstance* instance = SequenceInstance_Create();
        // The links go by index: the element names the instance, and the instance names the
        // sequence. A later Play moves m_element to the new instance, and the older one is no
        // longer stepped.
        instance->m_sequenceIndex = sequence->m_index;
        instance->m_headPosition = head;
        m_element.m_instanceIndex = instance->m_index;
        return instance;
    }
    void Step() { Sequence_UpdateElement(&g_SequenceManager, &m_element, false); }

    CLayerSequenceElement m_element;
    int32_t m_sound = -1;
    double m_savedFps = 0.0;
};

TEST_F(SequenceEvaluateAudioTest, ASoundKeyedForwardsKeepsPlayingAndTurningRoundRestartsIt) {
    CSequenceInstance* instance = Play(10.0f, 1.0f);
    Step();
    TrackEvalNode* node = instance->m_pEvalRoot;
    ASSERT_NE(node, nullptr);
    // The sound index tells a sound that goes on from one started again, since a restart gets a
    // new index.
    const int32_t first = node->m_soundIndex;
    ASSERT_GE(first, 0);
    EXPECT_GE(node->m_emitterIndex, 0);
    EXPECT_TRUE(Audio_SoundIsPlaying(first));
    // The head goes from 10.5 to 12 here, well inside the key, so nothing may restart the sound.
    for (int i = 0; i < 3; ++i) {
        Step();
        EXPECT_EQ(node->m_soundIndex, first) << "step " << i;
    }
    // The node remembers how it was playing, so the turn is noticed at the next step, not at this
    // assignment.
    instance->m_headDirection = -1.0f;
    Step();
    const int32_t second = node->m_soundIndex;
    ASSERT_GE(second, 0);
    EXPECT_NE(second, first);
    // The old sound must be stopped when the new one starts, or both would be heard.
    EXPECT_FALSE(Audio_SoundIsPlaying(first));
    EXPECT_TRUE(Audio_SoundIsPlaying(second));
    Step();
    EXPECT_EQ(node->m_soundIndex, second) << "backwards it keeps playing too";
}

TEST_F(SequenceEvaluateAudioTest, TheEmitterGainIsTheNodeGainTimesBothVolumes) {
    CSequenceInstance* instance = Play(0.0f, 0.5f);
    instance->m_volume = 0.5f;
    // The volumes are set after Play and before the first step, so the emitter gets them at once.
    Sequence_Get(instance->m_sequenceIndex)->m_volume = 0.8f;
    Step();
    TrackEvalNode* node = instance->m_pEvalRoot;
    ASSERT_NE(node, nullptr);
    ASSERT_GE(node->m_emitterIndex, 0);
    // The product is 0.2. Leaving out either 0.5 would give 0.4 and leaving out the 0.8 would give
    // 0.25, so a missing factor shows.
    EXPECT_FLOAT_EQ(Audio_EmitterGetGain(node->m_emitterIndex), 0.5f * 0.5f * 0.8f);
}

TEST_F(SequenceEvaluateAudioTest, LeavingTheKeyOrFinishingStopsTheSound) {
    struct Case {
        const char* name;
        float head;
        int32_t mode;
        float direction;
    };
    const Case cases[] = {{"the head leaves the key", 99.0f, SEQUENCE_PLAYBACK_LOOP, 1.0f},
                          {"a one-shot finishes at 0", 0.2f, SEQUENCE_PLAYBACK_ONE_SHOT, -1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSequenceInstance* instance = Play(c.head, 1.0f, c.mode);
        Step();
        // The first sound is noted before the direction changes, because turning round replaces it
        // with another.
        std::vector<int32_t> sounds = {instance->m_pEvalRoot->m_soundIndex};
        ASSERT_GE(sounds[0], 0);
        instance->m_headDirection = c.direction;
        // Four steps are enough for both cases: 99.5 goes to 100, which is outside the key, and
        // 0.7 goes to 0.2 and then stops at 0.
        for (int i = 0; i < 4; ++i) {
            Step();
            // A negative index means that the node has no sound at the moment.
            if (instance->m_pEvalRoot->m_soundIndex >= 0)
                sounds.push_back(instance->m_pEvalRoot->m_soundIndex);
        }
        // Each sound started on the way is checked, so one that was replaced but left running
        // fails too.
        for (int32_t sound : sounds) EXPECT_FALSE(Audio_SoundIsPlaying(sound)) << sound;
    }
}

} // namespace sequence_evaluate_audio_test
