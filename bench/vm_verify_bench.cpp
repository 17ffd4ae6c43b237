// The cost of the load-time stack check: a game whose code entry holds about 1 MB of bytecode (blocks
// of arithmetic on a local, comparisons and forward branches) is loaded by qxvm's loader with the
// check and without it, and the check alone is timed over the same words.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/GameImage.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Function/Function_Builtins.h"
#include "Files/Run/Run_Startup.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "qxgame/QxGame.h"
#include "qxvm/QxVm.h"
#include "support/BenchMain.h"

namespace {

const BenchSetUp kBuiltins([] {
    InitMVLFunctions();
    Variable_BuiltIn_Init();
    Variable_Global_Init();
});

// About 1 MB of code (925,204 bytes): 15,420 blocks of 15 words.
const std::string& BigSource() {
    static const std::string source = [] {
        std::string s = ".code main locals=1\n";
        for (int k = 0; k < 15420; ++k) {
            const std::string end = "e" + std::to_string(k);
            s += " push.i.e 1\n conv.i.v\n push.i.e 2\n conv.i.v\n add.v.v\n pop.v.v local.$x$\n"
                 " push.v local.$x$\n push.i.e 3\n conv.i.v\n set.v.v lt\n bf " +
                 end + "\n push.i.e 5\n popz.i\n" + end + ":\n";
        }
        return s + " exit.i\n";
    }();
    return source;
}

// A game's shape: 3,000 small code entries (about 20 instructions each, one branch).
const std::string& ManyEntriesSource() {
    static const std::string source = [] {
        std::string s;
        for (int k = 0; k < 3000; ++k) {
            s += ".code entry" + std::to_string(k) + " locals=1\n";
            s += " push.i.e 1\n conv.i.v\n push.i.e 2\n conv.i.v\n add.v.v\n pop.v.v local.$x$\n"
                 " push.v local.$x$\n push.i.e 3\n conv.i.v\n set.v.v lt\n bf e\n"
                 " push.v local.$x$\n push.i.e 4\n conv.i.v\n mul.v.v\n pop.v.v local.$x$\n"
                 "e:\n push.v local.$x$\n ret.v\n";
        }
        return s;
    }();
    return source;
}

const qxgame::Image& Assembled(const std::string& source) {
    static std::vector<std::pair<const std::string*, qxgame::Image>> made;
    for (const auto& [key, image] : made) {
        if (key == &source) return image;
    }
    qxgame::Image image;
    std::string error;
    qxgame::Assemble(source, &image, &error);
    made.emplace_back(&source, image);
    return made.back().second;
}

void LoadMany(benchmark::State& state, bool check) {
    const qxgame::Image& image = Assembled(ManyEntriesSource());
    if (image.game.empty()) {
        state.SkipWithError("the game does not assemble");
        return;
    }
    Code_SetLoadStackCheck(check);
    for (auto _ : state) {
        std::vector<uint8_t> copy = image.game;
        std::string error;
        if (!qxvm::Load(copy.data(), uint32_t(copy.size()), nullptr, 0, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        qxvm::Unload();
    }
    Code_SetLoadStackCheck(true);
}

void BM_LoadThreeThousandEntriesWithTheCheck(benchmark::State& state) {
    LoadMany(state, true);
}
BENCHMARK(BM_LoadThreeThousandEntriesWithTheCheck)->Unit(benchmark::kMillisecond);

void BM_LoadThreeThousandEntriesWithoutTheCheck(benchmark::State& state) {
    LoadMany(state, false);
}
BENCHMARK(BM_LoadThreeThousandEntriesWithoutTheCheck)->Unit(benchmark::kMillisecond);

const qxgame::Image& BigImage() {
    static const qxgame::Image image = [] {
        qxgame::Image made;
        std::string error;
        qxgame::Assemble(BigSource(), &made, &error);
        return made;
    }();
    return image;
}

void LoadBig(benchmark::State& state, bool check) {
    const qxgame::Image& image = BigImage();
    if (image.game.empty()) {
        state.SkipWithError("the game does not assemble");
        return;
    }
    Code_SetLoadStackCheck(check);
    for (auto _ : state) {
        std::vector<uint8_t> copy = image.game; // the loader writes into its image
        std::string error;
        if (!qxvm::Load(copy.data(), uint32_t(copy.size()), nullptr, 0, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        int32_t length = 0;
        GameData_GetCodeBytecode(0, &length);
        state.counters["code_bytes"] = double(length);
        qxvm::Unload();
    }
    Code_SetLoadStackCheck(true);
}

void BM_LoadOneMegabyteWithTheCheck(benchmark::State& state) {
    LoadBig(state, true);
}
BENCHMARK(BM_LoadOneMegabyteWithTheCheck)->Unit(benchmark::kMillisecond);

void BM_LoadOneMegabyteWithoutTheCheck(benchmark::State& state) {
    LoadBig(state, false);
}
BENCHMARK(BM_LoadOneMegabyteWithoutTheCheck)->Unit(benchmark::kMillisecond);

// The check alone over the loaded (bound) words.
void BM_CheckOneMegabyte(benchmark::State& state) {
    std::vector<uint8_t> copy = BigImage().game;
    std::string error;
    Code_SetLoadStackCheck(false);
    if (!qxvm::Load(copy.data(), uint32_t(copy.size()), nullptr, 0, &error)) {
        Code_SetLoadStackCheck(true);
        state.SkipWithError(error.c_str());
        return;
    }
    Code_SetLoadStackCheck(true);
    int32_t length = 0;
    uint32_t* code = GameData_GetCodeBytecode(0, &length);
    const std::vector<uint32_t> words(code, code + length / 4);
    std::vector<uint32_t> mutable_words(words.size());
    for (auto _ : state) {
        // The check may mark words, so each pass gets the loaded words afresh; the copy is the
        // benchmark's own work, not the check's (the load checks its words where they lie).
        state.PauseTiming();
        std::copy(words.begin(), words.end(), mutable_words.begin());
        state.ResumeTiming();
        const int32_t start = 0;
        VMStackProof proof;
        if (!VM_VerifyStack(mutable_words.data(), length, &start, 1, -1, &proof)) {
            state.SkipWithError(proof.message);
            break;
        }
        benchmark::DoNotOptimize(proof.maxDepth);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * length);
    qxvm::Unload();
}
BENCHMARK(BM_CheckOneMegabyte)->Unit(benchmark::kMillisecond);

} // namespace
