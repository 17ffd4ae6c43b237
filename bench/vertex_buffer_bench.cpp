// Script vertex buffers, each beside its peer in the same run:
//   - the element writers called as builtins (the entries the table holds), three position-colour
//     vertices an iteration: the lean set that release mode binds, and the validating set; the peer is
//     a hand-written loop that converts the same arguments with QxGetFloat and QxGetUint32 into an
//     array, the floor of any writer that reads script values;
//   - vertex_submit of an unfrozen 16,000-vertex buffer into the batch, flushed into a draw that does
//     nothing (the batch's draw seam); the peer copies the same bytes with memcpy.
// Reported per vertex (items).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/RValue.h"
#include "Files/Function/Function_VertexBuffer.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "support/NullBatch.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"
#include "Files/Graphics/VertexBuffer.h"
#include "Files/Graphics_API/VertexFormat.h"
#include "support/BenchMain.h"

namespace {

constexpr int32_t kSubmitVertices = 16000;

int32_t s_format = 0;
int32_t s_buffer = -1;

const BenchSetUp kBuiltins([] {
    int32_t id = -1;
    if (!Code_Function_Find("vertex_begin", &id)) Function_VertexBuffer_Register();
    const int32_t types[] = {VERTEX_FLOAT2, VERTEX_COLOUR};
    const int32_t usages[] = {USAGE_POSITION, USAGE_COLOUR};
    s_format = VertexFormat_Create(types, usages, 2);
    s_buffer = VertexBuffer_Create(32768);
});

BuiltinFunction Builtin(const char* name) {
    int32_t id = -1;
    BuiltinFunction f = nullptr;
    const char* found = nullptr;
    int32_t argc = 0;
    if (Code_Function_Find(name, &id)) Function_Get(id, &found, &f, &argc);
    return f;
}

// The arguments of one vertex: the buffer and x, y for the position; the buffer, colour and alpha for
// the colour.
struct VertexArgs {
    RValue position[3];
    RValue colour[3];
};

std::vector<VertexArgs> ThreeVertices() {
    std::vector<VertexArgs> v(3);
    for (int32_t i = 0; i < 3; ++i) {
        RValue_SetRef(&v[i].position[0], REFTYPE_VERTEX_BUFFER, s_buffer);
        RValue_SetReal(&v[i].position[1], 10.0 * i);
        RValue_SetReal(&v[i].position[2], 20.0 * i);
        RValue_SetRef(&v[i].colour[0], REFTYPE_VERTEX_BUFFER, s_buffer);
        RValue_SetReal(&v[i].colour[1], double(0x00FF00 + i));
        RValue_SetReal(&v[i].colour[2], 1.0);
    }
    return v;
}

void Writers(benchmark::State& state, bool validating) {
    VertexBuffer_SelectFunctionSet(validating);
    const BuiltinFunction position = Builtin("vertex_position");
    const BuiltinFunction colour = Builtin("vertex_colour");
    const BuiltinFunction begin = Builtin("vertex_begin");
    std::vector<VertexArgs> args = ThreeVertices();
    RValue result;
    RValue_SetUndefined(&result);
    RValue beginArgs[2];
    RValue_SetRef(&beginArgs[0], REFTYPE_VERTEX_BUFFER, s_buffer);
    RValue_SetRef(&beginArgs[1], REFTYPE_VERTEX_FORMAT, s_format);
    begin(result, nullptr, nullptr, 2, beginArgs);
    VertexBuffer* vb = VertexBuffer_Get(s_buffer);
    for (auto _ : state) {
        for (VertexArgs& v : args) {
            position(result, nullptr, nullptr, 3, v.position);
            colour(result, nullptr, nullptr, 3, v.colour);
        }
        // The same room is filled again each round.
        vb->writePosition = 0;
        vb->vertexCount = 0;
    }
    benchmark::DoNotOptimize(vb->data);
    if (std::memcmp(vb->data + 24, "\0\0\xA0\x41", 4) != 0)
        state.SkipWithError("the writers stored no vertices");
    state.SetItemsProcessed(state.iterations() * 3);
    VertexBuffer_SelectFunctionSet(true);
}

void BM_VertexWriters_Lean(benchmark::State& state) {
    Writers(state, false);
}
BENCHMARK(BM_VertexWriters_Lean);

void BM_VertexWriters_Validating(benchmark::State& state) {
    Writers(state, true);
}
BENCHMARK(BM_VertexWriters_Validating);

// The peer: the same arguments converted into a plain array, no builtin call in between.
void BM_HandLoop_SameArguments(benchmark::State& state) {
    std::vector<VertexArgs> args = ThreeVertices();
    uint8_t out[3 * 12];
    for (auto _ : state) {
        uint8_t* p = out;
        for (VertexArgs& v : args) {
            const float xy[2] = {QxGetFloat(v.position, 1), QxGetFloat(v.position, 2)};
            std::memcpy(p, xy, 8);
            const uint32_t word =
                (QxGetUint32(v.colour, 1) & 0xFFFFFFu) | uint32_t(QxGetReal(v.colour, 2) * 255.0) << 24;
            std::memcpy(p + 8, &word, 4);
            p += 12;
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_HandLoop_SameArguments);

void BM_VertexSubmit_Unfrozen16000(benchmark::State& state) {
    const NullBatch batch;
    const int32_t index = VertexBuffer_Create(int64_t(kSubmitVertices) * 12);
    VertexBuffer* vb = VertexBuffer_Get(index);
    std::memset(vb->data, 0x3C, vb->capacity);
    vb->formatId = s_format;
    vb->writePosition = vb->capacity;
    vb->vertexCount = kSubmitVertices;
    for (auto _ : state) {
        VertexBuffer_Submit(index, PRIM_TRIANGLELIST, -1, 0, -1);
        Graphics::FlushBatch();
    }
    batch.Check(state, int64_t(state.iterations()) * kSubmitVertices, "not every vertex was drawn");
    state.SetItemsProcessed(state.iterations() * kSubmitVertices);
    state.SetBytesProcessed(state.iterations() * int64_t(vb->capacity));
    VertexBuffer_Delete(index);
}
BENCHMARK(BM_VertexSubmit_Unfrozen16000);

// The peer: the same bytes copied into a block the size of the batch's.
void BM_Memcpy_SameBytes(benchmark::State& state) {
    std::vector<uint8_t> source(size_t(kSubmitVertices) * 12, 0x3C);
    std::vector<uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSubmitVertices);
    state.SetBytesProcessed(state.iterations() * int64_t(source.size()));
}
BENCHMARK(BM_Memcpy_SameBytes);

} // namespace
