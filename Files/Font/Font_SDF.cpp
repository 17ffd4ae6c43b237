// The SDF shaders that draw signed-distance-field fonts with their effects, and the effects record's
// struct form.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_StructMembers.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/RValue.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

namespace {

// Picks and feeds the shader that draws distance-field glyphs: plain, with effects, or as a
// blurred drop shadow. Shader access goes through g_FontShaderCalls, whose entries may be null.
// Font_CreateSDFShaders looks the shaders up; Font_SetSDFShader then selects one for a pass, turns
// FontEffects into thresholds and colours and changes the sampler filters, and Font_ResetSDFShader
// undoes that. The two are a pair joined by s_active, so a second set before the reset selects
// nothing. A key table drives the conversion between a script struct and FontEffects in both
// directions.
enum SDFKind : int32_t { SDF_NONE = -1, SDF_PLAIN = 0, SDF_EFFECT = 1, SDF_BLUR = 2, SDF_KINDS = 3 };

// Indexed by SDFKind, so the order must follow the enum's values.
const char* const kShaderNames[SDF_KINDS] = {"__qx_sdf_shader", "__qx_sdf_effect_shader",
                                             "__qx_sdf_blur_shader"};

// The shader of each kind as found in the table. It is checked by name before each use, so a table
// freed or loaded again since never hands out another game's shader.
int32_t s_shaderIndex[SDF_KINDS] = {-1, -1, -1};

// What Font_ResetSDFShader needs to undo a set: the sampler stage that was changed and its two
// earlier filter values. They mean something only while kind is not SDF_NONE.
struct ActiveState {
    int32_t kind = SDF_NONE;
    int32_t stage = 0;
    uint32_t filters[2] = {0, 0};
};
ActiveState s_active;

// The installed calls, kept for Font_ResetShaderCalls.
FontShaderCalls s_installed = {};

// kind indexes both arrays unchecked, so it must be 0 to 2 and not SDF_NONE. Null means the pass
// draws without one of these shaders.
ShaderAsset* ShaderOfKind(int32_t kind) {
    if (g_FontShaderCalls.getNamed == nullptr) return nullptr;
    return g_FontShaderCalls.getNamed(s_shaderIndex[kind], kShaderNames[kind]);
}

// Without an installed call no user shader is assumed, so the SDF shaders stay in use.
bool UserShaderSet() {
    return g_FontShaderCalls.userShaderSet != nullptr && g_FontShaderCalls.userShaderSet();
}

void Select(ShaderAsset* asset) {
    if (g_FontShaderCalls.select != nullptr) g_FontShaderCalls.select(asset);
}

// The values live in the caller's initializer list, which ends with the call, so setUniform gets a
// pointer that is good only until it returns.
void Uniform(ShaderAsset* asset, const char* name, std::initializer_list<float> values) {
    if (g_FontShaderCalls.setUniform == nullptr || g_FontShaderCalls.uniformIndex == nullptr) return;
    g_FontShaderCalls.setUniform(name, g_FontShaderCalls.uniformIndex(asset, name), int32_t(values.size()),
                                 values.begin());
}

// Red is the lowest byte: 0x0000FF becomes (1, 0, 0). The top byte is ignored, since alpha comes
// separately.
void ColourUniform(ShaderAsset* asset, const char* name, uint32_t colour, float alpha) {
    Uniform(asset, name,
            {float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
             float((colour >> 16) & 0xFF) / 255.0f, alpha});
}

// Distances at or past the spread would give thresholds of 0 or 1 and beyond; this keeps them
// strictly inside that range.
float Clamped(float v) {
    return std::clamp(v, 0.001f, 0.9999f);
}

// The threshold of a distance d (pixels outside the glyph's edge) in the field's 0..1 values.
float Threshold(float d, float k) {
    // k is 1 / (2 x spread). With spread 8, k is 0.0625: the edge (d = 0) gives 0.5, 4 pixels
    // outside gives 0.25, and 8 pixels inside (d = -8) gives 1. A larger distance thus means a
    // smaller threshold.
    return 1.0f - (d * k + 0.5f);
}

// ---- The effects keys ----

enum KeyKind : uint8_t { KEY_FLAG, KEY_NUMBER, KEY_COLOUR };
// One struct key and the FontEffects member it maps to. Only the member pointer matching kind is
// set; the other two are null and must not be used.
struct EffectKey {
    const char* name;
    const char* alternative; // the colours' other spelling
    KeyKind kind;
    uint8_t FontEffects::*flag;
    float FontEffects::*number;
    uint32_t FontEffects::*colour;
    float low, high; // the range a number is held to (low > high: none)
};
// This pair has low above high, which FontEffects_Read takes as no range; shadow offsets may
// therefore be negative or large.
constexpr float kNone = 1.0f, kNoHigh = 0.0f;
const EffectKey kKeys[] = {
    {"thickness", nullptr, KEY_NUMBER, nullptr, &FontEffects::thickness, nullptr, -32.0f, 32.0f},
    {"coreColour", "coreColor", KEY_COLOUR, nullptr, nullptr, &FontEffects::coreColour, 0, 0},
    {"coreAlpha", nullptr, KEY_NUMBER, nullptr, &FontEffects::coreAlpha, nullptr, 0.0f, 1.0f},
    {"glowEnable", nullptr, KEY_FLAG, &FontEffects::glowEnable, nullptr, nullptr, 0, 0},
    {"glowStart", nullptr, KEY_NUMBER, nullptr, &FontEffects::glowStart, nullptr, 0.0f, 64.0f},
    {"glowEnd", nullptr, KEY_NUMBER, nullptr, &FontEffects::glowEnd, nullptr, 0.0f, 64.0f},
    {"glowColour", "glowColor", KEY_COLOUR, nullptr, nullptr, &FontEffects::glowColour, 0, 0},
    {"glowAlpha", nullptr, KEY_NUMBER, nullptr, &FontEffects::glowAlpha, nullptr, 0.0f, 1.0f},
    {"outlineEnable", nullptr, KEY_FLAG, &FontEffects::outlineEnable, nullptr, nullptr, 0, 0},
    {"outlineDistance", nullptr, KEY_NUMBER, nullptr, &FontEffects::outlineDistance, nullptr, 0.0f, 64.0f},
    {"outlineColour", "outlineColor", KEY_COLOUR, nullptr, nullptr, &FontEffects::outlineColour, 0, 0},
    {"outlineAlpha", nullptr, KEY_NUMBER, nullptr, &FontEffects::outlineAlpha, nullptr, 0.0f, 1.0f},
    {"dropShadowEnable", nullptr, KEY_FLAG, &FontEffects::dropShadowEnable, nullptr, nullptr, 0, 0},
    {"dropShadowSoftness", nullptr, KEY_NUMBER, nullptr, &FontEffects::dropShadowSoftness, nullptr, 0.0f,
     64.0f},
    {"dropShadowOffsetX", nullptr, KEY_NUMBER, nullptr, &FontEffects::dropShadowOffsetX, nullptr, kNone,
     kNoHigh},
    {"dropShadowOffsetY", nullptr, KEY_NUMBER, nullptr, &FontEffects::dropShadowOffsetY, nullptr, kNone,
     kNoHigh},
    {"dropShadowColour", "dropShadowColor", KEY_COLOUR, nullptr, nullptr, &FontEffects::dropShadowColour, 0,
     0},
    {"dropShadowAlpha", nullptr, KEY_NUMBER, nullptr, &FontEffects::dropShadowAlpha, nullptr, 0.0f, 1.0f},
};
static_assert(sizeof kKeys / sizeof kKeys[0] == 18, "the effects record has 18 keys");

// The member of the key's name, else of its other spelling; null when the struct has neither.
RValue* KeyValue(QxObjectBase* object, const EffectKey& key) {
    bool found = false;
    RValue* v = Struct_GetMember(object, key.name, &found);
    // The main spelling wins when a struct holds both.
    if (found && v != nullptr) return v;
    if (key.alternative == nullptr) return nullptr;
    v = Struct_GetMember(object, key.alternative, &found);
    return found ? v : nullptr;
}

} // namespace

FontShaderCalls g_FontShaderCalls = {};

// Keeps a second copy, so that later changes to g_FontShaderCalls can be undone by
// Font_ResetShaderCalls.
void Font_InstallShaderCalls(const FontShaderCalls& calls) {
    s_installed = calls;
    g_FontShaderCalls = calls;
}

void Font_ResetShaderCalls() {
    g_FontShaderCalls = s_installed;
}

// A shader that is not found gets -1. ShaderOfKind passes the name along with the index, so the
// stored index is a starting point and not the last word.
void Font_CreateSDFShaders() {
    for (int32_t kind = 0; kind < SDF_KINDS; ++kind)
        s_shaderIndex[kind] =
            g_FontShaderCalls.find != nullptr ? g_FontShaderCalls.find(kShaderNames[kind]) : -1;
}

int32_t Font_ActiveSDFShader() {
    return s_active.kind;
}

// fx, when given, replaces the font's own effects as a whole; the two are not merged. A user
// shader rules out the extra pass because Font_SetSDFShader would not select the blur shader then.
bool Font_NeedsShadowPass(const CFontMV* font, const FontEffects* fx) {
    if (font == nullptr || UserShaderSet() || !font->sdfEnabled) return false;
    const FontEffects& e = fx != nullptr ? *fx : font->effects;
    return e.effectsEnabled != 0 && e.dropShadowEnable != 0;
}

void Font_SetSDFShader(CFontMV* font, bool shadowPass, const FontEffects* fx) {
    if (font == nullptr) return;
    const TextureEntry* texture = nullptr;
    if (font->pageEntry != nullptr)
        texture = GR_Texture_GetEntry(GR_Texture_ReadPageEntry(font->pageEntry).texture);
    else
        texture = GR_Texture_GetEntry(font->ownTexture);
    // The texture size feeds a uniform below, so a missing or empty texture ends the call before
    // any state has changed.
    if (texture == nullptr || texture->textureWidth == 0 || texture->textureHeight == 0) return;
    // This comes before the user shader test, so the library's spread follows the font even when
    // no SDF shader is selected. A failure is only logged and the drawing goes on.
    if (font->IsFreeTypeFont() && font->sdfSpread != g_FontSDFSpread &&
        !Font_SetLibrarySpread(font->sdfSpread))
        g_MainConsole->Output("Could not set spread value of %d for SDF rendering of font %s\n",
                              font->sdfSpread, font->name != nullptr ? font->name : "unknown");
    // With a shader already active, saving the filters again would store the linear values as the
    // ones to restore.
    if (UserShaderSet() || s_active.kind != SDF_NONE) return;

    const FontEffects& e = fx != nullptr ? *fx : font->effects;
    // Effects switched off win over everything else. A shadow pass without an enabled drop shadow
    // falls through to the effect shader.
    const int32_t kind = !e.effectsEnabled                  ? SDF_PLAIN
                         : shadowPass && e.dropShadowEnable ? SDF_BLUR
                                                            : SDF_EFFECT;
    ShaderAsset* asset = ShaderOfKind(kind);
    // s_active.kind is still SDF_NONE here, so the matching reset does nothing.
    if (asset == nullptr) return;
    Select(asset);

    // A spread below one pixel has no field to speak of; it is read as one.
    const float s = float(std::max(font->sdfSpread, 1));
    // Maps pixels to field values: the 2 x s pixels from s inside to s outside the edge cover the
    // range 0 to 1.
    const float k = 1.0f / (2.0f * s);
    const float t = e.thickness;
    // Scales with the texture and against the spread: a 512 x 256 texture with spread 8 gives
    // (25.6, 12.8).
    if (kind != SDF_BLUR)
        Uniform(asset, "mv_SDF_Dist_UV",
                {float(texture->textureWidth) * 0.4f / s, float(texture->textureHeight) * 0.4f / s});
    if (kind == SDF_EFFECT) {
        Uniform(asset, "mv_SDF_DrawGlow", {e.glowEnable ? 1.0f : 0.0f});
        // glowEnd comes first because the farther distance has the smaller threshold. With spread
        // 8, thickness 0, start 0 and end 8 the pair is 0.001 (clamped from 0) and 0.5. Thickness
        // is added to each distance, so glow and outline move out with a thicker core.
        Uniform(asset, "mv_SDF_Glow_MinMax",
                {Clamped(Threshold(e.glowEnd + t, k)), Clamped(Threshold(e.glowStart + t, k))});
        ColourUniform(asset, "mv_SDF_Glow_Col", e.glowColour, e.glowAlpha);
        Uniform(asset, "mv_SDF_DrawOutline", {e.outlineEnable ? 1.0f : 0.0f});
        Uniform(asset, "mv_SDF_Outline_Thresh", {Clamped(Threshold(e.outlineDistance + t, k))});
        ColourUniform(asset, "mv_SDF_Outline_Col", e.outlineColour, e.outlineAlpha);
        Uniform(asset, "mv_SDF_Core_Thresh", {Clamped(Threshold(t, k))});
        ColourUniform(asset, "mv_SDF_Core_Col", e.coreColour, e.coreAlpha);
    } else if (kind == SDF_BLUR) {
        // The softness is spread evenly about the thickened edge: softness 4, thickness 0 and
        // spread 8 give 0.375 and 0.625.
        const float half = e.dropShadowSoftness / 2.0f;
        Uniform(asset, "mv_SDF_Blur_MinMax", {Clamped(Threshold(t + half, k)), Threshold(t - half, k)});
        ColourUniform(asset, "mv_SDF_Blur_Col", e.dropShadowColour, e.dropShadowAlpha);
    }

    // The field is sampled between texels: linear filtering while the pass draws.
    const int32_t stage =
        g_FontShaderCalls.baseTextureStage != nullptr ? g_FontShaderCalls.baseTextureStage(asset) : -1;
    // A shader without a usable stage falls back to stage 0, which keeps the sampler calls in
    // range.
    s_active.stage = stage >= 0 && stage < kSamplerCount ? stage : 0;
    // Each old value is read before it is overwritten, for the reset to restore.
    for (int state = 0; state < 2; ++state) {
        s_active.filters[state] = g_RenderStateManager.GetSamplerState(s_active.stage, state);
        g_RenderStateManager.SetSamplerState(s_active.stage, state, 1);
    }
    // Set last, once the filters are saved, since a kind other than SDF_NONE tells the reset that
    // they are valid.
    s_active.kind = kind;
}

// Harmless without a matching set, so callers need not know whether a shader was selected.
void Font_ResetSDFShader() {
    if (s_active.kind == SDF_NONE) return;
    for (int state = 0; state < 2; ++state)
        g_RenderStateManager.SetSamplerState(s_active.stage, state, s_active.filters[state]);
    Select(nullptr);
    s_active.kind = SDF_NONE;
}

// ---- Effects ----

void FontEffects_Read(FontEffects* fx, QxObjectBase* object) {
    if (fx == nullptr || object == nullptr) return;
    for (const EffectKey& key : kKeys) {
        const RValue* v = KeyValue(object, key);
        // A missing key keeps its present value, so a struct may change just some of the effects.
        if (v == nullptr) continue;
        switch (key.kind) {
        case KEY_FLAG:
            fx->*key.flag = RValue_ToBool(v) ? 1 : 0;
            break;
        case KEY_COLOUR:
            // Keeps the low 32 bits; going through unsigned types makes a negative number wrap, so
            // -1 becomes 0xFFFFFFFF.
            fx->*key.colour = uint32_t(uint64_t(RValue_ToInt64(v)));
            break;
        case KEY_NUMBER: {
            const double d = RValue_ToReal(v);
            // Not a number leaves the old value; std::clamp would let it through.
            if (std::isnan(d)) break;
            // Converting a double outside float's range is undefined, so it is limited first; an
            // infinity ends up at 3.4e38 with its sign.
            float f = float(std::clamp(d, -3.4e38, 3.4e38));
            // A coreAlpha of 2.5 becomes 1, while an unranged key skips this step.
            if (key.low <= key.high) f = std::clamp(f, key.low, key.high);
            fx->*key.number = f;
            break;
        }
        }
    }
}

// Walks the same table as FontEffects_Read, so the result can be read back. Only the main spelling
// of a colour key is written.
void FontEffects_MakeStruct(const FontEffects& fx, RValue* result) {
    RValue_NewObject(result);
    QxStruct_Init(result);
    for (const EffectKey& key : kKeys) {
        RValue member;
        switch (key.kind) {
        case KEY_FLAG:
            RValue_SetBool(&member, fx.*key.flag != 0);
            break;
        case KEY_COLOUR:
            // A double holds each 32-bit value exactly, so colours survive the round trip.
            RValue_SetReal(&member, double(fx.*key.colour));
            break;
        case KEY_NUMBER:
            RValue_SetReal(&member, double(fx.*key.number));
            break;
        }
        result->pObj->AddRValue(key.name, &member, PROPERTY_DEFAULT);
    }
}

// Merges the struct into the font's effects. effectsEnabled has no key in the table and is left as
// it is.
void CFontMV::EnableEffects(QxObjectBase* object) {
    FontEffects_Read(&effects, object);
}

void CFontMV::MakeEffectsStruct(RValue* result) const {
    FontEffects_MakeStruct(effects, result);
}
