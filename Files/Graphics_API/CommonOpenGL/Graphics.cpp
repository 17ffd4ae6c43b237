/*
 * Defines the pre-dialog hook with an empty body, so calling it changes nothing.
 */
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"

void Graphics::BeforeModalDialog() {}
