// The runner's hash containers and their key functions.
//
// RobinHoodMap: open addressing with robin-hood probing and backward-shift removal, entries stored
// inline in one power-of-two array, growing before an insert once the count passes 60 % of the
// capacity. Its instances by key kind: IdHashMap (int32 keys), Int64HashMap (uint64 keys), SlotMap
// (object variable slots), PtrSet and PtrHashMap (pointer keys) and StrIntHashMap (text keys, not owned).
//
// CHashMap (also known as CObjectMap): a chained map over a fixed power-of-two bucket array whose
// buckets keep their nodes in insertion order; keys are 32-bit integers or hashes made by the caller.
//
// Storage comes from the memory manager. Nothing here locks: each owner guards its own container.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "Platform/MemoryManager.h"
#include "Platform/MurmurHash3.h"

// ---------------------------------------------------------------------------------------------
// Key functions

inline uint32_t HashMap_HashInt(int32_t key) {
    return static_cast<uint32_t>(key) * 0x9E3779B1u + 1u;
}
// The same function under the second name some modules use.
inline constexpr auto& HashMap_HashInt_2 = HashMap_HashInt;
// 64-bit keys (event maps: type << 32 | subtype): the high half of the golden-ratio product, plus 1.
inline uint32_t HashMap_HashInt64(uint64_t key) {
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C55ull) >> 32) + 1u;
}
// Pointers that differ only in their low 6 bits hash alike (objects are at least 64 bytes apart).
inline uint32_t HashMap_HashPtr(const void* p) {
    return (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)) >> 6) * 7u + 1u;
}
inline bool HashMap_EqualInt(int32_t a, int32_t b) {
    return a == b;
}
inline bool HashMap_EqualPtr(const void* a, const void* b) {
    return a == b;
}
// MurmurHash3 (seed 0) of the text's bytes without the terminator. text must not be null.
inline uint32_t HashCString(const char* text) {
    return MurmurHash3_x86_32(text, static_cast<uint32_t>(std::strlen(text)), 0);
}
inline bool CStringEquals(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

// The smallest power of two not below v; 0 gives 0, and so does anything above 2^31.
inline uint32_t NextPowerOfTwo(uint32_t v) {
    v -= 1;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

struct IntKeyOps {
    static uint32_t Hash(int32_t key) { return HashMap_HashInt(key); }
    static bool Equal(int32_t a, int32_t b) { return HashMap_EqualInt(a, b); }
};
struct Int64KeyOps {
    static uint32_t Hash(uint64_t key) { return HashMap_HashInt64(key); }
    static bool Equal(uint64_t a, uint64_t b) { return a == b; }
};
// Object variable slots: the hash of a variable id is the id + 1.
struct SlotKeyOps {
    static uint32_t Hash(int32_t id) { return static_cast<uint32_t>(id) + 1u; }
    static bool Equal(int32_t a, int32_t b) { return a == b; }
};
struct PtrKeyOps {
    static uint32_t Hash(const void* key) { return HashMap_HashPtr(key); }
    static bool Equal(const void* a, const void* b) { return HashMap_EqualPtr(a, b); }
};
struct CStringKeyOps {
    static uint32_t Hash(const char* key) { return HashCString(key); }
    static bool Equal(const char* a, const char* b) { return CStringEquals(a, b); }
};

// ---------------------------------------------------------------------------------------------
// RobinHoodMap

template <class K, class V, class KeyOps> class RobinHoodMap {
    static_assert(std::is_trivially_copyable_v<K> && std::is_trivially_copyable_v<V>,
                  "entries are moved as plain memory");

public:
    struct Entry {
        V value;
        K key;
        int32_t hash; // the key's hash AND 0x7FFFFFFF, never 0 for a stored entry; 0 = empty
    };
    // Called with the key and value cells of an entry about to be replaced by an insert or removed.
    typedef void (*EntryCallback)(K* key, V* value);

    static constexpr int32_t kDefaultCapacity = 8;

    // initialCapacity is rounded up to a power of two, at least 8.
    explicit RobinHoodMap(int32_t initialCapacity = kDefaultCapacity) {
        uint32_t capacity = initialCapacity > kDefaultCapacity ? NextPowerOfTwo(uint32_t(initialCapacity))
                                                               : uint32_t(kDefaultCapacity);
        SetCapacity(static_cast<int32_t>(capacity));
        m_entries = AllocEntries(m_capacity);
    }
    ~RobinHoodMap() { MemoryManager::Free(m_entries); }
    RobinHoodMap(const RobinHoodMap&) = delete;
    RobinHoodMap& operator=(const RobinHoodMap&) = delete;

    int32_t Capacity() const { return m_capacity; }
    int32_t Count() const { return m_count; }
    int32_t Mask() const { return m_mask; }
    int32_t GrowThreshold() const { return m_growThreshold; }
    // The raw entry array (Capacity() entries; hash 0 marks an empty one).
    Entry* Entries() { return m_entries; }
    const Entry* Entries() const { return m_entries; }
    void SetEntryCallback(EntryCallback callback) { m_entryCallback = callback; }
    EntryCallback GetEntryCallback() const { return m_entryCallback; }

    // The stored form of a key's hash: 31 bits, and 1 in place of 0, which would read as empty.
    static int32_t StoredHash(K key) {
        int32_t h = static_cast<int32_t>(KeyOps::Hash(key) & 0x7FFFFFFFu);
        return h != 0 ? h : 1;
    }

    // Stores value under key; an existing entry for the key has its key and value replaced (the
    // entry callback sees the old cells first) and the count is unchanged.
    void Insert(K key, V value) {
        if (m_count > m_growThreshold) Grow();
        ++m_count;
        Place(key, value, StoredHash(key));
    }

    Entry* FindEntry(K key) {
        const int32_t hash = StoredHash(key);
        int32_t slot = hash & m_mask;
        for (int32_t distance = 0;; ++distance) {
            Entry& e = m_entries[slot];
            if (e.hash == 0) return nullptr;
            if (e.hash == hash && KeyOps::Equal(e.key, key)) return &e;
            // Robin-hood order: the key would have displaced a resident closer to its home.
            if (DistanceOf(e.hash, slot) < distance) return nullptr;
            slot = (slot + 1) & m_mask;
        }
    }
    const Entry* FindEntry(K key) const { return const_cast<RobinHoodMap*>(this)->FindEntry(key); }
    // The value stored under key, or null.
    V* Find(K key) {
        Entry* e = FindEntry(key);
        return e != nullptr ? &e->value : nullptr;
    }
    const V* Find(K key) const { return const_cast<RobinHoodMap*>(this)->Find(key); }

    // The value cell stored under key; when the key is absent, a new entry is made for it, its value
    // cell left as given in fresh (the caller fills it), and *added set. One probe serves both the
    // lookup and the insert: the insert starts where the failed lookup stopped, which is where a
    // robin-hood insert of the key would take its place. Grows first, as Insert does, when an entry
    // is added to a map past its threshold.
    V* FindOrAdd(K key, V fresh, bool* added) {
        const int32_t hash = StoredHash(key);
        int32_t slot = hash & m_mask;
        int32_t distance = 0;
        for (;; ++distance) {
            Entry& e = m_entries[slot];
            if (e.hash == 0 || DistanceOf(e.hash, slot) < distance) break;
            if (e.hash == hash && KeyOps::Equal(e.key, key)) {
                *added = false;
                return &e.value;
            }
            slot = (slot + 1) & m_mask;
        }
        *added = true;
        if (m_count > m_growThreshold) {
            // Rare: the table changes shape, so the insert probes afresh.
            Grow();
            ++m_count;
            Place(key, fresh, hash);
            return &FindEntry(key)->value;
        }
        ++m_count;
        Entry& home = m_entries[slot];
        if (home.hash != 0)
            Place(home.key, home.value, home.hash, (slot + 1) & m_mask, DistanceOf(home.hash, slot) + 1);
        home.value = fresh;
        home.key = key;
        home.hash = hash;
        return &home.value;
    }
    bool Contains(K key) const { return FindEntry(key) != nullptr; }

    // Removes key's entry (the entry callback sees it first) and shifts the entries after it back.
    // False when the key is absent.
    bool Remove(K key) {
        Entry* e = FindEntry(key);
        if (e == nullptr) return false;
        if (m_entryCallback != nullptr) m_entryCallback(&e->key, &e->value);
        int32_t slot = static_cast<int32_t>(e - m_entries);
        for (;;) {
            const int32_t next = (slot + 1) & m_mask;
            const Entry& n = m_entries[next];
            if (n.hash == 0 || DistanceOf(n.hash, next) == 0) break;
            m_entries[slot] = n;
            slot = next;
        }
        m_entries[slot].hash = 0;
        --m_count;
        return true;
    }

    // Doubles the capacity and re-inserts every entry.
    void Grow() { Rebuild(m_capacity * 2); }

    // Rebuilds at the smallest power of two not below max(8, count x 5/3) when that is not larger
    // than the current capacity; otherwise leaves the map as it is.
    void Shrink() {
        int32_t wanted = static_cast<int32_t>(m_count * 1.6666666);
        if (wanted < kDefaultCapacity) wanted = kDefaultCapacity;
        const int32_t target = static_cast<int32_t>(NextPowerOfTwo(static_cast<uint32_t>(wanted)));
        if (target > 0 && target <= m_capacity) Rebuild(target);
    }

    // Rebuilds at exactly capacity (a power of two holding every entry); returns false and changes
    // nothing otherwise.
    bool Rehash(int32_t capacity) {
        if (capacity < 1 || (capacity & (capacity - 1)) != 0 || capacity < m_count) return false;
        Rebuild(capacity);
        return true;
    }

    // Empties every entry; the capacity stays.
    void Clear() {
        std::memset(static_cast<void*>(m_entries), 0, size_t(m_capacity) * sizeof(Entry));
        m_count = 0;
    }

    // Calls f(Entry&) for every stored entry, in slot order. f must not insert or remove.
    template <class F> void ForEach(F&& f) {
        for (int32_t i = 0; i < m_capacity; ++i)
            if (m_entries[i].hash != 0) f(m_entries[i]);
    }

    // Calls f(Entry&) for every stored entry, in slot order, emptying each once f has seen it; the map
    // ends empty with its capacity, as after Clear. Only the entries up to the last stored one are
    // touched. f must not use the map.
    template <class F> void Drain(F&& f) {
        for (int32_t i = 0, left = m_count; left > 0 && i < m_capacity; ++i) {
            if (m_entries[i].hash == 0) continue;
            f(m_entries[i]);
            m_entries[i].hash = 0;
            --left;
        }
        m_count = 0;
    }

private:
    static Entry* AllocEntries(int32_t capacity) {
        return static_cast<Entry*>(
            MemoryManager::Alloc(uint64_t(capacity) * sizeof(Entry), __FILE__, __LINE__, true));
    }
    void SetCapacity(int32_t capacity) {
        m_capacity = capacity;
        m_mask = capacity - 1;
        m_growThreshold = static_cast<int32_t>(static_cast<float>(capacity) * 0.6f);
    }
    int32_t DistanceOf(int32_t hash, int32_t slot) const {
        return (slot + m_capacity - (hash & m_mask)) & m_mask;
    }

    void Place(K key, V value, int32_t hash) { Place(key, value, hash, hash & m_mask, 0); }

    // Place, going on from slot, where the entry being placed is distance slots from its home.
    void Place(K key, V value, int32_t hash, int32_t slot, int32_t distance) {
        for (;;) {
            Entry& e = m_entries[slot];
            if (e.hash == 0) {
                e.value = value;
                e.key = key;
                e.hash = hash;
                return;
            }
            const int32_t residentDistance = DistanceOf(e.hash, slot);
            if (residentDistance < distance) {
                std::swap(e.value, value);
                std::swap(e.key, key);
                std::swap(e.hash, hash);
                distance = residentDistance;
            } else if (e.hash == hash && residentDistance == distance && KeyOps::Equal(e.key, key)) {
                if (m_entryCallback != nullptr) m_entryCallback(&e.key, &e.value);
                e.key = key;
                e.value = value;
                --m_count;
                return;
            }
            slot = (slot + 1) & m_mask;
            ++distance;
        }
    }

    void Rebuild(int32_t capacity) {
        Entry* old = m_entries;
        const int32_t oldCapacity = m_capacity;
        m_entries = AllocEntries(capacity);
        SetCapacity(capacity);
        m_count = 0;
        for (int32_t i = 0; i < oldCapacity; ++i) {
            if (old[i].hash > 0) {
                ++m_count;
                Place(old[i].key, old[i].value, old[i].hash);
            }
        }
        MemoryManager::Free(old);
    }

    int32_t m_capacity = 0;
    int32_t m_count = 0;
    int32_t m_mask = 0;
    int32_t m_growThreshold = 0;
    Entry* m_entries = nullptr;
    EntryCallback m_entryCallback = nullptr;
};

// Integer-keyed (ids of layers, elements, instances, tokens, ...).
template <class V> using IdHashMap = RobinHoodMap<int32_t, V, IntKeyOps>;
// 64-bit-keyed (the objects' event maps).
template <class V> using Int64HashMap = RobinHoodMap<uint64_t, V, Int64KeyOps>;
// Object variable slots by variable id.
template <class V> using SlotMap = RobinHoodMap<int32_t, V, SlotKeyOps>;
// A set of pointers; each entry's value is its key.
template <class T> using PtrSet = RobinHoodMap<T*, T*, PtrKeyOps>;
// Pointer-keyed.
template <class K, class V> using PtrHashMap = RobinHoodMap<K*, V, PtrKeyOps>;
// Text-keyed; the map does not own its key texts.
using StrIntHashMap = RobinHoodMap<const char*, int32_t, CStringKeyOps>;

template <class V> inline void SlotMap_Insert(SlotMap<V>* map, int32_t id, std::type_identity_t<V> slot) {
    map->Insert(id, slot);
}
template <class V> inline V* SlotMap_Find(SlotMap<V>* map, int32_t id) {
    return map->Find(id);
}
template <class V> inline bool SlotMap_Remove(SlotMap<V>* map, int32_t id) {
    return map->Remove(id);
}
template <class V> inline void SlotMap_Grow(SlotMap<V>* map) {
    map->Grow();
}

template <class T> inline void PtrSet_Insert(PtrSet<T>* set, T* p) {
    set->Insert(p, p);
}
template <class T> inline bool PtrSet_Contains(const PtrSet<T>* set, const T* p) {
    return set->Contains(const_cast<T*>(p));
}
template <class T> inline bool PtrSet_Remove(PtrSet<T>* set, T* p) {
    return set->Remove(p);
}
template <class T> inline void PtrSet_Grow(PtrSet<T>* set) {
    set->Grow();
}

template <class K, class V>
inline void PtrHashMap_Insert(PtrHashMap<K, V>* map, K* key, std::type_identity_t<V> value) {
    map->Insert(key, value);
}
template <class K, class V> inline V* PtrHashMap_Find(PtrHashMap<K, V>* map, K* key) {
    return map->Find(key);
}
template <class K, class V> inline bool PtrHashMap_Remove(PtrHashMap<K, V>* map, K* key) {
    return map->Remove(key);
}
template <class K, class V> inline void PtrHashMap_Grow(PtrHashMap<K, V>* map) {
    map->Grow();
}
template <class K, class V> inline void PtrHashMap_Shrink(PtrHashMap<K, V>* map) {
    map->Shrink();
}

inline void StrIntHashMap_Insert(StrIntHashMap* map, const char* name, int32_t value) {
    map->Insert(name, value);
}
inline int32_t* StrIntHashMap_Find(StrIntHashMap* map, const char* name) {
    return map->Find(name);
}
inline bool StrIntHashMap_Remove(StrIntHashMap* map, const char* name) {
    return map->Remove(name);
}
inline void StrIntHashMap_Grow(StrIntHashMap* map) {
    map->Grow();
}

// ---------------------------------------------------------------------------------------------
// CHashMap

template <class V, class K = int32_t> class CHashMap {
    static_assert(sizeof(K) == 4 && std::is_integral_v<K>, "keys are 32-bit integers or hashes");

public:
    struct Node {
        Node* prev; // the next older node of the bucket
        Node* next; // the next newer node of the bucket
        K key;
        V value;
    };
    struct Bucket {
        Node* first; // oldest
        Node* last;  // newest
    };

    // bucketCount should be a power of two (512 for the object table, 256 for ds_map); any other
    // count still works, using only the buckets whose index bits lie inside count - 1. Counts
    // below 1 give one bucket.
    explicit CHashMap(int32_t bucketCount) {
        if (bucketCount < 1) bucketCount = 1;
        m_buckets = static_cast<Bucket*>(
            MemoryManager::Alloc(uint64_t(bucketCount) * sizeof(Bucket), __FILE__, __LINE__, true));
        m_mask = bucketCount - 1;
    }
    ~CHashMap() {
        Clear();
        MemoryManager::Free(m_buckets);
    }
    CHashMap(const CHashMap&) = delete;
    CHashMap& operator=(const CHashMap&) = delete;

    int32_t Count() const { return m_count; }
    int32_t Mask() const { return m_mask; }
    int32_t BucketCount() const { return m_mask + 1; }
    const Bucket& BucketAt(int32_t index) const { return m_buckets[index]; }
    // The bucket a key lives in; its nodes run from first (oldest) to last through next.
    const Bucket& BucketFor(K key) const { return m_buckets[Index(key)]; }

    // Appends a node at the tail of the key's bucket; does not look for an existing key.
    Node* Insert(K key, V value) {
        Node* node = static_cast<Node*>(MemoryManager::Alloc(sizeof(Node), __FILE__, __LINE__, false));
        Bucket& b = m_buckets[Index(key)];
        new (node) Node{b.last, nullptr, key, std::move(value)};
        if (b.last != nullptr)
            b.last->next = node;
        else
            b.first = node;
        b.last = node;
        ++m_count;
        return node;
    }

    // The oldest node with key, or null.
    Node* FindNode(K key) const {
        for (Node* n = m_buckets[Index(key)].first; n != nullptr; n = n->next)
            if (n->key == key) return n;
        return nullptr;
    }
    // The value of the oldest node with key, or a value-initialised V (null for pointers).
    V Find(K key) const {
        Node* n = FindNode(key);
        return n != nullptr ? n->value : V{};
    }

    // Unlinks and frees the oldest node with key; false when there is none.
    bool Delete(K key) {
        Node* n = FindNode(key);
        if (n == nullptr) return false;
        DeleteNode(n);
        return true;
    }
    // Unlinks and frees a node of this map.
    void DeleteNode(Node* node) {
        Bucket& b = m_buckets[Index(node->key)];
        if (node->prev != nullptr)
            node->prev->next = node->next;
        else
            b.first = node->next;
        if (node->next != nullptr)
            node->next->prev = node->prev;
        else
            b.last = node->prev;
        node->~Node();
        MemoryManager::Free(node);
        --m_count;
    }

    // Frees every node; the buckets stay.
    void Clear() {
        for (int32_t i = 0; i <= m_mask; ++i) {
            Node* n = m_buckets[i].first;
            while (n != nullptr) {
                Node* next = n->next;
                n->~Node();
                MemoryManager::Free(n);
                n = next;
            }
            m_buckets[i] = Bucket{nullptr, nullptr};
        }
        m_count = 0;
    }

    // Calls f(Node&) for every node: buckets in index order, each bucket oldest first. f must not
    // insert or delete.
    template <class F> void ForEach(F&& f) const {
        for (int32_t i = 0; i <= m_mask; ++i)
            for (Node* n = m_buckets[i].first; n != nullptr; n = n->next) f(*n);
    }

private:
    int32_t Index(K key) const {
        return static_cast<int32_t>(static_cast<uint32_t>(key) & static_cast<uint32_t>(m_mask));
    }

    Bucket* m_buckets = nullptr;
    int32_t m_mask = 0;
    int32_t m_count = 0;
};

// The object table's name for the chained map.
template <class V, class K = int32_t> using CObjectMap = CHashMap<V, K>;
