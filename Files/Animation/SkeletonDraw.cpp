/*
 * Poses skeletons and turns their region and mesh attachments into coloured triangles for the
 * vertex batch. The entry points reject invalid data and non-finite poses, set the y-down
 * convention, obtain a state (the instance's, a temporary or a copy), apply the pose, then draw
 * the skeleton or its bounds. Selection has to come before posing, and posing before drawing,
 * because drawing only reads what the pose left in the skeleton. The world-vertex scratch and the
 * tint cache are shared by all draws, while the clipper is kept in the sprite data.
 */
#include "Files/Animation/SkeletonDraw.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Files/Sprite/SkeletonSprite.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLStates.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"
#include "Files/Instance/Instance.h"
#include "Files/Sprite/Sprite_Kinds.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Timing.h"

// Read once at the start of a skeleton's draw, so the saving and restoring of blend states there
// follow the same value.
bool g_SkeletonBlendModesEnabled = false;
SkeletonShaderCalls g_SkeletonShaderCalls = {nullptr, nullptr};

namespace {

constexpr float kPiF = 3.1415927f;
// Two triangles sharing the diagonal from corner 0 to corner 2 cover a region's four corners.
constexpr uint16_t kQuadIndices[6] = {0, 1, 2, 2, 3, 0};
// The aligned form of new must be matched by a delete given the same alignment, so both sides use
// this constant.
constexpr std::align_val_t kScratchAlignment{128};

// The world vertices of one attachment. Grows to the next power of two of what is asked, never shrinks.
struct Scratch {
    // Owned here; a pointer handed out by ScratchFor lasts until the next growth or
    // SkeletonDraw_Reset.
    float* data = nullptr;
    uint64_t capacity = 0; // floats
};
Scratch g_Scratch;

// Each attachment overwrites the previous one's vertices, and growing does not copy the old
// contents. That works because EmitTriangles has copied the vertices out before the next
// attachment asks for space.
float* ScratchFor(int64_t floats) {
    if (floats <= 0) return nullptr;
    if (uint64_t(floats) > g_Scratch.capacity) {
        // Doubling from 64 gives 64 for a request of 8 floats and 128 for a request of 100.
        uint64_t size = 64;
        while (size < uint64_t(floats)) size <<= 1;
        auto* grown =
            static_cast<float*>(::operator new(size * sizeof(float), kScratchAlignment, std::nothrow));
        // The old buffer and its capacity are still untouched here, so a failed growth loses one
        // attachment and smaller requests keep working.
        if (grown == nullptr) return nullptr;
        ::operator delete(g_Scratch.data, kScratchAlignment);
        g_Scratch.data = grown;
        g_Scratch.capacity = size;
    }
    return g_Scratch.data;
}

// The shader the tint uniform was last looked up in, the uniform's index there, and the value sent.
struct TintCache {
    const ShaderAsset* shader = nullptr;
    int32_t uniform = -1;
    // Forces one send after a shader change even when the value equals the last one sent, since
    // that value went to a different shader.
    bool shaderChanged = false;
    float last[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};
// Outlives a single draw, so consecutive skeletons with the same shader and tint need no flush
// between them.
TintCache g_Tint;

// Looks the uniform up by name only when the pending shader's pointer differs from the cached one.
// With no shader, or no lookup call installed, the index becomes -1 and SendTint does nothing.
void RefreshTintShader() {
    const SkeletonShaderCalls& calls = g_SkeletonShaderCalls;
    const ShaderAsset* pending = calls.pending != nullptr ? calls.pending() : nullptr;
    if (pending == g_Tint.shader) return;
    g_Tint.shader = pending;
    g_Tint.uniform = g_Tint.shader != nullptr && calls.uniformIndex != nullptr
                         ? calls.uniformIndex(g_Tint.shader, "mv_SpineTintBlackColour")
                         : -1;
    g_Tint.shaderChanged = true;
}

// Sending a uniform needs the batch flushed first, so it is sent only when the value or shader changed.
void SendTint(const SkSlot* slot, float r, float g, float b, float a) {
    // Without a shader that has the uniform there is nothing to send, and the batch is left
    // unflushed.
    if (g_Tint.shader == nullptr || g_Tint.uniform < 0) return;
    const SkColour* dark = slot->darkColour;
    // A slot without a dark colour sends black with the draw alpha, which replaces the tint of an
    // earlier slot. A dark red of 0.5 under a draw red of 0.5 sends 0.25; the dark colour's own
    // alpha is not used.
    const float t[4] = {dark != nullptr ? dark->r * r : 0.0f, dark != nullptr ? dark->g * g : 0.0f,
                        dark != nullptr ? dark->b * b : 0.0f, a};
    // Compares bits, not numbers: 0.0 and -0.0 count as different, which costs one extra flush and
    // nothing else.
    if (!g_Tint.shaderChanged && std::memcmp(t, g_Tint.last, sizeof t) == 0) return;
    Graphics::FlushBatch();
    std::memcpy(g_Tint.last, t, sizeof t);
    Shader_SetUniformFArray(g_Tint.uniform, 4, t);
    g_Tint.shaderChanged = false;
}

// Modes without a case of their own take the default pair, so a slot with such a mode does not
// inherit the factors of the slot before it.
void SetSlotBlend(SkBlendMode mode) {
    switch (mode) {
    case SK_BLEND_ADDITIVE:
        GR_SetBlendFactors(5, 2);
        break;
    case SK_BLEND_MULTIPLY:
        GR_SetBlendFactors(9, 6);
        break;
    case SK_BLEND_SCREEN:
        GR_SetBlendFactors(2, 4);
        break;
    default:
        GR_SetBlendFactors(5, 6);
        break;
    }
}

// One channel: trunc(v x 255) keeping the low byte; a value no integer holds counts as 0.
uint32_t ChannelByte(float v) {
    const float scaled = v * 255.0f;
    // Written as a negated range so that NaN, which fails both comparisons, is caught too. The
    // limits lie inside the int64_t range, which keeps the cast below defined.
    if (!(scaled > -9.0e18f && scaled < 9.0e18f)) return 0;
    // Wraps instead of clamping: 0.5 gives 127, while 1.5 gives 382, whose low byte is 126.
    return uint32_t(int64_t(scaled) & 255);
}

// Goes from the atlas region to its page, then to the texture table. A null at any step makes the
// caller skip the attachment's triangles.
GLTexture* AttachmentTexture(const void* rendererObject) {
    const auto* region = static_cast<const SkAtlasRegion*>(rendererObject);
    if (region == nullptr) return nullptr;
    const int32_t index = SkeletonPage_TextureIndex(region->page);
    if (index < 0) return nullptr;
    const TextureEntry* e = GR_Texture_Get(index, false, false, false, true);
    return e != nullptr ? e->native : nullptr;
}

// Its size, 8 + 4 + 12 = 24 bytes, must equal the vertex size passed to AllocTriangleList; a field
// added here changes both.
struct SkeletonVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// Triangles as one vertex per index, turned about (x, y). A list longer than the batch goes in
// several reservations of whole triangles.
void EmitTriangles(GLTexture* texture, const float* world, const float* uvs, const uint16_t* indices,
                   int32_t indexCount, int32_t vertexCount, uint32_t colour, float x, float y, float c,
                   float s) {
    // Rounded down to a multiple of three so that no triangle is split between reservations: a
    // limit of 1000 gives 999.
    const int32_t chunk = Graphics::MaxBatchVertices() / 3 * 3;
    const float z = g_DrawDepth;
    for (int32_t start = 0; start + 3 <= indexCount; start += chunk) {
        // One or two indices left over at the end are dropped: 8 indices give 6 vertices.
        const int32_t n = std::min(chunk, (indexCount - start) / 3 * 3);
        auto* v = static_cast<SkeletonVertex*>(Graphics::AllocTriangleList(texture, 24, n));
        // Chunks already reserved stay in the batch; only the rest of this attachment is dropped.
        if (v == nullptr) return;
        for (int32_t k = 0; k < n; ++k) {
            int32_t i = indices[start + k];
            if (i >= vertexCount) i = 0; // an index past the vertices draws a degenerate corner
            const float dx = world[2 * i] - x, dy = world[2 * i + 1] - y;
            v[k] = {uvs[2 * i], uvs[2 * i + 1], colour, x + c * dx - s * dy, y + s * dx + c * dy, z};
        }
    }
}

bool Finite(float a, float b, float c) {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c);
}

bool FinitePose(float frame, float x, float y, float xscale, float yscale, float angle) {
    return Finite(frame, x, y) && Finite(xscale, yscale, angle);
}

// Folds the validity check into a null, so the entry points have one condition to test.
SkeletonSpriteData* ValidData(SkeletonSpriteData* d) {
    return SkeletonSprite_IsValid(d) ? d : nullptr;
}

// Returns an empty string instead of null when track 0 plays nothing, so the result can go
// straight to strcmp.
const char* CurrentAnimationName(const SkeletonAnimation* a) {
    const SkTrackEntry* e = a->state != nullptr ? SkAnimationState_getCurrent(a->state, 0) : nullptr;
    return e != nullptr && e->animation != nullptr && e->animation->name != nullptr ? e->animation->name : "";
}

} // namespace

// Capacity must be cleared together with the pointer, or the next ScratchFor would think the
// released buffer still large enough. A later draw simply allocates again.
void SkeletonDraw_Reset() {
    ::operator delete(g_Scratch.data, kScratchAlignment);
    g_Scratch = Scratch{};
    g_Tint = TintCache{};
}

// Walks the slots in draw order, and for each one sets blend and tint, computes world vertices,
// clips them, and emits them turned about (x, y). The pose must already have been applied, as no
// transform is updated here.
void SkeletonAnimation_DrawSkeleton(SkeletonSpriteData* d, SkSkeleton* skeleton, uint32_t colour, float alpha,
                                    float angle, float x, float y) {
    if (d == nullptr || skeleton == nullptr || !Finite(angle, x, y) || !std::isfinite(alpha)) return;
    const bool blendModes = g_SkeletonBlendModesEnabled;
    uint32_t savedBlend[4] = {};
    constexpr int kBlendStates[4] = {RS_SRC_BLEND, RS_DEST_BLEND, RS_SRC_BLEND_ALPHA, RS_DEST_BLEND_ALPHA};
    // SetSlotBlend changes these states slot by slot, so the caller's four values are kept to be
    // put back after the loop.
    if (blendModes)
        for (int i = 0; i < 4; ++i) savedBlend[i] = g_RenderStateManager.GetRenderState(kBlendStates[i]);
    // Must run before the slot loop, because SendTint relies on the cached shader and uniform
    // index.
    RefreshTintShader();

    // The negative divisor turns the sign: an angle of 90 gives c near 0 and s near -1, so a
    // vertex 10 to the right of (x, y) lands 10 above it on the y-down screen.
    const double r = double(angle) * double(kPiF) / -180.0;
    const float c = float(std::cos(r)), s = float(std::sin(r));
    // The top byte of colour is ignored; opacity comes from the alpha parameter alone.
    const float R = float(colour & 0xFF) / 255.0f, G = float((colour >> 8) & 0xFF) / 255.0f,
                B = float((colour >> 16) & 0xFF) / 255.0f, A = alpha;
    const SkColour& sk = skeleton->colour;

    for (int32_t n = 0; n < skeleton->slotsCount; ++n) {
        SkSlot* slot = skeleton->drawOrder[n];
        if (slot == nullptr) continue;
        SkAttachment* attachment = slot->attachment;
        if (attachment == nullptr) {
            // An empty slot can still be the one where a clip ends. Skipping this would let the
            // clip run on into later slots.
            if (d->clipper != nullptr) SkSkeletonClipping_clipEndWithSlot(d->clipper, slot);
            continue;
        }
        if (blendModes && slot->data != nullptr) SetSlotBlend(slot->data->blendMode);

        // White is the neutral factor for types that carry no colour. The casts below are valid
        // only under the matching type, as the structs differ.
        SkColour own{1.0f, 1.0f, 1.0f, 1.0f};
        if (attachment->type == SK_ATTACHMENT_REGION)
            own = reinterpret_cast<SkRegionAttachment*>(attachment)->colour;
        if (attachment->type == SK_ATTACHMENT_MESH)
            own = reinterpret_cast<SkMeshAttachment*>(attachment)->colour;
        // Must come before this slot's triangles enter the batch, so that the flush inside covers
        // only earlier slots, which need the previous tint.
        SendTint(slot, R, G, B, A);

        const float* world = nullptr;
        const float* uvs = nullptr;
        const uint16_t* indices = nullptr;
        int32_t indexCount = 0, vertexCount = 0;
        GLTexture* texture = nullptr;
        switch (attachment->type) {
        case SK_ATTACHMENT_CLIPPING:
            // Created at the first clipping attachment and then kept in the sprite data for later
            // draws, so skeletons without clipping never make one.
            if (d->clipper == nullptr) d->clipper = SkSkeletonClipping_create();
            SkSkeletonClipping_clipStart(d->clipper, slot,
                                         reinterpret_cast<SkClippingAttachment*>(attachment));
            // Passes over the clipEndWithSlot at the bottom of the loop, leaving the clip just
            // started open for the slots that follow.
            continue;
        case SK_ATTACHMENT_MESH: {
            auto* mesh = reinterpret_cast<SkMeshAttachment*>(attachment);
            // Counts floats, two per vertex, so a length of 8 means 4 vertices.
            const int32_t length = mesh->super.worldVerticesLength;
            float* out = ScratchFor(length);
            // Leaving the switch here keeps texture null, so nothing is emitted, yet the slot
            // still reaches the clip-end call below.
            if (out == nullptr || mesh->uvs == nullptr || mesh->triangles == nullptr) break;
            SkVertexAttachment_computeWorldVertices(&mesh->super, slot, 0, length, out, 0, 2);
            world = out;
            uvs = mesh->uvs;
            indices = mesh->triangles;
            indexCount = mesh->trianglesCount;
            vertexCount = length / 2;
            texture = AttachmentTexture(mesh->rendererObject);
            break;
        }
        case SK_ATTACHMENT_REGION: {
            auto* region = reinterpret_cast<SkRegionAttachment*>(attachment);
            // Four corners with an x and a y each.
            float* out = ScratchFor(8);
            if (out == nullptr) break;
            SkRegionAttachment_computeWorldVertices(region, slot->bone, out, 0, 2);
            world = out;
            uvs = region->uvs;
            indices = kQuadIndices;
            indexCount = 6;
            vertexCount = 4;
            texture = AttachmentTexture(region->rendererObject);
            break;
        }
        default:
            break;
        }

        // From here the arrays may belong to the clipper instead of the scratch and attachment,
        // and its next clipping call overwrites them. They are therefore emitted within the same
        // iteration.
        if (texture != nullptr && indexCount >= 3 && d->clipper != nullptr &&
            SkSkeletonClipping_isClipping(d->clipper)) {
            SkSkeletonClipping_clipTriangles(d->clipper, world, 2 * vertexCount, indices, indexCount, uvs);
            world = d->clipper->clippedVertices.items;
            uvs = d->clipper->clippedUVs.items;
            indices = d->clipper->clippedTriangles.items;
            // The count can fall to zero when the attachment lies wholly outside the clip, which
            // is why it is tested again before emitting.
            indexCount = d->clipper->clippedTriangles.count;
            vertexCount = d->clipper->clippedVertices.count / 2;
        }
        if (texture != nullptr && indexCount >= 3) {
            const SkColour& sc = slot->colour;
            // The four colours multiply per channel before conversion, so a slot alpha of 0.5 with
            // the others at 1 packs 127 into the top byte. Red sits in the low byte, as in the
            // incoming colour.
            const uint32_t word =
                ChannelByte(own.r * sk.r * sc.r * R) | ChannelByte(own.g * sk.g * sc.g * G) << 8 |
                ChannelByte(own.b * sk.b * sc.b * B) << 16 | ChannelByte(own.a * sk.a * sc.a * A) << 24;
            EmitTriangles(texture, world, uvs, indices, indexCount, vertexCount, word, x, y, c, s);
        }
        // Comes after emission, so the slot that ends a clip is itself still clipped.
        if (d->clipper != nullptr) SkSkeletonClipping_clipEndWithSlot(d->clipper, slot);
    }
    // Closes a clip whose end slot was not met, since the clipper outlives this call and would
    // otherwise cut the next skeleton drawn with the same data.
    if (d->clipper != nullptr) SkSkeletonClipping_clipEnd(d->clipper);
    if (blendModes)
        for (int i = 0; i < 4; ++i) g_RenderStateManager.SetRenderState(kBlendStates[i], savedBlend[i]);
}

// Draws the coordinates as they stand, without turning them, so the bounds must come from a state
// that is already posed.
void SkeletonAnimation_DrawBounds(const SkSkeletonBounds* bounds) {
    if (bounds == nullptr) return;
    const float x1 = bounds->minX, y1 = bounds->minY, x2 = bounds->maxX, y2 = bounds->maxY;
    GR_Draw_Line(x1, y1, x1, y2);
    GR_Draw_Line(x1, y2, x2, y2);
    GR_Draw_Line(x2, y2, x2, y1);
    GR_Draw_Line(x2, y1, x1, y1);
    for (int32_t p = 0; p < bounds->count; ++p) {
        const SkPolygon* polygon = bounds->polygons[p];
        // The count is in floats, so fewer than two means not even one whole vertex.
        if (polygon == nullptr || polygon->count < 2) continue;
        const float* v = polygon->vertices;
        const int32_t points = polygon->count / 2;
        for (int32_t k = 0; k < points; ++k) {
            // The modulo closes the outline: with 4 points, k = 3 joins back to point 0.
            const int32_t next = (k + 1) % points;
            GR_Draw_Line(v[2 * k], v[2 * k + 1], v[2 * next], v[2 * next + 1]);
        }
    }
}

// Compares with what track 0 is playing before setting it, because setting the same animation
// again on every draw would restart it.
void SkeletonAnimation_SelectAnimationAndSkin(SkeletonAnimation* a, const char* animation, const char* skin) {
    if (a == nullptr || a->skeleton == nullptr) return;
    const SkAnimation* before = a->currentAnimation;
    if (animation == nullptr) {
        // A null name picks the first animation only when nothing is current; an animation already
        // chosen stays.
        if (a->data->animationsCount > 0 && before == nullptr)
            SkeletonAnimation_SetAnimation(a, a->data->animations[0]->name, true, nullptr);
    } else if (std::strcmp(animation, CurrentAnimationName(a)) != 0) {
        SkeletonAnimation_SetAnimation(a, animation, true, nullptr);
    }
    // A null skin goes to the setter on every call, without comparing it with the present skin.
    if (skin == nullptr || SkeletonAnimation_GetSkinName(a) != skin) SkeletonAnimation_SetSkinByName(a, skin);
    // The pose may have the same frame and place as the last one, so a changed animation has to
    // mark the state itself for the pose to be applied again.
    if (a->currentAnimation != before) a->dirty = true;
}

// The caller owns the result. Init has to precede the selection, which returns at once while the
// state has no skeleton.
SkeletonAnimation* SkeletonAnimation_MakeTemporary(const SkeletonSpriteData* d, const char* animation,
                                                   const char* skin) {
    if (!SkeletonSprite_IsValid(d)) return nullptr;
    auto* a = new SkeletonAnimation();
    SkeletonAnimation_Init(a, d);
    SkeletonAnimation_SelectAnimationAndSkin(a, animation, skin);
    // A new state has never been posed: its first pose must apply even at the state's own values.
    a->dirty = true;
    return a;
}

// Frees what the state holds before the state itself, so it suits any state made with new,
// including the copy in SkeletonAnimation_DrawFromInstance. Null is accepted.
void SkeletonAnimation_DeleteTemporary(SkeletonAnimation* a) {
    if (a == nullptr) return;
    SkeletonAnimation_Free(a);
    delete a;
}

// Uses the state of g_SkeletonCurrentInstance when it has one, so its animation and skin are kept;
// otherwise a temporary with the first animation and default skin serves for this one draw.
void SkeletonAnimation_DrawSprite(void* skeleton, uint32_t colour, CSprite* sprite, float frame, float x,
                                  float y, float xscale, float yscale, float angle, float alpha) {
    SkeletonSpriteData* d = ValidData(static_cast<SkeletonSpriteData*>(skeleton));
    if (d == nullptr || !FinitePose(frame, x, y, xscale, yscale, angle)) return;
    // Set before posing because the bones' world transforms depend on it; it is a setting of the
    // runtime, not of one skeleton.
    SkBone_setYDown(true);
    CInstance* instance = g_SkeletonCurrentInstance;
    SkeletonAnimation* own = instance != nullptr ? instance->GetSkeleton() : nullptr;
    if (own != nullptr) {
        // An instance state without a skeleton draws nothing; it does not fall back to a
        // temporary.
        if (own->skeleton == nullptr) return;
        SkeletonAnimation_ApplyPose(own, instance, sprite, frame, x, y, xscale, yscale, angle);
        // Turns about the position the pose left in the skeleton, whereas the temporary below
        // turns about the x and y passed in.
        SkeletonAnimation_DrawSkeleton(d, own->skeleton, colour, alpha, angle, own->skeleton->x,
                                       own->skeleton->y);
        if (own->drawCollision) SkeletonAnimation_DrawBounds(own->bounds);
        return;
    }
    SkeletonAnimation* a = SkeletonAnimation_MakeTemporary(d, nullptr, nullptr);
    if (a == nullptr) return;
    SkeletonAnimation_ApplyPose(a, nullptr, sprite, frame, x, y, xscale, yscale, angle);
    if (a->skeleton != nullptr) SkeletonAnimation_DrawSkeleton(d, a->skeleton, colour, alpha, angle, x, y);
    SkeletonAnimation_DeleteTemporary(a);
}

// With an instance state, the selected animation and skin stay on it after the draw.
void SkeletonAnimation_DrawWith(SkeletonSpriteData* d, const char* animation, const char* skin,
                                uint32_t colour, CInstance* instance, const CSprite* sprite, float frame,
                                float x, float y, float xscale, float yscale, float angle, float alpha) {
    d = ValidData(d);
    if (d == nullptr || !FinitePose(frame, x, y, xscale, yscale, angle)) return;
    SkBone_setYDown(true);
    SkeletonAnimation* own = instance != nullptr ? instance->GetSkeleton() : nullptr;
    SkeletonAnimation* a = own;
    if (a == nullptr) {
        a = SkeletonAnimation_MakeTemporary(d, animation, skin);
        if (a == nullptr) return;
    } else {
        SkeletonAnimation_SelectAnimationAndSkin(a, animation, skin);
    }
    SkeletonAnimation_ApplyPose(a, nullptr, sprite, frame, x, y, xscale, yscale, angle);
    if (a->skeleton != nullptr) SkeletonAnimation_DrawSkeleton(d, a->skeleton, colour, alpha, angle, x, y);
    // Only the temporary is deleted; the other state belongs to the instance.
    if (a != own) SkeletonAnimation_DeleteTemporary(a);
}

// Converts the time to a frame number, since posing takes frames. The temporary is made first
// because the duration is read from the animation it has selected.
void SkeletonAnimation_DrawAtTime(SkeletonSpriteData* d, const char* animation, const char* skin,
                                  uint32_t colour, float time, float x, float y, float xscale, float yscale,
                                  float angle, float alpha) {
    d = ValidData(d);
    if (d == nullptr || !FinitePose(time, x, y, xscale, yscale, angle)) return;
    SkBone_setYDown(true);
    SkeletonAnimation* a = SkeletonAnimation_MakeTemporary(d, animation, skin);
    if (a == nullptr) return;
    const SkTrackEntry* e = a->state != nullptr ? SkAnimationState_getCurrent(a->state, 0) : nullptr;
    const float seconds = e != nullptr && e->animation != nullptr ? e->animation->duration : 0.0f;
    const float frames = SkeletonAnimation_GetDurationFrames(a, nullptr, 0);
    // With a 2 second animation of 120 frames, a time of 0.51 gives 30.6, which rounds to frame
    // 31. A zero duration gives frame 0 and avoids the division.
    const float frame = seconds > 0.0f ? std::floor(time / seconds * frames + 0.5f) : 0.0f;
    // A finite time can still overflow when divided by a very short duration; such a frame is not
    // posed, but the temporary is still freed.
    if (std::isfinite(frame)) {
        SkeletonAnimation_ApplyPose(a, nullptr, nullptr, frame, x, y, xscale, yscale, angle);
        SkeletonAnimation_DrawSkeleton(d, a->skeleton, colour, alpha, angle, x, y);
    }
    SkeletonAnimation_DeleteTemporary(a);
}

// Works on a copy, so the animation, skin and pose set here leave source as it was.
void SkeletonAnimation_DrawFromInstance(SkeletonSpriteData* d, const SkeletonAnimation* source,
                                        const char* animation, const char* skin, uint32_t colour, float frame,
                                        float x, float y, float xscale, float yscale, float angle,
                                        float alpha) {
    d = ValidData(d);
    if (d == nullptr || source == nullptr || source->skeleton == nullptr ||
        !FinitePose(frame, x, y, xscale, yscale, angle))
        return;
    SkBone_setYDown(true);
    auto* a = new SkeletonAnimation();
    SkeletonAnimation_CopyFrom(a, source);
    if (a->skeleton != nullptr) {
        // A null animation keeps the one copied from source, while the skin below is set even when
        // null.
        if (animation != nullptr) SkeletonAnimation_SetAnimation(a, animation, true, nullptr);
        SkeletonAnimation_SetSkinByName(a, skin);
        SkeletonAnimation_ApplyPose(a, nullptr, nullptr, frame, x, y, xscale, yscale, angle);
        const SkSkeleton* from = source->skeleton;
        // Pairs slots by index in the fixed slot order, not the draw order, which an animation may
        // rearrange. Done after posing, because applying an animation can itself change
        // attachments.
        for (int32_t i = 0; i < from->slotsCount && i < a->data->slotsCount; ++i) {
            const SkAttachment* shown = from->slots[i]->attachment;
            // A slot that is empty in source is passed over, so the copy keeps whatever the pose
            // put there.
            if (shown != nullptr && shown->name != nullptr)
                SkeletonAnimation_SetAttachment(a, a->data->slots[i]->name, shown->name, true);
        }
        SkeletonAnimation_DrawSkeleton(d, a->skeleton, colour, alpha, angle, a->skeleton->x, a->skeleton->y);
    }
    SkeletonAnimation_DeleteTemporary(a);
}

// The temporary wears the default skin, and the lines take the current draw colour, as the colour
// parameter is not used.
void SkeletonAnimation_DrawCollision(SkeletonSpriteData* d, const char* animation, uint32_t /*colour*/,
                                     const CSprite* sprite, float frame, float x, float y, float xscale,
                                     float yscale, float angle) {
    d = ValidData(d);
    if (d == nullptr || !FinitePose(frame, x, y, xscale, yscale, angle)) return;
    SkBone_setYDown(true);
    SkeletonAnimation* a = SkeletonAnimation_MakeTemporary(d, animation, nullptr);
    if (a == nullptr) return;
    SkeletonAnimation_ApplyPose(a, nullptr, sprite, frame, x, y, xscale, yscale, angle);
    // Posing has already turned the polygons by the angle, so they are drawn without a further
    // rotation.
    SkeletonAnimation_DrawBounds(a->bounds);
    SkeletonAnimation_DeleteTemporary(a);
}
