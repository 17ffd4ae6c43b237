// Skeleton drawing through the vertex-keeping batch: where vertices land, their colours and texture
// coordinates, blend modes per slot, clipping, and the entry points that pose a state before drawing.
// Every attachment lies on one 16 x 16 page that is a bare texture record, so nothing reaches OpenGL.
#include "Files/Animation/SkeletonDraw.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Sprite/SkeletonSprite.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLStates.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Skeleton.h"
#include "Files/Sprite/Sprite_Kinds.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Timing.h"
#include "support/BatchVertices.h"
#include "support/InstanceWorld.h"
#include "support/SkeletonSprites.h"

namespace skeleton_draw_test {

namespace {

const char* const kAtlas = "p.png\nsize: 16, 16\nsq\n\tbounds: 0, 0, 2, 2\ntri\n\tbounds: 4, 0, 4, 4\n";

// One region "sq", 2 x 2 about (10, 0), on a slot of the root; its colours are set by the caller.
std::string OneRegion(const std::string& slotExtra, const std::string& regionExtra) {
    return R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root","attachment":"sq")" + slotExtra +
           R"(}],"skins":[{"name":"default","attachments":{"s":{"sq":{"x":10,"width":2,"height":2)" +
           regionExtra + R"(}}}}]})";
}

class SkeletonDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_DrawDepth = 0.25f;
        g_SkeletonBlendModesEnabled = false;
        GameSpeed_SetFPS(60.0);
    }
    void TearDown() override {
        g_SkeletonBlendModesEnabled = false;
        g_SkeletonCurrentInstance = nullptr;
        GameSpeed_SetFPS(0.0);
        g_DrawDepth = 0.0f;
    }
    // Draws the sprite through the sprite kind entry (a temporary state at frame 0) and returns the
    // textured vertices that reached the batch.
    std::vector<BatchVertex> DrawSprite(int32_t sprite, float x, float y, float angle,
                                        uint32_t colour = 0xFFFFFF, float alpha = 1.0f) {
        KeptBatchVertices().clear();
        SkeletonAnimation_DrawSprite(SkeletonSpriteScope::Data(sprite), colour, Sprite_Get(sprite), 0.0f, x,
                                     y, 1.0f, 1.0f, angle, alpha);
        Graphics::FlushBatch();
        return KeptBatchVertices();
    }

    KeepBatchVertices m_keep;
    SkeletonSpriteScope m_sprites;
};

void Centre(const std::vector<BatchVertex>& v, float* x, float* y) {
    *x = *y = 0.0f;
    for (const BatchVertex& p : v) {
        *x += p.x / float(v.size());
        *y += p.y / float(v.size());
    }
}

TEST_F(SkeletonDrawTest, ARegionTurnsAboutThePositionByTheAngleCounterClockwise) {
    const int32_t sprite = m_sprites.Add(OneRegion("", ""), kAtlas);
    struct Case {
        float angle, x, y;
    };
    // 10 right of (100, 50) at 0; at 90 it lies 10 above (y decreases), at 180 10 left.
    for (const Case c : {Case{0.0f, 110.0f, 50.0f}, Case{90.0f, 100.0f, 40.0f}, Case{180.0f, 90.0f, 50.0f},
                         Case{-90.0f, 100.0f, 60.0f}}) {
        SCOPED_TRACE(c.angle);
        const std::vector<BatchVertex> v = DrawSprite(sprite, 100.0f, 50.0f, c.angle);
        ASSERT_EQ(v.size(), 6u);
        float cx, cy;
        Centre(v, &cx, &cy);
        EXPECT_NEAR(cx, c.x, 1e-3f);
        EXPECT_NEAR(cy, c.y, 1e-3f);
        for (const BatchVertex& p : v) EXPECT_EQ(p.z, 0.25f);
    }
}

TEST_F(SkeletonDrawTest, ARegionWritesSixVerticesInQuadIndexOrderWithItsTextureCoordinates) {
    const int32_t sprite = m_sprites.Add(OneRegion("", ""), kAtlas);
    const std::vector<BatchVertex> v = DrawSprite(sprite, 0.0f, 0.0f, 0.0f);
    ASSERT_EQ(v.size(), 6u);
    // A fresh state at its own values (frame 0 at the origin) is posed too: the quad spans 9..11.
    EXPECT_FLOAT_EQ(std::min(v[0].x, v[2].x), 9.0f);
    EXPECT_FLOAT_EQ(std::max(v[0].x, v[2].x), 11.0f);
    // Corners 0, 1, 2, 2, 3, 0: the repeats are the same vertex.
    EXPECT_EQ(v[2].x, v[3].x);
    EXPECT_EQ(v[2].y, v[3].y);
    EXPECT_EQ(v[0].x, v[5].x);
    EXPECT_EQ(v[0].y, v[5].y);
    const SkSkeletonData* data = SkeletonSpriteScope::Data(sprite)->data;
    const auto* region =
        reinterpret_cast<const SkRegionAttachment*>(SkSkin_getAttachment(data->defaultSkin, 0, "sq"));
    ASSERT_NE(region, nullptr);
    const int order[6] = {0, 1, 2, 2, 3, 0};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(v[k].u, region->uvs[2 * order[k]]) << k;
        EXPECT_EQ(v[k].v, region->uvs[2 * order[k] + 1]) << k;
    }
    // The region covers page pixels 0..2 of 16, so 0 to 0.125 in both directions.
    float lo = 1.0f, hi = 0.0f;
    for (const BatchVertex& p : v) {
        lo = std::min(lo, p.u);
        hi = std::max(hi, p.u);
    }
    EXPECT_FLOAT_EQ(lo, 0.0f);
    EXPECT_FLOAT_EQ(hi, 0.125f);
}

TEST_F(SkeletonDrawTest, TheColourIsTheTruncatedProductOfAttachmentSkeletonSlotAndDrawColour) {
    // Slot (ff, 80, 41, ff), attachment alpha 0x99, skeleton red 0.5, draw colour (ff, 80, c0), alpha 0.3.
    const int32_t sprite =
        m_sprites.Add(OneRegion(R"(,"color":"ff8041ff")", R"(,"color":"ffffff99")"), kAtlas);
    SkeletonSpriteData* d = SkeletonSpriteScope::Data(sprite);
    SkSkeleton* skeleton = SkSkeleton_create(d->data);
    SkSkeleton_setToSetupPose(skeleton);
    skeleton->colour.r = 0.5f;
    skeleton->x = 0.0f;
    SkSkeleton_updateWorldTransform(skeleton);
    SkeletonAnimation_DrawSkeleton(d, skeleton, 0xC080FF, 0.3f, 0.0f, 0.0f, 0.0f);
    Graphics::FlushBatch();
    SkSkeleton_dispose(skeleton);
    const std::vector<BatchVertex>& v = KeptBatchVertices();
    ASSERT_EQ(v.size(), 6u);
    // red trunc(0.5 x 255) = 127; green trunc(128/255 x 128/255 x 255) = 64; blue trunc(65/255 x 192/255
    // x 255) = 48; alpha trunc(153/255 x 0.3 x 255) = 45.
    const uint32_t expected = 127u | 64u << 8 | 48u << 16 | 45u << 24;
    for (const BatchVertex& p : v) EXPECT_EQ(p.colour, expected);
}

TEST_F(SkeletonDrawTest, AMeshWritesOneVertexPerIndexAtItsWorldVertices) {
    const std::string json =
        R"({"bones":[{"name":"root"}],"slots":[{"name":"m","bone":"root","attachment":"tri"}],)"
        R"("skins":[{"name":"default","attachments":{"m":{"tri":{"type":"mesh","uvs":[0,0,1,0,0,1,1,1],)"
        R"("triangles":[0,1,2,1,3,2,2,0,3],"vertices":[0,0,4,0,0,4,4,4],"hull":4,"width":4,"height":4}}}}]})";
    const int32_t sprite = m_sprites.Add(json, kAtlas);
    const std::vector<BatchVertex> v = DrawSprite(sprite, 20.0f, 30.0f, 0.0f);
    ASSERT_EQ(v.size(), 9u);
    // The mesh's vertices in the root's space, y turned down: (0, 0), (4, 0), (0, -4), (4, -4).
    const float wx[4] = {20, 24, 20, 24}, wy[4] = {30, 30, 26, 26};
    const int indices[9] = {0, 1, 2, 1, 3, 2, 2, 0, 3};
    for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(v[k].x, wx[indices[k]], 1e-4f) << k;
        EXPECT_NEAR(v[k].y, wy[indices[k]], 1e-4f) << k;
    }
    // uv 1 on the page is the region's right edge: 4 + 4 of 16 pixels.
    EXPECT_FLOAT_EQ(v[1].u, 0.5f);
    EXPECT_FLOAT_EQ(v[1].v, 0.0f);
}

// Slots in draw order: a clip over x 0..4 ending at the bounding box slot, a region clipped by it,
// the bounding box, a point, and a region after them that is not clipped.
const char* const kClipped =
    R"({"bones":[{"name":"root"}],"slots":[)"
    R"({"name":"clip","bone":"root","attachment":"clip"},{"name":"in","bone":"root","attachment":"in"},)"
    R"({"name":"box","bone":"root","attachment":"box"},{"name":"pt","bone":"root","attachment":"pt"},)"
    R"({"name":"out","bone":"root","attachment":"out"}],)"
    R"("skins":[{"name":"default","attachments":{)"
    R"("clip":{"clip":{"type":"clipping","end":"box","vertexCount":4,"vertices":[0,-10,4,-10,4,10,0,10]}},)"
    R"("in":{"in":{"path":"sq","x":4,"width":8,"height":2}},)"
    R"("box":{"box":{"type":"boundingbox","vertexCount":3,"vertices":[0,0,50,0,0,50]}},)"
    R"("pt":{"pt":{"type":"point","x":1,"y":1}},)"
    R"("out":{"out":{"path":"sq","x":4,"width":8,"height":2}}}}]})";

TEST_F(SkeletonDrawTest, ClippingCutsSlotsUpToItsEndSlotAndBoundingBoxesAndPointsDrawNothing) {
    const int32_t sprite = m_sprites.Add(kClipped, kAtlas);
    const std::vector<BatchVertex> v = DrawSprite(sprite, 0.0f, 0.0f, 0.0f);
    // "out" is whole: its six vertices come last and reach x 8; nothing else reaches past x 4.
    ASSERT_GT(v.size(), 6u);
    const size_t clippedCount = v.size() - 6;
    EXPECT_EQ(clippedCount % 3, 0u);
    for (size_t k = 0; k < clippedCount; ++k) {
        EXPECT_GE(v[k].x, -1e-4f) << k;
        EXPECT_LE(v[k].x, 4.0f + 1e-4f) << k;
    }
    float right = 0.0f;
    for (size_t k = clippedCount; k < v.size(); ++k) right = std::max(right, v[k].x);
    EXPECT_FLOAT_EQ(right, 8.0f);
    // A second draw starts unclipped as well: the clip ended with the skeleton.
    EXPECT_EQ(DrawSprite(sprite, 0.0f, 0.0f, 0.0f).size(), v.size());
}

// Four region slots, normal, additive, multiply and screen.
std::string FourBlends() {
    std::string slots, attachments;
    const char* modes[4] = {"normal", "additive", "multiply", "screen"};
    for (int i = 0; i < 4; ++i) {
        const std::string n = "s" + std::to_string(i);
        if (i > 0) {
            slots += ",";
            attachments += ",";
        }
        slots += R"({"name":")" + n + R"(","bone":"root","attachment":"sq","blend":")" + modes[i] + R"("})";
        attachments += R"(")" + n + R"(":{"sq":{"width":2,"height":2}})";
    }
    return R"({"bones":[{"name":"root"}],"slots":[)" + slots +
           R"(],"skins":[{"name":"default","attachments":{)" + attachments + "}}]}";
}

struct DrawnBlend {
    int32_t count;
    uint32_t states[4];
};
std::vector<DrawnBlend> g_drawn;
constexpr int kBlendStates[4] = {RS_SRC_BLEND, RS_DEST_BLEND, RS_SRC_BLEND_ALPHA, RS_DEST_BLEND_ALPHA};

void RecordBlend(int32_t, int32_t count, int32_t, const void*, int32_t) {
    DrawnBlend d{count, {}};
    for (int i = 0; i < 4; ++i) d.states[i] = g_RenderStateManager.GetAppliedRenderState(kBlendStates[i]);
    g_drawn.push_back(d);
}

TEST_F(SkeletonDrawTest, BlendModesSetEachSlotsFactorsOnlyWhenEnabledAndPutTheStatesBack) {
    const int32_t sprite = m_sprites.Add(FourBlends(), kAtlas);
    g_BatchCalls = BatchCalls{RecordBlend};
    const RenderStateCalls savedCalls = g_RenderStateCalls;
    g_RenderStateCalls = {[](int, uint32_t) {}, [](int, int, uint32_t) {}};
    const uint32_t saved[4] = {g_RenderStateManager.GetRenderState(kBlendStates[0]),
                               g_RenderStateManager.GetRenderState(kBlendStates[1]),
                               g_RenderStateManager.GetRenderState(kBlendStates[2]),
                               g_RenderStateManager.GetRenderState(kBlendStates[3])};
    const uint32_t before[4] = {2, 1, 3, 1};
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        g_SkeletonBlendModesEnabled = enabled;
        for (int i = 0; i < 4; ++i) g_RenderStateManager.SetRenderState(kBlendStates[i], before[i]);
        Graphics::FlushBatch();
        g_drawn.clear();
        SkeletonAnimation_DrawSprite(SkeletonSpriteScope::Data(sprite), 0xFFFFFF, Sprite_Get(sprite), 0.0f,
                                     0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f);
        Graphics::FlushBatch();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(g_RenderStateManager.GetRenderState(kBlendStates[i]), before[i]);
        if (!enabled) {
            ASSERT_EQ(g_drawn.size(), 1u);
            EXPECT_EQ(g_drawn[0].count, 24);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(g_drawn[0].states[i], before[i]);
            continue;
        }
        ASSERT_EQ(g_drawn.size(), 4u);
        const uint32_t expected[4][2] = {{5, 6}, {5, 2}, {9, 6}, {2, 4}};
        for (int s = 0; s < 4; ++s) {
            SCOPED_TRACE(s);
            EXPECT_EQ(g_drawn[size_t(s)].count, 6);
            EXPECT_EQ(g_drawn[size_t(s)].states[0], expected[s][0]);
            EXPECT_EQ(g_drawn[size_t(s)].states[1], expected[s][1]);
            EXPECT_EQ(g_drawn[size_t(s)].states[2], expected[s][0]);
            EXPECT_EQ(g_drawn[size_t(s)].states[3], expected[s][1]);
        }
    }
    for (int i = 0; i < 4; ++i) g_RenderStateManager.SetRenderState(kBlendStates[i], saved[i]);
    Graphics::FlushBatch();
    g_RenderStateCalls = savedCalls;
    Batch_ResetCalls();
}

// The arm bone turns from 0 to 90 degrees over one second; its region lies 10 along it.
const char* const kTurning =
    R"({"bones":[{"name":"root"},{"name":"arm","parent":"root"}],)"
    R"("slots":[{"name":"s","bone":"arm","attachment":"sq"}],)"
    R"("skins":[{"name":"default","attachments":{"s":{"sq":{"x":10,"width":2,"height":2}}}}],)"
    R"("animations":{"turn":{"bones":{"arm":{"rotate":[{"value":0},{"time":1,"value":90}]}}}}})";

TEST_F(SkeletonDrawTest, DrawAtTimeRoundsTheTimeToTheNearestFrameAtTheGameSpeed) {
    const int32_t sprite = m_sprites.Add(kTurning, kAtlas);
    // 0.259 s is 15.54 frames of 60: frame 16, 24 degrees (not the 23.31 of the exact time).
    KeptBatchVertices().clear();
    SkeletonAnimation_DrawAtTime(SkeletonSpriteScope::Data(sprite), "turn", nullptr, 0xFFFFFF, 0.259f, 0.0f,
                                 0.0f, 1.0f, 1.0f, 0.0f, 1.0f);
    Graphics::FlushBatch();
    const std::vector<BatchVertex> v = KeptBatchVertices();
    ASSERT_EQ(v.size(), 6u);
    float cx, cy;
    Centre(v, &cx, &cy);
    const float turned = std::atan2(-cy, cx) * 180.0f / 3.1415927f;
    EXPECT_NEAR(turned, 24.0f, 0.01f);
}

TEST_F(SkeletonDrawTest, DrawCollisionDrawsOnlyTheBoxAndThePolygonEdgesAsLines) {
    const int32_t sprite = m_sprites.Add(kClipped, kAtlas);
    KeptBatchVertices().clear();
    KeptBatchVertices16().clear();
    g_DrawColour = 0x00FF00;
    SkeletonAnimation_DrawCollision(SkeletonSpriteScope::Data(sprite), nullptr, 0xFF, Sprite_Get(sprite),
                                    0.0f, 100.0f, 100.0f, 1.0f, 1.0f, 0.0f);
    Graphics::FlushBatch();
    EXPECT_TRUE(KeptBatchVertices().empty());
    const std::vector<BatchVertex16>& lines = KeptBatchVertices16();
    // Four box edges and the triangle's three, two vertices each.
    ASSERT_EQ(lines.size(), 14u);
    // The triangle (0, 0), (50, 0), (0, 50) lies at (100, 100), (150, 100), (100, 50) with y down; its
    // box is 100..150 by 50..100, the first edge its left side from the top.
    EXPECT_NEAR(lines[0].x, 100.01f, 1e-3f);
    EXPECT_NEAR(lines[0].y, 50.01f, 1e-3f);
    EXPECT_NEAR(lines[1].y, 100.01f, 1e-3f);
    EXPECT_NEAR(lines[8].x, 100.01f, 1e-3f);
    EXPECT_NEAR(lines[9].x, 150.01f, 1e-3f);
    EXPECT_NEAR(lines[13].x, lines[8].x, 1e-6f);
    EXPECT_NEAR(lines[13].y, lines[8].y, 1e-6f);
    for (const BatchVertex16& p : lines) EXPECT_EQ(p.colour & 0xFFFFFF, 0x00FF00u);
    g_DrawColour = 0xFFFFFF;
}

TEST_F(SkeletonDrawTest, TheCurrentInstanceDrawsItsOwnPosedStateAndItsBoundsWhenAsked) {
    InstanceWorld world;
    CObject* object = world.AddObject(0, "obj");
    CInstance* self = world.AddInstance(object, 100001, INSTANCE_FLAG_CREATED);
    const int32_t sprite = m_sprites.Add(kClipped, kAtlas);
    self->m_spriteIndex = sprite;
    g_SkeletonCurrentInstance = self;
    SkeletonAnimation* own = self->GetSkeleton();
    ASSERT_NE(own, nullptr);
    for (const bool bounds : {false, true}) {
        SCOPED_TRACE(bounds);
        own->drawCollision = bounds;
        const std::vector<BatchVertex> v = DrawSprite(sprite, 30.0f + float(bounds), 40.0f, 0.0f);
        EXPECT_FALSE(v.empty());
        EXPECT_EQ(own->skeleton->x, 30.0f + float(bounds));
        EXPECT_EQ(own->skeleton->y, 40.0f);
        EXPECT_EQ(KeptBatchVertices16().size(), bounds ? 14u : 0u);
        KeptBatchVertices16().clear();
    }
    g_SkeletonCurrentInstance = nullptr;
    Skeleton_Free(self->m_pSkeleton);
    self->m_pSkeleton = nullptr;
}

TEST_F(SkeletonDrawTest, MissingDataAndNonFinitePosesDrawNothing) {
    const int32_t sprite = m_sprites.Add(OneRegion("", ""), kAtlas);
    const float inf = INFINITY, nan = NAN;
    struct Case {
        float x, scale, angle, alpha;
    };
    for (const Case c : {Case{nan, 1, 0, 1}, Case{0, inf, 0, 1}, Case{0, 1, nan, 1}, Case{0, 1, 0, nan}}) {
        KeptBatchVertices().clear();
        SkeletonAnimation_DrawSprite(SkeletonSpriteScope::Data(sprite), 0xFFFFFF, Sprite_Get(sprite), 0.0f,
                                     c.x, 0.0f, c.scale, 1.0f, c.angle, c.alpha);
        Graphics::FlushBatch();
        EXPECT_TRUE(KeptBatchVertices().empty());
    }
    SkeletonAnimation_DrawSprite(nullptr, 0xFFFFFF, Sprite_Get(sprite), 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f,
                                 1.0f);
    SkeletonAnimation_DrawSkeleton(SkeletonSpriteScope::Data(sprite), nullptr, 0xFFFFFF, 1.0f, 0.0f, 0.0f,
                                   0.0f);
    Graphics::FlushBatch();
    EXPECT_TRUE(KeptBatchVertices().empty());
    // The same sprite at a finite pose still draws.
    EXPECT_EQ(DrawSprite(sprite, 0.0f, 0.0f, 0.0f).size(), 6u);
}

} // namespace

namespace {

std::vector<int32_t> g_counts;

void RecordCount(int32_t, int32_t count, int32_t, const void*, int32_t) {
    g_counts.push_back(count);
}

TEST_F(SkeletonDrawTest, AMeshLargerThanTheBatchGoesInSeveralReservationsOfWholeTriangles) {
    // 14000 triangles: 42000 indices, more than one reservation may take and more than one batch holds.
    std::string triangles;
    for (int t = 0; t < 14000; ++t) triangles += std::string(t > 0 ? "," : "") + "0,1,2";
    const std::string json =
        R"({"bones":[{"name":"root"}],"slots":[{"name":"m","bone":"root","attachment":"tri"}],)"
        R"("skins":[{"name":"default","attachments":{"m":{"tri":{"type":"mesh","uvs":[0,0,1,0,0,1],)"
        R"("triangles":[)" +
        triangles + R"(],"vertices":[0,0,4,0,0,4],"hull":3,"width":4,"height":4}}}}]})";
    const int32_t sprite = m_sprites.Add(json, kAtlas);
    g_counts.clear();
    g_BatchCalls = BatchCalls{RecordCount};
    SkeletonAnimation_DrawSprite(SkeletonSpriteScope::Data(sprite), 0xFFFFFF, Sprite_Get(sprite), 0.0f, 0.0f,
                                 0.0f, 1.0f, 1.0f, 0.0f, 1.0f);
    Graphics::FlushBatch();
    Batch_ResetCalls();
    ASSERT_GE(g_counts.size(), 2u);
    int32_t total = 0;
    for (const int32_t n : g_counts) {
        EXPECT_EQ(n % 3, 0);
        total += n;
    }
    EXPECT_EQ(total, 42000);
}

} // namespace

} // namespace skeleton_draw_test
