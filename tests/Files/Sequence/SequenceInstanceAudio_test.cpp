// The sounds behind a sequence instance's audio tracks over a running audio library: one emitter per
// keyed place, the sounds stopped, paused and resumed with the instance, and the emitters freed when
// the instance is destroyed or collected.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Value/GC.h"
#include "support/AudioInterfaceFixture.h"
#include "support/SequenceTracks.h"

namespace sequence_instance_audio_test {

// Checks how a sequence instance's audio map ties keyed sounds to emitters and to playing sounds.
// A test makes a sequence with an audio track, lets the build fill the instance's map with
// emitters, then starts a looping sound on each of them and writes its id back into the map entry.
// Stop, pause, play, destroy and collection are then judged by asking the audio library about
// those sound and emitter ids. The build has to come before the sounds are started, because the
// emitters are read from the map.
class SequenceAudioTest : public AudioInterfaceTest {
protected:
    // The base fixture comes first because the sound is added through it, and the sound is added
    // before Start. Emptying the sequence tables keeps sequences of an earlier test out of this
    // one.
    void SetUp() override {
        AudioInterfaceTest::SetUp();
        Sequence_Shutdown();
        m_sound = AddSound("snd_key", 0, 0);
        Start();
    }
    // The reverse of the set-up: the sequence tables are emptied while the base fixture's audio is
    // still up, so instances left by a test can still give back their sounds and emitters.
    void TearDown() override {
        Sequence_Shutdown();
        AudioInterfaceTest::TearDown();
    }

    // A sequence whose audio track keys the sound at two places, and keys nothing and a missing sound
    // at two more; an instance playing it.
    CSequenceInstance* PlayingInstance() {
        CSequence* sequence = Sequence_Add();
        auto* track = static_cast<CSequenceAudioTrack*>(SequenceTrack_Create(TRACK_AUDIO));
        // Two channels at frames 0 and 10 make four places. The key of -1 names nothing and
        // m_sound + 50 names a sound that was not added, so two places should get an emitter.
        AddChannelKeyframe(track->Keys(), 0.0f, {AudioKey(m_sound), AudioKey(-1)});
        AddChannelKeyframe(track->Keys(), 10.0f, {AudioKey(m_sound), AudioKey(m_sound + 50)});
        sequence->InsertTrack(track);
        CSequenceInstance* instance = SequenceInstance_Create();
        // The instance refers to its sequence by table index, not by pointer, which is why the
        // tests look it up again with Sequence_Get before a build.
        instance->m_sequenceIndex = sequence->m_index;
        return instance;
    }

    // Starts the sound on each entry's emitter, as playback does; the sound ids.
    std::vector<int32_t> StartSounds(CSequenceInstance* instance) {
        std::vector<int32_t> sounds;
        KeyListHashMap<SequenceAudioEntry>* map = instance->m_pAudioMap;
        for (int32_t i = 0; i < map->m_capacity; ++i) {
            if (!map->Occupied(i)) continue;
            SoundPlayRequest request;
            request.Init();
            request.kind = 2;
            request.sound = m_sound;
            request.loop = true;
            request.emitter = map->At(i).value.emitterId;
            // The id is stored in the map entry because the stop and pause calls receive nothing
            // but the instance and must find the sound through its map.
            map->At(i).value.soundId = Audio_SoundPlay(request);
            sounds.push_back(map->At(i).value.soundId);
        }
        return sounds;
    }

    static std::vector<int32_t> Emitters(CSequenceInstance* instance) {
        std::vector<int32_t> emitters;
        KeyListHashMap<SequenceAudioEntry>* map = instance->m_pAudioMap;
        for (int32_t i = 0; i < map->m_capacity; ++i)
            if (map->Occupied(i)) emitters.push_back(map->At(i).value.emitterId);
        return emitters;
    }

    int32_t m_sound = -1;
};

TEST_F(SequenceAudioTest, EachKeyedPlaceGetsOneEmitterOnce) {
    CSequenceInstance* instance = PlayingInstance();
    SequenceInstance_BuildAudioEmitters(instance, Sequence_Get(instance->m_sequenceIndex)->m_pFirstTrack);
    std::vector<int32_t> emitters = Emitters(instance);
    // An assert rather than an expect, since the lines below index both elements.
    ASSERT_EQ(emitters.size(), 2u);
    for (int32_t emitter : emitters) EXPECT_TRUE(Audio_EmitterExists(emitter)) << emitter;
    EXPECT_NE(emitters[0], emitters[1]);
    // A second build finds every place made.
    SequenceInstance_BuildAudioEmitters(instance, Sequence_Get(instance->m_sequenceIndex)->m_pFirstTrack);
    // Both lists follow the map's slot order, so equality means the same emitter ids in the same
    // slots, with none added or replaced.
    EXPECT_EQ(Emitters(instance), emitters);
    EXPECT_EQ(SequencePath_Depth(), 0);
}

TEST_F(SequenceAudioTest, StoppingTheAudioFreesTheEmittersAndAFinishStopsOnlyTheSounds) {
    CSequenceInstance* instance = PlayingInstance();
    SequenceInstance_BuildAudioEmitters(instance, Sequence_Get(instance->m_sequenceIndex)->m_pFirstTrack);
    std::vector<int32_t> sounds = StartSounds(instance);
    for (int32_t sound : sounds) ASSERT_TRUE(Audio_SoundIsPlaying(sound));

    // A finish silences the sounds but keeps the emitters, so the same entries can be played again
    // below without another build.
    SequenceInstance_StopFinishedAudio(instance);
    for (int32_t sound : sounds) EXPECT_FALSE(Audio_SoundIsPlaying(sound));
    const std::vector<int32_t> emitters = Emitters(instance);
    for (int32_t emitter : emitters) EXPECT_TRUE(Audio_EmitterExists(emitter));

    sounds = StartSounds(instance);
    SequenceInstance_StopAudio(instance);
    for (int32_t sound : sounds) EXPECT_FALSE(Audio_SoundIsPlaying(sound));
    for (int32_t emitter : emitters) EXPECT_FALSE(Audio_EmitterExists(emitter));
    // The two entries stay in the map after a full stop; their emitter ids are reset to -1 so that
    // no entry names a freed emitter.
    EXPECT_EQ(Emitters(instance), std::vector<int32_t>(2, -1));
}

TEST_F(SequenceAudioTest, PausingPausesTheSoundsOnceAndPlayingResumesThem) {
    CSequenceInstance* instance = PlayingInstance();
    SequenceInstance_BuildAudioEmitters(instance, Sequence_Get(instance->m_sequenceIndex)->m_pFirstTrack);
    const std::vector<int32_t> sounds = StartSounds(instance);
    SequenceInstance_Play(instance); // not paused: nothing
    EXPECT_FALSE(instance->m_paused);
    SequenceInstance_Pause(instance);
    // The second pause must leave the sounds paused once: the single play below has to be enough
    // to resume them.
    SequenceInstance_Pause(instance);
    EXPECT_TRUE(instance->m_paused);
    for (int32_t sound : sounds) EXPECT_TRUE(Audio_SoundIsPaused(sound));
    SequenceInstance_Play(instance);
    EXPECT_FALSE(instance->m_paused);
    for (int32_t sound : sounds) {
        EXPECT_FALSE(Audio_SoundIsPaused(sound));
        EXPECT_TRUE(Audio_SoundIsPlaying(sound));
    }
}

TEST_F(SequenceAudioTest, DestroyingOrCollectingAnInstanceStopsItsSounds) {
    CSequenceInstance* destroyed = PlayingInstance();
    SequenceInstance_BuildAudioEmitters(destroyed, Sequence_Get(destroyed->m_sequenceIndex)->m_pFirstTrack);
    const std::vector<int32_t> destroyedSounds = StartSounds(destroyed);
    const std::vector<int32_t> destroyedEmitters = Emitters(destroyed);
    // The slot and the ids are saved beforehand because the instance must not be read once it is
    // destroyed.
    const int32_t slot = destroyed->m_index;
    SequenceInstance_Destroy(destroyed);
    EXPECT_EQ(SequenceInstance_Get(slot), nullptr);
    for (int32_t sound : destroyedSounds) EXPECT_FALSE(Audio_SoundIsPlaying(sound));
    for (int32_t emitter : destroyedEmitters) EXPECT_FALSE(Audio_EmitterExists(emitter));

    // An instance the table never held: only the collector lets it go.
    auto* collected = new CSequenceInstance();
    collected->m_sequenceIndex = Sequence_FindIndex(nullptr); // none: it plays nothing now
    std::vector<uint64_t> place{1, 2};
    // The path points into the vector's storage, so the vector has to stay alive while the path is
    // in use.
    KeyList path{2, place.data()};
    const int32_t emitter = Audio_EmitterCreate();
    collected->m_pAudioMap->Insert(path, {-1, 1, emitter});
    const std::vector<int32_t> sounds = StartSounds(collected);
    ASSERT_TRUE(Audio_SoundIsPlaying(sounds[0]));
    // Drops the test's pointer before the collection. From here the checks rely on the saved sound
    // and emitter ids.
    collected = nullptr;
    GC_CollectAll();
    EXPECT_FALSE(Audio_SoundIsPlaying(sounds[0]));
    EXPECT_FALSE(Audio_EmitterExists(emitter));
}

} // namespace sequence_instance_audio_test
