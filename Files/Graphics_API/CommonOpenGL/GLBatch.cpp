#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"

#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"

void Graphics::FlushBatch() {
    // No vertex has been handed out, so there is nothing to draw; states and a program change
    // requested since the last flush apply to the next batch.
    g_RenderStateManager.ApplyDirty();
    ShaderManager_ApplyPending();
}

void Batch_Reset() {}

void Graphics::Clear(uint32_t colour, int32_t stencil, uint32_t flags, float depth) {
    if ((flags & (CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL)) == 0 || !g_GraphicsDevice.deviceReady) return;
    FlushBatch();

    GLboolean colourMask[4];
    GLboolean depthMask = GL_TRUE;
    GLint stencilMask = 0;
    glGetBooleanv(GL_COLOR_WRITEMASK, colourMask);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    glGetIntegerv(GL_STENCIL_WRITEMASK, &stencilMask);

    GLbitfield bits = 0;
    if ((flags & CLEAR_COLOUR) != 0) {
        glClearColor(static_cast<float>(colour & 0xFF) / 255.0f,
                     static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                     static_cast<float>((colour >> 16) & 0xFF) / 255.0f,
                     static_cast<float>((colour >> 24) & 0xFF) / 255.0f);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        bits |= GL_COLOR_BUFFER_BIT;
    }
    if ((flags & CLEAR_DEPTH) != 0) {
        glClearDepth(depth * 0.5 + 0.5);
        glDepthMask(GL_TRUE);
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    if ((flags & CLEAR_STENCIL) != 0) {
        glClearStencil(stencil);
        glStencilMask(0xFFFFFFFF);
        bits |= GL_STENCIL_BUFFER_BIT;
    }

    const GLTargetState& t = g_GLTarget;
    const int32_t* vp = t.viewport;
    bool whole = vp[0] == 0 && vp[1] == 0 && (vp[2] == t.width || t.width == vp[3]) &&
                 (vp[3] == t.height || vp[2] == t.height);
    if (whole) glDisable(GL_SCISSOR_TEST);
    glClear(bits);
    if (whole) glEnable(GL_SCISSOR_TEST);

    glColorMask(colourMask[0], colourMask[1], colourMask[2], colourMask[3]);
    glDepthMask(depthMask);
    glStencilMask(static_cast<GLuint>(stencilMask));
}
