// The room draw: application surface, views, layers and the event passes.
#include "Files/Room/Room_Draw.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <span>

#include "Files/Base/Matrix.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/Error.h"
#include "Files/Code/Code_StructMembers.h"
#include "Files/Code/ProfilerMarks.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Surface.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLStates.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"
#include "Files/Instance/Instance.h"
#include "Files/Code/JS_Function.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Calls.h"
#include "Files/Room/Room_Camera.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/PlatformWindow.h"

// Every call starts null, and the code below tests each one before use, so a draw made before a
// call is set simply skips that step.
RoomDrawCalls g_RoomDrawCalls = {};
RoomDrawState g_RoomDraw;

float Room_ViewScaleX() {
    return g_WindowMapping.scaleX;
}
float Room_ViewScaleY() {
    return g_WindowMapping.scaleY;
}

namespace {

// Masking with these bits and comparing with INSTANCE_FLAG_VISIBLE alone checks two things at
// once: the visible bit is set and every inactive bit is clear.
constexpr uint32_t kDrawnFlagsMask = INSTANCE_INACTIVE_MASK | INSTANCE_FLAG_VISIBLE;
// Script indices below this are shifted up by it before the call: 7 becomes 100007, while 100007
// stays as it is.
constexpr int32_t kScriptIdBase = 100000;

void ProcessRemovals() {
    if (g_RoomDrawCalls.processPendingRemovals != nullptr) g_RoomDrawCalls.processPendingRemovals();
}

void SetRect(const float* rect) {
    for (int32_t i = 0; i < 4; ++i) g_RoomDraw.rect[i] = rect[i];
}

// The steady clock does not jump when the system time is changed, so the difference of two
// readings is not negative.
int64_t NowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Adds the time of its scope to the clear timing total.
class ClearTiming {
public:
    ClearTiming() : m_start(NowMicros()) {}
    ~ClearTiming() { g_RoomDraw.clearMicros += NowMicros() - m_start; }
    ClearTiming(const ClearTiming&) = delete;
    ClearTiming& operator=(const ClearTiming&) = delete;

private:
    int64_t m_start;
};

void ClearWindow() {
    ClearTiming timing;
    // The top byte is forced to 255 whatever the window colour holds there: 0x00123456 clears with
    // 0xFF123456.
    GR_Draw_Clear(GR_Window_GetColour() | 0xFF000000u);
}

void ApplyLayerDepth(const CLayer* layer) {
    GR_SetDepth(g_RoomDraw.forceDepth ? g_RoomDraw.forcedDepth : float(layer->m_depth));
}

// Asked at the instance's turn in the walk, not beforehand, so an instance hidden or deactivated
// by an earlier event of the same pass no longer gets its own.
bool DrawsEvent(const CInstance* instance, int32_t type, int32_t subtype) {
    if (instance == nullptr || (instance->m_instanceFlags & kDrawnFlagsMask) != INSTANCE_FLAG_VISIBLE) return false;
    const CObject* object = Object_Get(instance->m_objectIndex);
    return object != nullptr && object->HasEvent(type, subtype);
}

void PerformOn(CInstance* instance, int32_t type, int32_t subtype) {
    if (g_RoomCalls.performEvent != nullptr) g_RoomCalls.performEvent(instance, type, subtype);
}

// The layer's effect "layer_begin" or "layer_end" method with the layer id, the event context (layer
// id, 8, 0) meanwhile.
void CallLayerEffect(CLayer* layer, const char* method);

// Event context (object, type, subtype) set for a scope and put back however it ends.
class EventContextScope {
public:
    EventContextScope(int32_t object, int32_t type, int32_t subtype) {
        const RoomDrawCalls& calls = g_RoomDrawCalls;
        // Both calls are needed: without the getter there would be nothing to put back, and
        // without the setter no way to do it. With either absent the scope does nothing, and
        // m_active tells the destructor so.
        m_active = calls.getEventContext != nullptr && calls.setEventContext != nullptr;
        if (!m_active) return;
        calls.getEventContext(&m_object, &m_type, &m_subtype);
        calls.setEventContext(object, type, subtype);
    }
    ~EventContextScope() {
        if (m_active) g_RoomDrawCalls.setEventContext(m_object, m_type, m_subtype);
    }
    EventContextScope(const EventContextScope&) = delete;
    EventContextScope& operator=(const EventContextScope&) = delete;

private:
    bool m_active = false;
    int32_t m_object = -1, m_type = 0, m_subtype = 0;
};

void CallLayerEffect(CLayer* layer, const char* method) {
    // Checked afresh at each call, so "layer_begin" and "layer_end" are not strictly paired: an
    // effect switched off while its layer draws gets no "layer_end".
    if (layer->m_effect.kind == VALUE_UNDEFINED || !layer->m_effectEnabled ||
        g_RoomDrawCalls.layerEffect == nullptr)
        return;
    QxObjectBase* effect = g_RoomDrawCalls.layerEffect(&layer->m_effect);
    if (effect == nullptr) return;
    EventContextScope context(layer->m_id, EVENT_TYPE_DRAW, 0);
    RValue id;
    RValue_SetInt32(&id, layer->m_id);
    RValue* args[1] = {&id};
    Struct_CallMethodByName(effect, method, 1, args);
}

// Everything a layer sets up before its elements, undone in reverse order however the walk ends.
class LayerScope {
public:
    // The view space comes first, so the effect's begin method already runs in the layer's
    // coordinates. The shader comes last, and m_shader keeps whether it was really set, so that
    // the destructor resets only a shader this scope put in force.
    LayerScope(CLayer* layer, bool viewSpace) : m_layer(layer), m_viewSpace(viewSpace) {
        if (m_viewSpace) Layer_BeginViewSpace(layer);
        CallLayerEffect(layer, "layer_begin");
        if (layer->m_shaderID != -1 && g_RoomDrawCalls.setLayerShader != nullptr)
            m_shader = g_RoomDrawCalls.setLayerShader(layer->m_shaderID);
    }
    ~LayerScope() {
        if (m_shader && g_RoomDrawCalls.resetShader != nullptr) g_RoomDrawCalls.resetShader();
        // While an exception is passing through, the effect method is not called, but the shader
        // and the view space are still put back.
        if (std::uncaught_exceptions() == 0) CallLayerEffect(m_layer, "layer_end");
        if (m_viewSpace) Layer_EndViewSpace(m_layer);
    }
    LayerScope(const LayerScope&) = delete;
    LayerScope& operator=(const LayerScope&) = delete;

private:
    CLayer* m_layer;
    bool m_viewSpace;
    bool m_shader = false;
};

// A script's result, released when it goes.
struct OwnedResult {
    // Starting as undefined makes the release in the destructor valid even when the call raises an
    // error before it writes a result.
    RValue value = {{0.0}, 0, VALUE_UNDEFINED};
    OwnedResult() = default;
    ~OwnedResult() { RValue_Free(&value); }
    OwnedResult(const OwnedResult&) = delete;
    OwnedResult& operator=(const OwnedResult&) = delete;
};

// A point through the view matrix to window pixels (the GUI-space clip rectangles).
float ProjectX(float x, float y) {
    // Uses only the x and y terms and the translation of the view matrix. That view has its origin
    // at the window's centre, so half the window is added: in a 1280-wide window with unit scale
    // and m[12] = -640, x = 100 gives 100 - 640 + 640 = 100.
    const float* m = Graphics::MatrixSlot(MATRIX_VIEW);
    return x * m[0] + y * m[4] + m[12] + float(GR_Window_GetWidth() / 2);
}
float ProjectY(float x, float y) {
    const float* m = Graphics::MatrixSlot(MATRIX_VIEW);
    return x * m[1] + y * m[5] + m[13] + float(GR_Window_GetHeight() / 2);
}

bool LayerTakesPart(const CLayer* layer, int32_t mask) {
    return layer->m_visible && (layer->m_kind & mask) != 0;
}

// The scissor rectangle a clip rectangle asks for on this layer.
void ClipScissor(const CLayer* layer, const float* clip, int32_t* out) {
    // Room and GUI layers keep a scale of 1. The others go from camera units to viewport pixels: a
    // 640-wide viewport over a 320-wide camera view gives 2. A camera with a zero width or height
    // also leaves 1, which avoids dividing by zero.
    float scaleX = 1.0f, scaleY = 1.0f;
    if (layer->m_kind != LayerKind_Room && layer->m_kind != LayerKind_UIGui) {
        const CCamera* camera = g_CameraManager.GetActiveCamera();
        if (camera != nullptr && camera->m_viewWidth != 0.0f && camera->m_viewHeight != 0.0f) {
            scaleX = float(g_Viewport[2]) / camera->m_viewWidth;
            scaleY = float(g_Viewport[3]) / camera->m_viewHeight;
        }
    }
    const bool views = CurrentRoom != nullptr && CurrentRoom->m_viewsEnabled;
    float x = (views ? float(g_Viewport[0]) : 0.0f) + scaleX * clip[0];
    float y = (views ? float(g_Viewport[1]) : 0.0f) + scaleY * clip[1];
    // The clip's right and bottom edges are inclusive, hence the + 1: a clip from 10 to 19 covers
    // 10 units, which is 20 pixels at a scale of 2.
    float w = scaleX * (clip[2] - clip[0] + 1.0f);
    float h = scaleY * (clip[3] - clip[1] + 1.0f);
    // GUI layers are placed by the view matrix, so both corners are projected and the size is
    // taken from their difference. Projecting the width itself would wrongly add the translation
    // to it.
    if (layer->m_kind == LayerKind_UIGui) {
        const float x1 = ProjectX(x, y), y1 = ProjectY(x, y);
        const float x2 = ProjectX(x + w, y + h), y2 = ProjectY(x + w, y + h);
        x = x1;
        y = y1;
        w = x2 - x1;
        h = y2 - y1;
    }
    const float v[4] = {x, y, w, h};
    for (int32_t i = 0; i < 4; ++i) out[i] = Room_ClampToInt(v[i]);
}

// Written as a negated equality, so a rectangle holding a NaN counts as different even from itself
// and its scissor is set again.
bool SameRect(const float* a, const float* b) {
    for (int32_t i = 0; i < 4; ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

} // namespace

// ---- Layer scripts and view space ----

void Layer_RunScript(int32_t layerId, const RValue* script, int32_t type, int32_t subtype) {
    // The script value takes three forms. Undefined means no script, a method runs with the global
    // object as self, and anything else is read as a script index, where -1 means none. The
    // context scope is opened before the result holder, so the result is released while the
    // layer's context is still in force.
    if (script == nullptr || script->kind == VALUE_UNDEFINED) return;
    EventContextScope context(layerId, type, subtype);
    OwnedResult result;
    if (RValue_Kind(script) == VALUE_OBJECT && script->pObj != nullptr &&
        script->pObj->m_objectKind == OBJECT_KIND_METHOD) {
        Method_CallSelf(g_GlobalObject, &result.value, script, 0, nullptr);
        return;
    }
    const int32_t index = QxGetInt32(script, 0);
    if (index == -1) return;
    CInstance* instance = Layer_GetScriptInstance();
    if (instance == nullptr) return;
    struct LayerFlag {
        CInstance* instance;
        LayerFlag(CInstance* i, int32_t layer) : instance(i) {
            // One instance serves the scripts of different layers, so it belongs to the calling
            // layer just for the length of the call. The destructor takes the flag and the id off
            // again even when the script raises an error.
            instance->m_instanceFlags |= INSTANCE_FLAG_ON_LAYER;
            instance->m_layerId = layer;
        }
        ~LayerFlag() {
            instance->m_instanceFlags &= ~INSTANCE_FLAG_ON_LAYER;
            instance->m_layerId = -1;
        }
    } flag(instance, layerId);
    Script_Execute(index < kScriptIdBase ? index + kScriptIdBase : index, instance, instance, 0, &result.value,
                   nullptr);
}

void Layer_BeginViewSpace(CLayer* layer) {
    // Other layer kinds return at once here and in Layer_EndViewSpace. For a UI view layer the
    // viewport and camera rectangle are stored in the layer itself, and the camera is then moved
    // to 0,0 at the same size, so that elements are placed from the view's corner wherever the
    // camera looks in the room.
    if (layer->m_kind != LayerKind_UIView) return;
    for (int32_t i = 0; i < 4; ++i) layer->m_savedViewport[i] = g_Viewport[i];
    CCamera* camera = g_CameraManager.GetActiveCamera();
    if (camera != nullptr) {
        // The begin script runs before the rectangle is saved, so a camera moved by that script is
        // what Layer_EndViewSpace puts back.
        camera->RunBeginScript();
        camera->ApplyMatrices();
        layer->m_savedCameraView[0] = camera->m_viewX;
        layer->m_savedCameraView[1] = camera->m_viewY;
        layer->m_savedCameraView[2] = camera->m_viewWidth;
        layer->m_savedCameraView[3] = camera->m_viewHeight;
    }
    const CRoom* room = CurrentRoom;
    // The saving above has to stay ahead of this return: Layer_EndViewSpace restores the camera
    // rectangle whether or not a view is in use.
    if (room == nullptr || !room->m_viewsEnabled || g_ViewCurrent < 0 || g_ViewCurrent >= ROOM_VIEW_COUNT) return;
    const RoomView& view = room->m_views[g_ViewCurrent];
    const float seenW = camera != nullptr ? layer->m_savedCameraView[2] : float(view.portWidth);
    const float seenH = camera != nullptr ? layer->m_savedCameraView[3] : float(view.portHeight);
    const float sx = Room_ViewScaleX(), sy = Room_ViewScaleY();
    // The port is given in unscaled units and multiplied by the view scale: a port 320 wide at a
    // scale of 1.5 makes a viewport 480 wide.
    GR_D3D_SetViewPort(Room_ClampToInt(float(view.portX) * sx), Room_ClampToInt(float(view.portY) * sy),
                       Room_ClampToInt(float(view.portWidth) * sx), Room_ClampToInt(float(view.portHeight) * sy));
    CCamera::SetViewRect(camera, 0.0f, 0.0f, seenW, seenH, 0.0f);
}

void Layer_EndViewSpace(CLayer* layer) {
    if (layer->m_kind != LayerKind_UIView) return;
    const CRoom* room = CurrentRoom;
    if (room != nullptr && room->m_viewsEnabled)
        GR_D3D_SetViewPort(layer->m_savedViewport[0], layer->m_savedViewport[1], layer->m_savedViewport[2],
                           layer->m_savedViewport[3]);
    CCamera* camera = g_CameraManager.GetActiveCamera();
    if (camera == nullptr) return;
    // The end script still finds the camera on the layer's own rectangle. The saved one is set
    // afterwards, so it replaces any rectangle the script chose.
    camera->RunEndScript();
    const float* v = layer->m_savedCameraView;
    // Drops the fraction towards zero and turns NaN and infinity into 0: 10.75 comes back as 10,
    // and -3.5 as -3.
    auto whole = [](float f) { return std::isfinite(f) ? std::trunc(f) : 0.0f; };
    CCamera::SetViewRect(camera, whole(v[0]), whole(v[1]), whole(v[2]), whole(v[3]), 0.0f);
}

// ---- Layers and event passes ----

void Room_DrawLayers(const float* rect, int32_t mask) {
    // Walks the layers from the last to the first, and each layer's elements from first to last.
    // The scissor found on entry is remembered once and is what every unclipped element draws
    // with.
    CRoom* room = CurrentRoom;
    if (room == nullptr) return;
    int32_t remembered[4];
    for (int32_t i = 0; i < 4; ++i) remembered[i] = g_GLTarget.scissor[i];
    for (CLayer *layer = room->m_pLayerLast, *previous; layer != nullptr; layer = previous) {
        // The link is read before any script of this layer runs, so the walk goes on with the
        // neighbour the layer had at this moment. The element loop does the same with next.
        previous = layer->m_pPrev;
        if (!LayerTakesPart(layer, mask)) continue;
        ApplyLayerDepth(layer);
        LayerScope scope(layer, true);
        Layer_RunScript(layer->m_id, &layer->m_beginScript, EVENT_TYPE_DRAW, 0);
        const float* clipInForce = nullptr;
        struct ScissorBack {
            // Holds the address of clipInForce, not its value, so it sees the clip in force when
            // the scope ends. After a normal walk that is null and nothing happens; it acts when
            // an error leaves the element loop early. Being declared after the layer scope, it is
            // destroyed first, so the scissor is back before the shader and view space are undone.
            const float** clip;
            const int32_t* remembered;
            ~ScissorBack() {
                if (*clip == nullptr) return;
                Graphics::FlushBatch();
                Graphics::SetScissor(remembered[0], remembered[1], remembered[2], remembered[3]);
            }
        } scissorBack{&clipInForce, remembered};
        for (CLayerElement *element = layer->m_pElementFirst, *next; element != nullptr; element = next) {
            next = element->m_pNext;
            const float* clip = element->m_pClipRect;
            // The scissor changes only when the wanted clip differs from the one in force, so
            // neighbours with equal rectangles share a batch: clips A, A, none cause two changes,
            // not three. Each change flushes first, because the drawing still pending belongs to
            // the old scissor.
            if (clip == nullptr && clipInForce != nullptr) {
                Graphics::FlushBatch();
                Graphics::SetScissor(remembered[0], remembered[1], remembered[2], remembered[3]);
                clipInForce = nullptr;
            } else if (clip != nullptr && (clipInForce == nullptr || !SameRect(clip, clipInForce))) {
                int32_t s[4];
                ClipScissor(layer, clip, s);
                Graphics::FlushBatch();
                Graphics::SetScissor(s[0], s[1], s[2], s[3]);
                clipInForce = clip;
            }
            // In a room layer the first element that reports false ends the walk, while other
            // kinds of layer go on to the next element. The clip of the last element may still be
            // in force after either exit.
            if (!Layer_DrawElement(rect, layer, element) && layer->m_kind == LayerKind_Room) break;
        }
        // Done before the end script, so that what the script draws is not cut off by the last
        // element's clip.
        if (clipInForce != nullptr) {
            Graphics::FlushBatch();
            Graphics::SetScissor(remembered[0], remembered[1], remembered[2], remembered[3]);
            clipInForce = nullptr;
        }
        Layer_RunScript(layer->m_id, &layer->m_endScript, EVENT_TYPE_DRAW, 0);
    }
    Graphics::FlushBatch();
}

namespace {

enum class PassRoute { Nothing, Single, Full };

// Which way a pass goes when no layer script instance exists: the objects that have the event and
// their first instances decide.
PassRoute ChoosePassRoute(int32_t type, int32_t subtype, CInstance** single) {
    // With a layer script instance the layers must be walked even if no object has the event,
    // since their begin and end scripts may have work to do. Otherwise the cheapest route that
    // reaches the instances is taken, and *single is written only for PassRoute::Single.
    if (g_LayerScriptInstance != nullptr) return PassRoute::Full;
    int32_t count = 0;
    const int32_t* objects = ObjectLists_Get(type, subtype, &count);
    if (objects == nullptr || count <= 0) return PassRoute::Nothing;
    auto firstLive = [](const CObject* object) -> CInstance* {
        // Looks at the head of the object's instance list alone. An object whose first instance is
        // gone counts as having none, whatever follows it in the list.
        if (object == nullptr || object->m_instances.m_pFirst == nullptr) return nullptr;
        CInstance* first = object->m_instances.m_pFirst->m_pInstance;
        if (first == nullptr || (first->m_instanceFlags & INSTANCE_GONE_MASK) != 0) return nullptr;
        return first;
    };
    if (count > 1) {
        for (int32_t i = 0; i < count; ++i)
            if (firstLive(Object_Get(objects[i])) != nullptr) return PassRoute::Full;
        return PassRoute::Nothing;
    }
    const CObject* object = Object_Get(objects[0]);
    CInstance* first = firstLive(object);
    if (first == nullptr) return PassRoute::Nothing;
    // A single object with several instances needs the full walk, because the layers decide the
    // order in which the instances draw.
    if (object->m_instances.m_count > 1) return PassRoute::Full;
    *single = first;
    return PassRoute::Single;
}

// The full pass over the layers: the instances of their instance elements get the event. Returns
// whether any did.
bool FullPass(int32_t type, int32_t subtype, int32_t mask, bool preDraw, bool clear) {
    // The pre-draw pass differs in three ways: visible layers of every kind take part, no view
    // space is set up, and the layer scripts run even without a script instance. In the other
    // passes the mask picks the layers and the scripts depend on g_LayerScriptInstance.
    CRoom* room = CurrentRoom;
    if (room == nullptr) return false;
    bool performed = false;
    for (CLayer *layer = room->m_pLayerLast, *previous; layer != nullptr; layer = previous) {
        previous = layer->m_pPrev;
        if (!layer->m_visible || (!preDraw && (layer->m_kind & mask) == 0)) continue;
        LayerScope scope(layer, !preDraw);
        const bool scripts = preDraw || g_LayerScriptInstance != nullptr;
        if (scripts) Layer_RunScript(layer->m_id, &layer->m_beginScript, type, subtype);
        ApplyLayerDepth(layer);
        for (CLayerElement *element = layer->m_pElementFirst, *next; element != nullptr; element = next) {
            next = element->m_pNext;
            // A room layer's walk ends at its first element that is not an instance. In other
            // layers such elements are just passed over.
            if (element->m_type != LayerElementKind_Instance) {
                if (layer->m_kind == LayerKind_Room) break;
                continue;
            }
            CInstance* instance = static_cast<CLayerInstanceElement*>(element)->m_pInstance;
            // A deactivated instance likewise ends a room layer's walk. Elsewhere it falls to
            // DrawsEvent, which skips it alone.
            if (instance != nullptr && (instance->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0 &&
                layer->m_kind == LayerKind_Room)
                break;
            if (!DrawsEvent(instance, type, subtype)) continue;
            // The clear waits for the first instance that really gets the event, and performed
            // keeps it to one per pass. When the result is false nothing has been cleared, and the
            // caller has to see to it.
            if (clear && !performed) ClearWindow();
            performed = true;
            PerformOn(instance, type, subtype);
        }
        if (scripts) Layer_RunScript(layer->m_id, &layer->m_endScript, type, subtype);
    }
    return performed;
}

// Performs the event on one instance without walking the layers, but its layer still has to be
// visible and match the mask, and still gets its effect and shader. No layer script runs, as this
// route is chosen only when there is no script instance. True also means that a requested clear
// was done.
bool SinglePass(CInstance* instance, int32_t type, int32_t subtype, int32_t mask, bool preDraw, bool clear) {
    CLayer* layer = Layer_FindByID(CurrentRoom, instance->m_layerId);
    if (layer == nullptr || !layer->m_visible || (!preDraw && (layer->m_kind & mask) == 0)) return false;
    LayerScope scope(layer, !preDraw);
    if (!DrawsEvent(instance, type, subtype)) return false;
    ApplyLayerDepth(layer);
    if (clear) ClearWindow();
    PerformOn(instance, type, subtype);
    return true;
}

bool RunPass(const float* rect, int32_t type, int32_t subtype, int32_t mask, bool preDraw, bool clear) {
    // Recorded even when the pass turns out to have nothing to do. The views drawn later in the
    // frame read their rectangle from here.
    SetRect(rect);
    if (CurrentRoom == nullptr) return false;
    CInstance* single = nullptr;
    switch (ChoosePassRoute(type, subtype, &single)) {
    case PassRoute::Nothing: return false;
    case PassRoute::Single: return SinglePass(single, type, subtype, mask, preDraw, clear);
    case PassRoute::Full: break;
    }
    return FullPass(type, subtype, mask, preDraw, clear);
}

} // namespace

void Room_DrawEventPass(const float* rect, int32_t type, int32_t subtype, int32_t mask) {
    RunPass(rect, type, subtype, mask, false, false);
}

bool Room_DrawPreDrawPass(const float* rect, int32_t type, int32_t subtype, bool clear) {
    // The mask has no influence in this pass, because preDraw turns the layer kind test off in
    // both the single and the full route.
    return RunPass(rect, type, subtype, LAYER_MASK_VIEWS | LAYER_MASK_GUI, true, clear);
}

// ---- Views ----

void Room_DrawView(const float* rect, int32_t width, int32_t height) {
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_DRAW_THE_ROOM);
    SetRect(rect);
    // The caller may pass g_RoomDraw.rect itself, which each pass writes to. The copy gives the
    // three steps below the same rectangle.
    const float drawRect[4] = {rect[0], rect[1], rect[2], rect[3]};
    // Only depth and stencil are cleared, so the colours already drawn stay. This happens for
    // every view, so one view's depths do not hide what the next one draws.
    if (CurrentRoom != nullptr && CurrentRoom->m_clearDisplayBuffer) {
        ClearTiming timing;
        Graphics::Clear(0, 0, CLEAR_DEPTH | CLEAR_STENCIL, 1.0f);
    }
    if (g_RoomDrawCalls.layoutUILayers != nullptr) {
        const float viewRect[4] = {0.0f, 0.0f, float(width), float(height)};
        g_RoomDrawCalls.layoutUILayers(viewRect, LayerKind_UIView);
    }
    // Begin events, layers and end events run in this order, with pending removals handled between
    // them, when no layer walk of this function is in progress.
    Room_DrawEventPass(drawRect, EVENT_TYPE_DRAW, DRAW_EVENT_BEGIN, LAYER_MASK_VIEWS);
    ProcessRemovals();
    Room_DrawLayers(drawRect, LAYER_MASK_VIEWS);
    ProcessRemovals();
    Room_DrawEventPass(drawRect, EVENT_TYPE_DRAW, DRAW_EVENT_END, LAYER_MASK_VIEWS);
    ProcessRemovals();
}

// ---- The application surface ----

void Room_AppSurfaceRect(float sw, float sh, float x, float y, float width, float height, bool keepAspect,
                         float* out) {
    out[0] = x;
    out[1] = y;
    out[2] = width;
    out[3] = height;
    // The comparisons are negated so that a NaN size, like a zero or negative one, leaves the
    // plain rectangle and is not divided by.
    if (!keepAspect || !(sw > 0.0f) || !(sh > 0.0f)) return;
    // The height the full width would need. A 640 by 480 surface in a 1920 by 1080 area needs
    // 1440, which is too high, so the height stays 1080, the width becomes 1080 * 640 / 480 = 1440
    // and x moves in by 240. When the needed height is smaller than the area, the bars go above
    // and below.
    const float aspectHeight = width * sh / sw;
    if (height > aspectHeight) {
        out[3] = aspectHeight;
        out[1] = y + (height - aspectHeight) * 0.5f;
    } else if (aspectHeight > height) {
        const float drawnWidth = height * sw / sh;
        out[2] = drawnWidth;
        out[0] = x + (width - drawnWidth) * 0.5f;
    }
}

namespace {

// Render states turned off for one draw of the runner's own and put back afterwards: the game's own
// settings are in force again for whatever it draws next. Each change reaches the device at once (a
// flush sends the states after drawing what was pending).
class RenderStatesOff {
public:
    explicit RenderStatesOff(std::span<const int> states) {
        Graphics::FlushBatch();
        for (int state : states) {
            // The old value is read before the state is set to 0. A list must not name a state
            // twice: the second entry would save the 0 just written, and as values go back in list
            // order, the state would end at 0.
            m_saved[m_count++] = {state, g_RenderStateManager.GetRenderState(state)};
            g_RenderStateManager.SetRenderState(state, 0);
        }
        Graphics::FlushBatch();
    }
    ~RenderStatesOff() {
        Graphics::FlushBatch();
        for (int i = 0; i < m_count; ++i)
            g_RenderStateManager.SetRenderState(m_saved[i].state, m_saved[i].value);
        Graphics::FlushBatch();
    }
    RenderStatesOff(const RenderStatesOff&) = delete;
    RenderStatesOff& operator=(const RenderStatesOff&) = delete;

private:
    struct Saved {
        int state;
        uint32_t value;
    };
    Saved m_saved[kRenderStateCount] = {};
    int m_count = 0;
};

// The states the runner's resetting draw of the application surface turns off: culling, depth test,
// lighting, fog, blending, alpha test and stencil.
constexpr int kSurfaceResetStates[] = {RS_CULL_MODE,    RS_DEPTH_TEST, RS_LIGHTING,      RS_FOG_ENABLE,
                                       RS_BLEND_ENABLE, RS_ALPHA_TEST, RS_STENCIL_ENABLE};
constexpr int kBlending[] = {RS_BLEND_ENABLE};

} // namespace

void Room_DrawApplicationSurface(int32_t surface, int32_t x, int32_t y, int32_t width, int32_t height,
                                 bool keepAspect, bool resetStates) {
    Graphics::FlushBatch();
    // A surface without a native texture has nothing to show, so the window is left as it is.
    if (GR_Texture_GetNative(GR_Surface_GetTexture(surface)) == nullptr) return;
    const float sw = float(GR_Surface_GetWidth(surface)), sh = float(GR_Surface_GetHeight(surface));
    // An application surface drawn with reset states draws with the default programs and gives the
    // game its shader back, as the device's clear by drawing does; without the shader side's calls it
    // draws with the shader in use.
    const ShaderSelectCalls& calls = g_ShaderSelectCalls;
    const bool switchShader = resetStates && calls.pending != nullptr && calls.select != nullptr;
    // The game's shader has to be read before select(nullptr) below replaces it; it is selected
    // again once the draw is done.
    ShaderAsset* const shader = switchShader ? calls.pending() : nullptr;
    float r[4];
    Room_AppSurfaceRect(sw, sh, float(x), float(y), float(width), float(height), keepAspect, r);
    {
        // The surface's pixels replace the window's: blended, its translucent pixels would come out
        // darker than the game drew them, their alpha applied a second time.
        const RenderStatesOff off(resetStates ? std::span<const int>(kSurfaceResetStates)
                                              : std::span<const int>(kBlending));
        if (resetStates) {
            if (switchShader) calls.select(nullptr);
            Graphics::FlushBatch();
        }
        GR_Surface_DrawStretched(surface, 0xFFFFFF, r[0], r[1], r[2], r[3], 1.0f);
    }
    if (resetStates) {
        // Placed after the block above, whose end has already put the saved states back, so the
        // values sent to the device here are the game's. The shader follows, and the flush makes
        // both take effect.
        g_RenderStateManager.ForceApplyAll();
        if (switchShader) calls.select(shader);
        Graphics::FlushBatch();
    }
}

namespace {

// The application surface made, resized or freed as its switches say (step 2 of the room draw).
void PrepareApplicationSurface() {
    AppSurfaceState& app = g_AppSurface;
    // Surfaces need the device; without one the room draws straight to the (absent) window.
    if (app.enabled && g_GraphicsDevice.deviceReady) {
        // Just switched on: the compared size is used if there is one, otherwise the window's.
        if (!app.wasEnabled) {
            app.width = app.comparedWidth > 0 ? app.comparedWidth : GR_Window_GetWidth();
            app.height = app.comparedHeight > 0 ? app.comparedHeight : GR_Window_GetHeight();
        }
        if (app.id < 0 || !GR_Surface_Exists(app.id)) {
            const int32_t width = app.width > 0 ? app.width : GR_Window_GetWidth();
            const int32_t height = app.height > 0 ? app.height : GR_Window_GetHeight();
            app.id = -1;
            const int32_t id = GR_Surface_Create(width, height, -1, 6);
            // As a signed number this value is negative, so the id >= 0 tests read it as no
            // surface, and the next frame tries to create one again.
            app.id = id >= 0 ? id : int32_t(0xFEEEDEADu);
            if (id >= 0) {
                app.width = width;
                app.height = height;
            }
            app.comparedWidth = app.width;
            app.comparedHeight = app.height;
        }
        // A resize request is used up by one attempt. If it fails, the recorded size stays that of
        // the surface as it is.
        if (app.pendingResize) {
            if (GR_Surface_Resize(app.id, app.resizeWidth, app.resizeHeight)) {
                app.width = app.resizeWidth;
                app.height = app.resizeHeight;
            }
            app.pendingResize = false;
        }
    } else {
        // While the surface is off its recorded size follows the window, and a surface left over
        // from before is freed.
        app.width = GR_Window_GetWidth();
        app.height = GR_Window_GetHeight();
        if (app.id >= 0 && GR_Surface_Exists(app.id)) GR_Surface_Free(app.id, true);
        app.id = int32_t(0xFEEEDEADu);
    }
    app.wasEnabled = app.enabled;
}

bool AppSurfaceOn() {
    return g_AppSurface.enabled && g_AppSurface.id >= 0 && GR_Surface_Exists(g_AppSurface.id);
}

CCamera* DefaultCamera() {
    CCamera* camera = g_CameraManager.GetCamera(g_CameraManager.m_gameDefaultCameraId);
    // The callers use the result without a null test, so the manager's own default camera has to
    // exist before a room is drawn.
    return camera != nullptr ? camera : g_CameraManager.GetDefaultCamera();
}

// What the room draw changes, put back however it ends: view_current, the view scale, the in-GUI
// flag, the three matrices, render-state pushes, the active camera and surface targets a raised error
// left pushed.
class RoomDrawGuard {
public:
    RoomDrawGuard()
        : m_scaleX(g_WindowMapping.scaleX), m_scaleY(g_WindowMapping.scaleY),
          m_stateDepth(g_RenderStateManager.StackCount()), m_surfaceDepth(GR_Surface_StackDepth()),
          m_exceptions(std::uncaught_exceptions()) {
        Graphics::GetMatrix(MATRIX_WORLD, m_world);
        Graphics::GetMatrix(MATRIX_VIEW, m_view);
        Graphics::GetMatrix(MATRIX_PROJECTION, m_projection);
        const CCamera* active = g_CameraManager.GetActiveCamera();
        m_camera = active != nullptr ? active->GetID() : -1;
    }
    ~RoomDrawGuard() {
        // These three are reset after a normal draw too. The rest is put back only after an error,
        // since a draw that reaches its end has undone its own changes along the way.
        g_RoomDraw.inGUI = false;
        g_GuiSettings.applyView = false;
        g_ViewCurrent = 0;
        if (std::uncaught_exceptions() == m_exceptions) return;
        // A raised error ends the draw early: nothing it set up may leak into the next frame.
        while (GR_Surface_StackDepth() > m_surfaceDepth) GR_Surface_ResetTarget();
        while (g_RenderStateManager.StackCount() > m_stateDepth) g_RenderStateManager.PopState(false);
        g_WindowMapping.scaleX = m_scaleX;
        g_WindowMapping.scaleY = m_scaleY;
        g_CameraManager.SetActiveCamera(m_camera);
        // The matrices go last, so they overwrite whatever popping the targets or changing the
        // camera did to them.
        Graphics::SetMatrices(m_world, m_view, m_projection);
    }
    RoomDrawGuard(const RoomDrawGuard&) = delete;
    RoomDrawGuard& operator=(const RoomDrawGuard&) = delete;

private:
    float m_scaleX, m_scaleY;
    int32_t m_stateDepth, m_surfaceDepth, m_exceptions;
    int32_t m_camera = -1;
    float m_world[16], m_view[16], m_projection[16];
};

// Draws the room through a camera: its begin script and matrices, the view, its end script.
void DrawThroughCamera(const float* rect, int32_t seenW, int32_t seenH) {
    // The end script is left to the callers, which run it after this returns. The camera's size is
    // read after its begin script, so a size set by that script counts; without a camera the size
    // passed in is used.
    CCamera* camera = g_CameraManager.GetActiveCamera();
    if (camera != nullptr) {
        camera->RunBeginScript();
        camera->ApplyMatrices();
        seenW = Room_ClampToInt(camera->m_viewWidth);
        seenH = Room_ClampToInt(camera->m_viewHeight);
    }
    Room_DrawView(rect, seenW, seenH);
}

void DrawViews(CRoom* room, const float* windowRect) {
    if (room->m_clearViewBackground) ClearWindow();
    for (int32_t v = 0; v < ROOM_VIEW_COUNT; ++v) {
        const RoomView& view = room->m_views[v];
        if (!view.visible) continue;
        // Layer_BeginViewSpace uses this index to find the view's port, so it has to be set before
        // the layers are drawn.
        g_ViewCurrent = v;
        const float scaleX = g_WindowMapping.scaleX, scaleY = g_WindowMapping.scaleY;
        int32_t seenW = view.portWidth, seenH = view.portHeight;
        bool onSurface = false;
        // A view with its own surface fills that surface from 0,0, and its port is ignored. If the
        // surface no longer exists, the view is drawn through its port on the current target.
        if (view.surfaceId != -1 && GR_Surface_Exists(view.surfaceId)) {
            Graphics::FlushBatch();
            g_CameraManager.SetActiveCamera(view.cameraId);
            onSurface = GR_Surface_SetTarget(0, view.surfaceId, -1);
            g_RoomDraw.viewSurfaceTexture = GR_Surface_GetTexture(view.surfaceId);
            seenW = GR_Surface_GetWidth(view.surfaceId);
            seenH = GR_Surface_GetHeight(view.surfaceId);
            GR_D3D_SetViewPort(0, 0, seenW, seenH);
        } else {
            GR_D3D_SetViewPort(Room_ClampToInt(float(view.portX) * scaleX), Room_ClampToInt(float(view.portY) * scaleY),
                               Room_ClampToInt(float(view.portWidth) * scaleX),
                               Room_ClampToInt(float(view.portHeight) * scaleY));
        }
        g_CameraManager.SetActiveCamera(view.cameraId);
        DrawThroughCamera(g_RoomDraw.rect, seenW, seenH);
        // The camera is made active again because scripts run during the view may have chosen
        // another. The end script must run on the view's own camera.
        if (CCamera* camera = g_CameraManager.SetActiveCamera(view.cameraId)) camera->RunEndScript();
        g_CameraManager.SetActiveCamera(-1);
        // Popped only if setting the target succeeded; otherwise this would take off a target that
        // the view did not push.
        if (onSurface) GR_Surface_ResetTarget();
        g_RoomDraw.viewSurfaceTexture = -1;
        // The scale is put back after each view, so a change made while one view draws does not
        // carry over to the next.
        g_WindowMapping.scaleX = scaleX;
        g_WindowMapping.scaleY = scaleY;
    }
    (void)windowRect;
    Graphics::FlushBatch();
}

void DrawWithoutViews(CRoom* room) {
    g_ViewCurrent = 0;
    Graphics::FlushBatch();
    GR_D3D_SetViewPort(0, 0, AppSurface_Width(), AppSurface_Height());
    CCamera* camera = DefaultCamera();
    // The camera sees the whole room and the viewport covers the whole target, so a 2000-wide room
    // on a 1000-wide target appears at half size unless the camera's begin script changes the
    // view.
    CCamera::SetViewRect(camera, 0.0f, 0.0f, float(room->m_width), float(room->m_height), 0.0f);
    g_CameraManager.SetActiveCamera(camera->GetID());
    DrawThroughCamera(g_RoomDraw.rect, AppSurface_Width(), AppSurface_Height());
    // Runs on the camera held since the start, even if a script made another one active meanwhile.
    camera->RunEndScript();
    g_CameraManager.SetActiveCamera(-1);
}

void DrawCursor() {
    const RoomDrawCalls& calls = g_RoomDrawCalls;
    if (calls.cursorSprite == nullptr) return;
    CSprite* sprite = Sprite_Get(calls.cursorSprite());
    if (sprite == nullptr) return;
    float toWindow[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Moves window pixels to coordinates around the window's centre: in a 1280 by 720 window, the
    // mouse position 0,0 becomes -640,-360.
    toWindow[12] = -float(GR_Window_GetWidth()) * 0.5f;
    toWindow[13] = -float(GR_Window_GetHeight()) * 0.5f;
    toWindow[14] = 16000.0f;
    // The mouse is in window pixels and the GUI projection is centred on the window: world x view
    // must be that translation alone. The GUI view already holds a centring, the depth offset and
    // the GUI scale, so the world matrix undoes it first (with the translation alone on top of the
    // view, the cursor would land half a window up and left, beyond the far plane).
    float world[16], inverseView[16];
    Graphics::GetMatrix(MATRIX_VIEW, inverseView);
    // The inverse is written over the view read above. With world = toWindow * inverse(view), the
    // later world * view leaves toWindow alone. A view that cannot be inverted falls back to the
    // translation by itself.
    if (Matrix_Invert(inverseView)) {
        Matrix_Multiply(world, toWindow, inverseView);
    } else {
        std::memcpy(world, toWindow, sizeof world);
    }
    Graphics::SetMatrix(MATRIX_WORLD, world);
    float mx = 0.0f, my = 0.0f;
    if (calls.mousePosition != nullptr) calls.mousePosition(&mx, &my);
    const int32_t frame = calls.cursorFrame != nullptr ? calls.cursorFrame() : 0;
    sprite->Draw(0xFFFFFF, float(frame), mx, my, 1.0f, 1.0f, 0.0f, 1.0f);
}

} // namespace

void Room_Draw() {
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_DRAW_ROOM);
    // Made before anything is changed, so the matrices, scale, camera and stack depths it saves
    // are those the caller had.
    RoomDrawGuard guard;
    CRoom* room = CurrentRoom;
    // Comes before the first event pass, so the pass and the AppSurfaceOn test below work with
    // this frame's surface and size.
    PrepareApplicationSurface();
    const int32_t windowW = GR_Window_GetWidth(), windowH = GR_Window_GetHeight();
    const float windowRect[4] = {0.0f, 0.0f, float(windowW), float(windowH)};
    GR_D3D_SetViewPort(0, 0, windowW, windowH);
    CCamera* defaultCamera = DefaultCamera();
    CCamera::SetViewRect(defaultCamera, 0.0f, 0.0f, float(windowW), float(windowH), 0.0f);
    g_CameraManager.SetActiveCamera(defaultCamera->GetID());
    // This pass covers the window in its own pixels, so the view scale is 1 until Room_UpdateViews
    // has run.
    g_WindowMapping.scaleX = g_WindowMapping.scaleY = 1.0f;

    const bool clearDisplay = room != nullptr && room->m_clearDisplayBuffer;
    const bool drew = Room_DrawPreDrawPass(windowRect, EVENT_TYPE_DRAW, DRAW_EVENT_PRE, clearDisplay);
    ProcessRemovals();
    const bool appSurface = AppSurfaceOn();
    bool clearLater = false;
    // If an instance got the pre-draw event, the pass has already cleared the window. Otherwise it
    // is cleared now when the room draws straight to it, since a later clear would wipe the room.
    // With the application surface on, the clear can wait until that target is taken off.
    if (clearDisplay && !drew) {
        if (appSurface) {
            clearLater = true;
        } else {
            ClearWindow();
        }
    }
    if (appSurface) GR_Surface_SetTarget(0, g_AppSurface.id, -1);
    Room_UpdateViews();
    g_RoomDraw.viewSurfaceTexture = -1;
    if (room != nullptr) {
        if (room->m_viewsEnabled) {
            DrawViews(room, windowRect);
        } else {
            DrawWithoutViews(room);
        }
    }
    if (appSurface) {
        ClearTiming timing;
        GR_Surface_ResetTarget();
    }
    GR_D3D_SetViewPort(0, 0, windowW, windowH);
    GR_D3D_SetViewArea(0.0f, 0.0f, float(windowW), float(windowH), 0.0f);
    // Read after the views are drawn, because the post-draw pass runs at a scale of 1 and this
    // scale has to be in force again afterwards.
    const float scaleX = g_WindowMapping.scaleX, scaleY = g_WindowMapping.scaleY;
    g_WindowMapping.scaleX = g_WindowMapping.scaleY = 1.0f;
    if (clearLater) ClearWindow();
    Room_DrawEventPass(windowRect, EVENT_TYPE_DRAW, DRAW_EVENT_POST, LAYER_MASK_VIEWS);
    ProcessRemovals();
    // The depth is read before the loop empties the stack, so the message gives the number of
    // targets left over. The scale is put back before the error is raised, and the frame ends
    // here, without the application surface, the GUI or the cursor.
    if (const int32_t depth = GR_Surface_StackDepth(); depth > 0) {
        // The targets the script left pushed go first, so the next frame draws to the window again.
        while (GR_Surface_StackDepth() > 0) GR_Surface_ResetTarget();
        g_WindowMapping.scaleX = scaleX;
        g_WindowMapping.scaleY = scaleY;
        QxError("Unbalanced surface stack. You MUST use surface_reset_target() for each set. {%d}\n", depth);
        return;
    }
    g_WindowMapping.scaleX = scaleX;
    g_WindowMapping.scaleY = scaleY;
    GR_SetDepth(0.0f);
    if (g_AppSurface.drawEnabled && appSurface) {
        // With the scaling option the surface may keep its aspect ratio and is drawn with reset
        // states. Without it, the surface is stretched over the whole window, and only blending is
        // turned off.
        if (g_RoomDraw.scalingOption) {
            Room_DrawApplicationSurface(g_AppSurface.id, 0, 0, windowW, windowH, g_GraphicsDevice.keepAspectRatio,
                                        true);
        } else {
            // As the game drew it: not blended onto the window (see Room_DrawApplicationSurface).
            const RenderStatesOff off(kBlending);
            GR_Surface_DrawStretched(g_AppSurface.id, 0xFFFFFF, 0.0f, 0.0f, float(windowW), float(windowH), 1.0f);
        }
    }
    // GUI passes.
    g_RoomDraw.inGUI = true;
    g_GuiSettings.applyView = true;
    // The GUI matrices are set before any GUI pass. ClipScissor and DrawCursor both read the view
    // matrix in force, so the passes and the cursor depend on this call.
    Display_ApplyGUIMatrices();
    float guiRect[4];
    Display_GetGUIArea(guiRect);
    SetRect(guiRect);
    if (g_RoomDrawCalls.layoutUILayers != nullptr) g_RoomDrawCalls.layoutUILayers(guiRect, LayerKind_UIGui);
    // Two kinds of layer alternate from here. Instances on GUI layers get the ordinary begin and
    // end events, while instances on view layers get the GUI events, nested around the drawing of
    // the GUI layers.
    Room_DrawEventPass(guiRect, EVENT_TYPE_DRAW, DRAW_EVENT_BEGIN, LAYER_MASK_GUI);
    ProcessRemovals();
    Room_DrawEventPass(guiRect, EVENT_TYPE_DRAW, DRAW_EVENT_GUI_BEGIN, LAYER_MASK_VIEWS);
    ProcessRemovals();
    Room_DrawLayers(guiRect, LAYER_MASK_GUI);
    ProcessRemovals();
    Room_DrawEventPass(guiRect, EVENT_TYPE_DRAW, DRAW_EVENT_GUI, LAYER_MASK_VIEWS);
    ProcessRemovals();
    Room_DrawEventPass(guiRect, EVENT_TYPE_DRAW, DRAW_EVENT_END, LAYER_MASK_GUI);
    ProcessRemovals();
    Room_DrawEventPass(guiRect, EVENT_TYPE_DRAW, DRAW_EVENT_GUI_END, LAYER_MASK_VIEWS);
    ProcessRemovals();
    g_RoomDraw.inGUI = false;
    g_GuiSettings.applyView = false;
    // Drawn last, so that it lies over the GUI, and with the in-GUI flags already off.
    DrawCursor();
}
