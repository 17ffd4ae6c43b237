/*
 * Keeps the game's objects in a map by index, beside a list of those the table must delete itself.
 * Changing the entries through these functions also invalidates a name index, which reads names
 * back through NameAt for the indices below a recorded limit. Shutdown undoes only the owned part,
 * so the map outlives it while entries made by others remain.
 */
#include "Files/Object/Object_Table.h"

#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Support/AssetNameIndex.h"

CObjectMap<CObject*>* g_ObjectMap = nullptr;
int32_t g_ObjectCount = 0;
int32_t g_InternalObjectIndex = 0;
uint32_t g_SpriteIndexMarker = 0;
bool g_AnyObjectManaged = false;

namespace {
constexpr int32_t kObjectBuckets = 512;
// The objects the table made (loaded ones and the internal object); objects others entered stay theirs.
std::vector<CObject*> s_owned;
// One past the highest index ever entered since the table was last emptied: the name index walks
// the indices below it.
int32_t s_indexLimit = 0;

int32_t IndexLimit() {
    return s_indexLimit;
}
const char* NameAt(int32_t index) {
    const CObject* object = Object_Get(index);
    return object != nullptr ? object->m_pName : nullptr;
}
// Created on first use and never destroyed, so a lookup made during static destruction still finds
// a live index.
AssetNameIndex& NameIndex() {
    static AssetNameIndex* index = new AssetNameIndex(IndexLimit, NameAt);
    return *index;
}
} // namespace

CObject* Object_Get(int32_t index) {
    if (g_ObjectMap == nullptr) return nullptr;
    return g_ObjectMap->Find(index);
}

bool Object_Exists(int32_t index) {
    return Object_Get(index) != nullptr;
}

const char* Object_GetName(int32_t index) {
    CObject* object = Object_Get(index);
    return object != nullptr && object->m_pName != nullptr ? object->m_pName : "<undefined>";
}

int32_t Object_FindByName(const char* name) {
    return NameIndex().Find(name);
}

int32_t Object_FindByName(const char* name, uint32_t hash) {
    return NameIndex().Find(name, hash);
}

void Object_ForEachName(void (*visit)(void* context, const char* name), void* context) {
    NameIndex().ForEachName(visit, context);
}

void Object_GetIds(std::vector<int32_t>* out) {
    const size_t prefix = strlen(OBJECT_INTERNAL_PREFIX);
    Object_ForEach([&](CObject* object) {
        if (object->m_pName != nullptr && strncmp(object->m_pName, OBJECT_INTERNAL_PREFIX, prefix) != 0)
            out->push_back(object->m_index);
    });
}

void Object_Add(CObject* object) {
    if (g_ObjectMap == nullptr) g_ObjectMap = new CObjectMap<CObject*>(kObjectBuckets);
    g_ObjectMap->Delete(object->m_index);
    g_ObjectMap->Insert(object->m_index, object);
    // The limit only grows here: index 7 in an empty table makes it 8, and index 3 entered later
    // leaves it at 8. Removing an object does not lower it, so the walk can meet gaps, for which
    // NameAt gives null.
    if (object->m_index >= s_indexLimit) s_indexLimit = object->m_index + 1;
    NameIndex().Invalidate();
}

void Object_Remove(int32_t index) {
    if (g_ObjectMap != nullptr) g_ObjectMap->Delete(index);
    NameIndex().Invalidate();
}

void Object_AddOwned(CObject* object) {
    Object_Add(object);
    s_owned.push_back(object);
}

void Object_Delete(int32_t index) {
    CObject* object = Object_Get(index);
    // Getting past this line proves that the map exists, which is why it is used below without a
    // null test.
    if (object == nullptr) return;
    g_ObjectMap->Delete(index);
    NameIndex().Invalidate();
    for (CObject*& owned : s_owned) {
        if (owned != object) continue;
        // The slot is emptied rather than erased, and Object_Shutdown skips empty slots. An object
        // that is not in the list belongs to someone else and only loses its entry.
        owned = nullptr;
        delete object;
        return;
    }
}

// The ownership list is left alone, so an owned object taken out here is still deleted by
// Object_Shutdown.
void Object_Clear() {
    if (g_ObjectMap != nullptr) g_ObjectMap->Clear();
    s_indexLimit = 0;
    NameIndex().Invalidate();
}

int32_t Object_Count() {
    return g_ObjectMap != nullptr ? g_ObjectMap->Count() : 0;
}

void Object_InitTable() {
    Object_Shutdown();
    // The map may have survived the shutdown with other owners' entries, and it is then kept.
    if (g_ObjectMap == nullptr) g_ObjectMap = new CObjectMap<CObject*>(kObjectBuckets);
    g_ObjectCount = 0;
}

void Object_Shutdown() {
    // Only the objects the table made are taken out and deleted (the internal object among them);
    // objects others entered stay listed under their index, and the table goes once it is empty.
    g_InternalObjectIndex = 0;
    g_ObjectCount = 0;
    ObjectLists_Free();
    for (CObject* object : s_owned) {
        if (object == nullptr) continue;
        // Object_Add may have put another object under the same index since; that entry must stay,
        // so the pointers are compared first.
        if (g_ObjectMap != nullptr && g_ObjectMap->Find(object->m_index) == object)
            g_ObjectMap->Delete(object->m_index);
        delete object;
    }
    std::vector<CObject*>().swap(s_owned);
    NameIndex().Release();
    // While entries remain, the index limit must stay too, or name lookups would no longer reach
    // them.
    if (g_ObjectMap == nullptr || g_ObjectMap->Count() != 0) return;
    s_indexLimit = 0;
    delete g_ObjectMap;
    g_ObjectMap = nullptr;
}

void Object_ResetAllAfterLoad() {
    Object_ForEach([](CObject* object) {
        object->m_instances.Clear();
        object->m_withChildren.Clear();
    });
}

void Object_LogPrepare() {
    g_DebugConsole->Output("Preparing %d objects:\n", g_ObjectCount);
}

void Object_AddInternal() {
    char name[64];
    // The prefix has 20 characters and an int32_t prints as at most 11, so the name always fits.
    snprintf(name, sizeof name, "%s%d", OBJECT_INTERNAL_PREFIX, g_ObjectCount);
    auto* object = new CObject(g_ObjectCount, name);
    Object_AddOwned(object);
    // With 5 objects loaded, the internal object gets index 5 and the count becomes 6.
    g_InternalObjectIndex = g_ObjectCount;
    ++g_ObjectCount;
}
