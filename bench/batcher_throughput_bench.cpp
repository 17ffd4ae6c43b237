// How many 16 x 16 textured quads a frame can hold at 60 frames a second, on a real GL context: the
// runtime's batcher (AllocVertices per quad, one FlushBatch a frame) beside a minimal hand-written
// GL 2.1 batcher (one client array filled a frame, one glDrawArrays for the one texture run) that
// draws with the same program object and the same texture. Each count is searched by doubling, then
// halving the step, timing 10 swapped and finished frames at swap interval 0. Reported as counters:
// both counts and their ratio (batcher / hand-written). Needs an X display (run it under xvfb-run);
// without one the benchmark is skipped with the reason.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "Files/Graphics_API/CommonOpenGL/DefaultPrograms.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"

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

// A double-buffered GLX window of kSide x kSide, current while it lives.
class GLWindow {
public:
    GLWindow() {
        m_display = XOpenDisplay(nullptr);
        if (m_display == nullptr) return;
        int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                            GLX_DEPTH_SIZE, 16, None};
        XVisualInfo* visual = glXChooseVisual(m_display, DefaultScreen(m_display), attributes);
        if (visual == nullptr) return;
        Window root = RootWindow(m_display, visual->screen);
        XSetWindowAttributes wa{};
        wa.colormap = XCreateColormap(m_display, root, visual->visual, AllocNone);
        m_window = XCreateWindow(m_display, root, 0, 0, kSide, kSide, 0, visual->depth, InputOutput, visual->visual,
                                 CWColormap, &wa);
        XMapWindow(m_display, m_window);
        m_context = glXCreateContext(m_display, visual, nullptr, True);
        XFree(visual);
        if (m_context == nullptr || !glXMakeCurrent(m_display, m_window, m_context)) return;
        using SwapExt = void (*)(Display*, GLXDrawable, int);
        using SwapMesa = int (*)(unsigned);
        if (auto ext = reinterpret_cast<SwapExt>(glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT"))))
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

void WriteQuad(Vertex* v, int i) {
    const float x = static_cast<float>((i * 17) % (kSide - 16)), y = static_cast<float>((i * 13) % (kSide - 16));
    const Vertex a{0, 0, 0xFFFFFFFFu, x, y, 0}, b{1, 0, 0xFFFFFFFFu, x + 16, y, 0}, c{1, 1, 0xFFFFFFFFu, x + 16, y + 16, 0},
                 d{0, 1, 0xFFFFFFFFu, x, y + 16, 0};
    v[0] = a;
    v[1] = b;
    v[2] = c;
    v[3] = c;
    v[4] = d;
    v[5] = a;
}

// Milliseconds a frame of n quads takes, swapped and finished.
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

// The most quads a frame within the 60 fps budget.
int MostQuads(GLWindow& window, const std::function<void(int)>& draw) {
    int fits = 0, n = 256;
    while (n <= (1 << 21) && FrameMs(window, draw, n) <= kFrameBudgetMs) {
        fits = n;
        n *= 2;
    }
    for (int step = (n - fits) / 2; step >= 64; step /= 2)
        if (FrameMs(window, draw, fits + step) <= kFrameBudgetMs) fits += step;
    return fits;
}

void BM_QuadsPerFrameAt60fps(benchmark::State& state) {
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
    std::vector<uint32_t> texels(16 * 16, 0xFF40C0FFu);
    GLTextureInfo info;
    GLTexture* texture = Graphics::CreateTextureFromPixels(texels.data(), static_cast<uint32_t>(texels.size() * 4), 16,
                                                           16, &info, GLFORMAT_RGBA8, 0);

    auto batcher = [&](int n) {
        for (int i = 0; i < n; ++i)
            if (auto* v = static_cast<Vertex*>(Graphics::AllocVertices(PRIM_TRIANGLELIST, texture, 24, 6))) WriteQuad(v, i);
        Graphics::FlushBatch();
    };
    // One frame through the runtime first: the program then holds the matrices, and the texture
    // is uploaded, for the hand-written batcher to use as they are.
    batcher(1);
    const ShaderProgram* program = ShaderManager_GetProgram(g_DefaultPrograms.textured[0]);
    std::vector<Vertex> array;
    auto handWritten = [&](int n) {
        array.resize(static_cast<size_t>(n) * 6);
        for (int i = 0; i < n; ++i) WriteQuad(&array[static_cast<size_t>(i) * 6], i);
        glUseProgram(program->program);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture->texture));
        const auto* base = reinterpret_cast<const uint8_t*>(array.data());
        const GLuint uv = static_cast<GLuint>(program->attribTexCoord), colour = static_cast<GLuint>(program->attribColour),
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

    int peer = 0, ours = 0;
    for (auto _ : state) {
        peer = MostQuads(window, handWritten);
        ours = MostQuads(window, batcher);
    }
    state.counters["hand_written_quads"] = peer;
    state.counters["batcher_quads"] = ours;
    state.counters["ratio"] = peer > 0 ? static_cast<double>(ours) / peer : 0.0;
    GLTexture::Free(texture);
    Batch_Reset();
    Graphics_Shutdown();
}
BENCHMARK(BM_QuadsPerFrameAt60fps)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
