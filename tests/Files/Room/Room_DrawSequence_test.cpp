// Sequence elements drawn on a real GL device (Xvfb, llvmpipe) through a capturing batch: sequences
// built through the object model, their evaluation nodes set by hand, and at every flush the world
// matrix, the applied stencil states and the render-state stack recorded beside the vertices.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Files/Code/CCode.h"
#include "Files/Value/Code_String.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Instance/Instance.h"
#include "Files/Font/Font_Main.h"
#include "Files/Object/Object.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Room/Room_Calls.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Draw.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include "support/InstanceWorld.h"
#include "support/SequenceTracks.h"
#include "support/TextFonts.h"

namespace room_draw_sequence_test {

// Capture copies raw batch bytes straight into this struct, so field order and size have to mirror
// the 24-byte vertex layout: 8 bytes of texture coordinates, 4 of colour, 12 of position. Adding
// or reordering a field would shift what the tests read without any compile error.
struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// One flushed batch: its first vertex and count, the world matrix, the applied stencil reference, pass
// operation and colour write, and the saved render-state levels.
struct Flush {
    Vertex first;
    int32_t count;
    // Bounds of the vertices as batched, before the world matrix is applied. The world is recorded
    // separately, so a test can tell a size put into the vertices from a scale left in the matrix.
    float minX, minY, maxX, maxY;
    float world[16];
    uint32_t reference, pass, colourWrite;
    int32_t levels;
};
// Capture is a plain function with no link to the fixture, so the records pass through this one
// list. SetUp and TearDown clear it, and Draw empties it after each copy so that the cases of a
// table don't see each other's flushes.
std::vector<Flush>& Flushes() {
    static std::vector<Flush> flushes;
    return flushes;
}
void Capture(int32_t /*type*/, int32_t count, int32_t first, const void* data, int32_t layout) {
    // Only the 24-byte layout can be read as a Vertex; flushes in another layout and empty ones
    // leave no record. A test that finds no flushes therefore means none in this layout.
    if (layout != 24 || count <= 0) return;
    Flush f{};
    // The start is given as a vertex index, so it is multiplied by the 24-byte stride. The copy
    // through memcpy avoids reading floats through a byte pointer of unknown alignment.
    std::memcpy(&f.first, static_cast<const uint8_t*>(data) + size_t(first) * 24, sizeof f.first);
    f.count = count;
    // The bounds start inside out, so the first vertex sets both the minimum and the maximum. The
    // early return on an empty batch keeps these start values out of the list.
    f.minX = f.minY = 1e30f;
    f.maxX = f.maxY = -1e30f;
    for (int32_t i = 0; i < count; ++i) {
        Vertex v;
        std::memcpy(&v, static_cast<const uint8_t*>(data) + size_t(first + i) * 24, sizeof v);
        f.minX = std::min(f.minX, v.x);
        f.maxX = std::max(f.maxX, v.x);
        f.minY = std::min(f.minY, v.y);
        f.maxY = std::max(f.maxY, v.y);
    }
    // The state is read here, during the flush, because the drawing puts it back before it
    // returns. In the clip mask test the stack count seen here is one above the count seen after
    // the draw.
    Graphics::GetMatrix(MATRIX_WORLD, f.world);
    f.reference = g_RenderStateManager.GetAppliedRenderState(30);
    f.pass = g_RenderStateManager.GetAppliedRenderState(28);
    f.colourWrite = g_RenderStateManager.GetAppliedRenderState(24);
    f.levels = g_RenderStateManager.StackCount();
    Flushes().push_back(f);
}

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float kRect[4] = {0, 0, 640, 480};
// The page is 128 wide and the sprites 16, so each sprite column spans 1/8 of u. Column relies on
// that ratio: a change of page or sprite size needs a change of its factor 8.
constexpr float kPage = 128.0f;

// A page entry: page rectangle, crop offsets and size, original size, texture.
struct Tpe {
    // Eleven 16-bit fields make the 22 bytes. MakeTpe copies exactly this many out of its array,
    // so the two sizes have to stay equal.
    uint8_t bytes[22];
};
// Only the page column and the texture vary; the rest describes an uncropped 16 x 16 image in the
// top row. With x = 32 the image starts at u = 32 / 128 = 0.25, which Column reports as 2.
Tpe MakeTpe(int16_t x, int16_t texture) {
    const int16_t f[11] = {x, 0, 16, 16, 0, 0, 16, 16, 16, 16, texture};
    Tpe t;
    std::memcpy(t.bytes, f, sizeof t.bytes);
    return t;
}

// A graphic track keying each sprite over [frame, frame + length).
struct KeySpec {
    float frame, length;
    // With stretch set, the given length doesn't decide where the key ends. In the head test a
    // stretched key of length 1 still shows at 39.5, up to the next key at 40.
    bool stretch;
    int32_t sprite;
};
// Each key gets a channel map of its own with a single entry on channel 0. The track comes back
// unattached: the caller still has to put it into a sequence or under a parent track, and pair it
// with a node.
CSequenceGraphicTrack* GraphicTrack(const std::vector<KeySpec>& keys) {
    auto* track = static_cast<CSequenceGraphicTrack*>(SequenceTrack_Create(TRACK_GRAPHIC));
    for (const KeySpec& k : keys) {
        KeyChannelMap<CGraphicTrackKey*>* map = KeyChannelMap_Create<CGraphicTrackKey*>();
        auto* key = new CGraphicTrackKey();
        key->m_channel = 0;
        key->m_spriteIndex = k.sprite;
        map->Insert(0, key);
        // EXPECT and not ASSERT, since the ASSERT macros return without a value and so can't be
        // used in a function that returns a track.
        EXPECT_TRUE(KeyframeStore_AddKeyframe(track->Keys(), k.stretch, false, map, k.frame, k.length));
    }
    return track;
}
// A node at (x, y) (a translation), made the way the evaluation makes them.
TrackEvalNode* Node(CSequenceBaseTrack* track, float x = 0.0f, float y = 0.0f) {
    auto* node = new TrackEvalNode();
    node->m_pTrack = track;
    std::memcpy(node->m_matrix, kIdentity, sizeof kIdentity);
    // Elements 12 and 13 hold the translation in this matrix layout, which is why the tests read
    // world[12] and world[13] to see where a track was placed.
    node->m_matrix[12] = x;
    node->m_matrix[13] = y;
    return node;
}

// Gives each test a sequence of length 60, an instance of it and a layer element naming that
// instance by index. The test adds tracks, hangs matching nodes on m_pEvalRoot and calls Draw. No
// evaluation runs in between, so the node tree must be shaped by hand to fit the track tree, and
// the head stays where the test puts it.
class SequenceDrawTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // A fatal failure inside the base SetUp returns only from that function, so it has to be
        // asked for here. Leaving early keeps m_ready false, which tells TearDown and the derived
        // fixture that there is nothing of theirs to undo or build on.
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartDevice(64, 64));
        // Set only once the device has started: a failed ASSERT above returns first, and TearDown
        // then skips restoring values that were never saved.
        m_ready = true;
        // Sprites placed far off the small target still reach the batch.
        m_savedCull = g_SpriteCullEnabled;
        g_SpriteCullEnabled = false;
        Sequence_Shutdown();
        GR_Draw_ResetState();
        g_BatchCalls = BatchCalls{Capture};
        Flushes().clear();
        m_savedFps = GameSpeed_GetFPS();
        // The sequence and the sprites both play at 1 per game frame, so a distance between head
        // positions reads directly as a number of images: 3.5 past the key's start is image 3.
        GameSpeed_SetFPS(60.0);
        // Both call tables are saved whole because tests replace entries in them, performEvent in
        // one and particleSystemDraw in the other. Left in place, a throwing or recording hook
        // would reach later tests.
        m_savedRoomCalls = g_RoomCalls;
        m_savedDrawCalls = g_RoomDrawCalls;
        const std::vector<uint8_t> pixels(size_t(kPage * kPage * 4), 0xFF);
        m_texture = GR_Texture_CreateFromPixels(int32_t(kPage), int32_t(kPage), pixels.data(),
                                                uint32_t(pixels.size()), 6, 0);
        // Four entries at x = 0, 16, 32 and 48, giving columns 0 to 3. The sprites keep pointers
        // into this array, so it has to stay put until TearDown has reset the sprite table.
        for (int16_t i = 0; i < 4; ++i) m_tpe[i] = MakeTpe(int16_t(16 * i), int16_t(m_texture));
        Graphics::SetMatrix(MATRIX_WORLD, kIdentity);
        m_sequence = Sequence_Add();
        m_sequence->m_length = 60.0f;
        m_sequence->m_playbackSpeed = 1.0f;
        m_sequence->m_playbackSpeedType = PLAYBACK_SPEED_PER_GAME_FRAME;
        m_instance = SequenceInstance_Create();
        m_instance->m_sequenceIndex = m_sequence->m_index;
        m_element.m_type = LayerElementKind_Sequence;
        m_element.m_instanceIndex = m_instance->m_index;
    }
    void TearDown() override {
        if (m_ready) {
            // Whatever is still batched goes out while the capture is installed and the sprites
            // and device still exist. The list it may add to is cleared further down.
            Graphics::FlushBatch();
            Batch_ResetCalls();
            g_RoomCalls = m_savedRoomCalls;
            g_RoomDrawCalls = m_savedDrawCalls;
            Sequence_Shutdown();
            ParticleSystems_DestroyAll();
            Sprite_ResetTable();
            GameSpeed_SetFPS(m_savedFps);
            g_SpriteCullEnabled = m_savedCull;
            Flushes().clear();
        }
        GraphicsTest::TearDown();
    }

    // A 16 x 16 sprite of `frames` frames; frame i lies at x = 16 i of the page (u = i / 8).
    int32_t MakeSprite(int32_t frames = 1, int32_t firstEntry = 0) {
        // firstEntry + frames must not exceed 4, the number of entries in m_tpe. MakeSprite(1, 2)
        // makes a one-image sprite that shows column 2, which is how tests tell sprites apart in
        // the captured vertices.
        const int32_t index = Sprite_AddEmpty();
        CSprite* s = Sprite_Get(index);
        s->m_width = s->m_height = 16;
        s->m_frameCount = frames;
        // The pointer array is handed over to the sprite through m_ownsFrameArray, so it comes
        // from the engine's allocator. The entries it points to are not handed over; they belong
        // to the fixture.
        s->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(sizeof(uint8_t*) * size_t(frames)));
        s->m_ownsFrameArray = true;
        for (int32_t i = 0; i < frames; ++i) s->m_ppFrames[i] = m_tpe[firstEntry + i].bytes;
        s->m_playbackSpeed = 1.0f;
        s->m_playbackSpeedType = PLAYBACK_SPEED_PER_GAME_FRAME;
        s->ComputeRadius();
        return index;
    }
    // Links the nodes as siblings and returns the first.
    static TrackEvalNode* Siblings(const std::vector<TrackEvalNode*>& nodes) {
        // Written as i + 1 < size because size() - 1 would wrap round to a huge value for an empty
        // list. An empty list falls through to the null return.
        for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i]->m_pNext = nodes[i + 1];
        return nodes.empty() ? nullptr : nodes[0];
    }
    // The tracks in list order (the sequence puts each new one in front).
    void SetTracks(const std::vector<CSequenceBaseTrack*>& tracks) {
        // Going backwards keeps the given order: for {a, b}, b is put in first and a then lands in
        // front of it. Tracks that are already in the sequence stay behind the new ones.
        for (auto it = tracks.rbegin(); it != tracks.rend(); ++it) m_sequence->InsertTrack(*it);
    }
    // Subtracks also go in at the front, hence the same backward walk. For {mask, subject} the
    // subject is inserted first and the mask ends up ahead of it, in the order in which the nodes
    // are linked.
    static void SetSubTracks(CSequenceBaseTrack* parent, const std::vector<CSequenceBaseTrack*>& tracks) {
        for (auto it = tracks.rbegin(); it != tracks.rend(); ++it) parent->InsertSubTrack(*it);
    }
    std::vector<Flush> Draw() {
        Layer_DrawSequence(kRect, nullptr, &m_element);
        // Pushes out vertices the drawing left in the batch. Those would be recorded with the
        // world already restored, so the tests that expect a placed world also depend on the
        // drawing flushing before it puts the matrix back.
        Graphics::FlushBatch();
        std::vector<Flush> all = Flushes();
        Flushes().clear();
        return all;
    }
    // The page column (u x 8) the flushed batch's first vertex reads.
    static int32_t Column(const Flush& f) { return int32_t(std::lround(f.first.u * 8.0f)); }

    bool m_ready = false;
    bool m_savedCull = false;
    int32_t m_texture = -1;
    Tpe m_tpe[4];
    CSequence* m_sequence = nullptr;
    CSequenceInstance* m_instance = nullptr;
    CLayerSequenceElement m_element;
    double m_savedFps = 0.0;
    RoomCalls m_savedRoomCalls;
    RoomDrawCalls m_savedDrawCalls;
};

TEST_F(SequenceDrawTest, TheElementPlacementMultipliesTheWorldOnlyWhenItIsNotNeutral) {
    // A world that already scales by 2 makes the order of the product visible. A placement at (10,
    // 20) must come out at (20, 40), placement first and world second; the other order would leave
    // it at (10, 20).
    const float doubled[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    CSequenceGraphicTrack* track = GraphicTrack({{0, 60, false, MakeSprite()}});
    SetTracks({track});
    m_instance->m_pEvalRoot = Node(track);
    struct Case {
        float x, y, scale;
        float expectX, expectY, expectScale;
    };
    // The first case is the neutral placement and leaves the scale at 2. In the last, scale 3 on
    // top of the world's 2 gives 6, and the translation stays at 0.
    const Case cases[] = {{0, 0, 1, 0, 0, 2}, {10, 20, 1, 20, 40, 2}, {0, 0, 3, 0, 0, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " x" << c.scale);
        Graphics::SetMatrix(MATRIX_WORLD, doubled);
        m_element.m_x = c.x;
        m_element.m_y = c.y;
        m_element.m_xscale = m_element.m_yscale = c.scale;
        const std::vector<Flush> flushes = Draw();
        ASSERT_EQ(flushes.size(), 1u);
        EXPECT_FLOAT_EQ(flushes[0].world[0], c.expectScale);
        EXPECT_FLOAT_EQ(flushes[0].world[12], c.expectX);
        EXPECT_FLOAT_EQ(flushes[0].world[13], c.expectY);
        float after[16];
        Graphics::GetMatrix(MATRIX_WORLD, after);
        // A bitwise comparison: the world has to come back exactly as it was, not merely close to
        // it, or small errors would pile up over the elements of a layer.
        EXPECT_EQ(std::memcmp(after, doubled, sizeof after), 0);
        // Drawing builds up a path of sequence and tracks, which the particle and instance maps
        // are keyed by. A level left on it would make every later lookup miss.
        EXPECT_EQ(SequencePath_Depth(), 0);
    }
}

TEST_F(SequenceDrawTest, TheKeyAtTheHeadChoosesTheSprite) {
    // A stretched key runs exactly to the next key's start; at the end the last key still counts
    // when it ends there.
    const int32_t first = MakeSprite(1, 0), second = MakeSprite(1, 1);
    struct Case {
        float secondLength, head;
        int32_t column; // -1: nothing drawn
    };
    // The second key covers 40 to 60 with length 20, so 60 is its end and also the end of the
    // sequence, and it still shows. With length 19 it ends at 59, so 59.5 and 60 both draw
    // nothing.
    const Case cases[] = {
        {20, 0, 0}, {20, 39.5f, 0}, {20, 40, 1}, {20, 59.5f, 1}, {20, 60, 1}, {19, 60, -1}, {19, 59.5f, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "head " << c.head << " length " << c.secondLength);
        // The list is emptied by hand because InsertTrack would otherwise put the new track in
        // front of the previous case's. The walk pairs tracks with nodes by position, so a
        // leftover track would spoil the pairing.
        m_sequence->m_pFirstTrack = m_sequence->m_pLastTrack = nullptr;
        CSequenceGraphicTrack* track =
            GraphicTrack({{0, 1, true, first}, {40, c.secondLength, false, second}});
        SetTracks({track});
        m_instance->m_pEvalRoot = Node(track);
        // Both positions are set to the same value, so the case describes a head at rest at that
        // point and not one that has just passed over the keys before it.
        m_instance->m_headPosition = m_instance->m_previousHeadPosition = c.head;
        const std::vector<Flush> flushes = Draw();
        if (c.column < 0) {
            EXPECT_TRUE(flushes.empty());
        } else {
            ASSERT_EQ(flushes.size(), 1u);
            EXPECT_EQ(Column(flushes[0]), c.column);
        }
    }
}

TEST_F(SequenceDrawTest, TracksPairWithTheirNodesByPosition) {
    const int32_t first = MakeSprite(1, 0), second = MakeSprite(1, 1);
    struct Case {
        const char* name;
        bool firstInvisible, firstDisabled, shortNodeList;
        std::vector<std::pair<int32_t, float>> drawn; // page column and world x
    };
    // The node positions 100 and 5 show which node a track took. If an invisible track did not use
    // up its node, the second track would draw at 100 instead of 5. A disabled track must not use
    // one up, or the second would find no node left.
    const std::vector<Case> cases = {
        {"both", false, false, false, {{0, 100}, {1, 5}}},
        {"invisible consumes its node", true, false, false, {{1, 5}}},
        {"disabled has none", false, true, false, {{1, 5}}},
        {"a short node list ends the walk", false, false, true, {{0, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_sequence->m_pFirstTrack = m_sequence->m_pLastTrack = nullptr;
        CSequenceGraphicTrack* a = GraphicTrack({{0, 60, false, first}});
        CSequenceGraphicTrack* b = GraphicTrack({{0, 60, false, second}});
        if (c.firstInvisible) a->AddTag(new TagInvisible());
        if (c.firstDisabled) a->AddTag(new TagDisable());
        SetTracks({a, b});
        std::vector<TrackEvalNode*> nodes;
        // A disabled track gets no node at all, so the list for that case starts with the second
        // track's node. This mirrors the rule that the walk skips such a track without moving on
        // in the nodes.
        if (!c.firstDisabled) nodes.push_back(Node(a, 100));
        if (!c.shortNodeList) nodes.push_back(Node(b, 5));
        m_instance->m_pEvalRoot = Siblings(nodes);
        const std::vector<Flush> flushes = Draw();
        // Each drawn track shows up as its own flush, because its node brings a different world
        // matrix and vertices under two matrices can't share a batch.
        ASSERT_EQ(flushes.size(), c.drawn.size());
        for (size_t i = 0; i < flushes.size(); ++i) {
            EXPECT_EQ(Column(flushes[i]), c.drawn[i].first);
            EXPECT_FLOAT_EQ(flushes[i].world[12], c.drawn[i].second);
        }
    }
}

TEST_F(SequenceDrawTest, TheColourIsTheBlendTimesTheNodeColourPlusItsAddClamped) {
    struct Case {
        uint32_t blend;
        float alpha;
        float multiply[4], add[4];
        uint32_t expected; // vertex colour, alpha in the top byte
    };
    // Red is the lowest byte of the vertex colour and fractions are cut off: half of red is 127.5
    // and gives 0x7F at the bottom of 0xFF00FF7F. Likewise alpha 0.5 x 0.5 = 0.25 is 63.75 of 255
    // and gives 0x3F.
    const Case cases[] = {
        {0xFFFFFF, 1.0f, {1, 1, 1, 1}, {0, 0, 0, 0}, 0xFFFFFFFFu},
        {0xFFFFFF, 1.0f, {0.5f, 1, 0, 1}, {0, 0, 0, 0}, 0xFF00FF7Fu},
        {0x000080, 1.0f, {1, 1, 1, 1}, {1.5f, 0, 0, 0}, 0xFF0000FFu}, // 128 x 2.5 is held at 255
        {0x404040, 1.0f, {1, 1, 1, 1}, {-2, 0, 0, 0}, 0xFF404000u},   // and below 0 at 0
        {0xFFFFFF, 0.5f, {1, 1, 1, 1}, {0, 0, 0, 1}, 0xFFFFFFFFu},    // 0.5 x 2 = 1
        {0xFFFFFF, 0.5f, {1, 1, 1, 0.5f}, {0, 0, 0, 0}, 0x3FFFFFFFu}, // 0.25
    };
    CSequenceGraphicTrack* track = GraphicTrack({{0, 60, false, MakeSprite()}});
    SetTracks({track});
    m_instance->m_pEvalRoot = Node(track);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.expected);
        m_element.m_blend = c.blend;
        m_element.m_alpha = c.alpha;
        // One node serves the whole table, so both arrays are written in full for each case.
        // Writing only the changed ones would carry the previous case's tint into the next.
        std::memcpy(m_instance->m_pEvalRoot->m_colourMultiply, c.multiply, sizeof c.multiply);
        std::memcpy(m_instance->m_pEvalRoot->m_colourAdd, c.add, sizeof c.add);
        const std::vector<Flush> flushes = Draw();
        ASSERT_EQ(flushes.size(), 1u);
        EXPECT_EQ(flushes[0].first.colour, c.expected);
    }
}

TEST_F(SequenceDrawTest, TheFrameFollowsTheTimeSinceTheKeyOrTheNodesOverrides) {
    const int32_t sprite = MakeSprite(4);
    // The key starts at 10 and not at 0, so that time since the key differs from the head itself.
    // At head 13.5 the elapsed 3.5 gives image 3, while counting from 0 would give 13, which wraps
    // to image 1.
    CSequenceGraphicTrack* track = GraphicTrack({{10, 40, false, sprite}});
    SetTracks({track});
    TrackEvalNode* node = Node(track);
    m_instance->m_pEvalRoot = node;
    struct Case {
        float head, spriteSpeed;
        uint8_t localFlags;
        float imageIndex, headOverride;
        int32_t frame;
    };
    // Time is wrapped but a given image index is clamped: 6 elapsed becomes image 2 of 4, whereas
    // an index of -2 becomes 0 and not 2. A NaN index also has to end at 0, since it compares
    // false with any bound.
    const Case cases[] = {
        {10, 1, 0, 0, 0, 0},
        {13.5f, 1, 0, 0, 0, 3},
        {16, 1, 0, 0, 0, 2},                         // 6 wraps into 4 frames
        {12, -1, 0, 0, 0, 2},                        // -2 counts back from the end
        {12, 0, 0, 0, 0, 2},                         // speed 0 plays at 1
        {12, 1, EVAL_LOCAL_IMAGE_INDEX, 7.9f, 0, 3}, // an index past the end is the last frame
        {12, 1, EVAL_LOCAL_IMAGE_INDEX, -2, 0, 0},
        {12, 1, EVAL_LOCAL_IMAGE_INDEX, NAN, 0, 0},
        {12, 1, EVAL_LOCAL_IMAGE_SPEED, 0, 3, 3},  // the node's head replaces the time
        {12, 1, EVAL_LOCAL_IMAGE_SPEED, 0, -1, 2}, // unless it is negative
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "head " << c.head << " flags " << int(c.localFlags));
        Sprite_Get(sprite)->m_playbackSpeed = c.spriteSpeed;
        m_instance->m_headPosition = m_instance->m_previousHeadPosition = c.head;
        // The flag decides whether the two values below count at all. All three are written in
        // each case, so an override from one row can't linger in the next.
        node->m_localFlags = c.localFlags;
        node->m_imageindex = c.imageIndex;
        node->m_speedImagePosition = c.headOverride;
        const std::vector<Flush> flushes = Draw();
        ASSERT_EQ(flushes.size(), 1u);
        EXPECT_EQ(Column(flushes[0]), c.frame);
    }
}

// What the particle drawing hook was handed.
struct ParticleDraw {
    int32_t system;
    float x, y;
    uint32_t colour;
    float alpha;
};
// The hook installed below is a lambda without captures, so it has nowhere to keep its results but
// a static list. It is cleared at the start of each case.
std::vector<ParticleDraw>& ParticleDraws() {
    static std::vector<ParticleDraw> draws;
    return draws;
}

TEST_F(SequenceDrawTest, ParticleTracksDrawTheSystemTheInstanceMadeForTheirPath) {
    CSequenceBaseTrack* track = SequenceTrack_Create(TRACK_PARTICLE);
    SetTracks({track});
    TrackEvalNode* node = Node(track, 3, 4);
    m_instance->m_pEvalRoot = node;
    const int32_t system = ParticleSystem_Create(-1, false);
    ASSERT_GE(system, 0);
    // Systems are kept per track: the track stands on the path twice.
    uint64_t path[3] = {uint64_t(uintptr_t(m_sequence)), uint64_t(uintptr_t(track)),
                        uint64_t(uintptr_t(track))};
    // The path is what the drawing looks up, so it must hold the same pointers in the same order
    // as the walk produces. Any other key would make the lookup miss and nothing would be drawn.
    m_instance->m_pParticleMap->Insert(KeyList{3, path}, SequenceParticleEntry{nullptr, system});
    struct Case {
        const char* what;
        bool hook;
        int32_t mapped; // the system the map names
        float multiply[4];
        size_t draws;
        uint32_t colour;
        float alpha; // alpha is only held at 1, never raised to 0
    };
    // Colour and alpha reach the hook separately, so the expected colour has no alpha byte. Red
    // halved gives 0x7F in the lowest byte of 0xFFFF7F, while alpha 2 is held at 1. The last two
    // rows name no system, first by -1 and then by an id that was never made.
    const Case cases[] = {
        {"drawn", true, system, {0.5f, 1, 1, 2}, 1, 0xFFFF7Fu, 1.0f},
        {"negative alpha stays", true, system, {1, 1, 1, -0.5f}, 1, 0xFFFFFFu, -0.5f},
        {"no particle drawing", false, system, {1, 1, 1, 1}, 0, 0, 0},
        {"no system made", true, -1, {1, 1, 1, 1}, 0, 0, 0},
        {"system gone", true, system + 1000, {1, 1, 1, 1}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParticleDraws().clear();
        // Cleared before the check so that the row without a hook really runs without one, and not
        // with the hook the row before it installed.
        g_RoomDrawCalls.particleSystemDraw = nullptr;
        if (c.hook)
            g_RoomDrawCalls.particleSystemDraw = [](int32_t s, const float* world, uint32_t colour,
                                                    float alpha) {
                ParticleDraws().push_back({s, world[12], world[13], colour, alpha});
            };
        // Changes the entry in place, found again through the same path. The slot is used without
        // a check, which holds because the entry was inserted above and never removed.
        m_instance->m_pParticleMap->At(m_instance->m_pParticleMap->FindSlot(KeyList{3, path}))
            .value.systemId = c.mapped;
        std::memcpy(node->m_colourMultiply, c.multiply, sizeof c.multiply);
        Draw();
        ASSERT_EQ(ParticleDraws().size(), c.draws);
        if (c.draws == 0) continue;
        EXPECT_EQ(ParticleDraws()[0].system, system);
        EXPECT_FLOAT_EQ(ParticleDraws()[0].x, 3.0f);
        EXPECT_FLOAT_EQ(ParticleDraws()[0].y, 4.0f);
        EXPECT_EQ(ParticleDraws()[0].colour, c.colour);
        EXPECT_FLOAT_EQ(ParticleDraws()[0].alpha, c.alpha);
    }
    // The last case left the entry naming system + 1000. The real id goes back in so that teardown
    // finds the map agreeing with the system made at the top.
    m_instance->m_pParticleMap->At(m_instance->m_pParticleMap->FindSlot(KeyList{3, path})).value.systemId =
        system;
    EXPECT_EQ(SequencePath_Depth(), 0);
}

TEST_F(SequenceDrawTest, TextTracksDrawTheirKeysTextInTheNodesColourAndNothingWithoutText) {
    TestFontSpec spec;
    spec.glyphs = MonoGlyphs(32, 126, 8, 12, 10);
    TestPageEntry page = MakeTestPageEntry(0, 0, 120, 16, int16_t(m_texture));
    spec.pageEntry = page.bytes;
    const int32_t font = AddTestFont(spec);
    auto* track = static_cast<CSequenceTextTrack*>(SequenceTrack_Create(TRACK_TEXT));
    KeyChannelMap<CTextTrackKey*>* map = KeyChannelMap_Create<CTextTrackKey*>();
    auto* key = new CTextTrackKey();
    key->m_channel = 0;
    key->m_fontIndex = font;
    map->Insert(0, key);
    ASSERT_TRUE(KeyframeStore_AddKeyframe(track->Keys(), false, false, map, 0.0f, 60.0f));
    SetTracks({track});
    TrackEvalNode* node = Node(track, 20, 0);
    m_instance->m_pEvalRoot = node;
    struct Case {
        const char* text;
        float multiply[4];
        size_t vertices;
        uint32_t colour;
    };
    // Two letters of two triangles each make 12 vertices. In the second row alpha 0.5 becomes
    // 0x7F, green drops to 00, and blue and red stay at FF, which gives 0x7FFF00FF.
    const Case cases[] = {
        {"ab", {1, 1, 1, 1}, 12, 0xFFFFFFFFu},
        {"ab", {1, 0, 1, 0.5f}, 12, 0x7FFF00FFu},
        {"ab", {1, 1, 1, 3}, 12, 0xFFFFFFFFu}, // alpha at most 1
        {"", {1, 1, 1, 1}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "' " << std::hex << c.colour);
        // The key holds a heap string made by QxStrDup, so the old text is released with the
        // matching QxFree before it is replaced. The text of the last case stays with the key.
        QxFree(key->m_pText);
        key->m_pText = QxStrDup(c.text);
        std::memcpy(node->m_colourMultiply, c.multiply, sizeof c.multiply);
        // Summed over the flushes, since a text may be sent in more than one batch. For the empty
        // text the loop body never runs and the count stays at 0.
        size_t vertices = 0;
        uint32_t colour = 0;
        for (const Flush& f : Draw()) {
            vertices += size_t(f.count);
            colour = f.first.colour;
            EXPECT_FLOAT_EQ(f.world[12], 20.0f);
        }
        EXPECT_EQ(vertices, c.vertices);
        if (c.vertices > 0) {
            EXPECT_EQ(colour, c.colour);
        }
    }
    // The font was given the address of page.bytes, a local of this test. Emptying the table here
    // ends the font while that local still exists.
    Font_EmptyTable();
}

TEST_F(SequenceDrawTest, ANineSliceSpriteTakesTheWorldsScaleAsItsDrawingScale) {
    const int32_t sprite = MakeSprite();
    auto* settings = new CNineSliceData();
    settings->m_left = settings->m_top = settings->m_right = settings->m_bottom = 4;
    settings->m_enabled = true;
    Sprite_Get(sprite)->m_pNineSlice = settings;
    CSequenceGraphicTrack* track = GraphicTrack({{0, 60, false, sprite}});
    SetTracks({track});
    TrackEvalNode* node = Node(track, 10, 20);
    m_instance->m_pEvalRoot = node;
    struct Case {
        float sx, sy;
        float worldX, worldY; // the drawn world's first two diagonal entries
        float width, height;  // of what was drawn
    };
    // Scale 2 x 3 moves out of the world into the vertices: the diagonal returns to 1 and 16 x 16
    // becomes 32 x 48. A scale as close to 1 as 1.0005 stays in the world, and the vertices still
    // span exactly 16; moved over, they would span 16.008. At 0.5 the width is 8, just the two
    // borders of 4.
    const Case cases[] = {{2, 3, 1, 1, 32, 48}, {1.0005f, 1, 1.0005f, 1, 16, 16}, {0.5f, 1, 1, 1, 8, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sx << " x " << c.sy);
        node->m_matrix[0] = c.sx;
        node->m_matrix[5] = c.sy;
        const std::vector<Flush> flushes = Draw();
        ASSERT_FALSE(flushes.empty());
        // The slices may arrive in several flushes, so the size is taken from the union of their
        // bounds. These are vertex coordinates, which leave out any scale still held in the world.
        float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
        for (const Flush& f : flushes) {
            EXPECT_FLOAT_EQ(f.world[0], c.worldX);
            EXPECT_FLOAT_EQ(f.world[5], c.worldY);
            EXPECT_FLOAT_EQ(f.world[12], 10.0f);
            EXPECT_FLOAT_EQ(f.world[13], 20.0f);
            minX = std::min(minX, f.minX), maxX = std::max(maxX, f.maxX);
            minY = std::min(minY, f.minY), maxY = std::max(maxY, f.maxY);
        }
        EXPECT_FLOAT_EQ(maxX - minX, c.width);
        EXPECT_FLOAT_EQ(maxY - minY, c.height);
    }
    // The settings belong to the test, so they are taken off the sprite before they are deleted.
    // Otherwise the sprite table would be reset in TearDown with a sprite pointing at freed
    // memory.
    Sprite_Get(sprite)->m_pNineSlice = nullptr;
    delete settings;
}

TEST_F(SequenceDrawTest, ANestedSequencePlaysItsTracksAtTheHeadWithinItsKey) {
    const int32_t first = MakeSprite(1, 0), second = MakeSprite(1, 1);
    CSequence* nested = Sequence_Add();
    nested->m_length = 10.0f;
    nested->m_playbackSpeed = 1.0f;
    nested->m_playbackSpeedType = PLAYBACK_SPEED_PER_GAME_FRAME;
    CSequenceGraphicTrack* inner = GraphicTrack({{0, 5, false, first}, {5, 5, false, second}});
    nested->InsertTrack(inner);
    auto* track = static_cast<CSequenceSequenceTrack*>(SequenceTrack_Create(TRACK_SEQUENCE));
    ASSERT_TRUE(AddChannelKeyframe(track->Keys(), 20.0f,
                                   std::vector<CSequenceTrackKey*>{SequenceKey(nested->m_index)}));
    // AddChannelKeyframe is called with a start but no length, so the length is set afterwards. It
    // gives the nested sequence the span from 20 to 30 on the outer timeline.
    track->Keys()->m_ppKeys[0]->m_length = 10.0f;
    SetTracks({track});
    TrackEvalNode* node = Node(track, 7, 0);
    // The nodes of the nested sequence's tracks hang as children under the sequence track's node.
    // The outer node moves only x and the inner only y, so a matrix left out of the product shows
    // up as a missing 7 or 1.
    node->m_pFirstChild = Node(inner, 0, 1);
    m_instance->m_pEvalRoot = node;
    struct Case {
        float head, nestedSpeed;
        int32_t column; // -1: nothing drawn
    };
    // The inner head is the distance from the key's start times the nested speed. Head 23 gives 3
    // at speed 1, but 6 at speed 2, which is past the inner change of sprite at 5. Head 30 is the
    // key's end and draws nothing, as the outer sequence runs on to 60.
    const Case cases[] = {
        {22, 1, 0}, {26, 1, 1}, {29.5f, 1, 1}, {19.5f, 1, -1}, {30, 1, -1}, {22, 2, 0}, {23, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "head " << c.head << " speed " << c.nestedSpeed);
        nested->m_playbackSpeed = c.nestedSpeed;
        m_instance->m_headPosition = m_instance->m_previousHeadPosition = c.head;
        const std::vector<Flush> flushes = Draw();
        EXPECT_EQ(SequencePath_Depth(), 0);
        if (c.column < 0) {
            EXPECT_TRUE(flushes.empty());
            continue;
        }
        ASSERT_EQ(flushes.size(), 1u);
        EXPECT_EQ(Column(flushes[0]), c.column);
        EXPECT_FLOAT_EQ(flushes[0].world[12], 7.0f); // both nodes' matrices
        EXPECT_FLOAT_EQ(flushes[0].world[13], 1.0f);
    }
}

// A clip mask whose mask and subject each hold one graphic track, the subject another clip mask
// after its graphic track when inner is given; its node tree is built beside it.
struct ClipMask {
    CSequenceBaseTrack* track;
    TrackEvalNode* node;
};

TEST_F(SequenceDrawTest, NestedClipMasksCountTheStencilAndPopTheStateOnlyAtTheOutermost) {
    const int32_t maskSprite = MakeSprite(1, 0), subjectSprite = MakeSprite(1, 1);
    // Builds the track tree and the node tree side by side, because the walk matches them by
    // position at each level. The inner mask is passed in ready-made, so the innermost has to be
    // built first.
    auto makeClip = [&](const ClipMask* inner) {
        CSequenceBaseTrack* clip = SequenceTrack_Create(TRACK_CLIP_MASK);
        CSequenceBaseTrack* mask = SequenceTrack_Create(TRACK_CLIP_MASK_MASK);
        CSequenceBaseTrack* subject = SequenceTrack_Create(TRACK_CLIP_MASK_SUBJECT);
        CSequenceGraphicTrack* maskGraphic = GraphicTrack({{0, 60, false, maskSprite}});
        CSequenceGraphicTrack* subjectGraphic = GraphicTrack({{0, 60, false, subjectSprite}});
        SetSubTracks(mask, {maskGraphic});
        std::vector<CSequenceBaseTrack*> subjectTracks = {subjectGraphic};
        std::vector<TrackEvalNode*> subjectNodes = {Node(subjectGraphic)};
        if (inner != nullptr) {
            // The inner clip mask comes after the subject's own graphic in both lists. That order
            // is what makes the outer subject's sprite appear in the flushes before the inner
            // mask's marking.
            subjectTracks.push_back(inner->track);
            subjectNodes.push_back(inner->node);
        }
        SetSubTracks(subject, subjectTracks);
        SetSubTracks(clip, {mask, subject});
        TrackEvalNode* maskNode = Node(mask);
        maskNode->m_pFirstChild = Node(maskGraphic);
        TrackEvalNode* subjectNode = Node(subject);
        subjectNode->m_pFirstChild = Siblings(subjectNodes);
        TrackEvalNode* clipNode = Node(clip);
        clipNode->m_pFirstChild = Siblings({maskNode, subjectNode});
        return ClipMask{clip, clipNode};
    };
    const ClipMask inner = makeClip(nullptr);
    const ClipMask outer = makeClip(&inner);
    SetTracks({outer.track});
    m_instance->m_pEvalRoot = outer.node;
    // The levels and the colour write from before the draw serve twice: as the base for what each
    // flush should show, and as the state that must be back afterwards.
    const int32_t levels = g_RenderStateManager.StackCount();
    const uint32_t colourWrite = g_RenderStateManager.GetRenderState(24);

    const std::vector<Flush> flushes = Draw();
    struct Expected {
        // Column 0 is the mask's sprite and 1 the subject's. The mask is drawn with colour write
        // 0, so it touches only the stencil, and each mask appears twice, once to mark and once to
        // unmark. The inner one unmarks first because it ends inside the outer one's subject.
        int32_t column;
        uint32_t reference, pass, colourWrite;
    };
    // Outer mask marks 0 -> 1, its subject draws at 1; the inner mask marks 1 -> 2, its subject draws
    // at 2, its mask unmarks 2 -> 1; the outer mask unmarks 1 -> 0.
    const Expected expected[] = {
        {0, 0, 7, 0},           {1, 1, 1, colourWrite}, {0, 1, 7, 0},
        {1, 2, 1, colourWrite}, {0, 2, 8, 0},           {0, 1, 8, 0},
    };
    ASSERT_EQ(flushes.size(), std::size(expected));
    for (size_t i = 0; i < flushes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Column(flushes[i]), expected[i].column);
        EXPECT_EQ(flushes[i].reference, expected[i].reference);
        EXPECT_EQ(flushes[i].pass, expected[i].pass);
        EXPECT_EQ(flushes[i].colourWrite, expected[i].colourWrite);
        EXPECT_EQ(flushes[i].levels, levels + 1); // one level, pushed by the outer mask
    }
    EXPECT_EQ(g_RenderStateManager.StackCount(), levels);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(24), colourWrite);
    // Checked apart from the render states because the depth is a count of its own. If it stayed
    // at 1, the next clip mask would take itself for a nested one and neither push nor pop the
    // states.
    EXPECT_EQ(SequenceDraw_StencilDepth(), 0);
    EXPECT_EQ(SequencePath_Depth(), 0);
}

// Adds an instance track whose key already has its instance entered in the sequence instance's
// map, as if an update had made it. The tests then choose the instance's flags or its Draw event
// and look only at what the drawing does with it.
class SequenceInstanceDrawTest : public SequenceDrawTest {
protected:
    void SetUp() override {
        SequenceDrawTest::SetUp();
        if (!m_ready) return;
        m_object = m_world.AddObject(1, "obj_shown");
        m_track = static_cast<CSequenceInstanceTrack*>(SequenceTrack_Create(TRACK_INSTANCE));
        KeyChannelMap<CInstanceTrackKey*>* map = KeyChannelMap_Create<CInstanceTrackKey*>();
        m_key = new CInstanceTrackKey();
        m_key->m_channel = 0;
        m_key->m_objectIndex = 1;
        map->Insert(0, m_key);
        EXPECT_TRUE(KeyframeStore_AddKeyframe(m_track->Keys(), false, false, map, 0.0f, 60.0f));
        m_made = m_world.AddInstance(m_object, 100001);
        // Entry 2 puts the sprite in column 2, so a flush that came from the instance can be
        // recognised by its texture coordinate.
        m_made->m_spriteIndex = MakeSprite(1, 2);
        m_made->m_x = 30.0f;
        // The entry the instance made for the key, under its path from the sequence down to the key.
        uint64_t path[4] = {uint64_t(uintptr_t(m_sequence)), uint64_t(uintptr_t(m_track)),
                            uint64_t(uintptr_t(m_track->Keys()->m_ppKeys[0])), uint64_t(uintptr_t(m_key))};
        // The key list has to match the walk pointer for pointer: sequence, track, keyframe,
        // channel key. The entry ties that path to the instance's id, so the drawing finds the
        // instance that exists.
        m_instance->m_pInstanceMap->Insert(KeyList{4, path},
                                           SequenceInstanceEntry{m_key, -1, m_made->m_id, true});
        SetTracks({m_track});
        // The node sits far from the instance, which is at x = 30. If the drawing applied the
        // node's matrix to the instance, the world would show 500 and not the identity.
        m_instance->m_pEvalRoot = Node(m_track, 500, 500);
    }

    void TearDown() override {
        // Null unless a test made a code, and deleting null does nothing. Doing it here and not in
        // the test frees it even when the test returns early on a failed ASSERT.
        delete m_code;
        SequenceDrawTest::TearDown();
    }

    InstanceWorld m_world;
    CCode* m_code = nullptr;
    CObject* m_object = nullptr;
    CSequenceInstanceTrack* m_track = nullptr;
    CInstanceTrackKey* m_key = nullptr;
    CInstance* m_made = nullptr;
};

TEST_F(SequenceInstanceDrawTest, OnlyVisibleLiveSequenceInstancesDrawAndInRoomSpace) {
    struct Case {
        uint32_t flags;
        bool drawn;
    };
    // Both the drawn-by-sequence and the visible flag are needed, and either being deactivated or
    // awaiting destruction rules the instance out. Being controlled by the sequence makes no
    // difference, as the second row shows.
    const Case cases[] = {
        {INSTANCE_FLAG_DRAWN_BY_SEQUENCE | INSTANCE_FLAG_VISIBLE, true},
        {INSTANCE_FLAG_DRAWN_BY_SEQUENCE | INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_SEQUENCE_CONTROLLED, true},
        {INSTANCE_FLAG_VISIBLE, false},
        {INSTANCE_FLAG_DRAWN_BY_SEQUENCE, false},
        {INSTANCE_FLAG_DRAWN_BY_SEQUENCE | INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_DEACTIVATED, false},
        {INSTANCE_FLAG_DRAWN_BY_SEQUENCE | INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_DEFERRED_DESTROY, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags);
        m_made->m_instanceFlags = c.flags;
        const std::vector<Flush> flushes = Draw();
        ASSERT_EQ(flushes.size(), c.drawn ? 1u : 0u);
        if (!c.drawn) continue;
        EXPECT_EQ(Column(flushes[0]), 2);
        // The instance's position goes into the vertices and the world stays exactly the identity,
        // so the sequence's own transforms have no part in where it appears.
        EXPECT_EQ(std::memcmp(flushes[0].world, kIdentity, sizeof kIdentity), 0);
        EXPECT_FLOAT_EQ(flushes[0].first.x, 30.0f);
    }
}

TEST_F(SequenceInstanceDrawTest, AnErrorThroughADrawEventLeavesPathStencilAndStatesAsTheyWere) {
    // The instance's Draw event raises inside the subject of a clip mask.
    m_code = new CCode(0, 0);
    // In the test above an instance without a Draw event simply shows its sprite. Giving the
    // object one sends the drawing through performEvent instead, which is where the error is
    // raised.
    m_object->SetEventCode(8, 0, m_code);
    g_RoomCalls.performEvent = [](CInstance*, int32_t, int32_t) { throw std::runtime_error("draw failed"); };
    m_made->m_instanceFlags = INSTANCE_FLAG_DRAWN_BY_SEQUENCE | INSTANCE_FLAG_VISIBLE;
    CSequenceBaseTrack* clip = SequenceTrack_Create(TRACK_CLIP_MASK);
    CSequenceBaseTrack* subject = SequenceTrack_Create(TRACK_CLIP_MASK_SUBJECT);
    // SetUp placed the instance track directly in the sequence. It is taken out of that list
    // before it goes under the subject, so that it is reached by one path only.
    m_sequence->m_pFirstTrack = m_sequence->m_pLastTrack = nullptr;
    SetSubTracks(subject, {m_track});
    SetSubTracks(clip, {subject});
    SetTracks({clip});
    TrackEvalNode* subjectNode = Node(subject);
    subjectNode->m_pFirstChild = Node(m_track);
    TrackEvalNode* clipNode = Node(clip, 7, 9);
    clipNode->m_pFirstChild = subjectNode;
    m_instance->m_pEvalRoot = clipNode;
    // The path the map was keyed with no longer leads to the instance under the clip mask: key it
    // again under the new path.
    uint64_t path[6] = {uint64_t(uintptr_t(m_sequence)),
                        uint64_t(uintptr_t(clip)),
                        uint64_t(uintptr_t(subject)),
                        uint64_t(uintptr_t(m_track)),
                        uint64_t(uintptr_t(m_track->Keys()->m_ppKeys[0])),
                        uint64_t(uintptr_t(m_key))};
    // Two levels longer than the key from SetUp, as the clip mask and its subject now stand
    // between the sequence and the track. Without this entry the instance wouldn't be found, its
    // event wouldn't run and nothing would be thrown.
    m_instance->m_pInstanceMap->Insert(KeyList{6, path},
                                       SequenceInstanceEntry{m_key, -1, m_made->m_id, true});
    const int32_t levels = g_RenderStateManager.StackCount();
    const uint32_t colourWrite = g_RenderStateManager.GetRenderState(24);
    float before[16];
    Graphics::GetMatrix(MATRIX_WORLD, before);
    // The offset makes the element's placement more than neutral, so the world really is changed
    // when the error passes through. With nothing to undo, the comparison at the end would prove
    // little.
    m_element.m_x = 40.0f;
    // Called directly and not through Draw, whose copying and clearing the exception would skip.
    // EXPECT_THROW catches it, so the checks on path, stencil, states and world still run.
    EXPECT_THROW(Layer_DrawSequence(kRect, nullptr, &m_element), std::runtime_error);
    EXPECT_EQ(SequencePath_Depth(), 0);
    EXPECT_EQ(SequenceDraw_StencilDepth(), 0);
    EXPECT_EQ(g_RenderStateManager.StackCount(), levels);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(24), colourWrite);
    float after[16];
    Graphics::GetMatrix(MATRIX_WORLD, after);
    EXPECT_EQ(std::memcmp(after, before, sizeof after), 0);
}

} // namespace room_draw_sequence_test

namespace room_draw_sequence_stencil_test {

using room_draw_sequence_test::GraphicTrack;
using room_draw_sequence_test::kRect;
using room_draw_sequence_test::Node;
constexpr int kSide = 32;

// Red, green and blue of target pixel (x, y).
std::vector<uint32_t> Pixel(int x, int y) {
    // Batched vertices aren't in the target until they are flushed, so reading first could return
    // the pixels from before the last draw. Alpha is read but left out of the result.
    Graphics::FlushBatch();
    uint8_t p[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
}

// A clip mask drawn for real into the stencil buffer of the device's screen target.
class SequenceStencilTest : public GraphicsTest {
protected:
    // Unlike the other fixture this one installs no capture, so batches go to the device and the
    // tests judge by pixels. m_ready plays the same part: TearDown undoes only what a complete
    // start has set up.
    void SetUp() override {
        GraphicsTest::SetUp();
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartOnScreenTarget(kSide));
        m_ready = true;
        m_savedCull = g_SpriteCullEnabled;
        g_SpriteCullEnabled = false;
        Sequence_Shutdown();
    }
    void TearDown() override {
        if (m_ready) {
            Sequence_Shutdown();
            Sprite_ResetTable();
            g_SpriteCullEnabled = m_savedCull;
        }
        GraphicsTest::TearDown();
    }
    // A kSide-square sprite on the page at column x.
    int32_t MakeSprite(int32_t texture, int16_t x) {
        // The entry is built in the fixture's own array, which the sprite then points into. There
        // is room for two, so a test may call this at most twice.
        const int16_t fields[11] = {x, 0, kSide, kSide, 0, 0, kSide, kSide, kSide, kSide, int16_t(texture)};
        std::memcpy(m_entries[m_entryCount], fields, sizeof fields);
        const int32_t index = Sprite_AddEmpty();
        CSprite* s = Sprite_Get(index);
        s->m_width = s->m_height = kSide;
        s->m_frameCount = 1;
        s->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(sizeof(uint8_t*)));
        s->m_ownsFrameArray = true;
        s->m_ppFrames[0] = reinterpret_cast<uint8_t*>(m_entries[m_entryCount++]);
        s->ComputeRadius();
        return index;
    }
    bool m_ready = false;
    bool m_savedCull = false;
    int16_t m_entries[2][11] = {};
    int32_t m_entryCount = 0;
};

TEST_F(SequenceStencilTest, TheSubjectShowsOnlyWhereTheMaskIsOpaque) {
    // The page: on the left the mask, opaque in its first 8 columns and clear elsewhere; on the right
    // the subject, red throughout.
    std::vector<uint8_t> pixels(size_t(2 * kSide * kSide * 4), 0);
    // The page is two squares side by side, 64 x 32. Whatever neither condition below touches
    // stays fully transparent, which is the part of the mask that must not let the subject
    // through.
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < 2 * kSide; ++x) {
            uint8_t* p = &pixels[size_t(y * 2 * kSide + x) * 4];
            if (x < 8) p[0] = p[1] = p[2] = p[3] = 255;
            if (x >= kSide) p[0] = p[3] = 255;
        }
    const int32_t texture =
        GR_Texture_CreateFromPixels(2 * kSide, kSide, pixels.data(), uint32_t(pixels.size()), 6, 0);
    ASSERT_GE(texture, 0);
    const int32_t maskSprite = MakeSprite(texture, 0), subjectSprite = MakeSprite(texture, kSide);

    CSequence* sequence = Sequence_Add();
    sequence->m_length = 60.0f;
    CSequenceBaseTrack* clip = SequenceTrack_Create(TRACK_CLIP_MASK);
    CSequenceBaseTrack* mask = SequenceTrack_Create(TRACK_CLIP_MASK_MASK);
    CSequenceBaseTrack* subject = SequenceTrack_Create(TRACK_CLIP_MASK_SUBJECT);
    CSequenceBaseTrack* maskGraphic = GraphicTrack({{0, 60, false, maskSprite}});
    CSequenceBaseTrack* subjectGraphic = GraphicTrack({{0, 60, false, subjectSprite}});
    mask->InsertSubTrack(maskGraphic);
    subject->InsertSubTrack(subjectGraphic);
    // New subtracks go in at the front, so the subject is inserted before the mask to leave the
    // mask first. The nodes below are linked in that same order, mask and then subject.
    clip->InsertSubTrack(subject);
    clip->InsertSubTrack(mask);
    sequence->InsertTrack(clip);
    TrackEvalNode* clipNode = Node(clip);
    TrackEvalNode* maskNode = Node(mask);
    TrackEvalNode* subjectNode = Node(subject);
    clipNode->m_pFirstChild = maskNode;
    maskNode->m_pNext = subjectNode;
    maskNode->m_pFirstChild = Node(maskGraphic);
    subjectNode->m_pFirstChild = Node(subjectGraphic);
    CSequenceInstance* instance = SequenceInstance_Create();
    instance->m_sequenceIndex = sequence->m_index;
    instance->m_pEvalRoot = clipNode;
    CLayerSequenceElement element;
    element.m_type = LayerElementKind_Sequence;
    element.m_instanceIndex = instance->m_index;

    // Black is the colour the checks below expect wherever the mask kept the subject out, so the
    // target has to be filled with it before anything is drawn.
    GR_Draw_ClearExt(true, 0xFF000000u, false, true, 0, 1.0f);
    // The room's element drawing reaches the sequence drawing through the call installed at start-up.
    ASSERT_EQ(g_RoomDrawCalls.sequenceElement, &Layer_DrawSequence);
    Layer_DrawElement(kRect, nullptr, &element);
    const std::vector<uint32_t> red = {255, 0, 0}, black = {0, 0, 0};
    // Column 3 lies within the mask's 8 opaque ones, 12 just past them and 30 near the right edge.
    // The page is the same in each row, so it doesn't matter whether y runs up or down.
    for (int y : {2, kSide / 2, kSide - 3}) {
        SCOPED_TRACE(y);
        // Red here also shows that the mask wrote no colour. It is white in these columns and is
        // drawn once more after the subject to unmark the stencil, so it would otherwise cover the
        // red.
        EXPECT_EQ(Pixel(3, y), red);
        EXPECT_EQ(Pixel(12, y), black);
        EXPECT_EQ(Pixel(kSide - 2, y), black);
    }
    // The stencil is back at 0 everywhere: a plain draw of the subject now covers the target.
    CSprite* plain = Sprite_Get(subjectSprite);
    plain->Draw(0xFFFFFF, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f);
    // This pixel was black a moment ago, when the mask kept the subject out. It turns red only if
    // neither a leftover stencil test nor a blocked colour write still holds back drawing.
    EXPECT_EQ(Pixel(12, kSide / 2), red);
    EXPECT_EQ(SequenceDraw_StencilDepth(), 0);
}

} // namespace room_draw_sequence_stencil_test
