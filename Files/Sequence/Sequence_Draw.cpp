// The drawing of sequence elements; see Sequence_Draw.h.
#include "Files/Sequence/Sequence_Draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "Files/Base/Matrix.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Instance/Instance.h"
#include "Files/Particle/Particle_Tables.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_DrawText.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Evaluate.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Parameters.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Platform/Timing.h"

namespace {

int32_t s_stencilDepth = 0;

// The render states a clip mask changes: stencil reference, test, function and pass operation, colour
// and depth writes, alpha test with its reference and function.
enum SequenceClipState : int {
    kClipDepthWrite = 4,
    kClipAlphaTest = 5,
    kClipAlphaReference = 10,
    kClipAlphaFunction = 11,
    kClipColourWrite = 24,
    kClipStencilTest = 25,
    kClipStencilPass = 28,
    kClipStencilFunction = 29,
    kClipStencilReference = 30,
};
constexpr uint32_t kClipCompareEqual = 3, kClipCompareGreater = 5;
constexpr uint32_t kClipStencilKeep = 1, kClipStencilIncrement = 7, kClipStencilDecrement = 8;

// Instances drawn by their sequence: visible and owned by it, neither deleted, deactivated nor waiting
// for a deferred destroy.
constexpr uint32_t kDrawSequenceDrawMask =
    INSTANCE_FLAG_DRAWN_BY_SEQUENCE | INSTANCE_INACTIVE_MASK | INSTANCE_FLAG_VISIBLE;
constexpr uint32_t kDrawSequenceDrawn = INSTANCE_FLAG_DRAWN_BY_SEQUENCE | INSTANCE_FLAG_VISIBLE;
static_assert(kDrawSequenceDrawMask == 0x1100013 && kDrawSequenceDrawn == 0x1000010,
              "sequence-drawn instance flags");

// Whether a drawer has set the device's world matrix since the element's draw began.
bool s_worldSet = false;

// Puts a track's world on the device for its draw.
void SeqSetWorld(const float* world) {
    Graphics::SetMatrix(MATRIX_WORLD, world);
    s_worldSet = true;
}

// The element's entry world matrix, back on the device when its draw ends (however it ends) when a
// drawer changed it.
class SequenceWorldRestore {
public:
    SequenceWorldRestore() : m_outerSet(s_worldSet) {
        Graphics::GetMatrix(MATRIX_WORLD, m_saved);
        s_worldSet = false;
    }
    ~SequenceWorldRestore() {
        if (s_worldSet) Graphics::SetMatrix(MATRIX_WORLD, m_saved);
        s_worldSet = m_outerSet;
    }
    SequenceWorldRestore(const SequenceWorldRestore&) = delete;
    SequenceWorldRestore& operator=(const SequenceWorldRestore&) = delete;
    const float* Entry() const { return m_saved; }

private:
    float m_saved[16];
    bool m_outerSet;
};

// The stencil depth, back at its entry value however the scope ends.
class SequenceStencilDepthScope {
public:
    SequenceStencilDepthScope() : m_entry(s_stencilDepth) {}
    ~SequenceStencilDepthScope() { s_stencilDepth = m_entry; }
    SequenceStencilDepthScope(const SequenceStencilDepthScope&) = delete;
    SequenceStencilDepthScope& operator=(const SequenceStencilDepthScope&) = delete;

private:
    int32_t m_entry;
};

// One pushed render-state level, popped when the scope ends unless popped before.
class SequenceRenderStateLevel {
public:
    explicit SequenceRenderStateLevel(bool push) : m_pushed(push) {
        if (push) g_RenderStateManager.PushState();
    }
    ~SequenceRenderStateLevel() { Pop(); }
    void Pop() {
        if (!m_pushed) return;
        m_pushed = false;
        g_RenderStateManager.PopState(false);
    }
    SequenceRenderStateLevel(const SequenceRenderStateLevel&) = delete;
    SequenceRenderStateLevel& operator=(const SequenceRenderStateLevel&) = delete;

private:
    bool m_pushed;
};

bool SeqIsDrawableKind(int32_t type) {
    return type != TRACK_REAL && type != TRACK_COLOUR && type != TRACK_BOOL && type != TRACK_STRING &&
           type != TRACK_AUDIO_EFFECT;
}
// The walk gives such a track a node: drawable and enabled, visible or not.
bool SeqHasNode(const CSequenceBaseTrack* track) {
    return SeqIsDrawableKind(track->m_type) && (track->m_pTags == nullptr || SequenceTrack_IsEnabled(track));
}
bool SeqIsVisible(const CSequenceBaseTrack* track) {
    return track->m_pTags == nullptr || SequenceTrack_IsVisible(track);
}

// The store holding the track's keys, when the end of its link chain keeps keys of data type K.
template <class K> CKeyFrameStore<K*>* SeqStoreOf(CSequenceBaseTrack* track, int32_t type) {
    // Links are tags: a track without tags holds its own keys.
    CSequenceBaseTrack* end = track->m_pTags == nullptr ? track : SequenceTrack_GetLinkEnd(track);
    if (end == nullptr || end->m_type != type) return nullptr;
    return static_cast<CSequenceKeyedTrack<K>*>(end)->Keys();
}

// The keyframe covering the head (its index through *index), null when none or when the search names a
// key outside the store.
template <class K>
Keyframe<K*>* SeqKeyAt(const CKeyFrameStore<K*>* store, float head, float end, int32_t* index = nullptr) {
    if (store == nullptr) return nullptr;
    const int32_t i = KeyframeStore_FindKeyAt(store, head, end);
    if (i < 0 || i >= store->m_keyCount) return nullptr;
    if (index != nullptr) *index = i;
    return store->m_ppKeys[i];
}

// A keyframe's first channel: channel 0 when it has one, else the first in the map's order (as the
// evaluation takes it, so that the sprite whose origin the node holds is the one drawn).
template <class K> K* SeqFirstChannel(const Keyframe<K*>* keyframe) {
    if (keyframe == nullptr || keyframe->m_pChannelMap == nullptr) return nullptr;
    if (K** zero = keyframe->m_pChannelMap->Find(0); zero != nullptr && *zero != nullptr) return *zero;
    return Keyframe_FirstData(keyframe);
}

// The span of key i: its length, or for a stretched key up to the next key's start (the last one
// without end).
template <class K> float SeqKeySpan(const CKeyFrameStore<K*>* store, int32_t i) {
    const Keyframe<K*>* key = store->m_ppKeys[i];
    if (!key->m_stretch) return key->m_length;
    if (i + 1 < store->m_keyCount) return store->m_ppKeys[i + 1]->m_frame - key->m_frame;
    return std::numeric_limits<float>::infinity();
}

// A value truncated to an int32 (clamped; 0 for NaN): heads and image indices come from scripts.
int32_t SeqWhole(double v) {
    return Room_ClampToInt(v);
}

float SeqClamp01(float v) {
    return v > 1.0f ? 1.0f : (v >= 0.0f ? v : 0.0f);
}

} // namespace

int32_t SequenceDraw_StencilDepth() {
    return s_stencilDepth;
}

uint32_t SequenceTrack_Colour(uint32_t blend, const TrackEvalNode* node) {
    const float* mul = node->m_colourMultiply;
    const float* add = node->m_colourAdd;
    // Most tracks are neither tinted nor brightened: the blend colour as it is.
    if (mul[0] == 1.0f && mul[1] == 1.0f && mul[2] == 1.0f && add[0] == 0.0f && add[1] == 0.0f &&
        add[2] == 0.0f)
        return blend & 0xFFFFFFu;
    uint32_t colour = 0;
    for (int32_t c = 0; c < 3; ++c) {
        const float channel = float((blend >> (8 * c)) & 0xFFu);
        const float v = channel * (node->m_colourMultiply[c] + node->m_colourAdd[c]);
        const uint32_t byte = v >= 255.0f ? 255u : (v > 0.0f ? uint32_t(v) : 0u);
        colour |= byte << (8 * c);
    }
    return colour;
}

float SequenceTrack_Alpha(float alpha, const TrackEvalNode* node, bool clampLow) {
    const float v = alpha * (node->m_colourMultiply[3] + node->m_colourAdd[3]);
    if (clampLow) return SeqClamp01(v);
    return v > 1.0f ? 1.0f : v;
}

// ---- The element and its track lists ----

void Layer_DrawSequence(const float* /*rect*/, CLayer* layer, CLayerElement* element) {
    auto* e = static_cast<CLayerSequenceElement*>(element);
    // A script may have changed the element since the step: it is evaluated again before it shows.
    Sequence_UpdateElement(&g_SequenceManager, e, true);
    CSequenceInstance* instance = SequenceInstance_Get(e->m_instanceIndex);
    if (instance == nullptr || instance->m_pEvalRoot == nullptr) return;
    CSequence* sequence = Sequence_Get(instance->m_sequenceIndex);
    if (sequence == nullptr) return;
    SequenceWorldRestore restore;
    float world[16];
    std::memcpy(world, restore.Entry(), sizeof world);
    if (e->m_x != 0.0f || e->m_y != 0.0f || e->m_angle != 0.0f || e->m_xscale != 1.0f ||
        e->m_yscale != 1.0f) {
        float placement[16];
        TrackEvalNode_SetMatrix(placement, e->m_x, e->m_y, e->m_xscale, e->m_yscale, e->m_angle, 0.0f, 0.0f);
        Matrix_Multiply(world, placement, restore.Entry());
    }
    SequencePathGuard onPath(sequence);
    if (!onPath) return;
    const SequenceDrawContext context{layer,
                                      e,
                                      sequence,
                                      instance->m_headPosition,
                                      instance->m_previousHeadPosition,
                                      instance->m_headDirection,
                                      world};
    Sequence_DrawTracks(context, instance->m_pEvalRoot, false);
}

void Sequence_DrawTracks(const SequenceDrawContext& context, TrackEvalNode* root, bool nested) {
    const CSequence* sequence = context.sequence;
    if (nested || (sequence->m_xOrigin == 0.0f && sequence->m_yOrigin == 0.0f)) {
        Sequence_DrawTrackList(context, root, sequence->m_pFirstTrack);
        return;
    }
    float origin[16], world[16];
    TrackEvalNode_SetMatrix(origin, -sequence->m_xOrigin, -sequence->m_yOrigin, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f);
    Matrix_Multiply(world, origin, context.world);
    SequenceDrawContext moved = context;
    moved.world = world;
    Sequence_DrawTrackList(moved, root, sequence->m_pFirstTrack);
}

void Sequence_DrawTrackList(const SequenceDrawContext& context, TrackEvalNode* node,
                            CSequenceBaseTrack* track) {
    for (; track != nullptr; track = track->m_pNext) {
        if (!SeqHasNode(track)) continue;
        if (node == nullptr) return;
        const int32_t type = track->m_type;
        if (SeqIsVisible(track) && type != TRACK_CLIP_MASK_MASK && type != TRACK_CLIP_MASK_SUBJECT) {
            // The path serves the lookups of what a sequence made for a key: a graphic track without
            // sub-tracks has none below it and need not stand on it.
            std::optional<SequencePathGuard> onPath;
            if (type != TRACK_GRAPHIC || track->m_pFirstSubTrack != nullptr) {
                onPath.emplace(track);
                if (!*onPath) return;
            }
            float world[16];
            Matrix_Multiply(world, node->m_matrix, context.world);
            SequenceDrawContext inner = context;
            inner.world = world;
            switch (type) {
            case TRACK_GRAPHIC:
                SequenceTrack_DrawGraphic(inner, track, node);
                break;
            case TRACK_SEQUENCE:
                SequenceTrack_DrawSequence(inner, track, node);
                break;
            case TRACK_CLIP_MASK:
                SequenceTrack_DrawClipMask(inner, track, node);
                break;
            case TRACK_INSTANCE:
                SequenceTrack_DrawInstances(inner, track);
                break;
            case TRACK_TEXT:
                SequenceTrack_DrawText(inner, track, node);
                break;
            case TRACK_PARTICLE:
                SequenceTrack_DrawParticles(inner, track, node);
                break;
            default:
                break;
            }
            Sequence_DrawTrackList(inner, node->m_pFirstChild, track->m_pFirstSubTrack);
        }
        node = node->m_pNext;
    }
}

// ---- Graphic tracks ----

int32_t SequenceTrack_GraphicFrame(const SequenceDrawContext& context, const CSprite* sprite,
                                   const TrackEvalNode* node, float keyStart, float keySpan) {
    if (sprite == nullptr || sprite->m_frameCount < 2) return 0;
    const int32_t frames = sprite->m_frameCount;
    const float playing = context.sequence->m_playbackSpeed;
    float local = std::clamp(context.head - keyStart, 0.0f, std::max(keySpan, 0.0f));
    const CSequence* own = sprite->m_pSequence;
    float rate;
    if (own != nullptr) {
        rate = own->m_playbackSpeedType == PLAYBACK_SPEED_PER_GAME_FRAME
                   ? float(GameSpeed_GetFPS()) / playing * own->m_playbackSpeed
                   : own->m_playbackSpeed / playing;
    } else {
        rate = sprite->m_playbackSpeed != 0.0f ? sprite->m_playbackSpeed : 1.0f;
        if (sprite->m_playbackSpeedType == PLAYBACK_SPEED_PER_SECOND) rate /= playing;
    }
    local *= rate;
    if ((node->m_localFlags & EVAL_LOCAL_IMAGE_SPEED) != 0 && node->m_speedImagePosition >= 0.0f)
        local = rate * node->m_speedImagePosition;
    if ((node->m_localFlags & EVAL_LOCAL_IMAGE_INDEX) != 0)
        return std::clamp(SeqWhole(node->m_imageindex), 0, frames - 1);
    if (own != nullptr) {
        float direction = context.head >= context.previousHead ? 1.0f : -1.0f;
        bool finished = false, wrapped = false;
        Sequence_WrapHeadPosition(own, &local, &direction, &finished, &wrapped);
        const CSequenceSpriteFramesTrack* framesTrack = Sequence_GetSpriteFramesTrack(own);
        if (framesTrack == nullptr) return -1;
        const Keyframe<CSpriteFramesTrackKey*>* key = SeqKeyAt(framesTrack->Keys(), local, own->m_length);
        return key != nullptr ? SeqWhole(SpriteFramesKey_ImageIndex(key)) : -1;
    }
    const int32_t n = SeqWhole(local);
    if (n >= 0) return n % frames;
    const int32_t back = int32_t((-int64_t(n)) % frames);
    return back != 0 ? frames - back : 0;
}

void SequenceTrack_DrawGraphic(const SequenceDrawContext& context, CSequenceBaseTrack* track,
                               TrackEvalNode* node) {
    CKeyFrameStore<CGraphicTrackKey*>* store = SeqStoreOf<CGraphicTrackKey>(track, TRACK_GRAPHIC);
    int32_t index = -1;
    const Keyframe<CGraphicTrackKey*>* keyframe =
        SeqKeyAt(store, context.head, context.sequence->m_length, &index);
    const CGraphicTrackKey* key = SeqFirstChannel(keyframe);
    CSprite* sprite = key != nullptr ? Sprite_Get(key->m_spriteIndex) : nullptr;
    if (sprite == nullptr) return;
    // The key's span matters only to a sprite with frames to choose from.
    float span = 0.0f;
    if (sprite->m_frameCount >= 2) {
        span = SeqKeySpan(store, index);
        if (keyframe->m_stretch) span -= 1.0f;
    }
    const int32_t frame = SequenceTrack_GraphicFrame(context, sprite, node, keyframe->m_frame, span);
    const CLayerSequenceElement* e = context.element;
    const uint32_t colour = SequenceTrack_Colour(e->m_blend, node);
    const float alpha = SequenceTrack_Alpha(e->m_alpha, node, true);
    const float lx = context.layer != nullptr ? context.layer->m_xoffset : 0.0f;
    const float ly = context.layer != nullptr ? context.layer->m_yoffset : 0.0f;
    float x = float(sprite->m_xOrigin) + lx, y = float(sprite->m_yOrigin) + ly;
    float sx = 1.0f, sy = 1.0f;
    const float* world = context.world;
    float m[16];
    if (sprite->m_pNineSlice != nullptr && sprite->m_pNineSlice->m_enabled) {
        // A nine-slice sprite grows its middle instead of stretching its borders: the world's scale
        // becomes the drawing scale.
        std::memcpy(m, world, sizeof m);
        const float ax = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        const float ay = std::sqrt(m[4] * m[4] + m[5] * m[5] + m[6] * m[6]);
        if ((std::fabs(ax - 1.0f) > 0.001f || std::fabs(ay - 1.0f) > 0.001f) && ax > 0.0f && ay > 0.0f) {
            for (int32_t i = 0; i < 4; ++i) {
                m[i] /= ax;
                m[4 + i] /= ay;
            }
            world = m;
            sx = ax;
            sy = ay;
            x *= ax;
            y *= ay;
        }
    }
    SeqSetWorld(world);
    sprite->Draw(colour, float(frame), x, y, sx, sy, 0.0f, alpha);
}

// ---- Nested sequences ----

void SequenceTrack_DrawSequence(const SequenceDrawContext& context, CSequenceBaseTrack* track,
                                TrackEvalNode* node) {
    const CSequence* parent = context.sequence;
    CKeyFrameStore<CSequenceTrackKey*>* store = SeqStoreOf<CSequenceTrackKey>(track, TRACK_SEQUENCE);
    int32_t index = -1;
    Keyframe<CSequenceTrackKey*>* keyframe = SeqKeyAt(store, context.head, parent->m_length, &index);
    CSequenceTrackKey* key = SeqFirstChannel(keyframe);
    CSequence* nested = key != nullptr ? Sequence_Get(key->m_sequence) : nullptr;
    if (nested == nullptr) return;
    SequencePathGuard keyOnPath(keyframe);
    if (!keyOnPath) return;
    SequencePathGuard channelOnPath(key);
    if (!channelOnPath) return;
    SequencePathGuard nestedOnPath(nested);
    if (!nestedOnPath) return;

    const float start = keyframe->m_frame;
    float span = keyframe->m_length;
    if (keyframe->m_stretch)
        span =
            (index + 1 < store->m_keyCount ? store->m_ppKeys[index + 1]->m_frame : parent->m_length) - start;
    const float whole = std::trunc(context.head);
    if (!(whole >= start && whole < start + span)) return;
    const float last = std::max(start + span - 1.0f, start);
    const float local = std::clamp(context.head, start, last) - start;
    const float localPrevious = std::clamp(context.previousHead, start, last) - start;
    float speed = 1.0f;
    if (parent->m_playbackSpeed != 0.0f) {
        speed = nested->m_playbackSpeed;
        if (parent->m_playbackSpeedType == PLAYBACK_SPEED_PER_SECOND) speed /= parent->m_playbackSpeed;
    }
    if ((node->m_localFlags & EVAL_LOCAL_IMAGE_SPEED) != 0) speed *= node->m_imagespeed;
    float head = local * speed;
    float direction = context.head > context.previousHead ? 1.0f : -1.0f;
    bool finished = false, wrapped = false;
    Sequence_WrapHeadPosition(nested, &head, &direction, &finished, &wrapped);
    const SequenceDrawContext inner{context.layer,         context.element, nested,       head,
                                    localPrevious * speed, direction,       context.world};
    Sequence_DrawTrackList(inner, node->m_pFirstChild, nested->m_pFirstTrack);
}

// ---- Clip masks ----

namespace {

// The children of a mask or subject track, drawn with that track on the path.
void SeqDrawPart(const SequenceDrawContext& context, CSequenceBaseTrack* part, TrackEvalNode* node) {
    if (part == nullptr || node == nullptr) return;
    SequencePathGuard onPath(part);
    if (!onPath) return;
    Sequence_DrawTrackList(context, node->m_pFirstChild, part->m_pFirstSubTrack);
}

// The colour, depth and alpha-test states of the level the outermost mask pushed.
void SeqRestoreDrawingStates() {
    for (int state :
         {kClipColourWrite, kClipDepthWrite, kClipAlphaTest, kClipAlphaReference, kClipAlphaFunction})
        g_RenderStateManager.SetRenderState(state, g_RenderStateManager.PeekPrevState(state));
}

// Marking (or unmarking) the mask's opaque pixels where the stencil holds the reference, without
// drawing colour or depth.
void SeqSetMaskStates(uint32_t passOperation) {
    RenderStateManager& states = g_RenderStateManager;
    states.SetRenderState(kClipStencilPass, passOperation);
    states.SetRenderState(kClipColourWrite, 0);
    states.SetRenderState(kClipDepthWrite, 0);
    states.SetRenderState(kClipAlphaTest, 1);
    states.SetRenderState(kClipAlphaReference, 0);
    states.SetRenderState(kClipAlphaFunction, kClipCompareGreater);
}

// Drawing only where the stencil holds the reference.
void SeqSetSubjectStates(int32_t reference) {
    SeqRestoreDrawingStates();
    g_RenderStateManager.SetRenderState(kClipStencilReference, uint32_t(reference));
    g_RenderStateManager.SetRenderState(kClipStencilPass, kClipStencilKeep);
}

} // namespace

void SequenceTrack_DrawClipMask(const SequenceDrawContext& context, CSequenceBaseTrack* track,
                                TrackEvalNode* node) {
    CSequenceBaseTrack *mask = nullptr, *subject = nullptr;
    TrackEvalNode *maskNode = nullptr, *subjectNode = nullptr;
    TrackEvalNode* child = node->m_pFirstChild;
    for (CSequenceBaseTrack* t = track->m_pFirstSubTrack; t != nullptr && child != nullptr; t = t->m_pNext) {
        if (!SeqHasNode(t)) continue;
        if (t->m_type == TRACK_CLIP_MASK_MASK && mask == nullptr) {
            mask = t;
            maskNode = child;
        } else if (t->m_type == TRACK_CLIP_MASK_SUBJECT && subject == nullptr) {
            subject = t;
            subjectNode = child;
        }
        if (mask != nullptr && subject != nullptr) break;
        child = child->m_pNext;
    }

    SequenceStencilDepthScope depthScope;
    const int32_t depth = s_stencilDepth;
    SequenceRenderStateLevel level(depth == 0);
    RenderStateManager& states = g_RenderStateManager;
    // The mask raises the stencil from the depth to depth + 1 where it is opaque.
    SeqSetMaskStates(kClipStencilIncrement);
    states.SetRenderState(kClipStencilTest, 1);
    states.SetRenderState(kClipStencilFunction, kClipCompareEqual);
    states.SetRenderState(kClipStencilReference, uint32_t(depth));
    s_stencilDepth = depth + 1;
    SeqDrawPart(context, mask, maskNode);
    // The subject shows where the stencil holds depth + 1; a clip mask among its tracks nests inside
    // this one, so the depth stays raised while it draws.
    SeqSetSubjectStates(depth + 1);
    SeqDrawPart(context, subject, subjectNode);
    // The mask again, lowering the stencil back to the depth.
    SeqSetMaskStates(kClipStencilDecrement);
    states.SetRenderState(kClipStencilReference, uint32_t(depth + 1));
    SeqDrawPart(context, mask, maskNode);
    s_stencilDepth = depth;
    if (depth == 0) {
        // The unmarking is drawn before the states it ran under leave the stack.
        Graphics::FlushBatch();
        level.Pop();
    } else {
        // Back to drawing the enclosing mask's subject.
        states.SetRenderState(kClipStencilFunction, kClipCompareEqual);
        SeqSetSubjectStates(depth);
    }
}

// ---- Instances, particle systems and texts ----

void SequenceTrack_DrawInstances(const SequenceDrawContext& context, CSequenceBaseTrack* track) {
    CSequenceInstance* instance = SequenceInstance_Get(context.element->m_instanceIndex);
    if (instance == nullptr || instance->m_pInstanceMap == nullptr) return;
    CKeyFrameStore<CInstanceTrackKey*>* store = SeqStoreOf<CInstanceTrackKey>(track, TRACK_INSTANCE);
    Keyframe<CInstanceTrackKey*>* keyframe = SeqKeyAt(store, context.head, context.sequence->m_length);
    if (keyframe == nullptr) return;
    SequencePathGuard keyOnPath(keyframe);
    if (!keyOnPath) return;
    // The instances stand in the room already: they draw in room space.
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    SeqSetWorld(kIdentity);
    KeyListHashMap<SequenceInstanceEntry>* map = instance->m_pInstanceMap;
    bool stopped = false;
    keyframe->m_pChannelMap->ForEach([&](auto& entry) {
        CInstanceTrackKey* key = entry.value;
        if (stopped || key == nullptr) return;
        SequencePathGuard channelOnPath(key);
        if (!channelOnPath) {
            stopped = true;
            return;
        }
        const int32_t slot = map->FindSlot(SequencePath_Current());
        if (slot < 0) return;
        CInstance* target = SequenceInstance_LiveObjectInstance(map->At(slot).value.instanceId);
        if (target == nullptr || (target->m_instanceFlags & kDrawSequenceDrawMask) != kDrawSequenceDrawn)
            return;
        Layer_DrawInstanceContent(target);
    });
}

void SequenceTrack_DrawParticles(const SequenceDrawContext& context, CSequenceBaseTrack* track,
                                 TrackEvalNode* node) {
    CSequenceInstance* instance = SequenceInstance_Get(context.element->m_instanceIndex);
    if (instance == nullptr || instance->m_pParticleMap == nullptr ||
        g_RoomDrawCalls.particleSystemDraw == nullptr)
        return;
    // The systems are kept per track: the track stands on the path a second time, as when it was made.
    SequencePathGuard trackAgain(track);
    if (!trackAgain) return;
    const int32_t slot = instance->m_pParticleMap->FindSlot(SequencePath_Current());
    if (slot < 0) return;
    const int32_t system = instance->m_pParticleMap->At(slot).value.systemId;
    if (system == -1 || !ParticleSystem_Exists(system)) return;
    const CLayerSequenceElement* e = context.element;
    SeqSetWorld(context.world);
    g_RoomDrawCalls.particleSystemDraw(system, context.world, SequenceTrack_Colour(e->m_blend, node),
                                       SequenceTrack_Alpha(e->m_alpha, node, false));
}

void SequenceTrack_DrawText(const SequenceDrawContext& context, CSequenceBaseTrack* track,
                            TrackEvalNode* node) {
    CKeyFrameStore<CTextTrackKey*>* store = SeqStoreOf<CTextTrackKey>(track, TRACK_TEXT);
    const CTextTrackKey* key = SeqFirstChannel(SeqKeyAt(store, context.head, context.sequence->m_length));
    if (key == nullptr || key->m_pText == nullptr || key->m_pText[0] == '\0') return;
    const uint64_t flags = node->m_overrideFlags;
    auto has = [flags](uint32_t subType) { return (flags & SequenceParamBit(subType)) != 0; };
    const bool frameSize = has(SEQUENCE_PARAM_FRAME_SIZE);
    const int32_t width = frameSize ? SeqWhole(node->m_frameSizeX) : -1;
    const int32_t height = frameSize ? SeqWhole(node->m_frameSizeY) : -1;
    const float charSpacing = has(SEQUENCE_PARAM_CHARACTER_SPACING) ? node->m_characterSpacing : 0.0f;
    const float lineSpacing = has(SEQUENCE_PARAM_LINE_SPACING) ? node->m_lineSpacing : 0.0f;
    const float paragraphSpacing = has(SEQUENCE_PARAM_PARAGRAPH_SPACING) ? node->m_paragraphSpacing : 0.0f;
    FontEffects effects;
    const FontEffects* effectsUsed = nullptr;
    if (const TextEffectSettings* s = node->m_pTextEffect) {
        effects.effectsEnabled = s->effectsEnabled ? 1 : 0;
        effects.thickness = s->thickness;
        effects.coreColour = s->coreColour;
        effects.coreAlpha = s->coreAlpha;
        effects.glowEnable = s->glowEnabled ? 1 : 0;
        effects.glowStart = s->glowStart;
        effects.glowEnd = s->glowEnd;
        effects.glowColour = s->glowColour;
        effects.glowAlpha = s->glowAlpha;
        effects.outlineEnable = s->outlineEnabled ? 1 : 0;
        effects.outlineDistance = s->outlineDist;
        effects.outlineColour = s->outlineColour;
        effects.outlineAlpha = s->outlineAlpha;
        effects.dropShadowEnable = s->dropShadowEnabled ? 1 : 0;
        effects.dropShadowSoftness = s->shadowSoftness;
        effects.dropShadowOffsetX = s->shadowOffsetX;
        effects.dropShadowOffsetY = s->shadowOffsetY;
        effects.dropShadowColour = s->shadowColour;
        effects.dropShadowAlpha = s->shadowAlpha;
        effectsUsed = &effects;
    }
    const CLayerSequenceElement* e = context.element;
    SeqSetWorld(context.world);
    Text_DrawBlock(key->m_pText, key->m_fontIndex, SequenceTrack_Colour(e->m_blend, node), key->m_alignment,
                   key->m_wrap, effectsUsed, SequenceTrack_Alpha(e->m_alpha, node, false), width, height,
                   charSpacing, lineSpacing, paragraphSpacing, true);
}
