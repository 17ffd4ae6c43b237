// Particle systems across a real room switch: a game of two rooms, loaded by the runner's own loader
// and stepped by its frame, whose first room's code makes a persistent and a non-persistent system on
// its layer "fx" and whose step goes to the next room. The next room's first instance looks at where
// the systems went, and the debug report counts them.
#include <gtest/gtest.h>

#include <string>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Particle/Particle_Emitter.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Type.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Live.h"
#include "Files/Room/Room_Main.h"
#include "Files/Value/RValue.h"
#include "support/AssembledGameFixture.h"
#include "support/BuiltinCall.h"
#include "support/CaptureStdout.h"
#include "support/GameAssembly.h"
#include "support/ValueMakers.h"

namespace particle_room_switch_test {

using gameasm::Call;
using gameasm::Code;
using gameasm::Discard;

// What the game's test builtins made and saw.
struct Seen {
    int32_t persistent = -1, gone = -1;
    int32_t firstRoomElement = -1; // the non-persistent system's element in the first room
    // A system made while the layer builtins aim at the second room's asset: its layer there, and the
    // layer its element went to in the running first room.
    int32_t elsewhere = -1;
    bool elsewhereOnDynamicZero = false;
    int32_t elsewhereLayersOfAsset = -1;
    bool checked = false;
    int32_t roomIndex = -1;
    bool fxFound = false;
    int32_t fxDepth = 0;
    bool onFx = false;
    int32_t elementSystem = -2;
    bool goneExists = true;
    bool firstRoomKept = false;
    int32_t firstRoomElementSystem = -2;
    bool firstRoomElementOnFx = false;
};
Seen g_seen;

void MakeSystems(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetUndefined(&result);
    CLayer* fx = Layer_FindByName(CurrentRoom, "fx");
    if (fx == nullptr) return;
    g_seen.persistent = ParticleSystem_Create(fx->m_id, true);
    g_seen.gone = ParticleSystem_Create(fx->m_id, false);
    ParticleEmitter_Create(g_seen.persistent);
    if (const ParticleSystem* s = ParticleSystem_Get(g_seen.gone)) g_seen.firstRoomElement = s->element;

    g_LayerTargetRoom = 1;
    CRoom* asset = Layer_GetTargetRoom();
    CLayer* assetLayer =
        asset != nullptr && asset != CurrentRoom ? Layer_FindByName(asset, "Instances") : nullptr;
    if (assetLayer != nullptr) {
        const int32_t elements = assetLayer->m_elementCount;
        g_seen.elsewhere = ParticleSystem_Create(assetLayer->m_id, true);
        g_seen.elsewhereLayersOfAsset = assetLayer->m_elementCount - elements;
    }
    g_LayerTargetRoom = -1;
    if (const ParticleSystem* s = ParticleSystem_Get(g_seen.elsewhere)) {
        CLayer* layer = nullptr;
        if (Layer_FindElementByID(CurrentRoom, s->element, &layer) != nullptr)
            g_seen.elsewhereOnDynamicZero = layer->m_dynamic && layer->m_depth == 0;
    }
}

void CheckSystems(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetUndefined(&result);
    g_seen.checked = true;
    g_seen.roomIndex = CurrentRoomIndex;
    CLayer* fx = Layer_FindByName(CurrentRoom, "fx");
    g_seen.fxFound = fx != nullptr;
    if (fx != nullptr) g_seen.fxDepth = fx->m_depth;
    if (const ParticleSystem* s = ParticleSystem_Get(g_seen.persistent)) {
        CLayer* layer = nullptr;
        if (auto* e =
                static_cast<CLayerParticleElement*>(Layer_FindElementByID(CurrentRoom, s->element, &layer))) {
            g_seen.onFx = layer == fx && fx != nullptr;
            g_seen.elementSystem = e->m_systemId;
        }
    }
    g_seen.goneExists = ParticleSystem_Exists(g_seen.gone);
    CRoom* first = LiveRoomTable_Get(0);
    g_seen.firstRoomKept = first != nullptr && first != CurrentRoom;
    if (g_seen.firstRoomKept) {
        CLayer* layer = nullptr;
        if (auto* e = static_cast<CLayerParticleElement*>(
                Layer_FindElementByID(first, g_seen.firstRoomElement, &layer))) {
            g_seen.firstRoomElementSystem = e->m_systemId;
            g_seen.firstRoomElementOnFx =
                layer != nullptr && layer->m_pName != nullptr && std::string(layer->m_pName) == "fx";
        }
    }
}

class ParticleRoomSwitchTest : public AssembledGameFixture {
protected:
    void SetUp() override {
        AssembledGameFixture::SetUp();
        ParticleTypes_Reset();
        g_seen = Seen{};
        g_LayerTargetRoom = -1;
        Function_Add("make_systems", MakeSystems, 0, false);
        Function_Add("check_systems", CheckSystems, 0, false);
    }
    void TearDown() override {
        ParticleTypes_Reset();
        AssembledGameFixture::TearDown();
    }
};

// The first room (persistent, so that its running copy stays) has "fx" at depth 50 and an instance
// that goes on at its first step; the second has only an instance that checks at its creation.
std::string TwoRoomGame() {
    return Code("RoomCreate", Discard(Call("make_systems"))) + Code("GoOn", Discard(Call("room_goto_next"))) +
           Code("Check", Discard(Call("check_systems"))) +
           ".object obj_goer\n.event 3 0 GoOn\n"
           ".object obj_checker\n.event 0 0 Check\n"
           ".room rm_first persistent code=RoomCreate\n"
           ".instance 0 0 0 100001\n"
           ".layer fx 1 3 50\n"
           ".layer Instances 2 2 100\n.layerelement instance 100001\n"
           ".room rm_second\n"
           ".instance 0 0 1 100002\n"
           ".layer Instances 3 2 100\n.layerelement instance 100002\n"
           ".rooms 0 1\n";
}

TEST_F(ParticleRoomSwitchTest, APersistentSystemFollowsItsLayerNameIntoTheNextRoom) {
    EXPECT_EQ(RunGame(TwoRoomGame(), 3), 0) << m_output;
    ASSERT_EQ(g_seen.persistent, 0);
    ASSERT_EQ(g_seen.gone, 1);
    ASSERT_NE(g_seen.firstRoomElement, -1);
    ASSERT_TRUE(g_seen.checked) << m_output;
    EXPECT_EQ(g_seen.roomIndex, 1);
    EXPECT_TRUE(g_seen.fxFound) << "the next room gets a layer of the name";
    EXPECT_EQ(g_seen.fxDepth, 50) << "made at the system's depth";
    EXPECT_TRUE(g_seen.onFx);
    EXPECT_EQ(g_seen.elementSystem, g_seen.persistent);
    EXPECT_FALSE(g_seen.goneExists);
    EXPECT_TRUE(g_seen.firstRoomKept);
    EXPECT_TRUE(g_seen.firstRoomElementOnFx) << "the first room's own element stays on its layer";
    EXPECT_EQ(g_seen.firstRoomElementSystem, -1) << "detached from the destroyed system";
    // Aimed at another room's layer, the system went into the running room at depth 0 instead.
    EXPECT_EQ(g_seen.elsewhere, 2);
    EXPECT_EQ(g_seen.elsewhereLayersOfAsset, 0);
    EXPECT_TRUE(g_seen.elsewhereOnDynamicZero);
    // The persistent system outlived the game's end with its emitter.
    ASSERT_TRUE(ParticleSystem_Exists(g_seen.persistent));
    EXPECT_EQ(ParticleSystem_Get(g_seen.persistent)->emitters.size(), 1u);
}

TEST_F(ParticleRoomSwitchTest, TheDebugReportCountsTypesSystemsAndLiveEmitters) {
    for (int32_t i = 0; i < 4; ++i) ParticleType_Create();
    ParticleType_Destroy(3);
    ParticleType_Destroy(0);
    const int32_t a = ParticleSystem_CreateForElement(-1, true, nullptr);
    const int32_t b = ParticleSystem_CreateForElement(-1, true, nullptr);
    ParticleSystem_CreateForElement(-1, true, nullptr);
    ParticleSystem_Destroy(b);
    ParticleEmitter_Create(a);
    ParticleEmitter_Create(a);
    ParticleEmitter_Destroy(a, 0);
    CaptureStdout capture;
    RValue result = CallBuiltin(F_DebugEvent, {Str("ResourceCounts")});
    RValue_Destroy(&result);
    const std::string printed = capture.Finish();
    for (const char* line : {"Particle Systems : 2 (Max Index 2 Allocated Size 3)\n",
                             "Particle Types : 2 (Max Index 2 Allocated Size 4)\n", "Particle Emitters: 1\n"})
        EXPECT_NE(printed.find(line), std::string::npos) << line << printed;
}

} // namespace particle_room_switch_test
