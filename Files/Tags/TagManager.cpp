// The tag manager's tables and the workers behind the tag builtins.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Runtime.h"
#include "Files/Tags/TagManager.h"
#include "Files/Tags/TagManager_Internal.h"
#include "Files/Value/Code_String.h"
#include "Platform/MemoryManager.h"

namespace {

// Turns tag strings into interned pointers and keeps, for each asset key, a list of those
// pointers, so matching a tag is a pointer comparison. Both tables hang off this single pointer,
// which stays null until something asks for creation. Workers first canonicalise the caller's
// strings into a scratch copy, then find the asset's list by key or walk every list. Adding enters
// new names, while queries and removals only look names up and so never create the tables. Freeing
// the tables invalidates every list and every run-time name handed out before.
TagManager* s_manager = nullptr;

// Interned pointers of one image lie close together; a mixed hash keeps them apart in the set.
struct InternedKeyOps {
    static uint32_t Hash(const char* p) {
        return uint32_t((uint64_t(reinterpret_cast<uintptr_t>(p)) * 0x9E3779B97F4A7C15ull) >> 32) + 1u;
    }
    static bool Equal(const char* a, const char* b) { return a == b; }
};
using InternedSet = RobinHoodMap<const char*, bool, InternedKeyOps>;

// Up to this many entries a linear search is quicker than building a set.
constexpr int64_t kLinearLimit = 64;

bool Holds(const TagList* list, const char* interned) {
    for (int32_t i = 0; i < list->count; ++i)
        if (list->tags[i] == interned) return true;
    return false;
}

// The given strings canonicalised without adding, into a scratch copy (the caller's array is left
// as it was).
std::vector<const char*> Known(const char* const* tags, int32_t count) {
    // Repeated names stay repeated here, so the result is shorter than count only when a string
    // was null, empty or unknown. Tags_AssetHasTags relies on this.
    std::vector<const char*> known;
    if (tags == nullptr || count <= 0) return known;
    known.assign(tags, tags + count);
    known.resize(size_t(TagManager_Canonicalize(known.data(), count, false)));
    return known;
}

bool HoldsAny(const TagList* list, const std::vector<const char*>& known) {
    for (const char* t : known)
        if (Holds(list, t)) return true;
    return false;
}

// Appends to a memory-manager array that starts with room for 256 entries and doubles.
template <class T> void Push(T** items, int32_t* count, int32_t* capacity, T value) {
    if (*count == *capacity) {
        *capacity = *capacity == 0 ? 256 : *capacity * 2;
        *items = static_cast<T*>(QX_REALLOC(*items, uint64_t(*capacity) * sizeof(T)));
    }
    (*items)[(*count)++] = value;
}

} // namespace

// ---- The tables ----

TagManager::~TagManager() {
    // The lists are separate heap blocks that the map only points to, so each array and then its
    // list is released by hand. Names that came from the image are absent from m_ownedNames and
    // are left alone.
    m_assets.ForEach([](auto& entry) {
        QX_FREE(entry.value->tags);
        delete entry.value;
    });
    for (char* name : m_ownedNames) QxFree(name);
}

const char* TagManager::Find(const char* text) const {
    const char* const* interned = m_names.Find(text);
    return interned != nullptr ? *interned : nullptr;
}

const char* TagManager::InternCopy(const char* text) {
    // Looking first keeps one pointer per text; a second pointer for equal text would make pointer
    // comparison fail.
    if (const char* interned = Find(text)) return interned;
    char* copy = QxStrDup(text);
    m_ownedNames.push_back(copy);
    // The key has to be the copy, not text, because the caller's string may go away while the
    // table lives.
    m_names.Insert(copy, copy);
    return copy;
}

const char* TagManager::InternInImage(const char* text) {
    if (const char* interned = Find(text)) return interned;
    m_names.Insert(text, text);
    return text;
}

TagList* TagManager::Find(int32_t key) const {
    TagList* const* list = m_assets.Find(key);
    return list != nullptr ? *list : nullptr;
}

TagList* TagManager::FindOrAdd(int32_t key) {
    bool added = false;
    TagList** slot = m_assets.FindOrAdd(key, nullptr, &added);
    // The map stores a pointer to the list, so a list keeps its address when the map moves its
    // slots.
    if (added) *slot = new TagList{0, 0, nullptr};
    return *slot;
}

bool TagManager::AppendUnique(TagList* list, const char* const* interned, int32_t n) {
    if (n <= 0) return true;
    // An upper bound that assumes no duplicates, summed in 64 bits so that it cannot overflow.
    // With 3 tags held and 2 given, one of them already held, room is made for 5 and the count
    // ends at 4.
    const int64_t most = int64_t(list->count) + n;
    if (most > INT32_MAX) return false;
    if (most > list->capacity) {
        list->tags = static_cast<const char**>(QX_REALLOC(list->tags, uint64_t(most) * sizeof(const char*)));
        list->capacity = int32_t(most);
    }
    if (most <= kLinearLimit) {
        // The count grows inside the loop, so a tag given twice is found by the second search and
        // stored once.
        for (int32_t i = 0; i < n; ++i)
            if (!Holds(list, interned[i])) list->tags[list->count++] = interned[i];
        return true;
    }
    // Long lists (a hostile record, a large script array) would make the linear search quadratic.
    InternedSet held{int32_t(std::min<int64_t>(most, int64_t(1) << 24))};
    for (int32_t i = 0; i < list->count; ++i) held.Insert(list->tags[i], true);
    for (int32_t i = 0; i < n; ++i) {
        bool added = false;
        // One call both tests and records the tag, which also catches repeats within the given
        // tags.
        held.FindOrAdd(interned[i], true, &added);
        if (added) list->tags[list->count++] = interned[i];
    }
    return true;
}

TagManager* TagManager_Get(bool create) {
    if (s_manager == nullptr && create) s_manager = new TagManager();
    return s_manager;
}

void Tags_FreeAll() {
    delete s_manager;
    s_manager = nullptr;
}

int32_t Tags_AssetKey(int32_t index, int32_t kind) {
    // Kind 1 with index 5 gives 0x01000005. The mask keeps high index bits from spilling into the
    // kind.
    return int32_t((uint32_t(kind) << 24) | (uint32_t(index) & 0xFFFFFFu));
}

int32_t TagManager_Canonicalize(const char** tags, int32_t count, bool add) {
    TagManager* manager = TagManager_Get(add);
    if (tags == nullptr || manager == nullptr) return 0;
    // written never passes i, so compacting in place cannot overwrite a string still to be read.
    // If only the first and third of three names are known, their pointers end up in slots 0 and 1
    // and the answer is 2.
    int32_t written = 0;
    for (int32_t i = 0; i < count; ++i) {
        const char* text = tags[i];
        if (text == nullptr || text[0] == '\0') continue;
        const char* interned = add ? manager->InternCopy(text) : manager->Find(text);
        if (interned != nullptr) tags[written++] = interned;
    }
    return written;
}

// ---- The workers ----

namespace {

TagList* ListOf(int32_t index, int32_t kind) {
    TagManager* manager = TagManager_Get(false);
    if (index < 0 || manager == nullptr) return nullptr;
    return manager->Find(Tags_AssetKey(index, kind));
}

// Calls f(index, kind) for each asset of that kind (-1 every kind) holding one of the given tags,
// in table order; false when no given name is a known tag.
template <class F> bool ForEachTagged(const char* const* tags, int32_t count, int32_t kind, F&& f) {
    const std::vector<const char*> known = Known(tags, count);
    if (known.empty()) return false;
    // A known name implies that the manager exists, so the result needs no null check. The
    // callback must not add or remove lists during the walk.
    TagManager_Get(false)->ForEachList([&](int32_t key, const TagList* list) {
        const int32_t keyKind = int32_t(uint32_t(key) >> 24);
        if ((kind == -1 || keyKind == kind) && HoldsAny(list, known)) f(key & 0xFFFFFF, keyKind);
    });
    return true;
}

} // namespace

const TagList* Tags_GetForAsset(int32_t index, int32_t kind) {
    return ListOf(index, kind);
}

bool Tags_AddToAsset(int32_t index, int32_t kind, const char* const* tags, int32_t count) {
    if (index < 0) return false;
    std::vector<const char*> interned;
    if (tags != nullptr && count > 0) interned.assign(tags, tags + count);
    interned.resize(size_t(TagManager_Canonicalize(interned.data(), int32_t(interned.size()), true)));
    // The list is made even when no usable tag was given; the answer is then false, but the asset
    // has an empty list from now on.
    TagList* list = TagManager_Get(true)->FindOrAdd(Tags_AssetKey(index, kind));
    const int32_t before = list->count;
    TagManager::AppendUnique(list, interned.data(), int32_t(interned.size()));
    return list->count > before;
}

bool Tags_RemoveFromAsset(int32_t index, int32_t kind, const char* const* tags, int32_t count) {
    TagList* list = ListOf(index, kind);
    if (list == nullptr) return false;
    bool removed = false;
    for (const char* t : Known(tags, count)) {
        for (int32_t i = 0; i < list->count; ++i) {
            if (list->tags[i] != t) continue;
            // Removing A from [A, B, C] leaves [C, B]. Order carries no meaning, so nothing needs
            // shifting.
            list->tags[i] = list->tags[--list->count];
            removed = true;
            break; // a list holds each tag once
        }
    }
    return removed;
}

bool Tags_ClearAsset(int32_t index, int32_t kind) {
    TagList* list = ListOf(index, kind);
    if (list == nullptr) return false;
    // The array and its capacity stay for later additions to reuse.
    list->count = 0;
    return true;
}

bool Tags_AssetHasTags(int32_t index, int32_t kind, const char* const* tags, int32_t count, bool all) {
    const TagList* list = ListOf(index, kind);
    if (list == nullptr) return false;
    const std::vector<const char*> known = Known(tags, count);
    // A dropped name can't be on any asset, so one is enough to fail the request for all.
    if (all && int64_t(known.size()) < int64_t(count > 0 ? count : 0)) return false;
    // With all set, this is reached only for a count of 0 or less, since the line above has
    // already turned away unknown names.
    if (known.empty()) return all;
    if (list->count == 0) return false;
    if (!all) return HoldsAny(list, known);
    for (const char* t : known)
        if (!Holds(list, t)) return false;
    return true;
}

int32_t* Tags_GetAssetIds(const char* const* tags, int32_t count, int32_t kind, int32_t* outCount,
                          int32_t** outKinds) {
    int32_t* ids = nullptr;
    int32_t* kinds = nullptr;
    int32_t n = 0, capacity = 0, kindCount = 0, kindCapacity = 0;
    // Both arrays grow in the same callback, so entry i of the kinds belongs to entry i of the
    // ids. Neither is allocated before the first match.
    ForEachTagged(tags, count, kind, [&](int32_t index, int32_t keyKind) {
        Push(&ids, &n, &capacity, index);
        if (outKinds != nullptr) Push(&kinds, &kindCount, &kindCapacity, keyKind);
    });
    *outCount = n;
    if (outKinds != nullptr) *outKinds = kinds;
    return ids;
}

const char** Tags_GetAssetNames(const char* const* tags, int32_t count, int32_t* outCount) {
    const char** names = nullptr;
    int32_t n = 0, capacity = 0;
    ForEachTagged(tags, count, -1, [&](int32_t index, int32_t kind) {
        const char* name =
            g_LibraryCalls.assetGetName != nullptr ? g_LibraryCalls.assetGetName(index, kind) : nullptr;
        // Skipped assets leave no gap, so positions here need not line up with those from
        // Tags_GetAssetIds.
        if (name != nullptr) Push(&names, &n, &capacity, name);
    });
    *outCount = n;
    return names;
}
