// A by-name index that an asset table keeps beside its slots, so that finding an asset by its name
// costs one hash probe instead of a walk over the table.
//
// The table tells the index when any slot or name changes (`Invalidate`); the index is rebuilt from
// the table on the next lookup, so a burst of changes (a game loading, a script adding paths in a
// loop) costs one rebuild. A table whose arrays can be replaced whole from outside its own functions
// gives a stamp (the arrays' addresses): a different stamp, like a different slot count, also
// rebuilds. The index keeps copies of the names, so a table that frees or renames a
// slot never leaves it pointing at freed text, and a hit is checked against the table's current name
// before it is answered: a stale hit rebuilds and asks again.
//
// Among slots that share a name, the lowest index answers (the highest with `kLastWins`), as a walk
// from the front (from the back) of the table would. A slot may also answer to a second name (the
// script table's names without their prefix). Lookups compare whole texts exactly and
// case-sensitively; two names of one hash each find their own slot. Main thread only.
#pragma once

#include <cstdint>
#include <cstring>

#include "Platform/Hash.h"

class AssetNameIndex {
public:
    // The number of slots; the name of a slot (null for an empty or unnamed slot).
    using CountFn = int32_t (*)();
    using NameFn = const char* (*)(int32_t index);
    using StampFn = uintptr_t (*)();

    enum Order { kFirstWins, kLastWins };

    // `alias` (optional) gives a slot's second name, null when it has none.
    AssetNameIndex(CountFn count, NameFn name, Order order = kFirstWins, NameFn alias = nullptr,
                   StampFn stamp = nullptr)
        : m_count(count), m_name(name), m_alias(alias), m_stamp(stamp), m_order(order) {}
    ~AssetNameIndex();
    AssetNameIndex(const AssetNameIndex&) = delete;
    AssetNameIndex& operator=(const AssetNameIndex&) = delete;

    // Called by the table after any change to its slots or names.
    void Invalidate() {
        m_valid = false;
        NoteChange();
    }

    // A count that moves whenever any table's names may have changed: every index's invalidation,
    // release and rebuild moves it, and tables that keep no index of this kind call `NoteChange`.
    // A cache over several tables is current while the count has not moved.
    static uint64_t Generation() { return s_generation; }
    static void NoteChange() { ++s_generation; }

    // The slot of that name, -1 when none or for null. `hash` must be `HashCString(name)`: a caller
    // asking several tables for one name hashes it once.
    int32_t Find(const char* name) { return name != nullptr ? Find(name, HashCString(name)) : -1; }
    int32_t Find(const char* name, uint32_t hash);

    // Gives back the index's storage (the next lookup rebuilds it).
    void Release();

    // Hands visit every name the index can answer to as the table stands: each slot's name and
    // second name, null ones skipped (a name held by several slots comes once per slot).
    using NameVisit = void (*)(void* context, const char* name);
    void ForEachName(NameVisit visit, void* context) const;

private:
    struct Key {
        const char* text;
        uint32_t hash;
    };
    struct KeyOps {
        static uint32_t Hash(Key key) { return key.hash; }
        static bool Equal(Key a, Key b) { return std::strcmp(a.text, b.text) == 0; }
    };
    using Map = RobinHoodMap<Key, int32_t, KeyOps>;

    static inline uint64_t s_generation = 0;

    void Rebuild();
    void Add(const char* name, int32_t index);
    bool Answers(int32_t index, const char* name) const;

    CountFn m_count;
    NameFn m_name;
    NameFn m_alias;
    StampFn m_stamp;
    Order m_order;
    bool m_valid = false;
    int32_t m_builtCount = 0;
    uintptr_t m_builtStamp = 0;
    Map* m_map = nullptr;
    char* m_text = nullptr; // the copies of every indexed name, end to end
    size_t m_textUsed = 0;
    size_t m_textCapacity = 0;
};
