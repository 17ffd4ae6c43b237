// What the benchmarks that draw on a real GL context share: a kSide x kSide double-buffered GLX
// window at swap interval 0 with the runtime's device started on it, the most 16 x 16 quads a frame
// can hold at 60 frames a second, and the peer every such benchmark names: a minimal hand-written
// GL 2.1 batcher (one client array filled a frame, one glDrawArrays) drawing with the runtime's own
// textured program and a texture the caller gives.
//
// Counts are searched by doubling, then halving the step, timing 10 swapped and finished frames.
// The machine may be shared, so a comparison runs in rounds: each round searches the peer and then
// every contender back to back, and the medians over the rounds are reported; once with the pixels
// drawn and once with every quad collapsed to a point (the submission alone).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <X11/Xlib.h>

// The runtime's GL declarations come before GLX's, which would otherwise bring in GL's own header
// without them.
#include "Files/Graphics_API/CommonOpenGL/GL.h"

#include <GL/glx.h>

struct GLTexture;
struct ShaderProgram;

namespace benchmark {
class State;
}

namespace glbench {

constexpr int kSide = 256;

// The vertex of the runtime's textured program: {u, v, colour, x, y, z}, 24 bytes.
struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// The i-th 16 x 16 quad of a frame, white, over the whole texture, its top-left at
// (QuadLeft(i), QuadTop(i)): six vertices of a triangle list.
float QuadLeft(int i);
float QuadTop(int i);
void WriteQuad(Vertex* v, int i);

// The window, current while it lives.
class Window {
public:
    Window();
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    bool Ready() const { return m_ready; }
    void Swap();

private:
    Display* m_display = nullptr;
    ::Window m_window = 0;
    GLXContext m_context = nullptr;
    bool m_ready = false;
};

// Opens the window and starts the runtime's device over the whole of it, drawing pixels; on failure
// the benchmark is skipped with the reason and false is returned (the state's loop has then run).
bool Start(benchmark::State& state, Window& window);

// What a frame costs: with Drawn the quads are rasterised, so under a software renderer the count
// mostly measures its fill rate; with Collapsed the world matrix is zero, every quad falls on one
// point and no pixel is drawn, so the count measures the submission alone (the drawing code, the
// batch and the driver's vertex path).
enum class Pixels { Drawn, Collapsed };
void SetPixels(Pixels pixels);

// Stops the device (the end of a benchmark that Start began).
void Stop();

// The hand-written batcher over the texture, drawing with the program (the runtime's textured
// program, after the runtime has drawn once so that it holds the matrices).
class HandWrittenBatcher {
public:
    HandWrittenBatcher(const ShaderProgram* program, GLTexture* texture);
    void Draw(int n);

private:
    const ShaderProgram* m_program;
    GLTexture* m_texture;
    std::vector<Vertex> m_array;
};

using DrawFrame = std::function<void(int)>;

// Milliseconds a frame of n quads takes, swapped and finished.
double FrameMs(Window& window, const DrawFrame& draw, int n);
// The most quads a frame within the 60 fps budget.
int MostQuads(Window& window, const DrawFrame& draw);

struct Contender {
    std::string countName; // counter of its median count
    std::string ratioName; // counter of the median of its per-round ratios to the peer
    DrawFrame draw;
};
// For Drawn and then Collapsed pixels: rounds rounds of the peer and then each contender, back to
// back. The counters are the peer's median count ("hand_written_quads") and each contender's median
// count and median ratio, prefixed "collapsed_" for the second set. The pixels are drawn again
// afterwards.
void CompareWithPeer(benchmark::State& state, Window& window, const DrawFrame& peer,
                     const std::vector<Contender>& contenders, int rounds);

} // namespace glbench
