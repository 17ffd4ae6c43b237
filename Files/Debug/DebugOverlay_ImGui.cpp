#include "Files/Debug/DebugOverlay_ImGui.h"

#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "Files/Base/Console.h"
#include "Files/Base/Matrix.h"
#include "Files/Debug/DebugLog.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/ImGuiCompat.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLStates.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Mouse.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformServices.h"

DebugOverlayCalls g_DebugOverlayCalls = {nullptr};

namespace {

// Backend data: the platform's only marks it as installed; the renderer's is its font texture, which
// is also the atlas's texture id.
uint8_t s_platformData = 0;
struct RendererData {
    GLTexture* fontTexture = nullptr;
};
RendererData s_rendererData;
bool s_imguiReady = false;

void* ImGuiAlloc(size_t size, void*) {
    return MemoryManager::Alloc(size, __FILE__, __LINE__, false);
}

void ImGuiFree(void* p, void*) {
    if (p != nullptr) MemoryManager::Free(p);
}

// The runner's key codes (0..255) that have an ImGui key, as ranges of codes; every other code stays
// up for ImGui.
struct KeyRange {
    int32_t first, last;
};
constexpr KeyRange kImGuiKeyCodes[] = {
    {8, 9},   {13, 13},  {19, 19},   {27, 27},   {32, 40},   {44, 46},   {48, 57},
    {65, 92}, {96, 107}, {109, 121}, {128, 129}, {160, 165}, {186, 192}, {219, 222},
};

bool HasImGuiKey(int32_t k) {
    for (const KeyRange& r : kImGuiKeyCodes)
        if (k >= r.first && k <= r.last) return true;
    return false;
}

void MapNamedKeys(ImGuiIO& io) {
    struct Named {
        ImGuiKey key;
        int32_t code;
    };
    static constexpr Named kNamed[] = {
        {ImGuiKey_Tab, 9},       {ImGuiKey_LeftArrow, 37}, {ImGuiKey_RightArrow, 39},
        {ImGuiKey_UpArrow, 38},  {ImGuiKey_DownArrow, 40}, {ImGuiKey_PageUp, 33},
        {ImGuiKey_PageDown, 34}, {ImGuiKey_Home, 36},      {ImGuiKey_End, 35},
        {ImGuiKey_Insert, 45},   {ImGuiKey_Delete, 46},    {ImGuiKey_Backspace, 8},
        {ImGuiKey_Space, 32},    {ImGuiKey_Enter, 13},     {ImGuiKey_Escape, 27},
        {ImGuiKey_A, 'A'},       {ImGuiKey_C, 'C'},        {ImGuiKey_V, 'V'},
        {ImGuiKey_X, 'X'},       {ImGuiKey_Y, 'Y'},        {ImGuiKey_Z, 'Z'},
    };
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = -1;
    for (const Named& n : kNamed) io.KeyMap[n.key] = n.code;
}

// Greek: Latin-1 and the Greek and Coptic block.
const ImWchar kGreekRanges[] = {0x0020, 0x00FF, 0x0370, 0x03FF, 0};

const ImWchar* GlyphRanges(ImFontAtlas* atlas, int32_t kind) {
    switch (kind) {
    case 0:
        return kGreekRanges;
    case 1:
        return atlas->GetGlyphRangesKorean();
    case 2:
        return atlas->GetGlyphRangesJapanese();
    case 3:
        return atlas->GetGlyphRangesChineseFull();
    case 4:
        return atlas->GetGlyphRangesChineseSimplifiedCommon();
    case 5:
        return atlas->GetGlyphRangesCyrillic();
    case 6:
        return atlas->GetGlyphRangesThai();
    case 7:
        return atlas->GetGlyphRangesVietnamese();
    default:
        return atlas->GetGlyphRangesDefault();
    }
}

// The atlas's own font reader trusts its input and stops the process on data it cannot parse, and a
// font it cannot build fails the whole atlas: only data that a hardened reader opens as a scalable
// TrueType or OpenType face with a Unicode map and the metric tables the atlas needs goes to it.
bool FontDataUsable(const uint8_t* data, int32_t size) {
    if (data == nullptr || size < 12) return false;
    static const uint8_t kTags[][4] = {
        {0, 1, 0, 0}, {'t', 'r', 'u', 'e'}, {'O', 'T', 'T', 'O'}, {'1', 0, 0, 0}};
    bool tagged = false;
    for (const auto& tag : kTags) tagged = tagged || memcmp(data, tag, 4) == 0;
    if (!tagged) return false;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return false;
    FT_Face face = nullptr;
    bool usable = false;
    if (FT_New_Memory_Face(library, data, size, 0, &face) == 0) {
        usable = FT_IS_SFNT(face) && FT_IS_SCALABLE(face) && face->num_glyphs > 0 &&
                 face->charmap != nullptr && face->charmap->encoding == FT_ENCODING_UNICODE &&
                 FT_Get_Sfnt_Table(face, FT_SFNT_HEAD) != nullptr &&
                 FT_Get_Sfnt_Table(face, FT_SFNT_HHEA) != nullptr;
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return usable;
}

// Pending fonts, newest first; each owns its copy of the data until the atlas takes it.
struct QueuedFont {
    uint8_t* data;
    int32_t size;
    int32_t pixelSize;
    int32_t rangeKind;
    QueuedFont* next;
};
QueuedFont* s_fontQueue = nullptr;

// A texture the atlas no longer uses: leaves the batch (drawn first if pending with it) and is freed.
void ReleaseTexture(GLTexture* texture) {
    if (texture == nullptr) return;
    if (g_Batch.texture == texture) Graphics::FlushBatch();
    GLTexture::Free(texture);
}

// A window size usable as a divisor.
int32_t WindowSide(int32_t side) {
    return side > 0 ? side : 1;
}

} // namespace

void DebugOverlay_ImGuiInit() {
    if (s_imguiReady) return;
    // The version and data layout this file was compiled against must be the library's.
    IMGUI_CHECKVERSION();
    ImGui::SetAllocatorFunctions(&ImGuiAlloc, &ImGuiFree, nullptr);
    ImGui::CreateContext();
    ImGui::StyleColorsDark();
    ImGuiIO& io = ImGui::GetIO();
    // Nothing is written into the game's folder or the working directory.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.BackendPlatformName = "imgui_impl_MV";
    io.BackendPlatformUserData = &s_platformData;
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    io.BackendRendererName = "imgui_impl_mv_gfx";
    io.BackendRendererUserData = &s_rendererData;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    MapNamedKeys(io);
    // Every console line from now on also reaches the log window, unless a receiver is already
    // installed (a test watching the console keeps its own).
    if (Console_GetOutputHook() == nullptr) Console_SetOutputHook(&DebugOverlay_LogHook);
    s_imguiReady = true;
}

bool DebugOverlay_ImGuiReady() {
    return s_imguiReady;
}

void DebugOverlay_PlatformNewFrame() {
    if (!s_imguiReady) return;
    ImGuiIO& io = ImGui::GetIO();
    const float scale = DebugOverlay_Scale > 0.0f ? DebugOverlay_Scale : 1.0f;
    const int32_t w = Window_GetClientWidth(), h = Window_GetClientHeight();
    io.DisplaySize = ImVec2(float(w > 0 ? w : 0) / scale, float(h > 0 ? h : 0) / scale);
    const int64_t delta = g_DebugOverlayCalls.deltaMicros != nullptr ? g_DebugOverlayCalls.deltaMicros() : 0;
    io.DeltaTime = delta > 0 ? float(delta) / 1000000.0f : 1.0f / 60.0f;

    io.MousePos = ImVec2(float(IO_GetMouseWindowX(0)) / scale, float(IO_GetMouseWindowY(0)) / scale);
    for (int b = 0; b < 3; ++b) io.MouseDown[b] = IO_MouseButtonDown(b + 1, 0);
    io.MouseWheel = IO_GetMouseWheelY(0);
    io.MouseWheelH = IO_GetMouseWheelX(0);

    for (int32_t k = 0; k < 256; ++k) io.KeysDown[k] = HasImGuiKey(k) && IO_KeyDown(k);
    io.KeyCtrl = IO_KeyDown(17);
    io.KeyShift = IO_KeyDown(16);
    io.KeyAlt = IO_KeyDown(18);
    io.KeySuper = IO_KeyDown(91) || IO_KeyDown(92);
}

bool DebugOverlay_CreateFontTexture() {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    GLTextureInfo info;
    GLTexture* texture = Graphics::CreateTextureFromPixels(pixels, uint32_t(width) * uint32_t(height) * 4u,
                                                           width, height, &info, GLFORMAT_RGBA8, 0);
    s_rendererData.fontTexture = texture;
    io.Fonts->SetTexID(static_cast<ImTextureID>(texture));
    return true;
}

GLTexture* DebugOverlay_FontTexture() {
    return s_rendererData.fontTexture;
}

void DebugOverlay_QueueFontGlyphs(const void* data, int32_t size, int32_t pixelSize, int32_t rangeKind) {
    if (data == nullptr || size <= 0 || pixelSize <= 0) return;
    auto* copy = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(size), __FILE__, __LINE__, false));
    memcpy(copy, data, size_t(size));
    s_fontQueue = new QueuedFont{copy, size, pixelSize, rangeKind, s_fontQueue};
}

int32_t DebugOverlay_QueuedFontCount() {
    int32_t n = 0;
    for (const QueuedFont* f = s_fontQueue; f != nullptr; f = f->next) ++n;
    return n;
}

void DebugOverlay_AddQueuedFonts() {
    if (!s_imguiReady || s_fontQueue == nullptr) return;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    bool added = false;
    while (s_fontQueue != nullptr) {
        QueuedFont* font = s_fontQueue;
        s_fontQueue = font->next;
        if (!FontDataUsable(font->data, font->size)) {
            g_MainConsole->Output("Debug overlay: font data of %d bytes is not a font it can read; ignored\n",
                                  font->size);
            MemoryManager::Free(font->data);
        } else {
            // Merged fonts join the font before them, so the default font comes first.
            if (atlas->Fonts.empty()) atlas->AddFontDefault();
            ImFontConfig config;
            config.MergeMode = true;
            // The atlas owns the data from here on and frees it through the same allocator.
            atlas->AddFontFromMemoryTTF(font->data, font->size, float(font->pixelSize), &config,
                                        GlyphRanges(atlas, font->rangeKind));
            added = true;
        }
        delete font;
    }
    if (!added) return;
    if (!atlas->Build()) {
        // Keep an overlay that can write rather than none: the default font alone.
        g_MainConsole->Output("Debug overlay: the fonts could not be built; using the default font\n");
        atlas->Clear();
        atlas->AddFontDefault();
        atlas->Build();
    }
    if (s_rendererData.fontTexture != nullptr) {
        GLTexture* old = s_rendererData.fontTexture;
        s_rendererData.fontTexture = nullptr;
        atlas->SetTexID(nullptr);
        ReleaseTexture(old);
        DebugOverlay_CreateFontTexture();
    }
}

void DebugOverlay_SaveRenderState(DebugOverlaySavedState* saved) {
    g_RenderStateManager.PushState();
    saved->depthTest = g_RenderStateManager.GetRenderState(RS_DEPTH_TEST) != 0;
    saved->lighting = g_RenderStateManager.GetRenderState(RS_LIGHTING) != 0;
    saved->fog = g_RenderStateManager.GetRenderState(RS_FOG_ENABLE) != 0;
    saved->cullMode = g_RenderStateManager.GetRenderState(RS_CULL_MODE);
    Graphics::GetMatrix(MATRIX_VIEW, saved->view);
    Graphics::GetMatrix(MATRIX_PROJECTION, saved->projection);
}

void DebugOverlay_ApplyRenderState() {
    const int32_t w = WindowSide(Window_GetClientWidth()), h = WindowSide(Window_GetClientHeight());
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float view[16];
    memcpy(view, kIdentity, sizeof view);
    // Half a pixel's worth off the centre, so that whole-pixel positions land on pixel centres.
    view[12] = -float(w / 2) - 1.0f / float(w);
    view[13] = -float(h / 2) + 1.0f / float(h);
    view[14] = 16000.0f;
    float projection[16];
    Matrix_BuildOrtho(projection, float(w), -float(h), 1.0f, 32000.0f);
    Graphics::SetMatrices(kIdentity, view, projection);
    g_RenderStateManager.SetRenderState(RS_CULL_MODE, 0);
    g_RenderStateManager.SetRenderState(RS_DEPTH_TEST, 0);
    g_RenderStateManager.SetRenderState(RS_LIGHTING, 0);
    g_RenderStateManager.SetRenderState(RS_FOG_ENABLE, 0);
    g_RenderStateManager.SetRenderState(RS_BLEND_ENABLE, 1);
}

void DebugOverlay_RestoreRenderState(const DebugOverlaySavedState& saved) {
    g_RenderStateManager.SetRenderState(RS_CULL_MODE, saved.cullMode);
    g_RenderStateManager.SetRenderState(RS_DEPTH_TEST, saved.depthTest ? 1 : 0);
    g_RenderStateManager.SetRenderState(RS_LIGHTING, saved.lighting ? 1 : 0);
    g_RenderStateManager.SetRenderState(RS_FOG_ENABLE, saved.fog ? 1 : 0);
    g_RenderStateManager.SetRenderState(RS_BLEND_ENABLE, 1);
    Graphics::SetMatrices(nullptr, saved.view, saved.projection);
    g_RenderStateManager.PopState(false);
}

void DebugOverlay_RenderDrawData(ImDrawData* drawData) {
    if (drawData == nullptr) return;
    const ImVec2 scale = drawData->FramebufferScale;
    const int fbWidth = int(drawData->DisplaySize.x * scale.x);
    const int fbHeight = int(drawData->DisplaySize.y * scale.y);
    if (fbWidth <= 0 || fbHeight <= 0) return;

    DebugOverlaySavedState saved;
    DebugOverlay_SaveRenderState(&saved);
    DebugOverlay_ApplyRenderState();
    const ImVec2 origin = drawData->DisplayPos;
    for (int l = 0; l < drawData->CmdListsCount; ++l) {
        const ImDrawList* list = drawData->CmdLists[l];
        for (int c = 0; c < list->CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list->CmdBuffer[c];
            if (cmd.UserCallback != nullptr) {
                if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
                    DebugOverlay_ApplyRenderState();
                } else {
                    cmd.UserCallback(list, &cmd);
                }
                continue;
            }
            const float x0 = (cmd.ClipRect.x - origin.x) * scale.x,
                        x1 = (cmd.ClipRect.z - origin.x) * scale.x;
            const float y0 = (cmd.ClipRect.y - origin.y) * scale.y,
                        y1 = (cmd.ClipRect.w - origin.y) * scale.y;
            if (!(x0 < x1) || !(y0 < y1) || cmd.ElemCount == 0) continue;
            Graphics::FlushBatch();
            Graphics::SetScissor(int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0));
            // The whole command in one request: the batch grows to hold it rather than being asked
            // triangle by triangle.
            auto* out = static_cast<uint8_t*>(Graphics::AllocVertices(
                PRIM_TRIANGLELIST, static_cast<GLTexture*>(cmd.GetTexID()), 24, int32_t(cmd.ElemCount)));
            if (out == nullptr) continue;
            const ImDrawIdx* indices = list->IdxBuffer.Data + cmd.IdxOffset;
            const ImDrawVert* vertices = list->VtxBuffer.Data + cmd.VtxOffset;
            for (unsigned int i = 0; i < cmd.ElemCount; ++i) {
                const ImDrawVert& v = vertices[indices[i]];
                // The batch's textured vertex: u, v, colour, x, y, z.
                const float vertex[6] = {v.uv.x, v.uv.y, 0.0f, v.pos.x * scale.x, v.pos.y * scale.y, 0.0f};
                memcpy(out, vertex, sizeof vertex);
                memcpy(out + 8, &v.col, 4);
                out += 24;
            }
        }
    }
    DebugOverlay_RestoreRenderState(saved);
    Graphics::FlushBatch();
    Graphics::SetScissor(0, 0, Window_GetClientWidth(), Window_GetClientHeight());
}
