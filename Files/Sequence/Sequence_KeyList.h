// Maps keyed by a path through nested sequences. A track can be played several times inside one
// sequence instance (a sequence track plays another sequence, which may be keyed more than once), so
// what playback makes for a key (an object instance, a sound, a particle system) belongs to the place
// of that key in the tree: the list of object pointers the walk pushed from the sequence down to it.
//
// KeyListHashMap is an open-addressing map with robin-hood probing over such lists. The map keeps
// its own copy of every key list it holds (Insert copies; the caller keeps and frees its own list).
// A stored hash of 0 marks an empty bucket (a list hashing to 0 is stored as 1, so that it is not
// lost). Buckets come cleared from the memory manager and start at 8; the map doubles when an
// insertion finds more than 0.6 of its buckets in use, and never shrinks. Main thread only.
#pragma once

#include <cstdint>
#include <cstring>

#include "Files/Room/Room_TrackPathHash.h"
#include "Platform/MemoryManager.h"

// count items of 8 bytes each; a map owns the copies it makes.
struct KeyList {
    int32_t count = 0;
    uint64_t* items = nullptr;
};

// IntArray_Hash of the items, masked to 31 bits.
inline uint32_t KeyList_Hash(const KeyList& list) {
    return IntArray_Hash(list.items, list.count) & 0x7FFFFFFFu;
}

// Equal counts and equal items in order (each compared as a whole 8-byte value); two empty lists are
// equal.
inline bool KeyList_Equal(const KeyList& a, const KeyList& b) {
    if (a.count != b.count) return false;
    return a.count == 0 || std::memcmp(a.items, b.items, sizeof(uint64_t) * uint64_t(a.count)) == 0;
}

template <class V> class KeyListHashMap {
public:
    struct Bucket {
        V value;
        KeyList key;
        uint32_t hash; // 0: empty
    };

    explicit KeyListHashMap(int32_t capacity = 8) { Allocate(capacity); }
    ~KeyListHashMap() {
        for (int32_t i = 0; i < m_capacity; ++i)
            if (m_pBuckets[i].hash != 0) ReleaseKey(m_pBuckets[i].key);
        QX_FREE(m_pBuckets);
    }
    KeyListHashMap(const KeyListHashMap&) = delete;
    KeyListHashMap& operator=(const KeyListHashMap&) = delete;

    // The bucket holding an equal key list, -1 when none. Changes nothing.
    int32_t FindSlot(const KeyList& key) const {
        const uint32_t h = StoredHash(key);
        int32_t i = int32_t(h & uint32_t(m_mask));
        for (int32_t d = 0;; ++d) {
            const Bucket& b = m_pBuckets[i];
            if (b.hash == 0) return -1;
            if (b.hash == h && KeyList_Equal(b.key, key)) return i;
            if (d > Distance(i)) return -1;
            i = (i + 1) & m_mask;
        }
    }

    // The first bucket on the probe path whose stored hash equals the list's, null when none. Key
    // lists are not compared, so two lists of one hash meet the same bucket: what acts on an entry
    // looks it up with FindSlot instead.
    Bucket* FindByHash(const KeyList& key) {
        const uint32_t h = StoredHash(key);
        int32_t i = int32_t(h & uint32_t(m_mask));
        for (int32_t d = 0;; ++d) {
            Bucket& b = m_pBuckets[i];
            if (b.hash == 0) return nullptr;
            if (b.hash == h) return &b;
            if (d > Distance(i)) return nullptr;
            i = (i + 1) & m_mask;
        }
    }

    // Adds a copy of the key list with the value; an entry with an equal list takes the value (and
    // the copy) instead. Grows first when more than the threshold are in use.
    void Insert(const KeyList& key, const V& value) {
        if (m_count > m_threshold) Grow();
        ++m_count;
        Bucket carried{value, CopyKey(key), StoredHash(key)};
        Place(carried);
    }

    // Removes the entry in bucket i, moving the entries behind it back toward their home buckets.
    // Nothing for an index outside the map or an empty bucket.
    void RemoveAt(int32_t i) {
        if (i < 0 || i >= m_capacity || m_pBuckets[i].hash == 0) return;
        ReleaseKey(m_pBuckets[i].key);
        int32_t j = (i + 1) & m_mask;
        while (m_pBuckets[j].hash != 0 && Distance(j) != 0) {
            m_pBuckets[i] = m_pBuckets[j];
            i = j;
            j = (j + 1) & m_mask;
        }
        m_pBuckets[i] = Bucket{};
        --m_count;
    }

    // Doubles the buckets and inserts every entry again, in the old bucket order.
    void Grow() {
        Bucket* old = m_pBuckets;
        const int32_t oldCapacity = m_capacity;
        Allocate(oldCapacity * 2);
        for (int32_t i = 0; i < oldCapacity; ++i) {
            if (old[i].hash == 0) continue;
            ++m_count;
            Bucket carried = old[i]; // the key list moves over with its entry
            Place(carried);
        }
        QX_FREE(old);
    }

    bool Occupied(int32_t i) const { return i >= 0 && i < m_capacity && m_pBuckets[i].hash != 0; }
    Bucket& At(int32_t i) { return m_pBuckets[i]; }
    const Bucket& At(int32_t i) const { return m_pBuckets[i]; }

    int32_t m_capacity = 0;
    int32_t m_count = 0;
    int32_t m_mask = 0;
    int32_t m_threshold = 0;
    Bucket* m_pBuckets = nullptr;

private:
    // A list hashing to 0 would read as an empty bucket: it is stored under 1.
    static uint32_t StoredHash(const KeyList& key) {
        const uint32_t h = KeyList_Hash(key);
        return h != 0 ? h : 1u;
    }
    static KeyList CopyKey(const KeyList& key) {
        KeyList copy;
        copy.count = key.count;
        if (key.count > 0) {
            copy.items = static_cast<uint64_t*>(QX_MALLOC(sizeof(uint64_t) * uint64_t(key.count)));
            std::memcpy(copy.items, key.items, sizeof(uint64_t) * uint64_t(key.count));
        }
        return copy;
    }
    static void ReleaseKey(KeyList& key) {
        QX_FREE(key.items);
        key.items = nullptr;
        key.count = 0;
    }

    void Allocate(int32_t capacity) {
        m_capacity = capacity;
        m_mask = capacity - 1;
        m_threshold = int32_t(double(capacity) * 0.6);
        m_count = 0;
        m_pBuckets = static_cast<Bucket*>(QX_CALLOC(sizeof(Bucket) * uint64_t(capacity)));
    }

    int32_t Distance(int32_t i) const {
        return (i - int32_t(m_pBuckets[i].hash & uint32_t(m_mask)) + m_capacity) & m_mask;
    }

    // Robin-hood placement of an entry whose count has been taken.
    void Place(Bucket carried) {
        int32_t i = int32_t(carried.hash & uint32_t(m_mask));
        int32_t d = 0;
        for (;;) {
            Bucket& b = m_pBuckets[i];
            if (b.hash == 0) {
                b = carried;
                return;
            }
            const int32_t r = Distance(i);
            if (r < d) {
                Bucket taken = b;
                b = carried;
                carried = taken;
                d = r;
            } else if (b.hash == carried.hash && r == d && KeyList_Equal(b.key, carried.key)) {
                ReleaseKey(b.key);
                b.key = carried.key;
                b.value = carried.value;
                --m_count;
                return;
            }
            i = (i + 1) & m_mask;
            ++d;
        }
    }
};
