#include "Files/Object/Object_Lists.h"

#include <algorithm>
#include <vector>

#include "Files/Object/CEvent.h"
#include "Files/Object/Collision_Pairs.h"
#include "Files/Object/Object_Table.h"
#include "Platform/MemoryManager.h"

namespace {

struct ObjectList {
    int32_t count;
    int32_t capacity;
    int32_t* items;
};
ObjectList s_lists[OBJECT_LIST_TYPES][OBJECT_LIST_SUBTYPES];

// A full list grows by this many entries.
constexpr int32_t kGrowth = 5;

// The types built, with their highest subtype; the others stay empty.
struct Built {
    int32_t type;
    int32_t highest; // the highest subtype listed
};
// The key event types reach 255: the input raises them for key codes 8 to 255.
constexpr Built kBuilt[] = {
    {EVENT_TYPE_CREATE, 0},   {EVENT_TYPE_DESTROY, 0},     {EVENT_TYPE_ALARM, 12},
    {EVENT_TYPE_STEP, 16},    {EVENT_TYPE_KEYBOARD, 255},  {EVENT_TYPE_MOUSE, 128},
    {EVENT_TYPE_OTHER, 128},  {EVENT_TYPE_DRAW, 77},       {EVENT_TYPE_KEY_PRESS, 255},
    {EVENT_TYPE_KEY_RELEASE, 255}, {EVENT_TYPE_GESTURE, 128}, {EVENT_TYPE_PRE_CREATE, 0},
};

void Append(ObjectList* list, int32_t index) {
    if (list->count == list->capacity) {
        list->capacity += kGrowth;
        list->items = static_cast<int32_t*>(QX_REALLOC(list->items, sizeof(int32_t) * size_t(list->capacity)));
    }
    list->items[list->count++] = index;
}

} // namespace

void ObjectLists_Init() {
    int32_t highest[OBJECT_LIST_TYPES];
    for (int32_t& h : highest) h = -1;
    for (const Built& b : kBuilt) highest[b.type] = b.highest;
    for (auto& type : s_lists)
        for (ObjectList& list : type) list.count = 0;
    // Objects in increasing index order, each entry of its map to its list: the lists come out in
    // index order, and the work follows the events the game has rather than every possible one.
    std::vector<const CObject*> objects;
    Object_ForEach([&](CObject* object) { objects.push_back(object); });
    std::sort(objects.begin(), objects.end(),
              [](const CObject* a, const CObject* b) { return a->m_index < b->m_index; });
    for (const CObject* object : objects) {
        if (object->m_pEvents == nullptr) continue;
        object->m_pEvents->ForEach([&](CEventMap::Entry& e) {
            const uint32_t type = uint32_t(e.key >> 32), subtype = uint32_t(e.key);
            if (type >= uint32_t(OBJECT_LIST_TYPES) || int64_t(subtype) > highest[type]) return;
            if (type == uint32_t(EVENT_TYPE_ALARM) || e.value->m_pCode != nullptr)
                Append(&s_lists[type][subtype], object->m_index);
        });
    }
    Collision_CreatePairs();
}

void ObjectLists_Free() {
    for (auto& type : s_lists) {
        for (ObjectList& list : type) {
            QX_FREE(list.items);
            list = ObjectList{0, 0, nullptr};
        }
    }
    Collision_FreePairs();
}

const int32_t* ObjectLists_Get(int32_t type, int32_t subtype, int32_t* count) {
    *count = 0;
    if (type < 0 || type >= OBJECT_LIST_TYPES || subtype < 0 || subtype >= OBJECT_LIST_SUBTYPES) return nullptr;
    const ObjectList& list = s_lists[type][subtype];
    if (list.count == 0) return nullptr;
    *count = list.count;
    return list.items;
}
