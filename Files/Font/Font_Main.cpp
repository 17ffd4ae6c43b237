#include "Files/Font/Font_Main.h"

int32_t g_FontTexturePageSize = 1024;
