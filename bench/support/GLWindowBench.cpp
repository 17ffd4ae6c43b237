/*
 * Finds by timed search how many textured quads a window can draw in a sixtieth of a second, and
 * compares drawing routines by that number. Start needs a Window whose constructor got as far as a
 * current context, since the device is initialised on it. CompareWithPeer then sets the world
 * matrix and runs MostQuads for the peer and each contender; MostQuads picks quad counts and
 * FrameMs times them. The draw callbacks share one GL context, so state left behind by one is met
 * by the next.
 */
#include "support/GLWindowBench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"

namespace glbench {

namespace {

constexpr int kFramesTimed = 10;
constexpr double kFrameBudgetMs = 1000.0 / 60.0;

// Takes the values by copy, so sorting leaves the caller's list in round order. An even count
// averages the middle two: {4, 1, 3, 2} gives 2.5. An empty list gives 0.
double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

} // namespace

// The remainder is 0 to 239, so a quad's right edge is at most 255 and stays inside the window.
// Quad 15 starts at 255 % 240 = 15. With the step of 13 in QuadTop, positions repeat after 240
// quads, so larger frames overdraw the same places.
float QuadLeft(int i) {
    return static_cast<float>((i * 17) % (kSide - 16));
}

float QuadTop(int i) {
    return static_cast<float>((i * 13) % (kSide - 16));
}

void WriteQuad(Vertex* v, int i) {
    const float x = QuadLeft(i), y = QuadTop(i);
    const Vertex a{0, 0, 0xFFFFFFFFu, x, y, 0}, b{1, 0, 0xFFFFFFFFu, x + 16, y, 0},
        c{1, 1, 0xFFFFFFFFu, x + 16, y + 16, 0}, d{0, 1, 0xFFFFFFFFu, x, y + 16, 0};
    v[0] = a;
    v[1] = b;
    v[2] = c;
    v[3] = c;
    v[4] = d;
    v[5] = a;
}

// Each early return leaves m_ready false and keeps what was already made for the destructor to
// release.
Window::Window() {
    m_display = XOpenDisplay(nullptr);
    if (m_display == nullptr) return;
    int attributes[] = {GLX_RGBA,      GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8,  GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE,
                        8,             GLX_DEPTH_SIZE,   16,           None};
    XVisualInfo* visual = glXChooseVisual(m_display, DefaultScreen(m_display), attributes);
    if (visual == nullptr) return;
    ::Window root = RootWindow(m_display, visual->screen);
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
    // With a swap interval above 0 a swap could wait for the display's refresh, and FrameMs would
    // measure that wait instead of the drawing.
    if (auto ext = reinterpret_cast<SwapExt>(
            glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT"))))
        ext(m_display, m_window, 0);
    else if (auto mesa = reinterpret_cast<SwapMesa>(
                 glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA"))))
        mesa(0);
    m_ready = true;
}

Window::~Window() {
    if (m_display == nullptr) return;
    // The context is released before it is destroyed, and the display closes last because the
    // other calls go through it.
    glXMakeCurrent(m_display, None, nullptr);
    if (m_context != nullptr) glXDestroyContext(m_display, m_context);
    if (m_window != 0) XDestroyWindow(m_display, m_window);
    XCloseDisplay(m_display);
}

void Window::Swap() {
    glXSwapBuffers(m_display, m_window);
}

bool Start(benchmark::State& state, Window& window) {
    const char* failure = nullptr;
    if (!window.Ready())
        failure = "needs an X display with GLX (run under xvfb-run)";
    else if (!Graphics::InitDevice(nullptr, kSide, kSide, 0))
        failure = "the device did not start";
    if (failure != nullptr) {
        state.SkipWithError(failure);
        // After SkipWithError this loop runs no iterations; the caller should return without
        // starting its own.
        for (auto _ : state) {
        }
        return false;
    }
    glViewport(0, 0, kSide, kSide);
    glDisable(GL_SCISSOR_TEST);
    SetPixels(Pixels::Drawn);
    GR_D3D_SetViewArea(0, 0, kSide, kSide, 0);
    return true;
}

void SetPixels(Pixels pixels) {
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    static const float kZero[16] = {};
    // Quads still queued are submitted first, so they are drawn under the matrix they were queued
    // for.
    Graphics::FlushBatch();
    Graphics::SetMatrix(MATRIX_WORLD, pixels == Pixels::Drawn ? kIdentity : kZero);
}

void Stop() {
    Graphics_Shutdown();
}

HandWrittenBatcher::HandWrittenBatcher(const ShaderProgram* program, GLTexture* texture)
    : m_program(program), m_texture(texture) {}

void HandWrittenBatcher::Draw(int n) {
    // The array keeps its capacity between frames, so only a frame larger than any before it
    // allocates.
    m_array.resize(static_cast<size_t>(n) * 6);
    for (int i = 0; i < n; ++i) WriteQuad(&m_array[static_cast<size_t>(i) * 6], i);
    glUseProgram(m_program->program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m_texture->texture));
    const auto* base = reinterpret_cast<const uint8_t*>(m_array.data());
    const GLuint uv = static_cast<GLuint>(m_program->attribTexCoord),
                 colour = static_cast<GLuint>(m_program->attribColour),
                 position = static_cast<GLuint>(m_program->attribPosition);
    glEnableVertexAttribArray(uv);
    glEnableVertexAttribArray(colour);
    glEnableVertexAttribArray(position);
    // The offsets follow Vertex: u and v fill bytes 0 to 7, the colour 8 to 11 and the position 12
    // to 23. The colour is normalised, so a byte of 255 reaches the shader as 1.0.
    glVertexAttribPointer(uv, 2, GL_FLOAT, GL_FALSE, 24, base);
    glVertexAttribPointer(colour, 4, GL_UNSIGNED_BYTE, GL_TRUE, 24, base + 8);
    glVertexAttribPointer(position, 3, GL_FLOAT, GL_FALSE, 24, base + 12);
    glDrawArrays(GL_TRIANGLES, 0, n * 6);
    glDisableVertexAttribArray(uv);
    glDisableVertexAttribArray(colour);
    glDisableVertexAttribArray(position);
}

double FrameMs(Window& window, const DrawFrame& draw, int n) {
    // Two untimed frames let buffers grow to this size, and the glFinish after them keeps their
    // work out of the measurement.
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
        // Waiting here charges each frame with its own drawing; otherwise the clock could stop
        // with commands still pending.
        glFinish();
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    return took.count() / kFramesTimed;
}

int MostQuads(Window& window, const DrawFrame& draw) {
    int fits = 0, n = 256;
    // This leaves fits as the last count within budget and n as twice that, or fits at 0 and n at
    // 256 if even the first count is too slow.
    while (n <= (1 << 21) && FrameMs(window, draw, n) <= kFrameBudgetMs) {
        fits = n;
        n *= 2;
    }
    // Assumes that time grows with the count. If 1500 quads fit, doubling stops at fits 1024 and n
    // 2048; 1536 fails, then 1280, 1408 and 1472 pass, so the result is 1472, less than 64 below
    // the limit.
    for (int step = (n - fits) / 2; step >= 64; step /= 2)
        if (FrameMs(window, draw, fits + step) <= kFrameBudgetMs) fits += step;
    return fits;
}

void CompareWithPeer(benchmark::State& state, Window& window, const DrawFrame& peer,
                     const std::vector<Contender>& contenders, int rounds) {
    const Pixels modes[2] = {Pixels::Drawn, Pixels::Collapsed};
    const char* prefixes[2] = {"", "collapsed_"};
    // The counters are assigned, not summed, so a further iteration would replace the results of
    // the one before.
    for (auto _ : state) {
        for (int m = 0; m < 2; ++m) {
            SetPixels(modes[m]);
            std::vector<double> peerCounts;
            std::vector<std::vector<double>> counts(contenders.size()), ratios(contenders.size());
            for (int r = 0; r < rounds; ++r) {
                const int p = MostQuads(window, peer);
                peerCounts.push_back(p);
                for (size_t i = 0; i < contenders.size(); ++i) {
                    const int c = MostQuads(window, contenders[i].draw);
                    counts[i].push_back(c);
                    // Dividing within the round cancels a slowdown that hits both: 1280 against
                    // 1024 and 640 against 512 both give 1.25. A peer count of 0 records 0 instead
                    // of dividing by it.
                    ratios[i].push_back(p > 0 ? static_cast<double>(c) / p : 0.0);
                }
            }
            const std::string prefix = prefixes[m];
            state.counters[prefix + "hand_written_quads"] = Median(peerCounts);
            for (size_t i = 0; i < contenders.size(); ++i) {
                state.counters[prefix + contenders[i].countName] = Median(counts[i]);
                state.counters[prefix + contenders[i].ratioName] = Median(ratios[i]);
            }
        }
    }
    SetPixels(Pixels::Drawn);
}

} // namespace glbench
