// One room: its properties (name, caption, size, speed, persistence, view flags), eight views, the
// lists of its active and deactivated instances, the order in which its placed instances get their
// Create events, its layers with their id maps, the ids of its sequence elements and of its layers
// with effects, its creation code and, when it simulates physics, its physics world.
//
// The room table holds one CRoom per room of the game, built from its record in the ROOM chunk by
// LoadFromRecord; rooms made at run time get a record of their own (CreateRecord). The room that runs
// is a copy of a table room (CopyFrom); Clear tears a room down. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Graphics/RoomView.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Live.h"
#include "Platform/Hash.h"

class CCode;
class CInstance;
class CLayer;
class IBuffer;
class PhysicsWorld;
struct CLayerElement;
struct CLayerInstanceElement;

// A view's record in a game save (17 values; the view area truncated to whole numbers). The load
// gives false, leaving the view as it was, when the record ends early.
void RoomView_Save(const RoomView* view, IBuffer* buffer);
bool RoomView_Load(RoomView* view, IBuffer* buffer);

// One placed instance of a room record (48 bytes, in the game data or a room's own copy). The two code
// fields hold code ids in the file and creation-code table indices once the room is loaded (-1 none).
struct RoomInstanceRecord {
    int32_t x;
    int32_t y;
    int32_t objectIndex; // negative: the record is skipped
    int32_t id;
    int32_t creationCode;
    float xscale;
    float yscale;
    float imageSpeed;
    int32_t imageIndex;
    uint32_t colour; // low 24 bits blend colour, high 8 bits alpha x 255
    float angle;
    int32_t preCreateCode;
};
static_assert(sizeof(RoomInstanceRecord) == 48, "an instance record is 48 bytes");

// A room's instance records: a count, then count pointers (the block is 8 + 8 x count bytes).
struct RoomInstanceList {
    int64_t count;
    RoomInstanceRecord** Items() { return reinterpret_cast<RoomInstanceRecord**>(this + 1); }
};

// The record of a room made at run time: its speed and its instance records.
struct RoomOwnRecord {
    int32_t speed = 30;
    RoomInstanceList* instances = nullptr; // owned with its records
};

// Flags word of the room record: bits 16..31 the record version.
constexpr uint32_t ROOM_RECORD_VIEWS_ENABLED = 0x1;
constexpr uint32_t ROOM_RECORD_CLEAR_VIEW_BACKGROUND = 0x2;
constexpr uint32_t ROOM_RECORD_KEEP_DISPLAY_BUFFER = 0x4;
constexpr int32_t ROOM_RECORD_SIZE = 100;
constexpr int32_t ROOM_VIEW_RECORD_SIZE = 56;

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

    // Replaces the caption with a copy of the text (null: none).
    void SetCaption(const char* caption);

    // ---- The room and its record ----

    // Caption and code name dropped, physics off, speed 30, 640 x 480, not persistent, every view back
    // to its defaults (surface ids kept); the instances deleted, the creation order freed, the layers
    // released, the maps emptied, the sequence elements forgotten; the collision trees rebuilt.
    void SetDefaults();
    // Builds the room from its record at recordOffset of the loaded game data, every offset, count and
    // record read through the checked reader. False (a load error naming the room) when the record or
    // one of its lists does not lie inside the game data. second: remembered as the second record.
    bool LoadFromRecord(uint32_t recordOffset, const void* second);
    // Makes this room a copy of source (nothing more after the optional reset when source is null):
    // properties, views (cameras cloned), physics world, layers, instance records; with
    // createInstances the placed instances are created (see the source) and the source's instances
    // copied.
    void CopyFrom(CRoom* source, bool clearFirst, bool createInstances);
    // Tears the room down: CleanUp on its instances, carried instances detached, its own record freed,
    // then everything released (the room stays usable with its defaults).
    void Clear();
    // Gives a room made at run time its own record: speed 30, no instance records.
    void CreateRecord();
    // Appends an instance id to the creation order; the array starts with initialCapacity entries
    // (256 when below 1) and grows by 256.
    void AddCreationOrderId(int32_t id, int32_t initialCapacity);
    // Appends a placed instance with the next instance id (returned) to the room's records, which are
    // copied into a new block. The first room of the room order, before it was first copied, also
    // appends the id to its creation order.
    int32_t AddInstanceRecord(int32_t objectIndex, float x, float y);
    // Drops the instance records; records that lie inside the game data are not freed.
    void ClearInstanceRecords();
    void AddSequenceElement(int32_t id);
    void RemoveSequenceElement(int32_t id);
    void AddEffectLayer(int32_t id);
    void RemoveEffectLayer(int32_t id);
    void ClearEffectLayers() { m_effectLayerCount = 0; }
    // The instance records (0 and null without a list).
    int64_t InstanceRecordCount() const { return m_pInstanceRecords != nullptr ? m_pInstanceRecords->count : 0; }
    RoomInstanceRecord* InstanceRecord(int64_t i) const { return m_pInstanceRecords->Items()[i]; }

    // ---- Instance lists ----

    // A new instance with the next instance id at (x, y) of the object, rooted while the collector is
    // on, appended to the active list and the id map, put on a layer, its object's inherited flags
    // updated and queued for collisions.
    CInstance* CreateInstance(int32_t objectIndex, float x, float y);
    // The same with the depth set; a managed instance made while the rollback session forbids it raises
    // "Unable to create managed object during draw or destroy event and before the rollback start
    // event. %s" with the session's reason (the instance is released when the error unwinds).
    CInstance* CreateInstanceAtDepth(int32_t depth, int32_t objectIndex, float x, float y);
    // Null and nothing made for a null layer; otherwise as above at the layer's depth, on that layer.
    CInstance* CreateInstanceOnLayer(CLayer* layer, int32_t objectIndex, float x, float y);
    // Links an existing instance in as active (root, list, id map, layer, flags, collisions).
    void AddInstance(CInstance* instance);
    // Unlinks the instance: off its layer (with free or offLayer), out of the id map, off the list its
    // deactivated flag names. With the collector on it leaves the world (and, with free, stops being a
    // root) and the collector frees it; without, it is deleted with free. With checkMembership an
    // instance that is not on the list is neither unlinked nor deleted.
    void RemoveInstance(CInstance* instance, bool free, bool offLayer, bool checkMembership);
    // RemoveInstance without free, with the membership check; nothing for null.
    void DetachInstance(CInstance* instance, bool offLayer);
    // Takes the instance off whichever of the two lists holds it (each list only when it holds it);
    // for an instance being freed, so under the collector it also leaves the roots.
    void UnlinkInactiveInstance(CInstance* instance);
    // Moves instances between the lists after activation changes: reactivated ones to the tail of the
    // active list, deactivated ones to the tail of the deactivated list.
    void UpdateActiveLists();
    // Runs deferred destroys stamped below the limit (the synced frame, or with useRollbackFrame the
    // rollback frame + 1) through Instance_DestroyNow, passing over those destroyed outright since,
    // and unlinks every instance flagged deleted.
    void RemoveDestroyedInstances(bool useRollbackFrame);
    void DeleteActiveInstances();
    void DeleteInactiveInstances();
    // Removes and frees every managed instance of the active list.
    void DeleteManagedInstances();
    // CleanUp on every persistent active instance.
    void RunCleanUpEvents();
    // Only links the instance at the tail of the active (deactivated) list and counts it.
    void AppendActive(CInstance* instance);
    // Only links the instance at the head of the active list and counts it (instances carried in).
    void PrependActive(CInstance* instance);
    void AppendInactive(CInstance* instance);

    // Once per step: each layer scrolls by its speed; backgrounds, sprites and tile maps animate. On a
    // room layer the walk stops at the first element of a deactivated instance.
    void UpdateLayers();
    // Replaces the room's layers with copies of source's (nothing when source is null or the room
    // itself): ClearLayers first (the effect-layer list emptied too), then each source layer in its list
    // order, appended at the tail with its id, depth, kind, offsets, speeds, visibility, scripts (a
    // method gets the copy's collector proxy; a script needs the layer scripts' instance), effect (an
    // object joins the effect-layer list), effect flags, shader, a copy of its effect description and
    // its name (shared when it lies in the image, else copied). A copy is never dynamic. Its elements
    // keep their ids and names and are linked as new elements (not initialised, except tile batches
    // with run-time chunks): instance elements with their instance id only, tile cells encoded in the
    // image decoded into an owned array (the mask back to its default), owned cells and texts copied.
    void CopyLayers(CRoom* source);
    // Reads one layer in the save layout of CLayer::SaveToBuffer and inserts it by depth with its
    // elements (new ids, linked, initialised when the room is the current room). False, with a console
    // line and the room untouched, when the save ends early, a count is negative or needs more bytes
    // than are left, or a tile map's size does not fit them.
    bool LoadLayerFromBuffer(IBuffer* buffer);
    // ---- Save record (Room_Save.cpp) ----

    // Appends the room's record for a game save: properties, the eight views, the layers in list
    // order, then the active and the deactivated instances. A room with a physics world raises
    // "ERROR: game_save unavailable for rooms using physics" and, should the raiser return, writes
    // nothing and gives false.
    bool SaveToBuffer(IBuffer* buffer);
    // Reads a record written by SaveToBuffer into this freshly made room. Every instance is read
    // before any joins the room's lists (deactivated ones flagged 0x80000); with linkInstances they
    // are then linked (LinkLoadedInstances). False, with a console line, when the record ends early
    // or a count claims more than the bytes left: no instance of it is kept, and the room (which may
    // hold some of its layers) is for the caller to delete.
    bool LoadFromBuffer(IBuffer* buffer, bool linkInstances);
    // Enters the room's loaded instances in the id map, the active ones in their objects' lists, and
    // puts each on its saved layer (or one at its depth) with PlaceLoadedInstancesOnLayers.
    void LinkLoadedInstances();
    // Puts each loaded instance on its saved layer (or one at its depth). A save keeps no element
    // order, so each layer gets its active instances in the room's list order, ahead of its other
    // elements, as the room's start places them, and its deactivated ones at its tail in list order.
    void PlaceLoadedInstancesOnLayers();
    // Deletes the instances of a room whose record was read without linking and is then given up (a
    // staged game load that fails): they joined no id map, object list or layer, so nothing of the
    // running game is touched, even where an id equals that of a live instance.
    void DeleteUnlinkedInstances();
    // Every layer leaves the room: a room-kind layer returns, with its elements, to the pools (no
    // instance is destroyed; bound instances leave their layer), a UI-kind layer is queued with its
    // elements for the next room (g_QueuedLayers). The maps are emptied.
    void ClearLayers();
    // Takes the instance's element off the layer (the maps, back to its pool; a dynamic layer left
    // empty is deleted) and unbinds the instance. An element on another layer gives "Layer system
    // integrity compromised, instance %d not on layer %d\n" and changes nothing.
    void RemoveInstanceFromLayer(CLayer* layer, CInstance* instance);
    // The same by instance id (-1: nothing), touching no instance.
    void RemoveInstanceIDFromLayer(CLayer* layer, int32_t instanceId);
    // Room start: every element gets its first use (instance elements bind to their live instances),
    // every instance still on no layer is assigned one, unbound instance elements are removed (an
    // emptied dynamic layer with them), and room-kind layers move the elements of deactivated
    // instances to their tail.
    void InitLayerElements();
    // The same, with UI-kind layers freed too (the room itself goes).
    void FreeLayers();
    // Room start: the queued UI-kind layers, most recent first, join this room by depth, their
    // elements re-entered in the maps (sequence elements in the sequence list).
    void InsertQueuedLayers();
    // Room end: the run-time data of room-kind layers' elements is released (UI-kind layers keep
    // theirs), and the layer scripts' instance is ended (only forgotten while the collector runs).
    void EndLayerElements();

    int32_t m_instanceCount = 0; // instances on the active list
    CInstance* m_pActiveFirst = nullptr;
    CInstance* m_pActiveLast = nullptr;
    int32_t m_inactiveCount = 0; // instances on the deactivated list
    CInstance* m_pInactiveFirst = nullptr;
    CInstance* m_pInactiveLast = nullptr;
    char* m_pName = nullptr;     // owned
    char* m_pCodeName = nullptr; // owned
    CCode* m_pCode = nullptr;    // the creation code, owned by the creation-code table; shared by copies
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
    bool m_physicsEnabled = false;
    int32_t m_gravityX = 0; // whole numbers: the record's floats truncated
    int32_t m_gravityY = 0;
    float m_pixelsToMetres = 0.0f;

    // Instance ids in the order their Create events run at room start.
    int32_t* m_pCreationOrder = nullptr;
    int32_t m_creationOrderCount = 0;
    int32_t m_creationOrderCapacity = 0;

    uint32_t m_recordOffset = 0;              // the record in the game data, 0 for none
    const void* m_pSecondRecord = nullptr;
    RoomOwnRecord* m_pOwnRecord = nullptr;    // owned when m_ownsRecord
    bool m_ownsRecord = false;
    RoomInstanceList* m_pInstanceRecords = nullptr;
    bool m_instanceListOwned = false;   // this room made the block (and the copies of records in it)
    bool m_instanceRecordsCopied = false; // the records are copies made by the room, freed with the block
    RoomInstanceList* m_pLoadedInstanceList = nullptr; // the block LoadFromRecord made (records in the image)

    int32_t* m_pSequenceElements = nullptr;
    int32_t m_sequenceElementCount = 0;
    int32_t m_sequenceElementCapacity = 0;
    int32_t* m_pEffectLayers = nullptr;
    int32_t m_effectLayerCount = 0;
    int32_t m_effectLayerCapacity = 0;

    // Layers in ascending depth (owned, from the pools).
    CLayer* m_pLayerFirst = nullptr;
    CLayer* m_pLayerLast = nullptr;
    int32_t m_layerCount = 0;
    LayerIdMap* m_pLayerMap = nullptr;               // layer id -> layer
    ElementIdMap* m_pElementMap = nullptr;           // element id -> element
    CLayerElement* m_pLastElement = nullptr;         // the element last found by id
    InstanceElementIdMap* m_pInstanceElementMap = nullptr; // instance id -> its instance element
};

// Instances flagged deleted that wait to leave the room, and instances whose destroy is deferred by a
// rollback session: counted by whoever flags them (the instances' life cycle, which defines them),
// worked off by RemoveDestroyedInstances.
extern int32_t g_InstancesDeletedWaiting;
extern int32_t g_InstancesDestroyDeferred;
// Set once the first room has been copied to run (room start); until then the first room's placed
// instances get their Create events in the order its record gives.
extern bool g_RoomFirstCopied;
// True when the room is the table room of the first room of the room order.
bool Room_IsFirstRoom(const CRoom* room);
