// Calls of native extension functions: the native function table's call of a plain function with two
// reals, with a real and a text, with a text result, and the call by extension id that scripts make.
// The library is the plain fixture library of the extension tests. Items processed = calls.
#include <benchmark/benchmark.h>

#include "Files/Extension/Extension_Main.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Platform/PlatformPaths.h"
#include "support/BenchMain.h"

namespace {

constexpr int32_t kCalls = 1000;

int32_t Define(const char* name, int32_t a, int32_t b, bool text) {
    const int32_t kinds[2] = {a, b};
    const int32_t index = DLL_Define("libqxext_plain.so", name, DLL_CALL_PLAIN_0, 2, kinds, text);
    if (index < 0) abort();
    return index;
}

void CallLoop(benchmark::State& state, int32_t index, RValue* args) {
    RValue result;
    RValue_SetUndefined(&result);
    for (auto _ : state) {
        for (int32_t i = 0; i < kCalls; ++i) DLL_Call(nullptr, nullptr, index, 2, args, &result);
        benchmark::DoNotOptimize(result);
    }
    RValue_Destroy(&result);
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_DLLCallTwoReals(benchmark::State& state) {
    RValue args[2];
    RValue_SetReal(&args[0], 1.5);
    RValue_SetReal(&args[1], 2.5);
    CallLoop(state, Define("f_dd_r", 0, 0, false), args);
}
BENCHMARK(BM_DLLCallTwoReals);

void BM_DLLCallRealAndText(benchmark::State& state) {
    RValue args[2];
    RValue_SetReal(&args[0], 1.5);
    QxCreateString(&args[1], "some text");
    CallLoop(state, Define("f_ds_r", 0, 1, false), args);
    RValue_Destroy(&args[1]);
}
BENCHMARK(BM_DLLCallRealAndText);

void BM_DLLCallTextResult(benchmark::State& state) {
    RValue args[2];
    RValue_SetReal(&args[0], 1.5);
    RValue_SetReal(&args[1], 2.5);
    CallLoop(state, Define("f_dd_s", 0, 0, true), args);
}
BENCHMARK(BM_DLLCallTextResult);

} // namespace

// The extensions are found beside the game: the fixture library's folder.
const BenchSetUp kFixtureDirectory([] { Platform_SetGameDirectory(QX_EXTENSION_FIXTURE_DIR "/"); });
