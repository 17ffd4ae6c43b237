// The OpenGL device: start-up, the scene brackets, the five transformation matrices, the back-buffer
// screen texture, and the application of render and sampler states. There is one device per
// process; everything here runs on the main thread, which owns the GL context.
#pragma once

#include <cstdint>

struct GLTexture;

// Matrix slots. The first three are set by the game; the last two are derived from them.
enum GraphicsMatrix : int32_t {
    MATRIX_VIEW = 0,
    MATRIX_PROJECTION = 1,
    MATRIX_WORLD = 2,
    MATRIX_WORLD_VIEW = 3,
    MATRIX_WORLD_VIEW_PROJECTION = 4,
    MATRIX_COUNT = 5,
};

// Device-wide state that every drawing call consults.
struct GraphicsDeviceState {
    // Set first thing by Graphics::InitDevice; while false, matrix setters, clears, scissor and
    // batch flushes do nothing.
    bool deviceReady = false;
    bool inScene = false;
    int32_t sceneCount = 0;
    bool presentRequested = true;
    // Set by EndScene exactly when no room change is pending; the main loop swaps buffers only
    // when the visual is double-buffered and this is true.
    bool presentAllowed = false;
    bool interpolatePixels = false; // game option bit 3
    bool keepAspectRatio = false;   // game option bit 4
    // Row-major 4x4, row-vector convention (a point is transformed as p x M).
    alignas(16) float matrices[MATRIX_COUNT][16] = {};
    uint32_t matrixSerial = 0; // incremented by every matrix change
    bool frustumDirty = false; // view or projection changed
    GLTexture* screenTexture = nullptr;
    GLTexture* whiteTexture = nullptr;
    // A render target's framebuffer was refused its depth/stencil buffer (logged once a device).
    bool targetDepthStencilRefused = false;
};

extern GraphicsDeviceState g_GraphicsDevice;

// The debug overlay lives above the device and installs these at start-up: the scene start begins
// the overlay's frame, the scene end ends it (drawing the overlay while it is open), and setting up
// or resetting the device resets it. A null entry (tests, tools, no overlay) is skipped.
struct SceneOverlayCalls {
    void (*frameStart)();
    void (*frameEnd)();
    void (*reset)();
};
extern SceneOverlayCalls g_SceneOverlayCalls;
// Counted by the renderer for the overlay's frame-rate window; the overlay's frame start zeroes them.
extern int32_t DebugOverlay_TextureSwaps;
extern int32_t DebugOverlay_VertexBatches;

namespace Graphics {

// Prepares the current context: fixed GL state, capabilities, the screen texture of width x height,
// the white texture and the programs. optionFlags are the header's info flags (bit 3 interpolate
// pixels, bit 4 keep the aspect ratio). The window is not used. False only when the screen texture
// cannot be made.
bool InitDevice(void* window, int width, int height, uint32_t optionFlags);
// Reads the driver's strings and limits and fills g_GLCapabilities.
void DetectCapabilities();

// Scene brackets: a second BeginScene inside a scene and an EndScene outside one are ignored.
void BeginScene();
void EndScene();
// Sets presentRequested; returns true.
bool RequestPresent();

// Slot 0..2: stores m and recomputes the derived matrices; an active user program receives all five.
// Nothing before the device is ready.
void SetMatrix(int index, const float* m);
// Each non-null argument is stored; the derived matrices are recomputed once.
void SetMatrices(const float* world, const float* view, const float* projection);
// Copies slot 0..4 out (an index outside that range leaves out untouched).
void GetMatrix(int index, float* out);
// The address of slot 0..4 for code that reads a matrix in place; null outside that range.
const float* MatrixSlot(int index);

// Render state s (0..37) with value v reaches OpenGL, or is stored for the shaders.
void ApplyRenderState(int state, uint32_t value);
// Sampler state k (0..9) of stage t (0..8); applied at once to the texture bound there.
void ApplySamplerState(int stage, int state, uint32_t value);

// Called before message, error and input dialogs; nothing needs doing on this platform.
void BeforeModalDialog();

} // namespace Graphics

// Makes (or, with the device size changed, re-makes) the back-buffer screen texture. False when it
// cannot be made.
bool GR_CreateScreen(int width, int height);
// Frees the screen texture and the cursors.
void GR_ReleaseScreen();
// Applies a pending window size after a display reset, then re-applies full screen and centring.
void GraphicsResetM();
// Releases the device's GL objects at shutdown: the screen texture, every program and shader
// object, the white texture; then forgets the default programs and frees the program table.
void Graphics_Shutdown();

// Empty on this platform: at graphics initialisation and at display reset.
inline void Graphics_InitHook() {}
inline void GR_DisplayResetHook() {}
