// The OpenGL headers as the renderer uses them: every entry point, including the 2.0 and 3.0 ones,
// is declared as a plain function and linked from libGL.
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>
