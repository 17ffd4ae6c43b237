// The primitive builtins' cost over the renderer's own shape calls: draw_rectangle and draw_vertex
// called through their registered builtin entries (argument values read by the typed accessors) into
// the vertex batch, beside GR_Draw_Rectangle and GR_Draw_Vertex called directly with the same
// numbers, in the same run. The batch flushes into a draw that does nothing. Reported per call
// (items = calls); the builtin forms should stay within 1.3x of the direct ones.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Value/RValue.h"
#include "Files/Function/Function_Primitive.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLStates.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Graphics/GR_Primitive.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "support/NullBatch.h"

namespace {

constexpr int kCalls = 50000;
// Vertices of one primitive: the most a primitive records.
constexpr int kVerticesPerPrimitive = kPrimitiveMaxVertices - 1;

void End(benchmark::State& state, const NullBatch& batch, int64_t verticesPerIteration) {
    batch.Check(state, static_cast<int64_t>(state.iterations()) * verticesPerIteration);
    state.SetItemsProcessed(state.iterations() * kCalls);
}

// The builtin's registered routine, registering the group first when the table lacks it.
BuiltinFunction Routine(const char* name) {
    int32_t id = -1;
    if (!Code_Function_Find(name, &id)) Function_Primitive_Register();
    return Code_Function_Find(name, &id) ? g_BuiltinFunctionTable.m_entries[id].m_function : nullptr;
}

// The numbers of call i, the same for both forms: a ring of kRing calls, small enough that the
// argument values of the builtin form stay in the cache as a caller's stack does.
constexpr int kRing = 64;
float X(int i) {
    return static_cast<float>((i % kRing) * 9);
}
float Y(int i) {
    return static_cast<float>((i % kRing) * 7);
}

// The argument values of the ring's calls, count per call, made before the timing.
std::vector<RValue> RingArgs(int count) {
    std::vector<RValue> args(size_t(kRing) * size_t(count));
    for (int i = 0; i < kRing; ++i) {
        const float values[5] = {X(i), Y(i), X(i) + 15.0f, Y(i) + 15.0f, 0.0f};
        for (int k = 0; k < count; ++k)
            RValue_SetReal(&args[size_t(i) * size_t(count) + size_t(k)], values[k]);
    }
    return args;
}

void BM_Builtin_DrawRectangle(benchmark::State& state) {
    const BuiltinFunction draw = Routine("draw_rectangle");
    if (draw == nullptr) return state.SkipWithError("draw_rectangle is not registered");
    const NullBatch batch;
    std::vector<RValue> args = RingArgs(5);
    RValue result;
    RValue_SetUndefined(&result);
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) draw(result, nullptr, nullptr, 5, &args[size_t(i % kRing) * 5]);
        Graphics::FlushBatch();
    }
    End(state, batch, int64_t(kCalls) * 6);
}
BENCHMARK(BM_Builtin_DrawRectangle)->Unit(benchmark::kMillisecond);

void BM_Direct_GR_Draw_Rectangle(benchmark::State& state) {
    const NullBatch batch;
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) GR_Draw_Rectangle(false, X(i), Y(i), X(i) + 15.0f, Y(i) + 15.0f);
        Graphics::FlushBatch();
    }
    End(state, batch, int64_t(kCalls) * 6);
}
BENCHMARK(BM_Direct_GR_Draw_Rectangle)->Unit(benchmark::kMillisecond);

// Point lists of 1,000 vertices each.
void BM_Builtin_DrawVertex(benchmark::State& state) {
    const BuiltinFunction vertex = Routine("draw_vertex");
    if (vertex == nullptr) return state.SkipWithError("draw_vertex is not registered");
    const NullBatch batch;
    std::vector<RValue> args = RingArgs(2);
    RValue result;
    RValue_SetUndefined(&result);
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            if (i % kVerticesPerPrimitive == 0) GR_Draw_PrimitiveBegin(1, -1);
            vertex(result, nullptr, nullptr, 2, &args[size_t(i % kRing) * 2]);
            if (i % kVerticesPerPrimitive == kVerticesPerPrimitive - 1 || i == kCalls - 1)
                GR_Draw_PrimitiveEnd();
        }
        Graphics::FlushBatch();
    }
    End(state, batch, kCalls);
}
BENCHMARK(BM_Builtin_DrawVertex)->Unit(benchmark::kMillisecond);

void BM_Direct_GR_Draw_Vertex(benchmark::State& state) {
    const NullBatch batch;
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            if (i % kVerticesPerPrimitive == 0) GR_Draw_PrimitiveBegin(1, -1);
            GR_Draw_Vertex(X(i), Y(i));
            if (i % kVerticesPerPrimitive == kVerticesPerPrimitive - 1 || i == kCalls - 1)
                GR_Draw_PrimitiveEnd();
        }
        Graphics::FlushBatch();
    }
    End(state, batch, kCalls);
}
BENCHMARK(BM_Direct_GR_Draw_Vertex)->Unit(benchmark::kMillisecond);

} // namespace
