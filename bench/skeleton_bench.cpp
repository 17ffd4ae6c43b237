// The skeleton runtime's per-frame work beside a hand-written straight loop over flat arrays doing
// the same arithmetic in the same run:
// - 500 skeletons of 30 bones and 20 slots, each track 0 playing one animation mixed from another
//   (rotate and translate keys on every bone, linear), updated, applied and world-transformed;
// - the world vertices of a 200-vertex mesh weighted to two bones per vertex.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "SkeletonRuntime/SkeletonRuntime.h"

namespace {

constexpr int32_t kSkeletons = 500;
constexpr int32_t kBones = 30;
// Slot s hangs on bone s in SkeletonText, so this must not exceed kBones.
constexpr int32_t kSlots = 20;
constexpr int32_t kMeshVertices = 200;

// Key values of animation a (0 or 1) for bone b at key k: rotation, then x and y.
float KeyRotation(int32_t a, int32_t b, int32_t k) {
    // Key 1 has the opposite sign of keys 0 and 2, so a bone swings out and back: for a = 0, b = 3
    // the keys are 13, -13, 13. First and last match, so the rotation does not jump when the
    // animation loops.
    return static_cast<float>((a + 1) * 10 + b) * (k == 1 ? -1.0f : 1.0f);
}
float KeyX(int32_t a, int32_t b, int32_t k) {
    // For a = 1, b = 5 the keys are 3, 4, 5: x climbs through the animation and falls back to its
    // first value at the loop.
    return static_cast<float>(a + k + b % 3);
}
// The last key sets the length of the loop at 1 second, which FlatSkeletons::Frame repeats as the
// divisor of its fmod; change the two together.
const float kKeyTimes[3] = {0, 0.5f, 1};

// Builds the skeleton as JSON from the same constants and key functions that FlatSkeletons reads,
// so both benchmarks work on the same bones and keys. A change to the numbers here has to be made
// there too.
std::string SkeletonText() {
    std::string text = "{\"bones\": [{\"name\": \"b0\"}";
    // Holds one record at a time; snprintf would cut a record longer than 255 characters, which
    // would leave broken JSON.
    char item[256];
    // The bones form a binary tree, with (b - 1) / 2 as parent: b1 and b2 hang on b0, b5 on b2. A
    // parent comes before its children.
    for (int32_t b = 1; b < kBones; ++b) {
        std::snprintf(item, sizeof item, ", {\"name\": \"b%d\", \"parent\": \"b%d\", \"x\": 10, \"rotation\": 5}", b, (b - 1) / 2);
        text += item;
    }
    text += "], \"slots\": [";
    for (int32_t s = 0; s < kSlots; ++s) {
        std::snprintf(item, sizeof item, "%s{\"name\": \"s%d\", \"bone\": \"b%d\", \"attachment\": \"r\"}", s > 0 ? ", " : "", s, s);
        text += item;
    }
    text += "], \"skins\": [{\"name\": \"default\", \"attachments\": {";
    for (int32_t s = 0; s < kSlots; ++s) {
        std::snprintf(item, sizeof item, "%s\"s%d\": {\"r\": {\"width\": 4, \"height\": 4}}", s > 0 ? ", " : "", s);
        text += item;
    }
    // A mesh of kMeshVertices vertices on slot 0, two bones per vertex.
    text += ", \"s0\": {\"r\": {\"width\": 4, \"height\": 4}, \"m\": {\"type\": \"mesh\", \"path\": \"r\", \"uvs\": [";
    for (int32_t v = 0; v < kMeshVertices; ++v) text += v > 0 ? ", 0.5, 0.5" : "0.5, 0.5";
    text += "], \"triangles\": [0, 1, 2], \"vertices\": [";
    // Per vertex: the bone count, then bone, x, y and weight for each of the two. Vertex 8 gives
    // 2, then 8, 1, 1, 0.25, then 26, 2, 3, 0.75. The weights add up to 1.
    // BM_Skeleton_WeightedMesh_StraightLoop fills its arrays by the same formulas.
    for (int32_t v = 0; v < kMeshVertices; ++v) {
        std::snprintf(item, sizeof item, "%s2, %d, %d, 1, 0.25, %d, 2, %d, 0.75", v > 0 ? ", " : "", v % kBones, v % 7,
                      (v * 7) % kBones, v % 5);
        text += item;
    }
    // Closes, in order, the vertex list, the mesh, its slot, the attachments, the skin and the
    // list of skins.
    text += "]}}}}], \"animations\": {";
    for (int32_t a = 0; a < 2; ++a) {
        std::snprintf(item, sizeof item, "%s\"a%d\": {\"bones\": {", a > 0 ? ", " : "", a);
        text += item;
        for (int32_t b = 0; b < kBones; ++b) {
            std::snprintf(item, sizeof item, "%s\"b%d\": {\"rotate\": [", b > 0 ? ", " : "", b);
            text += item;
            for (int32_t k = 0; k < 3; ++k) {
                std::snprintf(item, sizeof item, "%s{\"time\": %g, \"value\": %g}", k > 0 ? ", " : "",
                              static_cast<double>(kKeyTimes[k]), static_cast<double>(KeyRotation(a, b, k)));
                text += item;
            }
            text += "], \"translate\": [";
            // The translate keys name no y; the flat peer stores 0 for it.
            for (int32_t k = 0; k < 3; ++k) {
                std::snprintf(item, sizeof item, "%s{\"time\": %g, \"x\": %g}", k > 0 ? ", " : "",
                              static_cast<double>(kKeyTimes[k]), static_cast<double>(KeyX(a, b, k)));
                text += item;
            }
            text += "]}";
        }
        text += "}}";
    }
    return text + "}}";
}

// Owns everything it creates through raw pointers and disposes of it in the destructor, so it must
// not be copied. Each object is made from the one before it: atlas, JSON reader, skeleton data,
// mix data, then the skeletons and their states.
struct Runtime {
    SkAtlas* atlas = nullptr;
    SkSkeletonJson* json = nullptr;
    SkSkeletonData* data = nullptr;
    SkAnimationStateData* stateData = nullptr;
    std::vector<SkSkeleton*> skeletons;
    std::vector<SkAnimationState*> states;

    Runtime() {
        // One 64 x 64 page with a single region r, the name that the slots' attachments and the
        // mesh's path refer to.
        const std::string atlasText = "p.png\nsize: 64, 64\nr\n  bounds: 0, 0, 4, 4\n";
        atlas = SkAtlas_create(atlasText.data(), static_cast<int32_t>(atlasText.size()), "", nullptr);
        json = SkSkeletonJson_create(atlas);
        const std::string text = SkeletonText();
        data = SkSkeletonJson_readSkeletonData(json, text.data(), static_cast<int32_t>(text.size()));
        // Without data nothing below can be built, so the reader's error is printed and the run
        // ends instead of timing nothing.
        if (data == nullptr) {
            std::fprintf(stderr, "skeleton_bench: %s\n", json->error);
            std::abort();
        }
        stateData = SkAnimationStateData_create(data);
        // A mix that lasts the whole run: every frame poses both animations.
        SkAnimationStateData_setMix(stateData, data->animations[1], data->animations[0], 1e9f);
        // Animation 1 is set first and animation 0 after it on the same track, which makes 1 the
        // one mixed from. The update between them moves animation 1 on by 0 to 0.49 seconds, so
        // neighbouring skeletons stand at different times: number 73 gets 0.23.
        for (int32_t i = 0; i < kSkeletons; ++i) {
            skeletons.push_back(SkSkeleton_create(data));
            SkAnimationState* state = SkAnimationState_create(stateData);
            SkAnimationState_setAnimation(state, 0, data->animations[1], true);
            SkAnimationState_update(state, 0.01f * static_cast<float>(i % 50));
            SkAnimationState_setAnimation(state, 0, data->animations[0], true);
            states.push_back(state);
        }
    }
    // Goes in reverse order of creation: states and skeletons refer to the shared data, so they
    // are disposed of before it.
    ~Runtime() {
        for (SkAnimationState* state : states) SkAnimationState_dispose(state);
        for (SkSkeleton* skeleton : skeletons) SkSkeleton_dispose(skeleton);
        SkAnimationStateData_dispose(stateData);
        SkSkeletonData_dispose(data);
        SkSkeletonJson_dispose(json);
        SkAtlas_dispose(atlas);
    }
};

void BM_Skeleton_MixApplyWorld_Runtime(benchmark::State& state) {
    Runtime runtime;
    for (auto _ : state) {
        for (int32_t i = 0; i < kSkeletons; ++i) {
            // The order matters: update moves the track times on, apply writes the mixed pose into
            // the bones, and the world transforms are computed from that pose. Swapped, a step
            // would work on the previous frame's values.
            SkAnimationState_update(runtime.states[i], 1.0f / 60);
            SkAnimationState_apply(runtime.states[i], runtime.skeletons[i]);
            SkSkeleton_updateWorldTransform(runtime.skeletons[i]);
        }
        benchmark::DoNotOptimize(runtime.skeletons[0]->bones[kBones - 1]->worldX);
    }
    // An item is one skeleton for one frame, as in the straight loop, so the two rates compare
    // directly.
    state.SetItemsProcessed(state.iterations() * kSkeletons);
}
BENCHMARK(BM_Skeleton_MixApplyWorld_Runtime);

// The peer: the same keys in flat arrays (rotation, x and y), the same two-pose interpolation, mix and
// affine products.
struct FlatSkeletons {
    float keys[2][kBones][3][3]; // rotation, x, y per key
    float setup[kBones][3];      // rotation, x, y
    // -1 marks the root. Elsewhere the parent's index is lower than the bone's own, which lets
    // Frame finish the hierarchy in one forward pass.
    int32_t parent[kBones];
    // Seconds played, per animation and per skeleton, and seconds since the mix began.
    std::vector<float> time[2], mixTime;
    // Bone b of skeleton s starts at (s * kBones + b) * 6: bone 3 of skeleton 2 at 378.
    std::vector<float> world; // a, b, c, d, x, y per bone per skeleton
    FlatSkeletons() {
        for (int32_t a = 0; a < 2; ++a) {
            for (int32_t b = 0; b < kBones; ++b) {
                for (int32_t k = 0; k < 3; ++k) {
                    keys[a][b][k][0] = KeyRotation(a, b, k);
                    keys[a][b][k][1] = KeyX(a, b, k);
                    keys[a][b][k][2] = 0;
                }
            }
        }
        // The setup pose from SkeletonText: the root at zero, the others at x 10 turned by 5
        // degrees.
        for (int32_t b = 0; b < kBones; ++b) {
            setup[b][0] = b == 0 ? 0 : 5;
            setup[b][1] = b == 0 ? 0 : 10;
            setup[b][2] = 0;
            parent[b] = b == 0 ? -1 : (b - 1) / 2;
        }
        for (int32_t a = 0; a < 2; ++a) time[a].assign(kSkeletons, 0);
        mixTime.assign(kSkeletons, 0);
        world.assign(static_cast<size_t>(kSkeletons) * kBones * 6, 0);
    }
    // Interpolates component v between the two keys around t, which must not be negative. For the
    // rotation of animation 0, bone 3, at t = 0.25: i = 0, f = 0.5, 13 + (-13 - 13) * 0.5 = 0.
    // From the last key's time on, that key's value is returned.
    static float Sample(const float (*k)[3], int32_t v, float t) {
        int32_t i = t >= kKeyTimes[1] ? 1 : 0;
        if (t >= kKeyTimes[2]) return k[2][v];
        const float f = (t - kKeyTimes[i]) / (kKeyTimes[i + 1] - kKeyTimes[i]);
        return k[i][v] + (k[i + 1][v] - k[i][v]) * f;
    }
    void Frame(float dt) {
        for (int32_t s = 0; s < kSkeletons; ++s) {
            time[0][s] += dt;
            time[1][s] += dt;
            mixTime[s] += dt;
            const float t0 = std::fmod(time[0][s], 1.0f), t1 = std::fmod(time[1][s], 1.0f);
            // The mix stays close to 0 for the whole run (60 seconds give 6e-8), yet both poses
            // are computed in full, as the runtime's long mix asks for.
            const float mix = std::fmin(1.0f, mixTime[s] / 1e9f);
            float* w = &world[static_cast<size_t>(s) * kBones * 6];
            for (int32_t b = 0; b < kBones; ++b) {
                const float from = setup[b][0] + Sample(keys[1][b], 0, t1);
                // remainder brings the difference into -180 to 180, so the mix turns the short way
                // round: a difference of 350 degrees counts as -10.
                float rotation = from + std::remainder(setup[b][0] + Sample(keys[0][b], 0, t0) - from, 360.0f) * mix;
                const float fromX = setup[b][1] + Sample(keys[1][b], 1, t1);
                const float x = fromX + (setup[b][1] + Sample(keys[0][b], 1, t0) - fromX) * mix;
                const float fromY = setup[b][2] + Sample(keys[1][b], 2, t1);
                const float y = fromY + (setup[b][2] + Sample(keys[0][b], 2, t0) - fromY) * mix;
                // The bone's two axes stand 90 degrees apart; their cosines and sines form the
                // local 2 x 2 matrix. Rotation 0 gives, up to rounding, 1, 0, 0, 1.
                const float rx = rotation * 3.14159265f / 180, ry = (rotation + 90) * 3.14159265f / 180;
                const float la = std::cos(rx), lb = std::cos(ry), lc = std::sin(rx), ld = std::sin(ry);
                float* o = &w[b * 6];
                // The root has no parent, so its local matrix and position are already its world
                // ones.
                if (parent[b] < 0) {
                    o[0] = la, o[1] = lb, o[2] = lc, o[3] = ld, o[4] = x, o[5] = y;
                    continue;
                }
                // The parent's entry was written earlier in this same pass. The local position
                // goes through the parent's matrix and is added to its position, then the two
                // matrices are multiplied.
                const float* p = &w[parent[b] * 6];
                o[4] = p[0] * x + p[1] * y + p[4];
                o[5] = p[2] * x + p[3] * y + p[5];
                o[0] = p[0] * la + p[1] * lc;
                o[1] = p[0] * lb + p[1] * ld;
                o[2] = p[2] * la + p[3] * lc;
                o[3] = p[2] * lb + p[3] * ld;
            }
        }
    }
};

void BM_Skeleton_MixApplyWorld_StraightLoop(benchmark::State& state) {
    FlatSkeletons flat;
    for (auto _ : state) {
        flat.Frame(1.0f / 60);
        benchmark::DoNotOptimize(flat.world.data());
    }
    state.SetItemsProcessed(state.iterations() * kSkeletons);
}
BENCHMARK(BM_Skeleton_MixApplyWorld_StraightLoop);

void BM_Skeleton_WeightedMesh_Runtime(benchmark::State& state) {
    Runtime runtime;
    SkSkeleton* skeleton = runtime.skeletons[0];
    // Mesh vertices are built from the bones' world matrices, so these are computed once before
    // timing. No animation is applied: the skeleton stays in its setup pose.
    SkSkeleton_updateWorldTransform(skeleton);
    // The mesh is fetched from the default skin by name, because slot 0 itself shows r; the slot
    // is passed for its skeleton's bones.
    const SkSlot* slot = skeleton->slots[0];
    const SkVertexAttachment* mesh =
        reinterpret_cast<const SkVertexAttachment*>(SkSkin_getAttachment(runtime.data->defaultSkin, 0, "m"));
    // The length counts floats, two per vertex, and fits the stride of 2 passed below.
    std::vector<float> out(static_cast<size_t>(mesh->worldVerticesLength));
    for (auto _ : state) {
        SkVertexAttachment_computeWorldVertices(mesh, slot, 0, mesh->worldVerticesLength, out.data(), 0, 2);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kMeshVertices);
}
BENCHMARK(BM_Skeleton_WeightedMesh_Runtime);

void BM_Skeleton_WeightedMesh_StraightLoop(benchmark::State& state) {
    // Two bones per vertex in flat arrays: indices, then x, y, weight per bone.
    std::vector<int32_t> bones(kMeshVertices * 2);
    std::vector<float> weights(kMeshVertices * 6), matrices(kBones * 6), out(kMeshVertices * 2);
    for (int32_t v = 0; v < kMeshVertices; ++v) {
        bones[v * 2] = v % kBones;
        bones[v * 2 + 1] = (v * 7) % kBones;
        const float w[6] = {static_cast<float>(v % 7), 1, 0.25f, 2, static_cast<float>(v % 5), 0.75f};
        for (int32_t k = 0; k < 6; ++k) weights[v * 6 + k] = w[k];
    }
    // Made-up matrices in the order a, b, c, d, x, y. The values differ from the runtime's bones,
    // but the arithmetic per vertex does not depend on them.
    for (int32_t b = 0; b < kBones * 6; ++b) matrices[b] = static_cast<float>(b % 7) * 0.3f;
    for (auto _ : state) {
        for (int32_t v = 0; v < kMeshVertices; ++v) {
            float wx = 0, wy = 0;
            for (int32_t k = 0; k < 2; ++k) {
                const float* m = &matrices[bones[v * 2 + k] * 6];
                const float* w = &weights[v * 6 + k * 3];
                // Transforms the point by the bone, then scales it by the weight; the two bones'
                // results add up. Vertex 0 uses bone 0 twice: x = (0.3 + 1.2) * 0.25 + 1.2 * 0.75
                // = 1.275 and y = (0.9 + 1.5) * 0.25 + (1.2 + 1.5) * 0.75 = 2.625.
                wx += (w[0] * m[0] + w[1] * m[1] + m[4]) * w[2];
                wy += (w[0] * m[2] + w[1] * m[3] + m[5]) * w[2];
            }
            out[v * 2] = wx;
            out[v * 2 + 1] = wy;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kMeshVertices);
}
BENCHMARK(BM_Skeleton_WeightedMesh_StraightLoop);

} // namespace
