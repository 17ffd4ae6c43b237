// The render state manager: every fixed-function state of the renderer (38 render states) and the
// ten sampler states of each of the eight texture stages, as requested by the drawing code and as
// last sent to OpenGL.
//
// Setting a state only records the request and a dirty bit; nothing reaches OpenGL until
// ApplyDirty, which the batch flush, the clear, the state reset, the display reset and
// ForceApplyAll call. An unchanged value costs one compare, so callers may set states freely every
// frame. A stack of 31 saved levels lets a caller save everything and restore it later.
//
// There is one instance, g_RenderStateManager, constructed before main with the defaults and
// everything dirty. Main thread only.
#pragma once

#include <cassert>
#include <cstdint>

struct GLTexture;

// Counts of the manager's tables.
constexpr int kRenderStateCount = 38;
constexpr int kSamplerCount = 8;
constexpr int kSamplerStateCount = 10;
constexpr int kSamplerStateTotal = kSamplerCount * kSamplerStateCount; // 80
constexpr int kRenderStateStackSize = 32;
constexpr int kRenderStateDumpBytes = (kRenderStateCount - 1) * 4;

// Where ApplyDirty sends the states. The runtime's entries pass them to Graphics::ApplyRenderState
// and Graphics::ApplySamplerState while the device is ready (before that, nothing can be sent and
// the device's start-up sends everything again); tests record them instead.
struct RenderStateCalls {
    void (*applyRenderState)(int state, uint32_t value);
    void (*applySamplerState)(int sampler, int state, uint32_t value);
};
extern RenderStateCalls g_RenderStateCalls;
// Puts the runtime's entries back.
void RenderStateManager_ResetCalls();

class RenderStateManager {
public:
    // Every dirty bit set, no saved level, then Init.
    RenderStateManager();

    // Applied values take the defaults (states 0, 36 and 37 keep theirs), requested values copy
    // them, the texture records are cleared and every dirty bit is set. The stack is left alone.
    void Init();

    // index must be 0..37. A value equal to the request does nothing; otherwise the state is dirty
    // exactly when the value differs from the one applied.
    void SetRenderState(int index, uint32_t value) {
        assert(index >= 0 && index < kRenderStateCount);
        if (requested[index] == value) return;
        requested[index] = value;
        uint64_t bit = uint64_t{1} << index;
        if (value != applied[index]) {
            renderDirty |= bit;
        } else {
            renderDirty &= ~bit;
        }
        UpdateAnyDirty();
    }
    // The requested value; 0 for an index outside 0..37.
    uint32_t GetRenderState(int index) const;
    // As SetRenderState for state 0..9 of sampler 0..7; anything else is ignored.
    void SetSamplerState(int sampler, int state, uint32_t value);
    // Requested and applied sampler values; 0 outside the ranges.
    uint32_t GetSamplerState(int sampler, int state) const;
    uint32_t GetAppliedSamplerState(int sampler, int state) const;
    // For every sampler, states 0 and 1 (magnification and minification filters) become 1 or 0.
    void SetAllSamplerFilters(bool on);

    // The texture last requested on stage 0..7 (other stages are ignored / read as null).
    void SetTextureRecord(int stage, GLTexture* texture);
    GLTexture* GetTextureRecord(int stage) const;
    // Every current and saved record holding texture becomes null (nothing for null).
    void ForgetTexture(const GLTexture* texture);

    // Saves the requested values and the texture records; past 31 levels the save is reported and
    // lost.
    void PushState();
    // Restores the most recent saved level (the bottom one, reported, when none is saved) as
    // SetRenderState / SetSamplerState would. With restoreTextures the batch is flushed and each
    // stage's saved texture is bound again.
    void PopState(bool restoreTextures);
    // Forgets the saved levels above depth without restoring any of them (nothing when depth is at
    // or above the current count, or negative): a pass's end drops what its game start saved, so a
    // runner that relaunches keeps its levels instead of filling the stack one pass at a time.
    void DropSavedLevels(int depth);
    // A state of the most recent saved level; 0, reported, when nothing is saved, and 0 outside
    // the ranges.
    uint32_t PeekPrevState(int index) const;
    uint32_t PeekPrevSamplerState(int sampler, int state) const;

    // Sends the dirty render states in ascending order, then the dirty sampler states
    // sampler-major, and makes their values the applied ones.
    void ApplyDirty();
    // Marks everything dirty and applies it.
    void ForceApplyAll();

    // Writes the requested values of render states 1..37 in index order, 4 bytes each in the
    // machine's order, to out (room for kRenderStateDumpBytes); returns 37, the count written.
    int WriteToBuffer(void* out) const;

    // Non-zero while anything is waiting to be applied; the batcher flushes before new vertices
    // are handed out then.
    uint64_t AnyDirty() const { return anyDirty; }
    uint64_t RenderDirty() const { return renderDirty; }
    uint64_t SamplerDirty(int word) const { return word == 0 || word == 1 ? samplerDirty[word] : 0; }
    int StackCount() const { return stackCount; }
    uint32_t GetAppliedRenderState(int index) const;

private:
    struct SavedLevel {
        uint32_t requested[kRenderStateCount];
        uint32_t requestedSampler[kSamplerStateTotal];
        GLTexture* textures[kSamplerCount];
    };

    void UpdateAnyDirty() { anyDirty = renderDirty | ((samplerDirty[0] | samplerDirty[1]) != 0 ? 1u : 0u); }

    uint64_t renderDirty = 0;
    uint64_t samplerDirty[2] = {0, 0};
    uint32_t applied[kRenderStateCount] = {};
    uint32_t appliedSampler[kSamplerStateTotal] = {};
    GLTexture* textures[kSamplerCount] = {};
    uint32_t requested[kRenderStateCount] = {};
    uint32_t requestedSampler[kSamplerStateTotal] = {};
    uint64_t anyDirty = 0;
    SavedLevel stack[kRenderStateStackSize] = {};
    int32_t stackCount = 0;
};

extern RenderStateManager g_RenderStateManager;

// States 6 and 34 take the source factor, 7 and 35 the destination factor.
void GR_SetBlendFactors(uint32_t source, uint32_t destination);
// Kind 1 additive (5, 2), 2 (5, 4), 3 subtractive (1, 4), anything else normal (5, 6).
void GR_SetParticleBlend(int32_t kind);
// Render state 21.
void GR_SetLightingEnable(bool on);
// Once the device is ready: blending on, no texture on stage 0, the game's filtering on every
// sampler, then the batch is flushed and every state is sent again.
void GR_D3D_ResetStates();
