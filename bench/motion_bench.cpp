// The per-instance work at the start and in the middle of every step: the animation step and the
// motion phase over a room of moving, animating instances (no events fire).
#include <benchmark/benchmark.h>

#include <vector>

#include "Files/Instance/Collision_Trees.h"
#include "Files/Instance/Instance.h"
#include "Files/Run/Run_Animation.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_Hooks.h"
#include "Files/Run/Run_Motion.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

void BM_Step_AnimateAndMove(benchmark::State& state) {
    const auto count = int32_t(state.range(0));
    const int32_t added = Sprite_AddEmpty();
    CSprite* sprite = Sprite_Get(added);
    sprite->m_frameCount = 1 << 30; // never wraps, so no Animation End is looked for
    const int32_t spriteIndex = added;
    CRoom room;
    CurrentRoom = &room;
    std::vector<CInstance*> instances;
    for (int32_t i = 0; i < count; ++i) {
        auto* instance = new CInstance(float(i), 0.0f, 100001 + i, -1, false);
        instance->m_instanceFlags = INSTANCE_FLAG_CREATED;
        instance->m_spriteIndex = spriteIndex;
        instance->m_imageSpeed = 0.5f;
        instance->SetHSpeed(1.0f);
        instance->m_friction = 0.001f;
        instance->m_gravity = 0.01f;
        room.AddInstance(instance);
        instances.push_back(instance);
    }
    for (auto _ : state) {
        for (CInstance* i = room.m_pActiveFirst; i != nullptr; i = i->m_pRoomNext)
            Instance_AdvanceAnimation(i);
        benchmark::DoNotOptimize(Run_MoveInstances(false));
        // The collision refresh would empty the queue here.
        CollisionList_Clear(&g_CollisionDirtyList);
    }
    Collision_ResetTrees();
    state.SetItemsProcessed(state.iterations() * count);
    CurrentRoom = nullptr;
    for (CInstance* i : instances) delete i;
    Sprite_FreeAll();
}
BENCHMARK(BM_Step_AnimateAndMove)->Arg(1000);

} // namespace
