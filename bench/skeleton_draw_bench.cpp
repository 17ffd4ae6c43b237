// Skeleton drawing and skeleton collisions.
//
// BM_SkeletonDraw: 500 posed skeletons (30 bones in a chain, 20 slots: 17 regions, a mesh clipped by a
// clipping attachment, the clip itself and a bounding box) drawn through SkeletonAnimation_DrawSkeleton
// into the runtime's batcher with a null draw seam. BM_SkeletonDraw_HandWritten, its peer in the same
// run: a loop that computes the same world vertices with the same runtime calls, clips the mesh with
// the same clipper and writes the same vertices (turned, one colour per attachment) into the same
// batch, without the draw routine's blend, tint and dispatch.
//
// BM_SkeletonPose_Changed / _Unchanged: SkeletonAnimation_ApplyPose of the 500 states at a frame that
// moves every time against the same pose again.
//
// BM_SkeletonCollidePoint: 500 point tests against the posed bounding polygons through
// SkeletonAnimation_CollidePoint; BM_SkeletonCollidePoint_Loop, its peer: a straight crossing-number
// point-in-polygon loop over the same polygons.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Animation/SkeletonBounds.h"
#include "Files/Animation/SkeletonDraw.h"
#include "Files/Sprite/SkeletonSprite.h"
#include "Files/Sprite/SkeletonText.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace {

constexpr int kSkeletons = 500;

// Slot order matters here. The clip comes first and names the mesh as its end, so it covers that
// slot alone and the regions after it are drawn unclipped. The clip square reaches 20 units from
// its centre and the mesh 30, so the clipper really has edges to cut.
std::string Json() {
    std::string bones = R"({"name":"b0"})";
    for (int i = 1; i < 30; ++i)
        bones += R"(,{"name":"b)" + std::to_string(i) + R"(","parent":"b)" + std::to_string(i - 1) +
                 R"(","x":3,"rotation":4})";
    std::string slots =
        R"({"name":"clip","bone":"b0","attachment":"clip"},{"name":"mesh","bone":"b1","attachment":"mesh"})";
    std::string skins =
        R"("clip":{"clip":{"type":"clipping","end":"mesh","vertexCount":4,"vertices":[-20,-20,20,-20,20,20,-20,20]}},)"
        R"("mesh":{"mesh":{"type":"mesh","uvs":[0,0,1,0,1,1,0,1,0.5,0.5],)"
        R"("triangles":[0,1,4,1,2,4,2,3,4,3,0,4],"vertices":[-30,-30,30,-30,30,30,-30,30,0,0],)"
        R"("hull":4,"width":60,"height":60}})";
    // Region i hangs on bone i + 2, so the 17 regions take b2 to b18.
    for (int i = 0; i < 17; ++i) {
        const std::string n = "r" + std::to_string(i);
        slots += R"(,{"name":")" + n + R"(","bone":"b)" + std::to_string(i + 2) + R"(","attachment":"sq"})";
        skins += R"(,")" + n + R"(":{"sq":{"width":8,"height":8}})";
    }
    slots += R"(,{"name":"hit","bone":"b0","attachment":"hit"})";
    skins +=
        R"(,"hit":{"hit":{"type":"boundingbox","vertexCount":6,"vertices":[0,0,40,-5,60,20,40,50,10,40,-10,20]}})";
    // The one animation turns b3 from 0 to 40 degrees in a second. The chain from b3 on moves with
    // it, while the clip, the mesh and the bounding box sit on b0 and b1 and keep their place.
    return R"({"bones":[)" + bones + R"(],"slots":[)" + slots +
           R"(],"skins":[{"name":"default","attachments":{)" + skins +
           R"(}}],"animations":{"wave":{"bones":{"b3":{"rotate":[{"value":0},{"time":1,"value":40}]}}}}})";
}

// The skeletons that the benchmarks below share, with the position each was given, so that a later
// benchmark can pose it at the same spot.
struct World {
    GLTexture* native = nullptr;
    uint8_t tpe[22] = {};
    SkeletonSpriteData* data = nullptr;
    std::vector<SkeletonAnimation*> states;
    std::vector<float> x, y;
};

// Stands in for the batch's draw call: a flush hands over its vertices and nothing is done with
// them.
void Discard(int32_t, int32_t, int32_t, const void*, int32_t) {}

// Built on the first call and kept for the rest of the process, so building it falls outside the
// timed loops. The benchmarks share the states, and a pose set by one of them is what the next one
// finds.
World& TheWorld() {
    static World w = [] {
        World world;
        world.native = new GLTexture();
        const int32_t texture = GR_Texture_WrapNative(world.native, 64, 64);
        const int16_t f[11] = {0, 0, 64, 64, 0, 0, 64, 64, 64, 64, int16_t(texture)};
        // Stores the 11 values as 16-bit numbers, low byte first, whatever the byte order of the
        // machine: 64 becomes the bytes 64 and 0.
        for (int i = 0; i < 11; ++i) {
            world.tpe[2 * i] = uint8_t(uint16_t(f[i]) & 0xFF);
            world.tpe[2 * i + 1] = uint8_t(uint16_t(f[i]) >> 8);
        }
        CSprite* s = Sprite_Get(Sprite_AddEmpty());
        s->m_kind = SPRITE_KIND_SKELETON;
        s->m_frameCount = 1;
        s->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(sizeof(uint8_t*)));
        s->m_ownsFrameArray = true;
        s->m_ppFrames[0] = world.tpe;
        std::string json = Json();
        std::string atlas = "p.png\nsize: 64, 64\nsq\n\tbounds: 0, 0, 8, 8\nmesh\n\tbounds: 8, 0, 32, 32\n";
        SkeletonText_Scramble(reinterpret_cast<uint8_t*>(json.data()), json.size());
        SkeletonText_Scramble(reinterpret_cast<uint8_t*>(atlas.data()), atlas.size());
        // The two texts are joined with the JSON in front; the sizes passed to the loader must be
        // given in that same order.
        const std::string texts = json + atlas;
        const uint32_t record[3] = {64, 64, 0};
        world.data = new SkeletonSpriteData();
        SkeletonSprite_LoadFromRecordPages(world.data, reinterpret_cast<const uint8_t*>(texts.data()),
                                           uint32_t(json.size()), uint32_t(atlas.size()), 1,
                                           reinterpret_cast<const uint8_t*>(record), s);
        // Stops the run if loading failed, before any state is made from the data.
        if (!SkeletonSprite_IsValid(world.data)) std::abort();
        GameSpeed_SetFPS(60.0);
        for (int i = 0; i < kSkeletons; ++i) {
            SkeletonAnimation* a = SkeletonAnimation_MakeTemporary(world.data, nullptr, nullptr);
            // A grid 25 wide with steps of 40. Skeleton 60 stands in column 10, row 2, at (440,
            // 120), posed at frame 0 and angle 60. The varied frames and angles keep the skeletons
            // from being copies of one another.
            const float x = float(40 + (i % 25) * 40), y = float(40 + (i / 25) * 40);
            SkeletonAnimation_ApplyPose(a, nullptr, nullptr, float(i % 60), x, y, 1.0f, 1.0f, float(i % 90));
            world.states.push_back(a);
            world.x.push_back(x);
            world.y.push_back(y);
        }
        g_BatchCalls = BatchCalls{Discard};
        return world;
    }();
    return w;
}

void BM_SkeletonDraw(benchmark::State& state) {
    World& w = TheWorld();
    for (auto _ : state) {
        for (int i = 0; i < kSkeletons; ++i) {
            // Angle and position come from the state as last posed, the same source the
            // hand-written loop reads.
            SkeletonAnimation* a = w.states[size_t(i)];
            SkeletonAnimation_DrawSkeleton(w.data, a->skeleton, 0xFFFFFF, 1.0f, a->angle, a->skeleton->x,
                                           a->skeleton->y);
        }
        // Flushed inside the timed loop, once per round of 500, in both drawing benchmarks, so
        // each pays for its own submission.
        Graphics::FlushBatch();
    }
    state.SetItemsProcessed(state.iterations() * kSkeletons);
}
BENCHMARK(BM_SkeletonDraw);

// Its six 4-byte fields make up the 24 bytes per vertex that Write asks the batch for; the size
// and the order of the fields have to change together with that call.
struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// Expands n indices into n separate vertices in the batch, turning each point about (x, y). With c
// = 0 and s = 1, the point (x + 1, y) lands on (x, y + 1). The colour is the same for the whole
// attachment.
void Write(GLTexture* texture, const float* world, const float* uvs, const uint16_t* indices, int32_t n,
           uint32_t colour, float x, float y, float c, float s) {
    auto* v = static_cast<Vertex*>(Graphics::AllocTriangleList(texture, 24, n));
    // When the batch gives no room, the attachment is left out.
    if (v == nullptr) return;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t i = indices[k];
        const float dx = world[2 * i] - x, dy = world[2 * i + 1] - y;
        v[k] = {uvs[2 * i], uvs[2 * i + 1], colour, x + c * dx - s * dy, y + s * dx + c * dy, g_DrawDepth};
    }
}

void BM_SkeletonDraw_HandWritten(benchmark::State& state) {
    World& w = TheWorld();
    // Two triangles over a region's four corners, sharing corners 0 and 2.
    static const uint16_t quad[6] = {0, 1, 2, 2, 3, 0};
    // Room for 32 points. The region needs 8 floats and the five-vertex mesh 10; a mesh in Json
    // with more than 32 vertices would need a larger buffer.
    std::vector<float> world(64);
    SkSkeletonClipping* clipper = SkSkeletonClipping_create();
    for (auto _ : state) {
        for (int i = 0; i < kSkeletons; ++i) {
            const SkSkeleton* sk = w.states[size_t(i)]->skeleton;
            // Degrees to radians with the sign turned: an angle of 90 gives c = 0, s = -1, and
            // Write takes (x + 1, y) to (x, y - 1).
            const double r = double(w.states[size_t(i)]->angle) * 3.1415927 / -180.0;
            const float c = float(std::cos(r)), s = float(std::sin(r)), x = sk->x, y = sk->y;
            for (int32_t n = 0; n < sk->slotsCount; ++n) {
                // Goes by the draw order, not the slot order, because a clip applies to the slots
                // drawn after it.
                const SkSlot* slot = sk->drawOrder[n];
                SkAttachment* at = slot->attachment;
                if (at == nullptr) continue;
                if (at->type == SK_ATTACHMENT_CLIPPING) {
                    SkSkeletonClipping_clipStart(clipper, slot, reinterpret_cast<SkClippingAttachment*>(at));
                    // Goes straight to the next slot, leaving the clip open for the mesh.
                    continue;
                }
                if (at->type == SK_ATTACHMENT_REGION) {
                    auto* region = reinterpret_cast<SkRegionAttachment*>(at);
                    SkRegionAttachment_computeWorldVertices(region, slot->bone, world.data(), 0, 2);
                    Write(w.native, world.data(), region->uvs, quad, 6, 0xFFFFFFFF, x, y, c, s);
                } else if (at->type == SK_ATTACHMENT_MESH) {
                    auto* mesh = reinterpret_cast<SkMeshAttachment*>(at);
                    // Counts floats, not vertices: 10 for this mesh.
                    const int32_t length = mesh->super.worldVerticesLength;
                    SkVertexAttachment_computeWorldVertices(&mesh->super, slot, 0, length, world.data(), 0,
                                                            2);
                    SkSkeletonClipping_clipTriangles(clipper, world.data(), length, mesh->triangles,
                                                     mesh->trianglesCount, mesh->uvs);
                    // Clipping can change the number of vertices and triangles, so positions, UVs
                    // and indices come from the clipper's own lists and not from the mesh.
                    Write(w.native, clipper->clippedVertices.items, clipper->clippedUVs.items,
                          clipper->clippedTriangles.items, clipper->clippedTriangles.count, 0xFFFFFFFF, x, y,
                          c, s);
                }
                // Closes the clip once its end slot has been drawn. The bounding box matches
                // neither branch and arrives here with nothing written.
                SkSkeletonClipping_clipEndWithSlot(clipper, slot);
            }
            // Closes a clip whose end slot did not come up, so that it cannot carry over into the
            // next skeleton.
            SkSkeletonClipping_clipEnd(clipper);
        }
        Graphics::FlushBatch();
    }
    SkSkeletonClipping_dispose(clipper);
    state.SetItemsProcessed(state.iterations() * kSkeletons);
}
BENCHMARK(BM_SkeletonDraw_HandWritten);

void BM_SkeletonPose_Changed(benchmark::State& state) {
    World& w = TheWorld();
    float frame = 0.0f;
    for (auto _ : state) {
        // Runs 1 to 50, then 0, then 1 again, so two rounds in a row never ask for the same frame.
        frame = frame >= 50.0f ? 0.0f : frame + 1.0f;
        for (int i = 0; i < kSkeletons; ++i)
            SkeletonAnimation_ApplyPose(w.states[size_t(i)], nullptr, nullptr, frame, w.x[size_t(i)],
                                        w.y[size_t(i)], 1.0f, 1.0f, 0.0f);
    }
    state.SetItemsProcessed(state.iterations() * kSkeletons);
}
BENCHMARK(BM_SkeletonPose_Changed);

void BM_SkeletonPose_Unchanged(benchmark::State& state) {
    World& w = TheWorld();
    // Poses the states once before timing, with the arguments used in the loop, so that even the
    // first timed call repeats a pose already set.
    for (int i = 0; i < kSkeletons; ++i)
        SkeletonAnimation_ApplyPose(w.states[size_t(i)], nullptr, nullptr, 7.0f, w.x[size_t(i)],
                                    w.y[size_t(i)], 1.0f, 1.0f, 0.0f);
    for (auto _ : state) {
        for (int i = 0; i < kSkeletons; ++i)
            SkeletonAnimation_ApplyPose(w.states[size_t(i)], nullptr, nullptr, 7.0f, w.x[size_t(i)],
                                        w.y[size_t(i)], 1.0f, 1.0f, 0.0f);
    }
    state.SetItemsProcessed(state.iterations() * kSkeletons);
}
BENCHMARK(BM_SkeletonPose_Unchanged);

void BM_SkeletonCollidePoint(benchmark::State& state) {
    World& w = TheWorld();
    int64_t hits = 0;
    for (auto _ : state) {
        for (int i = 0; i < kSkeletons; ++i) {
            const SkeletonPose pose{7.0f, w.x[size_t(i)], w.y[size_t(i)], 1.0f, 1.0f, 0.0f};
            // The height of the point runs from -20 to 19 about the skeleton's position (skeleton
            // 45 gets -15), so the tests do not all repeat one case.
            hits += SkeletonAnimation_CollidePoint(w.states[size_t(i)], pose, w.x[size_t(i)] + 20.0f,
                                                   w.y[size_t(i)] + float(i % 40) - 20.0f);
        }
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * kSkeletons);
}
BENCHMARK(BM_SkeletonCollidePoint);

// Counts the edges crossed to the left of the point; an odd number means inside. For the square
// (0, 0) to (10, 10) and the point (5, 5), the left edge at x = 0 counts and the right one at 10
// does not, so the result is true. count is the number of floats, two per vertex, and 0 gives
// false.
bool InPolygon(const float* v, int32_t count, float px, float py) {
    bool inside = false;
    // j starts at the last vertex, so the closing edge is tested as well.
    for (int32_t i = 0, j = count - 2; i < count; j = i, i += 2) {
        const float xi = v[i], yi = v[i + 1], xj = v[j], yj = v[j + 1];
        // One end lies strictly below py and the other at or above it, so a vertex exactly at that
        // height is not counted twice, and level edges are skipped before the division by yj - yi
        // could be by zero.
        if (((yi < py && yj >= py) || (yj < py && yi >= py)) && (xi + (py - yi) / (yj - yi) * (xj - xi) < px))
            inside = !inside;
    }
    return inside;
}

// Poses nothing itself: it walks the polygons that the shared states hold at that moment, as the
// work before it left them.
void BM_SkeletonCollidePoint_Loop(benchmark::State& state) {
    World& w = TheWorld();
    int64_t hits = 0;
    for (auto _ : state) {
        for (int i = 0; i < kSkeletons; ++i) {
            const SkSkeletonBounds* b = w.states[size_t(i)]->bounds;
            // The same points as in BM_SkeletonCollidePoint.
            const float px = w.x[size_t(i)] + 20.0f, py = w.y[size_t(i)] + float(i % 40) - 20.0f;
            for (int32_t p = 0; p < b->count; ++p) {
                if (InPolygon(b->polygons[p]->vertices, b->polygons[p]->count, px, py)) {
                    ++hits;
                    // The first polygon that contains the point settles it, so a skeleton adds at
                    // most one hit.
                    break;
                }
            }
        }
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * kSkeletons);
}
BENCHMARK(BM_SkeletonCollidePoint_Loop);

} // namespace
