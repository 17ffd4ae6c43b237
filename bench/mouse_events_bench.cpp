// The step's mouse events over a room of instances whose object has Mouse Enter and Mouse Leave:
// every instance is tested once per step, and the pointer moves across them so that each step
// raises an Enter or a Leave on every one of them (the event bodies do not run).
#include <benchmark/benchmark.h>

#include "Files/Code/CCode.h"
#include "Files/IO/IO_Events.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Run/Run_Hooks.h"
#include "support/InstanceWorld.h"

namespace {

void BM_MouseEvents_EnterAndLeave(benchmark::State& state) {
    const auto count = int32_t(state.range(0));
    const bool savedExecution = g_bCodeExecution;
    g_bCodeExecution = false; // dispatch only
    IOEventCalls_InstallRuntime();
    {
        InstanceWorld world;
        CCode code(0, 0);
        CObject* hover = world.AddObject(0, "obj_hover");
        hover->SetEventCode(EVENT_TYPE_MOUSE, 10, &code);
        hover->SetEventCode(EVENT_TYPE_MOUSE, 11, &code);
        ObjectLists_Init();
        for (int32_t i = 0; i < count; ++i) {
            CInstance* instance = world.AddInstance(hover, 100001 + i, INSTANCE_FLAG_CREATED);
            instance->m_bboxLeft = instance->m_bboxTop = 10.0f;
            instance->m_bboxRight = instance->m_bboxBottom = 20.0f;
        }
        bool over = false;
        for (auto _ : state) {
            over = !over;
            g_MousePosX = g_MousePosY = over ? 15 : 50;
            IO_Update();
            IO_RunMouseEvents();
        }
        state.SetItemsProcessed(state.iterations() * count);
    }
    g_MousePosX = g_MousePosY = 0;
    g_bCodeExecution = savedExecution;
}
BENCHMARK(BM_MouseEvents_EnterAndLeave)->Arg(5000);

} // namespace
