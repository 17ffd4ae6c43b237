// The OBJT chunk: the game's objects with their flags, parents and events.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/Code_String.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object_Table.h"
#include "Files/Runner/GameData.h"
#include "Files/Runner/GameData_Header.h"

namespace {

std::vector<CObject*> s_loaded;

// Object record fields.
constexpr uint64_t kVisible = 8, kManaged = 12, kSolid = 16, kPersistent = 24, kParent = 28;
constexpr uint64_t kVertexCount = 68;
// Flag set on every object when it is made: collisions enabled.
constexpr uint32_t kCollisionsEnabled = 0x10;
// Parent indices are object indices below this.
constexpr int32_t kParentLimit = 100000;

// The offset of a record's event table: its physics fields come first, longer in later versions.
bool EventTable(const GameDataReader& r, uint64_t record, uint64_t* table) {
    const int32_t version = g_GameHeader.version;
    if (version < 6) {
        *table = record + 36;
        return true;
    }
    int32_t vertices = 0;
    if (!r.I32(record + kVertexCount, &vertices) || vertices < 0) return false;
    *table = record + (version >= 9 ? 84 : 72) + 8 * uint64_t(vertices);
    return r.Contains(record, *table - record);
}

class ObjectReader {
public:
    ObjectReader(uint32_t chunk, uint32_t index) : m_chunk(chunk), m_index(index) {}

    [[gnu::format(printf, 2, 3)]] bool Fail(const char* format, ...) {
        char cause[512];
        va_list args;
        va_start(args, format);
        vsnprintf(cause, sizeof cause, format, args);
        va_end(args);
        GameData_SetError("Error on load\nOBJT chunk at %u: object %u: %s\n", m_chunk, m_index, cause);
        return false;
    }

    bool Read(const GameDataReader& r, uint32_t record, CObject* object) {
        uint32_t nameOffset = 0, visible = 0, managed = 0, solid = 0, persistent = 0;
        int32_t parent = -1;
        if (!r.U32(record, &nameOffset) || !r.U32(uint64_t(record) + kVisible, &visible) ||
            !r.U32(uint64_t(record) + kManaged, &managed) || !r.U32(uint64_t(record) + kSolid, &solid) ||
            !r.U32(uint64_t(record) + kPersistent, &persistent) || !r.I32(uint64_t(record) + kParent, &parent))
            return Fail("its record at %u lies outside the game data", record);
        if (nameOffset != 0) {
            const char* name = r.String(nameOffset);
            if (name == nullptr) return Fail("its name at %u is not a string of the game data", nameOffset);
            if (name[0] != '\0') object->m_pName = QxStrDup(name);
        }
        object->m_flags = kCollisionsEnabled | (solid != 0 ? 0x1u : 0u) | (visible != 0 ? 0x2u : 0u) |
                          (persistent != 0 ? 0x4u : 0u) | (managed != 0 ? COBJECT_FLAG_MANAGED : 0u);
        object->m_parentIndex = parent;
        uint64_t table = 0;
        uint32_t types = 0;
        if (!EventTable(r, record, &table) || !r.List(table, r.size - table, &types))
            return Fail("its event table lies outside the game data");
        for (uint32_t type = 0; type < types; ++type) {
            uint32_t list = 0, count = 0;
            r.U32(table + 4 + 4 * uint64_t(type), &list);
            if (!r.List(list, r.size - uint64_t(list), &count))
                return Fail("its events of type %u at %u lie outside the game data", type, list);
            for (uint32_t k = 0; k < count; ++k) {
                uint32_t at = 0;
                int32_t subtype = 0;
                r.U32(uint64_t(list) + 4 + 4 * uint64_t(k), &at);
                if (!r.I32(at, &subtype) || !r.Contains(uint64_t(at) + 4, 4))
                    return Fail("event record %u of type %u at %u lies outside the game data", k, type, at);
                auto* event = new CEvent();
                // The event record's subtype comes first; the event reads the rest.
                if (!event->LoadFromChunk(r.base + at + 4)) {
                    delete event;
                    const std::string cause = GameData_GetError();
                    return Fail("event %u of type %u: %s", k, type, cause.c_str());
                }
                object->SetEvent(int32_t(type), subtype, event);
            }
        }
        return true;
    }

private:
    uint32_t m_chunk;
    uint32_t m_index;
};

} // namespace

void Object_FreeLoaded() {
    for (CObject* object : s_loaded) {
        if (Object_Get(object->m_index) == object) Object_Remove(object->m_index);
        delete object;
    }
    std::vector<CObject*>().swap(s_loaded);
}

void Object_InitTable() {
    Object_FreeLoaded();
}

bool OBJT_Load(uint32_t dataOffset, uint32_t size) {
    Object_InitTable();
    const GameDataReader r = GameData_Reader();
    uint32_t count = 0;
    if (!r.List(dataOffset, size, &count) || count > INT32_MAX) {
        GameData_SetError("Error on load\nOBJT chunk at %u: its list of objects lies outside the chunk\n",
                          dataOffset);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0;
        r.U32(uint64_t(dataOffset) + 4 + 4 * uint64_t(i), &record);
        if (record == 0) continue;
        auto* object = new CObject();
        object->m_index = int32_t(i);
        s_loaded.push_back(object);
        if (!ObjectReader(dataOffset, i).Read(r, record, object)) {
            Object_FreeLoaded();
            return false;
        }
        Object_Add(object);
    }
    for (CObject* object : s_loaded) {
        const int32_t parent = object->m_parentIndex;
        if (parent >= 0 && parent < kParentLimit) object->m_pParent = Object_Get(parent);
    }
    return true;
}
