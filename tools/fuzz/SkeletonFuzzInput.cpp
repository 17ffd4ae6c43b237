/*
 * Feeds raw bytes to the skeleton runtime's atlas and JSON readers and traps when one of them
 * breaks a rule checked here. Texture hooks stand in for a renderer and count the pages handed
 * out, and that global count must be back at zero once an input's atlas is disposed. Both entry
 * points read atlases through the same helper; the skeleton one then animates, poses and draws
 * what was read, so that data the reader accepted is also used.
 */
#include "fuzz/SkeletonFuzzInput.h"

#include <json-c/json.h>

#include <cmath>
#include <vector>

#include "SkeletonRuntime/SkeletonRuntime.h"

namespace {

// Pages given a texture and given back: an atlas that loses one is a finding.
int32_t g_pagesOut = 0;
// Only its address matters: it marks a page as having been through CreatePage.
int32_t g_pageObject = 0;

void CreatePage(SkAtlasPage* page, const char*) {
    ++g_pagesOut;
    page->rendererObject = &g_pageObject;
}

// Clearing the marker makes a second dispose of the same page trap, as does disposing a page that
// never got one.
void DisposePage(SkAtlasPage* page) {
    if (page->rendererObject != &g_pageObject) __builtin_trap();
    page->rendererObject = nullptr;
    --g_pagesOut;
}

void InstallHooks() {
    g_SkeletonRuntimeCalls.SkeletonAtlasPage_CreateTexture = CreatePage;
    g_SkeletonRuntimeCalls.SkeletonAtlasPage_DisposeTexture = DisposePage;
}

SkAtlas* ReadAtlas(const char* text, size_t size) {
    // The hooks must be in place before the atlas is created, or its pages would go uncounted.
    InstallHooks();
    SkError error{};
    SkAtlas* atlas = SkAtlas_create(text, static_cast<int32_t>(size), "", nullptr, &error);
    if (atlas == nullptr && error.text[0] == '\0') __builtin_trap(); // a refusal always says why
    // Pages made before the reader gave up must have been given back by the time it returns null.
    if (atlas == nullptr && g_pagesOut != 0) __builtin_trap();
    return atlas;
}

// The triangles of every region and mesh shown, clipped where a clip is on.
void Draw(const SkSkeleton* skeleton, SkSkeletonClipping* clipping, std::vector<float>* world) {
    static const uint16_t kQuad[6] = {0, 1, 2, 2, 3, 0};
    for (int32_t i = 0; i < skeleton->slotsCount; ++i) {
        const SkSlot* slot = skeleton->drawOrder[i];
        SkAttachment* attachment = slot->attachment;
        if (attachment == nullptr) continue;
        const float* uvs = nullptr;
        const uint16_t* triangles = nullptr;
        int32_t count = 0;
        if (attachment->type == SK_ATTACHMENT_CLIPPING) {
            // No triangles are set here, so nothing is drawn for this slot, but the clip stays on
            // for the slots after it.
            SkSkeletonClipping_clipStart(clipping, slot, reinterpret_cast<SkClippingAttachment*>(attachment));
        } else if (attachment->type == SK_ATTACHMENT_REGION) {
            const SkRegionAttachment* region = reinterpret_cast<const SkRegionAttachment*>(attachment);
            world->resize(8);
            SkRegionAttachment_computeWorldVertices(region, slot->bone, world->data(), 0, 2);
            uvs = region->uvs;
            triangles = kQuad;
            count = 6;
        } else if (attachment->type == SK_ATTACHMENT_MESH) {
            const SkMeshAttachment* mesh = reinterpret_cast<const SkMeshAttachment*>(attachment);
            // Counts floats, two per vertex, so it sizes the buffer as it stands.
            const int32_t n = mesh->super.worldVerticesLength;
            world->resize(static_cast<size_t>(n));
            SkVertexAttachment_computeWorldVertices(&mesh->super, slot, 0, n, world->data(), 0, 2);
            uvs = mesh->uvs;
            triangles = mesh->triangles;
            count = mesh->trianglesCount;
        } else if (attachment->type == SK_ATTACHMENT_POINT) {
            float x, y;
            SkPointAttachment_computeWorldPosition(reinterpret_cast<const SkPointAttachment*>(attachment), slot->bone, &x, &y);
        }
        if (triangles != nullptr && SkSkeletonClipping_isClipping(clipping)) {
            SkSkeletonClipping_clipTriangles(clipping, world->data(), static_cast<int32_t>(world->size()), triangles,
                                             count, uvs);
            const SkShortArray& out = clipping->clippedTriangles;
            for (int32_t t = 0; t < out.count; ++t) {
                // An index names an x, y pair: with 8 floats, index 3 starts at 6 and passes,
                // index 4 starts at 8 and traps.
                if (out.items[t] * 2 >= clipping->clippedVertices.count) __builtin_trap();
            }
        }
        SkSkeletonClipping_clipEndWithSlot(clipping, slot);
    }
    // Ends a clip still on after the last slot, so the next Draw starts without one.
    SkSkeletonClipping_clipEnd(clipping);
}

void Play(SkSkeletonData* data) {
    SkSkeleton* skeleton = SkSkeleton_create(data);
    SkAnimationStateData* stateData = SkAnimationStateData_create(data);
    SkAnimationState* state = SkAnimationState_create(stateData);
    SkSkeletonBounds* bounds = SkSkeletonBounds_create();
    SkSkeletonClipping* clipping = SkSkeletonClipping_create();
    std::vector<float> world;
    // Longer than one 0.07 step, so a change of animation on a track is still mixing when it is
    // applied.
    stateData->defaultMix = 0.1f;
    // Pass -1 plays with no skin set, so data without skins is played too.
    for (int32_t s = -1; s < data->skinsCount; ++s) {
        SkSkeleton_setSkin(skeleton, s < 0 ? nullptr : data->skins[s]);
        SkSkeleton_setSlotsToSetupPose(skeleton);
        // Bounded work per input: the first animations, a few steps each, crossing the mixes.
        for (int32_t a = 0; a < data->animationsCount && a < 8; ++a) {
            // Even animations share track 0 and odd ones track 1, so 2 mixes in over 0 while 1
            // still runs; 0, 3 and 6 don't loop.
            SkAnimationState_setAnimation(state, a % 2, data->animations[a], a % 3 != 0);
            for (int32_t step = 0; step < 6; ++step) {
                SkAnimationState_update(state, 0.07f);
                SkAnimationState_apply(state, skeleton);
                // Bounds and drawing work from the bones' world transforms, so these follow each
                // apply.
                SkSkeleton_updateWorldTransform(skeleton);
                SkSkeletonBounds_update(bounds, skeleton, true);
                SkSkeletonBounds_containsPoint(bounds, bounds->minX, bounds->minY);
                SkSkeletonBounds_intersectsSegment(bounds, bounds->minX, bounds->minY, bounds->maxX, bounds->maxY);
                Draw(skeleton, clipping, &world);
            }
        }
        // Fades track 0 to nothing within the single update below; clearing then drops both tracks
        // before the next skin.
        SkAnimationState_setEmptyAnimation(state, 0, 0.05f);
        SkAnimationState_update(state, 0.1f);
        SkAnimationState_apply(state, skeleton);
        SkAnimationState_clearTracks(state);
    }
    SkSkeletonClipping_dispose(clipping);
    SkSkeletonBounds_dispose(bounds);
    SkAnimationState_dispose(state);
    SkAnimationStateData_dispose(stateData);
    SkSkeleton_dispose(skeleton);
}

} // namespace

bool SkeletonAtlasFuzz_OneInput(const uint8_t* data, size_t size) {
    SkAtlas* atlas = ReadAtlas(reinterpret_cast<const char*>(data), size);
    if (atlas == nullptr) return false;
    for (const SkAtlasRegion* region = atlas->regions; region != nullptr; region = region->next) {
        if (region->page == nullptr || !std::isfinite(region->u) || !std::isfinite(region->v2)) __builtin_trap();
    }
    SkAtlas_dispose(atlas);
    if (g_pagesOut != 0) __builtin_trap();
    return true;
}

bool SkeletonJsonFuzz_OneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const int32_t length = static_cast<int32_t>(size);
    // Where the JSON value ends the atlas text starts, as in the game data.
    json_tokener* tokener = json_tokener_new();
    json_object* value = json_tokener_parse_ex(tokener, text, length);
    // With "{}" and then atlas text, end is 2 and the atlas starts there. When no value comes
    // back, the atlas text is empty.
    const size_t end = value != nullptr ? json_tokener_get_parse_end(tokener) : size;
    json_object_put(value);
    json_tokener_free(tokener);
    // A refused atlas doesn't end the input: the JSON is then read with a null one.
    SkAtlas* atlas = ReadAtlas(text + end, size - end);
    SkSkeletonJson* json = SkSkeletonJson_create(atlas);
    // Gets the whole input, atlas text included, not just the part up to end.
    SkSkeletonData* skeletonData = SkSkeletonJson_readSkeletonData(json, text, length);
    if (skeletonData == nullptr && json->error == nullptr) __builtin_trap();
    if (skeletonData != nullptr) Play(skeletonData);
    SkSkeletonData_dispose(skeletonData);
    SkSkeletonJson_dispose(json);
    // Goes last because the JSON reader was created over it; the page count can only be checked
    // afterwards.
    SkAtlas_dispose(atlas);
    if (g_pagesOut != 0) __builtin_trap();
    return skeletonData != nullptr;
}
