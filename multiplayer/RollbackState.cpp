#include "multiplayer/RollbackState.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>

#include "Files/Base/Console.h"
#include "Files/Base/Random.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/GCArrayThing.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Main.h"
#include "Platform/MemoryManager.h"
#include "multiplayer/RollbackKeptList.h"
#include "multiplayer/RollbackStateItems.h"
#include "multiplayer/RollbackStateWriter.h"
#include "multiplayer/Rollback_Glue.h"
#include "multiplayer/Rollback_RunCalls.h"
#include "multiplayer/rollback_deserialize.h"

static_assert(sizeof(RandomState) == kRollbackRandomRecordBytes, "the random record is 72 bytes");

namespace {

constexpr uint32_t kCaptureMask =
    INSTANCE_FLAG_DELETED | INSTANCE_FLAG_DEFERRED_DESTROY | INSTANCE_FLAG_MANAGED;

bool StateIsCaptured(const CInstance* instance) {
    return (instance->m_instanceFlags & kCaptureMask) == INSTANCE_FLAG_MANAGED;
}

// A fixed buffer over the bytes, position 0.
std::unique_ptr<IBuffer> StateBufferOver(const uint8_t* bytes, int32_t size) {
    // Only read through: the bytes are not copied (a state of a large room is a large block to clear
    // and fill for every load).
    auto buffer = std::make_unique<IBuffer>(const_cast<uint8_t*>(bytes), size, BUFFER_FIXED, 1, false);
    buffer->m_usedSize = buffer->Size();
    return buffer;
}

bool StateReadBytes(IBuffer* buffer, void* out, int32_t count) {
    if (count == 0) return true;
    if (RollbackItem_BytesLeft(buffer) < count) return false;
    return buffer->ReadMemory(out, 1, count) == count;
}

uint8_t* StateCopyOut(const IBuffer* buffer, int32_t* size) {
    *size = buffer->Position();
    uint8_t* block = RollbackState_AllocateBuffer(*size);
    if (*size > 0) memcpy(block, buffer->Data(), size_t(*size));
    return block;
}

// The walk of the reference check: the captured ids, and the arrays and structs already walked.
struct RollbackReferenceCheck {
    std::set<int32_t> ids;
    std::unordered_set<const void*> walked;
};

void StateCheckValue(RollbackReferenceCheck* check, QxObjectBase* holder, const char* name,
                     const RValue* value);

void StateCheckVariables(RollbackReferenceCheck* check, QxObjectBase* object) {
    std::vector<std::pair<int32_t, RValue*>> variables;
    RollbackState_SetVariables(object, &variables);
    for (const auto& [id, value] : variables)
        StateCheckValue(check, object, Code_Variable_GetName(id), value);
}

void StateCheckValue(RollbackReferenceCheck* check, QxObjectBase* holder, const char* name,
                     const RValue* value) {
    switch (RValue_Kind(value)) {
    case VALUE_REF:
        if (check->ids.count(RValue_RefIndex(value)) == 0)
            g_MainConsole->Output(
                "Warning! Object referenced in variable '%s' does not exist in the current room. "
                "Likely caused by creating the object in a different room. This reference will "
                "be replaced with 'undefined' in Rollback state.\n",
                name);
        return;
    case VALUE_OBJECT: {
        QxObjectBase* object = value->pObj;
        if (object == nullptr || object == holder || object->m_objectKind == OBJECT_KIND_INSTANCE) return;
        if (!check->walked.insert(object).second) return;
        StateCheckVariables(check, object);
        return;
    }
    case VALUE_ARRAY: {
        RValueArray* array = value->pArray;
        if (array == nullptr) return;
        const void* identity = array->m_pOwner != nullptr ? static_cast<const void*>(array->m_pOwner) : array;
        if (!check->walked.insert(identity).second) return;
        for (int32_t i = 0; i < array->m_length; ++i)
            StateCheckValue(check, holder, name, &array->m_pItems[i]);
        return;
    }
    default:
        return;
    }
}

} // namespace

uint8_t* RollbackState_AllocateBuffer(int32_t size) {
    return static_cast<uint8_t*>(QX_MALLOC(uint64_t(size > 0 ? size : 1)));
}

void RollbackState_FreeBuffer(void* buffer) {
    if (buffer != nullptr) MemoryManager::Free(buffer);
}

void Rollback_CollectCapturedInstances(std::vector<CInstance*>* out) {
    out->clear();
    if (CurrentRoom == nullptr) return;
    for (CInstance* instance = CurrentRoom->m_pActiveFirst; instance != nullptr;
         instance = instance->m_pRoomNext)
        if (StateIsCaptured(instance)) out->push_back(instance);
}

namespace {

// Asks for the cells of the instance's variable map (at most 1 KiB of them) ahead of their use.
void PrefetchCells(const CInstance* instance) {
    const VariableMap* map = instance->m_pVariables;
    if (map == nullptr) return;
    const auto* cells = reinterpret_cast<const char*>(map->Entries());
    const size_t bytes = std::min<size_t>(size_t(map->Capacity()) * sizeof *map->Entries(), 1024);
    for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(cells + at);
}

} // namespace

bool Rollback_CaptureInstances(IBuffer* buffer, uint8_t** idList, int32_t* idListSize, int32_t* count) {
    std::vector<CInstance*> instances;
    Rollback_CollectCapturedInstances(&instances);
    const int32_t n = int32_t(instances.size());
    RollbackStateWriter writer(instances.data(), n);
    RollbackItem_WriteS32(buffer, n);
    for (int32_t i = 0; i < n; ++i) {
        // An instance's variables lie in blocks of their own (its map's cells, the values they point
        // at), each a wait on memory when first read: the next instances' are asked for ahead, one
        // step of the chain for each instance further on, while this one is written.
        if (i + 3 < n) __builtin_prefetch(&instances[size_t(i) + 3]->m_pVariables);
        if (i + 2 < n)
            if (const VariableMap* map = instances[size_t(i) + 2]->m_pVariables) __builtin_prefetch(map);
        if (i + 1 < n) PrefetchCells(instances[size_t(i) + 1]);
        if (!writer.WriteInstance(buffer, instances[size_t(i)])) return false;
    }
    *count = n;
    *idListSize = 4 + 4 * n;
    *idList = RollbackState_AllocateBuffer(*idListSize);
    memcpy(*idList, &n, 4);
    for (int32_t i = 0; i < n; ++i) memcpy(*idList + 4 + 4 * i, &instances[size_t(i)]->m_id, 4);
    return true;
}

namespace {

// The bytes of the last state saved: the next is usually about as large, and is written straight into
// a block of about that size, which is then handed out as it is instead of being copied out of a
// buffer kept for writing (a large room's state is a large block to copy, and the buffer kept would
// hold as much again in the caches).
int32_t s_lastStateSize = 0;

// The block for the next state: the last state's size and an eighth more, at least 128 bytes.
int32_t StateBlockSize() {
    const int64_t size = int64_t(s_lastStateSize) + s_lastStateSize / 8 + 256;
    return int32_t(std::min<int64_t>(size, INT32_MAX / 2));
}

// The written state as the caller's block: the buffer's own block when it holds little more than the
// bytes (the buffer lets go of it), else an exact copy, so that a state much smaller than the one
// before does not keep a large block alive in the session's ring.
uint8_t* StateHandOut(IBuffer* buffer, int32_t* size) {
    *size = buffer->Position();
    const int32_t spare = buffer->Size() - *size;
    if (buffer->m_ownsData && buffer->m_pRawBlock == buffer->m_pData && spare <= *size / 4 + 4096) {
        buffer->m_ownsData = false;
        return buffer->m_pData;
    }
    return StateCopyOut(buffer, size);
}

} // namespace

bool SaveState(uint8_t** state, int32_t* size, uint8_t** idList, int32_t* idListSize) {
    const int32_t blockSize = StateBlockSize();
    IBuffer buffer(RollbackState_AllocateBuffer(blockSize), blockSize, BUFFER_GROW, 1, true);
    RollbackItem_WriteU64(&buffer, uint64_t(g_RollbackGlue.currentFrame));
    RollbackItem_WriteS32(&buffer, CurrentRoomIndex);
    uint8_t* ids = nullptr;
    int32_t idsSize = 0, count = 0;
    if (!Rollback_CaptureInstances(&buffer, &ids, &idsSize, &count)) return false;
    const RollbackBytes& inputs = g_RollbackGlue.combinedPrevious;
    if (inputs.Length() > 0) buffer.WriteMemory(inputs.Data(), 1, inputs.Length());
    RandomState random;
    Random_SaveState(&random);
    buffer.WriteMemory(&random, 1, kRollbackRandomRecordBytes);
    *state = StateHandOut(&buffer, size);
    s_lastStateSize = *size;
    *idList = ids;
    *idListSize = idsSize;
    return true;
}

namespace {
struct LoadIdsTag;
struct ListedIdsTag;
struct RoomInstancesTag;
struct RememberedTag;
} // namespace

bool LoadState(const uint8_t* state, int32_t size, const uint8_t* idList, int32_t idListSize) {
    if (state == nullptr || size < 12) return false;
    RollbackKeptList<int32_t, LoadIdsTag> keptIds;
    std::vector<int32_t>& ids = *keptIds;
    const bool haveIds = idList != nullptr && idListSize > 0;
    if (haveIds && !RollbackState_ReadIdList(idList, idListSize, &ids)) return false;
    std::unique_ptr<IBuffer> buffer = StateBufferOver(state, size);
    uint64_t frame = 0;
    int32_t room = -1;
    if (!RollbackItem_ReadU64(buffer.get(), &frame) || !RollbackItem_ReadS32(buffer.get(), &room))
        return false;
    g_RollbackGlue.currentFrame = int64_t(frame);
    RollbackRun_SetFrame(int64_t(frame));
    if (!haveIds) {
        // A complete state from elsewhere: its room, emptied of managed instances, takes its records.
        if (!Room_Exists(room)) return false;
        if (room != CurrentRoomIndex) RollbackRun_SwitchRoom(room);
        if (CurrentRoom == nullptr) return false;
        CurrentRoom->DeleteManagedInstances();
    }
    if (!Rollback_RestoreInstances(buffer.get(), haveIds ? &ids : nullptr)) return false;
    RollbackBytes& inputs = g_RollbackGlue.combinedPrevious;
    RandomState random;
    if (RollbackItem_BytesLeft(buffer.get()) < inputs.Length() + kRollbackRandomRecordBytes) return false;
    if (!StateReadBytes(buffer.get(), inputs.Data(), inputs.Length())) return false;
    if (!StateReadBytes(buffer.get(), &random, kRollbackRandomRecordBytes)) return false;
    Random_RestoreState(&random);
    return true;
}

namespace {

// The room's managed instances that the saved id list names, by id, looked up in list order.
class RememberedInstances {
public:
    explicit RememberedInstances(size_t expected) {
        m_byId->clear();
        m_byId->reserve(expected);
    }
    // Instances are added in room order; Ready sorts them (keeping that order among equal ids).
    void Add(CInstance* instance) { m_byId->emplace_back(instance->m_id, instance); }
    void Clear() { m_byId->clear(); }
    // Each instance added, with its id, in the order added (sorted by id after Ready).
    const std::vector<std::pair<int32_t, CInstance*>>& Entries() const { return *m_byId; }
    void Ready() {
        const auto byId = [](const Entry& a, const Entry& b) { return a.first < b.first; };
        if (!std::is_sorted(m_byId->begin(), m_byId->end(), byId))
            std::stable_sort(m_byId->begin(), m_byId->end(), byId);
    }
    // The first instance added with the id, null when none. A list saved from this room usually names
    // them in the order found last, so the entry after the last found is tried first.
    CInstance* Find(int32_t id) {
        const std::vector<Entry>& byId = *m_byId;
        if (m_next < byId.size() && byId[m_next].first == id && (m_next == 0 || byId[m_next - 1].first != id))
            return byId[m_next++].second;
        const auto found = std::lower_bound(byId.begin(), byId.end(), id,
                                            [](const Entry& a, int32_t key) { return a.first < key; });
        if (found == byId.end() || found->first != id) return nullptr;
        m_next = size_t(found - byId.begin()) + 1;
        return found->second;
    }

private:
    using Entry = std::pair<int32_t, CInstance*>;
    RollbackKeptList<Entry, RememberedTag> m_byId;
    size_t m_next = 0;
};

} // namespace

bool Rollback_RestoreInstances(IBuffer* buffer, const std::vector<int32_t>* ids) {
    if (CurrentRoom == nullptr) return false;
    const bool haveIds = ids != nullptr && !ids->empty();
    // The count is checked before anything changes: a block that cannot hold it leaves the room as it is.
    int32_t count = 0;
    if (!RollbackItem_ReadS32(buffer, &count) || count < 0 || count > RollbackItem_BytesLeft(buffer))
        return false;
    if (haveIds && count != int32_t(ids->size())) return false;
    const int64_t rollbackFrame = RollbackRun_GetFrame();
    // The room's instances are taken first: removing one changes nothing of the list before the next
    // removal pass, but the walk must not depend on that.
    RollbackKeptList<CInstance*, RoomInstancesTag> keptRoomInstances;
    std::vector<CInstance*>& roomInstances = *keptRoomInstances;
    roomInstances.clear();
    roomInstances.reserve(size_t(std::max(CurrentRoom->m_instanceCount, 0)));
    for (CInstance* instance = CurrentRoom->m_pActiveFirst; instance != nullptr;
         instance = instance->m_pRoomNext)
        roomInstances.push_back(instance);
    RememberedInstances remembered(haveIds ? ids->size() : 0);
    // Mostly the room's managed instances are the ones the list names, in its order (ids rising, so
    // none twice): each record then goes onto the instance in its place, with none to remove.
    bool asListed = haveIds;
    if (asListed) {
        const int32_t* const listFirst = ids->data();
        const int32_t* const listEnd = listFirst + ids->size();
        const int32_t* next = listFirst;
        for (CInstance* instance : roomInstances) {
            if ((instance->m_instanceFlags & INSTANCE_FLAG_MANAGED) == 0) continue;
            if (next == listEnd || instance->m_id != *next || (next != listFirst && next[-1] >= *next)) {
                asListed = false;
                break;
            }
            remembered.Add(instance);
            ++next;
        }
        asListed = asListed && next == listEnd;
    }
    RollbackKeptList<int32_t, ListedIdsTag> keptListed;
    std::vector<int32_t>& listed = *keptListed;
    if (!asListed) {
        remembered.Clear();
        if (haveIds) listed.assign(ids->begin(), ids->end());
        // A list saved in room order is usually in id order already.
        if (!std::is_sorted(listed.begin(), listed.end())) std::sort(listed.begin(), listed.end());
        // The room lists its instances mostly in the order the sorted list names them: the entry after
        // the last one found is tried before the search.
        size_t nextListed = 0;
        const auto isListed = [&listed, &nextListed](int32_t id) {
            if (nextListed < listed.size() && listed[nextListed] == id) {
                ++nextListed;
                return true;
            }
            const auto found = std::lower_bound(listed.begin(), listed.end(), id);
            if (found == listed.end() || *found != id) return false;
            nextListed = size_t(found - listed.begin()) + 1;
            return true;
        };
        for (CInstance* instance : roomInstances) {
            const uint32_t flags = instance->m_instanceFlags;
            if ((flags & INSTANCE_FLAG_MANAGED) == 0) continue;
            if (isListed(instance->m_id)) {
                remembered.Add(instance);
                continue;
            }
            // Made after the saved frame: it never existed there. A deferred destroy stamped at or before
            // the frame being loaded still has to happen, so that one keeps waiting.
            const bool deferred = (flags & INSTANCE_FLAG_DEFERRED_DESTROY) != 0;
            if (!deferred || instance->m_destroyFrame > rollbackFrame) Instance_DestroyNow(instance, false);
        }
        remembered.Ready();
    }
    // A state with its id list is one this process saved; one without came from elsewhere (a peer's
    // state for a late join) and is read in the checked mode.
    RollbackStateReader reader(haveIds ? ids->data() : nullptr, haveIds ? int32_t(ids->size()) : 0,
                               haveIds ? ROLLBACK_ORIGIN_SAVED : ROLLBACK_ORIGIN_RECEIVED);
    if (asListed) {
        for (const auto& entry : remembered.Entries()) {
            if (!reader.ReadInstance(buffer, entry.second, false)) return false;
            Rollback_RestoreLayer(entry.second);
        }
    } else if (haveIds) {
        for (int32_t id : *ids) {
            if (CInstance* instance = remembered.Find(id)) {
                if (!reader.ReadInstance(buffer, instance, false)) return false;
                Rollback_RestoreLayer(instance);
            } else if (Rollback_CreateRestoredInstance(buffer, &reader) == nullptr) {
                return false;
            }
        }
    } else if (count != 0) {
        for (int32_t i = 0; i < count; ++i)
            if (Rollback_CreateRestoredInstance(buffer, &reader) == nullptr) return false;
    }
    reader.ResolveInstanceFixups();
    return true;
}

void Rollback_RestoreLayer(CInstance* instance) {
    CRoom* room = CurrentRoom;
    if (room == nullptr || instance->m_layerId == -1) return;
    // Mostly the room lists the instance where its record says: asked first, so that the saved
    // layer is looked up only for an instance that has to move.
    const int32_t listedOn = Layer_FindInstanceLayerID(room, instance->m_id);
    if (listedOn == instance->m_layerId) return;
    CLayer* saved = Layer_FindByID(room, instance->m_layerId);
    if (saved == nullptr) return;
    // Off the layer the room lists it on, then onto the one its id names.
    instance->m_layerId = listedOn;
    Layer_RemoveInstance(room, instance);
    Layer_AddInstance(room, saved, instance, 0);
}

CInstance* Rollback_CreateRestoredInstance(IBuffer* buffer, RollbackStateReader* reader) {
    if (CurrentRoom == nullptr) return nullptr;
    CInstance* instance = CurrentRoom->CreateInstance(g_InternalObjectIndex, 0.0f, 0.0f);
    if (instance == nullptr) return nullptr;
    if (!reader->ReadInstance(buffer, instance, true)) {
        // Half a record is no saved instance: it leaves with the next removal pass, unseen.
        Instance_DestroyNow(instance, false);
        return nullptr;
    }
    return instance;
}

bool Rollback_ReadSummaryInstances(IBuffer* buffer, std::vector<CInstance*>* out) {
    int32_t count = 0;
    if (!RollbackItem_ReadS32(buffer, &count) || count < 0 || count > RollbackItem_BytesLeft(buffer))
        return false;
    RollbackStateReader reader(ROLLBACK_ORIGIN_SAVED);
    for (int32_t i = 0; i < count; ++i) {
        auto* instance = new CInstance(0.0f, 0.0f, 0, g_InternalObjectIndex, false);
        out->push_back(instance);
        if (!reader.ReadInstance(buffer, instance, true)) return false;
    }
    return true;
}

void Rollback_FreeSummaryInstances(std::vector<CInstance*>* instances) {
    for (CInstance* instance : *instances) delete instance;
    instances->clear();
}

void Rollback_LogStateSummary(const uint8_t* bytes, int32_t size) {
    std::unique_ptr<IBuffer> buffer = StateBufferOver(bytes, size);
    uint64_t frame = 0;
    int32_t room = -1;
    RollbackItem_ReadU64(buffer.get(), &frame);
    RollbackItem_ReadS32(buffer.get(), &room);
    g_MainConsole->Output("** state summary **\n");
    g_MainConsole->Output("current frame: %d, current room: %d\n", int32_t(frame), room);
    g_MainConsole->Output("size: %d bytes\n\n", size);
    std::vector<CInstance*> instances;
    if (Rollback_ReadSummaryInstances(buffer.get(), &instances)) {
        g_MainConsole->Output("number of instances: %d\n", int32_t(instances.size()));
        for (const CInstance* instance : instances)
            g_MainConsole->Output("- %s, x: %4f, y: %4f\n", Object_GetName(instance->m_objectIndex),
                                  instance->m_x, instance->m_y);
        g_MainConsole->Output("\n");
        std::vector<uint8_t> inputs(size_t(g_RollbackGlue.combinedPrevious.Length()));
        const bool haveInputs = StateReadBytes(buffer.get(), inputs.data(), int32_t(inputs.size()));
        g_MainConsole->Output("\ninput data:\n");
        if (haveInputs)
            for (uint8_t byte : inputs) g_MainConsole->Output("%02x ", byte);
        g_MainConsole->Output("\n");
        RandomState random = {};
        if (StateReadBytes(buffer.get(), &random, kRollbackRandomRecordBytes)) {
            g_MainConsole->Output("random state:\n");
            g_MainConsole->Output("seed: %d\n", random.seed);
            g_MainConsole->Output("index: %d\n", random.index);
            g_MainConsole->Output("state: ");
            for (uint32_t word : random.words) g_MainConsole->Output("%04x ", word);
            g_MainConsole->Output("\n");
        }
    }
    Rollback_FreeSummaryInstances(&instances);
}

void Rollback_CheckPersistentReferences() {
    std::vector<CInstance*> instances;
    Rollback_CollectCapturedInstances(&instances);
    RollbackReferenceCheck check;
    for (const CInstance* instance : instances) check.ids.insert(instance->m_id);
    for (CInstance* instance : instances)
        if ((instance->m_instanceFlags & INSTANCE_FLAG_PERSISTENT) != 0)
            StateCheckVariables(&check, instance);
}
