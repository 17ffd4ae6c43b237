/*
 * Keeps the cameras: each holds a view and a projection with the product and inverses derived from
 * them, and the manager owns them in a growable slot array addressed by id. Updating a camera runs
 * its script or follows an instance, and applying it rebuilds a dirty view and passes the matrices
 * on to the graphics layer. Room, instance and event access goes through the g_CameraCalls hooks.
 * BeginRoom supplies the instance that scripts run on, and EndRoom destroys the cameras local to
 * the room. A small cache reuses finished 2D transforms, and loading a save stages all cameras
 * before replacing the live ones.
 */
#include "Files/Graphics/Graphics_Support.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/Matrix.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/IBuffer_Fields.h"
#include "Files/Code/JS_Function.h"
#include "Files/Graphics/Surface.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Script/Script_Main.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"

// Each use of a hook tests it for null first, so cameras also work before the hooks are set: there
// is then no room to clamp to and no script instance.
CameraCalls g_CameraCalls = {nullptr, nullptr, nullptr, nullptr};
// A global whose constructor already allocates through QxRealloc, so the memory manager has to
// work during static initialisation.
CCameraManager g_CameraManager;
// The x, y, width, height and angle last set through the 3D path of SetViewRect; the 2D path does
// not write it.
float g_CameraViewArea[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};

namespace {

constexpr float kDegToRadCamera = 0.017453292f;
// The base serves two number ranges: RunScript adds it to smaller script numbers, and
// FollowedInstance reads smaller targets as object indices and the rest as instance ids.
constexpr int32_t kScriptIdBase = 100000;

void SetIdentity(float* m) {
    for (int32_t i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// A NaN counts as not 0.
bool IsZero(float v) {
    return v == 0.0f;
}

// The inversion works in place on the copy, so m keeps its value; out and m must be different
// arrays.
void InverseOf(float* out, const float* m) {
    std::memcpy(out, m, 16 * sizeof(float));
    Matrix_Invert(out); // a singular matrix stays as it is
}

// The current room's size and views, through the calls; false without a room.
bool RoomOfCameras(int32_t* width, int32_t* height, const RoomView** views) {
    return g_CameraCalls.currentRoom != nullptr && g_CameraCalls.currentRoom(width, height, views);
}

// The script instance is a collector root of the current room while it exists.
void KeepScriptInstance(CInstance* instance) {
    if (g_CameraCalls.setScriptInstanceRoot != nullptr) g_CameraCalls.setScriptInstanceRoot(instance);
}

// The running-event object is the camera's id during a script and comes back however it ends.
class EventObjectScope {
public:
    explicit EventObjectScope(int32_t id) {
        // Both hooks are required: without the first there would be no saved id to put back, and
        // without the second no way to do it.
        if (g_CameraCalls.getEventObject != nullptr && g_CameraCalls.setEventObject != nullptr) {
            m_saved = g_CameraCalls.getEventObject();
            m_set = true;
            g_CameraCalls.setEventObject(id);
        }
    }
    ~EventObjectScope() {
        if (m_set) g_CameraCalls.setEventObject(m_saved);
    }
    EventObjectScope(const EventObjectScope&) = delete;
    EventObjectScope& operator=(const EventObjectScope&) = delete;

private:
    int32_t m_saved = 0;
    bool m_set = false;
};

// A result that is released however the call ends.
struct OwnedResult {
    RValue value = {{0.0}, 0, VALUE_UNDEFINED};
    ~OwnedResult() { RValue_Free(&value); }
};

// Numbers pass without a check that such a script exists. Strings, undefined and objects that are
// not methods fail, and a reference passes only when it names a script.
bool IsScriptValue(const RValue* value) {
    switch (RValue_Kind(value)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
        return true;
    case VALUE_OBJECT:
        return value->pObj != nullptr && value->pObj->m_objectKind == OBJECT_KIND_METHOD;
    case VALUE_REF:
        return RValue_RefType(value) == REFTYPE_SCRIPT;
    default:
        return false;
    }
}

bool IsMethod(const RValue* value) {
    return RValue_Kind(value) == VALUE_OBJECT && value->pObj != nullptr &&
           value->pObj->m_objectKind == OBJECT_KIND_METHOD;
}

// The instance a target names, or null when it is gone, deactivated or waiting to be destroyed.
CInstance* FollowedInstance(int32_t target) {
    if (target < 0) return nullptr;
    if (target < kScriptIdBase) {
        const CObject* object = Object_Get(target);
        if (object == nullptr) return nullptr;
        // The first active instance in list order is taken afresh on each call, so the view moves
        // on to another instance of the object when that one goes.
        for (const CObjectInstanceNode* n = object->m_instances.m_pFirst; n != nullptr; n = n->m_pNext) {
            CInstance* instance = n->m_pInstance;
            if (instance != nullptr && (instance->m_instanceFlags & INSTANCE_INACTIVE_MASK) == 0) return instance;
        }
        return nullptr;
    }
    CInstance* instance = InstanceIdMap_Find(target);
    if (instance == nullptr || (instance->m_instanceFlags & INSTANCE_INACTIVE_MASK) != 0) return nullptr;
    return instance;
}

// The new position on one axis: the target kept a border from the edges, clamped to the room, moved
// at most speed (a negative or NaN speed is no limit).
float FollowAxis(float current, float size, float border, float speed, float p, bool haveRoom, float roomSize) {
    float next = current;
    // Borders that meet in the middle leave no free zone, so the view is centred on the target:
    // size 640, border 320 and p 1000 give 1000 - 320 = 680.
    if (2.0f * border >= size) {
        next = p - size * 0.5f;
    } else if (p - border < current) {
        next = p - border;
    } else if (p + border > current + size) {
        // With current 0, size 640, border 100 and p 600 the target is past the inner edge (700 >
        // 640), so the view moves to 60.
        next = p + border - size;
    }
    // The far edge is clamped last and therefore wins when the view is larger than the room: size
    // 640 in a room of 500 gives -140. Clamping comes before the speed limit, so a view that
    // starts outside the room may need several updates to get back in.
    if (next < 0.0f) next = 0.0f;
    if (haveRoom && next + size > roomSize) next = roomSize - size;
    // A speed of 5 turns a wanted move from 0 to 60 into a move to 5, and a speed of 0 holds the
    // axis still.
    if (speed >= 0.0f) {
        if (next < current && current - next > speed) next = current - speed;
        if (next > current && next - current > speed) next = current + speed;
    }
    return next;
}

// ---- the cache of 2D camera states ----

struct CachedCamera {
    CCamera* camera = nullptr; // holds the transform only
    int32_t stamp = -1;
};
constexpr int32_t kCameraCacheSize = 16;
CachedCamera s_cache[kCameraCacheSize];
int32_t s_cacheMisses = 0;

// The tolerance is absolute: from 128 upwards neighbouring floats lie further apart than this, so
// only equal values match there. A NaN never matches.
bool Near(float a, float b) {
    return std::fabs(a - b) <= 0.00001f;
}

} // namespace

int32_t Camera_CacheMisses() {
    return s_cacheMisses;
}

int32_t Camera_CacheFrame() {
    return g_GraphicsDevice.sceneCount;
}

// The cached cameras sit in no manager slot, so FreeCameras does not reach them and
// CCameraManager::Clear has to call this as well.
void Camera_ClearCache() {
    for (CachedCamera& slot : s_cache) {
        delete slot.camera;
        slot.camera = nullptr;
        slot.stamp = -1;
    }
}

// ---- the collector proxy ----

Camera_GCProxy::Camera_GCProxy(CCamera* camera) : QxObjectBase(0, VALUE_UNSET), m_pCamera(camera) {
    m_objectKind = OBJECT_KIND_CONTAINER;
    m_tableIndex = ObjectTable_Add(&g_ObjectTable, this);
    if (g_GCActive) {
        m_generation = GC_GetAllocGeneration();
        GCGeneration_ExtendIndexRange(m_generation, m_tableIndex);
    }
    // The camera holds its proxy by a plain pointer, so the root entry is what keeps the proxy
    // alive until Detach.
    GC_AddRoot(this);
}

// Marks the script values on the camera's behalf, so a method held only by a camera survives a
// collection. After Detach the camera pointer is null and only the proxy itself is marked.
bool Camera_GCProxy::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    if (!QxObjectBase::Mark(liveBitmap, bitmapBits, root)) return false;
    if (m_pCamera != nullptr) {
        GC_MarkRValue(&m_pCamera->m_beginScript, this);
        GC_MarkRValue(&m_pCamera->m_endScript, this);
        GC_MarkRValue(&m_pCamera->m_updateScript, this);
    }
    return true;
}

// The proxy deletes itself here and in Clear, so a caller must not touch it afterwards.
void Camera_GCProxy::Free(bool /*flag*/) {
    FreeVariables(false, nullptr);
    delete this;
}

void Camera_GCProxy::Clear(bool /*flag*/, GCReleaseList* releaseList) {
    FreeVariables(false, releaseList);
    delete this;
}

// The proxy is not deleted here: without its root entry it is left to the collector. It may
// outlive the camera until then, so the pointer is cleared at once.
void Camera_GCProxy::Detach() {
    m_pCamera = nullptr;
    GC_RemoveRoot(this);
}

// ---- CCamera ----

CCamera::CCamera() {
    SetIdentity(m_projection);
    SetIdentity(m_view);
    SetIdentity(m_viewProjection);
    SetIdentity(m_invProjection);
    SetIdentity(m_invView);
    SetIdentity(m_invViewProjection);
    // RunScript reads -1 as no script, which lets Update fall through to following the target.
    RValue_SetReal(&m_beginScript, -1.0);
    RValue_SetReal(&m_endScript, -1.0);
    RValue_SetReal(&m_updateScript, -1.0);
}

CCamera::~CCamera() {
    // The proxy is detached before the script values are freed, so a later mark cannot reach them
    // through this camera.
    if (m_pProxy != nullptr) {
        m_pProxy->Detach();
        m_pProxy = nullptr;
    }
    RValue_Free(&m_beginScript);
    RValue_Free(&m_endScript);
    RValue_Free(&m_updateScript);
    RValue_SetUndefined(&m_updateScript);
}

// Entry 11 of the projection is non-zero for a perspective, the next six mix one axis into
// another, and the two of the view let x or y change the depth. All must be 0, so a camera turned
// about z by its angle is still 2D, while a tilted one, or one with a NaN in any of these, is not.
void CCamera::RecomputeIs2D() {
    const float* p = m_projection;
    const float* v = m_view;
    m_is2D = IsZero(p[2 * 4 + 3]) && IsZero(p[1 * 4 + 0]) && IsZero(p[2 * 4 + 0]) && IsZero(p[0 * 4 + 1]) &&
             IsZero(p[2 * 4 + 1]) && IsZero(p[0 * 4 + 2]) && IsZero(p[1 * 4 + 2]) && IsZero(v[0 * 4 + 2]) &&
             IsZero(v[1 * 4 + 2]);
}

// Has to run after each change of the view or projection. The inverse is taken from the product
// just made, so the two steps cannot be swapped.
void CCamera::RederiveViewProjection() {
    Matrix_Multiply(m_viewProjection, m_view, m_projection);
    InverseOf(m_invViewProjection, m_viewProjection);
}

void CCamera::RederiveFromView() {
    InverseOf(m_invView, m_view);
    InverseOf(m_invProjection, m_projection);
    RederiveViewProjection();
    RecomputeIs2D();
}

// The angle turns only the up vector: 0 gives (0, 1) and 90 gives (-1, 0). The eye stands 16000 in
// front of the room with a depth range of 32000, so room depths from -16000 to 16000 are in view.
// cx and cy are the centre of the view, not its corner.
void CCamera::Build2DView(float cx, float cy) {
    const float a = m_angle * -kDegToRadCamera;
    const float up[3] = {std::sin(a), std::cos(a), 0.0f};
    const float eye[3] = {cx, cy, -16000.0f};
    const float at[3] = {cx, cy, 0.0f};
    Matrix_BuildLookAt(m_view, eye, at, up);
    Matrix_BuildOrtho(m_projection, m_viewWidth, m_viewHeight, 0.0f, 32000.0f);
    RederiveFromView();
    m_viewDirty = false;
}

void CCamera::Build3DView(float cx, float cy) {
    const float a = m_angle * -kDegToRadCamera;
    const float up[3] = {std::sin(a), std::cos(a), 0.0f};
    // The eye sits a view width in front of the room; a width of 0 would put it on the look-at point
    // (a NaN view), so it then stays one unit away.
    const float eye[3] = {cx, cy, m_viewWidth != 0.0f ? -m_viewWidth : -1.0f};
    const float at[3] = {cx, cy, 0.0f};
    Matrix_BuildLookAt(m_view, eye, at, up);
    // A zero width leaves the height NaN; the builder then gives the identity.
    const float height = m_viewWidth != 0.0f ? -m_viewHeight / m_viewWidth : 0.0f;
    // The frustum is 1 wide at distance 1, and the eye is one view width away, so the plane at
    // depth 0 shows exactly the view width. For 640 by 480 the height is -0.75; its sign turns y
    // over.
    Matrix_BuildPerspective(m_projection, 1.0f, height, 1.0f, 32000.0f);
    RederiveFromView();
    m_viewDirty = false;
}

void CCamera::BuildDefaultView() {
    const float cx = m_viewX + m_viewWidth * 0.5f;
    const float cy = m_viewY + m_viewHeight * 0.5f;
    // The held projection picks the kind of view, so a camera given a perspective matrix stays 3D
    // when it is rebuilt. The matrix itself is replaced by the default one for the view's size.
    if (!IsZero(m_projection[2 * 4 + 3])) {
        Build3DView(cx, cy);
    } else {
        Build2DView(cx, cy);
    }
}

// Every writer of the view or projection rederives the rest at once, so a matrix equal to the held
// one (bit for bit) would rederive what is already there.
void CCamera::SetViewMatrix(const float* m) {
    if (std::memcmp(m_view, m, sizeof m_view) == 0) return;
    std::memcpy(m_view, m, sizeof m_view);
    InverseOf(m_invView, m_view);
    RederiveViewProjection();
    RecomputeIs2D();
}

void CCamera::SetProjMatrix(const float* m) {
    if (std::memcmp(m_projection, m, sizeof m_projection) == 0) return;
    std::memcpy(m_projection, m, sizeof m_projection);
    InverseOf(m_invProjection, m_projection);
    RederiveViewProjection();
    RecomputeIs2D();
}

void CCamera::GetMatrixSet(CameraMatrixSet* out) const {
    std::memcpy(out->view, m_view, sizeof m_view);
    std::memcpy(out->projection, m_projection, sizeof m_projection);
    std::memcpy(out->viewProjection, m_viewProjection, sizeof m_viewProjection);
    std::memcpy(out->invView, m_invView, sizeof m_invView);
    std::memcpy(out->invProjection, m_invProjection, sizeof m_invProjection);
    std::memcpy(out->invViewProjection, m_invViewProjection, sizeof m_invViewProjection);
    out->is2D = m_is2D;
}

// The derived matrices and the 2D flag are taken as given and nothing is recomputed, so the set
// must be consistent, as one filled by GetMatrixSet is.
void CCamera::SetMatrixSet(const CameraMatrixSet& set) {
    std::memcpy(m_view, set.view, sizeof m_view);
    std::memcpy(m_projection, set.projection, sizeof m_projection);
    std::memcpy(m_viewProjection, set.viewProjection, sizeof m_viewProjection);
    std::memcpy(m_invView, set.invView, sizeof m_invView);
    std::memcpy(m_invProjection, set.invProjection, sizeof m_invProjection);
    std::memcpy(m_invViewProjection, set.invViewProjection, sizeof m_invViewProjection);
    m_is2D = set.is2D;
}

// The sign change is made on the copy only, so m_projection and the matrices derived from it stay
// independent of the framebuffer's orientation.
void CCamera::GetAppliedProjection(float* out) const {
    std::memcpy(out, m_projection, sizeof m_projection);
    if (GLFramebuffer_GetOrientation() != -1) {
        // The window's y runs down: the second column changes sign.
        for (int32_t r = 0; r < 4; ++r) out[r * 4 + 1] = -out[r * 4 + 1];
    }
}

void CCamera::ApplyMatrices() {
    float view[16], projection[16];
    PrepareMatrices(view, projection);
    Graphics::SetMatrix(MATRIX_VIEW, view);
    Graphics::SetMatrix(MATRIX_PROJECTION, projection);
}

// The order matters: a dirty view is rebuilt first, so both the graphics layer and the copies see
// current matrices. GR_ComputeViewMatrices gets the projection as held, while the caller gets the
// one adjusted for orientation.
void CCamera::PrepareMatrices(float* view, float* projection) {
    if (m_viewDirty) BuildDefaultView();
    GR_ComputeViewMatrices(m_view, m_projection, m_invView, m_invViewProjection);
    std::memcpy(view, m_view, sizeof m_view);
    GetAppliedProjection(projection);
}

// The last row of the inverse view is the eye point. It dates from the last rebuild, so changes
// that only marked the view dirty do not show yet.
void CCamera::GetPosition(float* out3) const {
    out3[0] = m_invView[12];
    out3[1] = m_invView[13];
    out3[2] = m_invView[14];
}

void CCamera::Update() {
    // An assigned update script replaces the built-in following altogether, even when the camera
    // also has a target.
    if (!RunScript(&m_updateScript)) {
        CInstance* instance = FollowedInstance(m_target);
        if (instance != nullptr) {
            if ((instance->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0 &&
                g_CameraCalls.refreshFollowedBox != nullptr)
                g_CameraCalls.refreshFollowedBox(instance);
            // Rounding down keeps the view on whole units while the target moves by fractions:
            // 10.7 counts as 10 and -0.5 as -1.
            const float px = std::floor(instance->m_x);
            const float py = std::floor(instance->m_y);
            int32_t roomWidth = 0, roomHeight = 0;
            const RoomView* views = nullptr;
            const bool room = RoomOfCameras(&roomWidth, &roomHeight, &views);
            const float x = FollowAxis(m_viewX, m_viewWidth, m_borderX, m_speedX, px, room, float(roomWidth));
            const float y = FollowAxis(m_viewY, m_viewHeight, m_borderY, m_speedY, py, room, float(roomHeight));
            m_viewX = x;
            m_viewY = y;
            const float cx = x + m_viewWidth * 0.5f;
            const float cy = y + m_viewHeight * 0.5f;
            // The view is rebuilt even when the position did not change, in the kind the held
            // projection calls for.
            if (!IsZero(m_projection[2 * 4 + 3])) {
                Build3DView(cx, cy);
            } else {
                Build2DView(cx, cy);
            }
        }
    }
    // Following has already cleared the flag in its rebuild, so this serves a camera that ran a
    // script or had nothing to follow.
    if (m_viewDirty) BuildDefaultView();
}

// The result tells whether a script is assigned, not whether it ran: with no script instance
// nothing is called, yet true is returned and Update still skips following.
bool CCamera::RunScript(const RValue* slot) {
    EventObjectScope eventObject(m_id);
    CInstance* self = g_CameraManager.ScriptInstance();
    if (IsMethod(slot)) {
        if (self != nullptr) {
            OwnedResult result;
            Method_CallSelf(self, &result.value, slot, 0, nullptr);
        }
        return true;
    }
    const int32_t value = QxGetInt32(slot, 0);
    if (value == -1) return false;
    // Smaller numbers are script indices and are shifted into the id range: 7 becomes 100007,
    // while 100007 stays as it is.
    const int32_t id = value >= kScriptIdBase ? value : value + kScriptIdBase;
    if (self != nullptr) {
        OwnedResult result;
        Script_Execute(id, self, self, 0, &result.value, nullptr);
    }
    return true;
}

void CCamera::SetScript(RValue* slot, const RValue* value, const char* builtin) {
    if (!IsScriptValue(value)) QxError("%s :: invalid script reference", builtin);
    // The proxy is made when the first method is stored and then stays for the camera's life, so a
    // camera whose scripts are plain numbers needs no collector root.
    if (RValue_Kind(value) == VALUE_OBJECT && m_pProxy == nullptr) m_pProxy = new Camera_GCProxy(this);
    // The write context names the proxy as the holder of the value, so it has to be in place
    // before the assignment. It is null for a camera that has stored no method.
    GCWriteContextScope context(m_pProxy);
    RValue_Assign(slot, value);
}

void CCamera::SetBeginScript(const RValue* value) {
    SetScript(&m_beginScript, value, "camera_set_begin_script");
}

void CCamera::SetEndScript(const RValue* value) {
    SetScript(&m_endScript, value, "camera_set_end_script");
}

void CCamera::SetUpdateScript(const RValue* value) {
    SetScript(&m_updateScript, value, "camera_set_update_script");
}

// Copies the matrices, rectangle and angle only. The id, scripts, target, borders, speeds and the
// 2D and dirty flags stay the destination's own, so both cameras should be of the same kind. A
// null or identical pair does nothing.
void CCamera::CopyTransform(CCamera* destination, const CCamera* source) {
    if (destination == nullptr || source == nullptr || destination == source) return;
    std::memcpy(destination->m_projection, source->m_projection, sizeof source->m_projection);
    std::memcpy(destination->m_view, source->m_view, sizeof source->m_view);
    std::memcpy(destination->m_viewProjection, source->m_viewProjection, sizeof source->m_viewProjection);
    std::memcpy(destination->m_invProjection, source->m_invProjection, sizeof source->m_invProjection);
    std::memcpy(destination->m_invView, source->m_invView, sizeof source->m_invView);
    std::memcpy(destination->m_invViewProjection, source->m_invViewProjection,
                sizeof source->m_invViewProjection);
    destination->m_viewX = source->m_viewX;
    destination->m_viewY = source->m_viewY;
    destination->m_viewWidth = source->m_viewWidth;
    destination->m_viewHeight = source->m_viewHeight;
    destination->m_angle = source->m_angle;
}

void CCamera::SetViewRect(CCamera* camera, float x, float y, float width, float height, float angle) {
    if (camera == nullptr) return;
    const int32_t frame = Camera_CacheFrame();
    if (camera->Is2D()) {
        // A hit copies finished matrices instead of building and inverting them again, and renews
        // the stamp so that a view in regular use is not the one replaced.
        for (CachedCamera& slot : s_cache) {
            const CCamera* c = slot.camera;
            if (slot.stamp < 0 || c == nullptr) continue;
            if (Near(c->m_viewX, x) && Near(c->m_viewY, y) && Near(c->m_viewWidth, width) &&
                Near(c->m_viewHeight, height) && Near(c->m_angle, angle)) {
                slot.stamp = frame;
                CopyTransform(camera, c);
                camera->ApplyMatrices();
                return;
            }
        }
        ++s_cacheMisses;
        camera->m_viewX = x;
        camera->m_viewY = y;
        camera->m_viewWidth = width;
        camera->m_viewHeight = height;
        camera->m_angle = angle;
        camera->Build2DView(x + width / 2.0f, y + height / 2.0f);
        camera->ApplyMatrices();
        // After a miss the new state goes into a free slot, or else into the one used longest ago:
        // of stamps 12, 9 and 15 the slot with 9 is overwritten. A slot's camera object is reused
        // once it exists.
        CachedCamera* target = nullptr;
        for (CachedCamera& slot : s_cache) {
            if (slot.stamp < 0) {
                target = &slot;
                break;
            }
        }
        if (target == nullptr) {
            target = &s_cache[0];
            for (CachedCamera& slot : s_cache)
                if (slot.stamp < target->stamp) target = &slot;
        }
        if (target->camera == nullptr) target->camera = new CCamera();
        CopyTransform(target->camera, camera);
        target->stamp = frame;
        return;
    }
    // A 3D view is never cached. It is built with the same formulas as Build3DView and goes
    // through the setters, which skip the derived work when a matrix is unchanged. The rectangle
    // is recorded in g_CameraViewArea and passed to culling, not stored in the camera's own
    // fields.
    const float a = -angle * kDegToRadCamera;
    const float up[3] = {std::sin(a), std::cos(a), 0.0f};
    const float eye[3] = {x + width / 2.0f, y + height / 2.0f, width != 0.0f ? -width : -1.0f};
    const float at[3] = {x + width / 2.0f, y + height / 2.0f, 0.0f};
    float view[16];
    float projection[16];
    Matrix_BuildLookAt(view, eye, at, up);
    Matrix_BuildPerspective(projection, 1.0f, width != 0.0f ? -height / width : 0.0f, 1.0f, 32000.0f);
    camera->SetViewMatrix(view);
    camera->SetProjMatrix(projection);
    camera->ApplyMatrices();
    g_CameraViewArea[0] = x;
    g_CameraViewArea[1] = y;
    g_CameraViewArea[2] = width;
    g_CameraViewArea[3] = height;
    g_CameraViewArea[4] = angle;
    GR_SetCullRectangle(x, y, width, height, angle);
}

// ---- save records ----

namespace {

// A script slot as a save holds it: a method does not survive.
int32_t ScriptForSave(const RValue* slot) {
    if (IsMethod(slot)) return -1;
    // This runs in the middle of writing a record, where a value that does not convert must not
    // raise a script error.
    ErrorsSuppressedScope quiet;
    return QxGetInt32(slot, 0);
}

} // namespace

// The order of these writes is the save format, and LoadFromBuffer has to read them in the same
// order. At four bytes a value a record is 448 bytes: the id, 96 matrix floats, 9 view floats, the
// target, 3 scripts and 2 flags. m_roomLocal and m_keep are not part of it.
void CCamera::SaveToBuffer(IBuffer* buffer) const {
    IBuffer_WriteS32(buffer, m_id);
    for (const float* m : {m_projection, m_view, m_viewProjection, m_invProjection, m_invView, m_invViewProjection})
        for (int32_t i = 0; i < 16; ++i) IBuffer_WriteF32(buffer, m[i]);
    for (float f : {m_viewX, m_viewY, m_viewWidth, m_viewHeight, m_speedX, m_speedY, m_borderX, m_borderY, m_angle})
        IBuffer_WriteF32(buffer, f);
    IBuffer_WriteS32(buffer, m_target);
    IBuffer_WriteS32(buffer, ScriptForSave(&m_beginScript));
    IBuffer_WriteS32(buffer, ScriptForSave(&m_endScript));
    IBuffer_WriteS32(buffer, ScriptForSave(&m_updateScript));
    IBuffer_WriteS32(buffer, m_is2D ? 1 : 0);
    IBuffer_WriteS32(buffer, m_viewDirty ? 1 : 0);
}

// A false return leaves the camera partly filled, so the caller must discard it.
bool CCamera::LoadFromBuffer(IBuffer* buffer) {
    if (!IBuffer_ReadS32(buffer, &m_id)) return false;
    for (float* m : {m_projection, m_view, m_viewProjection, m_invProjection, m_invView, m_invViewProjection})
        for (int32_t i = 0; i < 16; ++i)
            if (!IBuffer_ReadF32(buffer, &m[i])) return false;
    for (float* f : {&m_viewX, &m_viewY, &m_viewWidth, &m_viewHeight, &m_speedX, &m_speedY, &m_borderX, &m_borderY,
                     &m_angle})
        if (!IBuffer_ReadF32(buffer, f)) return false;
    if (!IBuffer_ReadS32(buffer, &m_target)) return false;
    for (RValue* slot : {&m_beginScript, &m_endScript, &m_updateScript}) {
        int32_t script = -1;
        if (!IBuffer_ReadS32(buffer, &script)) return false;
        // Scripts come back as plain numbers, so no proxy is needed; a method was saved as -1 and
        // loads as no script.
        RValue_Free(slot);
        RValue_SetReal(slot, double(script));
    }
    int32_t flag = 0;
    if (!IBuffer_ReadS32(buffer, &flag)) return false;
    m_is2D = flag != 0;
    if (!IBuffer_ReadS32(buffer, &flag)) return false;
    m_viewDirty = flag != 0;
    return true;
}

// ---- CCameraManager ----

CCameraManager::CCameraManager() {
    Grow(1);
}

CCameraManager::~CCameraManager() {
    // At exit the collector may be gone: proxies only forget their cameras.
    for (int32_t i = 0; i < m_length; ++i) {
        CCamera* camera = m_pCameras[i];
        if (camera == nullptr) continue;
        // Cutting the link from both sides first keeps the camera's destructor from calling
        // Detach, which would go to the collector to remove the root.
        if (camera->m_pProxy != nullptr) {
            camera->m_pProxy->m_pCamera = nullptr;
            camera->m_pProxy = nullptr;
        }
        delete camera;
    }
    for (CachedCamera& slot : s_cache) {
        delete slot.camera;
        slot.camera = nullptr;
    }
    QxFree(m_pCameras);
    m_pCameras = nullptr;
    m_length = 0;
}

// The array never shrinks and may move when it grows, so a pointer into it does not survive this
// call, while the CCamera pointers it holds do. New slots are nulled because null is what marks a
// free one.
void CCameraManager::Grow(int32_t length) {
    if (length <= m_length) return;
    auto* grown = static_cast<CCamera**>(QxRealloc(m_pCameras, uint64_t(length) * sizeof(CCamera*)));
    for (int32_t i = m_length; i < length; ++i) grown[i] = nullptr;
    m_pCameras = grown;
    m_length = length;
}

// The search begins at m_searchStart, so free slots below it are not handed out; EndRoom leaves
// the same range alone. The id given to the camera is its slot index.
void CCameraManager::PlaceInFreeSlot(CCamera* camera) {
    int32_t slot = -1;
    for (int32_t i = m_searchStart < 0 ? 0 : m_searchStart; i < m_length; ++i) {
        if (m_pCameras[i] == nullptr) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        slot = m_length;
        // A full array doubles: with 4 slots in use it grows to 8 and the camera goes into slot 4.
        Grow(m_length * 2 > slot ? m_length * 2 : slot + 1);
    }
    m_pCameras[slot] = camera;
    camera->m_id = slot;
    m_lastHit = slot;
}

CCamera* CCameraManager::CreateCamera() {
    auto* camera = new CCamera();
    PlaceInFreeSlot(camera);
    return camera;
}

// On true the manager owns the camera. On false, for a null camera or a negative id other than -1,
// ownership stays with the caller.
bool CCameraManager::AddCamera(CCamera* camera, int32_t id) {
    if (camera == nullptr) return false;
    if (id == -1) {
        PlaceInFreeSlot(camera);
        return true;
    }
    if (id < 0) return false;
    // With 4 slots an id of 6 grows the array to 8 and an id of 20 grows it to 36, so the slot
    // exists either way.
    if (id >= m_length) Grow(id < 2 * m_length ? 2 * m_length : id + 16);
    if (m_pCameras[id] != nullptr) DestroyCamera(m_pCameras[id]->m_id);
    if (m_pCameras[id] != nullptr) { // a camera whose own id differs from its slot
        delete m_pCameras[id];
        m_pCameras[id] = nullptr;
    }
    camera->m_id = id;
    m_pCameras[id] = camera;
    return true;
}

// The last hit is only a hint and is checked for range, null and id before use, since its slot may
// have been emptied or refilled. A failed search leaves the hint as it was.
int32_t CCameraManager::FindCameraIndex(int32_t id) {
    if (m_lastHit >= 0 && m_lastHit < m_length && m_pCameras[m_lastHit] != nullptr &&
        m_pCameras[m_lastHit]->m_id == id)
        return m_lastHit;
    for (int32_t i = 0; i < m_length; ++i) {
        if (m_pCameras[i] != nullptr && m_pCameras[i]->m_id == id) {
            m_lastHit = i;
            return i;
        }
    }
    return -1;
}

CCamera* CCameraManager::Lookup(int32_t id) {
    const int32_t slot = FindCameraIndex(id);
    return slot >= 0 ? m_pCameras[slot] : nullptr;
}

CCamera* CCameraManager::GetCamera(int32_t id) {
    if (m_lastHit >= 0 && m_lastHit < m_length && m_pCameras[m_lastHit] != nullptr &&
        m_pCameras[m_lastHit]->m_id == id)
        return m_pCameras[m_lastHit];
    // The view slots are plain pointers that are dereferenced here, so whoever deletes a camera
    // has to clear them too, as DestroyCamera does.
    for (CCamera* camera : m_viewSlots)
        if (camera != nullptr && camera->m_id == id) return camera;
    if (id == -1) return nullptr;
    return Lookup(id);
}

void CCameraManager::DestroyCamera(int32_t id) {
    if (id == -1) return;
    const int32_t slot = FindCameraIndex(id);
    if (slot < 0) return;
    CCamera* camera = m_pCameras[slot];
    // Every plain pointer the manager holds to the camera is dropped before the delete.
    if (m_pActiveCamera == camera) m_pActiveCamera = nullptr;
    if (m_pDefaultCamera == camera) m_pDefaultCamera = nullptr;
    GR_Surface_DetachCamera(id);
    for (CCamera*& viewSlot : m_viewSlots)
        if (viewSlot == camera) viewSlot = nullptr;
    delete camera;
    m_pCameras[slot] = nullptr;
    m_lastHit = -1;
    // The views are looked up again only after the slot is null, so the deleted camera cannot be
    // found and put back.
    RefreshViewCameras();
}

CCamera* CCameraManager::SetActiveCamera(int32_t id) {
    // An id that is not found also ends with no active camera; the previous one is not kept.
    m_pActiveCamera = id == -1 ? nullptr : GetCamera(id);
    return m_pActiveCamera;
}

CCamera* CCameraManager::GetDefaultCamera() {
    // Made on first use, and made anew after the old one was destroyed, since DestroyCamera and
    // Clear null the pointer.
    if (m_pDefaultCamera == nullptr) m_pDefaultCamera = CreateCamera();
    return m_pDefaultCamera;
}

CCamera* CCameraManager::CreateCameraFromView(const RoomView* view) {
    if (view == nullptr) return nullptr;
    CCamera* camera = CreateCamera();
    camera->m_viewX = view->areaX;
    camera->m_viewY = view->areaY;
    camera->m_viewWidth = view->areaWidth;
    camera->m_viewHeight = view->areaHeight;
    camera->m_borderX = float(view->horizontalBorder);
    camera->m_borderY = float(view->verticalBorder);
    camera->m_speedX = float(view->horizontalSpeed);
    camera->m_speedY = float(view->verticalSpeed);
    camera->m_angle = 0.0f;
    // No script is set on the new camera, so Update follows this target with the borders and
    // speeds taken from the view.
    camera->m_target = view->followedObject;
    camera->Build2DView(camera->m_viewX + camera->m_viewWidth * 0.5f, camera->m_viewY + camera->m_viewHeight * 0.5f);
    return camera;
}

CCamera* CCameraManager::DuplicateCamera(int32_t id) {
    if (GetCamera(id) == nullptr) return nullptr;
    CCamera* copy = CreateCamera();
    // The array may have moved; the source is found again by id.
    const CCamera* source = GetCamera(id);
    copy->m_viewX = source->m_viewX;
    copy->m_viewY = source->m_viewY;
    copy->m_viewWidth = source->m_viewWidth;
    copy->m_viewHeight = source->m_viewHeight;
    copy->m_speedX = source->m_speedX;
    copy->m_speedY = source->m_speedY;
    copy->m_borderX = source->m_borderX;
    copy->m_borderY = source->m_borderY;
    copy->m_angle = source->m_angle;
    copy->m_target = source->m_target;
    // The setters give the copy its own proxy when a script is a method; sharing the raw values
    // would leave the copy's reference unseen by the collector.
    copy->SetBeginScript(&source->m_beginScript);
    copy->SetEndScript(&source->m_endScript);
    copy->SetUpdateScript(&source->m_updateScript);
    copy->SetViewMatrix(source->m_view);
    copy->SetProjMatrix(source->m_projection);
    // A copy is always local to the room, so EndRoom destroys it unless the source's m_keep, taken
    // over below, was set.
    copy->m_roomLocal = true;
    copy->m_keep = source->m_keep;
    m_lastHit = copy->m_id;
    return copy;
}

void CCameraManager::RefreshViewCameras() {
    int32_t width = 0, height = 0;
    const RoomView* views = nullptr;
    if (!RoomOfCameras(&width, &height, &views)) return;
    // Slot 0 belongs to the game's default camera and slot v + 1 to view v. Lookup is used instead
    // of GetCamera, which would search the very slots being refilled.
    m_viewSlots[0] = m_gameDefaultCameraId == -1 ? nullptr : Lookup(m_gameDefaultCameraId);
    for (int32_t v = 0; v < ROOM_VIEW_COUNT; ++v) {
        const int32_t id = views[v].cameraId;
        m_viewSlots[v + 1] = id == -1 ? nullptr : Lookup(id);
    }
}

void CCameraManager::BeginRoom() {
    // The instance is the self of all camera scripts, so until it exists RunScript calls none of
    // them. One that is already there is kept.
    if (m_pScriptInstance == nullptr && g_CameraCalls.newScriptInstance != nullptr) {
        m_pScriptInstance = g_CameraCalls.newScriptInstance();
        KeepScriptInstance(m_pScriptInstance);
    }
    RefreshViewCameras();
}

void CCameraManager::EndRoom() {
    if (m_pScriptInstance != nullptr) {
        KeepScriptInstance(nullptr);
        // With the root gone the collector frees the instance when it is active; otherwise it has
        // to be deleted here.
        if (!g_GCActive) delete m_pScriptInstance;
        m_pScriptInstance = nullptr;
    }
    // DestroyCamera empties slots without moving or resizing the array, so the loop can go on with
    // the same index.
    for (int32_t i = m_searchStart < 0 ? 0 : m_searchStart; i < m_length; ++i) {
        CCamera* camera = m_pCameras[i];
        if (camera != nullptr && camera->m_roomLocal && !camera->m_keep) DestroyCamera(camera->m_id);
    }
    // Each DestroyCamera above refreshes these slots from the current room, so they are cleared
    // after the loop.
    for (CCamera*& slot : m_viewSlots) slot = nullptr;
}

// Deletes without the clean-up of DestroyCamera, so the active, default and view pointers and the
// last hit must be reset by the caller, as Clear does.
void CCameraManager::FreeCameras() {
    for (int32_t i = 0; i < m_length; ++i) {
        delete m_pCameras[i];
        m_pCameras[i] = nullptr;
    }
}

void CCameraManager::Clear() {
    FreeCameras();
    m_pActiveCamera = nullptr;
    if (m_pScriptInstance != nullptr) KeepScriptInstance(nullptr);
    m_pScriptInstance = nullptr;
    m_lastHit = -1;
    m_pDefaultCamera = nullptr;
    for (CCamera*& slot : m_viewSlots) slot = nullptr;
    Camera_ClearCache();
}

int32_t CCameraManager::Count() const {
    int32_t n = 0;
    for (int32_t i = 0; i < m_length; ++i)
        if (m_pCameras[i] != nullptr) ++n;
    return n;
}

// The count written is that of slots, not cameras; an empty slot takes just its 0 flag.
void CCameraManager::SaveToBuffer(IBuffer* buffer) const {
    IBuffer_WriteS32(buffer, m_length);
    for (int32_t i = 0; i < m_length; ++i) {
        if (m_pCameras[i] == nullptr) {
            IBuffer_WriteS32(buffer, 0);
        } else {
            IBuffer_WriteS32(buffer, 1);
            m_pCameras[i]->SaveToBuffer(buffer);
        }
    }
}

// All cameras are read into a staging list first, so a refused block leaves the live ones
// untouched. With checkOnly the same checks run and the staged cameras are thrown away.
bool CCameraManager::LoadFromBuffer(IBuffer* buffer, bool checkOnly) {
    auto refuse = [](std::vector<CCamera*>& staging, const char* why) {
        for (CCamera* c : staging) delete c;
        staging.clear();
        g_MainConsole->Output("Camera block of the save refused: %s\n", why);
        return false;
    };
    std::vector<CCamera*> staging;
    if (buffer == nullptr) return refuse(staging, "no buffer");
    int32_t count = 0;
    if (!IBuffer_ReadS32(buffer, &count)) return refuse(staging, "its count cannot be read");
    const int64_t left = int64_t(buffer->UsedSize()) - buffer->Position();
    // Every entry takes at least its 4-byte flag.
    if (count < 0 || count > kCameraSaveLimit || int64_t(count) * 4 > left)
        return refuse(staging, "its camera count is out of range");
    for (int32_t i = 0; i < count; ++i) {
        int32_t flag = 0;
        if (!IBuffer_ReadS32(buffer, &flag)) return refuse(staging, "it ends early");
        if (flag == 0) continue;
        auto* camera = new CCamera();
        // The camera joins the list before it is read, so a refusal halfway through its record
        // deletes it with the others.
        staging.push_back(camera);
        if (!camera->LoadFromBuffer(buffer)) return refuse(staging, "it ends early");
        // AddCamera grows the array to fit the id, so an unchecked id from the save could ask for
        // a huge allocation.
        if (camera->m_id < 0 || camera->m_id > kCameraSaveLimit) return refuse(staging, "a camera id is out of range");
    }
    if (checkOnly) {
        for (CCamera* c : staging) delete c;
        return true;
    }
    // The live cameras go one by one through DestroyCamera, so surfaces and the active, default
    // and view pointers let go of them before the loaded ones move in.
    for (int32_t i = 0; i < m_length; ++i)
        if (m_pCameras[i] != nullptr) DestroyCamera(m_pCameras[i]->m_id);
    // Each camera returns to the slot of its saved id; when two records share an id, the later one
    // replaces the earlier.
    for (CCamera* camera : staging) {
        if (!AddCamera(camera, camera->m_id)) delete camera;
    }
    return true;
}

// ---- load-time and surface cameras ----

void Camera_CreateDefault() {
    // The default is remembered by id, not by pointer, so after it is destroyed a lookup simply
    // finds nothing.
    g_CameraManager.m_gameDefaultCameraId = g_CameraManager.GetDefaultCamera()->GetID();
}

// Borrows the game's default camera and overwrites its transform with the surface's rectangle. The
// camera active before is returned, possibly null, so the caller can make it active again.
CCamera* Camera_SetupForSurface(float x, float y, float width, float height, float angle) {
    CCamera* previous = g_CameraManager.GetActiveCamera();
    CCamera* camera = g_CameraManager.GetCamera(g_CameraManager.m_gameDefaultCameraId);
    if (camera == nullptr) camera = g_CameraManager.GetDefaultCamera();
    CCamera::SetViewRect(camera, x, y, width, height, angle);
    g_CameraManager.SetActiveCamera(camera->GetID());
    return previous;
}
