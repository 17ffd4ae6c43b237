// One room: its properties, eight views, its active and deactivated instances, its layers with their
// id maps, and, when it simulates physics, its physics world. Main thread only.
#pragma once

#include <cstdint>

#include "Platform/Hash.h"

class CInstance;
class CLayer;
class PhysicsWorld;
struct CLayerElement;
struct CLayerInstanceElement;

constexpr int32_t ROOM_VIEW_COUNT = 8;

struct RoomView {
    bool visible = false;
    float areaX = 0.0f;
    float areaY = 0.0f;
    float areaWidth = 640.0f;
    float areaHeight = 480.0f;
    int32_t portX = 0;
    int32_t portY = 0;
    int32_t portWidth = 640;
    int32_t portHeight = 480;
    float angle = 0.0f;
    int32_t horizontalBorder = 32;
    int32_t verticalBorder = 32;
    int32_t horizontalSpeed = -1;
    int32_t verticalSpeed = -1;
    int32_t followedObject = -1;
    int32_t surfaceId = -1;
    int32_t cameraId = -1;
};

typedef IdHashMap<CLayer*> LayerIdMap;
typedef IdHashMap<CLayerElement*> ElementIdMap;
typedef IdHashMap<CLayerInstanceElement*> InstanceElementIdMap;

class CRoom {
public:
    // Empty lists, the three id maps with 8 slots each, the defaults.
    CRoom();
    // Releases the layers and their elements, the maps, the caption and the physics world.
    ~CRoom();
    CRoom(const CRoom&) = delete;
    CRoom& operator=(const CRoom&) = delete;

    // Appends the instance to the active list (room order).
    void AddActiveInstance(CInstance* instance);
    // Takes the instance off the active list; nothing when it is not on it.
    void RemoveActiveInstance(CInstance* instance);
    // Replaces the caption with a copy of the text (null: none).
    void SetCaption(const char* caption);

    // Once per step: each layer scrolls by its speed; backgrounds, sprites and tile maps animate. On a
    // room layer the walk stops at the first element of a deactivated instance.
    void UpdateLayers();
    // Every layer leaves the room and returns, with its elements, to the pools; the maps are emptied.
    void ClearLayers();

    int32_t m_instanceCount = 0; // instances on the active list
    CInstance* m_pActiveFirst = nullptr;
    CInstance* m_pActiveLast = nullptr;
    int32_t m_speed = 30;
    int32_t m_width = 640;
    int32_t m_height = 480;
    char* m_pCaption = nullptr; // owned, null for none
    bool m_persistent = false;
    bool m_viewsEnabled = false;
    bool m_clearViewBackground = false;
    bool m_clearDisplayBuffer = true;
    RoomView m_views[ROOM_VIEW_COUNT];
    PhysicsWorld* m_pPhysicsWorld = nullptr; // owned; null when the room simulates no physics

    // Layers in ascending depth (owned, from the pools).
    CLayer* m_pLayerFirst = nullptr;
    CLayer* m_pLayerLast = nullptr;
    int32_t m_layerCount = 0;
    LayerIdMap* m_pLayerMap = nullptr;               // layer id -> layer
    ElementIdMap* m_pElementMap = nullptr;           // element id -> element
    CLayerElement* m_pLastElement = nullptr;         // the element last found by id
    InstanceElementIdMap* m_pInstanceElementMap = nullptr; // instance id -> its instance element
};
