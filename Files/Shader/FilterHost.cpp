/*
 * Runs a filter's shader either over one layer's drawing or over everything drawn so far. In the
 * first case LayerBegin redirects drawing to a pooled surface and LayerEnd draws that surface back
 * through the shader; in the second LayerBegin does nothing and LayerEnd filters the target into a
 * pooled surface and copies it back. Whether m_tempSurface holds a surface tells LayerEnd which
 * case it has, so the two calls must come in pairs. The native members forward script calls to the
 * host, and Step supplies the time. After drawing, LayerEnd restores shader, render states, depth
 * and matrices.
 */
#include "Files/Shader/FilterHost.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Base/Matrix.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Surface.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"
#include "Files/Instance/CScriptRef.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Object/CEvent.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Shader/EffectDefinition.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Shader/Shader_Asset.h"
#include "Files/Shader/Shader_Select.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/PlatformWindow.h"
#include "Platform/Timing.h"

namespace {

QxObjectBase* s_prototype = nullptr;

// The order must match the FilterUniform values, which index both this table and m_uniforms.
const char* const kUniformNames[FilterUniform_Count] = {
    "mv_vTime",
    "mv_pTime",
    "mv_pSurfaceDimensions",
    "mv_pSurfaceTexelSize",
    "mv_pCamOffset",
    "mv_pPreMultiplyAlpha",
};

// Render states and their values as the filter sets them.
enum : int32_t {
    kStateSrcBlend = 6,
    kStateDestBlend = 7,
    kStateZEnable = 1,
    kStateZWrite = 4,
    kStateCull = 8,
    kStateBlendEnable = 12,
    kStateColourWrite = 24,
    kStateSeparateAlpha = 33,
    kStateSrcBlendAlpha = 34,
    kStateDestBlendAlpha = 35,
    kBlendOne = 2,
    kBlendSrcAlpha = 5,
    kBlendInvSrcAlpha = 6,
    kBlendInvDestAlpha = 8,
};

constexpr int32_t kMatrixView = 0, kMatrixProjection = 1, kMatrixWorld = 2;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

FilterHost* HostOf(CInstance* self) {
    QxObjectBase* object = reinterpret_cast<QxObjectBase*>(self);
    if (object == nullptr || object->m_objectKind != OBJECT_KIND_FILTER_HOST) return nullptr;
    return static_cast<FilterHost*>(object);
}

void ForgetTempSurface(RValue& /*result*/, CInstance* self, CInstance*, int32_t, RValue*) {
    // Only the id is dropped; the surface itself belongs to the manager's pool.
    if (FilterHost* host = HostOf(self)) host->m_tempSurface = -1;
}

void StepMember(RValue& /*result*/, CInstance* self, CInstance*, int32_t, RValue*) {
    if (FilterHost* host = HostOf(self)) host->Step(Timing_NowMicros());
}

void LayerBeginMember(RValue& /*result*/, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    if (argc > 0) QxGetInt32(args, 0); // the layer id is read, as the method's argument, and not used
    if (FilterHost* host = HostOf(self)) host->LayerBegin();
}

void LayerEndMember(RValue& /*result*/, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    if (argc > 0) QxGetInt32(args, 0);
    if (FilterHost* host = HostOf(self)) host->LayerEnd();
}

void RoomStartMember(RValue& /*result*/, CInstance*, CInstance*, int32_t, RValue*) {}

void RoomEndMember(RValue& /*result*/, CInstance* self, CInstance*, int32_t, RValue*) {
    FilterHost* host = HostOf(self);
    if (host == nullptr) return;
    // LayerEnd normally leaves -1 here, so this covers a layer begun but not ended. The surface is
    // destroyed directly, and the manager's sweep drops pool entries whose surface no longer
    // exists.
    if (host->m_tempSurface >= 0) GR_Surface_Free(host->m_tempSurface, false);
    host->m_tempSurface = -1;
}

constexpr int32_t kFilterMemberFlags = 7; // enumerable, configurable, writable

// True inside the normal Draw pass (event type 8, subtype 0).
bool InNormalDraw() {
    int32_t object = -1, type = -1, subtype = -1;
    if (g_RoomDrawCalls.getEventContext == nullptr) return false;
    g_RoomDrawCalls.getEventContext(&object, &type, &subtype);
    return type == EVENT_TYPE_DRAW && subtype == 0;
}

bool SingleLayerSet(FilterHost* host) {
    // The variable's id is cached because this runs at each LayerBegin; it is looked up again
    // while unknown, or when the name map or its serial has changed, since the old id may then
    // mean another name.
    if (host->m_singleLayerId < 0 || host->m_singleLayerSerial != g_VariableNamesSerial ||
        host->m_singleLayerNames != g_VariableNameMap) {
        host->m_singleLayerId = Code_Variable_Find("mvAffectsSingleLayerOnly");
        host->m_singleLayerSerial = g_VariableNamesSerial;
        host->m_singleLayerNames = g_VariableNameMap;
    }
    const RValue* flag = host->m_singleLayerId >= 0 ? host->FindVariableById(host->m_singleLayerId) : nullptr;
    return flag != nullptr && RValue_Kind(flag) != VALUE_UNSET && QxGetBool(flag, 0);
}

// A uniform the shader does not have (index -1) is passed over here: the setter would refuse it
// anyway, and most filters read only one or two of the built-in ones.
void SetUniform2(int32_t index, float a, float b) {
    if (index < 0) return;
    const float values[2] = {a, b};
    Shader_SetUniformF(index, 2, values);
}

void SetUniform1(int32_t index, float a) {
    if (index < 0) return;
    Shader_SetUniformF(index, 1, &a);
}

float Reciprocal(int32_t side) {
    // A side of 256 gives 0.00390625; 0 or less gives 0 instead of dividing by zero.
    return side >= 1 ? 1.0f / float(side) : 0.0f;
}

// The whole target quad: with identity matrices (-1, ySign) scaled by (2 / w, -2 / h x ySign) covers
// clip space exactly.
void DrawWhole(int32_t surface, int32_t w, int32_t h) {
    // For 320 x 240 and ySign 1 the scales are 0.00625 and -0.00833: x runs from -1 by 320 x
    // 0.00625 to 1, y from 1 down to -1. With ySign -1, y runs from -1 up to 1.
    const float ySign = float(GLFramebuffer_GetOrientation());
    GR_Surface_DrawExt(surface, 0xFFFFFF, -1.0f, ySign, w > 0 ? 2.0f / float(w) : 0.0f,
                       h > 0 ? -2.0f / float(h) * ySign : 0.0f, 0.0f, 1.0f);
    // Flushed at once, because the callers go on to change the target, shader and states the quad
    // depends on.
    Graphics::FlushBatch();
}

// One recomputation of the derived matrices for the three.
void SetMatrices(const float* world, const float* view, const float* projection) {
    Graphics::SetMatrices(world, view, projection);
}

void SetSamplerUniforms(FilterHost* host, int32_t k, const EffectParameterDef& param, const RValue* value) {
    // For a sampler parameter this table holds a texture stage, not a uniform index.
    const int32_t stage = host->m_pParamUniform[k];
    const int32_t index = QxGetRefBounded(value, 0, REFTYPE_SPRITE, g_Sprites.count,
                                          reinterpret_cast<void* const*>(g_Sprites.items), false, true);
    const CSprite* sprite = index >= 0 ? Sprite_Get(index) : nullptr;
    if (sprite == nullptr || sprite->m_kind != SPRITE_KIND_BITMAP || stage < 0) return;
    Shader_SetTextureStage(stage, sprite->GetTPE(0));
    SetUniform2(host->m_pParamDimensions[k], float(sprite->m_width), float(sprite->m_height));
    SetUniform2(host->m_pParamTexelSize[k], Reciprocal(sprite->m_width), Reciprocal(sprite->m_height));
    RenderStateManager& states = g_RenderStateManager;
    // The two options map in opposite ways: repeat 1 gives address value 0, while filter 1 gives
    // filter value 1.
    const uint32_t address = param.repeat != 0 ? 0u : 1u;
    const uint32_t filter = param.filter != 0 ? 1u : 0u;
    states.SetSamplerState(stage, 2, address);
    states.SetSamplerState(stage, 3, address);
    states.SetSamplerState(stage, 0, filter);
    states.SetSamplerState(stage, 1, filter);
}

void SetParameterUniforms(FilterHost* host) {
    const EffectDefinition* definition = host->m_pDefinition;
    if (definition == nullptr || host->m_pParamUniform == nullptr) return;
    const double seconds = host->Seconds();
    for (int32_t k = 0; k < definition->paramCount; ++k) {
        const EffectParameterDef& param = definition->params[k];
        if (param.name == nullptr) continue;
        // Read anew at each draw, so a value a script changed takes effect with the next one.
        const RValue* value = host->FindVariable(param.name);
        if (value == nullptr || RValue_Kind(value) == VALUE_UNSET) continue;
        const int32_t uniform = host->m_pParamUniform[k];
        const bool integer = param.type == EffectParam_Int || param.type == EffectParam_Bool;
        if (RValue_Kind(value) == VALUE_ARRAY) {
            const RValueArray* items = value->pArray;
            // The value's own length decides how many elements are sent, not the definition's; a
            // null array counts as empty.
            const int32_t n = items != nullptr ? items->m_length : 0;
            if (integer) {
                std::vector<int32_t> ints(size_t(n > 0 ? n : 0));
                for (int32_t i = 0; i < n; ++i) ints[size_t(i)] = QxGetInt32(items->m_pItems, i);
                Shader_SetUniformIArray(uniform, n, ints.data());
            } else if (param.type == EffectParam_Float) {
                std::vector<float> floats(size_t(n > 0 ? n : 0));
                for (int32_t i = 0; i < n; ++i)
                    floats[size_t(i)] =
                        float(Filter_TimeModulate(QxGetReal(items->m_pItems, i), param.timePeriod, seconds));
                Shader_SetUniformFArray(uniform, n, floats.data());
            }
        } else if (integer) {
            const double v = double(QxGetInt32(value, 0));
            Shader_SetUniformI(uniform, 1, &v);
        } else if (param.type == EffectParam_Float) {
            SetUniform1(uniform, float(Filter_TimeModulate(QxGetReal(value, 0), param.timePeriod, seconds)));
        } else if (param.type == EffectParam_Sampler) {
            SetSamplerUniforms(host, k, param, value);
        }
    }
}

// The scissor of the view being drawn: its surface's whole area, else its port scaled to the window.
void SetViewScissor() {
    const CRoom* room = CurrentRoom;
    if (room == nullptr || !room->m_viewsEnabled || g_ViewCurrent < 0 || g_ViewCurrent >= ROOM_VIEW_COUNT)
        return;
    const RoomView& view = room->m_views[g_ViewCurrent];
    if (view.surfaceId >= 0 && GR_Surface_Exists(view.surfaceId)) {
        Graphics::SetScissor(0, 0, GR_Surface_GetWidth(view.surfaceId), GR_Surface_GetHeight(view.surfaceId));
        return;
    }
    const float sx = Room_ViewScaleX(), sy = Room_ViewScaleY();
    // The casts cut fractions off: a port width of 641 at scale 0.5 gives 320.
    Graphics::SetScissor(int32_t(float(view.portX) * sx), int32_t(float(view.portY) * sy),
                         int32_t(float(view.portWidth) * sx), int32_t(float(view.portHeight) * sy));
}

} // namespace

// Only a value whose whole part is not 0 is ramped, with the whole part counting ramps per period.
// Value 2.7 with period 10 uses 2, so each ramp lasts 5 seconds and at 12 seconds the result is 2
// / 5 = 0.4; -2 gives -0.4. A value of 0.5 comes back unchanged.
double Filter_TimeModulate(double value, float period, double seconds) {
    const double whole = std::trunc(value);
    const double n = std::fabs(whole);
    // Written with negations so that a NaN period or value also ends here, since comparisons with
    // NaN are false.
    if (!(period > 0.0f) || !(n >= 1.0) || !std::isfinite(n)) return value;
    const double p = double(period) / n;
    const double ramp = std::fmod(seconds, p) / p;
    return value <= 0.0 ? -ramp : ramp;
}

FilterHost::FilterHost(ShaderAsset* shader, EffectDefinition* definition)
    : QxObjectBase(0, VALUE_UNSET), m_pShader(shader), m_pDefinition(definition) {
    m_tableIndex = ObjectTable_Add(&g_ObjectTable, this);
    if (g_GCActive) {
        m_generation = GC_GetAllocGeneration();
        GCGeneration_ExtendIndexRange(m_generation, m_tableIndex);
    }
    m_objectKind = OBJECT_KIND_FILTER_HOST;
    QxStruct_RegisterClassCell(&s_prototype);
    QxStruct_InitWithPrototype(this, &s_prototype, "FilterHost", "FilterHostPrototype", nullptr, 0);
    AddObject("cleanup", JS_NewNativeFunction(ForgetTempSurface, 0, false), kFilterMemberFlags);
    AddObject("step", JS_NewNativeFunction(StepMember, 0, false), kFilterMemberFlags);
    AddObject("layer_begin", JS_NewNativeFunction(LayerBeginMember, 1, false), kFilterMemberFlags);
    AddObject("layer_end", JS_NewNativeFunction(LayerEndMember, 1, false), kFilterMemberFlags);
    AddObject("room_start", JS_NewNativeFunction(RoomStartMember, 0, false), kFilterMemberFlags);
    AddObject("room_end", JS_NewNativeFunction(RoomEndMember, 0, false), kFilterMemberFlags);
    AddObject("@@Dispose@@", JS_NewNativeFunction(ForgetTempSurface, 0, false), kFilterMemberFlags);
    if (shader == nullptr) return;
    // Indices are resolved once here, so that drawing needs no lookups of shader names.
    for (int32_t u = 0; u < FilterUniform_Count; ++u)
        m_uniforms[u] = Shader_GetUniformIndex(shader, kUniformNames[u]);
    if (definition == nullptr || definition->paramCount <= 0) return;
    const size_t count = size_t(definition->paramCount);
    // These three tables run parallel to the definition's params, so the definition must keep its
    // parameter count for as long as the host lives.
    m_pParamUniform = new int32_t[count];
    m_pParamDimensions = new int32_t[count];
    m_pParamTexelSize = new int32_t[count];
    for (size_t k = 0; k < count; ++k) {
        const EffectParameterDef& param = definition->params[k];
        const std::string name = param.name != nullptr ? param.name : "";
        if (param.type == EffectParam_Sampler) {
            // A sampler called "noise" uses the sampler noise and, where the shader has them, the
            // uniforms noiseDimensions and noiseTexelSize.
            m_pParamUniform[k] = Shader_GetSamplerIndex(shader, name.c_str());
            m_pParamDimensions[k] = Shader_GetUniformIndex(shader, (name + "Dimensions").c_str());
            m_pParamTexelSize[k] = Shader_GetUniformIndex(shader, (name + "TexelSize").c_str());
        } else {
            m_pParamUniform[k] = Shader_GetUniformIndex(shader, name.c_str());
            m_pParamDimensions[k] = -1;
            m_pParamTexelSize[k] = -1;
        }
    }
}

FilterHost::~FilterHost() {
    delete[] m_pParamUniform;
    delete[] m_pParamDimensions;
    delete[] m_pParamTexelSize;
}

void FilterHost::Free(bool /*flag*/) {
    FreeVariables(false, nullptr);
    delete this;
}

void FilterHost::Clear(bool /*flag*/, GCReleaseList* releaseList) {
    FreeVariables(false, releaseList);
    delete this;
}

void FilterHost::Step(int64_t nowMicros) {
    // The first step only notes the start, leaving the elapsed time as it was. Time follows the
    // clock, not the number of steps: after a start at 5000000, a step at 5016667 gives 16667
    // microseconds, and time spent without steps counts as well.
    if (m_startTime == -1) {
        m_startTime = nowMicros;
    } else {
        m_elapsed = nowMicros - m_startTime;
    }
}

void FilterHost::PutSavedMatrices(CCamera* camera, float* view, float* projection) {
    // The cached set was taken from a camera given these same matrices, so on a match it is put
    // back whole and the setters are skipped. The comparison is bytewise; a miss only costs the
    // longer path. LayerBegin must have filled the saved matrices first.
    const bool same = m_cameraSetValid &&
                      std::memcmp(m_cameraSet.view, m_savedView, sizeof m_savedView) == 0 &&
                      std::memcmp(m_cameraSet.projection, m_savedProjection, sizeof m_savedProjection) == 0;
    if (same) {
        camera->SetMatrixSet(m_cameraSet);
    } else {
        camera->SetViewMatrix(m_savedView);
        camera->SetProjMatrix(m_savedProjection);
        camera->GetMatrixSet(&m_cameraSet);
        m_cameraSetValid = true;
    }
    camera->PrepareMatrices(view, projection);
}

void FilterHost::LayerBegin() {
    // For a filter on the whole target this returns early, which leaves m_tempSurface at -1 for
    // LayerEnd to see.
    if (!InNormalDraw() || !SingleLayerSet(this)) return;
    const int32_t target = GR_Surface_GetTarget();
    const int32_t w = target >= 0 ? GR_Surface_GetWidth(target) : GR_Window_GetWidth();
    const int32_t h = target >= 0 ? GR_Surface_GetHeight(target) : GR_Window_GetHeight();
    m_tempSurface = g_EffectsManager.AcquireTempSurface(w, h);

    // Read before the target changes: LayerEnd needs the world, view and projection that were in
    // force on the original target.
    Graphics::GetMatrix(kMatrixWorld, m_savedWorld);
    Graphics::GetMatrix(kMatrixView, m_savedView);
    float projection[16];
    Graphics::GetMatrix(kMatrixProjection, projection);
    if (GLFramebuffer_GetOrientation() == -1) {
        std::copy(projection, projection + 16, m_savedProjection);
    } else {
        // The window's projection has its y flipped; the surface gets it upright.
        const float flipY[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        Matrix_Multiply(m_savedProjection, projection, flipY);
    }
    GR_Surface_SetTarget(0, m_tempSurface, -1);
    // Cleared to zero alpha, so that pixels the layer does not cover stay transparent.
    GR_Draw_ClearAlpha(0, 0.0);
    if (CCamera* camera = g_CameraManager.GetActiveCamera()) {
        float view[16], projection[16];
        PutSavedMatrices(camera, view, projection);
        SetMatrices(m_savedWorld, view, projection);
    } else {
        Graphics::SetMatrix(kMatrixWorld, m_savedWorld);
    }
    RenderStateManager& states = g_RenderStateManager;
    states.PushState();
    // Changed only while plain alpha blending is in force; another blend mode set by the game is
    // left alone.
    if (states.GetRenderState(kStateSeparateAlpha) == 0 &&
        states.GetRenderState(kStateSrcBlend) == kBlendSrcAlpha &&
        states.GetRenderState(kStateDestBlend) == kBlendInvSrcAlpha) {
        // The surface's alpha gathers coverage while its colour blends as usual.
        states.SetRenderState(kStateSeparateAlpha, 1);
        // Alpha becomes src x (1 - dst) + dst: 0.5 drawn over 0.5 gives 0.75. The usual factors
        // would give 0.5 x 0.5 + 0.5 x 0.5 = 0.5, too little coverage.
        states.SetRenderState(kStateSrcBlendAlpha, kBlendInvDestAlpha);
        states.SetRenderState(kStateDestBlendAlpha, kBlendOne);
    }
}

void FilterHost::LayerEnd() {
    if (!InNormalDraw()) return;
    const int32_t source = GR_Surface_GetTarget();
    // Without a surface as target there is no image to sample, so nothing is filtered.
    if (source < 0) return;
    const int32_t w = GR_Surface_GetWidth(source), h = GR_Surface_GetHeight(source);
    // The surface decides, not the flag, so a script that changes the flag between the two calls
    // cannot break the pair.
    const bool single = m_tempSurface != -1;
    RenderStateManager& states = g_RenderStateManager;
    int32_t dest = -1;
    // The matrices the target is left with: for a single layer the saved ones on the default camera,
    // set once at the end instead of here and again there.
    float world[16], view[16], projection[16];
    if (single) {
        // Matches the PushState in LayerBegin and has to come before the PushState below, as the
        // states are kept on a stack.
        states.PopState(true);
        GR_Surface_ResetTarget();
        std::memcpy(world, m_savedWorld, sizeof world);
        PutSavedMatrices(g_CameraManager.GetDefaultCamera(), view, projection);
    } else {
        // A second surface of the same size is needed because a target cannot be sampled while it
        // is being drawn to.
        dest = g_EffectsManager.AcquireTempSurface(w, h);
        Graphics::GetMatrix(kMatrixWorld, world);
        Graphics::GetMatrix(kMatrixView, view);
        Graphics::GetMatrix(kMatrixProjection, projection);
    }

    ShaderAsset* const savedShader = g_PendingShader;
    states.PushState();
    const float depth = g_DrawDepth;
    const CCamera* active = g_CameraManager.GetActiveCamera();
    const float camX = active != nullptr ? active->m_viewX : 0.0f;
    const float camY = active != nullptr ? active->m_viewY : 0.0f;

    if (!single) GR_Surface_SetTarget(0, dest, -1);
    states.SetRenderState(kStateZEnable, 0);
    states.SetRenderState(kStateZWrite, 0);
    // The draw's blending is set once, before anything below flushes, so that the device is not
    // switched off and on again on the way: a single layer goes onto the target with premultiplied
    // alpha, the whole target replaces what is there.
    states.SetRenderState(kStateBlendEnable, single ? 1 : 0);
    states.SetRenderState(kStateColourWrite, 0xFFFFFFFFu);
    states.SetRenderState(kStateCull, 0);
    if (single) {
        states.SetRenderState(kStateSeparateAlpha, 0);
        // Premultiplied blending adds the source as it stands: colour 0.25 at alpha 0.5 over 0.8
        // gives 0.25 + 0.8 x 0.5 = 0.65.
        states.SetRenderState(kStateSrcBlend, kBlendOne);
        states.SetRenderState(kStateDestBlend, kBlendInvSrcAlpha);
    }
    // The identity matrices are set before the filter's program is made current: selecting it sends
    // it the matrices of the moment, so they go to it once, not once as they were and again here.
    SetMatrices(kIdentity, kIdentity, kIdentity);
    Shader_SetPending(m_pShader);
    Shader_ApplyPending();

    // Uniforms go to the current program, so all of them are set after Shader_ApplyPending.
    const float seconds = float(Seconds());
    SetUniform1(m_uniforms[FilterUniform_VTime], seconds);
    SetUniform1(m_uniforms[FilterUniform_PTime], seconds);
    SetUniform2(m_uniforms[FilterUniform_SurfaceDimensions], float(w), float(h));
    SetUniform2(m_uniforms[FilterUniform_SurfaceTexelSize], Reciprocal(w), Reciprocal(h));
    SetUniform2(m_uniforms[FilterUniform_CamOffset], camX, camY);
    SetUniform1(m_uniforms[FilterUniform_PreMultiplyAlpha], single ? 1.0f : 0.0f);
    SetParameterUniforms(this);

    g_DrawDepth = 0.0f;
    SetViewScissor();
    DrawWhole(source, w, h);

    if (single) {
        // Released only after DrawWhole has flushed; the id is then reset so that the next
        // LayerEnd does not take this for a layer of its own.
        g_EffectsManager.ReleaseTempSurface(m_tempSurface);
        m_tempSurface = -1;
    } else {
        // Second pass: the filtered image in dest is drawn back onto the original target with the
        // default shader.
        GR_Surface_ResetTarget();
        GR_D3D_SetViewPort(0, 0, w, h);
        // Setting the viewport resets the scissor: the copy back keeps to the view's.
        SetViewScissor();
        SetMatrices(kIdentity, kIdentity, kIdentity);
        Shader_SetPending(nullptr);
        Shader_ApplyPending();
        // Blending is still off: the filtered image replaces the target inside the scissor.
        DrawWhole(dest, w, h);
        g_EffectsManager.ReleaseTempSurface(dest);
    }

    states.PopState(true);
    Shader_SetPending(savedShader);
    Shader_ApplyPending();
    g_DrawDepth = depth;
    // Set after the saved shader is current again, so that its program is the one that gets them.
    SetMatrices(world, view, projection);
}
