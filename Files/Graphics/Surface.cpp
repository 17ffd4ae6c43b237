#include "Files/Graphics/Surface.h"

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

bool GR_Surface_Exists(int32_t) {
    return false;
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
    return 0;
}

void GR_Surface_FreeAll() {}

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
