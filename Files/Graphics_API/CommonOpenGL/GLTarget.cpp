#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"

#include <cstring>

#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Platform/MemoryManager.h"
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

namespace {
void MakeCurrent(int32_t framebuffer, int32_t width, int32_t height, int32_t format, int32_t orientation) {
    GLTargetState& t = g_GLTarget;
    if (g_GraphicsDevice.deviceReady) glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    t.framebuffer = framebuffer;
    t.width = width;
    t.height = height;
    t.format = format;
    t.orientation = orientation;
}
} // namespace

bool Graphics::PushRenderTarget(GLTexture* colour) {
    GLTargetStack& stack = g_GLTargetStack;
    if (colour == nullptr || stack.top + 1 >= kTargetStackSize) return false;
    FlushBatch();
    if (colour->texture < 0) {
        if (!GLTexture::Upload(colour, false, 0)) return false;
        g_TextureStages.disturbed[g_TextureStages.current] = true;
    }
    if (colour->framebuffer < 0) return false;
    GLTargetEntry& entry = stack.entries[++stack.top];
    entry = GLTargetEntry();
    entry.framebuffer = colour->framebuffer;
    entry.colour[0] = colour->texture;
    entry.format = colour->format;
    entry.width = colour->width;
    entry.height = colour->height;
    MakeCurrent(entry.framebuffer, entry.width, entry.height, entry.format, -1);
    return true;
}

bool Graphics::PopRenderTarget() {
    GLTargetStack& stack = g_GLTargetStack;
    if (stack.top < 0) return false;
    if (g_GraphicsDevice.deviceReady) FlushBatch();
    --stack.top;
    if (stack.top >= 0) {
        const GLTargetEntry& below = stack.entries[stack.top];
        MakeCurrent(below.framebuffer, below.width, below.height, below.format, -1);
    } else {
        MakeCurrent(0, GR_Window_GetWidth(), GR_Window_GetHeight(), 6, 1);
    }
    return true;
}

void Graphics::ResetTargetSize(int32_t width, int32_t height) {
    g_GLTarget.width = width;
    g_GLTarget.height = height;
}

uint8_t* Graphics::ReadBackBufferRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* kind) {
    const GLTargetState& t = g_GLTarget;
    const bool backBuffer = t.orientation == 1;
    const int64_t targetW = backBuffer ? GR_Window_GetWidth() : t.width;
    const int64_t targetH = backBuffer ? GR_Window_GetHeight() : t.height;
    if (w <= 0 || h <= 0 || x < 0 || y < 0 || int64_t{x} + w > targetW || int64_t{y} + h > targetH) return nullptr;
    int32_t internalFormat = 0, glFormat = 0, type = 0;
    if (!GLTexture_GetFormatTriple(t.format, &internalFormat, &glFormat, &type)) return nullptr;
    const size_t bytesPerPixel = static_cast<size_t>(GLTexture_BytesPerPixel(t.format));
    const size_t rowBytes = static_cast<size_t>(w) * bytesPerPixel;
    const size_t total = rowBytes * static_cast<size_t>(h);
    FlushBatch();
    auto* scratch = static_cast<uint8_t*>(QX_MALLOC(total));
    auto* result = static_cast<uint8_t*>(QX_MALLOC(total));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, FlipY(y, h), w, h, static_cast<GLenum>(glFormat), static_cast<GLenum>(type), scratch);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // GL's rows run from the bottom; the result's first row is the top one.
    for (int32_t row = 0; row < h; ++row)
        std::memcpy(result + static_cast<size_t>(row) * rowBytes, scratch + static_cast<size_t>(h - 1 - row) * rowBytes,
                    rowBytes);
    QX_FREE(scratch);
    if (kind != nullptr) *kind = t.format;
    return result;
}

uint8_t* Graphics::ReadTextureRect(GLTexture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (t == nullptr || !g_GraphicsDevice.deviceReady) return nullptr;
    if (w <= 0 || h <= 0 || x < 0 || y < 0 || int64_t{x} + w > t->width || int64_t{y} + h > t->height)
        return nullptr;
    int32_t internalFormat = 0, glFormat = 0, type = 0;
    if (!GLTexture_GetFormatTriple(t->format, &internalFormat, &glFormat, &type)) return nullptr;
    if (t->texture < 0) {
        // Not on the GPU yet (a page is uploaded at its first draw): upload it now. The upload binds
        // it on the current stage, which the stage record must learn.
        if (!GLTexture::Upload(t, false, 0) || t->texture < 0) return nullptr;
        g_TextureStages.disturbed[g_TextureStages.current] = true;
    }
    const size_t total = static_cast<size_t>(w) * static_cast<size_t>(h) *
                         static_cast<size_t>(GLTexture_BytesPerPixel(t->format));
    FlushBatch();
    glFlush();
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLuint scratch = 0;
    glGenFramebuffers(1, &scratch);
    glBindFramebuffer(GL_FRAMEBUFFER, scratch);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, static_cast<GLuint>(t->texture), 0);
    uint8_t* result = nullptr;
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        result = static_cast<uint8_t*>(QX_MALLOC(total));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, w, h, static_cast<GLenum>(glFormat), static_cast<GLenum>(type), result);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    glDeleteFramebuffers(1, &scratch);
    return result;
}
