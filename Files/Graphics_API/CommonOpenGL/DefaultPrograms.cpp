/*
 * Joins a prefix, feature defines, a shared header and a family body into GLSL source, compiles
 * each variant and keeps the ids in g_DefaultPrograms. DefaultPrograms_Build has to run before a
 * draw without a user program can succeed. For each draw, SelectProgram reduces the layout to
 * flags, takes the active user program or the variant that suits the flags and render states,
 * sends its uniforms and enables its attribute arrays. The enabled locations stay recorded in
 * s_enabled until DisableAttributes empties it after the draw.
 */
#include "Files/Graphics_API/CommonOpenGL/DefaultPrograms.h"

#include <cstdio>
#include <cstring>

#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLLights.h"
#include "Files/Graphics_API/CommonOpenGL/GLStates.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"
#include "Platform/MemoryManager.h"

DefaultProgramIds g_DefaultPrograms;
VertexFormatUsagesFn g_VertexFormatUsages = nullptr;

namespace {

// GLSL wants #version ahead of other code, so this prefix must stay the first part of the
// assembled source. LOWPREC is defined empty so the varying declarations compile on desktop GLSL.
const char kVertexPrefix[] = "#version 120\n#define LOWPREC \n";
const char kFragmentPrefix[] = "#version 120\n#define HIGHPREC \n#define LOWPREC \n";

// The lights define comes before this header, so the fallback of 8 applies only where none was
// given. The fog factor is left unclamped here and clamped per fragment, after interpolation.
// Point lights have a hard edge: full strength below the range in posrange.w, nothing from there
// on. Ambient is added after the product with the vertex colour, so that colour does not scale it,
// and alpha is passed through unlit.
const char kVertexHeader[] = R"(#define MATRIX_VIEW 0
#define MATRIX_PROJECTION 1
#define MATRIX_WORLD 2
#define MATRIX_WORLD_VIEW 3
#define MATRIX_WORLD_VIEW_PROJECTION 4
#define MATRICES_MAX 5
uniform mat4 mv_Matrices[MATRICES_MAX];
uniform bool mv_LightingEnabled;
uniform bool mv_VS_FogEnabled;
uniform float mv_FogStart;
uniform float mv_RcpFogRange;
#ifndef MAX_VS_LIGHTS
#define MAX_VS_LIGHTS 8
#endif
#define MIRROR_WIN32_LIGHTING_EQUATION
struct LightEnv {
    vec4 ambientcol;
    vec4 m_dirLights_dir[MAX_VS_LIGHTS];
    vec4 m_dirLights_diffusecol[MAX_VS_LIGHTS];
    vec4 m_pointLights_posrange[MAX_VS_LIGHTS];
    vec4 m_pointLights_diffusecol[MAX_VS_LIGHTS];
};
uniform LightEnv u_LightEnv;
float CalcFogFactor(vec4 pos) {
#ifdef USE_FOG
    vec4 viewpos = mv_Matrices[MATRIX_WORLD_VIEW] * pos;
    return (viewpos.z - mv_FogStart) * mv_RcpFogRange;
#else
    return 0.0;
#endif
}
vec4 DoDirLight(vec3 n, vec4 dir, vec4 col) {
    return max(0.0, dot(n, dir.xyz)) * col;
}
vec4 DoPointLight(vec3 p, vec3 n, vec4 posrange, vec4 col) {
    vec3 d = p - posrange.xyz;
    float len = length(d);
    d = d / len;
#ifdef MIRROR_WIN32_LIGHTING_EQUATION
    float atten = len < posrange.w ? 1.0 : 0.0;
#else
    float atten = clamp(1.0 - len / posrange.w, 0.0, 1.0);
#endif
    return max(0.0, dot(n, d)) * atten * col;
}
vec4 DoLighting(vec4 c, vec4 objectpos, vec3 objectnormal) {
    vec3 n = -normalize((mv_Matrices[MATRIX_WORLD] * vec4(objectnormal, 0.0)).xyz);
    vec3 p = (mv_Matrices[MATRIX_WORLD] * objectpos).xyz;
    vec4 sum = vec4(0.0);
    for (int i = 0; i < MAX_VS_LIGHTS; ++i)
        sum += DoDirLight(n, u_LightEnv.m_dirLights_dir[i], u_LightEnv.m_dirLights_diffusecol[i]);
    for (int i = 0; i < MAX_VS_LIGHTS; ++i)
        sum += DoPointLight(p, n, u_LightEnv.m_pointLights_posrange[i], u_LightEnv.m_pointLights_diffusecol[i]);
    sum *= c;
    sum += u_LightEnv.ambientcol;
    sum = min(sum, vec4(1.0));
    sum.a = c.a;
    return sum;
}
)";

// Without their defines DoAlphaTest and DoFog do nothing, which lets the bodies call them in every
// variant. An alpha equal to the reference is discarded too, and fog leaves alpha as it was.
const char kFragmentHeader[] = R"(uniform sampler2D mv_BaseTexture;
uniform bool mv_PS_FogEnabled;
uniform vec4 mv_FogColour;
uniform bool mv_AlphaTestEnabled;
uniform float mv_AlphaRefValue;
void DoAlphaTest(vec4 c) {
#ifdef USE_ALPHATEST
    if (c.a <= mv_AlphaRefValue) discard;
#endif
}
vec4 DoFog(vec4 c, float f) {
#ifdef USE_FOG
    return vec4(mix(c.rgb, mv_FogColour.rgb, clamp(f, 0.0, 1.0)), c.a);
#else
    return c;
#endif
}
)";

// Serves both textured families: a layout with a normal can use it while lighting is off because
// the normal is simply not read.
const char kTexturedVertexBody[] = R"(attribute vec3 in_Position;
attribute vec4 in_Colour;
attribute vec2 in_TextureCoord;
varying LOWPREC vec4 v_vColour;
varying vec2 v_vTexcoord;
varying float v_fFog;
void main() {
    vec4 pos = vec4(in_Position, 1.0);
    v_fFog = CalcFogFactor(pos);
    gl_Position = mv_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;
    gl_PointSize = 1.0;
    v_vColour = in_Colour;
    v_vTexcoord = in_TextureCoord;
}
)";

const char kLitVertexBody[] = R"(attribute vec3 in_Position;
attribute vec3 in_Normal;
attribute vec4 in_Colour;
attribute vec2 in_TextureCoord;
varying LOWPREC vec4 v_vColour;
varying vec2 v_vTexcoord;
varying float v_fFog;
void main() {
    vec4 pos = vec4(in_Position, 1.0);
    v_fFog = CalcFogFactor(pos);
    gl_Position = mv_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;
    gl_PointSize = 1.0;
    v_vColour = DoLighting(in_Colour, pos, in_Normal);
    v_vTexcoord = in_TextureCoord;
}
)";

// Has no v_vTexcoord, so it must be paired with the untextured fragment body; the textured one
// reads that varying.
const char kUntexturedVertexBody[] = R"(attribute vec3 in_Position;
attribute vec4 in_Colour;
varying LOWPREC vec4 v_vColour;
varying float v_fFog;
void main() {
    vec4 pos = vec4(in_Position, 1.0);
    v_fFog = CalcFogFactor(pos);
    gl_Position = mv_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * pos;
    gl_PointSize = 1.0;
    v_vColour = in_Colour;
}
)";

const char kTexturedFragmentBody[] = R"(varying LOWPREC vec4 v_vColour;
varying vec2 v_vTexcoord;
varying float v_fFog;
void main() {
    vec4 c = v_vColour * texture2D(mv_BaseTexture, v_vTexcoord);
    DoAlphaTest(c);
    c = DoFog(c, v_fFog);
    gl_FragColor = c;
}
)";

const char kUntexturedFragmentBody[] = R"(varying LOWPREC vec4 v_vColour;
varying float v_fFog;
void main() {
    vec4 c = v_vColour;
    DoAlphaTest(c);
    c = DoFog(c, v_fFog);
    gl_FragColor = c;
}
)";

// Light buckets and counts by the number of lights needed (0..8).
constexpr int32_t kLightBucket[9] = {0, 0, 1, 2, 2, 3, 3, 3, 3};
// Each count equals 1 << bucket and so matches the MAX_VS_LIGHTS its variant was compiled with.
// Three lights needed gives bucket 2 and count 4; change both tables and BuildVariant together.
constexpr int32_t kLightCount[9] = {1, 1, 2, 4, 4, 8, 8, 8, 8};

// Layout flags.
enum : uint32_t {
    LAYOUT_POSITION = 1,
    LAYOUT_COLOUR = 2,
    LAYOUT_NORMAL = 4,
    LAYOUT_TEXCOORD = 8,
};

// The attribute arrays SelectProgram enabled, for DisableAttributes.
constexpr int32_t kMaxEnabled = 64;
// Holds each location once, because Enable skips those already listed.
GLuint s_enabled[kMaxEnabled];
int32_t s_enabledCount = 0;

// Concatenates the parts into a memory-manager string.
char* Assemble(const char* const* parts, int count) {
    // Starts at 1 to leave room for the terminator.
    size_t total = 1;
    for (int i = 0; i < count; ++i) total += std::strlen(parts[i]);
    char* text = static_cast<char*>(QX_MALLOC(total));
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        size_t len = std::strlen(parts[i]);
        std::memcpy(text + at, parts[i], len);
        at += len;
    }
    text[at] = '\0';
    return text;
}

// Bits 0 and 1 of variant choose fog and alpha test; for the lit family the bits above hold the
// light bucket. Lit variant 13 is binary 1101: fog on, alpha test off, bucket 3, hence 8 lights.
int32_t BuildVariant(DefaultFamily family, int32_t variant) {
    const char* fog = (variant & DEFAULT_VARIANT_FOG) != 0 ? "#define USE_FOG\n" : "";
    const char* alpha = (variant & DEFAULT_VARIANT_ALPHATEST) != 0 ? "#define USE_ALPHATEST\n" : "";
    char lights[48] = "";
    if (family == DEFAULT_LIT) std::snprintf(lights, sizeof lights, "#define MAX_VS_LIGHTS %d\n", 1 << (variant >> 2));

    const char* vertexBody = kTexturedVertexBody;
    const char* fragmentBody = kTexturedFragmentBody;
    if (family == DEFAULT_LIT) vertexBody = kLitVertexBody;
    if (family == DEFAULT_UNTEXTURED) {
        vertexBody = kUntexturedVertexBody;
        fragmentBody = kUntexturedFragmentBody;
    }
    const char* vertexParts[] = {kVertexPrefix, fog, alpha, lights, kVertexHeader, vertexBody};
    const char* fragmentParts[] = {kFragmentPrefix, fog, alpha, lights, kFragmentHeader, fragmentBody};
    char* vertex = Assemble(vertexParts, 6);
    char* fragment = Assemble(fragmentParts, 6);
    int32_t id = ShaderManager_CreateProgram(vertex, fragment, nullptr, nullptr, 0, nullptr);
    QX_FREE(vertex);
    QX_FREE(fragment);
    return id;
}

// A usage outside the four adds no flag, so a format of position, colour and some other usage
// still selects the untextured family.
uint32_t UsageFlag(int32_t usage) {
    switch (usage) {
    case USAGE_POSITION: return LAYOUT_POSITION;
    case USAGE_COLOUR: return LAYOUT_COLOUR;
    case USAGE_NORMAL: return LAYOUT_NORMAL;
    case USAGE_TEXCOORD: return LAYOUT_TEXCOORD;
    default: return 0;
    }
}

// A negative location means the program lacks the attribute. Once the list is full, further
// locations stay disabled, since an unrecorded one could not be switched off again.
void Enable(int32_t location) {
    if (location < 0 || s_enabledCount >= kMaxEnabled) return;
    GLuint l = static_cast<GLuint>(location);
    for (int32_t i = 0; i < s_enabledCount; ++i)
        if (s_enabled[i] == l) return;
    glEnableVertexAttribArray(l);
    s_enabled[s_enabledCount++] = l;
}

void EnableByFlags(const ShaderProgram* p, uint32_t flags) {
    if ((flags & LAYOUT_POSITION) != 0) Enable(p->attribPosition);
    if ((flags & LAYOUT_NORMAL) != 0) Enable(p->attribNormal);
    if ((flags & LAYOUT_COLOUR) != 0) Enable(p->attribColour);
    if ((flags & LAYOUT_TEXCOORD) != 0) Enable(p->attribTexCoord);
}

// Each attribute of the program's table that some element feeds (same usage and usage index).
void EnableByUsage(const ShaderProgram* p, const VertexFormatUsage* elements, int32_t count) {
    for (int32_t a = 0; a < p->attribCount; ++a) {
        if (p->attribLocations[a] == -1) continue;
        for (int32_t e = 0; e < count; ++e) {
            if (elements[e].usage == p->attribUsages[a] && elements[e].usageIndex == p->attribUsageIndices[a]) {
                // The first matching element is enough, as one location needs enabling once.
                Enable(p->attribLocations[a]);
                break;
            }
        }
    }
}

void SetBool(int32_t location, bool v) {
    if (location != -1) glUniform1i(location, v ? 1 : 0);
}

void SetFloat(int32_t location, float v) {
    if (location != -1) glUniform1f(location, v);
}

// Writes to the current program, so it must follow ShaderManager_UseProgram. A uniform the program
// does not have is at location -1 and is skipped.
void UploadFogAndAlphaTest(const ShaderProgram* p) {
    const GLRenderValues& r = g_GLRenderValues;
    const int32_t* u = p->uniforms;
    if (r.fog) {
        SetBool(u[SU_VS_FOG_ENABLED], true);
        SetBool(u[SU_PS_FOG_ENABLED], true);
        SetFloat(u[SU_FOG_START], r.fogStart);
        float range = r.fogEnd - r.fogStart;
        // The shader multiplies by this reciprocal: start 100 and end 300 give 0.005, so a view
        // depth of 200 has factor 0.5. An empty or reversed range uses 1 and avoids dividing by
        // zero.
        SetFloat(u[SU_RCP_FOG_RANGE], range > 0.0f ? 1.0f / range : 1.0f);
        if (u[SU_FOG_COLOUR] != -1) glUniform4fv(u[SU_FOG_COLOUR], 1, r.fogColour);
    }
    if (r.alphaTest) {
        SetBool(u[SU_ALPHA_TEST_ENABLED], true);
        // The reference is kept on a 0 to 255 scale while the shader compares alpha from 0 to 1;
        // 51 becomes 0.2.
        SetFloat(u[SU_ALPHA_REF_VALUE], static_cast<float>(r.alphaRef) / 255.0f);
    }
}

} // namespace

int32_t* DefaultPrograms_Slot(DefaultFamily family, int32_t variant) {
    // The family is tested before it indexes kDefaultVariants. After this check the default case
    // below can only be the untextured family.
    if (family < 0 || family >= DEFAULT_FAMILY_COUNT || variant < 0 || variant >= kDefaultVariants[family])
        return nullptr;
    switch (family) {
    case DEFAULT_TEXTURED: return &g_DefaultPrograms.textured[variant];
    case DEFAULT_TEXTURED_NORMAL: return &g_DefaultPrograms.texturedNormal[variant];
    case DEFAULT_LIT: return &g_DefaultPrograms.lit[variant];
    default: return &g_DefaultPrograms.untextured[variant];
    }
}

void DefaultPrograms_Build() {
    for (int32_t f = 0; f < DEFAULT_FAMILY_COUNT; ++f) {
        DefaultFamily family = static_cast<DefaultFamily>(f);
        // Variant 0 stands for its whole family: when it has an id, none of that family's variants
        // is built again.
        if (*DefaultPrograms_Slot(family, 0) != -1) continue;
        for (int32_t v = 0; v < kDefaultVariants[f]; ++v) *DefaultPrograms_Slot(family, v) = BuildVariant(family, v);
    }
}

void DefaultPrograms_Reset() {
    // Only the ids go back to -1; no GL program is deleted here, and the next build starts over.
    g_DefaultPrograms = DefaultProgramIds();
}

ShaderProgram* Graphics::SelectProgram(int32_t layout) {
    // Arrays a previous selection left enabled would otherwise be forgotten while still on.
    if (s_enabledCount > 0) DisableAttributes();
    uint32_t flags = 0;
    const VertexFormatUsage* elements = nullptr;
    int32_t elementCount = 0;
    bool isFormat = (layout & kVertexFormatBit) != 0;
    if (isFormat) {
        // An unknown format leaves before the current program or an attribute array is touched.
        if (g_VertexFormatUsages == nullptr || !g_VertexFormatUsages(layout, &elements, &elementCount)) return nullptr;
        for (int32_t e = 0; e < elementCount; ++e) flags |= UsageFlag(elements[e].usage);
    } else if (layout == 16) {
        flags = LAYOUT_POSITION | LAYOUT_COLOUR;
    } else if (layout == 24) {
        flags = LAYOUT_POSITION | LAYOUT_COLOUR | LAYOUT_TEXCOORD;
    } else {
        // Any other plain stride is taken as the full layout, the one DrawPrimitives passes as 36.
        flags = LAYOUT_POSITION | LAYOUT_COLOUR | LAYOUT_TEXCOORD | LAYOUT_NORMAL;
    }

    const GLRenderValues& r = g_GLRenderValues;
    ShaderProgram* p = ShaderManager_ActiveProgram();
    bool lit = false;
    int32_t lightCount = 1;
    if (p == nullptr) {
        int32_t variant = (r.fog ? DEFAULT_VARIANT_FOG : 0) + (r.alphaTest ? DEFAULT_VARIANT_ALPHATEST : 0);
        constexpr uint32_t kAll = LAYOUT_POSITION | LAYOUT_COLOUR | LAYOUT_TEXCOORD | LAYOUT_NORMAL;
        int32_t id = -1;
        // Lighting needs all four attributes. With lighting on, a layout without a normal still
        // falls through to an unlit family.
        if (flags == kAll && r.lighting) {
            int32_t needed = g_Lights.lightsNeeded;
            // Clamped because it indexes the nine-entry light tables.
            if (needed < 0) needed = 0;
            if (needed > 8) needed = 8;
            // The bucket sits above the two variant bits: 5 lights needed with fog on give bucket
            // 3, so index 1 + 12 = 13.
            id = g_DefaultPrograms.lit[variant + (kLightBucket[needed] << 2)];
            lightCount = kLightCount[needed];
            lit = true;
        } else if (flags == kAll) {
            id = g_DefaultPrograms.texturedNormal[variant];
        } else if (flags == (LAYOUT_POSITION | LAYOUT_COLOUR | LAYOUT_TEXCOORD)) {
            id = g_DefaultPrograms.textured[variant];
        } else if (flags == (LAYOUT_POSITION | LAYOUT_COLOUR)) {
            id = g_DefaultPrograms.untextured[variant];
        }
        // The id is still -1 when the flags suit no family, such as position and texture
        // coordinate without colour, and the draw is then dropped below.
        p = ShaderManager_GetProgram(id);
    }
    if (p == nullptr || p->program == kNoGLObject) return nullptr;

    // glUniform calls act on the current program, so this has to come before the uploads.
    ShaderManager_UseProgram(p->program);
    ShaderManager_UploadMatrices(p);
    UploadFogAndAlphaTest(p);
    if (lit) Light_Upload(p, lightCount);

    // A program with an attribute table is matched by usage and usage index, so it can take a
    // second texture coordinate. Otherwise the four fixed locations are used.
    if (isFormat && p->attribCount > 0)
        EnableByUsage(p, elements, elementCount);
    else
        EnableByFlags(p, flags);
    return p;
}

void Graphics::DisableAttributes() {
    for (int32_t i = 0; i < s_enabledCount; ++i) glDisableVertexAttribArray(s_enabled[i]);
    s_enabledCount = 0;
}
