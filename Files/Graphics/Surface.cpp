#include "Files/Graphics/Surface.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Error.h"
#include "Files/Graphics/DisplayScaling.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/TextureDraw.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"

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

namespace {
// A surface: its colour texture (-1 while released for a resize) and size.
struct SurfaceRecord {
    bool used = false;
    int32_t texture = -1;
    int32_t format = 6;
    int32_t width = 0;
    int32_t height = 0;
};
// Slot i holds id i; ids only grow, so the table only grows.
std::vector<SurfaceRecord> s_surfaces;
int32_t s_nextId = 0;

// What a stage-0 push saved, restored by the pop (the camera id lies in the camera stack below).
struct SurfaceLevel {
    int32_t viewport[4];
    float viewArea[5];
    float cullRect[4];
    float view[16];
    float projection[16];
    int32_t target;
};
SurfaceLevel s_levels[kSurfaceTargetLevels];
int32_t s_currentTarget = -1;

SurfaceRecord* Find(int32_t id) {
    if (id < 0 || id >= int32_t(s_surfaces.size())) return nullptr;
    SurfaceRecord& r = s_surfaces[size_t(id)];
    return r.used ? &r : nullptr;
}

bool IsApplicationSurface(int32_t id) {
    return id == g_AppSurface.id;
}

void ReleaseTexture(SurfaceRecord* r) {
    Graphics::FlushBatch();
    if (r->texture >= 0) GR_Texture_Free(r->texture);
    r->texture = -1;
    r->width = r->height = 0;
}
} // namespace

bool GR_Surface_Exists(int32_t id) {
    const SurfaceRecord* r = Find(id);
    return r != nullptr && r->texture >= 0;
}

int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format) {
    if (id < 0) {
        while (Find(s_nextId) != nullptr) ++s_nextId;
        id = s_nextId++;
        if (size_t(id) >= s_surfaces.size()) s_surfaces.resize(size_t(id) + 1);
        s_surfaces[size_t(id)] = SurfaceRecord();
        s_surfaces[size_t(id)].used = true;
    } else if (Find(id) == nullptr || Find(id)->texture >= 0) {
        return -1;
    }
    SurfaceRecord& r = s_surfaces[size_t(id)];
    const int32_t texture = GR_Texture_CreateTarget(width, height, true, 0, format);
    if (texture < 0) {
        r = SurfaceRecord();
        if (IsApplicationSurface(id)) g_AppSurface.width = g_AppSurface.height = 1;
        return -1;
    }
    r.texture = texture;
    r.format = format;
    r.width = width;
    r.height = height;
    if (IsApplicationSurface(id)) {
        g_AppSurface.width = width;
        g_AppSurface.height = height;
    }
    return id;
}

int32_t GR_Surface_GetWidth(int32_t id) {
    if (IsApplicationSurface(id) && Find(id) == nullptr) return g_AppSurface.width;
    const SurfaceRecord* r = Find(id);
    return r != nullptr ? r->width : -1;
}

int32_t GR_Surface_GetHeight(int32_t id) {
    if (IsApplicationSurface(id) && Find(id) == nullptr) return g_AppSurface.height;
    const SurfaceRecord* r = Find(id);
    return r != nullptr ? r->height : -1;
}

int32_t GR_Surface_GetTexture(int32_t id) {
    const SurfaceRecord* r = Find(id);
    return r != nullptr ? r->texture : -1;
}

bool GR_Surface_IsOnStack(int32_t id) {
    if (id < 0) return false;
    if (id == s_currentTarget) return true;
    for (int32_t i = 0; i < GR_Surface_StackDepth() && i < kSurfaceTargetLevels; ++i)
        if (s_levels[i].target == id) return true;
    return false;
}

void GR_Surface_Free(int32_t id, bool force) {
    SurfaceRecord* r = Find(id);
    if (r == nullptr || (IsApplicationSurface(id) && !force)) return;
    Graphics::FlushBatch();
    if (id == s_currentTarget && GR_Surface_StackDepth() > 0) GR_Surface_ResetTarget();
    ReleaseTexture(r);
    *r = SurfaceRecord();
    if (IsApplicationSurface(id)) g_AppSurface.width = g_AppSurface.height = 1;
}

bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height) {
    SurfaceRecord* r = Find(id);
    if (r == nullptr) return false;
    if (GR_Surface_IsOnStack(id)) {
        QxError_NoArgs("Surface in use via surface_set_target(). It can not be resized until it has been removed "
                       "from the surface stack.");
        return false;
    }
    const int32_t format = r->format;
    ReleaseTexture(r);
    return GR_Surface_Create(width, height, id, format) == id;
}

bool GR_Surface_SetTarget(int32_t stage, int32_t id, int32_t depthId) {
    if (stage != 0 || (depthId != -1 && depthId != id)) {
        g_MainConsole->Output("surface_set_target failing as stage not valid %d %d\n", stage, GR_Surface_StackDepth());
        return false;
    }
    SurfaceRecord* r = Find(id);
    if (r == nullptr || r->texture < 0) {
        QxError_NoArgs("Trying to set a surface target that does not exist.");
        return false;
    }
    GLTexture* native = GR_Texture_GetNative(r->texture);
    if (native == nullptr) {
        g_MainConsole->Output("surface_set_target failing as texture is NULL\n");
        return false;
    }
    const int32_t depth = GR_Surface_StackDepth();
    if (depth >= kSurfaceTargetLevels) {
        QxError_NoArgs("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    Graphics::FlushBatch();
    SurfaceLevel& level = s_levels[depth];
    std::memcpy(level.viewport, g_GLTarget.viewport, sizeof level.viewport);
    std::memcpy(level.viewArea, g_ViewArea, sizeof level.viewArea);
    std::memcpy(level.cullRect, g_CullRect, sizeof level.cullRect);
    Graphics::GetMatrix(MATRIX_VIEW, level.view);
    Graphics::GetMatrix(MATRIX_PROJECTION, level.projection);
    level.target = s_currentTarget;
    CCamera* active = g_CameraManager.GetActiveCamera();
    GR_Surface_PushCamera(active != nullptr ? active->GetID() : -1);
    if (GLFramebuffer_SetTargetHook() == nullptr) {
        g_MainConsole->Output("surface_set_target failing as SetRenderTarget failed %d\n",
                              GR_Surface_StackDepth());
        return false;
    }
    if (!GLFramebuffer_BindTarget(0, native, nullptr)) {
        Graphics::PopRenderTarget();
        g_MainConsole->Output("surface_set_target failing as SetRenderTarget failed %d\n", GR_Surface_StackDepth());
        return false;
    }
    s_currentTarget = id;
    GR_D3D_SetViewPort(0, 0, r->width, r->height);
    Camera_SetupForSurface(0.0f, 0.0f, float(r->width), float(r->height), 0.0f);
    if (CCamera* camera = g_CameraManager.GetActiveCamera()) camera->ApplyMatrices();
    return true;
}

bool GR_Surface_ResetTarget() {
    const int32_t depth = GR_Surface_StackDepth();
    if (depth <= 0) {
        QxError_NoArgs("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
        return false;
    }
    const SurfaceLevel& level = s_levels[depth - 1];
    if (level.target != s_currentTarget) Graphics::PopRenderTarget();
    const int32_t cameraId = GR_Surface_PopCamera();
    s_currentTarget = level.target;
    if (g_GuiSettings.applyView && GR_Surface_StackDepth() == 0) {
        g_CameraManager.SetActiveCamera(cameraId >= 0 ? cameraId : -1);
        Display_ApplyGUIMatrices();
        return true;
    }
    GR_D3D_SetViewPort(level.viewport[0], level.viewport[1], level.viewport[2], level.viewport[3]);
    g_CameraManager.SetActiveCamera(cameraId >= 0 ? cameraId : -1);
    std::memcpy(g_ViewArea, level.viewArea, sizeof g_ViewArea);
    std::memcpy(g_CullRect, level.cullRect, sizeof g_CullRect);
    Graphics::SetMatrices(nullptr, level.view, level.projection);
    return true;
}

int32_t GR_Surface_GetTarget() {
    return s_currentTarget;
}

void GR_Surface_DrawStretched(int32_t id, uint32_t colour, float x, float y, float width, float height,
                              float alpha) {
    const SurfaceRecord* r = Find(id);
    if (r == nullptr || r->texture < 0 || !(width > 0.0f) || !(height > 0.0f) || r->width <= 0 || r->height <= 0)
        return;
    GR_Texture_Draw(r->texture, colour, 0.0f, 0.0f, x, y, width / float(r->width), height / float(r->height), 0.0f,
                    alpha);
}

bool GR_Surface_GetPixels(int32_t, bool, SurfacePixels*) {
    return false;
}

uint8_t* GR_Surface_ReadBack(int32_t, bool) {
    return nullptr;
}

bool GR_Surface_WriteBack(int32_t, bool, const void*) {
    return false;
}

int32_t GR_Surface_CountSlots() {
    return int32_t(s_surfaces.size());
}

void GR_Surface_FreeAll() {
    while (g_GLTargetStack.top >= 0) Graphics::PopRenderTarget();
    while (GR_Surface_StackDepth() > 0) GR_Surface_PopCamera();
    s_currentTarget = -1;
    for (SurfaceRecord& r : s_surfaces)
        if (r.used && r.texture >= 0) GR_Texture_Free(r.texture);
    s_surfaces.clear();
    s_surfaces.shrink_to_fit();
    g_AppSurface.id = int32_t(0xFEEEDEADu);
}

namespace {
int32_t s_stackCameras[kSurfaceStackSize];
int32_t s_stackDepth = 0;
} // namespace

bool GR_Surface_PushCamera(int32_t cameraId) {
    if (s_stackDepth >= kSurfaceStackSize) return false;
    s_stackCameras[s_stackDepth++] = cameraId;
    return true;
}

int32_t GR_Surface_PopCamera() {
    return s_stackDepth > 0 ? s_stackCameras[--s_stackDepth] : -1;
}

int32_t GR_Surface_StackDepth() {
    return s_stackDepth;
}

int32_t GR_Surface_StackCamera(int32_t i) {
    return i >= 0 && i < s_stackDepth ? s_stackCameras[i] : -1;
}

void GR_Surface_DetachCamera(int32_t cameraId) {
    for (int32_t i = 0; i < s_stackDepth; ++i)
        if (s_stackCameras[i] == cameraId) s_stackCameras[i] = -2;
}
