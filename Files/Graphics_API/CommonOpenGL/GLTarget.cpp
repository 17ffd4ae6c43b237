#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"

#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Platform/PlatformWindow.h"

GLTargetState g_GLTarget;
GLTargetStack g_GLTargetStack;

namespace {
// GL's origin is bottom-left; on the back buffer game rectangles are flipped against the device
// height.
int32_t FlipY(int32_t y, int32_t h) {
    return g_GLTarget.orientation == 1 ? GR_Window_GetHeight() - (y + h) : y;
}
} // namespace

void Graphics::SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
    GLTargetState& t = g_GLTarget;
    t.viewport[0] = t.scissor[0] = x;
    t.viewport[1] = t.scissor[1] = y;
    t.viewport[2] = t.scissor[2] = w;
    t.viewport[3] = t.scissor[3] = h;
    int32_t gy = FlipY(y, h);
    glEnable(GL_SCISSOR_TEST);
    glViewport(x, gy, w, h);
    glScissor(x, gy, w, h);
}

void Graphics::SetScissor(int32_t x, int32_t y, int32_t w, int32_t h) {
    GLTargetState& t = g_GLTarget;
    t.scissor[0] = x;
    t.scissor[1] = y;
    t.scissor[2] = w;
    t.scissor[3] = h;
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, FlipY(y, h), w, h);
}

void Graphics::ResetTargetSize(int32_t width, int32_t height) {
    g_GLTarget.width = width;
    g_GLTarget.height = height;
}
