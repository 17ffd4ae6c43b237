// The layer element drawers and the tile maps through a capturing batch: every flushed vertex is
// copied, native textures are bare records and nothing reaches OpenGL.
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Background/Background_Main.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Code/CCode.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/JS_Object.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Calls.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Sprite/Sprite_Kinds.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Platform/MemoryManager.h"
#include "BackgroundOnLayer.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace {

// Mirrors the 24-byte textured vertex of the batch: two floats, the colour, three floats. The
// members must keep this order and size, because captured bytes are copied straight into it.
struct TexV {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
// The untextured vertex of 16 bytes, used when a background fills the target with a colour.
struct PlainV {
    float x, y, z;
    uint32_t colour;
};
// One flushed draw call. The layout is the size of a vertex in bytes, which is why Count can
// divide by it.
struct Draw {
    int32_t type;
    int32_t layout;
    std::vector<uint8_t> bytes;
    // Steps by the size of T, so T has to be the vertex type that matches the layout. The bytes
    // are copied out because the byte vector is not an array of T objects.
    template <typename T> T At(int i) const {
        T v;
        std::memcpy(&v, bytes.data() + size_t(i) * sizeof(T), sizeof v);
        return v;
    }
    int32_t Count() const { return int32_t(bytes.size()) / layout; }
};

// The batch calls a plain function that cannot carry state of its own, so the captured draws live
// in a static list. SetUp and TearDown empty it.
std::vector<Draw>& Draws() {
    static std::vector<Draw> draws;
    return draws;
}

void Capture(int32_t type, int32_t count, int32_t first, const void* data, int32_t layout) {
    // The first vertex is an index, not a byte offset. It is widened before the multiplication so
    // that the product is formed in 64 bits.
    const auto* p = static_cast<const uint8_t*>(data) + int64_t(first) * layout;
    Draws().push_back({type, layout, std::vector<uint8_t>(p, p + int64_t(count) * layout)});
}

// What the recording event hook saw: the instance, the event and the drawing instance meanwhile.
struct EventSeen {
    int32_t id, type, subtype;
    CInstance* drawing;
};
std::vector<EventSeen>& Events() {
    static std::vector<EventSeen> events;
    return events;
}

// The layer effect's calls and the draws between them, in order, with the event context each call saw.
std::vector<std::string>& Transcript() {
    static std::vector<std::string> lines;
    return lines;
}
// The event context the effect test reads and writes through the installed calls. It is global
// because those calls are lambdas without captures.
int32_t g_context[3] = {-1, 0, 0}; // object, type, subtype
template <const char* Name>
void RecordEffectCall(RValue& /*result*/, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Writes a question mark unless there is exactly one argument and it is a 32-bit integer, so a
    // changed argument list or type shows up as a transcript mismatch.
    Transcript().push_back(std::string(Name) + " " +
                           (argc == 1 && args[0].kind == VALUE_INT32 ? std::to_string(args[0].v32) : "?") + " in " +
                           std::to_string(g_context[0]) + "," + std::to_string(g_context[1]) + "," +
                           std::to_string(g_context[2]));
}
// Named arrays with static storage, because a string literal cannot be passed as a template
// argument.
constexpr char kLayerBegin[] = "layer_begin", kLayerEnd[] = "layer_end";

// A page entry: page rectangle, crop offsets and size, original size, texture.
struct Tpe {
    uint8_t bytes[22];
};
Tpe MakeTpe(int16_t x, int16_t y, int16_t w, int16_t h, int16_t texture) {
    // The crop offset is 0 and both the cropped and the original size equal the page rectangle,
    // which describes an image with nothing trimmed away. Eleven 16-bit fields fill the 22 bytes.
    const int16_t f[11] = {x, y, w, h, 0, 0, w, h, w, h, texture};
    Tpe t;
    std::memcpy(t.bytes, f, sizeof t.bytes);
    return t;
}

constexpr float kPage = 128.0f;

// Sets up a small drawable world: one 128-pixel page, a tile set on it and a way to make sprites
// on it. Drawing ends in Capture, so a test calls a drawer and then reads the vertices back
// through Flushed or Quads.
class RoomDrawElementsTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        GR_Texture_ClearTable();
        GR_Draw_ResetState();
        // From here on flushed vertices go to Capture. This has to be in place before a test draws
        // anything.
        g_BatchCalls = BatchCalls{Capture};
        Draws().clear();
        Events().clear();
        m_native = new GLTexture();
        m_texture = GR_Texture_WrapNative(m_native, int32_t(kPage), int32_t(kPage));
        m_tpe = MakeTpe(0, 0, 16, 16, int16_t(m_texture));
        m_savedCull = g_SpriteCullEnabled;
        m_savedMask = g_TilemapGlobalMask;
        m_savedDepth = GR_GetDepth();
        memcpy(m_savedPlanes, g_FrustumPlanes, sizeof m_savedPlanes);
        // Each plane is a normal and a distance. With a distance of one million all round, the
        // planes enclose every finite position the tests use, so what gets culled is decided by
        // the view rectangle alone.
        const float planes[6][4] = {{1, 0, 0, 1e6f}, {-1, 0, 0, 1e6f}, {0, 1, 0, 1e6f},
                                    {0, -1, 0, 1e6f}, {0, 0, 1, 1e6f}, {0, 0, -1, 1e6f}};
        memcpy(g_FrustumPlanes, planes, sizeof planes);
        // The culling tests depend on this. Tests that need every cell or more than a screenful
        // switch it off, and TearDown restores it.
        g_SpriteCullEnabled = true;
        g_TilemapGlobalMask = 0xFFFFFFFF;
        m_savedRoomCalls = g_RoomCalls;
        m_savedDrawCalls = g_RoomDrawCalls;
        // Records the event in place of running code, and reads the current drawing instance at
        // that moment, since it is valid only during the call.
        g_RoomCalls.performEvent = [](CInstance* i, int32_t type, int32_t subtype) {
            Events().push_back({i->m_id, type, subtype, g_SkeletonCurrentInstance});
        };
        // Uses the texture index, so it has to follow the wrapping of the native texture above.
        MakeTileset();
        m_code = new CCode(0, 0);
    }
    void TearDown() override {
        // Vertices still waiting are flushed while Capture is installed. After the reset below
        // they would go to the real batch calls.
        Graphics::FlushBatch();
        Batch_ResetCalls();
        g_RoomCalls = m_savedRoomCalls;
        g_RoomDrawCalls = m_savedDrawCalls;
        // The texture is shared with the sprites' page entry and is released with the whole
        // texture table below, so the tile set lets go of it before it is deleted.
        m_tileset->m_texture = -1;
        CBackground::Delete(m_tileset);
        // The global table is emptied before its array is freed, so that it does not point at
        // released memory.
        g_Backgrounds = BackgroundTable{0, nullptr};
        delete[] m_tilesets;
        Sprite_ResetTable();
        GR_Texture_FreeAll();
        g_SpriteCullEnabled = m_savedCull;
        g_TilemapGlobalMask = m_savedMask;
        GR_SetDepth(m_savedDepth);
        memcpy(g_FrustumPlanes, m_savedPlanes, sizeof m_savedPlanes);
        delete m_code;
        Draws().clear();
        ErrorStateFixture::TearDown();
    }
    // A 128 x 128 tile set of 16-pixel tiles, 8 to a row, 16 tiles of 2 frames: tile t shows t in
    // frame 0 and t + 8 in frame 1; tile 3 shows nothing in frame 0.
    void MakeTileset() {
        // The table holds the frames of a tile side by side, so the entry for tile t in frame f is
        // at 2 * t + f. Tile 2 in frame 1 reads entry 5, which is 10: column 2 of row 1, or u 0.25
        // and v 0.125 on the page.
        m_tileset = new CBackground();
        m_tileset->m_width = m_tileset->m_height = int32_t(kPage);
        m_tileset->m_texture = m_texture;
        m_tileset->m_tileWidth = m_tileset->m_tileHeight = 16;
        m_tileset->m_columns = 8;
        m_tileset->m_tileCount = 16;
        m_tileset->m_tileAnimationLength = 2;
        for (int32_t t = 0; t < 16; ++t) {
            m_table[2 * t] = t == 3 ? 0 : t;
            m_table[2 * t + 1] = (t + 8) % 64;
        }
        m_tileset->m_pTiles = m_table;
        m_tilesets = new CBackground*[1]{m_tileset};
        g_Backgrounds = BackgroundTable{1, m_tilesets};
    }
    // A 16 x 16 sprite of one frame.
    CSprite* MakeSprite(int32_t width = 16, int32_t height = 16) {
        const int32_t index = Sprite_AddEmpty();
        CSprite* s = Sprite_Get(index);
        s->m_width = width;
        s->m_height = height;
        s->m_frameCount = 1;
        s->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(sizeof(uint8_t*)));
        // The sprite owns the array of frame pointers but not the frame, which is the fixture's
        // own page entry. That entry stays 16 x 16 whatever width and height are asked for, which
        // matters for the stretched background.
        s->m_ownsFrameArray = true;
        s->m_ppFrames[0] = m_tpe.bytes;
        // Has to follow the size, from which the radius is worked out.
        s->ComputeRadius();
        return s;
    }
    // Empties the list after copying it, so each call returns only what was drawn since the
    // previous one. The cases of a table therefore do not see each other's vertices.
    std::vector<Draw> Flushed() {
        Graphics::FlushBatch();
        std::vector<Draw> all = Draws();
        Draws().clear();
        return all;
    }
    // Joins the vertices of all draws, so a test need not know how the batch grouped them. Six in
    // a row make one quad. The layout check guards the conversion to TexV.
    std::vector<TexV> Quads() {
        std::vector<TexV> out;
        for (const Draw& d : Flushed()) {
            EXPECT_EQ(d.layout, 24);
            for (int i = 0; i < d.Count(); ++i) out.push_back(d.At<TexV>(i));
        }
        return out;
    }
    // The map borrows the vector's storage. The vector must outlive it and must not be resized
    // while the map is in use.
    CLayerTilemapElement Map(std::vector<uint32_t>& cells, int32_t width, int32_t height) {
        CLayerTilemapElement map;
        map.m_tilesetIndex = 0;
        map.m_width = width;
        map.m_height = height;
        map.m_pCells = cells.data();
        map.m_tileMask = 0xFFFFFFFF;
        return map;
    }

    GLTexture* m_native = nullptr;
    int32_t m_texture = -1;
    Tpe m_tpe;
    CBackground* m_tileset = nullptr;
    CBackground** m_tilesets = nullptr;
    int32_t m_table[32];
    bool m_savedCull = false;
    uint32_t m_savedMask = 0;
    float m_savedDepth = 0.0f;
    float m_savedPlanes[6][4];
    RoomCalls m_savedRoomCalls;
    RoomDrawCalls m_savedDrawCalls;
    CCode* m_code = nullptr;
};

// Left, top, right and bottom of the visible area.
const float kRect[4] = {0.0f, 0.0f, 640.0f, 480.0f};

// ---- Tile maps ----

TEST_F(RoomDrawElementsTest, TheCellWordsBitsPickTheTileAndTheCornersItsTextureCoordinatesTake) {
    // Tile 5 sits at column 5, row 0: u from 5/8 to 6/8, v from 0 to 1/8.
    const float uA = 0.625f, uB = 0.75f, vA = 0.0f, vB = 0.125f;
    struct Case {
        const char* what;
        uint32_t word, globalMask;
        // The texture coordinates expected at the top-left, top-right, bottom-left and
        // bottom-right corners on screen. The corners themselves do not move, only what is sampled
        // there.
        float tl[2], tr[2], bl[2], br[2];
    };
    // Bit 28 mirrors, bit 29 flips and bit 30 turns the tile a quarter clockwise. The last case
    // fixes the order: mirroring puts (uB, vB) at the bottom-left, and the turn then carries it to
    // the top-left. Turning first would leave (uA, vA) there. The global mask 0x0FFFFFFF removes
    // these bits and leaves a plain tile 5.
    const Case cases[] = {
        {"plain", 5, 0xFFFFFFFF, {uA, vA}, {uB, vA}, {uA, vB}, {uB, vB}},
        {"mirror", 5 | 0x10000000, 0xFFFFFFFF, {uB, vA}, {uA, vA}, {uB, vB}, {uA, vB}},
        {"mirror masked off", 5 | 0x10000000, 0x0FFFFFFF, {uA, vA}, {uB, vA}, {uA, vB}, {uB, vB}},
        {"flip", 5 | 0x20000000, 0xFFFFFFFF, {uA, vB}, {uB, vB}, {uA, vA}, {uB, vA}},
        {"rotate", 5 | 0x40000000, 0xFFFFFFFF, {uA, vB}, {uA, vA}, {uB, vB}, {uB, vA}},
        {"mirror and rotate", 5 | 0x50000000, 0xFFFFFFFF, {uB, vB}, {uB, vA}, {uA, vB}, {uA, vA}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_TilemapGlobalMask = c.globalMask;
        std::vector<uint32_t> cells = {c.word};
        CLayerTilemapElement map = Map(cells, 1, 1);
        Tilemap_Draw(kRect, &map, 32.0f, 48.0f, 7.0f);
        const std::vector<TexV> v = Quads();
        ASSERT_EQ(v.size(), 6u);
        // top-left, top-right, bottom-left, bottom-left, top-right, bottom-right
        const float xs[6] = {32, 48, 32, 32, 48, 48}, ys[6] = {48, 48, 64, 64, 48, 64};
        const float* uv[6] = {c.tl, c.tr, c.bl, c.bl, c.tr, c.br};
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(v[i].x, xs[i]) << i;
            EXPECT_EQ(v[i].y, ys[i]) << i;
            EXPECT_EQ(v[i].z, 7.0f);
            EXPECT_FLOAT_EQ(v[i].u, uv[i][0]) << i;
            EXPECT_FLOAT_EQ(v[i].v, uv[i][1]) << i;
            EXPECT_EQ(v[i].colour, 0xFFFFFFFFu);
        }
    }
}

TEST_F(RoomDrawElementsTest, TheAnimationFrameSelectsTheTableEntryAndEmptyOrOutOfRangeEntriesDrawNothing) {
    struct Case {
        uint32_t word;
        float frame;
        int vertices;
        // Values from 1 up mark a tile in the second row of the page; the 1 is taken off again
        // before the comparison.
        float u; // left u of the drawn tile
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The frame is cut to a whole number, so 1.7 is frame 1. A frame outside 0 and 1 draws nothing
    // and does not wrap, unlike the single tile draw. Index 16 is refused because the set has 16
    // tiles, 0 to 15.
    const Case cases[] = {
        {2, 0.0f, 6, 2 / 8.0f},  {2, 1.7f, 6, 2 / 8.0f + 1.0f}, // frame 1 shows tile 10: row 1
        {3, 0.0f, 0, 0},         {3, 1.0f, 6, 3 / 8.0f + 1.0f},       // tile 3 is empty in frame 0 only
        {0, 0.0f, 0, 0},         {16, 0.0f, 0, 0},              // empty cell; index past the tile count
        {0x7FFFF, 0.0f, 0, 0},   {2, 2.0f, 0, 0},               // largest index; frame past the table
        {2, -1.0f, 0, 0},        {2, nan, 6, 2 / 8.0f},         // negative frame; NaN counts as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.word << " frame " << c.frame);
        std::vector<uint32_t> cells = {c.word};
        CLayerTilemapElement map = Map(cells, 1, 1);
        map.m_animationFrame = c.frame;
        Tilemap_Draw(kRect, &map, 0.0f, 0.0f, 0.0f);
        const std::vector<TexV> v = Quads();
        ASSERT_EQ(int(v.size()), c.vertices);
        // No vertices were drawn, so the checks on the first one below must not run.
        if (c.vertices == 0) continue;
        // Frame 1 of tile 2 is tile 10, at column 2 of row 1.
        const float expectedU = c.u >= 1.0f ? c.u - 1.0f : c.u;
        EXPECT_FLOAT_EQ(v[0].u, expectedU);
        EXPECT_FLOAT_EQ(v[0].v, c.u >= 1.0f ? 0.125f : 0.0f);
    }
}

TEST_F(RoomDrawElementsTest, AWideMapIsVisitedOnlyWhereTheViewShowsIt) {
    std::vector<uint32_t> cells(1000 * 3, 1);
    CLayerTilemapElement map = Map(cells, 1000, 3);
    struct Case {
        float left, right, x;
        int64_t perRow;
    };
    // Columns are 16 pixels wide and both ends count. From 0 to 320 that is columns 0 to 20, so
    // 21. With the map moved to x 5, the right edge falls at 315 / 16, column 19, so 20. From
    // 15990 on, only the last column, 999, is left.
    const Case cases[] = {{0, 320, 0, 21}, {1000, 1320, 0, 21}, {0, 320, 5, 20}, {15990, 16400, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        const float rect[4] = {c.left, 0.0f, c.right, 48.0f};
        const int64_t visited = Tilemap_Draw(rect, &map, c.x, 0.0f, 0.0f);
        EXPECT_LE(visited / 3, 21);
        // The return value counts visited cells, not drawn ones. The rectangle is 48 high, so all
        // three rows take part.
        EXPECT_EQ(visited, c.perRow * 3);
        // Every cell holds tile 1, which is not empty, so here each visited cell also gives one
        // quad.
        EXPECT_EQ(int64_t(Quads().size()), visited * 6);
    }
    // With culling off every cell is visited.
    g_SpriteCullEnabled = false;
    EXPECT_EQ(Tilemap_Draw(kRect, &map, 0.0f, 0.0f, 0.0f), 3000);
    EXPECT_EQ(Quads().size(), 3000u * 6u);
}

TEST_F(RoomDrawElementsTest, MapsWiderThanOneBatchAreSplitAndUnusedRoomIsGivenBack) {
    // 4000 cells, one in three empty: more quads than one reservation holds.
    std::vector<uint32_t> cells(4000);
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = i % 3 == 0 ? 0 : 1;
    CLayerTilemapElement map = Map(cells, 4000, 1);
    // With culling on, a view of 640 pixels would show 41 columns, too few to need a second
    // reservation.
    g_SpriteCullEnabled = false;
    Tilemap_Draw(kRect, &map, 0.0f, 0.0f, 0.0f);
    const std::vector<TexV> v = Quads();
    // Every third cell from the first is empty: 1334 of 4000, leaving 2666 quads. Vertices
    // reserved for empty cells and not given back would make the total larger.
    ASSERT_EQ(v.size(), size_t(4000 - 1334) * 6);
    // Every quad is whole: its first vertex is a top-left corner 16 to the left of its second.
    for (size_t q = 0; q < v.size(); q += 6) ASSERT_EQ(v[q + 1].x - v[q].x, 16.0f) << q;
}

TEST_F(RoomDrawElementsTest, BadTileSetsAndPositionsDrawNoMap) {
    std::vector<uint32_t> cells(4, 1);
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        int32_t tileWidth, tileHeight, tileset;
        float x, y;
        float rect[4];
    };
    // The last case is the one that does draw. Its limits do not fit an integer, so they have to
    // be clamped before they become column and row numbers; the result is the whole 2 x 2 map.
    const Case cases[] = {
        {"tile width 0", 0, 16, 0, 0, 0, {0, 0, 640, 480}},
        {"tile height 0", 16, 0, 0, 0, 0, {0, 0, 640, 480}},
        {"missing tile set", 16, 16, 5, 0, 0, {0, 0, 640, 480}},
        {"infinite x", 16, 16, 0, inf, 0, {0, 0, 640, 480}},
        {"NaN y", 16, 16, 0, 0, std::nanf(""), {0, 0, 640, 480}},
        {"huge rectangle", 16, 16, 0, 0, 0, {-1e30f, -inf, 1e30f, inf}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Overwrites the shared tile set for this case. SetUp builds a new one for every test, so
        // nothing has to be put back.
        m_tileset->m_tileWidth = c.tileWidth;
        m_tileset->m_tileHeight = c.tileHeight;
        CLayerTilemapElement map = Map(cells, 2, 2);
        // Index 5 lies outside a table of one tile set, so the draw must give up before it reads
        // any tile size.
        map.m_tilesetIndex = c.tileset;
        const int64_t visited = Tilemap_Draw(c.rect, &map, c.x, c.y, 0.0f);
        const size_t drawn = Quads().size();
        if (std::string(c.what) == "huge rectangle") {
            EXPECT_EQ(visited, 4);
            EXPECT_EQ(drawn, 24u);
        } else {
            EXPECT_EQ(visited, 0);
            EXPECT_EQ(drawn, 0u);
        }
    }
}

// A single tile wraps its frame, where a map with a frame past the end draws nothing. It also
// takes colour and alpha from the current draw state, while the map cells above come out opaque
// white.
TEST_F(RoomDrawElementsTest, DrawTileTakesTheFrameModuloAndTheDrawColour) {
    GR_Draw_SetColour(0x0000FF);
    GR_Draw_SetAlpha(0.5);
    Tile_Draw(0, 2, 3.0f, 10.0f, 20.0f, 4.0f); // frame 3 of 2 is frame 1: tile 10
    std::vector<TexV> v = Quads();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].u, 2 / 8.0f);
    EXPECT_FLOAT_EQ(v[0].v, 0.125f);
    EXPECT_EQ(v[0].x, 10.0f);
    EXPECT_EQ(v[5].y, 36.0f);
    // An alpha of 0.5 gives 127.5, cut to 0x7F, in the top byte above the draw colour.
    EXPECT_EQ(v[0].colour, 0x7F0000FFu);
    Tile_Draw(0, 3, 0.0f, 0.0f, 0.0f, 0.0f); // empty in frame 0
    Tile_Draw(7, 2, 0.0f, 0.0f, 0.0f, 0.0f); // no such tile set
    EXPECT_TRUE(Quads().empty());
}

TEST_F(RoomDrawElementsTest, DrawTileOnATrimmedTileSetGivesTheQuadOfAnUntrimmedOneOnTheSamePage) {
    // The same 128 x 128 image on the page, once whole and once with its empty first tile column cut
    // away: each tile's pixels stay where they are, so both paths must give the same quad.
    const int16_t whole[11] = {0, 0, 128, 128, 0, 0, 128, 128, 128, 128, int16_t(m_texture)};
    // The crop starts 16 pixels in, and so does the page rectangle. Tile 5 begins at pixel 80 of
    // the image, which is 64 in the crop and again 80 on the page, so both entries must sample the
    // same place.
    const int16_t trimmed[11] = {16, 0, 112, 128, 16, 0, 112, 128, 128, 128, int16_t(m_texture)};
    GR_Draw_SetColour(0x00FF80);
    GR_Draw_SetAlpha(0.5);
    GR_SetDepth(-3.0f); // draw_tile's own depth counts, not the current one
    struct Case {
        const char* what;
        uint32_t word;
        float frame;
    };
    const Case cases[] = {
        {"plain", 5, 0.0f},          {"second frame", 2, 1.0f},       {"mirror", 5 | 0x10000000, 0.0f},
        {"flip", 5 | 0x20000000, 0.0f}, {"rotate", 5 | 0x40000000, 0.0f}, {"all three", 6 | 0x70000000, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TexV> drawn[2];
        for (int k = 0; k < 2; ++k) {
            m_tileset->m_pEntry = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(k == 0 ? whole : trimmed));
            // Makes sure each entry really takes its own path. If both took the same one, the
            // comparison below would prove nothing.
            ASSERT_EQ(Tileset_GetDrawInfo(m_tileset).fast, k == 0);
            Tile_Draw(0, c.word, c.frame, 20.0f, 30.0f, 9.0f);
            drawn[k] = Quads();
        }
        // The entry points at a local array, so the tile set must not keep it once the two quads
        // have been collected.
        m_tileset->m_pEntry = nullptr;
        ASSERT_EQ(drawn[0].size(), 6u);
        ASSERT_EQ(drawn[1].size(), 6u);
        // The slow path may order or split the two triangles its own way: compare corner by corner.
        for (const TexV& fast : drawn[0]) {
            SCOPED_TRACE(testing::Message() << "corner " << fast.x << "," << fast.y);
            const TexV* match = nullptr;
            // Each corner of the fast quad needs a partner at the same position. The texture
            // coordinates are then compared at that corner, which also catches a wrong mirror,
            // flip or turn.
            for (const TexV& slow : drawn[1])
                if (std::fabs(slow.x - fast.x) < 1e-3f && std::fabs(slow.y - fast.y) < 1e-3f) match = &slow;
            ASSERT_NE(match, nullptr);
            EXPECT_NEAR(match->u, fast.u, 1e-5f);
            EXPECT_NEAR(match->v, fast.v, 1e-5f);
            EXPECT_EQ(match->z, 9.0f);
            EXPECT_EQ(match->colour, fast.colour);
            EXPECT_EQ(fast.colour, 0x7F00FF80u);
        }
    }
    // A map on the trimmed tile set is drawn at its own depth too.
    m_tileset->m_pEntry = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(trimmed));
    std::vector<uint32_t> cells = {5};
    CLayerTilemapElement map = Map(cells, 1, 1);
    Tilemap_Draw(kRect, &map, 20.0f, 30.0f, 9.0f);
    m_tileset->m_pEntry = nullptr;
    const std::vector<TexV> v = Quads();
    ASSERT_EQ(v.size(), 6u);
    for (const TexV& p : v) EXPECT_EQ(p.z, 9.0f);
    // The map drew at depth 9 but must leave the current depth as it was.
    EXPECT_EQ(GR_GetDepth(), -3.0f);
}

// ---- Tiles ----

TEST_F(RoomDrawElementsTest, LegacyAndSingleTilesAreCulledByTheirTrueExtent) {
    CSprite* s = MakeSprite();
    CLayer layer;
    struct Case {
        float x, y, xscale, yscale;
        bool drawn;
    };
    const Case cases[] = {
        {-15, 100, 1, 1, true},     {-17, 100, 1, 1, false},   // left edge
        {-1, 100, -1, 1, false},    {-1, 100, 1, 1, true},     // a negative scale reaches left
        {20, 100, -1, 1, true},
        {650, 100, -1, 1, true},    {660, 100, 1, 1, false},   // ... and from the right
        {100, 490, 1, -1, true},    {100, 500, 1, -1, false},  // and upwards
        {std::nanf(""), 0, 1, 1, false}, {100, 100, std::numeric_limits<float>::infinity(), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " scale " << c.xscale << "," << c.yscale);
        CLayerTileElement tile;
        tile.m_visible = true;
        tile.m_spriteIndex = s->m_index;
        tile.m_x = c.x;
        tile.m_y = c.y;
        tile.m_width = tile.m_height = 16;
        tile.m_xscale = c.xscale;
        tile.m_yscale = c.yscale;
        Layer_DrawTile(kRect, &layer, &tile);
        // Reading the draws also clears them, so the legacy list below is judged on its own
        // output.
        const bool tileDrawn = !Flushed().empty();
        // The same tile in a legacy tile list.
        CLayerTileBatchElement list;
        TileBatchChunk chunk;
        chunk.used = 1;
        // One used entry with the same position, sprite, size and scale as the single tile above,
        // so both culling paths are measured with the same numbers.
        chunk.entries[0] = {c.x, c.y, s->m_index, 0, 0, 16, 16, 0.0f, 0, c.xscale, c.yscale, 0xFFFFFF, 1.0f, true};
        list.m_pChunkFirst = &chunk;
        Layer_DrawTileList(kRect, &layer, &list);
        const bool listDrawn = !Flushed().empty();
        EXPECT_EQ(listDrawn, c.drawn);
        // A tile with an infinite scale is seen but the sprite draw refuses non-finite sizes.
        if (std::isfinite(c.xscale)) {
            EXPECT_EQ(tileDrawn, c.drawn);
        }
    }
}

// The test has no sprites or particle systems at first, so index 9 and system 3 name nothing.
// Every drawer has to check its index and return quietly; one check at the end covers all the
// calls.
TEST_F(RoomDrawElementsTest, MissingSpritesAndInvisibleTilesDrawNothing) {
    CLayer layer;
    CLayerTileElement tile;
    tile.m_visible = true;
    tile.m_spriteIndex = 9;
    tile.m_width = tile.m_height = 16;
    Layer_DrawTile(kRect, &layer, &tile);
    CLayerSpriteElement sprite;
    sprite.m_spriteIndex = 9;
    Layer_DrawSprite(kRect, &layer, &sprite);
    CLayerParticleElement particles;
    particles.m_systemId = 3;
    Layer_DrawParticleSystem(&particles);
    // Now the sprite exists, so only the visible flag can keep the tile from being drawn.
    tile.m_spriteIndex = MakeSprite()->m_index;
    tile.m_visible = false;
    Layer_DrawTile(kRect, &layer, &tile);
    EXPECT_TRUE(Flushed().empty());
}

// ---- Sprites and backgrounds ----

TEST_F(RoomDrawElementsTest, SpriteElementsDrawAtTheirPositionPlusTheLayerOffset) {
    CSprite* s = MakeSprite();
    CLayer layer;
    layer.m_xoffset = 5.0f;
    layer.m_yoffset = -3.0f;
    CLayerSpriteElement e;
    e.m_spriteIndex = s->m_index;
    e.m_x = 40.0f;
    e.m_y = 40.0f;
    e.m_xscale = 2.0f;
    Layer_DrawSprite(kRect, &layer, &e);
    std::vector<TexV> v = Quads();
    ASSERT_EQ(v.size(), 6u);
    // The layer offset is added to the element's position: 40 + 5 gives 45, and 40 - 3 gives 37.
    // The offset is not scaled, so the right edge is 45 + 16 * 2, which is 77.
    EXPECT_EQ(v[0].x, 45.0f);
    EXPECT_EQ(v[0].y, 37.0f);
    EXPECT_EQ(v[1].x, 77.0f);
}

TEST_F(RoomDrawElementsTest, AStretchedBackgroundCoversTheRoomAndKeepsTheSpritesOrigin) {
    CSprite* s = MakeSprite(256, 256);
    s->m_xOrigin = 10;
    s->m_yOrigin = 20;
    InstanceWorld world;
    // The scale comes from the room and sprite sizes: 1024 / 256 is 4 and 768 / 256 is 3.
    world.m_room.m_width = 1024;
    world.m_room.m_height = 768;
    BackgroundOnLayer b;
    b.data.spriteIndex = s->m_index;
    b.data.stretch = true;
    const float rect[4] = {0, 0, 1024, 768};
    b.Draw(rect);
    std::vector<TexV> v = Quads();
    ASSERT_EQ(v.size(), 6u);
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    for (const TexV& p : v) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    // The 16-pixel frame image of a 256 x 256 sprite, at scale 4 x 3.
    EXPECT_EQ(minX, 0.0f);
    EXPECT_EQ(minY, 0.0f);
    EXPECT_EQ(maxX, 16.0f * 4.0f);
    EXPECT_EQ(maxY, 16.0f * 3.0f);
    // The sprite is shared by everything that draws it, so its origin has to read the same after
    // the draw as before.
    EXPECT_EQ(s->m_xOrigin, 10);
    EXPECT_EQ(s->m_yOrigin, 20);
}

TEST_F(RoomDrawElementsTest, ANineSliceBackgroundRaisesItsErrorAndIsDrawnOnlyWhileErrorsAreSuppressed) {
    CSprite* s = MakeSprite();
    auto* settings = new CNineSliceData();
    settings->m_enabled = true;
    s->SetNineSlice(settings);
    BackgroundOnLayer b;
    b.data.spriteIndex = s->m_index;
    const std::optional<std::string> error = CaptureScriptError([&] { b.Draw(kRect); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("Background can't draw sprites that have nine-slice drawing enabled\n"), std::string::npos)
        << *error;
    EXPECT_EQ(s->m_xOrigin, 0);
    {
        ScopedSuppressErrors suppressed;
        // With errors suppressed the raise returns and the draw carries on, so this call must come
        // back normally with the error noted.
        b.Draw(kRect);
        EXPECT_TRUE(suppressed.Raised());
    }
}

TEST_F(RoomDrawElementsTest, ABackgroundWithoutASpriteFillsTheTargetUnderIdentityMatricesAndRestoresThem) {
    // A scale of 2 and a shift of 5, 6, so that it differs from the identity matrix and a missing
    // restore would show.
    float world[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 5, 6, 0, 1};
    float saved[16];
    std::memcpy(saved, g_GraphicsDevice.matrices[MATRIX_WORLD], sizeof saved);
    std::memcpy(g_GraphicsDevice.matrices[MATRIX_WORLD], world, sizeof world);
    // The draw changes render states. The depth of the state stack is compared afterwards to show
    // that each push had its pop.
    const int32_t depth = g_RenderStateManager.StackCount();
    BackgroundOnLayer b(0x3366CC, 0.5f);
    b.Draw(kRect);
    b.data.alpha = 7.0f; // clamped to opaque
    b.Draw(kRect);
    const std::vector<Draw> draws = Flushed();
    // The two fills stay separate draws: each is a strip of four vertices and would not form two
    // rectangles if they were joined.
    ASSERT_EQ(draws.size(), 2u);
    const uint32_t alphas[2] = {0x7F, 0xFF};
    for (int d = 0; d < 2; ++d) {
        EXPECT_EQ(draws[d].type, PRIM_TRIANGLESTRIP);
        ASSERT_EQ(draws[d].layout, 16);
        ASSERT_EQ(draws[d].Count(), 4);
        // With identity matrices these are clip space corners, from -1 to 1 on both axes, so the
        // strip covers the target whatever the view or room size is.
        const float xs[4] = {-1, -1, 1, 1}, ys[4] = {-1, 1, -1, 1};
        for (int i = 0; i < 4; ++i) {
            const PlainV p = draws[d].At<PlainV>(i);
            EXPECT_EQ(p.x, xs[i]);
            EXPECT_EQ(p.y, ys[i]);
            EXPECT_EQ(p.z, 1.0f);
            EXPECT_EQ(p.colour, 0x3366CCu | alphas[d] << 24);
        }
    }
    float after[16];
    Graphics::GetMatrix(MATRIX_WORLD, after);
    EXPECT_EQ(0, memcmp(after, world, sizeof world));
    EXPECT_EQ(g_RenderStateManager.StackCount(), depth);
    // The fixture does not save the world matrix, so the test puts it back itself.
    std::memcpy(g_GraphicsDevice.matrices[MATRIX_WORLD], saved, sizeof saved);
}

// ---- Instances ----

TEST_F(RoomDrawElementsTest, InstancesDrawThroughTheirDrawEventOrTheirSprite) {
    InstanceWorld world;
    CSprite* s = MakeSprite();
    CObject* withDraw = world.AddObject(0, "obj_draw");
    // Event type 8 with subtype 0 is the Draw event. An object that has it draws only through that
    // event, which is why the first case expects no sprite quad.
    withDraw->SetEventCode(8, 0, m_code);
    CObject* plain = world.AddObject(1, "obj_plain");
    struct Case {
        const char* what;
        CObject* object;
        uint32_t flags;
        int events;
        float width; // of the quad drawn, 0 for none
    };
    const uint32_t shown = INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_CREATED;
    // The sprite is 16 wide and the horizontal scale is 2, so a normal draw gives 32 and one with
    // the plain flag gives 16. Skipping an instance for its sequence takes both 0x800000 and
    // 0x1000000; the first bit alone still draws.
    const Case cases[] = {
        {"draw event", withDraw, shown, 1, 0},
        {"sprite", plain, shown, 0, 32},
        {"untransformed sprite", plain, shown | INSTANCE_FLAG_PLAIN_DRAW, 0, 16},
        {"invisible", plain, INSTANCE_FLAG_CREATED, 0, 0},
        {"deleted", withDraw, shown | INSTANCE_FLAG_DELETED, 0, 0},
        {"deferred destroy", plain, shown | INSTANCE_FLAG_DEFERRED_DESTROY, 0, 0},
        {"left to its sequence", withDraw, shown | 0x800000 | 0x1000000, 0, 0},
        {"sequence-controlled only", plain, shown | 0x800000, 0, 32},
    };
    int32_t id = 100001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Events().clear();
        CInstance* i = world.AddInstance(c.object, id++, c.flags);
        i->m_spriteIndex = s->m_index;
        i->m_imageXScale = 2.0f;
        i->m_x = 100.0f;
        Layer_DrawInstance(i);
        ASSERT_EQ(int(Events().size()), c.events);
        if (c.events == 1) {
            EXPECT_EQ(Events()[0].type, 8);
            EXPECT_EQ(Events()[0].subtype, 0);
            EXPECT_EQ(Events()[0].drawing, i);
            // The current instance is set only for the length of the event and must be null again
            // once it returns.
            EXPECT_EQ(g_SkeletonCurrentInstance, nullptr);
        }
        const std::vector<TexV> v = Quads();
        if (c.width == 0) {
            EXPECT_TRUE(v.empty());
        } else {
            ASSERT_EQ(v.size(), 6u);
            EXPECT_EQ(v[1].x - v[0].x, c.width);
        }
    }
}

TEST_F(RoomDrawElementsTest, ADeactivatedInstanceEndsTheWalkOfARoomLayerOnly) {
    InstanceWorld world;
    CSprite* s = MakeSprite();
    CObject* plain = world.AddObject(0, "obj_plain");
    for (int32_t kind : {int32_t(LayerKind_Room), int32_t(LayerKind_UIView)}) {
        SCOPED_TRACE(kind);
        CLayer* layer = Layer_Create(&world.m_room, 10 + kind, nullptr, kind);
        const uint32_t shown = INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_CREATED;
        // The kind is part of the id, so the two rounds do not reuse ids in the same room.
        CInstance* active = world.AddInstance(plain, 100001 + 10 * kind, shown);
        CInstance* inactive = world.AddInstance(plain, 100002 + 10 * kind, shown);
        for (CInstance* i : {active, inactive}) {
            i->m_spriteIndex = s->m_index;
            // Taken off the layer it may already be on before being added to this one.
            Layer_RemoveInstance(&world.m_room, i);
            Layer_AddInstance(&world.m_room, layer, i, 0);
        }
        inactive->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
        // Elements, relinked in this order: the active instance, the deactivated one, a sprite element.
        auto* sprite = Layer_AllocSpriteElement();
        sprite->m_spriteIndex = s->m_index;
        sprite->m_x = 300.0f;
        sprite->m_pLayer = layer;
        CLayerElement* order[3] = {*world.m_room.m_pInstanceElementMap->Find(active->m_id),
                                   *world.m_room.m_pInstanceElementMap->Find(inactive->m_id), sprite};
        for (int k = 0; k < 3; ++k) {
            // The links are rewritten by hand because the outcome depends on the order: the sprite
            // has to come after the deactivated instance to show whether the walk goes on past it.
            order[k]->m_pPrev = k > 0 ? order[k - 1] : nullptr;
            order[k]->m_pNext = k < 2 ? order[k + 1] : nullptr;
        }
        layer->m_pElementFirst = order[0];
        layer->m_pElementLast = sprite;
        layer->m_elementCount = 3;
        // Hides the other layers, so every captured quad belongs to the layer of this round.
        for (CLayer* other = world.m_room.m_pLayerFirst; other != nullptr; other = other->m_pNext)
            other->m_visible = other == layer;
        Room_DrawLayers(kRect, LAYER_MASK_VIEWS);
        const std::vector<TexV> v = Quads();
        // The active instance always; the sprite after the deactivated instance only off room layers.
        ASSERT_EQ(v.size(), kind == LayerKind_Room ? 6u : 12u);
        if (kind != LayerKind_Room) {
            EXPECT_EQ(v[6].x, 300.0f);
        }
        layer->m_visible = false;
    }
}

TEST_F(RoomDrawElementsTest, ALayersEffectHearsLayerBeginBeforeItsElementsAndLayerEndAfterThem) {
    // Two instances with a Draw event and one with a Draw Begin event (the single-instance pass).
    InstanceWorld world;
    CObject* drawn = world.AddObject(0, "obj_draw");
    drawn->SetEventCode(8, 0, m_code);
    CObject* begins = world.AddObject(1, "obj_begin");
    begins->SetEventCode(8, 72, m_code);
    ObjectLists_Init();
    CLayer* layer = Layer_Create(&world.m_room, 10, nullptr, LayerKind_Room);
    // The third instance has only the Draw Begin event, so the single-instance pass and the other
    // two passes reach different instances of the same layer.
    for (int32_t id : {100001, 100002, 100003}) {
        CInstance* i = world.AddInstance(id == 100003 ? begins : drawn, id, INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_CREATED);
        Layer_RemoveInstance(&world.m_room, i);
        Layer_AddInstance(&world.m_room, layer, i, 0);
    }
    for (CLayer* other = world.m_room.m_pLayerFirst; other != nullptr; other = other->m_pNext)
        other->m_visible = other == layer;
    TestObject impl;
    impl.Get()->AddObject("layer_begin", JS_NewNativeFunction(RecordEffectCall<kLayerBegin>, 1, false), 7);
    impl.Get()->AddObject("layer_end", JS_NewNativeFunction(RecordEffectCall<kLayerEnd>, 1, false), 7);
    EffectInstance* effect = g_EffectsManager.MakeInstance(impl.Get());
    const RValue value = ObjectOf(effect);
    layer->SetEffect(&value);
    // The effect is found through the call the shader side installed.
    ASSERT_EQ(g_RoomDrawCalls.layerEffect, &Effect_GetInstance);
    // Replaces the fixture's hook so that events land in the same transcript as the effect's
    // calls. One list is what makes their relative order visible.
    g_RoomCalls.performEvent = [](CInstance* i, int32_t, int32_t subtype) {
        Transcript().push_back("event " + std::to_string(subtype) + " " + std::to_string(i->m_id));
    };
    g_RoomDrawCalls.getEventContext = [](int32_t* o, int32_t* t, int32_t* st) {
        *o = g_context[0], *t = g_context[1], *st = g_context[2];
    };
    g_RoomDrawCalls.setEventContext = [](int32_t o, int32_t t, int32_t st) {
        g_context[0] = o, g_context[1] = t, g_context[2] = st;
    };
    const std::string id = std::to_string(layer->m_id);
    // The effect is told the layer's id and sees that id as the object, with the context 8, 0.
    // This holds even in the pass for subtype 72.
    const std::string begin = "layer_begin " + id + " in " + id + ",8,0", end = "layer_end " + id + " in " + id + ",8,0";
    struct Case {
        const char* what;
        bool enabled;
        int32_t subtype; // -1: the layer walk
        std::vector<std::string> expected;
    };
    // A layer's instance elements are added at its head: the later instance comes first.
    const Case cases[] = {
        {"layer walk", true, -1, {begin, "event 0 100002", "event 0 100001", end}},
        {"full event pass", true, 0, {begin, "event 0 100002", "event 0 100001", end}},
        {"single-instance pass", true, 72, {begin, "event 72 100003", end}},
        {"effect switched off", false, -1, {"event 0 100002", "event 0 100001"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Transcript().clear();
        layer->m_effectEnabled = c.enabled;
        // Values that no pass sets itself, so finding them again afterwards shows that the context
        // was saved and restored, also when the effect is switched off.
        g_context[0] = 77, g_context[1] = 3, g_context[2] = 1;
        if (c.subtype < 0) {
            Room_DrawLayers(kRect, LAYER_MASK_VIEWS);
        } else {
            Room_DrawEventPass(kRect, 8, c.subtype, LAYER_MASK_VIEWS);
        }
        EXPECT_EQ(Transcript(), c.expected);
        EXPECT_EQ(g_context[0], 77);
        EXPECT_EQ(g_context[1], 3);
        EXPECT_EQ(g_context[2], 1);
    }
    const RValue undefined = Undefined();
    // The layer drops its reference before the effect is freed, so that it is not left pointing at
    // a freed object.
    layer->SetEffect(&undefined);
    effect->Free(false);
}

TEST_F(RoomDrawElementsTest, NonFiniteRealsBecomeClampedWholeNumbers) {
    const double inf = std::numeric_limits<double>::infinity();
    // The fraction is cut toward zero, NaN becomes 0, and anything beyond the 32-bit range stops
    // at its nearest limit. A plain cast of such values would be undefined in C++. 2147483647.0 is
    // the largest value that passes unchanged.
    const struct {
        double in;
        int32_t out;
    } cases[] = {{1.9, 1}, {-1.9, -1}, {std::nan(""), 0}, {inf, INT32_MAX}, {-inf, INT32_MIN}, {3e9, INT32_MAX},
                 {-3e9, INT32_MIN}, {2147483647.0, INT32_MAX}};
    for (const auto& c : cases) EXPECT_EQ(Room_ClampToInt(c.in), c.out) << c.in;
}

} // namespace
