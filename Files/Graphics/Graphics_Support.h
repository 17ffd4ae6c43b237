// Cameras: a camera turns a rectangle of the room (or a view and projection a script supplies) into
// the renderer's view and projection matrices, follows an object or instance, and carries the update,
// begin and end scripts of the views it draws. Every camera belongs to the one camera manager
// (g_CameraManager), which numbers them by slot, finds them by id, remembers the active camera, keeps
// the instance camera scripts run on, and saves and restores them with a game save. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Graphics/RoomView.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

class CCamera;
class CInstance;
class IBuffer;

// What the cameras need from the layers above them. A null entry: that part is not installed (for the
// room entries: as without a current room).
struct CameraCalls {
    // The running-event object (event_object), read before a camera script and put back after it.
    int32_t (*getEventObject)();
    void (*setEventObject)(int32_t objectIndex);
    // The current room's size in pixels and its ROOM_VIEW_COUNT views; false without a current room.
    bool (*currentRoom)(int32_t* width, int32_t* height, const RoomView** views);
    // Hands the rooms the manager's script instance (null once it is gone), which the current room
    // keeps as a collector root.
    void (*setScriptInstanceRoot)(QxObjectBase* instance);
    // A new instance of the internal object, in no room, for camera scripts to run on (the instances
    // are made above the cameras); null: the cameras get none.
    CInstance* (*newScriptInstance)();
    // Brings the bounding box of an instance a camera follows up to date (it reads the mask sprites
    // above the cameras); null: the box is left as it is.
    void (*refreshFollowedBox)(CInstance* instance);
};
extern CameraCalls g_CameraCalls;

// The collector's view of a camera: an object (kind 7) that is a collector root while its camera
// lives and that marks the camera's three script values whenever it is traversed. Made the first time
// a camera stores a method; detached (and left to the collector) when the camera is destroyed.
class Camera_GCProxy : public QxObjectBase {
public:
    explicit Camera_GCProxy(CCamera* camera);
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;
    void Free(bool flag) override;
    void Clear(bool flag, GCReleaseList* releaseList) override;
    // Forgets the camera and stops being a root.
    void Detach();

    CCamera* m_pCamera;
};

// A camera's view and projection with everything derived from them (the product, the inverses, the
// 2D test): what a caller that puts the same pair on a camera again and again keeps, so that the
// inverses are worked out once for the pair instead of at every put.
struct CameraMatrixSet {
    float view[16];
    float projection[16];
    float viewProjection[16];
    float invView[16];
    float invProjection[16];
    float invViewProjection[16];
    bool is2D;
};

class CCamera {
public:
    // Identity matrices, an empty rectangle, speeds, borders and angle 0, no target, the number -1 in
    // the three script slots, is-2D, not dirty, not room-local.
    CCamera();
    // Detaches the proxy and releases the script values.
    ~CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    // Rebuild view and projection around (cx, cy): an orthographic view from z -16000, or a
    // perspective one from z = -view width that covers exactly the rectangle.
    void Build2DView(float cx, float cy);
    void Build3DView(float cx, float cy);
    // 3D when the projection has a perspective term, else 2D, around the rectangle's centre.
    void BuildDefaultView();
    // Store one matrix and rederive the others (the dirty flag stays as it is). A matrix equal to the
    // one held changes nothing: what is derived from it is already there.
    void SetViewMatrix(const float* m);
    void SetProjMatrix(const float* m);
    // The view, projection and derived matrices as one set, and a set put back whole (nothing is
    // recomputed; the dirty flag stays as it is).
    void GetMatrixSet(CameraMatrixSet* out) const;
    void SetMatrixSet(const CameraMatrixSet& set);
    // Rebuilds a dirty view, then hands view and projection to the renderer (the projection flipped
    // vertically while drawing to the window). Does not make the camera active.
    void ApplyMatrices();
    // ApplyMatrices without the handing over: the view rebuilt when dirty, the renderer's view area
    // and cull rectangle worked out, and the view and projection it would hand on copied out (for a
    // caller that sets them together with other matrices at once).
    void PrepareMatrices(float* view, float* projection);
    // The projection as ApplyMatrices hands it on.
    void GetAppliedProjection(float* out) const;
    // Once per frame for a visible view: the update script, else following the target.
    void Update();
    // Points the camera at a rectangle (angle in degrees): a 2D camera through the cache of 2D camera
    // states, any other with a perspective view that leaves its own fields alone. Nothing for null.
    static void SetViewRect(CCamera* camera, float x, float y, float width, float height, float angle);

    // Runs a script slot; true when a script ran (or a method was called), which for the update slot
    // means the camera does not follow its target this frame.
    bool RunScript(const RValue* slot);
    bool RunBeginScript() { return RunScript(&m_beginScript); }
    bool RunEndScript() { return RunScript(&m_endScript); }
    // A number, int32, int64, bool, method or script reference; anything else raises
    // "<builtin> :: invalid script reference" (stored anyway while errors are suppressed).
    void SetBeginScript(const RValue* value);
    void SetEndScript(const RValue* value);
    void SetUpdateScript(const RValue* value);

    // Copies the six matrices, the rectangle and the angle of source into destination.
    static void CopyTransform(CCamera* destination, const CCamera* source);

    int32_t GetID() const { return m_id; }
    bool Is2D() const { return m_is2D; }
    bool IsOrthographic() const { return m_projection[11] == 0.0f; }
    bool IsViewDirty() const { return m_viewDirty; }
    void MarkDirty() { m_viewDirty = true; }
    // The eye position (the inverse view's translation row).
    void GetPosition(float* out3) const;
    // The inverse of view x projection: clip space back to the room (row vectors, translation in
    // elements 12 to 14).
    const float* GetInvViewProjMatrix() const { return m_invViewProjection; }

    // One camera record of a game save, and its reading (false when the buffer ran out).
    void SaveToBuffer(IBuffer* buffer) const;
    bool LoadFromBuffer(IBuffer* buffer);

    Camera_GCProxy* m_pProxy = nullptr;
    float m_projection[16];
    float m_view[16];
    float m_viewProjection[16];
    float m_invProjection[16];
    float m_invView[16];
    float m_invViewProjection[16];
    float m_viewX = 0.0f;
    float m_viewY = 0.0f;
    float m_viewWidth = 0.0f;
    float m_viewHeight = 0.0f;
    float m_speedX = 0.0f;
    float m_speedY = 0.0f;
    float m_borderX = 0.0f;
    float m_borderY = 0.0f;
    float m_angle = 0.0f;
    int32_t m_target = -1; // -1 none; below 100000 an object; else an instance id
    int32_t m_id = -1;
    RValue m_beginScript;
    RValue m_endScript;
    RValue m_updateScript;
    bool m_is2D = true;
    bool m_viewDirty = false;
    bool m_roomLocal = false; // a copy for the running room, destroyed when it ends
    bool m_keep = false;      // a room-local camera of a persistent room, which survives its end

private:
    void RecomputeIs2D();
    void RederiveFromView();
    void RederiveViewProjection();
    void SetScript(RValue* slot, const RValue* value, const char* builtin);
};

// Save blocks with more cameras, or camera ids above this, are refused.
constexpr int32_t kCameraSaveLimit = 65536;

class CCameraManager {
public:
    CCameraManager();
    ~CCameraManager();
    CCameraManager(const CCameraManager&) = delete;
    CCameraManager& operator=(const CCameraManager&) = delete;

    // A new camera in the first empty slot from the search start; a full array doubles.
    CCamera* CreateCamera();
    // Places a camera at id (a camera already there is destroyed), or like CreateCamera for -1. An id
    // at or past the length grows the array to twice its length, or to id + 16 when that is not
    // enough. Other negative ids place nothing (false: the caller keeps the camera).
    bool AddCamera(CCamera* camera, int32_t id);
    CCamera* GetCamera(int32_t id);
    int32_t FindCameraIndex(int32_t id);
    // Clears the active and default cameras when they are this one, detaches it from the surface
    // stack, frees it and refreshes the view slots. Nothing for -1 or an unknown id.
    void DestroyCamera(int32_t id);
    CCamera* GetActiveCamera() const { return m_pActiveCamera; }
    CCamera* SetActiveCamera(int32_t id);
    // The manager's own camera (drawing without views, surfaces), made on first use.
    CCamera* GetDefaultCamera();
    // A camera from a room's view record, its 2D view built.
    CCamera* CreateCameraFromView(const RoomView* view);
    // A room-local copy of a camera for a copied room; null when there is no such camera.
    CCamera* DuplicateCamera(int32_t id);
    // View slot 0 the game's default camera, slots 1 to 8 the current room's view cameras.
    void RefreshViewCameras();
    void BeginRoom();
    void EndRoom();
    // At the start of loading: every camera freed directly, the caches and the script instance
    // dropped; length and search start stay.
    void Clear();
    void SaveToBuffer(IBuffer* buffer) const;
    // Reads the whole block into staging first: a count or id that is negative, above
    // kCameraSaveLimit or beyond the bytes left refuses the block with a console line (false) and
    // the cameras stay. Otherwise every camera is destroyed and the saved ones are placed. With
    // checkOnly the block is read and checked alike but the cameras stay whatever it holds (a staged
    // game load checks the whole save before it changes anything).
    bool LoadFromBuffer(IBuffer* buffer, bool checkOnly = false);

    // The number of cameras.
    int32_t Count() const;
    int32_t Length() const { return m_length; }
    CCamera* Slot(int32_t index) const { return index >= 0 && index < m_length ? m_pCameras[index] : nullptr; }
    CCamera* ViewSlot(int32_t index) const { return index >= 0 && index < 9 ? m_viewSlots[index] : nullptr; }
    CInstance* ScriptInstance() const { return m_pScriptInstance; }

    int32_t m_searchStart = 0;
    int32_t m_lastHit = -1;
    // The game's default camera (the options' camera id); -1 none.
    int32_t m_gameDefaultCameraId = -1;

private:
    void Grow(int32_t length);
    // Puts the camera in the lowest free slot from the search start (growing the table when none is
    // free) and gives it that slot as its id.
    void PlaceInFreeSlot(CCamera* camera);
    CCamera* Lookup(int32_t id);
    void FreeCameras();

    CCamera* m_pActiveCamera = nullptr;
    CInstance* m_pScriptInstance = nullptr;
    CCamera** m_pCameras = nullptr;
    CCamera* m_viewSlots[9] = {};
    int32_t m_length = 0;
    CCamera* m_pDefaultCamera = nullptr;
};

extern CCameraManager g_CameraManager;

// Makes the game's default camera at load time and stores its id as the game's.
void Camera_CreateDefault();
// Points the game's default camera (or the manager's own) at the rectangle for a surface becoming
// the render target, makes it active and returns the camera that was active before.
CCamera* Camera_SetupForSurface(float x, float y, float width, float height, float angle);
// The last view rectangle given to a non-2D camera (x, y, width, height, angle), kept for culling.
extern float g_CameraViewArea[5];
// Empties the cache of 2D camera states.
void Camera_ClearCache();
// How many times a 2D camera was rebuilt for want of a cached state.
int32_t Camera_CacheMisses();
// The renderer's frame number the cache stamps its slots with.
int32_t Camera_CacheFrame();
