// Sprite drawing, the hottest drawing path.
//
// BM_SpriteDraw_*: nanoseconds per CSprite::Draw of a 16 x 16 bitmap sprite (unrotated, rotated, and
// culled off screen) through the runtime's batcher, with a null draw seam: the batch is filled and
// flushed, nothing reaches OpenGL. Native textures are bare records.
//
// BM_SpritesPerFrameAt60fps: on a real GL context, how many 16 x 16 sprites a frame can hold at 60
// frames a second through CSprite::Draw (unrotated and rotated) beside a minimal hand-written GL 2.1
// batcher (one client array filled a frame, one glDrawArrays) with the same program and texture.
// Counts are searched by doubling, then halving the step, timing 10 swapped and finished frames at
// swap interval 0; reported as counters with the ratios (sprites / hand-written). Needs an X display
// (run it under xvfb-run); without one the benchmark is skipped with the reason.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/DefaultPrograms.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"

#include <GL/glx.h>

namespace {

constexpr int kSide = 256;
constexpr int kFramesTimed = 10;
constexpr double kFrameBudgetMs = 1000.0 / 60.0;

struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// A texture-page entry covering a whole 16 x 16 texture.
struct PageEntry {
    uint8_t bytes[22];
    explicit PageEntry(int16_t texture) {
        const int16_t f[11] = {0, 0, 16, 16, 0, 0, 16, 16, 16, 16, texture};
        for (int i = 0; i < 11; ++i) {
            bytes[2 * i] = uint8_t(uint16_t(f[i]) & 0xFF);
            bytes[2 * i + 1] = uint8_t(uint16_t(f[i]) >> 8);
        }
    }
};

// A one-frame 16 x 16 sprite in the table showing the entry.
CSprite* MakeSprite(PageEntry* entry) {
    CSprite* s = Sprite_Get(Sprite_AddEmpty());
    s->m_width = 16;
    s->m_height = 16;
    s->m_xOrigin = 8;
    s->m_yOrigin = 8;
    s->m_frameCount = 1;
    s->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(sizeof(uint8_t*)));
    s->m_ppFrames[0] = entry->bytes;
    s->ComputeRadius();
    return s;
}

void NullDraw(int32_t, int32_t, int32_t, const void*, int32_t) {}

// The view of a kSide x kSide room for the culling test: left, right, top, bottom, near, far.
void SetRoomFrustum() {
    const float planes[6][4] = {{1, 0, 0, 0},      {-1, 0, 0, kSide}, {0, 1, 0, 0},
                                {0, -1, 0, kSide}, {0, 0, 1, 1e6f},   {0, 0, -1, 1e6f}};
    memcpy(g_FrustumPlanes, planes, sizeof planes);
    g_GraphicsDevice.frustumDirty = false;
    float* world = g_GraphicsDevice.matrices[MATRIX_WORLD];
    memset(world, 0, 16 * sizeof(float));
    world[0] = world[5] = world[10] = world[15] = 1.0f;
}

void SpriteDrawLoop(benchmark::State& state, float angle, float x) {
    GR_Texture_ClearTable();
    GR_Draw_ResetState();
    g_BatchCalls = BatchCalls{NullDraw};
    auto* native = new GLTexture();
    PageEntry entry(int16_t(GR_Texture_WrapNative(native, 16, 16)));
    CSprite* sprite = MakeSprite(&entry);
    SetRoomFrustum();
    const bool savedCull = g_SpriteCullEnabled;
    g_SpriteCullEnabled = true;
    int64_t n = 0;
    for (auto _ : state) {
        sprite->Draw(0xFFFFFF, 0.0f, x + float(n & 63), 100.0f, 1.0f, 1.0f, angle, 1.0f);
        ++n;
    }
    Graphics::FlushBatch();
    state.SetItemsProcessed(n);
    g_SpriteCullEnabled = savedCull;
    Sprite_ResetTable();
    Batch_ResetCalls();
    GR_Texture_FreeAll();
}

void BM_SpriteDraw_Unrotated(benchmark::State& state) {
    SpriteDrawLoop(state, 0.0f, 40.0f);
}
BENCHMARK(BM_SpriteDraw_Unrotated);

void BM_SpriteDraw_Rotated(benchmark::State& state) {
    SpriteDrawLoop(state, 30.0f, 40.0f);
}
BENCHMARK(BM_SpriteDraw_Rotated);

void BM_SpriteDraw_Culled(benchmark::State& state) {
    SpriteDrawLoop(state, 0.0f, -1000.0f);
}
BENCHMARK(BM_SpriteDraw_Culled);

// A double-buffered GLX window of kSide x kSide, current while it lives.
class GLWindow {
public:
    GLWindow() {
        m_display = XOpenDisplay(nullptr);
        if (m_display == nullptr) return;
        int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8,   GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE,
                            8,        GLX_DEPTH_SIZE,   16,           None};
        XVisualInfo* visual = glXChooseVisual(m_display, DefaultScreen(m_display), attributes);
        if (visual == nullptr) return;
        Window root = RootWindow(m_display, visual->screen);
        XSetWindowAttributes wa{};
        wa.colormap = XCreateColormap(m_display, root, visual->visual, AllocNone);
        m_window = XCreateWindow(m_display, root, 0, 0, kSide, kSide, 0, visual->depth, InputOutput,
                                 visual->visual, CWColormap, &wa);
        XMapWindow(m_display, m_window);
        m_context = glXCreateContext(m_display, visual, nullptr, True);
        XFree(visual);
        if (m_context == nullptr || !glXMakeCurrent(m_display, m_window, m_context)) return;
        using SwapExt = void (*)(Display*, GLXDrawable, int);
        using SwapMesa = int (*)(unsigned);
        if (auto ext = reinterpret_cast<SwapExt>(
                glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT"))))
            ext(m_display, m_window, 0);
        else if (auto mesa = reinterpret_cast<SwapMesa>(
                     glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA"))))
            mesa(0);
        m_ready = true;
    }
    ~GLWindow() {
        if (m_display == nullptr) return;
        glXMakeCurrent(m_display, None, nullptr);
        if (m_context != nullptr) glXDestroyContext(m_display, m_context);
        if (m_window != 0) XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    GLWindow(const GLWindow&) = delete;
    GLWindow& operator=(const GLWindow&) = delete;

    bool Ready() const { return m_ready; }
    void Swap() { glXSwapBuffers(m_display, m_window); }

private:
    Display* m_display = nullptr;
    Window m_window = 0;
    GLXContext m_context = nullptr;
    bool m_ready = false;
};

float PositionX(int i) {
    return float(8 + (i * 17) % (kSide - 16));
}
float PositionY(int i) {
    return float(8 + (i * 13) % (kSide - 16));
}

void WriteQuad(Vertex* v, int i) {
    const float x = PositionX(i) - 8, y = PositionY(i) - 8;
    const Vertex a{0, 0, 0xFFFFFFFFu, x, y, 0}, b{1, 0, 0xFFFFFFFFu, x + 16, y, 0},
        c{1, 1, 0xFFFFFFFFu, x + 16, y + 16, 0}, d{0, 1, 0xFFFFFFFFu, x, y + 16, 0};
    v[0] = a;
    v[1] = b;
    v[2] = c;
    v[3] = c;
    v[4] = d;
    v[5] = a;
}

// Milliseconds a frame of n sprites takes, swapped and finished.
double FrameMs(GLWindow& window, const std::function<void(int)>& draw, int n) {
    for (int f = 0; f < 2; ++f) {
        draw(n);
        window.Swap();
    }
    glFinish();
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < kFramesTimed; ++f) {
        glClear(GL_COLOR_BUFFER_BIT);
        draw(n);
        window.Swap();
        glFinish();
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    return took.count() / kFramesTimed;
}

// The most sprites a frame within the 60 fps budget.
int MostSprites(GLWindow& window, const std::function<void(int)>& draw) {
    int fits = 0, n = 256;
    while (n <= (1 << 21) && FrameMs(window, draw, n) <= kFrameBudgetMs) {
        fits = n;
        n *= 2;
    }
    for (int step = (n - fits) / 2; step >= 64; step /= 2)
        if (FrameMs(window, draw, fits + step) <= kFrameBudgetMs) fits += step;
    return fits;
}

void BM_SpritesPerFrameAt60fps(benchmark::State& state) {
    GLWindow window;
    if (!window.Ready()) {
        state.SkipWithError("needs an X display with GLX (run under xvfb-run)");
        for (auto _ : state) {
        }
        return;
    }
    if (!Graphics::InitDevice(nullptr, kSide, kSide, 0)) {
        state.SkipWithError("the device did not start");
        for (auto _ : state) {
        }
        return;
    }
    glViewport(0, 0, kSide, kSide);
    glDisable(GL_SCISSOR_TEST);
    GR_D3D_SetViewArea(0, 0, kSide, kSide, 0);
    g_SpriteCullEnabled = true;
    std::vector<uint32_t> texels(16 * 16, 0xFF40C0FFu);
    GLTextureInfo info;
    GLTexture* texture = Graphics::CreateTextureFromPixels(
        texels.data(), static_cast<uint32_t>(texels.size() * 4), 16, 16, &info, GLFORMAT_RGBA8, 0);
    PageEntry entry(int16_t(GR_Texture_WrapNative(texture, 16, 16)));
    CSprite* sprite = MakeSprite(&entry);

    float angle = 0.0f;
    auto sprites = [&](int n) {
        for (int i = 0; i < n; ++i)
            sprite->Draw(0xFFFFFF, 0.0f, PositionX(i), PositionY(i), 1.0f, 1.0f, angle, 1.0f);
        Graphics::FlushBatch();
    };
    // One frame through the runtime first: the program then holds the matrices, and the texture
    // is uploaded, for the hand-written batcher to use as they are.
    sprites(1);
    const ShaderProgram* program = ShaderManager_GetProgram(g_DefaultPrograms.textured[0]);
    std::vector<Vertex> array;
    auto handWritten = [&](int n) {
        array.resize(static_cast<size_t>(n) * 6);
        for (int i = 0; i < n; ++i) WriteQuad(&array[static_cast<size_t>(i) * 6], i);
        glUseProgram(program->program);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture->texture));
        const auto* base = reinterpret_cast<const uint8_t*>(array.data());
        const GLuint uv = static_cast<GLuint>(program->attribTexCoord),
                     colour = static_cast<GLuint>(program->attribColour),
                     position = static_cast<GLuint>(program->attribPosition);
        glEnableVertexAttribArray(uv);
        glEnableVertexAttribArray(colour);
        glEnableVertexAttribArray(position);
        glVertexAttribPointer(uv, 2, GL_FLOAT, GL_FALSE, 24, base);
        glVertexAttribPointer(colour, 4, GL_UNSIGNED_BYTE, GL_TRUE, 24, base + 8);
        glVertexAttribPointer(position, 3, GL_FLOAT, GL_FALSE, 24, base + 12);
        glDrawArrays(GL_TRIANGLES, 0, n * 6);
        glDisableVertexAttribArray(uv);
        glDisableVertexAttribArray(colour);
        glDisableVertexAttribArray(position);
    };

    int peer = 0, unrotated = 0, rotated = 0;
    for (auto _ : state) {
        peer = MostSprites(window, handWritten);
        angle = 0.0f;
        unrotated = MostSprites(window, sprites);
        angle = 30.0f;
        rotated = MostSprites(window, sprites);
    }
    state.counters["hand_written_quads"] = peer;
    state.counters["sprites_unrotated"] = unrotated;
    state.counters["sprites_rotated"] = rotated;
    state.counters["ratio_unrotated"] = peer > 0 ? static_cast<double>(unrotated) / peer : 0.0;
    state.counters["ratio_rotated"] = peer > 0 ? static_cast<double>(rotated) / peer : 0.0;
    Sprite_ResetTable();
    Batch_Reset();
    GR_Texture_ClearTable();
    GLTexture::Free(texture);
    Graphics_Shutdown();
}
BENCHMARK(BM_SpritesPerFrameAt60fps)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
