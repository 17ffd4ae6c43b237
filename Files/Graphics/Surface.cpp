#include "Files/Graphics/Surface.h"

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
