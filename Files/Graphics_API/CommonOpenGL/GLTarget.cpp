/*
 * Tracks which framebuffer drawing goes to and moves pixels between textures, surfaces and memory.
 * A stack holds the nested targets; its top entry is mirrored in g_GLTarget, and an empty stack
 * means the window. A target is pushed first, then bound at index 0, then given further colour
 * attachments, and a pop returns to the one below. The read, write and copy functions flush the
 * batch before they touch GL, so that queued drawing lands where it was meant to. Those that bind
 * another framebuffer for a moment leave g_GLTarget's framebuffer alone and use it to find the way
 * back.
 */
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"

#include <algorithm>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLCapabilities.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformWindow.h"
#include "Platform/ByteOrder.h"

// Orientation is 1 for the window and -1 for a framebuffer; the flips below depend on it.
GLTargetState g_GLTarget;
GLTargetStack g_GLTargetStack;

namespace {
// GL's origin is bottom-left; on the back buffer game rectangles are flipped against the device
// height.
int32_t FlipY(int32_t y, int32_t h) {
    // With a window 720 high, a rectangle at y 100 and 50 high starts at 720 - 150 = 570 from the
    // bottom. For a framebuffer y passes through unchanged.
    return g_GLTarget.orientation == 1 ? GR_Window_GetHeight() - (y + h) : y;
}
} // namespace

// Also widens or narrows the scissor to the same rectangle, so a different scissor has to be set
// after the viewport, not before.
void Graphics::SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
    GLTargetState& t = g_GLTarget;
    // The record keeps the unflipped game rectangle, so it can be passed back to this method later
    // without being flipped twice.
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
// Keeps the record up to date even when there is no device to bind on. Viewport and scissor are
// left as they are, so a change of target does not fit them to the new size.
void MakeCurrent(int32_t framebuffer, int32_t width, int32_t height, int32_t format, int32_t orientation) {
    GLTargetState& t = g_GLTarget;
    if (g_GraphicsDevice.deviceReady) glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    t.framebuffer = framebuffer;
    t.width = width;
    t.height = height;
    t.format = format;
    t.orientation = orientation;
}

// Reads the attachment count and the window's draw buffer once a context exists to ask.
void SetUpStack() {
    GLTargetStack& stack = g_GLTargetStack;
    // Without a device setUp stays false, so a later push or bind tries again.
    if (stack.setUp || !g_GraphicsDevice.deviceReady) return;
    GLint count = 1;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &count);
    // Clamped to 1..kTargetAttachments, so an index below this count is also a valid index into an
    // entry's colour array.
    stack.attachments = count < 1 ? 1 : (count > kTargetAttachments ? kTargetAttachments : count);
    // The window's draw buffer is only visible while the window's framebuffer is bound.
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    if (bound != 0) glBindFramebuffer(GL_FRAMEBUFFER, 0);
    GLint drawBuffer = GL_BACK;
    glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
    // The caller's framebuffer is bound again, so the query leaves no trace in GL's binding.
    if (bound != 0) glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(bound));
    stack.drawBuffer = drawBuffer;
    stack.setUp = true;
}

// The back buffer draws to the window's buffer; a framebuffer to attachment 0 and every further
// attachment its entry records, in ascending order.
void SetDrawBuffers(const GLTargetEntry* entry) {
    if (!g_GraphicsDevice.deviceReady) return;
    if (entry == nullptr) {
        glDrawBuffer(static_cast<GLenum>(g_GLTargetStack.drawBuffer));
        return;
    }
    GLenum buffers[kTargetAttachments] = {GL_COLOR_ATTACHMENT0};
    GLsizei count = 1;
    // The list has no gaps: with attachments 1 and 3 recorded it becomes attachments 0, 1, 3 and
    // the count is 3.
    for (int i = 1; i < kTargetAttachments; ++i)
        if (entry->colour[i] != -1) buffers[count++] = static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + i);
    glDrawBuffers(count, buffers);
}

// Detaches the entry's colour attachments 1 to 3 from the bound framebuffer and forgets them.
void DetachExtraColours(GLTargetEntry& entry) {
    // Acts on whatever framebuffer is bound, so it has to run while the entry's own framebuffer
    // still is, before MakeCurrent binds another.
    for (int i = 1; i < kTargetAttachments; ++i) {
        if (entry.colour[i] == -1) continue;
        if (g_GraphicsDevice.deviceReady)
            glFramebufferTexture2D(GL_FRAMEBUFFER, static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + i),
                                   GL_TEXTURE_2D, 0, 0);
        entry.colour[i] = -1;
    }
}

// Depth and stencil of the bound framebuffer from source: its depth texture (a depth record), else
// its depth renderbuffer (a colour target's is packed with the stencil), and its stencil
// renderbuffer.
void AttachDepth(const GLTexture* source) {
    const bool depthTexture =
        source != nullptr && (source->flags & GLTEX_HAS_DEPTH) != 0 && source->texture != -1;
    const bool packed = g_GLCapabilities.packedDepthStencil;
    // Cleared first, so that only the depth texture branch below leaves a texture recorded here.
    g_GLTarget.depthTexture = -1;
    if (depthTexture) {
        // A packed texture fills the depth and the stencil point in one call.
        glFramebufferTexture2D(GL_FRAMEBUFFER, packed ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                               GL_TEXTURE_2D, static_cast<GLuint>(source->texture), 0);
        g_GLTarget.depthTexture = source->texture;
    } else if (source != nullptr && source->depthBuffer != -1) {
        const GLenum point = source->framebuffer != -1 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, point, GL_RENDERBUFFER,
                                  static_cast<GLuint>(source->depthBuffer));
    } else {
        // Renderbuffer 0 at the combined point empties both depth and stencil, so nothing from an
        // earlier bind stays attached.
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    }
    // Done last because the combined attachments above also write the stencil point; a stencil
    // buffer of its own then replaces what they put there.
    if (source != nullptr && source->stencilBuffer != -1)
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                  static_cast<GLuint>(source->stencilBuffer));
}
} // namespace

GLTargetEntry* GLFramebuffer_SetTargetHook() {
    return GLFramebuffer_PushTarget();
}

// Reserves the next entry but binds nothing; GLFramebuffer_BindTarget fills it and switches GL
// over. The returned pointer leads into the stack itself, so it must not be freed, and a later
// push can reuse the same slot after a pop. Null means the stack is full.
GLTargetEntry* GLFramebuffer_PushTarget() {
    GLTargetStack& stack = g_GLTargetStack;
    SetUpStack();
    // top is the index of the last entry in use and is negative when the stack is empty, so the
    // highest value it may reach is kTargetStackSize - 1.
    if (stack.top + 1 >= kTargetStackSize) return nullptr;
    GLTargetEntry& entry = stack.entries[++stack.top];
    // Wipes what an earlier, popped target left in the slot.
    entry = GLTargetEntry();
    return &entry;
}

// Index 0 switches the top entry to the colour target's framebuffer; a higher index adds a texture
// to the framebuffer already bound. Index 0 therefore has to come first: binding it again drops
// the extra attachments. The depth argument counts only for index 0.
bool GLFramebuffer_BindTarget(int32_t index, GLTexture* colour, GLTexture* depth) {
    GLTargetStack& stack = g_GLTargetStack;
    // Queued drawing belongs to the target that is still bound, so it goes out before anything
    // changes.
    Graphics::FlushBatch();
    SetUpStack();
    if (index < 0 || index >= stack.attachments || colour == nullptr) return false;
    if (colour->texture == -1 && g_GraphicsDevice.deviceReady) {
        // A surface whose GL side was dropped (a display reset) gets it, and its framebuffer, again.
        GLTexture::ReleaseGPU(colour);
        GLTexture::Upload(colour, false, 0);
        g_TextureStages.disturbed[g_TextureStages.current] = true;
    }
    // With nothing pushed there is no entry to fill: index 0 fails, while a higher index is
    // ignored and reported as done.
    if (stack.top < 0) return index != 0;
    GLTargetEntry& entry = stack.entries[stack.top];
    if (index > 0) {
        // The window's framebuffer 0 takes no attachments, and a record without a GL texture has
        // nothing to attach; both count as done.
        if (g_GLTarget.framebuffer == 0 || colour->texture == -1) return true;
        glFramebufferTexture2D(GL_FRAMEBUFFER, static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + index),
                               GL_TEXTURE_2D, static_cast<GLuint>(colour->texture), 0);
        entry.colour[index] = colour->texture;
        SetDrawBuffers(&entry);
        return true;
    }
    if (colour->framebuffer == -1) return false;
    // The framebuffer of this entry's previous target is still bound here; after MakeCurrent the
    // calls would reach the new one instead.
    DetachExtraColours(entry);
    entry.framebuffer = colour->framebuffer;
    entry.colour[0] = colour->texture;
    entry.format = colour->format;
    entry.width = colour->width;
    entry.height = colour->height;
    MakeCurrent(entry.framebuffer, entry.width, entry.height, entry.format, -1);
    // Without a device the entry and g_GLTarget are still filled in, and only the GL work is left
    // out.
    if (!g_GraphicsDevice.deviceReady) return true;
    SetDrawBuffers(&entry);
    // Without a separate depth source the colour target supplies its own depth and stencil.
    AttachDepth(depth != nullptr ? depth : colour);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // An incomplete framebuffer is only logged: it stays bound and the result is still true.
    if (status != GL_FRAMEBUFFER_COMPLETE) g_MainConsole->Output("Framebuffer error: 0x%x\n", status);
    return true;
}

int32_t GLFramebuffer_GetTargetFormat() {
    const GLTargetStack& stack = g_GLTargetStack;
    return stack.top < 0 ? GLFORMAT_RGBA8 : stack.entries[stack.top].format;
}

// Returns false on an empty stack. Viewport and scissor are not restored, so the caller has to set
// them for the target that becomes current.
bool Graphics::PopRenderTarget() {
    GLTargetStack& stack = g_GLTargetStack;
    if (g_GraphicsDevice.deviceReady) FlushBatch();
    if (stack.top < 0) return false;
    // Must come before the switch below, while the popped framebuffer is still bound, or its extra
    // textures would stay attached to it.
    DetachExtraColours(stack.entries[stack.top]);
    --stack.top;
    if (stack.top >= 0) {
        const GLTargetEntry& below = stack.entries[stack.top];
        MakeCurrent(below.framebuffer, below.width, below.height, below.format, -1);
        // Framebuffer 0 accepts no colour attachment names as draw buffers, so the list is sent
        // only for a real framebuffer.
        if (below.framebuffer != 0) SetDrawBuffers(&below);
    } else {
        MakeCurrent(0, GR_Window_GetWidth(), GR_Window_GetHeight(), GLFORMAT_RGBA8, 1);
        // The window's draw buffer is known only once SetUpStack has asked for it.
        if (stack.setUp) SetDrawBuffers(nullptr);
    }
    return true;
}

void Graphics::ResetTargetSize(int32_t width, int32_t height) {
    g_GLTarget.width = width;
    g_GLTarget.height = height;
}

// Reads from the current target, be it the window or a surface. The caller owns the returned
// buffer and frees it with QX_FREE; its rows are tightly packed, and kind receives the format
// needed to interpret them. On failure the result is null and kind is untouched.
uint8_t* Graphics::ReadBackBufferRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* kind) {
    const GLTargetState& t = g_GLTarget;
    const bool backBuffer = t.orientation == 1;
    const int64_t targetW = backBuffer ? GR_Window_GetWidth() : t.width;
    const int64_t targetH = backBuffer ? GR_Window_GetHeight() : t.height;
    // Summed in 64 bits: x 2147483600 with w 100 would wrap to a negative number in 32 bits and
    // pass the test.
    if (w <= 0 || h <= 0 || x < 0 || y < 0 || int64_t{x} + w > targetW || int64_t{y} + h > targetH) return nullptr;
    int32_t internalFormat = 0, glFormat = 0, type = 0;
    if (!GLTexture_GetFormatTriple(t.format, &internalFormat, &glFormat, &type)) return nullptr;
    const size_t bytesPerPixel = static_cast<size_t>(GLTexture_BytesPerPixel(t.format));
    const size_t rowBytes = static_cast<size_t>(w) * bytesPerPixel;
    const size_t total = rowBytes * static_cast<size_t>(h);
    FlushBatch();
    auto* scratch = static_cast<uint8_t*>(QX_MALLOC(total));
    auto* result = static_cast<uint8_t*>(QX_MALLOC(total));
    // The buffer has no padding between rows. With GL's default alignment of 4, a row of 3
    // one-byte pixels would take 4 bytes and the read would run past the end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, FlipY(y, h), w, h, static_cast<GLenum>(glFormat), static_cast<GLenum>(type), scratch);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The back buffer's rows run from the bottom in GL; a surface's row 0 is already its top row (its
    // projection is flipped). The result's first row is the top one either way.
    for (int32_t row = 0; row < h; ++row) {
        // For h 3 on the back buffer, result rows 0, 1, 2 come from scratch rows 2, 1, 0.
        const int32_t from = backBuffer ? h - 1 - row : row;
        std::memcpy(result + static_cast<size_t>(row) * rowBytes,
                    scratch + static_cast<size_t>(from) * rowBytes, rowBytes);
    }
    QX_FREE(scratch);
    if (kind != nullptr) *kind = t.format;
    return result;
}

namespace {
bool InsideOf(int32_t x, int32_t y, int32_t w, int32_t h, int64_t width, int64_t height) {
    // A rectangle may touch the far edge (x 90, w 10 in a width of 100), but an empty one is
    // refused.
    return w > 0 && h > 0 && x >= 0 && y >= 0 && int64_t{x} + w <= width && int64_t{y} + h <= height;
}

// Pixels of a texture in memory, with who frees them and their size.
struct MemoryPixels {
    const uint8_t* pixels = nullptr;
    uint8_t* decoded = nullptr; // owned (memory manager); null when pixels are the record's own
    int32_t width = 0;
    int32_t height = 0;
};

// The record's CPU pixels, else its encoded data decoded. "RAW " data is read in place, and only
// when it holds the 16-byte header and every pixel the header promises; other data is decoded by
// its own decoder, and anything else is logged.
MemoryPixels PixelsInMemory(const GLTexture* t) {
    MemoryPixels m;
    // The record's own pixels are only borrowed: decoded stays null, so the caller frees nothing.
    if (t->pixels != nullptr) {
        m.pixels = t->pixels;
        m.width = t->width;
        m.height = t->height;
        return m;
    }
    const uint8_t* d = t->data;
    const size_t n = t->dataSize;
    // The format is recognised by the first four bytes, so shorter data gives an empty result.
    if (d == nullptr || n < 4) return m;
    const uint32_t magic = ReadLE32(d);
    int32_t w = 0, h = 0;
    if (magic == 0x20574152u) { // "RAW "
        // The pixels are handed out in place at 4 bytes each, which fits only an RGBA8 record.
        if (t->format != GLFORMAT_RGBA8 || n < 16 || ReadLE32(d + 12) == 1) return m;
        const uint64_t rw = ReadLE32(d + 4), rh = ReadLE32(d + 8);
        // Divides instead of multiplying, since width * height * 4 could overflow even 64 bits.
        // With 400 bytes after the header and width 10, 400 / 4 / 10 = 10 rows fit, so a height of
        // 11 is refused. A width of 0 divides by 1 instead.
        if (rw > 0x7FFFFFFF || rh > 0x7FFFFFFF || (n - 16) / 4 / (rw == 0 ? 1 : rw) < rh) return m;
        m.pixels = d + 16;
        m.width = int32_t(rw);
        m.height = int32_t(rh);
        return m;
    }
    // The word is read little-endian, so the file bytes 89 50 4E 47 compare as 0x474E5089. JPEG is
    // matched on its first three bytes only, because the fourth varies between files.
    if (magic == 0x474E5089u) { // PNG
        m.decoded = DecodePNG_Owned(d, n, &w, &h, 0);
    } else if (magic == 0x38464947u) { // "GIF8"
        m.decoded = ReadGIF(d, n, &w, &h, false, true);
    } else if (magic == 0x716F6966u || magic == 0x716F7A32u) { // the runner's own format
        m.decoded = DecodeQOIF(d, n, &w, &h, false);
    } else if ((magic & 0xFFFFFF) == 0xFFD8FF) { // JPEG
        m.decoded = DecodeJPEG_NoRaise(d, n, &w, &h);
    } else {
        g_MainConsole->Output("FAILED\n");
        return m;
    }
    // A buffer that comes with an unusable size is freed here, so a decoded buffer that leaves
    // this function always has pixels and a positive size with it.
    if (m.decoded == nullptr || w <= 0 || h <= 0) {
        if (m.decoded != nullptr) QX_FREE(m.decoded);
        m.decoded = nullptr;
        return m;
    }
    m.pixels = m.decoded;
    m.width = w;
    m.height = h;
    return m;
}

// Checks no bounds, so the rectangle must already be known to lie inside the source. In a source
// 10 wide with 4 bytes per pixel, the copy of x 2, y 3 starts at byte (3 * 10 + 2) * 4 = 128. The
// caller owns the result.
uint8_t* CopyRect(const uint8_t* source, int32_t sourceWidth, int32_t x, int32_t y, int32_t w, int32_t h,
                  size_t bytesPerPixel) {
    const size_t rowBytes = size_t(w) * bytesPerPixel;
    auto* result = static_cast<uint8_t*>(QX_MALLOC(rowBytes * size_t(h)));
    for (int32_t row = 0; row < h; ++row)
        std::memcpy(result + size_t(row) * rowBytes,
                    source + (size_t(y + row) * size_t(sourceWidth) + size_t(x)) * bytesPerPixel, rowBytes);
    return result;
}

// Reads (x, y, w, h) of the bound framebuffer's read buffer in the kind's format into a new buffer.
uint8_t* ReadBound(int32_t format, int32_t x, int32_t y, int32_t w, int32_t h) {
    // An unknown format returns null before anything is allocated. Rows come back in GL's order
    // without a flip, and the caller must have checked the rectangle and owns the buffer.
    int32_t internalFormat = 0, glFormat = 0, type = 0;
    if (!GLTexture_GetFormatTriple(format, &internalFormat, &glFormat, &type)) return nullptr;
    const size_t total = size_t(w) * size_t(h) * size_t(GLTexture_BytesPerPixel(format));
    auto* result = static_cast<uint8_t*>(QX_MALLOC(total));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, w, h, static_cast<GLenum>(glFormat), static_cast<GLenum>(type), result);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return result;
}

// The object attached at one point of the bound framebuffer, to be attached there again.
struct Attachment {
    GLenum point;
    // GL_NONE with name 0 stands for an empty point, and Reattach empties the point again from it.
    GLint type = GL_NONE;
    GLint name = 0;
};

Attachment AttachmentAt(GLenum point) {
    Attachment a{point};
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, point, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                          &a.type);
    if (a.type != GL_NONE)
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, point, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                              &a.name);
    return a;
}

void Reattach(const Attachment& a) {
    // A texture goes back as a 2D texture at level 0. An empty point takes the other branch, where
    // renderbuffer 0 detaches whatever was put there meanwhile.
    if (a.type == GL_TEXTURE)
        glFramebufferTexture2D(GL_FRAMEBUFFER, a.point, GL_TEXTURE_2D, static_cast<GLuint>(a.name), 0);
    else
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, a.point, GL_RENDERBUFFER,
                                  a.type == GL_RENDERBUFFER ? static_cast<GLuint>(a.name) : 0);
}
} // namespace

// Tries the pixels in memory first when the texture is no surface and either has no GL texture or
// the global texture scale is not 1; otherwise, or when memory gives nothing, it reads the GL
// texture through a scratch framebuffer. The caller frees the result with QX_FREE.
uint8_t* Graphics::ReadTextureRect(GLTexture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (t == nullptr || !InsideOf(x, y, w, h, t->width, t->height)) return nullptr;
    const size_t bytesPerPixel = size_t(GLTexture_BytesPerPixel(t->format));
    if (t->framebuffer == -1 && (Image_GetTextureGlobalScale() != 1 || t->texture == -1)) {
        MemoryPixels m = PixelsInMemory(t);
        uint8_t* result = nullptr;
        // Tested again because the picture in memory can differ in size from the record that
        // passed the first test.
        if (m.pixels != nullptr && InsideOf(x, y, w, h, m.width, m.height))
            result = CopyRect(m.pixels, m.width, x, y, w, h, bytesPerPixel);
        // The rectangle has been copied out by now; m.pixels points into this buffer and must not
        // be used afterwards.
        if (m.decoded != nullptr) QX_FREE(m.decoded);
        if (result != nullptr) return result;
    }
    if (t->texture == -1 || !g_GraphicsDevice.deviceReady) return nullptr;
    FlushBatch();
    glFlush();
    GLuint scratch = 0;
    glGenFramebuffers(1, &scratch);
    glBindFramebuffer(GL_FRAMEBUFFER, scratch);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, static_cast<GLuint>(t->texture), 0);
    glFlush();
    uint8_t* result = nullptr;
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
        result = ReadBound(t->format, x, y, w, h);
    glDeleteFramebuffers(1, &scratch);
    // Deleting the bound scratch framebuffer drops GL back to framebuffer 0, so the current target
    // has to be bound again even though g_GLTarget never changed.
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(g_GLTarget.framebuffer));
    return result;
}

// Reads through the surface's own framebuffer and then binds the current target again. No rows are
// swapped, since a surface's row 0 is its top row. The caller owns the result.
uint8_t* Graphics::ReadSurfaceRect(GLTexture* s, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (s == nullptr || s->framebuffer == -1 || !g_GraphicsDevice.deviceReady ||
        !InsideOf(x, y, w, h, s->width, s->height))
        return nullptr;
    FlushBatch();
    glFlush();
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(s->framebuffer));
    glFlush();
    uint8_t* result = ReadBound(s->format, x, y, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(g_GLTarget.framebuffer));
    return result;
}

// Returns width * height depths in the range -1..1, which the caller frees with QX_FREE, or null
// on failure. The texture is attached for a moment to the current framebuffer, whose own depth and
// stencil are remembered and put back.
float* GLTexture_ReadPixels(GLTexture* t) {
    const GLCapabilities& caps = g_GLCapabilities;
    if (t == nullptr || !(caps.depthTexture || caps.packedDepthStencil) || t->texture == -1 ||
        (t->flags & GLTEX_HAS_DEPTH) == 0 || t->width <= 0 || t->height <= 0 || !g_GraphicsDevice.deviceReady)
        return nullptr;
    Graphics::FlushBatch();
    glFlush();
    // The back buffer takes no texture: a scratch framebuffer holds the depth alone there.
    GLuint scratch = 0;
    if (g_GLTarget.framebuffer == 0) {
        glGenFramebuffers(1, &scratch);
        glBindFramebuffer(GL_FRAMEBUFFER, scratch);
        // A framebuffer with depth alone has no colour buffer to draw to or read from, and older
        // GL versions call it incomplete unless both are set to none.
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
    }
    const Attachment depth = AttachmentAt(GL_DEPTH_ATTACHMENT);
    const Attachment stencil = AttachmentAt(GL_STENCIL_ATTACHMENT);
    // The old stencil is removed because drivers may reject a framebuffer whose depth and stencil
    // come from different images.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D,
                           static_cast<GLuint>(t->texture), 0);
    float* result = nullptr;
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        g_MainConsole->Output("OpenGL Framebuffer Error: 0x%x\n", status);
    } else {
        // Empties the queue of earlier errors, so that the check after glReadPixels does not blame
        // the read for them.
        while (glGetError() != GL_NO_ERROR) {
        }
        const size_t count = size_t(t->width) * size_t(t->height);
        result = static_cast<float*>(QX_MALLOC(count * sizeof(float)));
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, t->width, t->height, GL_DEPTH_COMPONENT, GL_FLOAT, result);
        const GLenum error = glGetError();
        if (error != GL_NO_ERROR) {
            g_MainConsole->Output("OpenGL Error Check: glReadPixels: 0x%04X\n", error);
            QX_FREE(result);
            result = nullptr;
        } else {
            // GL delivers depth as 0..1; 0.75 becomes 0.5 here. GLTexture_WriteAll applies the
            // inverse.
            for (size_t i = 0; i < count; ++i) result[i] = result[i] * 2.0f - 1.0f;
        }
    }
    if (scratch != 0) {
        // The scratch framebuffer is made only when framebuffer 0 was current, so 0 is the right
        // one to return to.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &scratch);
    } else {
        // A packed attachment reads back at both points; the depth point alone would leave the
        // stencil point empty.
        Reattach(depth);
        Reattach(stencil);
    }
    return result;
}

// Writes a tightly packed block of w by h pixels in the texture's own format, with its corner at
// (x, y). Parts outside the texture are cut off; a block wholly outside returns false.
bool GLTexture_WriteRegion(const void* pixels, GLTexture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (pixels == nullptr || t == nullptr || t->texture == -1 || w <= 0 || h <= 0 ||
        !g_GraphicsDevice.deviceReady)
        return false;
    Graphics::FlushBatch();
    // The part of the block inside the texture, in 64 bits so that no far edge overflows.
    const int64_t left = x < 0 ? -int64_t{x} : 0, top = y < 0 ? -int64_t{y} : 0;
    // left, top, right and bottom count within the block. In a texture 100 wide, x -10 with w 30
    // keeps columns 10 to 29, written from texture column 0; x 90 with w 30 keeps columns 0 to 9.
    const int64_t right = std::min<int64_t>(w, int64_t{t->width} - x);
    const int64_t bottom = std::min<int64_t>(h, int64_t{t->height} - y);
    if (left >= right || top >= bottom) return false;
    int32_t internalFormat = 0, glFormat = 0, type = 0;
    if (!GLTexture_GetFormatTriple(t->format, &internalFormat, &glFormat, &type)) return false;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(t->texture));
    // The bind above replaced what the current stage held and is not undone, so the stage is
    // marked.
    g_TextureStages.disturbed[g_TextureStages.current] = true;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const auto* source = static_cast<const uint8_t*>(pixels);
    if (left == 0 && top == 0 && right == w && bottom == h) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, static_cast<GLenum>(glFormat),
                        static_cast<GLenum>(type), source);
    } else {
        const size_t bytesPerPixel = size_t(GLTexture_BytesPerPixel(t->format));
        // A cut block goes up row by row, because its source rows are still w pixels long. With w
        // 30, left 10 and 4 bytes per pixel, row 2 starts at byte (2 * 30 + 10) * 4 = 280.
        for (int64_t row = top; row < bottom; ++row)
            glTexSubImage2D(GL_TEXTURE_2D, 0, GLint(x + left), GLint(y + row), GLsizei(right - left), 1,
                            static_cast<GLenum>(glFormat), static_cast<GLenum>(type),
                            source + (size_t(row) * size_t(w) + size_t(left)) * bytesPerPixel);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return true;
}

// Writes from the texture's top-left texel (0, 0), with source rows rowBytes apart. What exceeds
// the texture's size is cropped at the right and at the last rows.
bool GLTexture_WriteRows(const void* pixels, int32_t rowBytes, GLTexture* t, int32_t w, int32_t h) {
    if (pixels == nullptr || t == nullptr || t->texture == -1 || w <= 0 || h <= 0 ||
        !g_GraphicsDevice.deviceReady)
        return false;
    const int32_t bytesPerPixel = GLTexture_BytesPerPixel(t->format);
    // A stride shorter than one row of pixels would make rows overlap and the last one read past
    // the data.
    if (int64_t{rowBytes} < int64_t{w} * bytesPerPixel) return false;
    int32_t internalFormat = 0, glFormat = 0, type = 0;
    if (!GLTexture_GetFormatTriple(t->format, &internalFormat, &glFormat, &type)) return false;
    Graphics::FlushBatch();
    const int32_t width = std::min(w, t->width), height = std::min(h, t->height);
    if (width <= 0 || height <= 0) return false;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(t->texture));
    g_TextureStages.disturbed[g_TextureStages.current] = true;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const auto* source = static_cast<const uint8_t*>(pixels);
    // GL takes the row length in whole pixels: at 4 bytes per pixel, 1024 bytes are 256 pixels,
    // but 1030 bytes leave a remainder and need the row-by-row path.
    if (rowBytes % bytesPerPixel == 0) {
        // Rows longer than the picture are skipped over by GL itself, so the picture is not skewed.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, rowBytes / bytesPerPixel);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, static_cast<GLenum>(glFormat),
                        static_cast<GLenum>(type), source);
        // Row length is global GL state; left set, it would skew later uploads of other widths.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    } else {
        for (int32_t row = 0; row < height; ++row)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, width, 1, static_cast<GLenum>(glFormat),
                            static_cast<GLenum>(type), source + size_t(row) * size_t(rowBytes));
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return true;
}

// Takes width * height depths in the range -1..1, as GLTexture_ReadPixels returns them, and
// replaces the whole texture. Unlike the other writers it restores the previous texture binding.
bool GLTexture_WriteAll(const float* depths, GLTexture* t) {
    if (depths == nullptr || t == nullptr || t->texture == -1 || t->width <= 0 || t->height <= 0 ||
        !g_GraphicsDevice.deviceReady)
        return false;
    Graphics::FlushBatch();
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(t->texture));
    g_TextureStages.disturbed[g_TextureStages.current] = true;
    const size_t count = size_t(t->width) * size_t(t->height);
    auto* mapped = static_cast<float*>(QX_MALLOC(count * sizeof(float)));
    // Maps -1..1 to GL's 0..1, so 0.5 becomes 0.75. A separate buffer is used because the caller's
    // depths are const.
    for (size_t i = 0; i < count; ++i) mapped[i] = depths[i] * 0.5f + 0.5f;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t->width, t->height, GL_DEPTH_COMPONENT, GL_FLOAT, mapped);
    QX_FREE(mapped);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return true;
}

// Draws the part of t as a quad on s rather than copying texels, so the current render state
// applies to it. The matrices, sprite culling, orientation, viewport and scissor are saved first
// and put back at the end.
void Graphics::CopyTextureToSurface(GLTexture* s, int32_t x, int32_t y, GLTexture* t, int32_t sx, int32_t sy,
                                    int32_t w, int32_t h) {
    if (s == nullptr || t == nullptr || s->framebuffer == -1 || t->width <= 0 || t->height <= 0 ||
        !g_GraphicsDevice.deviceReady)
        return;
    FlushBatch();
    float world[16], view[16], projection[16];
    GetMatrix(MATRIX_WORLD, world);
    GetMatrix(MATRIX_VIEW, view);
    GetMatrix(MATRIX_PROJECTION, projection);
    GLTargetState& target = g_GLTarget;
    const int32_t orientation = target.orientation;
    const bool spriteCull = g_SpriteCullEnabled;
    int32_t viewport[4], scissor[4];
    // Local copies are needed because the SetViewport call at the end overwrites the scissor
    // record too.
    std::memcpy(viewport, target.viewport, sizeof viewport);
    std::memcpy(scissor, target.scissor, sizeof scissor);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(s->framebuffer));
    target.orientation = -1;
    GR_D3D_Set2DView(0.0f, 0.0f, float(s->width), float(s->height), 0.0f);
    // Set directly in GL rather than through SetViewport, which would overwrite the recorded
    // rectangles.
    glViewport(0, 0, s->width, s->height);
    glScissor(0, 0, s->width, s->height);
    const float tw = float(t->width), th = float(t->height);
    const float x0 = float(x), y0 = float(y), x1 = float(int64_t{x} + w), y1 = float(int64_t{y} + h);
    // Texture coordinates are fractions of the texture: sx 16 and w 32 in a width of 64 run from
    // 0.25 to 0.75. Without the hook nothing is drawn, but the state is still restored.
    if (g_DeviceResourceCalls.addQuad != nullptr)
        g_DeviceResourceCalls.addQuad(t, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, x0, y0, x1, y0, x1, y1,
                                      x0, y1, float(sx) / tw, float(sy) / th, float(int64_t{sx} + w) / tw,
                                      float(int64_t{sy} + h) / th);
    // The quad has to be drawn while the surface and its view are still set, or it would land on
    // the game's target.
    FlushBatch();
    SetMatrices(world, view, projection);
    g_SpriteCullEnabled = spriteCull;
    // Restored before SetViewport and SetScissor, whose flip depends on it.
    target.orientation = orientation;
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target.framebuffer));
    SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    // Comes after SetViewport, which has just reset the scissor to the viewport's rectangle.
    SetScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
}

bool GLTexture_IsFormatSupported(int32_t format) {
    const GLCapabilities& c = g_GLCapabilities;
    // Formats 9 and 10 need two capabilities at once, and 6 and 11 need none. A number without a
    // case counts as unsupported, so a new format has to be added here.
    switch (format) {
    case 6:
    case 11:
        return true;
    case 9:
        return c.halfFloat4 && c.halfFloat12;
    case 10:
        return c.float4 && c.float12;
    case 12:
    case 13:
        return c.norm8x12;
    case 14:
        return c.halfFloat4;
    case 15:
        return c.float4;
    default:
        return false;
    }
}
