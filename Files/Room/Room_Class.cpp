// The room class: its defaults, its record in the ROOM chunk, copies, tear-down, and the lists the
// room keeps besides its instances (creation order, instance records, sequence elements, effect
// layers).
#include "Files/Room/Room_Class.h"

#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/CCode.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Code/GameImage.h"
#include "Files/Instance/Collision_Trees.h"
#include "Files/Value/GC.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Object/CEvent.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Calls.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/GameData_Header.h"
#include "Platform/MemoryManager.h"
#include "Platform/cArray.h"

// Loads a room from its record, copies it into the room that runs, and tears it down again.
// LoadFromRecord resets the room, then reads fields, views, records, layers and sequences through
// RecordReader. CopyFrom clones those properties and turns the instance records into live
// instances placed on the copied layers. Clear runs the clean-up events and then falls back on
// SetDefaults. Instance records may lie in the game image or be the room's own copies, so two
// flags, m_instanceListOwned and m_instanceRecordsCopied, decide what is freed. g_RoomFirstCopied,
// shared by all rooms, selects where the creation order comes from.
bool g_RoomFirstCopied = false;

// Compares addresses with the table slot, so a running copy of the first room gives false.
// Room_Exists is asked before the slot is indexed.
bool Room_IsFirstRoom(const CRoom* room) {
    const int32_t first = Room_First();
    return room != nullptr && Room_Exists(first) && g_Rooms.slots[first] == room;
}

namespace {

// Growth step of the creation order, and its first capacity when the caller asks for less than 1.
constexpr int32_t kCreationOrderStep = 256;

// One block holds the count and the pointers behind it: with 8-byte pointers, 3 records take 8 +
// 24 = 32 bytes. Only the count is filled in here; the caller stores the pointers.
RoomInstanceList* NewInstanceList(int64_t count) {
    auto* list = static_cast<RoomInstanceList*>(
        MemoryManager::Alloc(uint64_t(sizeof(RoomInstanceList) + size_t(count) * sizeof(void*)), __FILE__,
                             __LINE__, true));
    list->count = count;
    return list;
}

// A new list holding copies of the records of source (none for null) and room for extra more.
RoomInstanceList* CopyInstanceList(RoomInstanceList* source, int64_t extra) {
    const int64_t n = source != nullptr ? source->count : 0;
    // The count already includes the extra slots, but the loop fills only the first n. The caller
    // must store a record in each extra slot before the list is walked or freed.
    RoomInstanceList* list = NewInstanceList(n + extra);
    for (int64_t i = 0; i < n; ++i) {
        auto* record = static_cast<RoomInstanceRecord*>(
            MemoryManager::Alloc(sizeof(RoomInstanceRecord), __FILE__, __LINE__, false));
        *record = *source->Items()[i];
        list->Items()[i] = record;
    }
    return list;
}

// With recordsCopied false only the pointer block is freed, because the records then lie inside
// the game image and were not allocated one by one.
void FreeInstanceList(RoomInstanceList* list, bool recordsCopied) {
    if (list == nullptr) return;
    if (recordsCopied) {
        for (int64_t i = 0; i < list->count; ++i) MemoryManager::Free(list->Items()[i]);
    }
    MemoryManager::Free(list);
}

void ResetView(RoomView* view) {
    // The surface id is carried across the reset; Clear drops it as well by assigning a fresh
    // RoomView afterwards.
    const int32_t surface = view->surfaceId;
    *view = RoomView();
    view->surfaceId = surface;
}

// Makes the room current for a scope, however it ends.
class CurrentRoomScope {
public:
    explicit CurrentRoomScope(CRoom* room) : m_saved(CurrentRoom) { CurrentRoom = room; }
    ~CurrentRoomScope() { CurrentRoom = m_saved; }
    // Not copyable, since a second scope object would restore CurrentRoom a second time, at its
    // own end.
    CurrentRoomScope(const CurrentRoomScope&) = delete;
    CurrentRoomScope& operator=(const CurrentRoomScope&) = delete;

private:
    CRoom* m_saved;
};

// Takes the fields by reference and resets all three together, so a later append sees a null array
// with no capacity and allocates anew.
template <class T> void FreeArray(T*& items, int32_t& count, int32_t& capacity) {
    QX_FREE(items);
    items = nullptr;
    count = capacity = 0;
}

// Removes the first match by moving the last item into its place, so the order is not kept:
// removing 4 from 4, 7, 9 leaves 9, 7. An unknown id changes nothing and gives false.
bool RemoveFromArray(int32_t* items, int32_t& count, int32_t id) {
    for (int32_t i = 0; i < count; ++i) {
        if (items[i] != id) continue;
        items[i] = items[--count];
        return true;
    }
    return false;
}

// The reader of one room record: every read checked, a failure named after the room.
class RecordReader {
public:
    RecordReader(uint32_t recordOffset) : m_r(GameData_Reader()), m_record(recordOffset) {}

    // Gives false so that a caller can report and leave in one statement. Until m_name is set the
    // message says "unnamed".
    bool Fail(const char* what) {
        GameData_SetError("Error on load\nROOM record at %u (%s): %s\n", m_record,
                          m_name != nullptr ? m_name : "unnamed", what);
        return false;
    }
    // The sum is made in 64 bits, so an offset near the top of the 32-bit range cannot wrap round
    // to a low address.
    bool Field(uint32_t at, int32_t* out) const { return m_r.I32(uint64_t(m_record) + at, out); }
    bool Float(uint32_t at, float* out) const { return m_r.F32(uint64_t(m_record) + at, out); }
    // A list at the offset the record's field at `at` holds: its count and the offset of its first entry.
    // An offset of 0 is an empty list.
    bool List(uint32_t at, uint32_t* count, uint64_t* entries) {
        uint32_t offset = 0;
        *count = 0;
        *entries = 0;
        // The outputs were zeroed above, so after an absent list or a failure the count is 0
        // unless the reader wrote one.
        if (!m_r.U32(uint64_t(m_record) + at, &offset)) return false;
        if (offset == 0) return true;
        // The list may use no more than the bytes from its offset to the end of the image. Its
        // count takes the first 4 bytes, so entry 0 starts at offset + 4.
        if (!m_r.List(offset, uint64_t(m_r.size) - offset, count)) return false;
        *entries = uint64_t(offset) + 4;
        return true;
    }
    // The offset held by entry i of a list, with size bytes inside the image from there.
    bool Entry(uint64_t entries, uint32_t i, uint32_t size, uint32_t* offset) const {
        // Entries are 4-byte offsets; for i = 3 the offset is read 12 bytes after the first entry.
        // An offset of 0 counts as a failure here, unlike in List.
        return m_r.U32(entries + 4 * uint64_t(i), offset) && *offset != 0 && m_r.Contains(*offset, size);
    }

    GameDataReader m_r;
    uint32_t m_record;
    // Borrowed from the reader, not owned; the room keeps its own duplicate.
    const char* m_name = nullptr;
};

} // namespace

// ---- Construction ----

CRoom::CRoom()
    : m_pLayerMap(new LayerIdMap()), m_pElementMap(new ElementIdMap()),
      m_pInstanceElementMap(new InstanceElementIdMap()) {}

// The layers go first because releasing them still empties the id maps deleted after them.
CRoom::~CRoom() {
    FreeLayers();
    delete m_pLayerMap;
    delete m_pElementMap;
    delete m_pInstanceElementMap;
    QxFree(m_pCaption);
    QxFree(m_pCodeName);
    QxFree(m_pName);
    delete m_pPhysicsWorld;
    QX_FREE(m_pCreationOrder);
    // m_pInstanceRecords and m_pLoadedInstanceList can be the same block. The owned flag is then
    // false, so the block is freed once, by the next line, and its records stay in the image.
    if (m_instanceListOwned) FreeInstanceList(m_pInstanceRecords, m_instanceRecordsCopied);
    FreeInstanceList(m_pLoadedInstanceList, false);
    delete m_pOwnRecord;
    QX_FREE(m_pSequenceElements);
    QX_FREE(m_pEffectLayers);
}

void CRoom::SetCaption(const char* caption) {
    // The copy is made before the old text is freed, so the room's own caption may be passed in.
    char* copy = caption != nullptr ? QxStrDup(caption) : nullptr;
    QxFree(m_pCaption);
    m_pCaption = copy;
}

// Leaves the name, creation code, gravity, view flags, record pointers and instance records alone.
// Clear resets those itself, and CopyFrom and LoadFromRecord rely on the records surviving until
// they replace them.
void CRoom::SetDefaults() {
    QxFree(m_pCaption);
    m_pCaption = nullptr;
    QxFree(m_pCodeName);
    m_pCodeName = nullptr;
    m_physicsEnabled = false;
    delete m_pPhysicsWorld; // a world without its flag would be left behind by a later copy
    m_pPhysicsWorld = nullptr;
    m_speed = 30;
    m_width = 640;
    m_height = 480;
    m_persistent = false;
    for (RoomView& view : m_views) ResetView(&view);
    DeleteActiveInstances();
    DeleteInactiveInstances();
    FreeArray(m_pCreationOrder, m_creationOrderCount, m_creationOrderCapacity);
    ClearLayers();
    // Back to 8 slots each.
    delete m_pLayerMap;
    delete m_pElementMap;
    delete m_pInstanceElementMap;
    m_pLayerMap = new LayerIdMap();
    m_pElementMap = new ElementIdMap();
    m_pInstanceElementMap = new InstanceElementIdMap();
    // The cached element belonged to a layer just released, so keeping it would leave a dangling
    // pointer.
    m_pLastElement = nullptr;
    // Only the count goes to 0 and the array is kept for reuse; Clear is what frees it.
    m_sequenceElementCount = 0;
    Collision_RebuildTrees();
    g_CollisionTreeHoldsAll = false;
}

// ---- The record ----

bool CRoom::LoadFromRecord(uint32_t recordOffset, const void* second) {
    // Runs before any check, so a failed load has already lost the old contents and may keep
    // whatever was read before the failure.
    SetDefaults();
    RecordReader in(recordOffset);
    // This one check covers all 100 bytes of the record, which is why the fixed fields below are
    // read without testing each result.
    if (!in.m_r.Contains(recordOffset, ROOM_RECORD_SIZE)) return in.Fail("the record lies outside the game data");
    uint32_t nameOffset = 0, captionOffset = 0;
    in.m_r.U32(recordOffset, &nameOffset);
    in.m_r.U32(uint64_t(recordOffset) + 4, &captionOffset);
    // Stored in the reader before it is tested, so that every later failure can name the room.
    in.m_name = in.m_r.String(nameOffset);
    if (nameOffset == 0 || in.m_name == nullptr) return in.Fail("its name lies outside the game data");
    const char* caption = captionOffset != 0 ? in.m_r.String(captionOffset) : nullptr;
    // The caption is optional, with offset 0 meaning none, but an offset that cannot be read fails
    // the load. The name is required.
    if (captionOffset != 0 && caption == nullptr) return in.Fail("its caption lies outside the game data");

    m_recordOffset = recordOffset;
    m_pSecondRecord = second;
    // SetDefaults keeps the name, so the old one is freed here. The caption is already null by now
    // and needs no free.
    QxFree(m_pName);
    m_pName = QxStrDup(in.m_name);
    m_pCaption = caption != nullptr ? QxStrDup(caption) : nullptr;
    int32_t persistent = 0, codeId = -1, physics = 0;
    uint32_t flags = 0;
    in.Field(8, &m_width);
    in.Field(12, &m_height);
    in.Field(16, &m_speed);
    in.Field(20, &persistent);
    in.Field(32, &codeId);
    in.m_r.U32(uint64_t(recordOffset) + 36, &flags);
    m_persistent = persistent != 0;
    // The high half of the flags word: 0x00040003 gives version 4 with views enabled and the view
    // background cleared.
    const int32_t version = int32_t(flags >> 16);

    if (Code_HasCompiledFunctions() || GameData_HasCode()) {
        QxFree(m_pCodeName);
        m_pCodeName = QxStrDup("");
        // The id from the record is entered in the code table and the index that comes back is
        // looked up. The table owns the code, so the room never frees it.
        m_pCode = codeId != -1 ? Code_Get(Code_Add(codeId, 0)) : nullptr;
    }
    m_viewsEnabled = (flags & ROOM_RECORD_VIEWS_ENABLED) != 0;
    m_clearViewBackground = (flags & ROOM_RECORD_CLEAR_VIEW_BACKGROUND) != 0;
    // This flag has the opposite sense to the field: with bit 0x4 set the display buffer is not
    // cleared.
    m_clearDisplayBuffer = (flags & ROOM_RECORD_KEEP_DISPLAY_BUFFER) == 0;
    m_physicsEnabled = false;

    // This is the version in the game header, not the record version taken from the flags word
    // above.
    if (g_GameHeader.version >= 6) {
        float gx = 0.0f, gy = 0.0f;
        in.Field(60, &physics);
        in.Float(80, &gx);
        in.Float(84, &gy);
        in.Float(88, &m_pixelsToMetres);
        m_physicsEnabled = physics != 0;
        // Whole numbers; a value no int32 holds counts as none.
        m_gravityX = gx > -2147483648.0f && gx < 2147483648.0f ? int32_t(gx) : 0;
        // The range test comes before the cast because converting a float that does not fit is
        // undefined. 9.8 becomes 9, -0.5 becomes 0, and a NaN fails both comparisons and gives 0.
        m_gravityY = gy > -2147483648.0f && gy < 2147483648.0f ? int32_t(gy) : 0;
        // m_physicsEnabled stays true in this case, so code that needs the world must test
        // m_pPhysicsWorld and not the flag.
        if (m_physicsEnabled && !PhysicsWorld::ScaleIsValid(m_pixelsToMetres)) {
            // The sync divides by the scale: such a room runs without a world.
            g_MainConsole->Output(
                "Room %s has physics scale %g, which is not above 0: it gets no physics world\n",
                m_pName != nullptr ? m_pName : "<unnamed>", double(m_pixelsToMetres));
        } else if (m_physicsEnabled) {
            // The world's speed comes from the frame rate in the game header, not from the room's
            // m_speed. A rate outside the int32 range, or not above 0, is passed as 0.
            const double rate = g_GameHeader.frameRate;
            const int32_t speed = rate > 0.0 && rate < 2147483647.0 ? int32_t(rate) : 0;
            m_pPhysicsWorld = new PhysicsWorld(speed, m_pixelsToMetres);
            m_pPhysicsWorld->SetGravity(float(m_gravityX), float(m_gravityY));
        }
    }

    uint32_t count = 0;
    uint64_t entries = 0;
    if (!in.List(40, &count, &entries)) return in.Fail("its background list lies outside the game data");
    if (count != 0) QxError("Background found");

    if (!in.List(44, &count, &entries)) return in.Fail("its view list lies outside the game data");
    // Records past the eighth are ignored, and views without a record keep the values SetDefaults
    // gave them.
    for (uint32_t i = 0; i < count && i < uint32_t(ROOM_VIEW_COUNT); ++i) {
        uint32_t at = 0;
        // The entry guarantees 56 bytes, exactly the 14 values of 4 bytes read below, so those
        // reads need no check.
        if (!in.Entry(entries, i, ROOM_VIEW_RECORD_SIZE, &at)) return in.Fail("a view record lies outside the game data");
        int32_t v[14];
        for (int32_t k = 0; k < 14; ++k) in.m_r.I32(uint64_t(at) + 4 * uint64_t(k), &v[k]);
        RoomView& view = m_views[i];
        view.visible = v[0] != 0;
        view.areaX = float(v[1]);
        view.areaY = float(v[2]);
        view.areaWidth = float(v[3]);
        view.areaHeight = float(v[4]);
        view.portX = v[5];
        view.portY = v[6];
        view.portWidth = v[7];
        view.portHeight = v[8];
        view.angle = 0.0f;
        view.horizontalBorder = v[9];
        view.verticalBorder = v[10];
        view.horizontalSpeed = v[11];
        view.verticalSpeed = v[12];
        view.followedObject = v[13];
        // The camera is built from the view, so every field above must be set first. The view
        // keeps only the camera's id, or -1 without one.
        const CCamera* camera = g_CameraManager.CreateCameraFromView(&view);
        view.cameraId = camera != nullptr ? camera->GetID() : -1;
    }

    if (!in.List(48, &count, &entries)) return in.Fail("its instance list lies outside the game data");
    if (count != 0) {
        RoomInstanceList* list = NewInstanceList(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t at = 0;
            // The record is used in place through a struct pointer, so its offset must be a
            // multiple of 4: 4098 is refused, 4100 passes.
            if (!in.Entry(entries, i, sizeof(RoomInstanceRecord), &at) || (at & 3) != 0) {
                // The room still has its previous list at this point, so only the half-filled
                // pointer block has to go.
                FreeInstanceList(list, false);
                return in.Fail("an instance record lies outside the game data");
            }
            // The records stay in the image; their code ids become creation-code table indices.
            auto* record = reinterpret_cast<RoomInstanceRecord*>(GameData_ImageBase() + at);
            // The table index overwrites the code id in the image itself, so from here on the
            // field must be read as an index. -1 stays as it is.
            if (record->creationCode != -1) record->creationCode = Code_Add(record->creationCode, 0);
            if (record->preCreateCode != -1) record->preCreateCode = Code_Add(record->preCreateCode, 0);
            list->Items()[i] = record;
        }
        FreeInstanceList(m_pLoadedInstanceList, false);
        m_pLoadedInstanceList = list;
        // Both fields now name the same block, and m_pLoadedInstanceList is the one that frees it.
        // Hence the owned flag is false.
        m_pInstanceRecords = list;
        m_instanceListOwned = false;
        m_instanceRecordsCopied = false;
    }

    if (!in.List(52, &count, &entries)) return in.Fail("its tile list lies outside the game data");
    if (count != 0) QxError("Room tiles found\n");

    // Each optional part needs a minimum record version: 4 for the creation order, 2 for the
    // layers, 3 for the sequences.
    if (version >= 4) {
        uint32_t orderOffset = 0;
        in.m_r.U32(uint64_t(recordOffset) + 56, &orderOffset);
        if (orderOffset != 0) {
            uint32_t n = 0;
            if (!in.m_r.List(orderOffset, uint64_t(in.m_r.size) - orderOffset, &n))
                return in.Fail("its creation order lies outside the game data");
            for (uint32_t i = 0; i < n; ++i) {
                int32_t id = 0;
                in.m_r.I32(uint64_t(orderOffset) + 4 + 4 * uint64_t(i), &id);
                // The length of the list is passed as first capacity, so the whole order fits
                // without growing; calls after the first ignore it.
                AddCreationOrderId(id, int32_t(n));
            }
        }
    }
    if (version >= 2) {
        uint32_t layers = 0;
        in.m_r.U32(uint64_t(recordOffset) + 92, &layers);
        // A failure is passed on without calling Fail, so no second message is written here.
        if (!Room_LoadLayers(this, layers)) return false;
    }
    if (version >= 3) {
        // The sequences the record lists directly become elements of a layer of their own.
        if (!in.List(96, &count, &entries)) return in.Fail("its sequence list lies outside the game data");
        if (count != 0 && g_LayerElementCalls.addRoomSequences != nullptr) {
            std::vector<int32_t> indices(count);
            // These entries are the sequence indices themselves, not offsets of records, so they
            // are read directly and not through Entry.
            for (uint32_t i = 0; i < count; ++i) in.m_r.I32(entries + 4 * uint64_t(i), &indices[i]);
            g_LayerElementCalls.addRoomSequences(this, indices.data(), int32_t(count));
        }
    }
    return true;
}

// A second call replaces the own record, so m_pSecondRecord, which points at it, is set again.
// Offset 0 marks a room with no record in the game data.
void CRoom::CreateRecord() {
    delete m_pOwnRecord;
    m_pOwnRecord = new RoomOwnRecord();
    m_ownsRecord = true;
    m_recordOffset = 0;
    m_pSecondRecord = m_pOwnRecord;
    if (m_instanceListOwned) FreeInstanceList(m_pInstanceRecords, m_instanceRecordsCopied);
    // An empty list, not null, with both flags true, so that the ordinary free path handles it.
    m_pInstanceRecords = NewInstanceList(0);
    m_instanceListOwned = true;
    m_instanceRecordsCopied = true;
}

// ---- Copies ----

void CRoom::CopyFrom(CRoom* source, bool clearFirst, bool createInstances) {
    // With a null source this is the only effect. Without clearFirst, instances already in the
    // room stay and the new ones are appended behind them.
    if (clearFirst) SetDefaults();
    if (source == nullptr) return;

    // The texts are duplicated, as each room frees its own, while m_pCode is shared. The room's
    // name is not among the copied fields.
    SetCaption(source->m_pCaption);
    QxFree(m_pCodeName);
    m_pCodeName = source->m_pCodeName != nullptr ? QxStrDup(source->m_pCodeName) : nullptr;
    m_width = source->m_width;
    m_height = source->m_height;
    m_speed = source->m_speed;
    m_persistent = source->m_persistent;
    m_pCode = source->m_pCode;
    m_physicsEnabled = source->m_physicsEnabled;
    m_gravityX = source->m_gravityX;
    m_gravityY = source->m_gravityY;
    m_pixelsToMetres = source->m_pixelsToMetres;
    m_viewsEnabled = source->m_viewsEnabled;
    m_clearViewBackground = source->m_clearViewBackground;
    m_clearDisplayBuffer = source->m_clearDisplayBuffer;

    for (int32_t v = 0; v < ROOM_VIEW_COUNT; ++v) {
        // The plain copy also brings the source's camera id, which is replaced below by that of a
        // duplicate. The running room can then move its camera without disturbing the source's.
        m_views[v] = source->m_views[v];
        const CCamera* clone = source->m_views[v].cameraId != -1
                                   ? g_CameraManager.DuplicateCamera(source->m_views[v].cameraId)
                                   : nullptr;
        m_views[v].cameraId = clone != nullptr ? clone->GetID() : -1;
    }

    // A source without a world leaves this room's world as it is; clearFirst has already removed
    // it when set.
    if (source->m_pPhysicsWorld != nullptr) {
        delete m_pPhysicsWorld;
        m_pPhysicsWorld = PhysicsWorld::PhysicsWorldCopy(source->m_pPhysicsWorld);
    }

    // Must come before the instances are made, since each one looks up its layer among this room's
    // layers by its id.
    CopyLayers(source);

    // The instance records.
    if (m_instanceListOwned) FreeInstanceList(m_pInstanceRecords, m_instanceRecordsCopied);
    // Cleared at once so that the branches below set the flags only for a list they make. The
    // sharing branch leaves both false.
    m_pInstanceRecords = nullptr;
    m_instanceListOwned = m_instanceRecordsCopied = false;
    // A room with its own record gets copies of everything, and the speed falls back to the
    // source's m_speed when the source has no own record.
    if (m_ownsRecord) {
        delete m_pOwnRecord;
        m_pOwnRecord = new RoomOwnRecord();
        m_pOwnRecord->speed = source->m_pOwnRecord != nullptr ? source->m_pOwnRecord->speed : source->m_speed;
        m_pSecondRecord = m_pOwnRecord;
        m_pInstanceRecords = CopyInstanceList(source->m_pInstanceRecords, 0);
        m_instanceListOwned = m_instanceRecordsCopied = true;
    } else {
        m_recordOffset = source->m_recordOffset;
        m_pSecondRecord = source->m_pSecondRecord;
        if (source->m_instanceListOwned) {
            // A list the source may replace or free later is copied rather than shared.
            m_pInstanceRecords = CopyInstanceList(source->m_pInstanceRecords, 0);
            m_instanceListOwned = m_instanceRecordsCopied = true;
        } else {
            // The block still belongs to the source, which must outlive this room's use of it.
            m_pInstanceRecords = source->m_pInstanceRecords;
        }
    }

    // Only the first copy takes the stored order; later ones follow the records. With records 100,
    // 101, 102 and stored order 102, 100, 101, the first copy creates 102 first and a later one
    // 100.
    const bool sourceHasOrder = source->m_creationOrderCount > 0;
    if (sourceHasOrder && !g_RoomFirstCopied) {
        for (int32_t i = 0; i < source->m_creationOrderCount; ++i)
            AddCreationOrderId(source->m_pCreationOrder[i], source->m_creationOrderCount);
    }

    if (createInstances && m_pInstanceRecords != nullptr) {
        const int64_t n = m_pInstanceRecords->count;
        const int32_t initial = n < 1 ? kCreationOrderStep : int32_t(n < INT32_MAX ? n : INT32_MAX);
        for (int64_t i = 0; i < n; ++i) {
            const RoomInstanceRecord* record = m_pInstanceRecords->Items()[i];
            if (record->objectIndex < 0) continue;
            // A carried instance with this id already exists, so making the placed one would give
            // two instances the same id. It is not added to the creation order here either.
            if (CarriedInstances_HoldsId(record->id)) continue;

            auto* instance = new CInstance(float(record->x), float(record->y), record->id, record->objectIndex, true);
            instance->m_pCreationCode = Code_Get(record->creationCode);
            instance->m_pPreCreateCode = Code_Get(record->preCreateCode);
            instance->SetImageXScale(record->xscale);
            instance->SetImageYScale(record->yscale);
            instance->m_imageSpeed = record->imageSpeed;
            instance->m_imageIndex = float(record->imageIndex);
            // The colour packs two values: 0x80FF0000 gives blend 0xFF0000 and alpha 128 / 255,
            // about 0.5.
            instance->m_imageBlend = int32_t(record->colour & 0xFFFFFF);
            instance->m_imageAlpha = float(record->colour >> 24) / 255.0f;
            instance->SetImageAngle(record->angle);
            instance->UpdatePlainDraw();
            // The constructor made the object's own body in the room current then, which is not
            // this one while the room is being made: it belongs in this room's world, placed and
            // turned as the record says.
            if (instance->m_pObject != nullptr && instance->m_pObject->m_usesPhysics)
                instance->RecreatePhysicsBody(this);
            // Placed on the layer holding the element of its id, which it binds.
            if (CLayer* layer = Layer_FindByID(this, Layer_FindInstanceLayerID(this, record->id)))
                Layer_AddInstance(this, layer, instance, 0);
            if (g_GCActive) GC_AddRoot(instance);
            AppendActive(instance);
            InstanceIdMap_Add(instance);
            instance->MarkCollisionDirty();
            // A first room without a creation order of its own creates in record order, like later rooms.
            if (g_RoomFirstCopied || !sourceHasOrder) AddCreationOrderId(record->id, initial);
        }
    }
    // Set by the first copy from a real source, even when createInstances is false. No code here
    // clears it again.
    g_RoomFirstCopied = true;

    // Copies the source's live instances, active ones first and then deactivated ones. Appending
    // at the tail keeps their order within each list.
    for (int32_t pass = 0; pass < 2; ++pass) {
        const bool inactive = pass == 1;
        for (CInstance* from = inactive ? source->m_pInactiveFirst : source->m_pActiveFirst; from != nullptr;
             from = from->m_pRoomNext) {
            // Starts blank, with id 0 and no object, and is filled from the source's instance by
            // CopyFrom.
            auto* copy = new CInstance(0.0f, 0.0f, 0, -1, true);
            copy->CopyFrom(from, false);
            // Not on a layer, nor in a collision tree, until this room puts it there.
            copy->m_instanceFlags &= ~(INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE);
            if (inactive) {
                // The flag has to agree with the list, because RemoveInstance uses it to choose
                // which list to unlink from.
                copy->m_instanceFlags |= INSTANCE_FLAG_ON_INACTIVE_LIST;
                AppendInactive(copy);
            } else {
                AppendActive(copy);
            }
            if (g_GCActive) GC_AddRoot(copy);
            InstanceIdMap_Add(copy);
        }
    }
}

// ---- Tear-down ----

void CRoom::Clear() {
    // Event code run below must see this room as current. The previous room comes back when the
    // function ends, also if an error unwinds through it.
    CurrentRoomScope current(this);
    // The active list can still hold instances flagged deactivated that UpdateActiveLists has not
    // moved yet, so they are skipped here. The second mask omits that flag, as it would skip the
    // whole deactivated list.
    constexpr uint32_t kSkipActive = INSTANCE_FLAG_DELETED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_PERSISTENT |
                                     INSTANCE_FLAG_UI_LAYER;
    constexpr uint32_t kSkipInactive = INSTANCE_FLAG_DELETED | INSTANCE_FLAG_PERSISTENT | INSTANCE_FLAG_UI_LAYER;
    for (int32_t pass = 0; pass < 2; ++pass) {
        const uint32_t skip = pass == 0 ? kSkipActive : kSkipInactive;
        for (CInstance *instance = pass == 0 ? m_pActiveFirst : m_pInactiveFirst, *next; instance != nullptr;
             instance = next) {
            // Read before the event runs, since event code may change the instance's links.
            next = instance->m_pRoomNext;
            if ((instance->m_instanceFlags & skip) != 0) continue;
            instance->m_instanceFlags |= INSTANCE_FLAG_BEING_DESTROYED;
            if (g_RoomCalls.performEvent != nullptr) g_RoomCalls.performEvent(instance, EVENT_TYPE_CLEAN_UP, 0);
        }
    }
    // Carried instances must leave the lists before SetDefaults deletes what is still on them.
    for (int32_t k = 0; k < CarriedInstances.m_count; ++k) DetachInstance(CarriedInstances.m_pItems[k], true);

    // The list and the flags are reset together with the own record, so the free further down
    // finds nothing left to release.
    if (m_ownsRecord) {
        if (m_instanceListOwned) FreeInstanceList(m_pInstanceRecords, m_instanceRecordsCopied);
        m_pInstanceRecords = nullptr;
        m_instanceListOwned = m_instanceRecordsCopied = false;
        delete m_pOwnRecord;
        m_pOwnRecord = nullptr;
        m_pSecondRecord = nullptr;
        m_ownsRecord = false;
    }

    // The layers and the element map are released (by SetDefaults) before the room is emptied.
    SetDefaults();
    // SetDefaults kept the surface ids; this second reset drops them too.
    for (RoomView& view : m_views) view = RoomView();
    delete m_pPhysicsWorld;
    m_pPhysicsWorld = nullptr;
    QxFree(m_pName);
    m_pName = nullptr;
    m_pCode = nullptr;
    m_gravityX = m_gravityY = 0;
    m_pixelsToMetres = 0.0f;
    m_viewsEnabled = m_clearViewBackground = false;
    m_clearDisplayBuffer = true;
    m_recordOffset = 0;
    m_pSecondRecord = nullptr;
    // Reached with an owned list when the room copied its records without having a record of its
    // own. The block from LoadFromRecord is not touched and waits for the destructor or another
    // load.
    if (m_instanceListOwned) FreeInstanceList(m_pInstanceRecords, m_instanceRecordsCopied);
    m_pInstanceRecords = nullptr;
    m_instanceListOwned = m_instanceRecordsCopied = false;
    FreeArray(m_pSequenceElements, m_sequenceElementCount, m_sequenceElementCapacity);
    FreeArray(m_pEffectLayers, m_effectLayerCount, m_effectLayerCapacity);
}

// ---- Lists ----

void CRoom::AddCreationOrderId(int32_t id, int32_t initialCapacity) {
    // The requested capacity counts only for the first allocation. Starting with 3, the fourth id
    // grows the array to 259. Ids are not checked for duplicates.
    if (m_pCreationOrder == nullptr) {
        const int32_t first = initialCapacity < 1 ? kCreationOrderStep : initialCapacity;
        m_pCreationOrder = static_cast<int32_t*>(
            MemoryManager::Alloc(uint64_t(first) * sizeof(int32_t), __FILE__, __LINE__, true));
        m_creationOrderCapacity = first;
    } else if (m_creationOrderCount >= m_creationOrderCapacity) {
        const int32_t capacity = m_creationOrderCapacity + kCreationOrderStep;
        m_pCreationOrder = static_cast<int32_t*>(QX_REALLOC(m_pCreationOrder, uint64_t(capacity) * sizeof(int32_t)));
        m_creationOrderCapacity = capacity;
    }
    m_pCreationOrder[m_creationOrderCount++] = id;
}

// Copies the whole list for each added record, so records in the game image are never changed and
// a block shared with another room stays intact.
int32_t CRoom::AddInstanceRecord(int32_t objectIndex, float x, float y) {
    Room_SetLastInstanceId(Room_GetLastInstanceId() + 1);
    const int32_t id = Room_GetLastInstanceId();
    RoomInstanceList* list = CopyInstanceList(m_pInstanceRecords, 1);
    // The position is truncated to whole numbers, so x = 12.7 is stored as 12.
    auto* record = static_cast<RoomInstanceRecord*>(
        MemoryManager::Alloc(sizeof(RoomInstanceRecord), __FILE__, __LINE__, false));
    // Code -1: no creation or pre-create code (0 would run the first code of the table).
    *record = RoomInstanceRecord{int32_t(x), int32_t(y), objectIndex, id, -1, 1.0f, 1.0f, 1.0f, 0, 0xFFFFFFFFu, 0.0f, -1};
    // The last slot is the extra one CopyInstanceList left unfilled.
    list->Items()[list->count - 1] = record;
    // Freed only now, because the new list was copied from it. A list the room does not own is
    // merely dropped.
    if (m_instanceListOwned) FreeInstanceList(m_pInstanceRecords, m_instanceRecordsCopied);
    m_pInstanceRecords = list;
    m_instanceListOwned = m_instanceRecordsCopied = true;
    // Once the first copy is made, CopyFrom takes the order from the records, so an added id no
    // longer needs an entry here.
    if (!g_RoomFirstCopied && Room_IsFirstRoom(this)) AddCreationOrderId(id, kCreationOrderStep);
    return id;
}

void CRoom::ClearInstanceRecords() {
    // A list over records in the game data is only dropped (the loaded block lives with the room).
    if (m_instanceListOwned) FreeInstanceList(m_pInstanceRecords, m_instanceRecordsCopied);
    m_pInstanceRecords = nullptr;
    m_instanceListOwned = m_instanceRecordsCopied = false;
}

// Duplicates are not refused, and RemoveSequenceElement takes out one entry per call.
void CRoom::AddSequenceElement(int32_t id) {
    cArray_Push(m_pSequenceElements, m_sequenceElementCount, m_sequenceElementCapacity, id, 1);
}

void CRoom::RemoveSequenceElement(int32_t id) {
    RemoveFromArray(m_pSequenceElements, m_sequenceElementCount, id);
}

// Keeps each id in the list once, so a single RemoveEffectLayer is enough to take a layer out.
void CRoom::AddEffectLayer(int32_t id) {
    for (int32_t i = 0; i < m_effectLayerCount; ++i)
        if (m_pEffectLayers[i] == id) return;
    cArray_Push(m_pEffectLayers, m_effectLayerCount, m_effectLayerCapacity, id, 1);
}

// The last id moves into the freed place, so a forward walk by index that removes as it goes would
// miss it.
void CRoom::RemoveEffectLayer(int32_t id) {
    RemoveFromArray(m_pEffectLayers, m_effectLayerCount, id);
}
