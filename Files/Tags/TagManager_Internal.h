// The tag manager's two tables, shared by the workers (TagManager.cpp) and the TAGS loader
// (TagManager_Load.cpp). Nothing outside Files/Tags/ includes this; Files/Tags/TagManager.h is the
// interface.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Tags/TagManager.h"
#include "Platform/Hash.h"

class TagManager {
public:
    TagManager() = default;
    ~TagManager();
    TagManager(const TagManager&) = delete;
    TagManager& operator=(const TagManager&) = delete;

    // The interned pointer for text, null when it is not a known tag name.
    const char* Find(const char* text) const;
    // The interned pointer for text, entering a copy owned by the table when it is new.
    const char* InternCopy(const char* text);
    // The interned pointer for text, entering text itself (a name of the game data image, which
    // outlives the table) when it is new.
    const char* InternInImage(const char* text);

    // The list under key, null when there is none.
    TagList* Find(int32_t key) const;
    // The list under key, made empty when there is none.
    TagList* FindOrAdd(int32_t key);
    // Appends to list each of the n interned pointers it does not hold yet, growing its array to
    // count + n when that is too small. False, the list unchanged, when the list would pass
    // INT32_MAX entries.
    static bool AppendUnique(TagList* list, const char* const* interned, int32_t n);

    // Calls f(key, list) for every asset list, in table order.
    template <class F> void ForEachList(F&& f) {
        m_assets.ForEach([&f](auto& entry) { f(entry.key, entry.value); });
    }

private:
    RobinHoodMap<const char*, const char*, CStringKeyOps> m_names;
    IdHashMap<TagList*> m_assets;
    std::vector<char*> m_ownedNames; // the run-time names, freed with the table
};

// The tables, made on first use when create is set; null while no tag was ever loaded or added.
TagManager* TagManager_Get(bool create);
