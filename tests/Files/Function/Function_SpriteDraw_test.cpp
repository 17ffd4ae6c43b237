// The sprite drawing builtins at the sprite's draw operations: what each call hands on (recorded by
// fakes of the vector and skeleton drawing, and by a batch that keeps every flushed vertex of bitmap
// frames), the kinds each form refuses, the frame a negative subimg stands for, the room the tiled
// forms cover, the current drawing instance, draw_self, and bad or missing arguments.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/Code_Function.h"
#include "Files/Value/Error.h"
#include "Files/Function/Function_SpriteDraw.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Sprite/Sprite_Kinds.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "support/BuiltinCall.h"
#include "support/AssembledGameFixture.h"
#include "support/ErrorStateFixture.h"
#include "support/GameAssembly.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"
#include "support/VectorBlockWriter.h"

namespace function_sprite_draw_test {

namespace {

// ---- capture ----

struct Vertex {
    // The field order and sizes must match the batch's vertex, because KeepVertices casts the raw
    // data to this struct: 8 bytes of texture coordinates, 4 of colour and 12 of position make the
    // 24 it checks.
    float u, v;
    uint32_t colour;
    float x, y, z;
};
// The batch takes a plain function pointer, which cannot carry a fixture with it, so the vertices
// go to a static store. It survives from test to test and is cleared in SetUp, in TearDown and
// after each reading.
std::vector<Vertex>& Vertices() {
    static std::vector<Vertex> vertices;
    return vertices;
}
void KeepVertices(int32_t, int32_t count, int32_t first, const void* data, int32_t layout) {
    EXPECT_EQ(layout, 24);
    // first counts vertices and not bytes, so it is added after the cast. The vertices are copied,
    // which lets a test read them after the flush is over.
    const Vertex* v = static_cast<const Vertex*>(data) + first;
    Vertices().insert(Vertices().end(), v, v + count);
}

// One call of the vector or skeleton drawing.
struct KindCall {
    std::string kind; // "swf" or "skeleton"
    float frame;      // the vector frame, or the skeleton's unwrapped frame
    uint32_t colour;
    float x, y, xscale, yscale, angle, alpha;
    CInstance* current; // the current drawing instance during the call
    // Stored as a number during the call because the pointer beside it may no longer be valid when
    // the test looks, as after a whole game run.
    int32_t currentId;  // its id then, -1 for none
};
int32_t IdOf(const CInstance* instance) {
    return instance != nullptr ? instance->m_id : -1;
}
std::vector<KindCall>& KindCalls() {
    static std::vector<KindCall> calls;
    return calls;
}
bool g_throwFromSkeleton = false;

void FakeSWF(CSprite*, int32_t frame, uint32_t colour, float, float, float x, float y, float xscale, float yscale,
             float angle, float alpha) {
    KindCalls().push_back({"swf", float(frame), colour, x, y, xscale, yscale, angle, alpha, g_SkeletonCurrentInstance,
                           IdOf(g_SkeletonCurrentInstance)});
}
// This draw takes no frame, so the record holds frame 0 whatever subimg the script gave.
void FakeSVG(CSprite*, uint32_t colour, float, float, float x, float y, float xscale, float yscale, float angle,
             float alpha) {
    KindCalls().push_back({"svg", 0, colour, x, y, xscale, yscale, angle, alpha, g_SkeletonCurrentInstance,
                           IdOf(g_SkeletonCurrentInstance)});
}
void FakeSkeleton(void*, uint32_t colour, CSprite*, float frame, float x, float y, float xscale, float yscale,
                  float angle, float alpha) {
    KindCalls().push_back({"skeleton", frame, colour, x, y, xscale, yscale, angle, alpha, g_SkeletonCurrentInstance,
                           IdOf(g_SkeletonCurrentInstance)});
    // Throws after recording, so the call is still seen by the test while the builtin is left by
    // an exception.
    if (g_throwFromSkeleton) throw std::runtime_error("skeleton");
}

// A page entry: page rectangle, crop offsets and size, original size, texture.
struct Tpe {
    uint8_t bytes[22];
};
Tpe MakeTpe(int16_t x, int16_t texture) {
    // Eleven 16-bit values fill the 22 bytes. For the frame at x = 48 the first pair is 0x30,
    // 0x00, low byte first. The casts to uint16_t keep the shift well defined for negative values
    // as well.
    const int16_t f[11] = {x, 0, 16, 16, 0, 0, 16, 16, 16, 16, texture};
    Tpe t;
    for (int i = 0; i < 11; ++i) {
        t.bytes[2 * i] = uint8_t(uint16_t(f[i]) & 0xFF);
        t.bytes[2 * i + 1] = uint8_t(uint16_t(f[i]) >> 8);
    }
    return t;
}

// What the flushed vertices cover: the box, the colours (without alpha) and alpha bytes seen, and
// the frame shown (from the smallest texture coordinate on the 64-pixel page).
struct Drawn {
    size_t count = 0;
    float left = 0, top = 0, right = 0, bottom = 0;
    std::vector<uint32_t> colours;
    int32_t alpha = -1;
    int32_t frame = -1;
};

// The registered entry of the builtin (the family is registered when missing).
const BuiltinFunctionEntry* Entry(const char* name) {
    return RegisteredEntry(name, Function_SpriteDraw_Register);
}

// Bitmap draws and the other kinds are observed by different routes. Vector and skeleton draws end
// in the fakes installed here and add to KindCalls; bitmap draws wait in the batch until Flushed
// pushes them through KeepVertices and sums them up. The builtins work on globals such as the
// current room, the sprite table and the current drawing instance, so SetUp points those at known
// values and TearDown puts back the saved ones or resets them.
class SpriteDrawBuiltinsTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        GR_Texture_ClearTable();
        GR_Draw_ResetState();
        g_CornerIdsEnabled = false;
        g_BatchCalls = BatchCalls{KeepVertices};
        Vertices().clear();
        KindCalls().clear();
        m_savedKinds = g_SpriteKindCalls;
        g_SpriteKindCalls.drawSWFFrame = &FakeSWF;
        g_SpriteKindCalls.drawSVG = &FakeSVG;
        g_SpriteKindCalls.drawSkeleton = &FakeSkeleton;
        // The page is 64 x 16 and holds four 16-pixel frames side by side, at x = 0, 16, 32 and
        // 48. It must be wrapped before the entries are made, since each entry stores the
        // texture's index.
        m_texture = GR_Texture_WrapNative(new GLTexture(), 64, 16);
        for (int i = 0; i < 4; ++i) m_tpes[i] = MakeTpe(int16_t(16 * i), int16_t(m_texture));
        m_savedCull = g_SpriteCullEnabled;
        // Culling is off so that a copy lying outside the view is still drawn and counted.
        g_SpriteCullEnabled = false;
        m_savedRoom = CurrentRoom;
        m_room.m_width = 64;
        m_room.m_height = 32;
        CurrentRoom = &m_room;
        // These come after the page entries, because MakeSprite stores pointers to them.
        m_bitmap = MakeSprite(SPRITE_KIND_BITMAP);
        m_vector = MakeSprite(SPRITE_KIND_VECTOR);
        m_shape = MakeSprite(SPRITE_KIND_VECTOR_SHAPE);
        m_skeleton = MakeSprite(SPRITE_KIND_SKELETON);
        g_SkeletonCurrentInstance = nullptr;
    }
    void TearDown() override {
        Sprite_ResetTable();
        // Flushed while KeepVertices is still installed, so pending vertices end in the test's
        // store and not in the calls that Batch_ResetCalls brings back. The textures are freed
        // after that.
        Graphics::FlushBatch();
        Batch_ResetCalls();
        g_SpriteKindCalls = m_savedKinds;
        g_SpriteCullEnabled = m_savedCull;
        CurrentRoom = m_savedRoom;
        g_throwFromSkeleton = false;
        g_SkeletonCurrentInstance = nullptr;
        GR_Texture_FreeAll();
        GR_Draw_ResetState();
        Vertices().clear();
        KindCalls().clear();
        ErrorStateFixture::TearDown();
    }
    // A 16 x 16 sprite of four frames on the page, of the kind; its index.
    int32_t MakeSprite(int32_t kind) {
        const int32_t index = Sprite_AddEmpty();
        CSprite* s = Sprite_Get(index);
        s->m_kind = kind;
        s->m_width = s->m_height = 16;
        s->m_frameCount = 4;
        // The pointer array is allocated and marked as the sprite's own, but the entries it points
        // to are the fixture's m_tpes, which must outlive the sprite. The vector and skeleton
        // kinds get the same bitmap frames and no data of their own; the fakes never look at the
        // sprite.
        s->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(4 * sizeof(uint8_t*)));
        s->m_ownsFrameArray = true;
        for (int32_t i = 0; i < 4; ++i) s->m_ppFrames[i] = m_tpes[i].bytes;
        s->ComputeRadius();
        return index;
    }
    // Calls the builtin as the virtual machine does; the error it raised, if any.
    std::optional<std::string> Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr) {
        const BuiltinFunctionEntry* entry = Entry(name);
        EXPECT_NE(entry, nullptr) << name;
        // Makes the builtin the current one for the length of the call, as the virtual machine
        // would, so that code asking for the current builtin finds this entry.
        CurrentBuiltinScope scope(entry);
        return CaptureScriptError([&] {
            RValue result = CallBuiltin(entry->m_function, std::move(args), self);
            EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED) << name << " writes no result";
            RValue_Destroy(&result);
        });
    }
    Drawn Flushed() {
        // Must come first: until the flush, the quads sit in the batch and Vertices() does not
        // have them yet.
        Graphics::FlushBatch();
        Drawn d;
        const std::vector<Vertex>& v = Vertices();
        d.count = v.size();
        if (!v.empty()) {
            // The box starts from the first vertex and not from 0, otherwise a draw at (10, 20)
            // would seem to reach the origin.
            d.left = d.right = v[0].x;
            d.top = d.bottom = v[0].y;
            d.alpha = int32_t(v[0].colour >> 24);
        }
        float u = 1.0f;
        for (const Vertex& p : v) {
            u = std::min(u, p.u);
            d.left = std::min(d.left, p.x);
            d.right = std::max(d.right, p.x);
            d.top = std::min(d.top, p.y);
            d.bottom = std::max(d.bottom, p.y);
            const uint32_t c = p.colour & 0xFFFFFFu;
            // Colours are kept once each, in the order they first appear, so comparing the vector
            // also checks which corner got which colour.
            if (std::find(d.colours.begin(), d.colours.end(), c) == d.colours.end()) d.colours.push_back(c);
        }
        // Frame 3 starts at 48 / 64 = 0.75 of the page, and 0.75 * 4 = 3. Rounding takes up a
        // small inset of the texture coordinates.
        if (!v.empty()) d.frame = int32_t(std::lround(u * 4.0f));
        Vertices().clear();
        return d;
    }
    bool NothingDrawn() {
        // Flushed stands on the left of the && so that it always runs; the other way round, a
        // recorded kind call would skip it and leave vertices for the next check.
        const bool none = Flushed().count == 0 && KindCalls().empty();
        KindCalls().clear();
        return none;
    }

    int32_t m_texture = -1;
    Tpe m_tpes[4];
    SpriteKindCalls m_savedKinds{}; // the installed table, put back after the fakes
    bool m_savedCull = false;
    CRoom* m_savedRoom = nullptr;
    CRoom m_room;
    int32_t m_bitmap = -1, m_vector = -1, m_shape = -1, m_skeleton = -1;
};

RValue SpriteRef(int32_t index) {
    return Ref(REFTYPE_SPRITE, index);
}

// ---- what each form hands on ----

TEST_F(SpriteDrawBuiltinsTest, TheVectorAndSkeletonFormsHandOnTheirArgumentsAndDefaults) {
    GR_Draw_SetAlpha(0.25);
    // Read back instead of written as 0.25: 0.25 * 255 is 63.75, which no byte can hold, so the
    // exact comparison needs the stored value.
    const float drawAlpha = float(GR_Draw_GetAlpha()); // kept as a byte
    struct Case {
        const char* name;
        std::vector<RValue> args;
        KindCall call;
    };
    const uint32_t white = 0xFFFFFF;
    // Every number here passes through unchanged except the stretched sizes, which are divided by
    // the sprite's 16 pixels: 32 x 48 becomes scales 2 and 3, and 8 x 16 becomes 0.5 and 1. The
    // sprite may be a reference or a plain number, and draw_sprite is tried with both.
    const Case cases[] = {
        // draw_sprite passes neither colour nor alpha: the plain draw's own white and opaque.
        {"draw_sprite", {SpriteRef(m_skeleton), Real(2.5), Real(10), Real(20)},
         {"skeleton", 2.5f, 0xFFFFFFFFu, 10, 20, 1, 1, 0, 1, nullptr, -1}},
        {"draw_sprite", {Real(m_vector), Real(1), Real(10), Real(20)},
         {"swf", 1, 0xFFFFFFFFu, 10, 20, 1, 1, 0, 1, nullptr, -1}},
        {"draw_sprite_ext",
         {SpriteRef(m_skeleton), Real(1.5), Real(10), Real(20), Real(2), Real(3), Real(45), Real(0x0000FF), Real(0.5)},
         {"skeleton", 1.5f, 0x0000FF, 10, 20, 2, 3, 45, 0.5f, nullptr, -1}},
        {"draw_sprite_ext",
         {SpriteRef(m_vector), Real(2), Real(-10), Real(20), Real(-1), Real(0.5), Real(-90), Int32(0x00FF00),
          Real(0.75)},
         {"swf", 2, 0x00FF00, -10, 20, -1, 0.5f, -90, 0.75f, nullptr, -1}},
        // The stretched forms hand the size on as the scale of the 16-pixel sprite.
        {"draw_sprite_stretched", {SpriteRef(m_vector), Real(3), Real(10), Real(20), Real(32), Real(48)},
         {"swf", 3, white, 10, 20, 2, 3, 0, drawAlpha, nullptr, -1}},
        {"draw_sprite_stretched_ext",
         {SpriteRef(m_vector), Real(0), Real(10), Real(20), Real(8), Real(16), Real(0xFF0000), Real(0.75)},
         {"swf", 0, 0xFF0000, 10, 20, 0.5f, 1, 0, 0.75f, nullptr, -1}},
        {"draw_sprite_stretched", {SpriteRef(m_shape), Real(0), Real(1), Real(2), Real(16), Real(32)},
         {"svg", 0, white, 1, 2, 1, 2, 0, drawAlpha, nullptr, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KindCalls().clear();
        EXPECT_EQ(Call(c.name, c.args), std::nullopt);
        // One builtin call must give one draw, and the assert also guards the [0] below.
        ASSERT_EQ(KindCalls().size(), 1u);
        const KindCall& k = KindCalls()[0];
        EXPECT_EQ(k.kind, c.call.kind);
        EXPECT_EQ(k.frame, c.call.frame);
        EXPECT_EQ(k.colour, c.call.colour);
        EXPECT_EQ(k.x, c.call.x);
        EXPECT_EQ(k.y, c.call.y);
        EXPECT_EQ(k.xscale, c.call.xscale);
        EXPECT_EQ(k.yscale, c.call.yscale);
        EXPECT_EQ(k.angle, c.call.angle);
        EXPECT_EQ(k.alpha, c.call.alpha);
    }
}

TEST_F(SpriteDrawBuiltinsTest, TheBitmapFormsDrawThePartsCornersAndColoursTheyAreGiven) {
    GR_Draw_SetAlpha(0.5);
    struct Case {
        const char* name;
        std::vector<RValue> args;
        float left, top, right, bottom;
        std::vector<uint32_t> colours;
        int32_t alpha;
    };
    // The boxes follow from position plus size times scale. The 8 x 6 part at (10, 20) ends at
    // (18, 26), and at scales 2 and 3 at (26, 38). draw_sprite_general stretches 16 rows by 2, so
    // 20 + 32 = 52. draw_sprite_pos takes four free corners, and its box runs from the smallest x
    // and y, 4 and 6, to the largest, 41 and 31.
    const Case cases[] = {
        {"draw_sprite_part", {SpriteRef(m_bitmap), Real(1), Real(2), Real(3), Real(8), Real(6), Real(10), Real(20)},
         10, 20, 18, 26, {0xFFFFFF}, 127},
        {"draw_sprite_part_ext",
         {SpriteRef(m_bitmap), Real(1), Real(2), Real(3), Real(8), Real(6), Real(10), Real(20), Real(2), Real(3),
          Real(0x0000FF), Real(1)},
         10, 20, 26, 38, {0x0000FF}, 255},
        {"draw_sprite_general",
         {SpriteRef(m_bitmap), Real(0), Real(0), Real(0), Real(16), Real(16), Real(10), Real(20), Real(1), Real(2),
          Real(0), Real(0x0000FF), Real(0x00FF00), Real(0xFF0000), Real(0xFFFFFF), Real(1)},
         10, 20, 26, 52, {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF}, 255},
        {"draw_sprite_pos",
         {SpriteRef(m_bitmap), Real(0), Real(5), Real(6), Real(40), Real(7), Real(41), Real(30), Real(4), Real(31),
          Real(1)},
         4, 6, 41, 31, {0xFFFFFF}, 255},
        // The plain draw takes the draw alpha itself.
        {"draw_sprite", {SpriteRef(m_bitmap), Real(2), Real(10), Real(20)}, 10, 20, 26, 36, {0xFFFFFF}, 127},
        {"draw_sprite_stretched", {SpriteRef(m_bitmap), Real(0), Real(10), Real(20), Real(32), Real(8)}, 10, 20, 42,
         28, {0xFFFFFF}, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Call(c.name, c.args), std::nullopt);
        const Drawn d = Flushed();
        // One quad as two triangles. More vertices would mean a second draw, or vertices left over
        // from the case before.
        EXPECT_EQ(d.count, 6u);
        EXPECT_FLOAT_EQ(d.left, c.left);
        EXPECT_FLOAT_EQ(d.top, c.top);
        EXPECT_FLOAT_EQ(d.right, c.right);
        EXPECT_FLOAT_EQ(d.bottom, c.bottom);
        EXPECT_EQ(d.colours, c.colours);
        // An alpha of 0.5 is 127.5 as a byte, so one step either way is allowed.
        EXPECT_NEAR(d.alpha, c.alpha, 1);
    }
}

TEST_F(SpriteDrawBuiltinsTest, TheTiledFormsCoverTheCurrentRoomBothWays) {
    GR_Draw_SetAlpha(0.25);
    const float drawAlpha = float(GR_Draw_GetAlpha()); // kept as a byte
    struct Case {
        const char* name;
        std::vector<RValue> args;
        int32_t roomWidth, roomHeight;
        size_t copies;
        float xscale;
        uint32_t colour;
        float alpha;
    };
    // At scale 2 a copy is 32 pixels, so 64 x 32 needs 3 columns by 2 rows, 6 in all. The 32 x 32
    // room needs 3 by 3 copies of 16 pixels, which shows that the count follows the room and is
    // not fixed.
    const Case cases[] = {
        // Copies of 16 pixels over 64 x 32: 5 columns (one more for the offset) by 3 rows.
        {"draw_sprite_tiled", {SpriteRef(m_vector), Real(0), Real(5), Real(5)}, 64, 32, 15, 1, 0xFFFFFF, drawAlpha},
        {"draw_sprite_tiled", {SpriteRef(m_vector), Real(0), Real(5), Real(5)}, 32, 32, 9, 1, 0xFFFFFF, drawAlpha},
        {"draw_sprite_tiled_ext",
         {SpriteRef(m_vector), Real(0), Real(5), Real(5), Real(2), Real(2), Real(0x0000FF), Real(0.5)}, 64, 32, 6, 2,
         0x0000FF, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KindCalls().clear();
        // The room is resized between calls, so the builtin has to read its size each time it
        // draws.
        m_room.m_width = c.roomWidth;
        m_room.m_height = c.roomHeight;
        EXPECT_EQ(Call(c.name, c.args), std::nullopt);
        ASSERT_EQ(KindCalls().size(), c.copies);
        float left = KindCalls()[0].x, top = KindCalls()[0].y, right = left, bottom = top;
        for (const KindCall& k : KindCalls()) {
            EXPECT_EQ(k.xscale, c.xscale);
            EXPECT_EQ(k.colour, c.colour);
            EXPECT_EQ(k.alpha, c.alpha);
            left = std::min(left, k.x);
            top = std::min(top, k.y);
            right = std::max(right, k.x);
            bottom = std::max(bottom, k.y);
        }
        const float size = 16 * c.xscale;
        // The count alone would not show a shifted grid, so the outer edges are checked too. With
        // offset 5 the columns start at -11, 5, 21, 37 and 53, and the last ends at 69, past the
        // room's 64.
        EXPECT_LE(left, 0.0f);
        EXPECT_LE(top, 0.0f);
        EXPECT_GE(right + size, float(c.roomWidth));
        EXPECT_GE(bottom + size, float(c.roomHeight));
    }
}

TEST_F(SpriteDrawBuiltinsTest, WithoutACurrentRoomTheTiledFormsDoNothingEvenForABadSprite) {
    // The room is looked at before any argument is. That is why an index of 999, a string in place
    // of the sprite and a call with seven arguments missing pass without an error.
    CurrentRoom = nullptr;
    EXPECT_EQ(Call("draw_sprite_tiled", {SpriteRef(m_vector), Real(0), Real(0), Real(0)}), std::nullopt);
    EXPECT_EQ(Call("draw_sprite_tiled", {Real(999), Real(0), Real(0), Real(0)}), std::nullopt);
    EXPECT_EQ(Call("draw_sprite_tiled_ext", {Str("not a sprite")}), std::nullopt);
    EXPECT_TRUE(NothingDrawn());
}

// ---- the frame ----

TEST_F(SpriteDrawBuiltinsTest, ANegativeSubimgIsTheInstancesFrameFromAnInstanceAndPassedOnFromAStruct) {
    CInstance instance(0, 0, 100001, -1, false);
    instance.m_imageIndex = 2.0f;
    TestObject structSelf;
    // A builtin gets its self as a CInstance pointer even when a struct is calling. It must
    // therefore look at the object's kind before reading instance fields such as m_imageIndex,
    // which a struct does not have.
    CInstance* asStruct = reinterpret_cast<CInstance*>(structSelf.Get());
    struct Case {
        const char* what;
        CInstance* self;
        int32_t sprite;
        float subimg;
        float frame;
    };
    // From an instance a value below 0, be it -1 or -0.5, is replaced by its image index 2. From a
    // struct or with no self the number goes on as it is: a skeleton gets the raw -1 or -3, while
    // a vector sprite of four frames wraps -1 to frame 3.
    const Case cases[] = {
        {"instance, skeleton", &instance, m_skeleton, -1, 2},
        {"instance, vector", &instance, m_vector, -0.5f, 2},
        {"instance, frame given", &instance, m_vector, 1, 1},
        {"struct, skeleton", asStruct, m_skeleton, -1, -1},
        {"struct, vector: the last frame", asStruct, m_vector, -1, 3},
        {"no self", nullptr, m_skeleton, -3, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KindCalls().clear();
        EXPECT_EQ(Call("draw_sprite", {SpriteRef(c.sprite), Real(c.subimg), Real(0), Real(0)}, c.self), std::nullopt);
        ASSERT_EQ(KindCalls().size(), 1u);
        EXPECT_EQ(KindCalls()[0].frame, c.frame);
    }
    // A bitmap drawn from a struct with -1 shows its last frame.
    EXPECT_EQ(Call("draw_sprite_ext",
                   {SpriteRef(m_bitmap), Real(-1), Real(0), Real(0), Real(1), Real(1), Real(0), Real(0xFFFFFF), Real(1)},
                   asStruct),
              std::nullopt);
    EXPECT_EQ(Flushed().frame, 3);
}

TEST_F(SpriteDrawBuiltinsTest, NonFiniteNumbersReachNoIntegerConversion) {
    RecordingSlot console(g_MainConsole); // the page draws report the tilings they refuse
    const float inf = std::numeric_limits<float>::infinity();
    // Converting any of these to an integer is undefined behaviour in C++. 1e300 is finite as a
    // double but beyond both float and int32_t, so a check for NaN and infinity on the double
    // alone would miss it.
    const double values[] = {std::nan(""), double(inf), -double(inf), 1e300};
    for (double v : values) {
        SCOPED_TRACE(v);
        for (int32_t sprite : {m_bitmap, m_vector, m_skeleton}) {
            EXPECT_EQ(Call("draw_sprite_ext", {SpriteRef(sprite), Real(v), Real(v), Real(v), Real(v), Real(v), Real(v),
                                               Real(v), Real(v)}),
                      std::nullopt);
            // The kind refusal still comes out for a skeleton, unusable numbers or not; the other
            // two kinds end without an error.
            EXPECT_EQ(Call("draw_sprite_tiled_ext",
                           {SpriteRef(sprite), Real(v), Real(v), Real(v), Real(v), Real(v), Real(v), Real(v)}),
                      sprite == m_skeleton
                          ? std::optional<std::string>("draw_sprite_tiled_ext: not supported for skeleton based sprites")
                          : std::nullopt);
            EXPECT_EQ(Call("draw_sprite", {SpriteRef(sprite), Real(v), Real(v), Real(v)}), std::nullopt);
        }
        EXPECT_EQ(Call("draw_sprite_general", {SpriteRef(m_bitmap), Real(v), Real(v), Real(v), Real(v), Real(v), Real(v),
                                               Real(v), Real(v), Real(v), Real(v), Real(v), Real(v), Real(v), Real(v),
                                               Real(v)}),
                  std::nullopt);
        EXPECT_EQ(Call("draw_sprite_stretched", {SpriteRef(m_vector), Real(v), Real(v), Real(v), Real(v), Real(v)}),
                  std::nullopt);
        // What was drawn does not matter here and is thrown away, so that nothing piles up over
        // the four values.
        Flushed();
        KindCalls().clear();
    }
}

// ---- refusals ----

TEST_F(SpriteDrawBuiltinsTest, EachFormRefusesTheKindsItCannotDrawAndDrawsTheRest) {
    struct Case {
        const char* name;
        int32_t args;
        // One column serves both the SWF and the shape kind, since the forms treat the two alike.
        const char* vector;   // null: drawn
        const char* skeleton; // null: drawn
    };
    const Case cases[] = {
        {"draw_sprite", 4, nullptr, nullptr},
        {"draw_sprite_ext", 9, nullptr, nullptr},
        {"draw_sprite_pos", 11, "draw_sprite_pos: not supported for vector sprites",
         "draw_sprite_pos: not supported for skeleton based sprites"},
        {"draw_sprite_part", 8, "draw_sprite_part: not supported for vector sprites",
         "draw_sprite_part: not supported for skeleton based sprites"},
        {"draw_sprite_part_ext", 12, "draw_sprite_part_ext: not supported for vector sprites",
         "draw_sprite_part_ext: not supported for skeleton based sprites"},
        {"draw_sprite_general", 16, "draw_sprite_general: not supported for vector sprites",
         "draw_sprite_general: not supported for skeleton based sprites"},
        {"draw_sprite_stretched", 6, nullptr, "draw_sprite_stretched: not supported for skeleton based sprites"},
        {"draw_sprite_stretched_ext", 8, nullptr, "draw_sprite_stretched_ext: not supported for skeleton based sprites"},
        {"draw_sprite_tiled", 4, nullptr, "draw_sprite_tiled: not supported for skeleton based sprites"},
        {"draw_sprite_tiled_ext", 8, nullptr, "draw_sprite_tiled_ext: not supported for skeleton based sprites"},
    };
    // Every argument after the sprite is 1 (a scale, size, alpha and white enough to draw).
    auto args = [](int32_t sprite, int32_t count) {
        std::vector<RValue> a = {SpriteRef(sprite)};
        // The count includes the sprite itself: 9 for draw_sprite_ext means the reference and
        // eight ones.
        a.resize(size_t(count), Real(1));
        return a;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const struct {
            int32_t sprite;
            const char* refusal;
        } kinds[] = {{m_vector, c.vector}, {m_shape, c.vector}, {m_skeleton, c.skeleton}};
        for (const auto& k : kinds) {
            SCOPED_TRACE(k.sprite);
            const std::optional<std::string> error = Call(c.name, args(k.sprite, c.args));
            if (k.refusal != nullptr) {
                EXPECT_EQ(error, std::string(k.refusal));
                // A refusal has to come before any drawing, and this also empties both stores for
                // the next kind.
                EXPECT_TRUE(NothingDrawn());
            } else {
                EXPECT_EQ(error, std::nullopt);
                EXPECT_FALSE(NothingDrawn());
            }
        }
    }
}

TEST_F(SpriteDrawBuiltinsTest, WithErrorsSuppressedOnlyTheStretchedFormsGoOnToDrawASkeletonAndMissingSpritesArePrinted) {
    RecordingSlot console(g_MainConsole);
    // Suppressed errors are noted but do not leave the builtin, so what the code does after a
    // refusal becomes visible: the stretched forms carry on and draw, the part, general, pos and
    // tiled forms stop.
    ScopedSuppressErrors suppressed;
    struct Case {
        const char* name;
        int32_t args;
        bool drawsSkeleton;
        const char* missing; // what a missing sprite prints
    };
    // draw_sprite and draw_sprite_ext draw the skeleton because they never refuse it. The index
    // asked for below is 99, yet the lines say -1: the failed reference check gives -1, and the
    // drawing code goes on with that. An empty text means the form prints nothing.
    const Case cases[] = {
        {"draw_sprite", 4, true, "Unable to render sprite -1\n"},
        {"draw_sprite_ext", 9, true, "Unable to render sprite -1\n"},
        {"draw_sprite_pos", 11, false, "Trying to draw non-existing sprite."},
        {"draw_sprite_part", 8, false, ""},
        {"draw_sprite_part_ext", 12, false, ""},
        {"draw_sprite_general", 16, false, ""},
        {"draw_sprite_stretched", 6, true, "Unable to render sprite -1\n"},
        {"draw_sprite_stretched_ext", 8, true, "Unable to render sprite -1\n"},
        {"draw_sprite_tiled", 4, false, "Unable to render sprite -1\n"},
        {"draw_sprite_tiled_ext", 8, false, "Unable to render sprite -1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RValue> skeleton = {SpriteRef(m_skeleton)};
        skeleton.resize(size_t(c.args), Real(1));
        EXPECT_EQ(Call(c.name, skeleton), std::nullopt);
        EXPECT_EQ(!NothingDrawn(), c.drawsSkeleton);
        // A sprite index past the table: the reference check fails first, then the form's own line.
        g_ErrorRaised = false;
        // The console keeps everything printed so far, so the length is noted and only the text
        // after it is compared.
        const size_t printed = console.Text().size();
        std::vector<RValue> missing = {Real(99)};
        missing.resize(size_t(c.args), Real(1));
        EXPECT_EQ(Call(c.name, missing), std::nullopt);
        EXPECT_TRUE(g_ErrorRaised);
        EXPECT_EQ(console.Text().substr(printed), c.missing);
        EXPECT_TRUE(NothingDrawn());
    }
}

// ---- bad arguments ----

TEST_F(SpriteDrawBuiltinsTest, BadReferencesWrongKindsAndMissingArgumentsGiveTheAccessorsMessages) {
    TestObject strukt;
    struct Case {
        const char* name;
        std::vector<RValue> args;
        std::string message;
    };
    // Taken from the table at run time, so adding a sprite to the fixture does not break the
    // texts.
    const std::string max = std::to_string(g_Sprites.count);
    // The rows are short on purpose, to show the reading order. draw_sprite_ext with two arguments
    // complains about the sprite and not about the missing third, so the order is frame, sprite,
    // then the rest. A missing argument reads as undefined, and the message names its position:
    // five arguments to draw_sprite_pos give an error for number 6.
    const Case cases[] = {
        {"draw_sprite", {Real(99), Real(0), Real(0), Real(0)},
         "draw_sprite argument 1 invalid reference to (sprite) - requested 99 max is " + max},
        {"draw_sprite_ext", {Real(-1), Real(0)},
         "draw_sprite_ext argument 1 invalid reference to (sprite) - requested -1 max is " + max},
        {"draw_sprite_part", {strukt.Value(), Real(0)},
         "draw_sprite_part argument 1 incorrect type (struct) expecting a sprite"},
        {"draw_sprite_general", {Ref(REFTYPE_ROOM, 0), Real(0)},
         "draw_sprite_general argument 1 incorrect type (room) expecting a sprite"},
        // The frame is read before the sprite.
        {"draw_sprite", {Real(99)}, "draw_sprite argument 2 incorrect type (undefined) expecting a Number (QxGF)"},
        {"draw_sprite_pos", {SpriteRef(m_bitmap), Real(0), Real(1), Real(2), Real(3)},
         "draw_sprite_pos argument 6 incorrect type (undefined) expecting a Number (QxGF)"},
        {"draw_sprite_stretched_ext",
         {SpriteRef(m_bitmap), Real(0), Real(1), Real(2), Real(3), Real(4), Str("red"), Real(1)},
         "draw_sprite_stretched_ext argument 7 incorrect type (string) expecting a Number (QxGI32)"},
        {"draw_sprite_tiled_ext", {SpriteRef(m_bitmap), Real(0), Real(1), Real(2), Real(3), Real(4), Real(5)},
         "draw_sprite_tiled_ext argument 8 incorrect type (undefined) expecting a Number (QxGF)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Call(c.name, c.args), c.message);
        // Checked for each row because an argument near the end may be the bad one, as with the
        // eighth of draw_sprite_tiled_ext, and nothing may have been drawn by then.
        EXPECT_TRUE(NothingDrawn());
    }
}

// ---- the current drawing instance ----

TEST_F(SpriteDrawBuiltinsTest, DrawSpriteExtDrawsAsSelfOnlyForSelfsOwnSpriteAndPutsThePreviousInstanceBack) {
    CInstance instance(0, 0, 100001, -1, false);
    instance.m_spriteIndex = m_skeleton;
    CInstance before(0, 0, 100002, -1, false);
    auto ext = [&](int32_t sprite) {
        return std::vector<RValue>{SpriteRef(sprite), Real(0), Real(0), Real(0), Real(1),
                                   Real(1),           Real(0), Real(0xFFFFFF), Real(1)};
    };
    struct Case {
        const char* what;
        int32_t spriteIndex;
        CInstance* current;
    };
    // The sprite drawn is the skeleton both times; what changes is the sprite self shows. When
    // they differ the current instance is null during the draw and not the one set before, so a
    // skeleton is never drawn with a stranger's state.
    const Case cases[] = {{"self's own sprite", m_skeleton, &instance}, {"another sprite", m_vector, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        instance.m_spriteIndex = c.spriteIndex;
        g_SkeletonCurrentInstance = &before;
        KindCalls().clear();
        EXPECT_EQ(Call("draw_sprite_ext", ext(m_skeleton), &instance), std::nullopt);
        ASSERT_EQ(KindCalls().size(), 1u);
        EXPECT_EQ(KindCalls()[0].current, c.current);
        EXPECT_EQ(g_SkeletonCurrentInstance, &before);
    }
    // A draw that throws still puts it back.
    instance.m_spriteIndex = m_skeleton;
    g_throwFromSkeleton = true;
    // Goes to CallBuiltin directly, without the script error capture in Call, so that the
    // exception from the fake travels straight to EXPECT_THROW.
    const BuiltinFunctionEntry* entry = Entry("draw_sprite_ext");
    CurrentBuiltinScope scope(entry);
    EXPECT_THROW(
        {
            RValue r = CallBuiltin(entry->m_function, ext(m_skeleton), &instance);
            RValue_Destroy(&r);
        },
        std::runtime_error);
    // Restoring must therefore happen on the way out of the scope and not in a statement after the
    // draw, which the exception would skip.
    EXPECT_EQ(g_SkeletonCurrentInstance, &before);
}

TEST_F(SpriteDrawBuiltinsTest, DrawSelfDrawsTheInstanceAsItStandsAndLeavesNoCurrentInstance) {
    CInstance instance(30, 40, 100001, -1, false);
    instance.m_spriteIndex = m_skeleton;
    instance.m_imageIndex = 1.0f;
    // Whole frames the animation has already wrapped past. A skeleton gets them added to the image
    // index, 1 + 4 = 5, and the field is then set back to 0.
    instance.m_wrappedFrames = 4.0f;
    instance.m_imageXScale = 2.0f;
    instance.m_imageYScale = -1.0f;
    instance.m_imageAngle = 30.0f;
    instance.m_imageBlend = 0x123456;
    instance.m_imageAlpha = 0.5f;
    CInstance before(0, 0, 100002, -1, false);
    g_SkeletonCurrentInstance = &before;
    EXPECT_EQ(Call("draw_self", {}, &instance), std::nullopt);
    ASSERT_EQ(KindCalls().size(), 1u);
    const KindCall& k = KindCalls()[0];
    EXPECT_EQ(k.frame, 5.0f) << "the image index plus the pending frame offset";
    EXPECT_EQ(k.colour, 0x123456u);
    EXPECT_EQ(k.x, 30.0f);
    EXPECT_EQ(k.y, 40.0f);
    EXPECT_EQ(k.xscale, 2.0f);
    EXPECT_EQ(k.yscale, -1.0f);
    EXPECT_EQ(k.angle, 30.0f);
    EXPECT_EQ(k.alpha, 0.5f);
    EXPECT_EQ(k.current, &instance);
    EXPECT_EQ(instance.m_wrappedFrames, 0.0f);
    // Unlike draw_sprite_ext, draw_self does not bring back the previous instance: it leaves null
    // even though one was set before the call.
    EXPECT_EQ(g_SkeletonCurrentInstance, nullptr);

    // A bitmap frame: the offset wraps the frame; it is used once.
    instance.m_spriteIndex = m_bitmap;
    instance.m_imageAngle = 0.0f;
    // The first draw shows frame 1 + 2 = 3 and uses the offset up, so the second shows frame 1
    // again. If the field were not cleared, both would show 3.
    instance.m_wrappedFrames = 2.0f;
    EXPECT_EQ(Call("draw_self", {}, &instance), std::nullopt);
    EXPECT_EQ(Flushed().frame, 3);
    EXPECT_EQ(Call("draw_self", {}, &instance), std::nullopt);
    EXPECT_EQ(Flushed().frame, 1);

    // Without a sprite, or from a struct, nothing is drawn and nothing raised.
    KindCalls().clear();
    instance.m_spriteIndex = -1;
    EXPECT_EQ(Call("draw_self", {}, &instance), std::nullopt);
    TestObject strukt;
    // The struct has no instance fields to draw from, so draw_self must leave before it reads any.
    EXPECT_EQ(Call("draw_self", {}, reinterpret_cast<CInstance*>(strukt.Get())), std::nullopt);
    EXPECT_TRUE(NothingDrawn());
}

// ---- from a game's script ----

std::vector<std::string> g_caught;
// Lets the script's catch block hand the error to the test. A value that is not an object, or has
// no text in message, is stored as "?", so an unexpected error fails the comparison instead of
// crashing the run.
void CaughtBuiltin(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const RValue* m = argc > 0 && RValue_Kind(&args[0]) == VALUE_OBJECT && args[0].pObj != nullptr
                          ? args[0].pObj->FindVariable("message")
                          : nullptr;
    g_caught.push_back(m != nullptr && RValue_Kind(m) == VALUE_STRING ? RValue_StringText(m) : "?");
    RValue_SetUndefined(&result);
}

// Runs a whole assembled game instead of single calls, so that arguments, self and errors come
// from the virtual machine. The shape fake is left out because the game has no sprite of that
// kind.
class SpriteDrawGameTest : public AssembledGameFixture {
protected:
    void SetUp() override {
        AssembledGameFixture::SetUp();
        // The script calls this by name, so it has to be registered before the game is run.
        Function_Add("caught", CaughtBuiltin, 1, false);
        g_caught.clear();
        KindCalls().clear();
        m_savedKinds = g_SpriteKindCalls;
        g_SpriteKindCalls.drawSWFFrame = &FakeSWF;
        g_SpriteKindCalls.drawSkeleton = &FakeSkeleton;
        m_savedCull = g_SpriteCullEnabled;
        g_SpriteCullEnabled = false;
    }
    void TearDown() override {
        // The base goes first, while the fakes are still installed; the saved drawing calls come
        // back only after the game and its sprites are gone.
        AssembledGameFixture::TearDown();
        Sprite_ResetTable();
        g_SpriteKindCalls = m_savedKinds;
        g_SpriteCullEnabled = m_savedCull;
        g_SkeletonCurrentInstance = nullptr;
        KindCalls().clear();
    }
    SpriteKindCalls m_savedKinds{}; // the installed table, put back after the fakes
    bool m_savedCull = false;
};

// The sprite and image are stored first because the later calls depend on them: subimg -1 takes
// image 2, and draw_sprite_ext draws as self only while sprite 0 is self's own. The tiled call
// comes after the refused one on purpose, since its copies prove that the script went on after the
// catch.
TEST_F(SpriteDrawGameTest, AnInstancesCreateEventDrawsThroughTheBuiltins) {
    using gameasm::Call;
    using gameasm::Discard;
    using gameasm::Push;
    using gameasm::Store;
    // Sprite 0 is a skeleton, sprite 1 a vector sprite of three frames; the instance at (7, 8) shows
    // sprite 0 at image 2.
    const std::string create =
        Store(Push("0"), "self.$sprite_index$") + Store(Push("2"), "self.$image_index$") +
        Discard(Call("draw_sprite", {"1", "-1", "10", "20"})) +
        Discard(Call("draw_sprite_ext", {"0", "1", "5", "6", "2", "3", "45", "255", "1"})) +
        Discard(Call("draw_self")) +
        gameasm::TryCatch("refused", Discard(Call("draw_sprite_part", {"1", "0", "0", "0", "1", "1", "0", "0"})),
                          "caught") +
        Discard(Call("draw_sprite_tiled", {"1", "0", "0", "0"}));
    const std::string game = gameasm::Code("Create", create) +
                             ".sprite spr_skeleton 16 16 version=1 kind=2\n"
                             ".sprite spr_vector 16 16 version=1 kind=1 frames=-1:-1:-1 " +
                             VectorBlock_Attribute(VectorBlock_EmptySWF(3, 16, 16)) +
                             "\n"
                             ".object obj_drawer\n.event 0 0 Create\n"
                             ".room rm width=32 height=16\n.instance 7 8 0 100001\n.rooms 0\n";
    EXPECT_EQ(RunGame(game, 0), 0);
    const std::string& printed = m_output;

    struct Expected {
        const char* kind;
        float frame, x, y, xscale, yscale, angle;
        uint32_t colour;
        bool asSelf;
    };
    const Expected expected[] = {
        {"swf", 2, 10, 20, 1, 1, 0, 0xFFFFFFFFu, false}, // subimg -1: the instance's image 2
        {"skeleton", 1, 5, 6, 2, 3, 45, 255, true},      // self's own sprite: drawn as self
        {"skeleton", 2, 7, 8, 1, 1, 0, 0xFFFFFF, true},  // draw_self
    };
    // Then the tiled vector sprite over the 32 x 16 room: 3 columns by 2 rows.
    ASSERT_EQ(KindCalls().size(), 3u + 6u) << printed;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const KindCall& k = KindCalls()[i];
        EXPECT_EQ(k.kind, expected[i].kind);
        EXPECT_EQ(k.frame, expected[i].frame);
        EXPECT_EQ(k.x, expected[i].x);
        EXPECT_EQ(k.y, expected[i].y);
        EXPECT_EQ(k.xscale, expected[i].xscale);
        EXPECT_EQ(k.yscale, expected[i].yscale);
        EXPECT_EQ(k.angle, expected[i].angle);
        EXPECT_EQ(k.colour, expected[i].colour);
        EXPECT_EQ(k.currentId, expected[i].asSelf ? 100001 : -1); // the instance is gone after the run
    }
    // One entry: the refusal reached the script's catch block once, and its text survived the way
    // through the exception object.
    EXPECT_EQ(g_caught, (std::vector<std::string>{"draw_sprite_part: not supported for vector sprites"}));
    EXPECT_EQ(g_SkeletonCurrentInstance, nullptr);
}

} // namespace

} // namespace function_sprite_draw_test
