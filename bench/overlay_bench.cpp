// The debug overlay's renderer (DebugOverlay_RenderDrawData) beside the OpenGL2 renderer that comes
// with the ImGui library's package (linked into this program only), drawing the same draw data on the
// same GLX window in the same run. Two scenes: the FPS and console windows with a window of 50
// controls, and one window of 100,000 vertices (past 16-bit indices, drawn through vertex offsets).
// Each round times 30 frames of one renderer and then 30 of the other, each ended with glFinish; the
// counters are the median frame times over five rounds and their ratio (overlay / peer). Needs an X
// display (run it under xvfb-run); without one the benchmark is skipped with the reason.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_ImGui.h"
#include "Files/Debug/ImGuiCompat.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Platform/PlatformServices.h"
#include "support/GLWindowBench.h"

#include <backends/imgui_impl_opengl2.h>

namespace {

constexpr int kRounds = 5;
constexpr int kFrames = 30;

double MedianFrameMs(const std::function<void()>& draw) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) draw();
    glFinish();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
           kFrames;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The same lists for the peer, whose texture ids are GL texture names rather than runner textures.
struct PeerCopy {
    std::vector<ImDrawList*> lists;
    ImDrawData data;
    PeerCopy(const ImDrawData* from, GLuint fontName) {
        for (int l = 0; l < from->CmdListsCount; ++l) {
            ImDrawList* copy = from->CmdLists[l]->CloneOutput();
            for (ImDrawCmd& cmd : copy->CmdBuffer)
                cmd.TextureId = reinterpret_cast<ImTextureID>(uintptr_t(fontName));
            lists.push_back(copy);
        }
        data = *from;
        data.CmdLists = lists.data();
    }
    ~PeerCopy() {
        for (ImDrawList* l : lists) IM_DELETE(l);
    }
};

// Times both renderers on one frame's draw data; the counters as above.
void Compare(benchmark::State& state, ImDrawData* data) {
    GLTexture* font = DebugOverlay_FontTexture();
    Graphics::SetTexture(0, font); // uploads it, giving it a GL name
    PeerCopy peer(data, GLuint(font->texture));
    GLint program = 0;
    auto ours = [&] { DebugOverlay_RenderDrawData(data); };
    auto theirs = [&] {
        // The peer draws with the fixed pipeline; the runtime's program comes back afterwards.
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glUseProgram(0);
        ImGui_ImplOpenGL2_RenderDrawData(&peer.data);
        glUseProgram(GLuint(program));
    };
    std::vector<double> oursMs, theirsMs, ratios;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) {
            const double peerMs = MedianFrameMs(theirs), overlayMs = MedianFrameMs(ours);
            theirsMs.push_back(peerMs);
            oursMs.push_back(overlayMs);
            ratios.push_back(overlayMs / peerMs);
        }
    }
    state.counters["overlay_ms"] = Median(oursMs);
    state.counters["opengl2_ms"] = Median(theirsMs);
    state.counters["ratio"] = Median(ratios);
}

void* s_overlayRenderer = nullptr;
const char* s_overlayRendererName = nullptr;

// Starts the window, the device and ImGui with both renderers; false (skipped) without a display.
bool StartAll(benchmark::State& state, glbench::Window& window) {
    if (!glbench::Start(state, window)) return false;
    Window_SetClientSize(glbench::kSide, glbench::kSide);
    DebugOverlay_ImGuiInit();
    // The peer keeps its data where ImGui holds a renderer's; the overlay's renderer keeps its own.
    ImGuiIO& io = ImGui::GetIO();
    s_overlayRenderer = io.BackendRendererUserData;
    s_overlayRendererName = io.BackendRendererName;
    io.BackendRendererUserData = nullptr;
    io.BackendRendererName = nullptr;
    ImGui_ImplOpenGL2_Init();
    ImGui_ImplOpenGL2_NewFrame(); // its own font texture, which it keeps
    if (DebugOverlay_FontTexture() == nullptr) DebugOverlay_CreateFontTexture();
    io.Fonts->SetTexID(DebugOverlay_FontTexture());
    return true;
}

void StopAll() {
    ImGui_ImplOpenGL2_Shutdown();
    ImGuiIO& io = ImGui::GetIO();
    io.BackendRendererUserData = s_overlayRenderer;
    io.BackendRendererName = s_overlayRendererName;
    // The next benchmark's window has a context of its own.
    GLTexture::ReleaseGPU(DebugOverlay_FontTexture());
    Batch_Reset();
    glbench::Stop();
}

void NewFrame() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(glbench::kSide), float(glbench::kSide));
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
}

void BM_OverlayWindowsWith50Controls(benchmark::State& state) {
    glbench::Window window;
    if (!StartAll(state, window)) return;
    NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(120, 60));
    ImGui::Begin("FPS - tswaps=0, vbatches=0, 60fps###FPS");
    ImGui::TextUnformatted("frame");
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(0, 60));
    ImGui::SetNextWindowSize(ImVec2(250, 80));
    ImGui::Begin("console");
    for (int i = 0; i < 6; ++i) ImGui::Text("log line %d of the console", i);
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(0, 140));
    ImGui::SetNextWindowSize(ImVec2(256, 116));
    ImGui::Begin("View");
    static float values[50];
    static bool ticks[50];
    for (int i = 0; i < 50; ++i) {
        ImGui::PushID(i);
        if (i % 2 == 0) {
            ImGui::SliderFloat("value", &values[i], 0.0f, 1.0f);
        } else {
            ImGui::Checkbox("tick", &ticks[i]);
        }
        ImGui::PopID();
    }
    ImGui::End();
    ImGui::Render();
    Compare(state, ImGui::GetDrawData());
    StopAll();
}
BENCHMARK(BM_OverlayWindowsWith50Controls)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OverlayWindowOf100000Vertices(benchmark::State& state) {
    glbench::Window window;
    if (!StartAll(state, window)) return;
    NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(float(glbench::kSide), float(glbench::kSide)));
    ImGui::Begin("Big");
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    for (int i = 0; list->VtxBuffer.Size < 100000; ++i) {
        const float x = origin.x + float(i % 120) * 2.0f, y = origin.y + float((i / 120) % 110) * 2.0f;
        list->AddRectFilled(ImVec2(x, y), ImVec2(x + 1.5f, y + 1.5f),
                            0xFF000000u | uint32_t(i * 2654435761u));
    }
    ImGui::End();
    ImGui::Render();
    Compare(state, ImGui::GetDrawData());
    StopAll();
}
BENCHMARK(BM_OverlayWindowOf100000Vertices)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
