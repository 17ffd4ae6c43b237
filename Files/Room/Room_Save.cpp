// A room's record in a game save: its properties, eight views, layers and its active and deactivated
// instances. The reader fills a freshly made room and treats the record as outside input: it reads
// and checks everything (instances held apart from the room's lists) before the room takes any of it,
// so a damaged record leaves the room with its layers only for its caller to delete, and touches no
// id map, object list or layer of the running game.
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/IBuffer_Fields.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"

namespace {

// The fewest bytes a saved layer, view and instance take: what a count is checked against.
constexpr int64_t kLayerBytes = 13 * 4 + 1 + 4 * 4; // fields, an empty name, four empty groups
constexpr int64_t kInstanceBytes = 47 * 4;          // no path block, no variables

bool Refuse(const char* why) {
    g_MainConsole->Output("Room of the save refused: %s\n", why);
    return false;
}

// Instances read from the record, owned here until the room takes them.
struct InstanceStaging {
    InstanceStaging() = default;
    InstanceStaging(const InstanceStaging&) = delete;
    InstanceStaging& operator=(const InstanceStaging&) = delete;
    ~InstanceStaging() {
        for (std::vector<CInstance*>* list : {&active, &inactive})
            for (CInstance* instance : *list) Discard(instance);
    }
    static void Discard(CInstance* instance) {
        if (g_GCActive) {
            instance->RemoveFromWorld();
            GC_RemoveRoot(instance);
        } else {
            delete instance;
        }
    }
    std::vector<CInstance*> active;
    std::vector<CInstance*> inactive;
};

bool ReadInstances(IBuffer* buffer, std::vector<CInstance*>* into) {
    int32_t count = 0;
    if (!IBuffer_ReadS32(buffer, &count)) return Refuse("it ends early");
    if (count < 0 || int64_t(count) * kInstanceBytes > IBuffer_BytesLeft(buffer))
        return Refuse("an instance count is out of range");
    into->reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        auto* instance = new CInstance(0.0f, 0.0f, 0, -1, false);
        if (g_GCActive) GC_AddRoot(instance);
        into->push_back(instance);
        // Object lists are joined when the room links its instances, not while the record may
        // still prove damaged.
        if (!instance->LoadFromBuffer(buffer, false)) return Refuse("an instance cannot be read");
    }
    return true;
}

} // namespace

void RoomView_Save(const RoomView* view, IBuffer* buffer) {
    IBuffer_WriteFlag(buffer, view->visible);
    for (float f : {view->areaX, view->areaY, view->areaWidth, view->areaHeight})
        IBuffer_WriteS32(buffer, int32_t(f));
    for (int32_t v : {view->portX, view->portY, view->portWidth, view->portHeight})
        IBuffer_WriteS32(buffer, v);
    IBuffer_WriteF32(buffer, view->angle);
    for (int32_t v : {view->horizontalBorder, view->verticalBorder, view->horizontalSpeed,
                      view->verticalSpeed, view->followedObject, view->surfaceId, view->cameraId})
        IBuffer_WriteS32(buffer, v);
}

bool RoomView_Load(RoomView* view, IBuffer* buffer) {
    RoomView read;
    int32_t area[4] = {0, 0, 0, 0};
    bool ok = IBuffer_ReadFlag(buffer, &read.visible);
    for (int32_t& v : area) ok = ok && IBuffer_ReadS32(buffer, &v);
    for (int32_t* v : {&read.portX, &read.portY, &read.portWidth, &read.portHeight})
        ok = ok && IBuffer_ReadS32(buffer, v);
    ok = ok && IBuffer_ReadF32(buffer, &read.angle);
    for (int32_t* v : {&read.horizontalBorder, &read.verticalBorder, &read.horizontalSpeed,
                       &read.verticalSpeed, &read.followedObject, &read.surfaceId, &read.cameraId})
        ok = ok && IBuffer_ReadS32(buffer, v);
    if (!ok) return false;
    read.areaX = float(area[0]);
    read.areaY = float(area[1]);
    read.areaWidth = float(area[2]);
    read.areaHeight = float(area[3]);
    *view = read;
    return true;
}

bool CRoom::SaveToBuffer(IBuffer* buffer) {
    if (buffer == nullptr) return false;
    // Refused before anything is written, so that a save is never left half made.
    if (m_pPhysicsWorld != nullptr) {
        QxError_NoArgs("ERROR: game_save unavailable for rooms using physics");
        return false;
    }
    buffer->WriteString(m_pCaption);
    IBuffer_WriteS32(buffer, m_width);
    IBuffer_WriteS32(buffer, m_height);
    IBuffer_WriteS32(buffer, m_speed);
    IBuffer_WriteFlag(buffer, m_persistent);
    buffer->WriteString(m_pCodeName);
    IBuffer_WriteFlag(buffer, m_viewsEnabled);
    for (const RoomView& view : m_views) RoomView_Save(&view, buffer);
    IBuffer_WriteS32(buffer, m_layerCount);
    for (CLayer* layer = m_pLayerFirst; layer != nullptr; layer = layer->m_pNext) layer->SaveToBuffer(buffer);
    IBuffer_WriteS32(buffer, m_instanceCount);
    for (CInstance* i = m_pActiveFirst; i != nullptr; i = i->m_pRoomNext) i->SaveToBuffer(buffer);
    IBuffer_WriteS32(buffer, m_inactiveCount);
    for (CInstance* i = m_pInactiveFirst; i != nullptr; i = i->m_pRoomNext) i->SaveToBuffer(buffer);
    return true;
}

bool CRoom::LoadFromBuffer(IBuffer* buffer, bool linkInstances) {
    if (buffer == nullptr) return Refuse("no buffer");
    char* caption = nullptr;
    char* codeName = nullptr;
    int32_t width = 0, height = 0, speed = 0, layerCount = 0;
    bool persistent = false, viewsEnabled = false;
    RoomView views[ROOM_VIEW_COUNT];
    bool ok = IBuffer_ReadText(buffer, &caption) && IBuffer_ReadS32(buffer, &width) &&
              IBuffer_ReadS32(buffer, &height) && IBuffer_ReadS32(buffer, &speed) &&
              IBuffer_ReadFlag(buffer, &persistent) && IBuffer_ReadText(buffer, &codeName) &&
              IBuffer_ReadFlag(buffer, &viewsEnabled);
    for (RoomView& view : views) ok = ok && RoomView_Load(&view, buffer);
    ok = ok && IBuffer_ReadS32(buffer, &layerCount);
    if (!ok) {
        QxFree(caption);
        QxFree(codeName);
        return Refuse("it ends early");
    }
    if (layerCount < 0 || int64_t(layerCount) * kLayerBytes > IBuffer_BytesLeft(buffer)) {
        QxFree(caption);
        QxFree(codeName);
        return Refuse("its layer count is out of range");
    }
    // The properties first: the room is fresh, and its layers are read straight into it.
    QxFree(m_pCaption);
    QxFree(m_pCodeName);
    m_pCaption = caption;
    m_pCodeName = codeName;
    m_width = width;
    m_height = height;
    m_speed = speed;
    m_persistent = persistent;
    m_viewsEnabled = viewsEnabled;
    for (int32_t v = 0; v < ROOM_VIEW_COUNT; ++v) m_views[v] = views[v];
    for (int32_t i = 0; i < layerCount; ++i)
        if (!LoadLayerFromBuffer(buffer)) return Refuse("a layer cannot be read");
    InstanceStaging staging;
    if (!ReadInstances(buffer, &staging.active) || !ReadInstances(buffer, &staging.inactive)) return false;
    for (CInstance* instance : staging.active) AppendActive(instance);
    for (CInstance* instance : staging.inactive) {
        instance->m_instanceFlags |= INSTANCE_FLAG_ON_INACTIVE_LIST;
        AppendInactive(instance);
    }
    staging.active.clear();
    staging.inactive.clear();
    if (linkInstances) LinkLoadedInstances();
    return true;
}

void CRoom::LinkLoadedInstances() {
    for (CInstance* list : {m_pActiveFirst, m_pInactiveFirst}) {
        for (CInstance* instance = list; instance != nullptr; instance = instance->m_pRoomNext) {
            InstanceIdMap_Add(instance);
            if ((instance->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) == 0) instance->LinkToObject();
        }
    }
    PlaceLoadedInstancesOnLayers();
}

void CRoom::PlaceLoadedInstancesOnLayers() {
    // An active instance's new element goes to the head of its layer, so the list is walked from its
    // tail; a deactivated one's is appended, so that list is walked from its head.
    for (CInstance* instance = m_pActiveLast; instance != nullptr; instance = instance->m_pRoomPrev)
        Layer_AssignInstance(this, instance);
    for (CInstance* instance = m_pInactiveFirst; instance != nullptr; instance = instance->m_pRoomNext)
        Layer_AssignInstance(this, instance);
}

void CRoom::DeleteUnlinkedInstances() {
    for (CInstance** first : {&m_pActiveFirst, &m_pInactiveFirst}) {
        for (CInstance *instance = *first, *next; instance != nullptr; instance = next) {
            next = instance->m_pRoomNext;
            instance->m_pRoomPrev = instance->m_pRoomNext = nullptr;
            InstanceStaging::Discard(instance);
        }
        *first = nullptr;
    }
    m_pActiveLast = m_pInactiveLast = nullptr;
    m_instanceCount = m_inactiveCount = 0;
}
