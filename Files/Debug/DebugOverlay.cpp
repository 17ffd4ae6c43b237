#include "Files/Debug/DebugOverlay.h"

#include "Files/Code/GameDataReader.h"
#include "Files/Code/GameImage.h"
#include "Files/Debug/DebugOverlay_ImGui.h"
#include "Files/Debug/DebugOverlay_Windows.h"
#include "Files/Debug/DebugView.h"
#include "Files/Debug/DebugViewScopes.h"
#include "Files/Debug/ImGuiCompat.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/Option/GameOptions.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Runner/Runner.h"
#include "Platform/Timing.h"

#include <imgui_internal.h>

float DebugOverlay_Scale = 1.0f;
float DebugOverlay_Alpha = 0.8f;
uint32_t DebugOverlay_FrameCounter = 0;
float DebugOverlay_FpsReal = 0.0f;

namespace {

constexpr uint32_t kTotalColour = 0xff000080;
constexpr const char* kTotalName = "Total";

// The slots are reused frame after frame and never cleared, so a record that is not closed keeps
// the end time its slot was last given.
DbgTimingRecord s_records[DBG_TIMING_MAX_RECORDS] = {};
int32_t s_recordCount = 0;
int32_t s_openStack[DBG_TIMING_MAX_OPEN] = {};
int32_t s_openCount = 0;
int64_t s_frameStartMicros = 0;
bool s_frameStarted = false;
// An ImGui frame was started and not yet rendered.
bool s_imguiFrameBegun = false;

// The game's name for the menu bar: the text the header chunk's second word points to, "" when that
// word is 0 or does not lead to a terminated text inside the game data.
const char* GameName() {
    const GameDataReader reader = GameData_Reader();
    uint32_t offset = 0;
    if (!reader.U32(uint64_t(g_GameHeader.dataOffset) + 4, &offset) || offset == 0) return "";
    const char* name = reader.String(offset);
    return name != nullptr ? name : "";
}

void ScaleItem(const char* label, bool ticked, float scale) {
    if (ImGui::MenuItem(label, nullptr, ticked)) DebugOverlay_Scale = scale;
}

void AlphaItem(const char* label, bool ticked, float alpha) {
    if (ImGui::MenuItem(label, nullptr, ticked)) DebugOverlay_Alpha = alpha;
}

void DrawMainMenuBar() {
    if (!ImGui::BeginMainMenuBar()) return;
    if (ImGui::BeginMenu("Debug")) {
        for (MVDebugWindowBase* w = DebugOverlay_FirstWindow(); w != nullptr; w = w->m_next)
            ImGui::MenuItem(w->m_name, nullptr, &w->m_visible);
        ImGui::EndMenu();
    }
    // One item per debug view; it shows or hides the view as its close button does.
    if (ImGui::BeginMenu("Views")) {
        for (DBGView* v = DbgView_First(); v != nullptr; v = static_cast<DBGView*>(v->m_next)) {
            IdScope id(v->m_id);
            ImGui::MenuItem(v->m_label.c_str(), nullptr, &v->m_visible);
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("System")) {
        if (ImGui::BeginMenu("Scale")) {
            const float s = DebugOverlay_Scale;
            ScaleItem("x0.5", s <= 0.5f, 0.5f);
            ScaleItem("x1", s == 1.0f, 1.0f);
            ScaleItem("x2", s == 2.0f, 2.0f);
            ScaleItem("x3", s == 3.0f, 3.0f);
            ScaleItem("x4", s == 4.0f, 4.0f);
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Alpha")) {
            const float a = DebugOverlay_Alpha;
            AlphaItem("0.5", a <= 0.5f, 0.5f);
            AlphaItem("0.8", a == 0.8f, 0.8f);
            AlphaItem("1.0", a == 1.0f, 1.0f);
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    ImGui::SameLine(ImGui::GetWindowWidth() - 400.0f);
    ImGui::Text("Mavrel v%d.%d.%d.%d", kRunnerVersionMajor, kRunnerVersionMinor, kRunnerVersionBuild,
                kRunnerVersionRevision);
    if (g_GameHeader.read) {
        ImGui::SameLine(0.0f, -1.0f);
        ImGui::Text(" - v%d.%d.%d.%d %s", g_GameOptions.versionMajor, g_GameOptions.versionMinor,
                    g_GameOptions.versionRevision, g_GameOptions.versionBuild, GameName());
    }
    ImGui::EndMainMenuBar();
}

// Frame end step 3: the menu bar and the visible windows, rendered; then the windows' state goes
// back into the masks.
void DrawOpenOverlay() {
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(DebugOverlay_Scale, DebugOverlay_Scale);
    for (MVDebugWindowBase* w = DebugOverlay_FirstWindow(); w != nullptr; w = w->m_next) w->SyncVisible();
    DrawMainMenuBar();
    for (MVDebugWindowBase* w = DebugOverlay_FirstWindow(); w != nullptr; w = w->m_next) {
        if (!w->m_visible) continue;
        w->BeforeDraw();
        w->Draw();
        w->AfterDraw();
    }
    ImGui::Render();
    DebugOverlay_RenderDrawData(ImGui::GetDrawData());
    s_imguiFrameBegun = false;
    for (MVDebugWindowBase* w = DebugOverlay_FirstWindow(); w != nullptr; w = w->m_next) w->StoreVisible();
}

} // namespace

void DebugOverlay_Init() {
    s_openCount = 0;
    s_frameStarted = true;
    s_frameStartMicros = Timing_NowMicros();
    s_recordCount = 0;
    DebugOverlay_TextureSwaps = 0;
    DebugOverlay_VertexBatches = 0;
    if (DebugOverlay_FirstWindow() == nullptr) {
        DebugOverlay_ImGuiInit();
        DebugOverlay_CreateWindows();
    }
    // A new ImGui frame only once the last was rendered: while the overlay is closed one frame stays
    // pending and ImGui sees no input.
    if (DebugOverlay_ImGuiReady() && !s_imguiFrameBegun) {
        DebugOverlay_AddQueuedFonts();
        DebugOverlay_PlatformNewFrame();
        if (DebugOverlay_FontTexture() == nullptr) DebugOverlay_CreateFontTexture();
        ImGui::NewFrame();
        s_imguiFrameBegun = true;
    }
    DbgTiming_Begin(kTotalColour, kTotalName);
}

void DebugOverlay_DrawMenuBar() {
    if (!s_frameStarted) DebugOverlay_Init();
    DbgTiming_End();
    s_openCount = 0;
    // A frame that took no measurable time keeps the last rate rather than dividing by zero.
    const DbgTimingRecord& total = s_records[0];
    const int64_t length = total.endMicros - total.startMicros;
    if (length > 0) DebugOverlay_FpsReal = 1000000.0f / static_cast<float>(length);
    ++DebugOverlay_FrameCounter;
    if (DebugOverlay_ImGuiReady() && s_imguiFrameBegun && (DebugOverlay_WindowMask & kDebugOverlayOpen) != 0)
        DrawOpenOverlay();
    // The texture-group table is drawn with the bitmap font whether or not the overlay is open.
    DebugOverlay_BeginDraw();
    if ((DebugOverlay_WindowMask & kDebugWindowTextureGroups) != 0) TextureGroup_DrawDebugInfo();
    DebugOverlay_EndDraw();
    s_frameStarted = false;
}

void DbgTiming_Begin(uint32_t colour, const char* name) {
    if (!s_frameStarted) DebugOverlay_Init();
    if (s_recordCount >= DBG_TIMING_MAX_RECORDS || s_openCount >= DBG_TIMING_MAX_OPEN) return;
    const int32_t index = s_recordCount++;
    s_openStack[s_openCount++] = index;
    DbgTimingRecord& record = s_records[index];
    record.startMicros = Timing_NowMicros();
    record.colour = colour;
    record.name = name;
}

void DbgTiming_End() {
    if (s_openCount == 0) return;
    s_records[s_openStack[--s_openCount]].endMicros = Timing_NowMicros();
}

const DbgTimingRecord* DbgTiming_GetRecords(int32_t* count) {
    *count = s_recordCount;
    return s_records;
}

int32_t DbgTiming_OpenCount() {
    return s_openCount;
}

int64_t DbgTiming_FrameStartMicros() {
    return s_frameStartMicros;
}

bool DebugOverlay_WantsKeyboard() {
    return DebugOverlay_ImGuiReady() && (DebugOverlay_WindowMask & kDebugOverlayOpen) != 0 &&
           ImGui::GetIO().WantCaptureKeyboard;
}

namespace {

// ImGui learns where the pointer is only when its next frame begins, after the game has had the
// frame's input; a button pressed in the frame the pointer arrived over the menu bar or a window
// would otherwise reach the game as well as the overlay. Such a press belongs to the overlay when it
// lands on a window the overlay showed in its last frame. Only a press: a button held since it went
// down in the game stays the game's wherever the pointer goes.
bool PressLandsOnOverlay() {
    bool pressed = false;
    for (int32_t button = 1; button <= 3; ++button) pressed = pressed || IO_MouseButtonPressed(button, 0);
    if (!pressed) return false;
    const float scale = DebugOverlay_Scale > 0.0f ? DebugOverlay_Scale : 1.0f;
    const ImVec2 at(float(IO_GetMouseWindowX(0)) / scale, float(IO_GetMouseWindowY(0)) / scale);
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        // While a frame is being built, Active says only which windows it has begun so far.
        const bool shown = s_imguiFrameBegun ? window->WasActive : window->Active;
        if (shown && !window->Hidden && (window->Flags & ImGuiWindowFlags_NoMouseInputs) == 0 &&
            window->Rect().Contains(at))
            return true;
    }
    return false;
}

} // namespace

bool DebugOverlay_WantsMouse() {
    return DebugOverlay_ImGuiReady() && (DebugOverlay_WindowMask & kDebugOverlayOpen) != 0 &&
           (ImGui::GetIO().WantCaptureMouse || PressLandsOnOverlay());
}

void DebugOverlay_AddInputCharacter(uint32_t character) {
    if (character == 0 || !DebugOverlay_ImGuiReady() || (DebugOverlay_WindowMask & kDebugOverlayOpen) == 0)
        return;
    ImGui::GetIO().AddInputCharacter(character);
}

void DebugOverlay_Reset() {
    s_openCount = 0;
    s_frameStarted = false;
    DebugOverlay_MakeBitmapFont();
}

void DebugOverlay_InstallSceneCalls() {
    g_SceneOverlayCalls = {&DebugOverlay_Init, &DebugOverlay_DrawMenuBar, &DebugOverlay_Reset};
}
