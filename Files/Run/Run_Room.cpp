#include "Files/Run/Run_Room.h"

#include "Files/Base/Console.h"
#include "Files/Code/CCode.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RunnerState.h"
#include "Files/Debug/DebugMessages.h"
#include "Files/Debug/DebugServer.h"
#include "Files/Extension/Extension_Interface.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Font/Font_Text.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/VirtualKey.h"
#include "Files/Instance/Collision_Trees.h"
#include "Files/Value/GC.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Lists.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Option/GameOptions.h"
#include "Files/Particle/Particle_Tables.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Camera.h"
#include "Files/Room/Room_Live.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_BuiltinCalls.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Run/Run_SaveGame.h"
#include "Files/Run/TimeSource.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Sound/Audio_Interface.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformWindow.h"
#include "Platform/Timing.h"
#include "uilayer/UILayer.h"

namespace {

// The "other" events of the game's and the rooms' start and end.
constexpr int32_t kOtherGameStart = 2;
constexpr int32_t kOtherGameEnd = 3;
constexpr int32_t kOtherRoomStart = 4;
constexpr int32_t kOtherRoomEnd = 5;
// Room creation code runs as no object's event: type -1, subtype -2, object -1.
constexpr int32_t kRoomCodeType = -1;
constexpr int32_t kRoomCodeSubtype = -2;
constexpr int32_t kRoomCodeObject = -1;
// The carried list's room at each room end.
constexpr int32_t kCarriedCapacity = 10;
// Object flags: the object has a collision event of its own (0x8), or inherits one (0x20).
constexpr uint32_t kObjectHasOwn = 0x08;
constexpr uint32_t kObjectInherited = 0x20;

// Set once the extensions' initialisers ran for this game; their finalisers run only then.
bool s_extensionsInitialised = false;

bool DebuggerMessagesOn() {
    return g_GameHeader.debugByte == 0;
}

// Nothing pending while the events of an ending room run, so that they reach every instance; the
// request comes back however they end.
class NoRoomChangeScope {
public:
    NoRoomChangeScope() : m_saved(PendingRoom) { PendingRoom = ROOM_PENDING_NONE; }
    ~NoRoomChangeScope() { PendingRoom = m_saved; }
    NoRoomChangeScope(const NoRoomChangeScope&) = delete;
    NoRoomChangeScope& operator=(const NoRoomChangeScope&) = delete;

private:
    int32_t m_saved;
};

void Removals(CRoom* room, bool atRoomEnd) {
    Run_ProcessPendingRemovals();
    room->RemoveDestroyedInstances(atRoomEnd);
}

void DropPhysicsBody(CRoom* room, CInstance* instance) {
    if (instance->m_pPhysicsObject == nullptr) return;
    if (room->m_pPhysicsWorld != nullptr) {
        room->m_pPhysicsWorld->DestroyBody(instance->m_pPhysicsObject);
    } else {
        delete instance->m_pPhysicsObject;
    }
    instance->m_pPhysicsObject = nullptr;
}

bool IsCarriedFromActive(const CInstance* instance) {
    const uint32_t flags = instance->m_instanceFlags;
    if ((flags & INSTANCE_FLAG_UI_LAYER) != 0) return true;
    constexpr uint32_t kGone = INSTANCE_FLAG_DELETED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_DEFERRED_DESTROY;
    return (flags & INSTANCE_FLAG_PERSISTENT) != 0 && (flags & kGone) == 0;
}

// The object gains the inherited mark when one of its ancestors has a collision event and it has none.
void UpdateInheritedFlags(CObject* object) {
    if (object == nullptr || (object->m_flags & (kObjectHasOwn | kObjectInherited)) != 0) return;
    for (const CObject* a = object->m_pParent; a != nullptr && a != object; a = a->m_pParent) {
        if ((a->m_flags & (kObjectHasOwn | kObjectInherited)) != 0) {
            object->m_flags |= kObjectInherited;
            return;
        }
    }
}

// The layer a carried instance lands on: the room's layer of its old layer's name, made at the
// instance's depth when missing; -1 without a name.
int32_t TargetLayer(CRoom* room, const CInstance* instance, const char* name) {
    if (name == nullptr) return -1;
    CLayer* layer = Layer_FindByName(room, name);
    if (layer == nullptr) layer = Layer_Create(room, int32_t(instance->m_depth), name, LayerKind_Room);
    return layer != nullptr ? layer->m_id : -1;
}

void TakeLayerDepth(CRoom* room, CInstance* instance) {
    if (CLayer* layer = Layer_FindByID(room, instance->m_layerId)) instance->m_depth = float(layer->m_depth);
}

// The instance joins its object's lists once, wherever it was left on them.
void JoinObjectLists(CInstance* instance) {
    if (instance->m_pObject == nullptr) return;
    instance->m_pObject->RemoveInstance(instance);
    instance->m_pObject->AddInstance(instance);
}

CInstance* ActiveWithId(CRoom* room, int32_t id, const CInstance* except) {
    for (CInstance* i = room->m_pActiveFirst; i != nullptr; i = i->m_pRoomNext)
        if (i->m_id == id && i != except) return i;
    return nullptr;
}

void PlaceCarried(CRoom* room, CInstance* carried, const char* layerName) {
    const int32_t layerId = TargetLayer(room, carried, layerName);
    constexpr uint32_t kLoses = INSTANCE_FLAG_CARRIED | INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_UI_LAYER |
                                INSTANCE_FLAG_GUI_LAYER;
    if (CInstance* placed = ActiveWithId(room, carried->m_id, carried)) {
        // The room placed the same instance: it takes over the carried one's state.
        placed->m_depth = carried->m_depth;
        if ((placed->m_instanceFlags & INSTANCE_FLAG_ON_LAYER) != 0) Layer_RemoveInstance(room, placed);
        placed->CopyFrom(carried, true);
        placed->RecreatePhysicsBody(room);
        placed->m_instanceFlags = (placed->m_instanceFlags & ~kLoses) | INSTANCE_FLAG_CARRIED;
        placed->m_layerId = layerId;
        Layer_AssignInstance(room, placed);
        TakeLayerDepth(room, placed);
        placed->m_instanceFlags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
        return;
    }
    JoinObjectLists(carried);
    carried->m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    carried->MarkCollisionDirty();
    if ((carried->m_instanceFlags & INSTANCE_FLAG_UI_LAYER) != 0) {
        carried->RecreatePhysicsBody(room);
        room->PrependActive(carried);
        InstanceIdMap_Add(carried);
    } else {
        // An element the room holds for this id on another layer would bind it twice.
        const int32_t elementLayerId = Layer_FindInstanceLayerID(room, carried->m_id);
        if (elementLayerId != -1 && elementLayerId != layerId)
            room->RemoveInstanceIDFromLayer(Layer_FindByID(room, elementLayerId), carried->m_id);
        carried->RecreatePhysicsBody(room);
        room->PrependActive(carried);
        InstanceIdMap_Add(carried);
        carried->m_instanceFlags &= ~INSTANCE_FLAG_ON_LAYER;
        carried->m_layerId = layerId;
        Layer_AssignInstance(room, carried);
        TakeLayerDepth(room, carried);
    }
    carried->m_instanceFlags = (carried->m_instanceFlags & ~INSTANCE_FLAG_IN_COLLISION_TREE) | INSTANCE_FLAG_CARRIED;
    UpdateInheritedFlags(carried->m_pObject);
}

void RunCode(CInstance* self, CCode* code) {
    if (code == nullptr) return;
    RValue result;
    RValue_SetUndefined(&result);
    RValueRelease release{&result};
    Code_Execute(self, self, code, &result, 1);
}

// Pre-Create, pre-creation code, Create and creation code of each placed instance, in creation order.
void RunCreationEvents(CRoom* room) {
    for (int32_t k = 0; k < room->m_creationOrderCount; ++k) {
        CInstance* instance = InstanceIdMap_Find(room->m_pCreationOrder[k]);
        if (instance == nullptr) continue;
        if ((instance->m_instanceFlags & INSTANCE_FLAG_CARRIED) != 0) {
            instance->m_instanceFlags &= ~INSTANCE_FLAG_CARRIED;
            continue;
        }
        if ((instance->m_instanceFlags & (INSTANCE_FLAG_DELETED | INSTANCE_FLAG_DEFERRED_DESTROY)) != 0) continue;
        CInstance::PerformEvent(instance, instance, instance->m_objectIndex, EVENT_TYPE_PRE_CREATE, 0, false);
        RunCode(instance, instance->m_pPreCreateCode);
        instance->m_instanceFlags |= INSTANCE_FLAG_CREATED;
        CInstance::PerformEvent(instance, instance, instance->m_objectIndex, EVENT_TYPE_CREATE, 0, false);
        RunCode(instance, instance->m_pCreationCode);
    }
    QX_FREE(room->m_pCreationOrder);
    room->m_pCreationOrder = nullptr;
    room->m_creationOrderCount = room->m_creationOrderCapacity = 0;
}

// The room's creation code runs as no object's event, on a fresh object with as many variable slots
// as the game's global object.
void RunRoomCode(CRoom* room) {
    if (room->m_pCode == nullptr) return;
    CurrentEventScope event(kRoomCodeType, kRoomCodeSubtype, kRoomCodeObject);
    g_EventContext.roomIndex = CurrentRoomIndex;
    const uint32_t slots = g_GlobalObject != nullptr ? g_GlobalObject->m_numSlots : 0;
    auto* self = reinterpret_cast<CInstance*>(QxObjectBase_Alloc(slots, VALUE_UNSET, OBJECT_KIND_PLAIN, false));
    RunCode(self, room->m_pCode);
}

// Re-entering a kept room: its instances join their objects' lists and the id map again.
void RejoinKeptRoom(CRoom* room) {
    for (CInstance* instance = room->m_pActiveFirst; instance != nullptr; instance = instance->m_pRoomNext) {
        JoinObjectLists(instance);
        instance->RecreatePhysicsBody(room);
        InstanceIdMap_Add(instance);
        instance->m_instanceFlags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
        Collision_QueueForEvents(instance);
    }
    for (CInstance* instance = room->m_pInactiveFirst; instance != nullptr; instance = instance->m_pRoomNext) {
        instance->RecreatePhysicsBody(room);
        instance->m_instanceFlags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
    }
}

// A kept room's instances leave their objects' lists and the id map while the room waits.
void LeaveKeptRoom(CRoom* room) {
    constexpr uint32_t kStays = INSTANCE_FLAG_DELETED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_PERSISTENT |
                                INSTANCE_FLAG_DEFERRED_DESTROY | INSTANCE_FLAG_UI_LAYER;
    for (CInstance* instance = room->m_pActiveFirst; instance != nullptr; instance = instance->m_pRoomNext) {
        if ((instance->m_instanceFlags & kStays) != 0) continue;
        if (instance->m_pObject != nullptr) instance->m_pObject->RemoveInstance(instance);
        InstanceIdMap_Remove(instance->m_id);
    }
}

void CarryInstances(CRoom* room) {
    CarriedInstances_Reset(kCarriedCapacity);
    for (CInstance* instance = room->m_pActiveFirst; instance != nullptr; instance = instance->m_pRoomNext) {
        DropPhysicsBody(room, instance);
        if (IsCarriedFromActive(instance)) Run_AddCarriedInstance(instance);
    }
    for (CInstance* instance = room->m_pInactiveFirst; instance != nullptr; instance = instance->m_pRoomNext) {
        DropPhysicsBody(room, instance);
        if ((instance->m_instanceFlags & INSTANCE_FLAG_UI_LAYER) != 0) Run_AddCarriedInstance(instance);
    }
    if (room->m_persistent) {
        for (int32_t k = 0; k < CarriedInstances.m_count; ++k) room->DetachInstance(CarriedInstances.m_pItems[k], false);
    }
}

// A carried instance that a game start lets go: the collector frees it when it runs; without the
// collector it is deleted here.
void ReleaseCarried(int32_t k) {
    CInstance* instance = CarriedInstances.m_pItems[k];
    CarriedInstances.m_pItems[k] = nullptr;
    QxFree(CarriedInstances.m_pLayerNames[k]);
    CarriedInstances.m_pLayerNames[k] = nullptr;
    if (instance == nullptr) return;
    GC_RemoveRoot(instance);
    if (!g_GCActive) delete instance;
}

} // namespace

void Run_SwitchRoom(int32_t index) {
    if (DebuggerMessagesOn())
        Debug_QueueMessage(2, "Room switch from %s to %s", Room_GetName(CurrentRoomIndex), Room_GetName(index));
    Run_EndRoom(false);
    Run_StartRoom(index, false);
    // The new room's objects may not have seen the pads that were already connected.
    Gamepad_ReportDiscovered();
}

bool Run_ProcessRoomChange() {
    switch (PendingRoom) {
    case ROOM_PENDING_NONE:
        return false;
    case ROOM_PENDING_GAME_END:
    case ROOM_PENDING_FATAL_END:
        GameRunning = false;
        return true;
    case ROOM_PENDING_RESTART:
        Run_EndGame();
        Run_StartGame(true);
        // A debugger's restart kept its breakpoints out of the code until the game started again.
        Debugger_RearmBreakpoints();
        return false;
    case ROOM_PENDING_LOAD_GAME:
        PendingRoom = ROOM_PENDING_NONE;
        IO_Clear();
        // Saved games are not loaded yet, so no file name can be pending.
        g_MainConsole->Output("WARNING: Game load failed, null filename passed\n");
        return false;
    default:
        // Other negative values are never stored; a stray one is dropped rather than entered as a room.
        if (PendingRoom < 0) {
            PendingRoom = ROOM_PENDING_NONE;
            return false;
        }
        Run_SwitchRoom(PendingRoom);
        Debugger_RearmBreakpoints();
        return false;
    }
}

void Run_AddCarriedInstance(CInstance* instance) {
    const char* name = nullptr;
    if (CurrentRoom != nullptr) {
        const CLayer* layer = Layer_FindByID(CurrentRoom, instance->m_layerId);
        if (layer != nullptr && !layer->m_dynamic) name = layer->m_pName;
    }
    CarriedInstances_Append(instance, name);
}

void Run_StartGame(bool restart) {
    g_EffectsManager.Init();
    g_MainConsole->Output("Done g_EffectsManager.Init()\n");
    // The level saved when the game was prepared is restored and saved again, so every game (and
    // every restart) begins from the same states with one level saved.
    g_RenderStateManager.PopState(false);
    g_RenderStateManager.PushState();
    g_MainConsole->Output("Done RenderStateManager\n");
    ObjectLists_Init();
    g_MainConsole->Output("Done ObjectLists\n");
    GR_Text_ResetState();
    if (!Extension_CallInitFunctions()) {
        // With errors suppressed the failure comes back here: the game cannot run without its
        // extensions, so the run ends instead of looping without a room.
        GameRunning = false;
        g_ExitCode = 1;
        return;
    }
    s_extensionsInitialised = true;
    g_MainConsole->Output("Done Extension_Initialize\n");
    const int32_t rooms = Room_Count() > 0 ? Room_Count() : 0;
    for (size_t i = size_t(rooms); i < LiveRoomTable.size(); ++i) delete LiveRoomTable[i];
    LiveRoomTable.resize(size_t(rooms), nullptr);

    if (CarriedInstances.m_count > 0) {
        g_MainConsole->Output("Doing Persistent Instances\n");
        for (int32_t k = 0; k < CarriedInstances.m_count; ++k) {
            const CInstance* instance = CarriedInstances.m_pItems[k];
            if (instance == nullptr) continue;
            if (!restart || (instance->m_instanceFlags & INSTANCE_FLAG_PERSISTENT) != 0) ReleaseCarried(k);
        }
        g_MainConsole->Output("Done Persistent Instances\n");
    }
    // A first start carries nothing; a restart carries the UI-layer instances into the first room.
    if (!restart) CarriedInstances_Free();

    if (PendingRoom == ROOM_PENDING_GAME_END || PendingRoom == ROOM_PENDING_FATAL_END) {
        g_MainConsole->Output("Game ended before loading first room\n");
        GameRunning = false;
        return;
    }
    if (PendingRoom == ROOM_PENDING_NONE || PendingRoom == ROOM_PENDING_RESTART) PendingRoom = Room_First();
    // A game without rooms starts none, and runs on without a room.
    if (PendingRoom < 0) {
        PendingRoom = ROOM_PENDING_NONE;
        return;
    }
    g_MainConsole->Output("About to startroom\n");
    Run_StartRoom(PendingRoom, true);
    if (PendingRoom >= 0) Run_SwitchRoom(PendingRoom);
    // The game learns whether it has sound once its first room runs.
    if (!restart) Audio_PostSystemStatus();
    MemoryManager::DumpUsage(nullptr, nullptr, false);
}

void Run_EndGame() {
    Run_EndRoom(true);
    // A load queued in the last frame must not reach the next run, whose buffers are new.
    Run_ClearQueuedLoad();
    LiveRoomTable_Free();
    CurrentRoom = nullptr;
    CurrentRoomIndex = -1;
    // What the game (its Game End events too) wrote into the ini it left open reaches the file now,
    // before a restart as at the end, whatever the extensions' finalisers do.
    Run_FlushIni();
    if (s_extensionsInitialised) {
        s_extensionsInitialised = false;
        if (!Extension_CallFinalFunctions()) return;
    }
    GR_Window_SetCursor(0);
    g_RenderStateManager.Init();
    Collision_ResetTrees();
    g_EffectsManager.Shutdown();
    TimeSource_ClearCallLaters();
    GC_Collect(4);
}

void Game_Prepare() {
    GameSpeed_SetFPS(g_GameHeader.frameRate);
    g_GameState.score = 0;
    g_GameState.lives = -1;
    g_GameState.cursorSprite = -1;
    // The cursor sprite's image follows the drawn frames, so it starts again at 0.
    g_DrawnFrameCount = 0;
    g_GameState.transitionKind = 0;
    GR_Window_SetCursor(g_GameOptions.showCursor ? 0 : -1);
}

void Run_PersistentFree() {
    if (!g_GCActive) {
        for (int32_t k = 0; k < CarriedInstances.m_count; ++k) {
            delete CarriedInstances.m_pItems[k];
            CarriedInstances.m_pItems[k] = nullptr;
        }
    }
    CarriedInstances_Free();
}

void Run_StartRoom(int32_t index, bool newGame) {
    PendingRoom = ROOM_PENDING_NONE;
    if (newGame) IO_Clear();
    ParticleEffects_Clear();
    CRoom* asset = Room_Get(index);
    if (asset == nullptr) {
        // Room requests are checked before they become pending; an order entry naming no room is not.
        g_MainConsole->Output("Cannot start room %d: the game has no such room\n", index);
        Run_SetCurrentRoom(nullptr, -1);
        return;
    }
    if (LiveRoomTable.size() <= size_t(index)) LiveRoomTable.resize(size_t(index) + 1, nullptr);
    CRoom* room = LiveRoomTable[size_t(index)];
    const bool fresh = room == nullptr;
    if (fresh) {
        room = new CRoom();
        LiveRoomTable[size_t(index)] = room;
        Run_SetCurrentRoom(room, index);
        room->CopyFrom(asset, false, true);
    } else {
        Run_SetCurrentRoom(room, index);
        RejoinKeptRoom(room);
    }

    Collision_RebuildTrees();
    g_CameraManager.BeginRoom();
    ParticleSystems_OnRoomStart();
    Room_UpdateWindowSize();
    room->InsertQueuedLayers();
    UILayer_CreateRoomLayers();

    for (int32_t k = 0; k < CarriedInstances.m_count; ++k) {
        CInstance* carried = CarriedInstances.m_pItems[k];
        if (carried == nullptr) continue;
        PlaceCarried(room, carried, CarriedInstances.m_pLayerNames[k]);
        CarriedInstances.m_pItems[k] = nullptr;
    }
    CarriedInstances_Free();
    room->InitLayerElements();

    if (fresh) RunCreationEvents(room);
    Removals(room, false);
    if (newGame) {
        PerformEventOnAll(EVENT_TYPE_OTHER, kOtherGameStart);
        Removals(room, false);
    }
    if (fresh) RunRoomCode(room);
    PerformEventOnAll(EVENT_TYPE_OTHER, kOtherRoomStart);
    Effect_BroadcastRoomEvent("room_start", nullptr, false);
    Removals(room, false);
}

void Run_EndRoom(bool gameEnding) {
    CRoom* room = CurrentRoom;
    if (room == nullptr) return;
    for (const RoomView& view : room->m_views) {
        if (view.cameraId == -1) continue;
        if (CCamera* camera = g_CameraManager.GetCamera(view.cameraId)) camera->m_keep = room->m_persistent;
    }
    g_CameraManager.EndRoom();
    Removals(room, true);
    {
        NoRoomChangeScope keep;
        Effect_BroadcastRoomEvent("room_end", nullptr, false);
        PerformEventOnAll(EVENT_TYPE_OTHER, kOtherRoomEnd);
        Removals(room, true);
        if (gameEnding) {
            PerformEventOnAll(EVENT_TYPE_OTHER, kOtherGameEnd);
            room->RunCleanUpEvents();
            Removals(room, true);
        }
    }
    ParticleSystems_OnRoomEnd();
    VirtualKey_ClearAll();
    room->UpdateActiveLists();
    g_PendingDeactivationInstances.m_count = 0;
    // The UI layers leave with the room, their instances too; the next room start makes them anew.
    UILayer_ReleaseRoomLayers(room);
    CarryInstances(room);
    Removals(room, true);
    g_ActiveInstanceChanged = true;
    g_InactiveInstanceChanged = true;

    const bool owned = LiveRoomTable_Get(CurrentRoomIndex) == room;
    if (room->m_persistent) {
        LeaveKeptRoom(room);
        room->EndLayerElements();
    } else {
        room->EndLayerElements();
        // Only a copy the table made is torn down; nothing may read it afterwards.
        if (owned) {
            LiveRoomTable[size_t(CurrentRoomIndex)] = nullptr;
            CurrentRoom = nullptr;
            room->Clear();
            delete room;
        }
    }
    g_PendingDeactivationInstances.m_count = 0;
}
