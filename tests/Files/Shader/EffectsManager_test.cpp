// Effect objects and the manager's room-side work: which values hold an effect, the room start and
// end notifications sent to the effects of a room's layers, the clearing of layer effects at game
// end, effect ids, and the collector reaching an effect's implementation through it.
#include "Files/Shader/EffectsManager.h"

#include <climits>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Room/Room.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Live.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/GC.h"
#include "Files/Value/JS_Object.h"
#include "support/InstanceWorld.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace {

std::vector<QxObjectBase*> s_calls;

void RecordCall(RValue& /*result*/, CInstance* self, CInstance* /*other*/, int32_t /*argc*/, RValue* /*args*/) {
    s_calls.push_back(reinterpret_cast<QxObjectBase*>(self));
}

class EffectsManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_calls.clear();
        m_saved = g_EffectsManager;
    }
    void TearDown() override {
        const RValue undefined = Undefined();
        for (CLayer* layer : m_layers) layer->SetEffect(&undefined);
        for (EffectInstance* effect : m_effects) effect->Free(false);
        g_EffectsManager = m_saved;
        s_calls.clear();
    }

    // An effect whose implementation answers "room_start" and "room_end" by recording its self.
    EffectInstance* NewEffect(TestObject& impl) {
        impl.Get()->AddObject("step", JS_NewNativeFunction(RecordCall, 0, false), 7);
        impl.Get()->AddObject("room_start", JS_NewNativeFunction(RecordCall, 0, false), 7);
        impl.Get()->AddObject("room_end", JS_NewNativeFunction(RecordCall, 0, false), 7);
        EffectInstance* effect = g_EffectsManager.MakeInstance(impl.Get());
        m_effects.push_back(effect);
        return effect;
    }
    // A layer of the world's room holding the value as its effect, on the effect-layer list.
    CLayer* EffectLayer(CRoom* room, const char* name, QxObjectBase* effect, bool visible) {
        CLayer* layer = Layer_Create(room, 100, name, LayerKind_Room);
        RValue value = ObjectOf(effect);
        layer->SetEffect(&value);
        layer->m_visible = visible;
        room->AddEffectLayer(layer->m_id);
        m_layers.push_back(layer);
        return layer;
    }

    InstanceWorld m_world;
    // Implementations outlive the layers and effects that TearDown lets go.
    TestObject m_shown, m_hidden, m_plain;
    EffectsManager m_saved;
    std::vector<EffectInstance*> m_effects;
    std::vector<CLayer*> m_layers;
};

} // namespace

TEST_F(EffectsManagerTest, OnlyAnEffectObjectGivesItsImplementation) {
    TestObject impl, plain, method(OBJECT_KIND_METHOD);
    EffectInstance* effect = g_EffectsManager.MakeInstance(impl.Get());
    EffectInstance* empty = g_EffectsManager.MakeInstance(nullptr);
    m_effects = {effect, empty};
    const struct {
        RValue value;
        bool isEffect;
        QxObjectBase* impl;
    } cases[] = {
        {Undefined(), false, nullptr},
        {Real(22.0), false, nullptr},
        {ObjectOf(nullptr), false, nullptr},
        {plain.Value(), false, nullptr},
        {method.Value(), false, nullptr},
        {ObjectOf(effect), true, impl.Get()},
        {ObjectOf(empty), true, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Effect_IsInstanceValue(&c.value), c.isEffect);
        EXPECT_EQ(Effect_GetInstance(&c.value), c.impl);
    }
    EXPECT_EQ(Effect_GetInstance(nullptr), nullptr);
    EXPECT_EQ(effect->m_objectKind, OBJECT_KIND_EFFECT_INSTANCE);
    EXPECT_EQ(effect->m_lastStepFrame, -1);
    EXPECT_EQ(g_ObjectTable.m_pObjects[effect->m_tableIndex], effect);
}

TEST_F(EffectsManagerTest, EffectIdsCountUpAndWrapToZero) {
    g_EffectsManager.m_lastInstanceId = INT32_MAX - 1;
    EffectInstance* a = g_EffectsManager.MakeInstance(nullptr);
    EffectInstance* b = g_EffectsManager.MakeInstance(nullptr);
    EffectInstance* c = g_EffectsManager.MakeInstance(nullptr);
    m_effects = {a, b, c};
    EXPECT_EQ(a->m_id, INT32_MAX);
    EXPECT_EQ(b->m_id, 0);
    EXPECT_EQ(c->m_id, 1);
}

TEST_F(EffectsManagerTest, RoomEventsReachTheEffectsOfTheListedLayers) {
    CRoom* room = &m_world.m_room;
    EffectLayer(room, "shown", NewEffect(m_shown), true);
    EffectLayer(room, "hidden", NewEffect(m_hidden), false);
    // A struct that is not an effect object is never called, even with the method.
    m_plain.Get()->AddObject("room_start", JS_NewNativeFunction(RecordCall, 0, false), 7);
    EffectLayer(room, "plain", m_plain.Get(), true);
    room->AddEffectLayer(987654); // a layer that is gone

    Effect_BroadcastRoomEvent("room_start", room, false);
    EXPECT_EQ(s_calls, (std::vector<QxObjectBase*>{m_shown.Get(), m_hidden.Get()}));
    s_calls.clear();
    Effect_BroadcastRoomEvent("room_end", nullptr, true); // the current room, visible layers only
    EXPECT_EQ(s_calls, (std::vector<QxObjectBase*>{m_shown.Get()}));
    s_calls.clear();
    Effect_BroadcastRoomEvent("layer_begin", room, false); // no such method
    EXPECT_TRUE(s_calls.empty());
}

// Each frame: a shared effect steps once, a hidden layer's or a disabled layer's effect not at all,
// and a script's switch counts from the next step on.
TEST_F(EffectsManagerTest, EachEffectStepsOncePerFrameOnItsEnabledVisibleLayers) {
    CRoom* room = &m_world.m_room;
    EffectInstance* shared = NewEffect(m_shown);
    EffectLayer(room, "first", shared, true);
    EffectLayer(room, "second", shared, true);
    EffectInstance* hiddenEffect = NewEffect(m_hidden);
    EffectLayer(room, "hidden", hiddenEffect, false);
    CLayer* switched = EffectLayer(room, "switched", NewEffect(m_plain), true);
    room->AddEffectLayer(987654);
    g_EffectsManager.m_frameCounter = 40;

    switched->m_effectToBeEnabled = false;
    g_EffectsManager.StepAll(room);
    EXPECT_EQ(s_calls, (std::vector<QxObjectBase*>{m_shown.Get()}));
    EXPECT_FALSE(switched->m_effectEnabled);
    EXPECT_EQ(shared->m_lastStepFrame, 40);
    EXPECT_EQ(hiddenEffect->m_lastStepFrame, -1);
    EXPECT_EQ(g_EffectsManager.m_frameCounter, 41);

    s_calls.clear();
    switched->m_effectToBeEnabled = true;
    g_EffectsManager.StepAll(nullptr); // the current room
    EXPECT_EQ(s_calls, (std::vector<QxObjectBase*>{m_shown.Get(), m_plain.Get()}));
    EXPECT_TRUE(switched->m_effectEnabled);

    // The counter wraps instead of overflowing; a room-less step changes nothing.
    g_EffectsManager.m_frameCounter = INT32_MAX;
    g_EffectsManager.StepAll(room);
    EXPECT_EQ(g_EffectsManager.m_frameCounter, 0);
    CurrentRoom = nullptr;
    g_EffectsManager.StepAll(nullptr);
    EXPECT_EQ(g_EffectsManager.m_frameCounter, 0);
    CurrentRoom = room;
}

TEST_F(EffectsManagerTest, ShutdownClearsLayerEffectsAndLetsInitRunAgain) {
    CLayer* layer = EffectLayer(&m_world.m_room, "effect_glow", NewEffect(m_shown), true);
    g_EffectsManager.m_initialised = false;
    g_EffectsManager.Init();
    EXPECT_TRUE(g_EffectsManager.m_initialised);
    g_EffectsManager.Shutdown();
    EXPECT_FALSE(g_EffectsManager.m_initialised);
    EXPECT_EQ(layer->m_effect.kind, VALUE_UNDEFINED);
    EXPECT_EQ(m_world.m_room.m_effectLayerCount, 0);
    Effect_BroadcastRoomEvent("room_end", nullptr, false);
    EXPECT_TRUE(s_calls.empty());
}

TEST_F(EffectsManagerTest, TraversingAnEffectQueuesItsImplementation) {
    TestObject impl;
    EffectInstance* effect = g_EffectsManager.MakeInstance(impl.Get());
    m_effects = {effect};
    const int32_t savedLimit = g_GCMarkingLimit;
    g_GCMarkingLimit = 5;
    std::vector<uint32_t> bitmap(size_t(g_ObjectTable.m_capacity + 31) / 32, 0);
    ASSERT_TRUE(effect->Mark(bitmap.data(), g_ObjectTable.m_capacity, true));
    bool queued = false;
    for (int32_t k = 0; k < GC_MarkQueueCount(); ++k) queued |= GC_MarkQueueEntry(k, nullptr) == impl.Get();
    GC_MarkQueueClear();
    g_GCMarkingLimit = savedLimit;
    EXPECT_TRUE(queued);
    // Once the implementation's weak references are let go, the effect holds none.
    effect->ReleaseWeakRefs();
    const RValue value = ObjectOf(effect);
    EXPECT_EQ(Effect_GetInstance(&value), nullptr);
}
