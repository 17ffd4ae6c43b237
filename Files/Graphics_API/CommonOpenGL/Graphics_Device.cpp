// Device start-up, scenes, the five matrices, the screen texture and shutdown.
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Base/Matrix.h"
#include "Files/Value/RunnerState.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/DefaultPrograms.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLCapabilities.h"
#include "Files/Graphics_API/CommonOpenGL/GLStates.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformWindow.h"

GraphicsDeviceState g_GraphicsDevice;
// All three entries start null, so scenes and resets run without an overlay until one is
// installed.
SceneOverlayCalls g_SceneOverlayCalls = {};
int32_t DebugOverlay_TextureSwaps = 0;
int32_t DebugOverlay_VertexBatches = 0;

namespace {

// glGetString returns unsigned bytes, hence the cast. The text belongs to the driver and must not
// be freed, and it is null when the query fails.
const char* GLText(GLenum name) {
    return reinterpret_cast<const char*>(glGetString(name));
}

// Finds out whether the driver takes the anisotropy parameter by setting it on a throwaway texture
// and looking for an error. maxAnisotropy is written only on success, with the driver's limit cut
// to a whole number.
bool ProbeAnisotropy(int32_t* maxAnisotropy) {
    // Errors left by earlier calls are drained first, or one of them would be taken below for a
    // refusal of the parameter.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint scratch = 0;
    glGenTextures(1, &scratch);
    glBindTexture(GL_TEXTURE_2D, scratch);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1.0f);
    bool ok = glGetError() == GL_NO_ERROR;
    if (ok) {
        GLfloat value = 1.0f;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &value);
        *maxAnisotropy = static_cast<int32_t>(value);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &scratch);
    return ok;
}

// Points are row vectors, so the order is world, view, projection. The second product reads the
// result of the first, so the two cannot be swapped.
void RecomputeDerived() {
    GraphicsDeviceState& d = g_GraphicsDevice;
    Matrix_Multiply(d.matrices[MATRIX_WORLD_VIEW], d.matrices[MATRIX_WORLD], d.matrices[MATRIX_VIEW]);
    Matrix_Multiply(d.matrices[MATRIX_WORLD_VIEW_PROJECTION], d.matrices[MATRIX_WORLD_VIEW],
                    d.matrices[MATRIX_PROJECTION]);
}

// The front face follows the render-target orientation, which the projection carries.
void ResendCulling() {
    // cullMode holds the state's own value, not a GL constant, so it can go through the choice of
    // winding again.
    Graphics::ApplyRenderState(RS_CULL_MODE, g_GLRenderValues.cullMode);
}

} // namespace

void Graphics::DetectCapabilities() {
    GLDriverInfo info{};
    info.version = GLText(GL_VERSION);
    info.vendor = GLText(GL_VENDOR);
    info.glslVersion = GLText(GL_SHADING_LANGUAGE_VERSION);
    info.extensions = GLText(GL_EXTENSIONS);
    // 2048 stands if the query leaves the variable unwritten.
    GLint maxSize = 2048;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    info.maxTextureSize = maxSize;
    info.probeAnisotropy = ProbeAnisotropy;
    GLCapabilities_Detect(g_GLCapabilities, info);
}

bool Graphics::InitDevice(void* /*window*/, int width, int height, uint32_t optionFlags) {
    // Guarded calls do nothing until this is set, so it comes before any step that may reach one.
    g_GraphicsDevice.deviceReady = true;
    glDepthRangef(0.0f, 1.0f);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DITHER);
    // Less-or-equal lets a later shape at the same depth draw over an earlier one.
    glDepthFunc(GL_LEQUAL);
    DetectCapabilities();
    // Every upload and read-back of the runner uses tightly packed rows.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Under GL's default alignment of 4, a 5-byte row would be read as if padded to 8.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (!GR_CreateScreen(width, height)) return false;
    // Flags of 0x18 turn both options on; 0x08 turns on interpolation alone.
    g_GraphicsDevice.interpolatePixels = (optionFlags & 0x8) != 0;
    g_GraphicsDevice.keepAspectRatio = (optionFlags & 0x10) != 0;
    GLTexture_CreateWhite();
    // A user program asked for before the device existed becomes active; programs whose GL
    // objects were lost (a previous device) are linked again.
    ShaderManager_ApplyPending();
    ShaderManager_Reapply();
    DefaultPrograms_Build();
    return true;
}

void Graphics::BeginScene() {
    GraphicsDeviceState& d = g_GraphicsDevice;
    if (d.inScene || !d.deviceReady) return;
    ++d.sceneCount;
    d.inScene = true;
    if (g_SceneOverlayCalls.frameStart != nullptr) g_SceneOverlayCalls.frameStart();
    // A request made before this point is dropped; RequestPresent has to be called again after it.
    d.presentRequested = false;
    GLTexture_BindCurrent();
}

void Graphics::EndScene() {
    GraphicsDeviceState& d = g_GraphicsDevice;
    if (!d.inScene) return;
    // Runs ahead of the flush, so anything the overlay leaves in the batch still goes out with
    // this scene.
    if (g_SceneOverlayCalls.frameEnd != nullptr) g_SceneOverlayCalls.frameEnd();
    if (d.deviceReady) {
        FlushBatch();
        Batch_Reset();
        Batch_ResetPrimitiveCounts();
        glActiveTexture(GL_TEXTURE0);
        // This record has to change together with the active GL unit, because
        // GLTexture_ApplySampler takes its stage from it.
        g_TextureStages.current = 0;
        d.presentAllowed = PendingRoom < 0;
        d.inScene = false;
    }
}

bool Graphics::RequestPresent() {
    g_GraphicsDevice.presentRequested = true;
    return true;
}

void Graphics::SetMatrix(int index, const float* m) {
    GraphicsDeviceState& d = g_GraphicsDevice;
    if (!d.deviceReady || index < 0 || index > MATRIX_WORLD || m == nullptr) return;
    // Has to come before the copy: vertices still in the batch belong to the old matrix.
    FlushBatch();
    std::memcpy(d.matrices[index], m, sizeof d.matrices[index]);
    // The projection has no part in world-view, so one product is enough here. A new view or world
    // matrix changes both derived slots.
    if (index == MATRIX_PROJECTION) {
        Matrix_Multiply(d.matrices[MATRIX_WORLD_VIEW_PROJECTION], d.matrices[MATRIX_WORLD_VIEW],
                        d.matrices[MATRIX_PROJECTION]);
        ResendCulling();
    } else {
        RecomputeDerived();
    }
    ++d.matrixSerial;
    ShaderManager_UploadMatricesToActive();
    // The world matrix moves what is drawn, not the viewing volume, so it leaves the frustum
    // alone.
    if (index == MATRIX_VIEW || index == MATRIX_PROJECTION) d.frustumDirty = true;
}

void Graphics::SetMatrices(const float* world, const float* view, const float* projection) {
    GraphicsDeviceState& d = g_GraphicsDevice;
    if (!d.deviceReady) return;
    // Listed in slot order (view 0, projection 1, world 2), not parameter order, so that the index
    // below is also the matrix slot.
    const float* given[3] = {view, projection, world};
    // What was batched is drawn with the matrices it was batched under; one flush serves all three.
    if (view != nullptr || projection != nullptr || world != nullptr) FlushBatch();
    for (int i = 0; i < 3; ++i) {
        if (given[i] != nullptr) std::memcpy(d.matrices[i], given[i], sizeof d.matrices[i]);
    }
    // With three null arguments nothing is flushed or copied, yet the steps from here to the
    // upload still run.
    RecomputeDerived();
    ResendCulling();
    ++d.matrixSerial;
    ShaderManager_UploadMatricesToActive();
    if (view != nullptr || projection != nullptr) d.frustumDirty = true;
}

void Graphics::GetMatrix(int index, float* out) {
    if (index < 0 || index >= MATRIX_COUNT || out == nullptr) return;
    std::memcpy(out, g_GraphicsDevice.matrices[index], sizeof g_GraphicsDevice.matrices[index]);
}

// The pointer leads to the live slot, so its contents change with later matrix calls; use
// GetMatrix for a copy that must stay fixed.
const float* Graphics::MatrixSlot(int index) {
    if (index < 0 || index >= MATRIX_COUNT) return nullptr;
    return g_GraphicsDevice.matrices[index];
}

bool GR_CreateScreen(int width, int height) {
    Window_CreateInvisibleCursor();
    int w = width;
    int h = height;
    // In full screen the display's size replaces the requested one, for the texture and for both
    // window sizes below.
    if (GR_Window_GetFullscreen()) {
        w = GR_Display_GetWidth();
        h = GR_Display_GetHeight();
    }
    g_MainConsole->Output(
        "This is where it would have set them fullscreen= %d, they are %d,%d    displaywidth/h %d,%d\n",
        GR_Window_GetFullscreen() ? 1 : 0, w, h, GR_Display_GetWidth(), GR_Display_GetHeight());
    // The new texture is made before the old one goes, and the sizes change only with it, so a
    // refused size leaves the screen as it was.
    GLTexture* screen =
        w > 0 && h > 0 ? Graphics::AllocTexture(w, h, 1, GLALLOC_COLOUR_TARGET, GLFORMAT_RGBA8) : nullptr;
    if (screen == nullptr) {
        g_MainConsole->Output(
            "Unable to create a screen that is %d x %d - please ensure settings are correct\n", w, h);
        return false;
    }
    Window_SetDeviceSize(w, h);
    Window_SetClientSize(w, h);
    GLTexture::Free(g_GraphicsDevice.screenTexture);
    g_GraphicsDevice.screenTexture = screen;
    return true;
}

void GR_ReleaseScreen() {
    GLTexture::Free(g_GraphicsDevice.screenTexture);
    // Cleared so that a later GR_CreateScreen does not free the same texture again.
    g_GraphicsDevice.screenTexture = nullptr;
    Window_FreeCursors();
}

void GraphicsResetM() {
    g_MainConsole->Output(
        "GraphicsResetM called with g_NewWindowWidth=%d g_NewWindowHeight=%d g_WindowWidth=%d "
        "g_WindowHeight=%d g_ClientWidth=%d g_ClientHeight=%d\n",
        g_NewWindowWidth, g_NewWindowHeight, g_WindowWidth, g_WindowHeight, Window_GetClientWidth(),
        Window_GetClientHeight());
    // -1 in either variable means no size is pending, so both must be set before anything is
    // resized.
    if (g_NewWindowWidth != -1 && g_NewWindowHeight != -1) {
        // Local copies are needed because the pending values are set back to -1 before the screen
        // is made.
        int w = g_NewWindowWidth;
        int h = g_NewWindowHeight;
        Window_SetBackbufferSize(w, h);
        Window_SetClientSize(w, h);
        g_WindowWidth = w;
        g_WindowHeight = h;
        g_NewWindowWidth = -1;
        g_NewWindowHeight = -1;
        GR_CreateScreen(w, h);
    }
    // Runs on every reset, with or without a pending size.
    Window_ReapplyFullscreenAndCentre();
    if (g_SceneOverlayCalls.reset != nullptr) g_SceneOverlayCalls.reset();
}

void Graphics_Shutdown() {
    GR_ReleaseScreen();
    // The GL objects are deleted while the program table still exists; the table itself is freed
    // last.
    ShaderManager_DeleteGLObjects();
    GLTexture::Free(g_GraphicsDevice.whiteTexture);
    g_GraphicsDevice.whiteTexture = nullptr;
    DefaultPrograms_Reset();
    ShaderManager_Free();
}
