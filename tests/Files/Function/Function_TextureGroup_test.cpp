// The texture, texture-group and cache builtins: prefetching and flushing the textures of run-time
// sprites and texture groups on a real GL context, readiness, the texture debug lines, and the
// console lines and defaults of missing sprites, unknown groups and the load manager's mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Function/Function_TextureGroup.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/RecordingConsoles.h"
#include "support/RunTimeSprites.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace function_texture_group_test {

// An array value of sprite indices (the array is the holder's).
RValue Sprites(TestArray& array, const std::vector<int32_t>& indices) {
    // The value shares the holder's array, so the holder must stay alive for as long as the
    // returned value is used.
    RValue value = array.Value();
    for (int32_t index : indices) {
        const RValue item = Real(index);
        RValue_ArrayPush(&value, &item);
    }
    return value;
}

// A run-time sprite of the kind whose frames are the textures (the sprite owns the index list).
int32_t AddSprite(int32_t kind, const std::vector<int32_t>& textures = {}) {
    // Fills the fields by hand, as no image is loaded. Without textures the frame count is 0 and
    // no list is allocated, which is enough for tests that depend only on the kind.
    const int32_t index = Sprite_AddEmpty();
    CSprite* sprite = Sprite_Get(index);
    sprite->m_kind = kind;
    sprite->m_frameCount = int32_t(textures.size());
    if (!textures.empty()) {
        // The list comes from the memory manager and not from new or a vector, because it passes
        // to the sprite, which outlives this function.
        sprite->m_pTextures = static_cast<int32_t*>(QX_MALLOC(sizeof(int32_t) * textures.size()));
        for (size_t i = 0; i < textures.size(); ++i) sprite->m_pTextures[i] = textures[i];
        sprite->m_textureCount = int32_t(textures.size());
    }
    return index;
}

// Group tables installed by a test: the table only forgets them.
struct Groups {
    // The global table points straight into items, so the holder must outlive each use of the
    // table, and items must not grow or be replaced meanwhile. An empty list installs a null
    // pointer with a count of 0.
    explicit Groups(std::vector<TextureGroup> groups) : items(std::move(groups)) {
        g_TextureGroups.items = items.empty() ? nullptr : items.data();
        g_TextureGroups.count = int32_t(items.size());
    }
    // The destructor's body runs before items is destroyed, so the table lets go of the groups
    // while their storage still exists.
    ~Groups() { TextureGroup_Free(); }
    std::vector<TextureGroup> items;
};

// The group borrows the textures array instead of copying it, so the caller's array has to live as
// long as the group is installed.
TextureGroup Group(const char* name, int32_t* textures, int32_t count) {
    TextureGroup g;
    g.name = name;
    g.textures = textures;
    g.textureCount = count;
    return g;
}

// Fixture for the tests that look at textures on the GPU. It makes three 4 x 4 textures that exist
// in the table but have no GPU copy, so a later upload can only come from the builtin under test.
class TextureGroupBuiltinsGLTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // Without a usable context nothing more is set up, so each test checks Ready again and
        // skips before it touches the textures.
        if (!Ready()) return;
        ASSERT_TRUE(StartOnScreenTarget(32));
        m_tables.emplace();
        for (int32_t& t : m_textures) {
            // 4 x 4 pixels of four bytes each, 64 bytes in all. The tests look at where a texture
            // lives and at its size, not at its colours.
            const std::vector<uint8_t> pixels(4 * 4 * 4, 0x80);
            t = GR_Texture_CreateFromPixels(4, 4, pixels.data(), uint32_t(pixels.size()), 6, 0);
            ASSERT_GE(t, 0);
            // Made without a GPU copy, as a page not yet drawn is.
            GLTexture::ReleaseGPU(GR_Texture_GetEntry(t)->native);
        }
    }
    void TearDown() override {
        // One test raises this global level to 2. Left set, it would make later tests print
        // texture lines.
        g_TextureDebugMessages = 0;
        // Drops the sprite tables before the base class takes the graphics down. Resetting is
        // harmless when SetUp returned early and never made them.
        m_tables.reset();
        GraphicsTest::TearDown();
    }

    // A texture without a table entry or native part counts as not on the GPU, so a bad index
    // fails a check instead of crashing the test.
    bool OnGpu(int32_t texture) const {
        const TextureEntry* e = GR_Texture_GetEntry(texture);
        return e != nullptr && e->native != nullptr && (e->native->flags & GLTEX_GPU_PRESENT) != 0;
    }
    // Takes either a texture index or a group name, as the builtin does.
    static double IsReady(RValue v) { return TakeReal(CallBuiltin(F_TextureIsReady, {v})); }

    std::optional<RunTimeSpriteTables> m_tables;
    // Stays -1 until SetUp fills it, and SetUp asserts that each index it gets is at least 0.
    int32_t m_textures[3] = {-1, -1, -1};
};

TEST_F(TextureGroupBuiltinsGLTest, PrefetchUploadsASpritesFramesAndFlushReleasesThem) {
    if (!Ready()) GTEST_SKIP();
    const int32_t bitmap = AddSprite(SPRITE_KIND_BITMAP, {m_textures[0], m_textures[1]});
    ASSERT_FALSE(OnGpu(m_textures[0]));
    int32_t both[2] = {m_textures[0], m_textures[1]};
    Groups groups({Group("grp", both, 2), Group("empty", nullptr, 0)});
    // Installing the group table by hand does not link the textures to it, so each one is told its
    // group here. Index 0 is "grp", the first in the list.
    for (int32_t t : both) GR_Texture_GetEntry(t)->groupIndex = 0;
    EXPECT_EQ(IsReady(Str("grp")), 0.0);

    // The sprite forms return 0 when they succeed, while the texture forms further down return -1
    // for success. The GPU checks, not the return values, show that the work was done.
    EXPECT_EQ(TakeReal(CallBuiltin(F_SpritePrefetch, {Real(bitmap)})), 0.0);
    EXPECT_TRUE(OnGpu(m_textures[0]) && OnGpu(m_textures[1]));
    EXPECT_EQ(IsReady(Real(m_textures[1])), 1.0);
    // A group is ready only when its textures are on the GPU. "empty" has none to wait for, so it
    // is ready from the start.
    EXPECT_EQ(IsReady(Str("grp")), 1.0);
    EXPECT_EQ(IsReady(Str("empty")), 1.0);
    EXPECT_EQ(TextureGroup_GetStatus(0), 3);

    EXPECT_EQ(TakeReal(CallBuiltin(F_SpriteFlush, {Real(bitmap)})), 0.0);
    EXPECT_FALSE(OnGpu(m_textures[0]) || OnGpu(m_textures[1]));
    EXPECT_EQ(IsReady(Str("GRP")), 0.0);
    // Prefetching by group name brings back both textures that the sprite flush released.
    EXPECT_EQ(TakeReal(CallBuiltin(F_TexturePrefetch, {Str("grp")})), -1.0);
    EXPECT_EQ(IsReady(Str("grp")), 1.0);
    // A texture index releases that texture alone. The other member of the group stays on the GPU.
    EXPECT_EQ(TakeReal(CallBuiltin(F_TextureFlush, {Real(m_textures[0])})), -1.0);
    EXPECT_FALSE(OnGpu(m_textures[0]));
    EXPECT_TRUE(OnGpu(m_textures[1]));
}

TEST_F(TextureGroupBuiltinsGLTest, AVectorSpriteInAnArrayStopsTheRestAndAnEmptyFlushDrawsThePendingBatch) {
    if (!Ready()) GTEST_SKIP();
    const int32_t first = AddSprite(SPRITE_KIND_BITMAP, {m_textures[0]});
    const int32_t vector = AddSprite(SPRITE_KIND_VECTOR);
    // Placed after the vector sprite so that its missing upload shows where the loop ended. The
    // first sprite, handled before the failure, keeps its upload.
    const int32_t third = AddSprite(SPRITE_KIND_BITMAP, {m_textures[2]});
    RecordingSlot console(g_MainConsole);
    TestArray list;
    EXPECT_EQ(TakeReal(CallBuiltin(F_SpritePrefetchMulti, {Sprites(list, {first, vector, third})})), -1.0);
    EXPECT_TRUE(OnGpu(m_textures[0]));
    EXPECT_FALSE(OnGpu(m_textures[2]));
    EXPECT_EQ(console.Text(), "sprite_prefetch_multi: not supported for vector sprites (sprite id " +
                                  std::to_string(vector) + ")\n");

    // Leaves three vertices waiting in the batch, so that the flush below has something to draw.
    ASSERT_NE(Graphics::AllocVertices(PRIM_TRIANGLELIST, nullptr, 16, 3), nullptr);
    ASSERT_EQ(g_Batch.count, 3);
    TestArray empty;
    // With no sprites in the array there is no texture to release, yet the pending batch is still
    // drawn, and its count falls from 3 to 0.
    EXPECT_EQ(TakeReal(CallBuiltin(F_SpriteFlushMulti, {empty.Value()})), 0.0);
    EXPECT_EQ(g_Batch.count, 0);
}

TEST_F(TextureGroupBuiltinsGLTest, DebugLinesNameTheGroupAndTexturesOfNoGroupOnlyFromLevelTwo) {
    if (!Ready()) GTEST_SKIP();
    int32_t grouped[1] = {m_textures[1]};
    // Only the second texture is listed, and its groupIndex is not set here, so the name in the
    // debug line has to come from the group's own list.
    Groups groups({Group("grp", grouped, 1)});
    RecordingSlot console(g_MainConsole);
    DescribeResult(CallBuiltin(F_TextureDebugMessages, {Real(1)}));
    // At level 1 a texture of no group is uploaded silently. The next prefetch, of the listed
    // texture, prints its line at the same level.
    EXPECT_EQ(TakeReal(CallBuiltin(F_TexturePrefetch, {Real(m_textures[0])})), -1.0);
    EXPECT_EQ(console.Text(), "");
    EXPECT_EQ(TakeReal(CallBuiltin(F_TexturePrefetch, {Real(m_textures[1])})), -1.0);
    const std::string id = std::to_string(m_textures[1]);
    EXPECT_EQ(console.Text(),
              "Texture unpacked - Group: \"grp\", Texture ID: " + id + ", Width: 4, Height 4\n");
    // Empties the record so that the next comparison holds only the lines printed at level 2.
    console.Clear();
    // From level 2 on, textures of no group are reported as well, with None unquoted in place of a
    // name, both when unpacked and when flushed.
    DescribeResult(CallBuiltin(F_TextureDebugMessages, {Real(2)}));
    EXPECT_EQ(TakeReal(CallBuiltin(F_TexturePrefetch, {Real(m_textures[2])})), -1.0);
    EXPECT_EQ(TakeReal(CallBuiltin(F_TextureFlush, {Real(m_textures[2])})), -1.0);
    const std::string other = std::to_string(m_textures[2]);
    EXPECT_EQ(console.Text(),
              "Texture unpacked - Group: None, Texture ID: " + other + ", Width: 4, Height 4\n" +
                  "Texture flushed - Group: None, Texture ID: " + other + ", Width: 4, Height 4\n");
}

// Fixture for the builtins that can be tested without a graphics context: lookups, lists, console
// lines and mode switches. The sprite tables are a plain member, so each test starts with new
// ones.
class TextureGroupBuiltinsTest : public ErrorStateFixture {
protected:
    void TearDown() override {
        // The mode test leaves overlay bits set in this global, and they would carry over into
        // later tests.
        DebugOverlay_WindowMask = 0;
        ErrorStateFixture::TearDown();
    }
    RunTimeSpriteTables m_tables;
};

TEST_F(TextureGroupBuiltinsTest, MissingSpritesAndUnknownGroupsArePrintedAndLeaveTheirDefaults) {
    // The first sprite in fresh tables gets index 0, which is why the expected line below says
    // "sprite id 0". It has the skeleton kind but no skeleton data.
    const int32_t skeleton = AddSprite(SPRITE_KIND_SKELETON);
    Groups groups({});
    RecordingSlot console(g_MainConsole);
    // Each row makes its arguments through a function without captures, so the skeleton's index is
    // handed in as a parameter. A missing sprite gives 0 but an unusable one -1, and with no
    // groups installed the names come back as undefined, not as an empty array.
    const struct {
        BuiltinFunction function;
        std::vector<RValue> (*args)(int32_t skeleton);
        std::string result;
        std::string line;
        bool outOfRange = false; // the reference accessor raises first; a handler that goes on sees the line
    } cases[] = {
        {F_SpritePrefetch, [](int32_t) { return std::vector<RValue>{Real(9)}; }, "0",
         "sprite_prefetch: Sprite id 9 not found\n", true},
        {F_SpritePrefetch, [](int32_t s) { return std::vector<RValue>{Real(s)}; }, "-1",
         "sprite_prefetch: spine sprite does not have skeleton (sprite id 0)\n"},
        {F_SpriteFlush, [](int32_t) { return std::vector<RValue>{Real(9)}; }, "0",
         "sprite_flush: Sprite id 9 not found\n", true},
        {F_SpritePrefetchMulti, [](int32_t) { return std::vector<RValue>{Real(2)}; }, "-1",
         "sprite_prefetch_multi: parameter should be array of sprite indices\n"},
        {F_SpriteFlushMulti, [](int32_t) { return std::vector<RValue>{OfKind(VALUE_ARRAY)}; }, "-1",
         "sprite_flush_multi: array parameter invalid\n"},
        {F_TextureIsReady, [](int32_t) { return std::vector<RValue>{Str("x")}; }, "0",
         "texture_is_ready(): Texture group x not found\n"},
        {F_TextureGroupLoad, [](int32_t) { return std::vector<RValue>{Str("x")}; }, "-1",
         "texturegroup_load(): Texture group \"x\" not found\n"},
        {F_TextureGroupLoad, [](int32_t) { return std::vector<RValue>{}; }, "-1", ""},
        {F_TextureGroupGetStatus, [](int32_t) { return std::vector<RValue>{Real(1)}; }, "-1", ""},
        {F_TextureCacheSize,
         [](int32_t) {
             return std::vector<RValue>{Real(0), Real(100)};
         },
         "0", ""},
        {F_TextureGroupGetNames, [](int32_t) { return std::vector<RValue>{}; }, "undefined", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        console.Clear();
        // Lets a builtin run on after it raises an error, so the console line and default result
        // behind the error can be seen. It is made anew for each row, so Raised tells about that
        // row alone.
        ScopedSuppressErrors suppressed;
        EXPECT_EQ(DescribeResult(CallBuiltin(c.function, c.args(skeleton))), c.result);
        EXPECT_EQ(console.Text(), c.line);
        EXPECT_EQ(suppressed.Raised(), c.outOfRange);
    }
    // Checked outside the table because the result is an array: an unknown group gives an empty
    // list of fonts, not undefined.
    EXPECT_EQ(TakeTexts(CallBuiltin(F_TextureGroupGetFonts, {Str("x")})), std::vector<std::string>{});
}

TEST_F(TextureGroupBuiltinsTest, TheGroupListsHoldTheirEntriesInOrder) {
    // These indices need not exist as textures or sprites, since the lists only report what the
    // group holds. The sprites are out of numeric order on purpose, so a sorted result would fail.
    int32_t textures[2] = {4, 7};
    const int32_t sprites[3] = {2, 0, 5};
    TextureGroup grp = Group("grp", textures, 2);
    grp.sprites = sprites;
    grp.spriteCount = 3;
    Groups groups({Group("__Qx__", nullptr, 0), grp});
    RValue textureList = CallBuiltin(F_TextureGroupGetTextures, {Str("grp")});
    ASSERT_EQ(RValue_ArrayLength(&textureList), 2);
    EXPECT_EQ(textureList.pArray->m_pItems[1].val, 7.0);
    // The builtin returns a new array that the caller has to release, here and for the sprite list
    // below.
    RValue_Free(&textureList);
    // Group names are matched without regard to case: "GRP" finds "grp" and its three sprites.
    RValue list = CallBuiltin(F_TextureGroupGetSprites, {Str("GRP")});
    ASSERT_EQ(RValue_ArrayLength(&list), 3);
    EXPECT_EQ(list.pArray->m_pItems[0].val, 2.0);
    EXPECT_EQ(list.pArray->m_pItems[2].val, 5.0);
    RValue_Free(&list);
    // Names come in table order, and "__Qx__" is listed although it holds no textures.
    EXPECT_EQ(TakeTexts(CallBuiltin(F_TextureGroupGetNames, {})),
              (std::vector<std::string>{"__Qx__", "grp"}));
}

TEST_F(TextureGroupBuiltinsTest, SetModeSwitchesImplicitLoadingTheOverlayBitAndTheDefaultSprite) {
    const int32_t sprite = AddSprite(SPRITE_KIND_BITMAP);
    RecordingSlot console(g_MainConsole);
    // Starts from no bits, so the comparisons below show exactly which ones the builtin sets and
    // clears.
    DebugOverlay_WindowMask = 0;
    // The first argument asks for explicit loading, so true turns automatic loading off. The
    // second shows the texture group window, which also opens the overlay, and the third names the
    // default sprite.
    EXPECT_EQ(TakeReal(CallBuiltin(F_TextureGroupSetMode, {Bool(true), Bool(true), Real(sprite)})), -1.0);
    EXPECT_FALSE(TextureLoadManager_AutoLoad());
    EXPECT_EQ(TextureLoadManager_DefaultSprite(), sprite);
    EXPECT_EQ(DebugOverlay_WindowMask, kDebugOverlayTextureGroups | kDebugOverlayOpen);
    EXPECT_EQ(console.Text(), "");

    // An index without a sprite is reported and resets the default to -1 instead of keeping the
    // earlier sprite. Turning the debug view off clears the texture group bit alone, and the
    // overlay stays open.
    EXPECT_EQ(TakeReal(CallBuiltin(F_TextureGroupSetMode, {Bool(true), Bool(false), Real(12345)})), -1.0);
    EXPECT_EQ(console.Text(),
              "texturegroup_mode: Specified sprite 12345 does not exist, switching back to default\n");
    EXPECT_EQ(TextureLoadManager_DefaultSprite(), -1);
    EXPECT_FALSE(TextureLoadManager_AutoLoad());
    EXPECT_EQ(DebugOverlay_WindowMask, kDebugOverlayOpen);

    // The later arguments may be left out. False for the first turns automatic loading back on.
    EXPECT_EQ(TakeReal(CallBuiltin(F_TextureGroupSetMode, {Bool(false)})), -1.0);
    EXPECT_TRUE(TextureLoadManager_AutoLoad());
}

} // namespace function_texture_group_test
