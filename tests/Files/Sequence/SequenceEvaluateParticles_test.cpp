// Particle tracks played by the per-step evaluation: a key makes a system of its asset that neither
// updates nor draws by itself, takes the track's world matrix and is updated once per step; leaving
// the key destroys it, and a wrap of the head bursts the burst emitters again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Particle/Particle_Asset.h"
#include "Files/Particle/Particle_Emitter.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Type.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Evaluate.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Files/Value/JS_Object.h"
#include "Platform/Timing.h"
#include "qxgame/QxGame.h"
#include "support/GamePassesFixture.h"
#include "support/InstanceWorld.h"

namespace sequence_evaluate_particles_test {

class SequenceEvaluateParticlesTest : public GamePassesFixture {
protected:
    void SetUp() override {
        GamePassesFixture::SetUp();
        // The load makes the structs it needs with prototypes of its own, forgotten after it.
        JS_ForgetSharedPrototypes();
        Sequence_Shutdown();
        ParticleTypes_Reset();
        m_savedFps = GameSpeed_GetFPS();
        GameSpeed_SetFPS(60.0);
        // One burst emitter of five long-lived particles, bursting again whenever asked.
        qxgame::Image image;
        std::string error;
        ASSERT_TRUE(qxgame::Assemble(".project \"ps\"\n.psemitter b mode=1 number=5 interval=0:0:1 "
                                     "life=1000:1000 region=0:0:10:10\n.psystem s 0\n",
                                     &image, &error))
            << error;
        ASSERT_TRUE(Load(image.game));
        ASSERT_TRUE(PSEM_Load() && PSYS_Load());
        m_element.m_type = LayerElementKind_Sequence;
    }
    void TearDown() override {
        Sequence_Shutdown();
        ParticleSystems_DestroyAll();
        ParticleTypes_Reset();
        GameSpeed_SetFPS(m_savedFps);
        GamePassesFixture::TearDown();
        JS_ForgetSharedPrototypes();
    }

    // A loop of length 10 advancing 6 frames a step whose particle track keys asset 0 over the span.
    CSequenceInstance* Play(float keyFrame, float keyLength) {
        CSequence* sequence = Sequence_Add();
        sequence->m_length = 10.0f;
        sequence->m_playbackMode = SEQUENCE_PLAYBACK_LOOP;
        sequence->m_playbackSpeed = 6.0f;
        sequence->m_playbackSpeedType = PLAYBACK_SPEED_PER_GAME_FRAME;
        auto* track = static_cast<CSequenceParticleTrack*>(SequenceTrack_Create(TRACK_PARTICLE));
        KeyChannelMap<CParticleTrackKey*>* map = KeyChannelMap_Create<CParticleTrackKey*>();
        auto* key = new CParticleTrackKey();
        key->m_channel = 0;
        key->m_particleSystemIndex = 0;
        map->Insert(0, key);
        EXPECT_TRUE(KeyframeStore_AddKeyframe(track->Keys(), false, false, map, keyFrame, keyLength));
        sequence->InsertTrack(track);
        CSequenceInstance* instance = SequenceInstance_Create();
        instance->m_sequenceIndex = sequence->m_index;
        m_element.m_instanceIndex = instance->m_index;
        return instance;
    }
    void Step() { Sequence_UpdateElement(&g_SequenceManager, &m_element, false); }

    InstanceWorld m_world;
    CLayerSequenceElement m_element;
    double m_savedFps = 0.0;
};

TEST_F(SequenceEvaluateParticlesTest, AKeyMakesASystemTheSequenceDrivesAndAWrapBurstsAgain) {
    m_element.m_x = 30.0f;
    m_element.m_y = 40.0f;
    CSequenceInstance* instance = Play(0.0f, 10.0f);
    Step(); // head 6
    const int32_t id = instance->m_pEvalRoot->m_particleSystemID;
    const ParticleSystem* system = ParticleSystem_Get(id);
    ASSERT_NE(system, nullptr);
    EXPECT_FALSE(system->automatic_update);
    EXPECT_FALSE(system->automatic_draw);
    EXPECT_EQ(system->matrix[12], 30.0f);
    EXPECT_EQ(system->matrix[13], 40.0f);
    ASSERT_EQ(system->emitters.size(), 1u);
    EXPECT_EQ(ParticleSystem_CountParticles(id), 5);
    EXPECT_EQ(system->emitters[0]->particles[0].age, 1) << "updated once in the step";
    EXPECT_FALSE(instance->m_wrapped);
    Step(); // head 12 wraps to 2
    EXPECT_TRUE(instance->m_wrapped);
    EXPECT_EQ(instance->m_pEvalRoot->m_particleSystemID, id) << "the same system while the key lasts";
    EXPECT_EQ(ParticleSystem_CountParticles(id), 10);
    EXPECT_EQ(system->emitters[0]->particles[0].age, 2);
}

TEST_F(SequenceEvaluateParticlesTest, LeavingTheKeyDestroysTheSystem) {
    CSequenceInstance* instance = Play(0.0f, 7.0f);
    Step(); // head 6: inside the key
    const int32_t id = instance->m_pEvalRoot->m_particleSystemID;
    ASSERT_NE(ParticleSystem_Get(id), nullptr);
    Step(); // head 2 after the wrap: inside again, the same system
    EXPECT_EQ(instance->m_pEvalRoot->m_particleSystemID, id);
    Step(); // head 8: past the key
    EXPECT_EQ(ParticleSystem_Get(id), nullptr);
    EXPECT_EQ(instance->m_pEvalRoot->m_particleSystemID, -1);
}

TEST_F(SequenceEvaluateParticlesTest, TheShutdownDestroysTheSystemsOfEveryInstance) {
    CSequenceInstance* instance = Play(0.0f, 10.0f);
    Step();
    const int32_t id = instance->m_pEvalRoot->m_particleSystemID;
    ASSERT_NE(ParticleSystem_Get(id), nullptr);
    Sequence_Shutdown();
    EXPECT_EQ(ParticleSystem_Get(id), nullptr) << "the system went with its instance";
    EXPECT_EQ(instance->m_pParticleMap, nullptr) << "no id is kept of it";
}

} // namespace sequence_evaluate_particles_test
