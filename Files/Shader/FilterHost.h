// The implementation of a layer filter: a native struct (object kind 21, class "FilterHost") that runs
// a game shader over what a room layer drew. Its members "cleanup", "step", "layer_begin",
// "layer_end", "room_start", "room_end" and "@@Dispose@@" are native function objects; the room
// drawing calls "layer_begin" and "layer_end" around a layer in the normal Draw pass.
//
// With "mvAffectsSingleLayerOnly" true the layer is drawn into a pooled temporary surface and that
// surface goes through the shader onto the real target with premultiplied-alpha blending; otherwise
// the whole current target (everything drawn so far) goes through the shader into a temporary
// surface that is then copied back over the target inside the view's scissor. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Value/QxObjectBase.h"

struct EffectDefinition;
struct ShaderAsset;

constexpr int32_t OBJECT_KIND_FILTER_HOST = 21;

// The built-in uniforms a filter shader may read.
enum FilterUniform : int32_t {
    FilterUniform_VTime,             // "mv_vTime": seconds since the second step
    FilterUniform_PTime,             // "mv_pTime": the same
    FilterUniform_SurfaceDimensions, // "mv_pSurfaceDimensions": source width, height
    FilterUniform_SurfaceTexelSize,  // "mv_pSurfaceTexelSize": 1 / width, 1 / height (0 for 0)
    FilterUniform_CamOffset,         // "mv_pCamOffset": the active camera's view x, y
    FilterUniform_PreMultiplyAlpha,  // "mv_pPreMultiplyAlpha": 1 single layer, 0 whole target
    FilterUniform_Count
};

class FilterHost : public QxObjectBase {
public:
    // Registered like every object, made a struct with the seven members; with a shader, its uniform
    // indices are looked up, and with a definition too, one sampler stage or uniform index per
    // parameter (a sampler also its "Dimensions" and "TexelSize" uniforms).
    FilterHost(ShaderAsset* shader, EffectDefinition* definition);
    // Frees the parameter index arrays.
    ~FilterHost() override;
    // Never pooled: both end by deleting the object.
    void Free(bool flag) override;
    void Clear(bool flag, GCReleaseList* releaseList) override;

    // The bodies of "layer_begin" and "layer_end" (the layer id is not used).
    void LayerBegin();
    void LayerEnd();
    // The body of "step": the first step starts the clock, later ones measure from it.
    void Step(int64_t nowMicros);
    // Seconds since the first step; -0.000001 before the second.
    double Seconds() const { return double(m_elapsed) / 1000000.0; }

    ShaderAsset* m_pShader;
    EffectDefinition* m_pDefinition;
    int32_t m_tempSurface = -1; // a single layer's surface between layer_begin and layer_end
    int64_t m_startTime = -1;
    int64_t m_elapsed = -1;
    int32_t m_uniforms[FilterUniform_Count] = {-1, -1, -1, -1, -1, -1};
    int32_t* m_pParamUniform = nullptr;    // per parameter: a sampler's stage, else its uniform
    int32_t* m_pParamDimensions = nullptr; // per parameter: a sampler's "Dimensions" uniform, else -1
    int32_t* m_pParamTexelSize = nullptr;  // per parameter: a sampler's "TexelSize" uniform, else -1
    float m_savedWorld[16] = {};
    float m_savedView[16] = {};
    float m_savedProjection[16] = {};
    // The camera matrices derived from the saved view and projection, kept across layer_begin,
    // layer_end and frames while the view stays the same (valid once made).
    CameraMatrixSet m_cameraSet = {};
    bool m_cameraSetValid = false;
    // The id of the single-layer flag's name, with the name tables it was found under (-1 while the
    // name has none), so that each layer_begin does not hash the name again.
    int32_t m_singleLayerId = -1;
    uint32_t m_singleLayerSerial = 0;
    const void* m_singleLayerNames = nullptr;

private:
    // Puts the saved view and projection on the camera; the derived matrices are worked out again
    // only when the pair differs from the set's. The view and projection the camera hands the
    // renderer are copied out, for the caller to set with the world matrix at once.
    void PutSavedMatrices(CCamera* camera, float* view, float* projection);
};

// A float parameter's value as the shader gets it: with a period above 0 and n = |trunc(v)| >= 1, a
// ramp fmod(t, period / n) / (period / n), negated when v <= 0; otherwise v unchanged.
double Filter_TimeModulate(double value, float period, double seconds);
