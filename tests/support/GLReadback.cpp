/*
 * Reads the framebuffer back into memory, flushing the batch first because draws still queued
 * there would be missing from the pixels.
 */
#include "support/GLReadback.h"

#include <cstddef>

#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"

std::vector<uint32_t> GL_ReadOpaquePixels(int width, int height) {
    Graphics::FlushBatch();
    glFinish();
    std::vector<uint32_t> pixels(std::size_t(width) * std::size_t(height));
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    for (uint32_t& p : pixels) p |= 0xFF000000u;
    return pixels;
}
