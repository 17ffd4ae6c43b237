// Rooms: the room being run holds its active instances in one list, in room order, its size, caption
// and flags, eight views, its layers and, when it simulates physics, its physics world.
//
// Only what the runtime reads so far is here; loading, drawing and the rest of the layers come with
// the rooms themselves. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;
class PhysicsWorld;

constexpr int32_t ROOM_VIEW_COUNT = 8;

struct RoomView {
    bool visible = false;
    float areaX = 0.0f;
    float areaY = 0.0f;
    float areaWidth = 0.0f;
    float areaHeight = 0.0f;
    int32_t portX = 0;
    int32_t portY = 0;
    int32_t portWidth = 0;
    int32_t portHeight = 0;
    float angle = 0.0f;
    int32_t horizontalBorder = 0;
    int32_t verticalBorder = 0;
    int32_t horizontalSpeed = 0;
    int32_t verticalSpeed = 0;
    int32_t followedObject = -1;
    int32_t surfaceId = -1;
    int32_t cameraId = -1;
};

// Layer kinds that count as UI layers.
constexpr int32_t LAYER_KIND_ROOM = 1;
constexpr int32_t LAYER_KIND_UI = 2;
constexpr int32_t LAYER_KIND_UI_VIEWPORT = 4;

class CLayer {
public:
    int32_t m_id = 0;
    bool m_dynamicForDepth = false; // made automatically for an instance's depth
    int32_t m_kind = LAYER_KIND_ROOM;
    std::vector<CInstance*> m_instances; // the instance elements
};

class CRoom {
public:
    CRoom() = default;
    // Frees the caption, the layers and the physics world.
    ~CRoom();
    CRoom(const CRoom&) = delete;
    CRoom& operator=(const CRoom&) = delete;

    // Appends the instance to the active list (room order).
    void AddActiveInstance(CInstance* instance);
    // Takes the instance off the active list; nothing when it is not on it.
    void RemoveActiveInstance(CInstance* instance);
    // Replaces the caption with a copy of the text (null: none).
    void SetCaption(const char* caption);

    int32_t m_instanceCount = 0; // instances on the active list
    CInstance* m_pActiveFirst = nullptr;
    CInstance* m_pActiveLast = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
    char* m_pCaption = nullptr; // owned, null for none
    bool m_persistent = false;
    bool m_viewsEnabled = false;
    RoomView m_views[ROOM_VIEW_COUNT];
    std::vector<CLayer*> m_layers;           // owned
    PhysicsWorld* m_pPhysicsWorld = nullptr; // owned; null when the room simulates no physics
};

// The room being run; null before the first room.
extern CRoom* g_CurrentRoom;
// The number of the view being drawn (set by the view update and the room draw).
extern int32_t g_ViewCurrent;

// The room's layer with that id, or null.
CLayer* Layer_FindByID(CRoom* room, int32_t id);
// Takes the instance off the room's layer it is on; its layer id becomes -1 and it is on no layer.
void Layer_RemoveInstance(CRoom* room, CInstance* instance);
// Puts the instance on the layer and sets its layer id and flag. An instance already there:
// "Attempting to add instance %d multiple times to a layer". The last argument is accepted and has
// no effect.
void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* instance, int32_t flag);

// Instances whose depth changed since the layers were last sorted.
struct DepthChangeList {
    CInstance** m_pItems;
    int32_t m_count;
    int32_t m_capacity;
};
extern DepthChangeList g_DepthChangeList;
// Appends the instance unless it is already on the list (the storage starts at 32 entries and
// doubles).
void DepthChangeList_Add(CInstance* instance);
bool DepthChangeList_Contains(const CInstance* instance);
// Empties the list and frees its storage.
void DepthChangeList_Free();
