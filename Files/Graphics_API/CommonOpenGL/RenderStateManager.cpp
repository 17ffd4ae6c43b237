#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"

#include <bit>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"

namespace {

// Before the device is ready there is no context to send states to; the device's start-up
// initialises the manager and sends everything then.
void ApplyRenderStateToDevice(int state, uint32_t value) {
    if (g_GraphicsDevice.deviceReady) Graphics::ApplyRenderState(state, value);
}

void ApplySamplerStateToDevice(int sampler, int state, uint32_t value) {
    if (g_GraphicsDevice.deviceReady) Graphics::ApplySamplerState(sampler, state, value);
}

constexpr RenderStateCalls kRuntimeCalls = {ApplyRenderStateToDevice, ApplySamplerStateToDevice};

constexpr uint32_t kFloatZero = 0x00000000;    // 0.0f
constexpr uint32_t kFloatOne = 0x3F800000;     // 1.0f
constexpr uint32_t kFloatSixteen = 0x41800000; // 16.0f

// Defaults of the render states; states 0, 36 and 37 keep their applied values.
constexpr uint32_t kRenderDefaults[kRenderStateCount] = {
    0,          // 0 no meaning (kept)
    0,          // 1 depth test
    3,          // 2 reserved
    2,          // 3 reserved
    1,          // 4 depth writes
    0,          // 5 alpha test
    5,          // 6 source blend
    6,          // 7 destination blend
    0,          // 8 cull mode
    4,          // 9 depth compare
    0,          // 10 alpha reference
    5,          // 11 alpha compare
    1,          // 12 blending
    0,          // 13 fog
    0,          // 14 reserved
    0,          // 15 fog colour
    1,          // 16 reserved
    kFloatZero, // 17 fog start
    kFloatOne,  // 18 fog end
    0,          // 19 reserved
    0,          // 20 reserved
    0,          // 21 lighting
    0,          // 22 reserved
    3,          // 23 reserved
    15,         // 24 colour write mask
    0,          // 25 stencil test
    1,          // 26 stencil fail
    1,          // 27 stencil depth fail
    1,          // 28 stencil pass
    8,          // 29 stencil compare
    0,          // 30 stencil reference
    0xFFFFFFFF, // 31 stencil read mask
    0xFFFFFFFF, // 32 stencil write mask
    0,          // 33 separate alpha factors chosen
    5,          // 34 alpha source blend
    6,          // 35 alpha destination blend
    0,          // 36 colour blend equation (kept)
    0,          // 37 alpha blend equation (kept)
};

constexpr bool KeepsAppliedValue(int state) {
    return state == 0 || state == 36 || state == 37;
}

constexpr uint32_t kSamplerDefaults[kSamplerStateCount] = {
    1,             // magnification filter
    1,             // minification filter
    1,             // address u
    1,             // address v
    1,             // mip filter
    kFloatZero,    // lowest mip level
    kFloatSixteen, // highest mip level
    kFloatZero,    // mip bias
    16,            // maximum anisotropy
    2,             // mip-map use
};

bool SamplerInRange(int sampler, int state) {
    return sampler >= 0 && sampler < kSamplerCount && state >= 0 && state < kSamplerStateCount;
}

} // namespace

RenderStateCalls g_RenderStateCalls = kRuntimeCalls;
RenderStateManager g_RenderStateManager;

void RenderStateManager_ResetCalls() {
    g_RenderStateCalls = kRuntimeCalls;
}

RenderStateManager::RenderStateManager() {
    renderDirty = ~uint64_t{0};
    samplerDirty[0] = samplerDirty[1] = ~uint64_t{0};
    stackCount = 0;
    Init();
}

void RenderStateManager::Init() {
    for (int i = 0; i < kRenderStateCount; ++i) {
        if (!KeepsAppliedValue(i)) applied[i] = kRenderDefaults[i];
    }
    for (int d = 0; d < kSamplerStateTotal; ++d) appliedSampler[d] = kSamplerDefaults[d % kSamplerStateCount];
    std::memcpy(requested, applied, sizeof requested);
    std::memcpy(requestedSampler, appliedSampler, sizeof requestedSampler);
    for (GLTexture*& t : textures) t = nullptr;
    renderDirty = ~uint64_t{0};
    samplerDirty[0] = samplerDirty[1] = ~uint64_t{0};
    UpdateAnyDirty();
}

uint32_t RenderStateManager::GetRenderState(int index) const {
    return index >= 0 && index < kRenderStateCount ? requested[index] : 0;
}

uint32_t RenderStateManager::GetAppliedRenderState(int index) const {
    return index >= 0 && index < kRenderStateCount ? applied[index] : 0;
}

void RenderStateManager::SetSamplerState(int sampler, int state, uint32_t value) {
    if (!SamplerInRange(sampler, state)) return;
    int d = sampler * kSamplerStateCount + state;
    if (requestedSampler[d] == value) return;
    requestedSampler[d] = value;
    uint64_t bit = uint64_t{1} << (d % 64);
    if (value != appliedSampler[d]) {
        samplerDirty[d / 64] |= bit;
    } else {
        samplerDirty[d / 64] &= ~bit;
    }
    UpdateAnyDirty();
}

uint32_t RenderStateManager::GetSamplerState(int sampler, int state) const {
    return SamplerInRange(sampler, state) ? requestedSampler[sampler * kSamplerStateCount + state] : 0;
}

uint32_t RenderStateManager::GetAppliedSamplerState(int sampler, int state) const {
    return SamplerInRange(sampler, state) ? appliedSampler[sampler * kSamplerStateCount + state] : 0;
}

void RenderStateManager::SetAllSamplerFilters(bool on) {
    uint32_t v = on ? 1 : 0;
    for (int s = 0; s < kSamplerCount; ++s) {
        SetSamplerState(s, 0, v);
        SetSamplerState(s, 1, v);
    }
}

void RenderStateManager::SetTextureRecord(int stage, GLTexture* texture) {
    if (stage >= 0 && stage < kSamplerCount) textures[stage] = texture;
}

GLTexture* RenderStateManager::GetTextureRecord(int stage) const {
    return stage >= 0 && stage < kSamplerCount ? textures[stage] : nullptr;
}

void RenderStateManager::ForgetTexture(const GLTexture* texture) {
    if (texture == nullptr) return;
    for (GLTexture*& t : textures) {
        if (t == texture) t = nullptr;
    }
    for (int level = 0; level < stackCount; ++level) {
        for (GLTexture*& t : stack[level].textures) {
            if (t == texture) t = nullptr;
        }
    }
}

void RenderStateManager::PushState() {
    SavedLevel& level = stack[stackCount];
    std::memcpy(level.requested, requested, sizeof requested);
    std::memcpy(level.requestedSampler, requestedSampler, sizeof requestedSampler);
    std::memcpy(level.textures, textures, sizeof textures);
    if (stackCount < kRenderStateStackSize - 1) {
        ++stackCount;
    } else {
        g_MainConsole->Output("GPU state stack has run out of space\n");
    }
}

void RenderStateManager::PopState(bool restoreTextures) {
    if (stackCount >= 1) {
        --stackCount;
    } else {
        g_MainConsole->Output("Attempting to drop below bottom of GPU state stack\n");
    }
    const SavedLevel& level = stack[stackCount];
    // Most levels differ from the current requests in a few states at most, and the sampler states
    // often in none: only those that differ are set (setting an equal value does nothing anyway).
    // Compared two states at a time: a pair that matches (nearly all of them) costs one compare.
    static_assert(kRenderStateCount % 2 == 0);
    for (int i = 0; i < kRenderStateCount; i += 2) {
        uint64_t now, then;
        std::memcpy(&now, &requested[i], sizeof now);
        std::memcpy(&then, &level.requested[i], sizeof then);
        if (now == then) continue;
        if (requested[i] != level.requested[i]) SetRenderState(i, level.requested[i]);
        if (requested[i + 1] != level.requested[i + 1]) SetRenderState(i + 1, level.requested[i + 1]);
    }
    if (std::memcmp(requestedSampler, level.requestedSampler, sizeof requestedSampler) != 0) {
        for (int d = 0; d < kSamplerStateTotal; ++d) {
            if (requestedSampler[d] != level.requestedSampler[d])
                SetSamplerState(d / kSamplerStateCount, d % kSamplerStateCount, level.requestedSampler[d]);
        }
    }
    if (!restoreTextures) return;
    Graphics::FlushBatch();
    // Copied first: binding records each texture again on the current level. A stage that already
    // shows its saved texture only takes the record (most stages, most of the time), which is all
    // binding it again would do.
    GLTexture* saved[kSamplerCount];
    std::memcpy(saved, level.textures, sizeof saved);
    GLTexture* const white = g_GraphicsDevice.whiteTexture;
    for (int s = 0; s < kSamplerCount; ++s) {
        if (GLTexture_StageShows(s, saved[s] != nullptr ? saved[s] : white)) {
            textures[s] = saved[s];
        } else {
            Graphics::SetTexture(s, saved[s]);
        }
    }
}

void RenderStateManager::DropSavedLevels(int depth) {
    if (depth >= 0 && depth < stackCount) stackCount = depth;
}

uint32_t RenderStateManager::PeekPrevState(int index) const {
    if (stackCount < 1) {
        g_MainConsole->Output(
            "RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
        return 0;
    }
    if (index < 0 || index >= kRenderStateCount) return 0;
    return stack[stackCount - 1].requested[index];
}

uint32_t RenderStateManager::PeekPrevSamplerState(int sampler, int state) const {
    if (stackCount < 1) {
        g_MainConsole->Output(
            "RenderStateManager::PeekPrevSamplerState() - state stack is empty so nothing to read\n");
        return 0;
    }
    if (!SamplerInRange(sampler, state)) return 0;
    return stack[stackCount - 1].requestedSampler[sampler * kSamplerStateCount + state];
}

void RenderStateManager::ApplyDirty() {
    // Every flush comes here, most of them with nothing to send.
    if (anyDirty == 0) return;
    // Only the set bits of real states are visited, lowest first: the same ascending order as a
    // scan of every state, without passing over the many clean ones. (Marking everything dirty
    // sets the unused high bits too.)
    constexpr uint64_t kRenderBits = (uint64_t{1} << kRenderStateCount) - 1;
    constexpr uint64_t kSamplerBits[2] = {~uint64_t{0}, (uint64_t{1} << (kSamplerStateTotal - 64)) - 1};
    for (uint64_t dirty = renderDirty & kRenderBits; dirty != 0; dirty &= dirty - 1) {
        const int i = std::countr_zero(dirty);
        g_RenderStateCalls.applyRenderState(i, requested[i]);
        applied[i] = requested[i];
    }
    renderDirty = 0;
    for (int word = 0; word < 2; ++word) {
        for (uint64_t dirty = samplerDirty[word] & kSamplerBits[word]; dirty != 0; dirty &= dirty - 1) {
            const int d = word * 64 + std::countr_zero(dirty);
            g_RenderStateCalls.applySamplerState(d / kSamplerStateCount, d % kSamplerStateCount,
                                                 requestedSampler[d]);
            appliedSampler[d] = requestedSampler[d];
        }
        samplerDirty[word] = 0;
    }
    anyDirty = 0;
}

void RenderStateManager::ForceApplyAll() {
    anyDirty = ~uint64_t{0};
    samplerDirty[0] = samplerDirty[1] = ~uint64_t{0};
    renderDirty = ~uint64_t{0};
    ApplyDirty();
}

int RenderStateManager::WriteToBuffer(void* out) const {
    std::memcpy(out, &requested[1], kRenderStateDumpBytes);
    return kRenderStateCount - 1;
}

void GR_SetBlendFactors(uint32_t source, uint32_t destination) {
    g_RenderStateManager.SetRenderState(6, source);
    g_RenderStateManager.SetRenderState(34, source);
    g_RenderStateManager.SetRenderState(7, destination);
    g_RenderStateManager.SetRenderState(35, destination);
}

void GR_SetParticleBlend(int32_t kind) {
    switch (kind) {
    case 1:
        GR_SetBlendFactors(5, 2);
        break;
    case 2:
        GR_SetBlendFactors(5, 4);
        break;
    case 3:
        GR_SetBlendFactors(1, 4);
        break;
    default:
        GR_SetBlendFactors(5, 6);
        break;
    }
}

void GR_SetLightingEnable(bool on) {
    g_RenderStateManager.SetRenderState(21, on ? 1 : 0);
}

void GR_D3D_ResetStates() {
    if (!g_GraphicsDevice.deviceReady) return;
    g_BaseTextureStage = 0;
    g_RenderStateManager.SetRenderState(12, 1);
    Graphics::SetTexture(0, nullptr);
    g_RenderStateManager.SetAllSamplerFilters(g_GraphicsDevice.interpolatePixels);
    Graphics::FlushBatch();
    g_RenderStateManager.ForceApplyAll();
}
