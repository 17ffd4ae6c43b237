// The shader table read from an assembled SHDR chunk: slots, names, kinds, sources, attributes and
// blocks as the records hold them; corrupt chunks refused with the table in use kept; and, on a
// device, each asset built with its base-texture stage and standard uniform indices, or its failure
// reported.
#include "Files/Shader/Shader_Asset.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Files/Code/GameImage.h"
#include "Files/Runner/GameData.h"
#include "Files/Runner/GameData_Calls.h"
#include "Files/Shader/Shader_Select.h"
#include "ShaderGame.h"
#include "support/ErrorStateFixture.h"
#include "support/GameImage.h"
#include "qxgame/QxGame.h"
#include "support/RecordingConsoles.h"

namespace shader_table_test {

using namespace shader_game;

namespace {

// The table keeps pointers into the game image it was read from. TearDown frees it while m_image
// still exists, since members are destroyed only after TearDown has run.
class ShaderTableTest : public ErrorStateFixture {
protected:
    void TearDown() override {
        Shader_FreeTable();
        ErrorStateFixture::TearDown();
    }
    TestGameImage m_image;
};

// Slot 0 gives three attributes and both sources, slot 1 is an empty record, and slot 2 leaves out
// the fragment source and has a zero-size block among its four. The sources need not be GLSL,
// because these tests have no device to compile them.
const char kThree[] =
    ".shader shd_a kind=3 attributes=in_Position:in_Colour:in_TextureCoord vs=\"v a\" fs=\"f a\"\n"
    ".shaderempty\n"
    ".shader shd_c vs=\"v c\" version=1 blocks=8:0:12:4\n";

} // namespace

// An empty record still takes up a slot, so shd_c is 2 and not 1, and slot 1 answers like an index
// outside the table: no asset, and the placeholder name.
TEST_F(ShaderTableTest, SlotsNamesAndIdsFollowTheRecords) {
    ASSERT_TRUE(LoadShaderChunk(m_image, kThree)) << GameData_GetError();
    ASSERT_EQ(g_ShaderCount, 3);
    EXPECT_TRUE(Shader_Exists(0));
    EXPECT_FALSE(Shader_Exists(1));
    EXPECT_TRUE(Shader_Exists(2));
    EXPECT_EQ(Shader_Get(1), nullptr);
    EXPECT_EQ(Shader_Get(3), nullptr);
    EXPECT_EQ(Shader_Get(-1), nullptr);
    const struct {
        int32_t index;
        const char* name;
    } names[] = {{0, "shd_a"}, {1, "<undefined>"}, {2, "shd_c"}, {3, "<undefined>"}, {-1, "<undefined>"}};
    for (const auto& n : names) EXPECT_STREQ(Shader_GetName(n.index), n.name) << n.index;
    // Names must match whole and in case, so SHD_C and shd find nothing. The placeholder name and
    // the empty text give -1 too, so neither leads to the empty slot 1.
    const struct {
        const char* name;
        int32_t index;
    } finds[] = {{"shd_a", 0}, {"shd_c", 2}, {"SHD_C", -1}, {"shd", -1}, {"<undefined>", -1}, {"", -1}};
    for (const auto& f : finds) EXPECT_EQ(Shader_Find(f.name), f.index) << f.name;
    EXPECT_EQ(Shader_Find(nullptr), -1);
    // The 7 already in the list shows that ids are appended without clearing it; slot 1 is
    // skipped, which gives 7, 0, 2.
    std::vector<int32_t> ids = {7};
    Shader_GetIds(&ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{7, 0, 2}));
}

TEST_F(ShaderTableTest, RecordsKeepKindSourcesAttributesAndBlocks) {
    ASSERT_TRUE(LoadShaderChunk(m_image, kThree)) << GameData_GetError();
    const ShaderAsset* a = Shader_Get(0);
    const ShaderAsset* c = Shader_Get(2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(a->index, 0);
    EXPECT_EQ(c->index, 2);
    EXPECT_EQ(a->kind, 3);
    EXPECT_EQ(c->kind, 1) << "bit 31 is not part of the kind";
    EXPECT_STREQ(a->sources[SHADER_SOURCE_VERTEX], "v a");
    EXPECT_STREQ(a->sources[SHADER_SOURCE_FRAGMENT], "f a");
    EXPECT_STREQ(c->sources[SHADER_SOURCE_VERTEX], "v c");
    EXPECT_EQ(c->sources[SHADER_SOURCE_FRAGMENT], nullptr) << "a source not given is offset 0";
    // The vertex and fragment sources take slots 2 and 3, the two left out of this list; the other
    // slots stay null when the record gives no source for them.
    for (int32_t s : {0, 1, 4, 5, 6, 7}) EXPECT_EQ(a->sources[s], nullptr) << s;
    ASSERT_EQ(a->attributeCount, 3);
    const char* expected[] = {"in_Position", "in_Colour", "in_TextureCoord"};
    for (int32_t k = 0; k < 3; ++k) EXPECT_STREQ(a->attributeNames[k], expected[k]);
    EXPECT_EQ(c->attributeCount, 0);

    // Version 1 keeps its four blocks (a size 0 block has offset 0); version 0 and no version read none.
    const int32_t sizes[kShaderBlockCount] = {8, 0, 12, 4};
    for (int32_t b = 0; b < kShaderBlockCount; ++b) {
        EXPECT_EQ(c->blockSizes[b], sizes[b]) << b;
        // A block pointer is set exactly when its size is not 0: sizes 8, 0, 12, 4 give set, null,
        // set, set.
        EXPECT_EQ(c->blocks[b] != nullptr, sizes[b] != 0) << b;
        EXPECT_EQ(a->blocks[b], nullptr);
        EXPECT_EQ(a->blockSizes[b], 0);
    }
    // This load puts a new table in place of the first, so the asset is fetched again with
    // Shader_Get; a and c must not be used from here on.
    ASSERT_TRUE(LoadShaderChunk(m_image, ".shader v0 version=0 blocks=8:8:8:8\n")) << GameData_GetError();
    for (int32_t b = 0; b < kShaderBlockCount; ++b) {
        EXPECT_EQ(Shader_Get(0)->blocks[b], nullptr);
        EXPECT_EQ(Shader_Get(0)->blockSizes[b], 0);
    }
}

TEST_F(ShaderTableTest, WithoutADeviceNothingIsBuilt) {
    // Loading builds the shaders when a device is ready, so the checks below hold only if none is.
    ASSERT_FALSE(g_GraphicsDevice.deviceReady);
    ASSERT_TRUE(LoadShaderChunk(m_image, std::string(kColour) + kEmpty + ".shader only\n"))
        << GameData_GetError();
    ASSERT_EQ(g_ShaderCount, 3);
    // None of these may carry an error, even the two that lack a usable fragment source: an id of
    // -1 with no errorText means not tried, while a failed build has both.
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Shader_Get(i)->programId, -1);
        EXPECT_EQ(Shader_Get(i)->errorText, nullptr) << "nothing was tried, so nothing failed";
        EXPECT_EQ(Shader_Get(i)->baseTextureStage, -1);
    }
    EXPECT_STREQ(Shader_GetName(2), "only") << "a record with only a name loads";
    EXPECT_EQ(ShaderManager_ProgramCount(), 0);
}

TEST_F(ShaderTableTest, ACorruptChunkFailsAndKeepsTheTableInUse) {
    // The ZZZZ chunk holds four bytes of 0x41 and no zero, so a text offset pointing there finds
    // no terminator.
    const std::string shaders = ".shader a vs=\"v\" attributes=x\n.shader b version=1 blocks=4:4:4:4\n"
                                ".chunk ZZZZ 0x41414141\n";
    // Each patch overwrites one word, and the message names the check that must catch it.
    // 0x7FFFFFF0 is the 2147483632 of the record message, while 0xFFFFFFF8 would read as -8 if
    // taken as signed. An attribute count of 0x40000000, at four bytes an offset, comes to 2^32
    // bytes, which is 0 in 32-bit arithmetic, so the range check must not be done on a wrapped
    // product.
    const struct {
        const char* label;
        std::string patch;
        const char* message;
    } cases[] = {
        {"list count", ".patch chunk.SHDR 1000\n", ": its list of shaders lies outside the chunk\n"},
        {"record offset", ".patch chunk.SHDR+4 0x7FFFFFF0\n",
         ": record 0 at 2147483632: lies outside the game data\n"},
        {"name offset", ".patch shader.a 0x7FFFFFF0\n", ": its name is not a text of the game data\n"},
        {"unterminated name", ".patch shader.a chunk.ZZZZ\n", ": its name is not a text of the game data\n"},
        {"unterminated source", ".patch shader.a+16 chunk.ZZZZ\n",
         ": a source is not a text of the game data\n"},
        {"attribute count", ".patch shader.a+40 0x40000000\n",
         ": its attribute list lies outside the game data\n"},
        {"attribute name", ".patch shader.a+44 chunk.ZZZZ\n",
         ": an attribute name is not a text of the game data\n"},
        {"block size", ".patch shader.b+52 0x7FFFFFF0\n", ": a block lies outside the game data\n"},
        {"block offset", ".patch shader.b+48 0xFFFFFFF8\n", ": a block lies outside the game data\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestGameImage image;
        ASSERT_TRUE(LoadShaderChunk(image, shaders)) << GameData_GetError();
        ShaderAsset* before = Shader_Get(0);
        // A pending shader points into the table, so a failed load that freed or replaced the
        // table would leave it dangling.
        Shader_SetPending(before);
        // The corrupt image has the same layout: only the patched word differs, so the table in use
        // still reads its own texts once the bytes are swapped under it.
        qxgame::Image bad;
        std::string error;
        ASSERT_TRUE(qxgame::Assemble(shaders + c.patch, &bad, &error)) << error;
        ASSERT_EQ(bad.game.size(), image.game.size());
        // The bytes are copied in place so that the addresses held by the table stay valid. For
        // the same reason SHDR_Load is called directly below: LoadShaderChunk would load the image
        // anew.
        memcpy(image.game.data(), bad.game.data(), bad.game.size());
        const uint32_t base = image.Chunk("SHDR");
        uint32_t size = 0;
        memcpy(&size, image.game.data() + base - 4, 4);
        EXPECT_FALSE(SHDR_Load(base, size));
        const std::string message = GameData_GetError();
        const std::string prefix = "Error on load\nSHDR chunk at " + std::to_string(base);
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
        EXPECT_TRUE(message.ends_with(c.message)) << message;
        // A bad list count is refused before a record is reached, so that message alone names no
        // record.
        EXPECT_EQ(message.find(": record ") != std::string::npos, std::string(c.label) != "list count")
            << message;
        // The table in use is untouched, and so is the selection that points into it.
        EXPECT_EQ(g_ShaderCount, 2);
        EXPECT_EQ(Shader_Get(0), before);
        EXPECT_STREQ(Shader_GetName(0), "a");
        EXPECT_STREQ(Shader_GetName(1), "b");
        EXPECT_EQ(g_PendingShader, before);
        // The table must go before image does at the end of this pass, as its texts still point
        // into it.
        Shader_FreeTable();
    }
}

// The free goes through the call installed for the game data code. TearDown then frees the table
// again, so freeing an empty one has to be harmless.
TEST_F(ShaderTableTest, FreeingTheTableForgetsTheSelection) {
    ASSERT_TRUE(LoadShaderChunk(m_image, kThree)) << GameData_GetError();
    Shader_SetPending(Shader_Get(2));
    ASSERT_TRUE(g_ShaderChangePending);
    g_GameDataCalls.freeShaders();
    EXPECT_EQ(g_ShaderCount, 0);
    EXPECT_EQ(g_PendingShader, nullptr);
    EXPECT_EQ(g_ActiveShader, nullptr);
    EXPECT_FALSE(g_ShaderChangePending);
    EXPECT_EQ(g_BaseTextureStage, 0);
    EXPECT_STREQ(Shader_GetName(0), "<undefined>");
}

// ---- On a device ----

class ShaderBuildTest : public GraphicsTest {
protected:
    void TearDown() override {
        Shader_FreeTable();
        GraphicsTest::TearDown();
    }
    TestGameImage m_image;
};

TEST_F(ShaderBuildTest, AGoodAssetLinksWithItsStageAndStandardUniforms) {
    // The device has to be up before the chunk is loaded, since the programs are built during the
    // load.
    ASSERT_TRUE(StartDevice());
    ASSERT_TRUE(LoadShaderChunk(m_image, std::string(kFull) + kColour)) << GameData_GetError();
    for (int32_t i = 0; i < 2; ++i) {
        const ShaderAsset* asset = Shader_Get(i);
        SCOPED_TRACE(asset->name);
        ASSERT_NE(asset->programId, -1) << (asset->errorText != nullptr ? asset->errorText : "");
        EXPECT_EQ(asset->errorText, nullptr);
        const ShaderProgram* p = ProgramOf(asset);
        ASSERT_NE(p, nullptr);
        for (int32_t u = 0; u < SHADER_UNIFORM_COUNT; ++u) {
            const std::string name = kShaderAssetUniformNames[u];
            const int32_t index = asset->uniforms[u];
            // shd_full uses every one; shd_colour only mv_Matrices.
            const bool used = i == 0 || u == SHADER_UNIFORM_MATRICES;
            ASSERT_EQ(index != -1, used) << name;
            if (!used) continue;
            ASSERT_LT(index, p->uniformCount);
            const std::string entry = p->uniformTable[index].name;
            // GL may report an array uniform under its first element, so mv_Matrices can appear as
            // mv_Matrices[0].
            EXPECT_TRUE(entry == name || entry == name + "[0]") << name << " found " << entry;
        }
    }
    EXPECT_EQ(Shader_Get(0)->baseTextureStage, 0);
    EXPECT_EQ(Shader_Get(1)->baseTextureStage, -1) << "no mv_BaseTexture";
    EXPECT_EQ(Shader_GetSamplerIndex(Shader_Get(0), "s_second"), 1);
}

TEST_F(ShaderBuildTest, AFragmentThatDoesNotCompileKeepsTheDriversMessage) {
    ASSERT_TRUE(StartDevice());
    RecordingSlot console(g_MainConsole);
    // A shader that fails to compile does not fail the chunk: the load still returns true and the
    // asset stays in its slot with its error.
    ASSERT_TRUE(LoadShaderChunk(m_image, kBroken)) << GameData_GetError();
    const ShaderAsset* broken = Shader_Get(0);
    EXPECT_EQ(broken->programId, -1);
    EXPECT_EQ(broken->fragmentFailed, 1);
    ASSERT_NE(broken->errorText, nullptr);
    EXPECT_NE(std::string(broken->errorText), kInvalidShaderText);
    EXPECT_NE(std::string(broken->errorText).find("missing_value"), std::string::npos) << broken->errorText;
    const std::string text = console.Text();
    EXPECT_NE(text.find(std::string("Error compiling shader:\n") + broken->errorText), std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string("Copying error ") + broken->errorText), std::string::npos) << text;
    EXPECT_EQ(text.find("Invalid shader"), std::string::npos) << text;
    EXPECT_EQ(broken->baseTextureStage, -1);
    for (int32_t u = 0; u < SHADER_UNIFORM_COUNT; ++u) EXPECT_EQ(broken->uniforms[u], -1);
}

TEST_F(ShaderBuildTest, AMissingOrEmptySourceIsAnInvalidShaderWithNoGLCall) {
    ASSERT_TRUE(StartDevice());
    // The count is compared with its value after the device start, so programs the device made for
    // itself do not matter.
    const int32_t programsBefore = ShaderManager_ProgramCount();
    RecordingSlot console(g_MainConsole);
    ASSERT_TRUE(LoadShaderChunk(m_image, std::string(kEmpty) + ".shader shd_nofs vs=\"void main() {}\"\n"))
        << GameData_GetError();
    // The whole console text is compared, so a compile error or any other extra output would fail
    // the test too.
    EXPECT_EQ(console.Text(),
              "Invalid shader (is it marked as incompatible type for this target?) \"shd_empty\":\n"
              "Invalid shader (is it marked as incompatible type for this target?) \"shd_nofs\":\n");
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_STREQ(Shader_Get(i)->errorText, "Invalid shader");
        EXPECT_EQ(Shader_Get(i)->programId, -1);
        // The flag stays 0 although the fragment source is the one at fault: nothing was compiled,
        // so no stage failed to compile.
        EXPECT_EQ(Shader_Get(i)->fragmentFailed, 0);
    }
    EXPECT_EQ(ShaderManager_ProgramCount(), programsBefore);
}

} // namespace shader_table_test
