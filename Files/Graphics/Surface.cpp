/*
 * Keeps the program's surfaces, each a record with a colour texture and, if depth was enabled when
 * it was made, a depth texture, in a table keyed by id. A stack of render targets lies over that
 * table: setting stage 0 pushes a level holding the viewport, matrices, active camera and bound
 * ids, and resetting pops it and puts them back. Creation, freeing and resizing keep the table,
 * the stack and the size mirrored in g_AppSurface in step, so their order matters. The drawing and
 * pixel functions look the id up and hand its texture to the texture layer. Queued drawing is
 * flushed before a target changes, a texture is freed or colour pixels are read through a
 * rectangle.
 */
#include "Files/Graphics/Surface.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Value/Error.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/TextureDraw.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLCapabilities.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Platform/TBitmap.h"
#include "Platform/MemoryManager.h"

const char* GR_Surface_FormatName(int32_t format) {
    switch (format) {
    case 6: return "surface_rgba8unorm";
    case 9: return "surface_r16float";
    case 10: return "surface_r32float";
    case 11: return "surface_rgba4unorm";
    case 12: return "surface_r8unorm";
    case 13: return "surface_rg8unorm";
    case 14: return "surface_rgba16float";
    case 15: return "surface_rgba32float";
    default: return "surface_unknown";
    }
}

// Formats 7 and 8 fall in the gap; 8 is the one depth textures are made with. CreateIn does not
// ask this function, so a caller that wants the check makes it first.
bool GR_Surface_IsValidFormat(int32_t format) {
    return format == 6 || (format >= 9 && format <= 15);
}

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
constexpr int32_t kStages = 4;
constexpr int32_t kDepthTextureFormat = 8;

// The table: ids hash into 128 chains by their low bits, so a freed id leaves nothing behind.
constexpr int32_t kBuckets = 128;
// The record sits on the heap, so a Surface pointer stays good when its chain grows or shrinks
// around it. A SurfaceNode pointer does not.
struct SurfaceNode {
    int32_t id;
    std::unique_ptr<Surface> record; // null: the id counts as free
};
std::vector<SurfaceNode> s_buckets[kBuckets];
// Counts the nodes with a record: Insert raises it and Remove lowers it, so the two must stay the
// only ways in and out apart from GR_Surface_FreeAll.
int32_t s_count = 0;
// The next id to try. It only goes up, even across GR_Surface_FreeAll, so an old id held by a
// script does not soon name a new surface.
int32_t s_nextId = 0;
// Read only when textures are made; surfaces that exist already keep or lack their depth texture
// whatever this becomes.
bool s_depthEnabled = true;

// The cast to unsigned keeps the index in range for negative ids too: 130 goes to chain 2, and -1
// to chain 127, where it simply finds nothing.
std::vector<SurfaceNode>& BucketOf(int32_t id) {
    return s_buckets[uint32_t(id) & (kBuckets - 1)];
}

// The node pointer holds only until the chain next gains or loses a node.
SurfaceNode* FindNode(int32_t id) {
    for (SurfaceNode& node : BucketOf(id))
        if (node.id == id) return &node;
    return nullptr;
}

// The id must have no live record: the count goes up unconditionally, and an old record would be
// destroyed with its textures still allocated. CreateIn ensures this by skipping ids in use.
Surface* Insert(int32_t id) {
    SurfaceNode* node = FindNode(id);
    if (node == nullptr) {
        BucketOf(id).push_back(SurfaceNode{id, nullptr});
        // Taken afresh from the chain, since push_back may have moved its nodes.
        node = &BucketOf(id).back();
    }
    node->record = std::make_unique<Surface>();
    node->record->id = id;
    ++s_count;
    return node->record.get();
}

// Destroys the record but not its textures, which the caller frees beforehand. The loop must end
// right after the erase because the iterator is no longer valid.
void Remove(int32_t id) {
    std::vector<SurfaceNode>& bucket = BucketOf(id);
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
        if (it->id != id) continue;
        if (it->record != nullptr) --s_count;
        bucket.erase(it);
        return;
    }
}

// One level of the target stack: what a stage-0 push found, restored by its pop.
struct SurfaceStackEntry {
    int32_t viewport[4];
    float viewArea[5];
    float cullRect[4];
    float view[16];
    float projection[16];
    int32_t cameraId; // -1 none, -2 destroyed since
    int32_t targets[kStages];
    int32_t depthTarget;
};
SurfaceStackEntry s_stack[kSurfaceTargetLevels];
// The number of levels in use; the top level is s_stack[s_depth - 1].
int32_t s_depth = 0;
// The surface ids bound now, by stage, with -1 for none. All four at -1 and no depth target is the
// state with an empty stack.
int32_t s_targets[kStages] = {-1, -1, -1, -1};
int32_t s_depthTarget = -1;

bool IsApplicationSurface(int32_t id) {
    return id == g_AppSurface.id;
}

bool GraphicsAvailable() {
    return g_GraphicsDevice.deviceReady;
}

bool IsCurrentTarget(int32_t id) {
    // Empty stages hold -1, so without this test a missing id would count as bound.
    if (id < 0) return false;
    for (int32_t target : s_targets)
        if (target == id) return true;
    return s_depthTarget == id;
}

// The fields go back to -1, so a second call frees nothing twice.
void FreeTextures(Surface* s) {
    if (s->texture >= 0) GR_Texture_Free(s->texture);
    if (s->depthTexture >= 0) GR_Texture_Free(s->depthTexture);
    s->texture = -1;
    s->depthTexture = -1;
}

GLTexture* NativeOf(int32_t texture) {
    return texture >= 0 ? GR_Texture_GetNative(texture) : nullptr;
}

// A negative id asks for a new surface. Any other id must name a record whose textures were
// released, which is filled again under the same id. Returns the id, or -1 on failure.
int32_t CreateIn(int32_t width, int32_t height, int32_t id, int32_t format) {
    Surface* s = nullptr;
    if (id < 0) {
        while (GR_Surface_Get(s_nextId) != nullptr) ++s_nextId;
        id = s_nextId++;
        s = Insert(id);
    } else {
        s = GR_Surface_Get(id);
        // A record that still has its texture is refused, since storing a new one over it would
        // lose the old one.
        if (s == nullptr || s->texture >= 0) return -1;
    }
    const bool sizeOk = width > 0 && height > 0 && width <= g_GLCapabilities.maxTextureSize &&
                        height <= g_GLCapabilities.maxTextureSize;
    const int32_t texture = sizeOk ? GR_Texture_CreateTarget(width, height, true, 0, format) : -1;
    int32_t depth = -1;
    if (texture >= 0 && s_depthEnabled) {
        depth = GR_Texture_CreateTarget(width, height, false, 0, kDepthTextureFormat);
        // Colour and depth are made together or not at all: when depth fails, the colour texture
        // goes here and the test below ends the creation.
        if (depth < 0) GR_Texture_Free(texture);
    }
    if (texture < 0 || (s_depthEnabled && depth < 0)) {
        // The record is dropped on failure even when it existed before the call, and s dangles
        // from here on. For the application surface the mirrored size becomes 1 by 1, which the
        // width and height functions then report in place of -1.
        Remove(id);
        if (IsApplicationSurface(id)) g_AppSurface.width = g_AppSurface.height = 1;
        return -1;
    }
    s->texture = texture;
    s->depthTexture = depth;
    s->width = width;
    s->height = height;
    if (IsApplicationSurface(id)) {
        g_AppSurface.width = width;
        g_AppSurface.height = height;
    }
    return id;
}

} // namespace

Surface* GR_Surface_Get(int32_t id) {
    SurfaceNode* node = FindNode(id);
    return node != nullptr ? node->record.get() : nullptr;
}

bool GR_Surface_Exists(int32_t id) {
    return GR_Surface_Get(id) != nullptr;
}

int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format) {
    return CreateIn(width, height, id, format);
}

// Kind 1 gives the single-channel format 12 and kind 2 the two-channel format 13; any other kind
// passes 0 on as the format.
int32_t GR_Surface_CreateWithId(int32_t width, int32_t height, int32_t id, int32_t kind) {
    return CreateIn(width, height, id, kind == 1 ? 12 : kind == 2 ? 13 : 0);
}

void GR_Surface_SetDepthEnabled(bool enabled) {
    s_depthEnabled = enabled;
}

bool GR_Surface_GetDepthEnabled() {
    return s_depthEnabled;
}

int32_t GR_Surface_GetWidth(int32_t id) {
    // The application surface answers with its mirrored size while it has no record, so callers do
    // not get -1 for it.
    if (IsApplicationSurface(id) && GR_Surface_Get(id) == nullptr) return g_AppSurface.width;
    const Surface* s = GR_Surface_Get(id);
    return s != nullptr ? s->width : -1;
}

int32_t GR_Surface_GetHeight(int32_t id) {
    if (IsApplicationSurface(id) && GR_Surface_Get(id) == nullptr) return g_AppSurface.height;
    const Surface* s = GR_Surface_Get(id);
    return s != nullptr ? s->height : -1;
}

int32_t GR_Surface_GetTexture(int32_t id) {
    const Surface* s = GR_Surface_Get(id);
    return s != nullptr ? s->texture : -1;
}

int32_t GR_Surface_GetDepthTexture(int32_t id) {
    const Surface* s = GR_Surface_Get(id);
    return s != nullptr ? s->depthTexture : -1;
}

bool GR_Surface_HasDepth(int32_t id) {
    return GR_Surface_GetDepthTexture(id) != -1;
}

// The format is not kept in the record but read from the texture, so it is 0 once the textures are
// released.
int32_t GR_Surface_GetFormat(int32_t id) {
    const GLTexture* native = NativeOf(GR_Surface_GetTexture(id));
    return native != nullptr ? native->format : 0;
}

// Looks through the saved levels as well as the current targets. After setting A and then B, only
// B is current, but A is in the top level and will be bound again by the reset.
bool GR_Surface_IsOnStack(int32_t id) {
    if (id < 0) return false;
    if (IsCurrentTarget(id)) return true;
    for (int32_t i = 0; i < s_depth; ++i) {
        for (int32_t target : s_stack[i].targets)
            if (target == id) return true;
        if (s_stack[i].depthTarget == id) return true;
    }
    return false;
}

// Frees the textures but keeps the record and its id, so that GR_Surface_Create can fill the same
// id again.
bool GR_Surface_ReleaseTextures(int32_t id) {
    Surface* s = GR_Surface_Get(id);
    if (s == nullptr) return false;
    Graphics::FlushBatch();
    // The surface must stop being the target before its textures go. The depth test avoids the
    // unbalanced-stack error that a reset without levels raises.
    if (IsCurrentTarget(id) && s_depth > 0) GR_Surface_ResetTarget();
    FreeTextures(s);
    s->width = s->height = 0;
    if (IsApplicationSurface(id)) g_AppSurface.width = g_AppSurface.height = 1;
    return true;
}

// The application surface is freed only with force; for other surfaces force makes no difference.
// Afterwards the id is unknown to the table.
void GR_Surface_Free(int32_t id, bool force) {
    Surface* s = GR_Surface_Get(id);
    if (s == nullptr || (IsApplicationSurface(id) && !force)) return;
    Graphics::FlushBatch();
    if (IsCurrentTarget(id) && s_depth > 0) GR_Surface_ResetTarget();
    FreeTextures(s);
    Remove(id);
    if (IsApplicationSurface(id)) g_AppSurface.width = g_AppSurface.height = 1;
}

bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height) {
    if (GR_Surface_Get(id) == nullptr) return false;
    if (GR_Surface_IsOnStack(id)) {
        QxError_NoArgs("Surface in use via surface_set_target(). It can not be resized until it has been removed "
                       "from the surface stack.");
        return false;
    }
    // Read before the release, because the format comes from the texture that is about to be
    // freed.
    const int32_t format = GR_Surface_GetFormat(id);
    GR_Surface_ReleaseTextures(id);
    // When the new size is refused, zero for example, CreateIn removes the record, so a false from
    // here can mean that the surface is gone.
    return GR_Surface_Create(width, height, id, format) == id;
}

// Stage 0 pushes a level that GR_Surface_ResetTarget pops; stages 1 to 3 only replace their own
// binding and push nothing. Everything is checked before the stack or the bound ids are touched,
// so an early failure leaves both as they were.
bool GR_Surface_SetTarget(int32_t stage, int32_t id, int32_t depthId) {
    if (stage < 0 || stage >= kStages) {
        g_MainConsole->Output("surface_set_target failing as stage not valid %d %d\n", stage, s_depth);
        return false;
    }
    // At stage 0 a depthId of -1 means the surface's own depth: stage 0 with id 5 and depthId -1
    // uses 5 for both. At the other stages a depthId is merely checked to exist.
    const int32_t depthUsed = (stage == 0 && depthId == -1) ? id : depthId;
    const bool changes =
        stage == 0 ? (id != s_targets[0] || depthUsed != s_depthTarget) : id != s_targets[stage];
    if (changes) {
        if (!GraphicsAvailable()) {
            g_MainConsole->Output("surface_set_target failing as graphics are not valid %d\n", s_depth);
            return false;
        }
        // Drawing queued so far belongs to the old target and has to reach it before the switch.
        Graphics::FlushBatch();
    }
    const Surface* s = GR_Surface_Get(id);
    if (s == nullptr || s->texture < 0) {
        QxError_NoArgs("Trying to set a surface target that does not exist.");
        return false;
    }
    const Surface* depthSurface = nullptr;
    if (depthUsed != -1) {
        depthSurface = GR_Surface_Get(depthUsed);
        if (depthSurface == nullptr) {
            QxError_NoArgs("Trying to use a depth buffer of a surface target that does not exist.");
            return false;
        }
    }
    GLTexture* colour = NativeOf(s->texture);
    GLTexture* depth = depthSurface != nullptr ? NativeOf(depthSurface->depthTexture) : nullptr;
    if (colour == nullptr) {
        g_MainConsole->Output("surface_set_target failing as texture is NULL\n");
        return false;
    }
    // Tested before s_stack[s_depth] is written, which keeps the index inside the array. The other
    // stages are refused on a full stack too.
    if (s_depth >= kSurfaceTargetLevels) {
        QxError_NoArgs("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    if (stage != 0) {
        if (!changes) return true;
        if (!GLFramebuffer_BindTarget(stage, colour, nullptr)) return false;
        s_targets[stage] = id;
        return true;
    }

    // Saved before the viewport, camera and bindings change, so the level holds what was in force
    // before this call.
    SurfaceStackEntry& level = s_stack[s_depth];
    std::memcpy(level.viewport, g_GLTarget.viewport, sizeof level.viewport);
    std::memcpy(level.viewArea, g_ViewArea, sizeof level.viewArea);
    std::memcpy(level.cullRect, g_CullRect, sizeof level.cullRect);
    Graphics::GetMatrix(MATRIX_VIEW, level.view);
    Graphics::GetMatrix(MATRIX_PROJECTION, level.projection);
    const CCamera* active = g_CameraManager.GetActiveCamera();
    // The id is stored and not the pointer, as the camera may be destroyed before the reset;
    // GR_Surface_DetachCamera then marks the level.
    level.cameraId = active != nullptr ? active->GetID() : -1;
    std::memcpy(level.targets, s_targets, sizeof level.targets);
    level.depthTarget = s_depthTarget;
    ++s_depth;
    // Setting the surface that is already bound still leaves a level behind, so each successful
    // set at stage 0 has one reset to match it. The viewport, camera and matrices stay as they
    // are.
    if (!changes) return true;

    if (GLFramebuffer_SetTargetHook() == nullptr) {
        // A level the script is told failed would never be reset: it comes off again.
        --s_depth;
        QxError_NoArgs(
            "surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    // A failed bind is undone on both sides: the renderer's target is popped and the level comes
    // off.
    if (!GLFramebuffer_BindTarget(0, colour, depth)) {
        Graphics::PopRenderTarget();
        --s_depth;
        g_MainConsole->Output("surface_set_target failing as SetRenderTarget failed %d\n", s_depth);
        return false;
    }
    GR_D3D_SetViewPort(0, 0, s->width, s->height);
    // This points a shared default camera at the surface, from (0, 0) to its full size, and makes
    // it active. The reset therefore has to restore that camera's rectangle and not just its
    // matrices.
    Camera_SetupForSurface(0.0f, 0.0f, float(s->width), float(s->height), 0.0f);
    if (CCamera* camera = g_CameraManager.GetActiveCamera()) camera->ApplyMatrices();
    // The bound ids are recorded only now, after the bind has succeeded.
    s_targets[0] = id;
    s_depthTarget = depthUsed;
    return true;
}

// Undoes the latest stage-0 set. When the renderer cannot switch back, the level stays on the
// stack, so the call can be repeated.
bool GR_Surface_ResetTarget() {
    if (s_depth <= 0) {
        QxError_NoArgs("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
        return false;
    }
    const SurfaceStackEntry& level = s_stack[s_depth - 1];
    // When the saved ids equal the bound ones, the set changed nothing in the renderer and there
    // is no target to pop there.
    const bool changed =
        std::memcmp(level.targets, s_targets, sizeof s_targets) != 0 || level.depthTarget != s_depthTarget;
    if (changed) {
        if (!GraphicsAvailable()) {
            g_MainConsole->Output("surface_reset_target failing as graphics not valid %d\n", s_depth);
            return false;
        }
        Graphics::FlushBatch();
        if (!Graphics::PopRenderTarget()) {
            g_MainConsole->Output("surface_reset_target failing as RestoreRenderTarget fails %d\n", s_depth);
            return false;
        }
    }
    // The level stays readable through its reference, since its slot is not overwritten until the
    // next push.
    --s_depth;
    std::memcpy(s_targets, level.targets, sizeof s_targets);
    s_depthTarget = level.depthTarget;
    const int32_t cameraId = level.cameraId;

    // Back at the bottom of the stack with applyView on, the GUI matrices take the place of the
    // saved ones. A camera destroyed meanwhile (-2) counts as none.
    if (g_GuiSettings.applyView && s_depth == 0) {
        g_CameraManager.SetActiveCamera(cameraId >= 0 ? cameraId : -1);
        Display_ApplyGUIMatrices();
        return true;
    }
    if (!changed) return true;
    GR_D3D_SetViewPort(level.viewport[0], level.viewport[1], level.viewport[2], level.viewport[3]);
    std::memcpy(g_CullRect, level.cullRect, sizeof g_CullRect);
    if (CCamera* saved = cameraId >= 0 ? g_CameraManager.GetCamera(cameraId) : nullptr) {
        g_CameraManager.SetActiveCamera(cameraId);
        // The camera may have been pointed at the surface since the push, so its matrices come
        // from the level and not from the camera.
        saved->SetViewMatrix(level.view);
        saved->SetProjMatrix(level.projection);
        saved->ApplyMatrices();
        // The manager's own camera goes on below, because its rectangle may have been overwritten
        // for the surface and needs the saved view area as well.
        if (saved != g_CameraManager.GetDefaultCamera()) return true;
    } else if (cameraId == -1) {
        // Nothing was active at the push: the view area and matrices go back as they were.
        g_CameraManager.SetActiveCamera(-1);
        std::memcpy(g_ViewArea, level.viewArea, sizeof g_ViewArea);
        Graphics::SetMatrices(nullptr, level.view, level.projection);
        return true;
    }
    // Reached for the manager's own camera, or when the saved camera no longer exists; in the
    // second case whichever camera is active now takes over the saved view.
    CCamera* active = g_CameraManager.GetActiveCamera();
    CCamera::SetViewRect(active, level.viewArea[0], level.viewArea[1], level.viewArea[2], level.viewArea[3],
                         level.viewArea[4]);
    std::memcpy(g_ViewArea, level.viewArea, sizeof g_ViewArea);
    if (active != nullptr) {
        // SetViewRect may have built matrices from the rectangle, so the exact saved pair goes in
        // after it. The other way round, a view set by a script would be lost.
        active->SetViewMatrix(level.view);
        active->SetProjMatrix(level.projection);
        active->ApplyMatrices();
    } else {
        Graphics::SetMatrices(nullptr, level.view, level.projection);
    }
    return true;
}

int32_t GR_Surface_GetTarget() {
    return s_targets[0];
}

int32_t GR_Surface_GetTargetDepth() {
    return s_depthTarget;
}

int32_t GR_Surface_GetTargetOfStage(int32_t stage) {
    return stage >= 0 && stage < kStages ? s_targets[stage] : -1;
}

int32_t GR_Surface_StackDepth() {
    return s_depth;
}

// For a level in use the result may be -1 (no camera at the push) or -2 (destroyed since); outside
// the stack it is -1.
int32_t GR_Surface_StackCamera(int32_t i) {
    return i >= 0 && i < s_depth ? s_stack[i].cameraId : -1;
}

// The camera manager fills empty slots again, so a level that kept the id could later restore an
// unrelated camera. The id must be a real one: -1 would also match the levels pushed without a
// camera.
void GR_Surface_DetachCamera(int32_t cameraId) {
    for (int32_t i = 0; i < s_depth; ++i)
        if (s_stack[i].cameraId == cameraId) s_stack[i].cameraId = -2;
}

// ---- Drawing

namespace {
// The colour texture of a drawable surface; -1 for a missing one.
int32_t DrawableTexture(int32_t id) {
    const Surface* s = GR_Surface_Get(id);
    return s != nullptr && s->texture >= 0 ? s->texture : -1;
}
} // namespace

void GR_Surface_Draw(int32_t id, float x, float y) {
    if (const int32_t texture = DrawableTexture(id); texture >= 0) GR_Texture_DrawSimple(texture, x, y);
}

// Returns whether the surface exists, not whether something was drawn: a record without a texture
// gives true. The angle comes in degrees and is passed on in radians, so 90 becomes about 1.571.
bool GR_Surface_DrawExt(int32_t id, uint32_t colour, float x, float y, float xscale, float yscale,
                        float angle, float alpha) {
    const Surface* s = GR_Surface_Get(id);
    if (s == nullptr) return false;
    if (s->texture >= 0)
        GR_Texture_Draw(s->texture, colour, 0.0f, 0.0f, x, y, xscale, yscale, angle * kDegreesToRadians,
                        alpha);
    return true;
}

void GR_Surface_DrawStretched(int32_t id, uint32_t colour, float x, float y, float width, float height,
                              float alpha) {
    const Surface* s = GR_Surface_Get(id);
    // The negated comparisons also turn away NaN, which a plain width <= 0 would let through. The
    // surface's own size must be positive because it divides below.
    if (s == nullptr || s->texture < 0 || !(width > 0.0f) || !(height > 0.0f) || s->width <= 0 ||
        s->height <= 0)
        return;
    // A surface 320 wide stretched to 640 gets a horizontal scale of 2.
    GR_Texture_Draw(s->texture, colour, 0.0f, 0.0f, x, y, width / float(s->width), height / float(s->height),
                    0.0f, alpha);
}

void GR_Surface_DrawPart(int32_t id, uint32_t colour, float left, float top, float width, float height,
                         float x, float y, float xscale, float yscale, float alpha) {
    const int32_t texture = DrawableTexture(id);
    // Unlike the other drawing functions, which skip a missing surface quietly, this one raises an
    // error.
    if (texture < 0) {
        QxError_NoArgs("Trying to use non-existing surface.");
        return;
    }
    GR_Texture_DrawPart(texture, colour, left, top, width, height, x, y, xscale, yscale, 0.0f, alpha);
}

void GR_Surface_DrawGeneral(int32_t id, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left,
                            float top, float width, float height, float x, float y, float xscale,
                            float yscale, float angle, float alpha) {
    if (const int32_t texture = DrawableTexture(id); texture >= 0)
        GR_Texture_DrawGeneral(texture, c1, c2, c3, c4, left, top, width, height, x, y, xscale, yscale,
                               angle * kDegreesToRadians, alpha);
}

void GR_Surface_DrawTiled(int32_t id, bool htiled, bool vtiled, uint32_t colour, float x, float y,
                          float xscale, float yscale, float areaLeft, float areaTop, float areaWidth,
                          float areaHeight, float alpha) {
    if (const int32_t texture = DrawableTexture(id); texture >= 0)
        GR_Texture_DrawTiled(texture, htiled, vtiled, colour, 0.0f, 0.0f, x, y, xscale, yscale, areaLeft,
                             areaTop, areaWidth, areaHeight, alpha);
}

// ---- Pixels in memory

uint8_t* GR_Surface_ReadRectClipped(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h, int32_t* format) {
    // Returns a buffer of w by h pixels in the surface's own format, which the caller releases
    // with QX_FREE, or null on failure.
    if (w <= 0 || h <= 0 || !GraphicsAvailable()) return nullptr;
    const Surface* s = GR_Surface_Get(id);
    GLTexture* native = s != nullptr ? NativeOf(s->texture) : nullptr;
    if (native == nullptr) return nullptr;
    const int64_t bpp = GLTexture_BytesPerPixel(native->format);
    const int64_t row = int64_t(w) * bpp;
    // The limit is 2^31 bytes. A 16384 by 16384 rectangle takes 2^30 at 4 bytes per pixel and
    // passes, but 2^32 at 16 bytes and is refused.
    if (bpp <= 0 || row * int64_t(h) > (int64_t(1) << 31)) return nullptr;
    Graphics::FlushBatch();
    if (format != nullptr) *format = native->format;
    // The sums are made in 64 bits, so a large x plus w cannot wrap round and look as if it were
    // inside.
    if (x >= 0 && y >= 0 && int64_t(x) + w <= s->width && int64_t(y) + h <= s->height)
        return Graphics::ReadSurfaceRect(native, x, y, w, h);
    // Only the part inside is read, so a rectangle hanging over an edge never reaches past the
    // texture; the rest stays zero.
    auto* pixels = static_cast<uint8_t*>(QX_MALLOC(size_t(row) * size_t(h)));
    std::memset(pixels, 0, size_t(row) * size_t(h));
    const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    // With x = -10 and w = 50 on a surface 100 wide, left is 0 and right is 40, so 40 pixels are
    // read per row.
    const int64_t right = std::min<int64_t>(int64_t(x) + w, s->width);
    const int64_t bottom = std::min<int64_t>(int64_t(y) + h, s->height);
    // A rectangle wholly outside gives a buffer of zeros and not null, so callers can tell it from
    // a failure.
    if (right <= left || bottom <= top) return pixels;
    const int32_t iw = int32_t(right - left), ih = int32_t(bottom - top);
    uint8_t* inside = Graphics::ReadSurfaceRect(native, int32_t(left), int32_t(top), iw, ih);
    if (inside == nullptr) {
        QX_FREE(pixels);
        return nullptr;
    }
    // The two buffers have different row lengths, iw pixels in the source and w in the result. In
    // the example above each row lands 10 pixels in, after the zeros for the part left of the
    // surface.
    for (int32_t r = 0; r < ih; ++r)
        std::memcpy(pixels + size_t(top - y + r) * size_t(row) + size_t((left - x) * bpp),
                    inside + size_t(r) * size_t(iw) * size_t(bpp), size_t(iw) * size_t(bpp));
    QX_FREE(inside);
    return pixels;
}

// Takes format 6 only, as the rows are copied unconverted at 4 bytes per pixel. The caller owns
// the returned bitmap.
TBitmap* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0 || int64_t(w) * int64_t(h) * 4 > (int64_t(1) << 31)) return nullptr;
    if (!GraphicsAvailable()) return nullptr;
    const Surface* s = GR_Surface_Get(id);
    const GLTexture* native = s != nullptr ? NativeOf(s->texture) : nullptr;
    if (native == nullptr) return nullptr;
    if (native->format != 6) {
        g_MainConsole->Output("GR_Surface_Screenshot_Part - can't add surface with format %s, must be %s\n",
                              GR_Surface_FormatName(native->format), GR_Surface_FormatName(6));
        return nullptr;
    }
    const size_t row = size_t(w) * 4;
    // Only a console line: the read below still succeeds, with zeros for the part outside.
    if (x < 0 || y < 0 || int64_t(x) + w > s->width || int64_t(y) + h > s->height)
        g_MainConsole->Output(
            "Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x, y, w, h);
    uint8_t* pixels = GR_Surface_ReadRectClipped(id, x, y, w, h, nullptr);
    if (pixels == nullptr) return nullptr;
    TBitmap* bitmap = TBitmap_Create();
    bitmap->SetFormat(7);
    bitmap->SetWidth(w);
    bitmap->SetHeight(h);
    for (int32_t r = 0; r < h; ++r) {
        uint8_t* rowPointer = nullptr;
        int32_t stride = 0;
        // Each row is locked for its own address, so the bitmap's row spacing need not match the
        // tightly packed pixels.
        if (bitmap->Lock(r, &rowPointer, &stride) == nullptr || rowPointer == nullptr) {
            delete bitmap;
            QX_FREE(pixels);
            return nullptr;
        }
        std::memcpy(rowPointer, pixels + size_t(r) * row, row);
    }
    QX_FREE(pixels);
    return bitmap;
}

// Fills in only the size and format and reads no pixels, so it needs no ready graphics device.
bool GR_Surface_GetPixels(int32_t id, bool depth, SurfacePixels* out) {
    const Surface* s = GR_Surface_Get(id);
    if (s == nullptr || out == nullptr) return false;
    const GLTexture* native = NativeOf(depth ? s->depthTexture : s->texture);
    if (native == nullptr) return false;
    *out = SurfacePixels{s->width, s->height, depth ? kDepthTextureFormat : native->format};
    return true;
}

uint8_t* GR_Surface_ReadBack(int32_t id, bool depth) {
    const Surface* s = GR_Surface_Get(id);
    if (s == nullptr || !GraphicsAvailable()) return nullptr;
    GLTexture* native = NativeOf(depth ? s->depthTexture : s->texture);
    if (native == nullptr) return nullptr;
    if (depth) return reinterpret_cast<uint8_t*>(GLTexture_ReadPixels(native));
    return Graphics::ReadSurfaceRect(native, 0, 0, s->width, s->height);
}

// The colour pixels must cover the whole surface in its own format, since the record's size sets
// the region written. Depth pixels are taken as floats.
bool GR_Surface_WriteBack(int32_t id, bool depth, const void* pixels) {
    const Surface* s = GR_Surface_Get(id);
    if (s == nullptr || pixels == nullptr || !GraphicsAvailable()) return false;
    GLTexture* native = NativeOf(depth ? s->depthTexture : s->texture);
    if (native == nullptr) return false;
    if (depth) return GLTexture_WriteAll(static_cast<const float*>(pixels), native);
    return GLTexture_WriteRegion(pixels, native, 0, 0, s->width, s->height);
}

bool GR_Surface_WriteRows(int32_t id, const void* pixels, int32_t rowBytes, int32_t w, int32_t h) {
    const Surface* s = GR_Surface_Get(id);
    if (s == nullptr || pixels == nullptr || !GraphicsAvailable()) return false;
    GLTexture* native = NativeOf(s->texture);
    return native != nullptr && GLTexture_WriteRows(pixels, rowBytes, native, w, h);
}

// One past the highest live id, not the number of surfaces: with ids 0 and 7 alive it is 8, and
// with none it is 0. A loop below this bound meets every id, with gaps.
int32_t GR_Surface_CountSlots() {
    int32_t end = 0;
    for (const std::vector<SurfaceNode>& bucket : s_buckets)
        for (const SurfaceNode& node : bucket)
            if (node.record != nullptr && node.id >= end) end = node.id + 1;
    return end;
}

int32_t GR_Surface_Count() {
    return s_count;
}

// Drops everything at once. The renderer's targets are popped first, so that no texture is freed
// while bound; the saved cameras and matrices are discarded and not restored.
void GR_Surface_FreeAll() {
    while (g_GLTargetStack.top >= 0) Graphics::PopRenderTarget();
    s_depth = 0;
    for (int32_t& target : s_targets) target = -1;
    s_depthTarget = -1;
    for (std::vector<SurfaceNode>& bucket : s_buckets) {
        for (SurfaceNode& node : bucket)
            if (node.record != nullptr) FreeTextures(node.record.get());
        bucket.clear();
        bucket.shrink_to_fit();
    }
    s_count = 0;
    // This value is negative as an int32_t, while ids in the table count up from 0, so new
    // surfaces do not pass for the application surface until its id is set again.
    g_AppSurface.id = int32_t(0xFEEEDEADu);
}
