// The OBJT chunk: the game's objects with their flags, parents and events.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Value/Code_String.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object_Table.h"
#include "Files/Runner/GameData.h"
#include "Files/Base/Console.h"
#include "Files/Runner/GameData_Header.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace {

// Object record fields.
constexpr uint64_t kSprite = 4, kVisible = 8, kManaged = 12, kSolid = 16, kDepth = 20, kPersistent = 24,
                   kParent = 28, kMask = 32;
constexpr uint64_t kUsesPhysics = 36, kSensor = 40, kShape = 44, kDensity = 48, kRestitution = 52, kGroup = 56,
                   kLinearDamping = 60, kAngularDamping = 64, kVertexCount = 68, kFriction = 72, kAwake = 76,
                   kKinematic = 80;
// Parent indices are object indices below this.
constexpr int32_t kParentLimit = 100000;
// Bits 28 to 30 of a sprite-index word; while none is set, bit 31 is a marker, not part of the index.
constexpr uint32_t kSpriteKindBits = 0x70000000u, kSpriteMarkerBit = 0x80000000u;

[[gnu::format(printf, 3, 4)]] bool Fail(uint32_t chunk, int32_t index, const char* format, ...) {
    char cause[512];
    va_list args;
    va_start(args, format);
    vsnprintf(cause, sizeof cause, format, args);
    va_end(args);
    GameData_SetError("Error on load\nOBJT chunk at %u: object %d: %s\n", chunk, index, cause);
    return false;
}

// Reads the physics fields the header version has; the offset of the event table that follows them.
bool ReadPhysics(const GameDataReader& r, uint64_t record, CObject* o, uint64_t* table) {
    const int32_t version = g_GameHeader.version;
    if (version < 6) {
        *table = record + kUsesPhysics;
        return true;
    }
    uint32_t uses = 0, sensor = 0, awake = 1, kinematic = 0;
    int32_t vertices = 0;
    float friction = 0.2f;
    if (!r.U32(record + kUsesPhysics, &uses) || !r.U32(record + kSensor, &sensor) ||
        !r.I32(record + kShape, &o->m_physicsShape) || !r.F32(record + kDensity, &o->m_density) ||
        !r.F32(record + kRestitution, &o->m_restitution) || !r.I32(record + kGroup, &o->m_collisionGroup) ||
        !r.F32(record + kLinearDamping, &o->m_linearDamping) ||
        !r.F32(record + kAngularDamping, &o->m_angularDamping) || !r.I32(record + kVertexCount, &vertices) ||
        vertices < 0)
        return false;
    uint64_t at = record + kFriction;
    if (version >= 9) {
        if (!r.F32(record + kFriction, &friction) || !r.U32(record + kAwake, &awake) ||
            !r.U32(record + kKinematic, &kinematic))
            return false;
        at = record + kKinematic + 4;
    }
    const uint64_t bytes = sizeof(CObjectVertex) * uint64_t(vertices);
    if (!r.Contains(at, bytes)) return false;
    o->m_usesPhysics = uses != 0;
    o->m_sensor = sensor != 0;
    o->m_awake = awake != 0;
    o->m_kinematic = kinematic != 0;
    o->m_friction = friction;
    o->m_vertexCount = vertices;
    if (vertices > 0) {
        o->m_pVertices = static_cast<CObjectVertex*>(QX_MALLOC(size_t(bytes)));
        memcpy(o->m_pVertices, r.base + at, size_t(bytes));
    }
    *table = at + bytes;
    return true;
}

// The first object of the table whose parent chain comes back to it; null when none loops. An object
// below a loop is passed over: the loop's own objects are in the table and are met themselves.
CObject* FindParentCycle() {
    CObject* looped = nullptr;
    Object_ForEach([&](CObject* object) {
        if (looped != nullptr) return;
        int32_t steps = g_ObjectCount;
        for (const CObject* o = object->m_pParent; o != nullptr && steps-- > 0; o = o->m_pParent) {
            if (o == object) {
                looped = object;
                return;
            }
        }
    });
    return looped;
}

// Every object inherits its ancestors' events, each after its parent (whose map is then complete),
// then the Collision events are expanded; the time taken goes to the main console. False when the
// maps would grow past the entry budget.
bool CompleteEventMaps() {
    const int64_t start = Timing_NowMicros();
    CObject::ResetEntryBudget();
    std::vector<uint8_t> inherited(size_t(g_ObjectCount), 0);
    std::vector<CObject*> chain;
    Object_ForEach([&](CObject* object) {
        // The object and its ancestors that have not inherited yet, nearest first (no loop is left).
        chain.clear();
        for (CObject* o = object; o != nullptr && !inherited[size_t(o->m_index)]; o = o->m_pParent)
            chain.push_back(o);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            (*it)->InheritFromParent();
            inherited[size_t((*it)->m_index)] = 1;
        }
    });
    Object_ForEach([](CObject* object) { object->ExpandCollisionEvents(); });
    g_MainConsole->Output("Collision Event time(microsecs)=%ld\n", long(Timing_NowMicros() - start));
    return !CObject::EntryBudgetExhausted();
}

} // namespace

bool CObject::LoadFromChunk(uint32_t record, uint32_t chunk) {
    const GameDataReader r = GameData_Reader();
    const int32_t index = m_index;
    Reset();
    m_index = index;
    uint32_t nameOffset = 0, sprite = 0, visible = 0, managed = 0, solid = 0, persistent = 0;
    if (!r.U32(record, &nameOffset) || !r.U32(uint64_t(record) + kSprite, &sprite) ||
        !r.U32(uint64_t(record) + kVisible, &visible) || !r.U32(uint64_t(record) + kManaged, &managed) ||
        !r.U32(uint64_t(record) + kSolid, &solid) || !r.I32(uint64_t(record) + kDepth, &m_depth) ||
        !r.U32(uint64_t(record) + kPersistent, &persistent) ||
        !r.I32(uint64_t(record) + kParent, &m_parentIndex) || !r.I32(uint64_t(record) + kMask, &m_maskIndex))
        return Fail(chunk, index, "its record at %u lies outside the game data", record);
    if ((sprite & kSpriteKindBits) == 0) {
        g_SpriteIndexMarker |= sprite & kSpriteMarkerBit;
        sprite &= ~kSpriteMarkerBit;
    }
    m_spriteIndex = int32_t(sprite);
    const uint32_t settable = COBJECT_FLAG_SOLID | COBJECT_FLAG_VISIBLE | COBJECT_FLAG_PERSISTENT |
                              COBJECT_FLAG_MANAGED;
    m_flags = (m_flags & ~settable) | (solid != 0 ? COBJECT_FLAG_SOLID : 0u) |
              (visible != 0 ? COBJECT_FLAG_VISIBLE : 0u) | (persistent != 0 ? COBJECT_FLAG_PERSISTENT : 0u) |
              (managed != 0 ? COBJECT_FLAG_MANAGED : 0u);
    if (managed != 0) g_AnyObjectManaged = true;
    if (nameOffset != 0) {
        const char* name = r.String(nameOffset);
        if (name == nullptr) return Fail(chunk, index, "its name at %u is not a string of the game data", nameOffset);
        SetName(name);
    }
    uint64_t table = 0;
    uint32_t types = 0;
    if (!ReadPhysics(r, record, this, &table) || !r.List(table, r.size - table, &types))
        return Fail(chunk, index, "its event table lies outside the game data");
    for (uint32_t type = 0; type < types; ++type) {
        uint32_t list = 0, count = 0;
        r.U32(table + 4 + 4 * uint64_t(type), &list);
        if (!r.List(list, r.size - uint64_t(list), &count))
            return Fail(chunk, index, "its events of type %u at %u lie outside the game data", type, list);
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t at = 0;
            int32_t subtype = 0;
            r.U32(uint64_t(list) + 4 + 4 * uint64_t(k), &at);
            if (!r.I32(at, &subtype) || !r.Contains(uint64_t(at) + 4, 4))
                return Fail(chunk, index, "event record %u of type %u at %u lies outside the game data", k, type,
                            at);
            auto* event = new CEvent();
            // The event record's subtype comes first; the event reads the rest.
            if (!event->LoadFromChunk(r.base + at + 4)) {
                delete event;
                const std::string cause = GameData_GetError();
                return Fail(chunk, index, "event %u of type %u: %s", k, type, cause.c_str());
            }
            AddLoadedEvent(int32_t(type), subtype, event);
        }
    }
    return true;
}

bool OBJT_Load(uint32_t dataOffset, uint32_t size) {
    Object_InitTable();
    const GameDataReader r = GameData_Reader();
    uint32_t count = 0;
    // The internal object takes the index after the last, so the count leaves room for it.
    if (!r.List(dataOffset, size, &count) || count >= uint32_t(INT32_MAX)) {
        GameData_SetError("Error on load\nOBJT chunk at %u: its list of objects lies outside the chunk\n",
                          dataOffset);
        return false;
    }
    g_ObjectCount = int32_t(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0;
        r.U32(uint64_t(dataOffset) + 4 + 4 * uint64_t(i), &record);
        if (record == 0) continue;
        auto* object = new CObject(int32_t(i));
        Object_AddOwned(object);
        if (!object->LoadFromChunk(record, dataOffset)) {
            Object_Shutdown();
            return false;
        }
    }
    // Parents: the object goes into its parent's children.
    Object_ForEach([](CObject* object) {
        const int32_t parent = object->m_parentIndex;
        if (uint32_t(parent) >= uint32_t(kParentLimit)) return;
        CObject* p = Object_Get(parent);
        if (p == nullptr) return;
        object->m_pParent = p;
        p->m_pChildren->Insert(object->m_index, object);
    });
    if (CObject* looped = FindParentCycle(); looped != nullptr) {
        Fail(dataOffset, looped->m_index, "\"%s\" is its own ancestor", Object_GetName(looped->m_index));
        Object_Shutdown();
        return false;
    }
    if (!CompleteEventMaps()) {
        GameData_SetError("Error on load\nOBJT chunk at %u: the objects' inherited events are too many\n",
                          dataOffset);
        Object_Shutdown();
        return false;
    }
    Object_AddInternal();
    return true;
}
