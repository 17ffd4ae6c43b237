// Drawing the current room once per frame: the application surface, each visible view (or the
// default camera when views are off) with its draw-begin pass, layers and draw-end pass, the
// pre-draw, post-draw and GUI passes, the GUI-space layers and the cursor sprite; and the drawers of
// the layer elements (backgrounds, instances, legacy tile lists, sprites, tile maps, particle systems
// and tiles), with the single-tile drawer behind draw_tile.
//
// Layers are drawn from the tail of the room's list (the highest depth) towards its head; instances
// draw through their instance elements, so there is no separate depth-sorted instance list. Every
// pass and every layer walk is followed by the pending removals, so an instance destroyed or
// deactivated while drawing leaves the lists before the next pass. The state this code changes
// (in-GUI flag, view_current, view scale, matrices, render-state pushes, the active camera and the
// profiler marks) is put back by guards however a raised error leaves it. Main thread only.
#pragma once

#include <cstdint>


class CBackground;
class CInstance;
class CLayer;
struct CLayerElement;
struct CLayerTilemapElement;
class QxObjectBase;
struct RValue;
struct ShaderAsset;

// Layer-kind masks of the passes: kinds 1 and 2 are drawn in the views, kind 4 in GUI space.
constexpr int32_t LAYER_MASK_VIEWS = 3;
constexpr int32_t LAYER_MASK_GUI = 4;

// Draw-event subtypes (event type 8).
enum DrawEventSubtype : int32_t {
    DRAW_EVENT_DRAW = 0,
    DRAW_EVENT_GUI = 64,
    DRAW_EVENT_BEGIN = 72,
    DRAW_EVENT_END = 73,
    DRAW_EVENT_GUI_BEGIN = 74,
    DRAW_EVENT_GUI_END = 75,
    DRAW_EVENT_PRE = 76,
    DRAW_EVENT_POST = 77,
};

// What the room drawing calls in the runtime above it, installed by Run_InstallHooks. A null entry is
// a part this build does not have: no removals run, the event context is not touched, there is no
// cursor, and particle systems and sequences do not draw.
struct RoomDrawCalls {
    void (*processPendingRemovals)();
    // The current event context (object, type, subtype): read before a layer script and put back
    // after it.
    void (*getEventContext)(int32_t* object, int32_t* type, int32_t* subtype);
    void (*setEventContext)(int32_t object, int32_t type, int32_t subtype);
    int32_t (*cursorSprite)(); // -1 none
    int32_t (*cursorFrame)();  // raised by one per drawn frame
    void (*mousePosition)(float* x, float* y);
    // Particle systems of layer elements: false for a system that is missing or does not draw itself,
    // else its own position and angle; and its draw under the element's world matrix (already the
    // world matrix), colour and alpha.
    bool (*particleSystemInfo)(int32_t system, float* x, float* y, float* angle);
    void (*particleSystemDraw)(int32_t system, const float* world, uint32_t colour, float alpha);
    // Draws a sequence element (kind 8) under rect with its layer's offsets; null: sequence elements
    // do not draw.
    void (*sequenceElement)(const float* rect, CLayer* layer, CLayerElement* element);
    // Lays out the UI layers of a kind (LayerKind_UIView or LayerKind_UIGui) in rect (left, top,
    // right, bottom) before the passes that draw them; null: no UI layers.
    void (*layoutUILayers)(const float rect[4], int32_t kind);
    // The layer effects and the game's shaders, which live above the rooms. The implementation of the
    // effect a layer's effect value holds (null when it holds none), whose "layer_begin" and
    // "layer_end" methods the layer walk calls; null: layers have no effects.
    QxObjectBase* (*layerEffect)(const RValue* effect);
    // A layer's shader (an index) made current for its elements, false when refused; and the default
    // programs back after them. Null: layers draw with the shader in use.
    bool (*setLayerShader)(int32_t shader);
    void (*resetShader)();
};
extern RoomDrawCalls g_RoomDrawCalls;

// ---- Drawing state ----

struct RoomDrawState {
    float rect[4] = {0, 0, 0, 0}; // current draw rectangle: left, top, right, bottom
    bool inGUI = false;           // the GUI passes run
    bool forceDepth = false;      // layer_force_draw_depth
    float forcedDepth = 0.0f;
    int32_t viewSurfaceTexture = -1; // texture of the surface the view draws into, -1 none
    int64_t clearMicros = 0;         // time spent in clears and the target reset
    bool scalingOption = false;      // draw the application surface through Room_DrawApplicationSurface
};
extern RoomDrawState g_RoomDraw;

// A real as an int32 for pixel rectangles: truncated, clamped to the int32 range, 0 for NaN (camera
// sizes, clip rectangles and element positions come from scripts).
int32_t Room_ClampToInt(double value);

// The view scale (window to port) that the view update computes; 1 outside the views.
float Room_ViewScaleX();
float Room_ViewScaleY();

// ---- Room drawing ----

void Room_Draw();
void Room_DrawView(const float* rect, int32_t width, int32_t height);
void Room_DrawLayers(const float* rect, int32_t mask);
void Room_DrawEventPass(const float* rect, int32_t type, int32_t subtype, int32_t mask);
// True when at least one instance performed the event. With clear, the window is cleared with the
// window colour right before the first instance's event.
bool Room_DrawPreDrawPass(const float* rect, int32_t type, int32_t subtype, bool clear);
// Runs a layer's begin or end script: a method with the global object as self, else a script index
// (-1 nothing; below 100000 the script 100000 + index) on the layer script instance, flagged 0x400
// with its layer field set while it runs. The event context is (layer id, type, subtype) meanwhile
// and comes back however the script ends.
void Layer_RunScript(int32_t layerId, const RValue* script, int32_t type, int32_t subtype);
// A kind-2 layer's screen-fixed camera (nothing for other kinds).
void Layer_BeginViewSpace(CLayer* layer);
void Layer_EndViewSpace(CLayer* layer);
// Draws the surface into (x, y, width, height) of the window, letterboxed with keepAspect.
void Room_DrawApplicationSurface(int32_t surface, int32_t x, int32_t y, int32_t width, int32_t height,
                                 bool keepAspect, bool resetStates);
// The rectangle the application surface is drawn into (x, y, width, height) for a surface of sw x sh.
void Room_AppSurfaceRect(float sw, float sh, float x, float y, float width, float height, bool keepAspect,
                         float* out);

// ---- Element drawing (rect: left, top, right, bottom in room units) ----

// Draws one element by its kind; false when the element is an instance element whose instance is
// deactivated (the walk of a room layer ends there). Kind 8 is drawn by RoomDrawCalls.sequenceElement,
// kind 9 by Room_DrawText.h.
bool Layer_DrawElement(const float* rect, CLayer* layer, CLayerElement* element);
// Kind 1: the background's sprite tiled or stretched, or a fill of the whole target.
void Layer_DrawBackground(const float* rect, CLayer* layer, CLayerElement* element);
void Layer_DrawInstance(CInstance* instance);
// What an instance shows, without asking whether it is drawn: its Draw event (as the current drawing
// instance) when its object has one, else its sprite.
void Layer_DrawInstanceContent(CInstance* instance);
void Layer_DrawTileList(const float* rect, CLayer* layer, CLayerElement* element);
void Layer_DrawSprite(const float* rect, CLayer* layer, CLayerElement* element);
void Layer_DrawParticleSystem(CLayerElement* element);
void Layer_DrawTile(const float* rect, CLayer* layer, CLayerElement* element);
// An instance is drawn when visible, active and not left to its sequence.
bool Layer_InstanceDrawable(const CInstance* instance);

// How a tile set's tiles are drawn: texture coordinates on its page (fast path) or as parts of its
// image (slow path, for an image trimmed on its page).
struct TilesetDrawInfo {
    bool valid = false; // false: nothing can be drawn
    bool fast = false;
    void* texture = nullptr; // the native texture on the fast path
    float uBorder = 0, vBorder = 0, uSize = 0, vSize = 0, uStep = 0, vStep = 0;
    float sx = 1, sy = 1;
};
TilesetDrawInfo Tileset_GetDrawInfo(CBackground* tileset);
// Draws the map with its origin at (x, y) and z depth; on a layer the caller passes the element
// position plus the layer offset and the current depth. Cells outside the draw rectangle are skipped
// on the fast path unless culling is off. Returns the number of cells visited.
int64_t Tilemap_Draw(const float* rect, CLayerTilemapElement* map, float x, float y, float depth);
// One tile of the tile set (its frame modulo the frames per tile) at (x, y), in the draw colour and
// alpha (draw_tile).
void Tile_Draw(int32_t tileset, uint32_t tile, float frame, float x, float y, float depth);
// The tile a cell shows: (index, mirror, flip, rotate) of the masked word, and the drawn tile from the
// tile set's table; 0 when nothing is drawn (empty cell, index or frame outside the table).
int32_t Tile_Resolve(const CBackground* tileset, uint32_t word, int32_t frame);
