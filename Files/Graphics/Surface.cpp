#include "Files/Graphics/Surface.h"

void GR_Surface_FreeAll() {}
