// The SDF shader switch as its recorded shader changes and uniform writes show them, the passes of a
// text drawing with a drop shadow, and the font effects read from and written to structs.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/Code_StructMembers.h"
#include "Files/Value/RValue.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Text.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Shader/Shader_Asset.h"
#include "Files/Shader/Shader_Select.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "support/BatchVertices.h"
#include "support/ErrorStateFixture.h"
#include "support/GameImage.h"
#include "support/SDFShaders.h"
#include "support/TextFonts.h"
#include "support/ValueMakers.h"

namespace {

// What the switch asked for: "select <name>" (or "select -") and "<uniform> v0 v1 ...", each select
// noting how many vertices the batch had flushed by then.
std::vector<std::string>& Record() {
    // The hooks below take no context argument, so the log they share with the tests is a
    // function-local static. It outlives a single test, which is why SetUp clears it and the tests
    // clear it again before a step whose calls they compare.
    static std::vector<std::string> record;
    return record;
}
// Recorded and expected numbers both go through this, so they are compared as text with four
// decimals: 1024 * 0.4 / 8 is "51.2000" on either side.
std::string Number(float v) {
    char text[32];
    snprintf(text, sizeof text, "%.4f", double(v));
    return text;
}
void RecordSelect(ShaderAsset* asset) {
    // The renderer's switch draws what is batched first.
    Graphics::FlushBatch();
    // The number after the @ is read after the flush and counts vertices since the list was last
    // cleared, not since the last select. One glyph quad is six vertices, so "@6" means one quad
    // was drawn before this switch.
    Record().push_back(std::string("select ") + (asset != nullptr ? asset->name : "-") + " @" +
                       std::to_string(KeptBatchVertices().size()));
}
// `count` is the number of floats to log, so a colour gives four numbers after the name and a
// switch such as mv_SDF_DrawGlow gives one.
void RecordUniform(const char* name, int32_t, int32_t count, const float* values) {
    std::string line = name;
    for (int32_t i = 0; i < count; ++i) line += " " + Number(values[i]);
    Record().push_back(line);
}

class SDFTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        GR_Texture_ClearTable();
        GR_Draw_ResetState();
        Font_EmptyTable();
        std::string error;
        ASSERT_TRUE(m_image.Load(std::string(sdf_shaders::kPlain) + sdf_shaders::kEffect + sdf_shaders::kBlur,
                                 &error))
            << error;
        const uint32_t base = m_image.Chunk("SHDR");
        uint32_t size = 0;
        // The chunk's byte count is the word just before its data, and SHDR_Load needs it along
        // with the offset. It is copied out with memcpy because the image is a plain byte buffer.
        memcpy(&size, m_image.game.data() + base - 4, 4);
        ASSERT_TRUE(SHDR_Load(base, size));
        Font_CreateSDFShaders();
        // Just these two calls are replaced; the other members of g_FontShaderCalls keep working,
        // and the shader lookup by the fonts depends on them. Clearing the log afterwards drops
        // whatever the setup recorded.
        g_FontShaderCalls.select = &RecordSelect;
        g_FontShaderCalls.setUniform = &RecordUniform;
        Record().clear();
        m_keep.emplace();
        // A FONT-style font on a 1024 x 64 texture, with a spread of 8 in its record.
        MakeMonoPageFont(&m_page, 0, 0);
        m_font = Font_Get(m_page.index);
        // The fields are written directly because EnableSDF and SetSDFSpread do not change a font
        // drawn from a texture page; they act on fonts loaded from files.
        m_font->sdfEnabled = 1;
        m_font->sdfSpread = 8;
        GR_Text_ResetState();
        GR_Text_SetFont(m_page.index);
    }
    void TearDown() override {
        // A pass that a failed test left open is closed while the recording hooks are still
        // installed, so its deselect goes to the log. After Font_ResetShaderCalls it would reach
        // the runner's own calls instead. With no pass open this does nothing.
        Font_ResetSDFShader();
        m_keep.reset();
        Font_ResetShaderCalls();
        Shader_FreeTable();
        // The same call as in SetUp, now made with the shader table empty, so that the next test
        // does not start from the setup made for this image.
        Font_CreateSDFShaders();
        GR_Text_Shutdown();
        Font_EmptyTable();
        GR_Texture_FreeAll();
        GR_Draw_ResetState();
        ErrorStateFixture::TearDown();
    }

    TestGameImage m_image;
    std::optional<KeepBatchVertices> m_keep;
    MonoPageFont m_page;
    // Borrowed from the font table, which TearDown empties; the fixture never deletes it.
    CFontMV* m_font = nullptr;
};

float Clamp(float v) {
    return std::fmin(std::fmax(v, 0.001f), 0.9999f);
}

} // namespace

TEST_F(SDFTest, EachPassSelectsItsShaderWithTheUniformsOfTheEffects) {
    // One pixel of distance is 1 / (2 * spread) of the field's range. A threshold at distance d is
    // 1 - (d * k + 0.5), so d = 0 gives 0.5 and larger distances give lower thresholds.
    const float k = 1.0f / 16.0f; // spread 8
    const std::string uv = "mv_SDF_Dist_UV " + Number(1024 * 0.4f / 8) + " " + Number(64 * 0.4f / 8);
    FontEffects plain;
    // Thickness is added to the other distances: the glow ends at 4 + 2 = 6, giving 0.125, and
    // starts at 1 + 2 = 3, giving 0.3125. The outline at 3 + 2 = 5 gives 0.1875 and the core at 2
    // gives 0.375. outlineEnable stays off, yet the outline's threshold and colour are still
    // expected among the writes.
    FontEffects full;
    full.effectsEnabled = 1;
    full.thickness = 2;
    full.glowEnable = 1;
    full.glowStart = 1;
    full.glowEnd = 4;
    full.glowColour = 0x00FF00;
    full.glowAlpha = 0.5f;
    full.outlineDistance = 3;
    full.outlineColour = 0x0000FF; // red: the low byte
    full.coreColour = 0xFF0000;
    full.coreAlpha = 0.25f;
    full.dropShadowEnable = 1;
    // Half the softness goes to each side of the thickness. 2 + 20 = 22 gives 1 - 1.875 = -0.875,
    // which is held at 0.001; 2 - 20 = -18 gives 1 + 0.625 = 1.625, which is sent as it is.
    full.dropShadowSoftness = 40;
    full.dropShadowColour = 0x804020;
    full.dropShadowAlpha = 0.75f;
    // The lists are compared whole, so the order of the uniform writes is part of what is tested,
    // and an extra or missing write fails too.
    const struct {
        const char* name;
        const FontEffects* fx;
        bool shadowPass;
        std::vector<std::string> expected;
    } cases[] = {
        {"effects off", &plain, false, {"select __qx_sdf_shader @0", uv}},
        // The shadow pass of a font without effects is the plain shader too.
        {"effects off, shadow pass", &plain, true, {"select __qx_sdf_shader @0", uv}},
        {"effects",
         &full,
         false,
         {"select __qx_sdf_effect_shader @0", uv, "mv_SDF_DrawGlow 1.0000",
          "mv_SDF_Glow_MinMax " + Number(Clamp(1 - (6 * k + 0.5f))) + " " + Number(Clamp(1 - (3 * k + 0.5f))),
          "mv_SDF_Glow_Col 0.0000 1.0000 0.0000 0.5000", "mv_SDF_DrawOutline 0.0000",
          "mv_SDF_Outline_Thresh " + Number(Clamp(1 - (5 * k + 0.5f))),
          "mv_SDF_Outline_Col 1.0000 0.0000 0.0000 1.0000",
          "mv_SDF_Core_Thresh " + Number(Clamp(1 - (2 * k + 0.5f))),
          "mv_SDF_Core_Col 0.0000 0.0000 1.0000 0.2500"}},
        // Softness 40 around thickness 2: the lower threshold is held at 0.001, the upper one is not held.
        {"shadow pass",
         &full,
         true,
         {"select __qx_sdf_blur_shader @0",
          "mv_SDF_Blur_MinMax " + Number(0.001f) + " " + Number(1 - ((2 - 20) * k + 0.5f)),
          "mv_SDF_Blur_Col " + Number(0x20 / 255.0f) + " " + Number(0x40 / 255.0f) + " " +
              Number(0x80 / 255.0f) + " 0.7500"}},
    };
    for (const auto& c : cases) {
        Record().clear();
        // The two sampler states start at different values, neither of them the 1 that the pass
        // sets. A restore that swapped them or left one alone would therefore show.
        g_RenderStateManager.SetSamplerState(0, 0, 0);
        g_RenderStateManager.SetSamplerState(0, 1, 2);
        Font_SetSDFShader(m_font, c.shadowPass, c.fx);
        EXPECT_EQ(Record(), c.expected) << c.name;
        // Linear filtering while the pass draws, then what was there before.
        EXPECT_EQ(g_RenderStateManager.GetSamplerState(0, 0), 1u) << c.name;
        EXPECT_EQ(g_RenderStateManager.GetSamplerState(0, 1), 1u) << c.name;
        Record().clear();
        Font_ResetSDFShader();
        EXPECT_EQ(Record(), std::vector<std::string>{"select - @0"}) << c.name;
        EXPECT_EQ(g_RenderStateManager.GetSamplerState(0, 0), 0u) << c.name;
        EXPECT_EQ(g_RenderStateManager.GetSamplerState(0, 1), 2u) << c.name;
        EXPECT_EQ(Font_ActiveSDFShader(), -1);
    }
}

TEST_F(SDFTest, UserShaderMissingShaderOrTexturelessFontSelectNothing) {
    // A user shader keeps its place.
    Shader_SetPending(Shader_Get(Shader_Find("__qx_sdf_blur_shader")));
    Font_SetSDFShader(m_font, false, nullptr);
    Shader_SetPending(nullptr);
    EXPECT_TRUE(Record().empty());
    EXPECT_EQ(Font_ActiveSDFShader(), -1);
    // No pass was opened above, so the reset must not send a deselect that would take the user's
    // shader away.
    Font_ResetSDFShader();
    EXPECT_TRUE(Record().empty());

    // A font without a texture.
    CFontMV bare;
    bare.sdfEnabled = 1;
    Font_SetSDFShader(&bare, false, nullptr);
    EXPECT_TRUE(Record().empty());

    // A runner without game shaders: the fonts cannot look them up.
    const FontShaderCalls recording = g_FontShaderCalls;
    // Emptying the struct also removes the members used for looking shaders up. The two recorders
    // are put back so that an empty log proves nothing was selected, rather than that nobody was
    // listening.
    g_FontShaderCalls = {};
    g_FontShaderCalls.select = &RecordSelect;
    g_FontShaderCalls.setUniform = &RecordUniform;
    Font_SetSDFShader(m_font, false, nullptr);
    g_FontShaderCalls = recording;
    EXPECT_TRUE(Record().empty());
    EXPECT_EQ(Font_ActiveSDFShader(), -1);

    // A game without the shaders.
    Shader_FreeTable();
    // The font still has SDF on and a texture, so the empty shader table is the one thing that
    // stops the pass here. TearDown frees the table a second time, which has to work when it is
    // already empty.
    Font_SetSDFShader(m_font, false, nullptr);
    EXPECT_TRUE(Record().empty());
    EXPECT_EQ(Font_ActiveSDFShader(), -1);
}

TEST_F(SDFTest, ShadowPassIsWantedOnlyWithoutUserShaderForSDFFontsWithDropShadowEffects) {
    // The first row meets all four conditions, and each later row breaks exactly one of them, so a
    // condition that was dropped from the check makes its own row fail.
    const struct {
        bool userShader, sdf, effects, shadow, wanted;
    } cases[] = {
        {false, true, true, true, true},   {true, true, true, true, false},
        {false, false, true, true, false}, {false, true, false, true, false},
        {false, true, true, false, false},
    };
    for (const auto& c : cases) {
        m_font->sdfEnabled = c.sdf ? 1 : 0;
        m_font->effects.effectsEnabled = c.effects ? 1 : 0;
        m_font->effects.dropShadowEnable = c.shadow ? 1 : 0;
        Shader_SetPending(c.userShader ? Shader_Get(0) : nullptr);
        EXPECT_EQ(Font_NeedsShadowPass(m_font, nullptr), c.wanted)
            << c.userShader << c.sdf << c.effects << c.shadow;
        // A record of its own replaces the font's.
        FontEffects none;
        // A default record has its effects off, so the answer is no even in the first row, where
        // the font's own effects ask for a shadow.
        EXPECT_FALSE(Font_NeedsShadowPass(m_font, &none));
    }
    // The pending shader is global state; left set, it would keep later tests from selecting the
    // SDF shaders.
    Shader_SetPending(nullptr);
}

TEST_F(SDFTest, DrawTextDrawsTheShadowFirstAtItsOffsetThenTheText) {
    m_font->effects.effectsEnabled = 1;
    m_font->effects.dropShadowEnable = 1;
    m_font->effects.dropShadowOffsetX = 5;
    m_font->effects.dropShadowOffsetY = 7;
    // A scale other than 1 is needed to tell the two drawing paths apart: the upright one must
    // still give (5, 7), the turned one must not.
    m_font->scaleX = m_font->scaleY = 2.0f;
    GR_Text_Draw("A", -1, -1, 100.0f, 50.0f);
    Graphics::FlushBatch();
    std::vector<std::string> selects;
    // Uniform lines are left out, since this test is about the order of the passes. Each pass is
    // closed before the next opens, and its six vertices are flushed by its own deselect.
    for (const std::string& line : Record())
        if (line.rfind("select", 0) == 0) selects.push_back(line);
    EXPECT_EQ(selects, (std::vector<std::string>{"select __qx_sdf_blur_shader @0", "select - @6",
                                                 "select __qx_sdf_effect_shader @6", "select - @12"}));
    // This is a reference to the live list, so `v` also shows the later drawings after each clear.
    // The shadow's quad starts at v[0] and the text's at v[6], in drawing order.
    const std::vector<BatchVertex>& v = KeptBatchVertices();
    ASSERT_EQ(v.size(), 12u);
    // Upright drawing moves the shadow by the offset unscaled.
    EXPECT_FLOAT_EQ(v[0].x - v[6].x, 5.0f);
    EXPECT_FLOAT_EQ(v[0].y - v[6].y, 7.0f);

    // Turned drawing scales it with the glyphs and turns it: 90 degrees puts (5, 7) x 2 at (14, -10).
    KeptBatchVertices().clear();
    GR_Text_DrawTransformed("A", -1, -1, 100.0f, 50.0f, 1.0f, 1.0f, 90.0f);
    Graphics::FlushBatch();
    ASSERT_EQ(v.size(), 12u);
    EXPECT_NEAR(v[0].x - v[6].x, 14.0f, 1e-3);
    EXPECT_NEAR(v[0].y - v[6].y, -10.0f, 1e-3);

    // Without SDF there is no shadow pass and no shader change.
    Record().clear();
    KeptBatchVertices().clear();
    // The effects and the drop shadow stay enabled, so it is the SDF switch alone that brings the
    // drawing back to one quad.
    m_font->sdfEnabled = 0;
    GR_Text_Draw("A", -1, -1, 100.0f, 50.0f);
    Graphics::FlushBatch();
    EXPECT_EQ(v.size(), 6u);
    EXPECT_TRUE(Record().empty());
}

// ---- Effects ----

namespace {

// Builds a plain object, makes it a struct and only then adds the members, in the order given.
QxObjectBase* StructOf(const std::vector<std::pair<const char*, RValue>>& members) {
    RValue made = ObjectOf(QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false));
    QxStruct_Init(&made);
    for (const auto& m : members) made.pObj->AddRValue(m.first, &m.second, PROPERTY_DEFAULT);
    return made.pObj;
}

} // namespace

TEST_F(SDFTest, EffectsAreReadClampedWithColourSpellingsAndMissingKeysKept) {
    CFontMV font;
    // The struct below has no glowEnd key, so this value must survive the read.
    font.effects.glowEnd = 12;
    font.EnableEffects(StructOf({{"thickness", Real(100)},
                                 {"glowAlpha", Real(-1)},
                                 {"dropShadowOffsetX", Real(500)},
                                 {"dropShadowOffsetY", Real(-500)},
                                 {"outlineDistance", Real(65)},
                                 {"coreAlpha", Real(0.25)},
                                 {"glowEnable", Bool(true)},
                                 {"coreColour", Real(0x123456)},
                                 {"coreColor", Real(0x654321)},
                                 {"glowColor", Real(4294967295.0)},
                                 {"outlineColor", Real(0x00FF00)}}));
    EXPECT_EQ(font.effects.thickness, 32.0f);
    EXPECT_EQ(font.effects.glowAlpha, 0.0f);
    EXPECT_EQ(font.effects.dropShadowOffsetX, 500.0f);
    EXPECT_EQ(font.effects.dropShadowOffsetY, -500.0f);
    EXPECT_EQ(font.effects.outlineDistance, 64.0f);
    EXPECT_EQ(font.effects.coreAlpha, 0.25f);
    EXPECT_EQ(font.effects.glowEnable, 1);
    // When both spellings are present, the value under coreColour is the one kept; glowColor and
    // outlineColor show that the other spelling works alone.
    EXPECT_EQ(font.effects.coreColour, 0x123456u);
    // 4294967295 does not fit a signed 32-bit integer, so the colour must be converted without
    // saturating or going negative on the way.
    EXPECT_EQ(font.effects.glowColour, 0xFFFFFFFFu);
    EXPECT_EQ(font.effects.outlineColour, 0x00FF00u);
    EXPECT_EQ(font.effects.glowEnd, 12.0f);
    EXPECT_EQ(font.effects.effectsEnabled, 0) << "only font_enable_effects turns them on";
}

TEST_F(SDFTest, EffectsStructHoldsTheEighteenKeys) {
    CFontMV font;
    // Three fields are changed from their defaults, a number, a flag and a colour, so the table
    // below checks both the defaults and the copied values.
    font.effects.thickness = -3;
    font.effects.outlineEnable = 1;
    font.effects.dropShadowColour = 0xFF102030u;
    RValue made;
    font.MakeEffectsStruct(&made);
    ASSERT_EQ(made.kind & 0xFFFFFF, VALUE_OBJECT);
    const struct {
        const char* key;
        double value;
        bool flag;
    } keys[] = {
        {"thickness", -3, false},
        {"coreColour", 4294967295.0, false},
        {"coreAlpha", 1, false},
        {"glowEnable", 0, true},
        {"glowStart", 0, false},
        {"glowEnd", 32, false},
        {"glowColour", 4294967295.0, false},
        {"glowAlpha", 1, false},
        {"outlineEnable", 1, true},
        {"outlineDistance", 1, false},
        {"outlineColour", 4294967295.0, false},
        {"outlineAlpha", 1, false},
        {"dropShadowEnable", 0, true},
        {"dropShadowSoftness", 0, false},
        {"dropShadowOffsetX", 0, false},
        {"dropShadowOffsetY", 0, false},
        {"dropShadowColour", double(0xFF102030u), false},
        {"dropShadowAlpha", 1, false},
    };
    for (const auto& k : keys) {
        bool found = false;
        const RValue* v = Struct_GetMember(made.pObj, k.key, &found);
        ASSERT_TRUE(found && v != nullptr) << k.key;
        EXPECT_EQ(v->kind & 0xFFFFFF, k.flag ? VALUE_BOOL : VALUE_REAL) << k.key;
        // Flags hold 0 or 1 in the same number field as the reals. Colours must come out as
        // positive numbers: 0xFF102030 is 4279246896, although its top bit is set.
        EXPECT_EQ(v->val, k.value) << k.key;
    }
    // Read back, the struct gives the same record.
    CFontMV again;
    again.EnableEffects(made.pObj);
    EXPECT_EQ(again.effects.thickness, -3.0f);
    EXPECT_EQ(again.effects.outlineEnable, 1);
    EXPECT_EQ(again.effects.dropShadowColour, 0xFF102030u);
}
