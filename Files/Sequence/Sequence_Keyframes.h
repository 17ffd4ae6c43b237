// Keyframes and keyframe stores. A keyframe starts at a frame, lasts a length (or, stretched, until
// the next key) and holds one key data object per channel in its channel map; a store keeps one
// track's keyframes (or a sequence's message or moment keys) sorted by frame, no two on one frame,
// and answers the searches playback makes: the key at a position, that key with its successor, and
// the keys the head passes during one step in each playback mode. There is one keyframe and one
// store class per key data type. Stores keep their keyframes alive by marking them, keyframes their
// key data; change stamps travel from key data (and for real, colour and audio-effect keys also from
// the curve they name, embedded or asset) up to keyframes and stores. Main thread only; the searches
// allocate nothing.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "Files/Sequence/Sequence_KeyData.h"
#include "Platform/Hash.h"

// Channel number -> key data, starting with one bucket.
template <class T> using KeyChannelMap = IdHashMap<T>;

// A new empty channel map of one bucket (the caller owns it: delete it, or hand it to a store).
template <class T> KeyChannelMap<T>* KeyChannelMap_Create() {
    auto* map = new KeyChannelMap<T>();
    map->Rehash(1);
    return map;
}

class CKeyframeBase : public CSequenceBaseClass {
public:
    CKeyframeBase();
    // The key data by channel, in the map's slot order.
    virtual void CollectChannels(std::vector<CTrackKeyBase*>* out) = 0;
    // Whether the object is key data of this keyframe's class.
    virtual bool TakesKeyData(QxObjectBase* object) const = 0;
    // Empties the channel map (keeping its capacity) and files each item under its channel, a later
    // item of a channel replacing an earlier one. The items must pass TakesKeyData.
    virtual void ReplaceChannels(CTrackKeyBase* const* items, int32_t count) = 0;

    float m_frame = 0.0f;
    float m_length = 0.0f;
    bool m_stretch = false;
    bool m_disabled = false;
};

template <class T> class Keyframe : public CKeyframeBase {
public:
    Keyframe() : m_pChannelMap(KeyChannelMap_Create<T>()) {}
    ~Keyframe() override { delete m_pChannelMap; } // the key data are the collector's
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;
    // Raises the keyframe's version to that of any key data changed since, or of the curve a real,
    // colour or audio-effect key names (embedded or asset) changed since.
    void Refresh() override;

    void CollectChannels(std::vector<CTrackKeyBase*>* out) override {
        m_pChannelMap->ForEach([out](typename KeyChannelMap<T>::Entry& e) { out->push_back(e.value); });
    }
    bool TakesKeyData(QxObjectBase* object) const override {
        return dynamic_cast<std::remove_pointer_t<T>*>(object) != nullptr;
    }
    void ReplaceChannels(CTrackKeyBase* const* items, int32_t count) override;

    KeyChannelMap<T>* m_pChannelMap; // owned
};

class IKeyframeStore : public CSequenceBaseClass {
public:
    IKeyframeStore();
    virtual int32_t GetKeyframeCount() const = 0;
    // The keys the head passed during one step under playback mode `mode` (0 one-shot, 1 loop, 2
    // ping-pong), as up to two spans start[i]..stop[i] (both -1 when unused), walked span 0 then 1.
    // False with every output -1 for an empty store or an unknown mode.
    virtual bool GetKeysInRange(int32_t mode, int32_t* start, int32_t* stop, bool includeEnds, bool wrapped,
                                float stepInverse, float length, float from, float to, float direction) = 0;
    // Deletes the store with its keyframes and their key data: what frees them while the collector is
    // off, when nothing else would.
    virtual void DeleteUnmanaged() = 0;
    // Key i as an object (the caller keeps i inside the count).
    virtual QxObjectBase* KeyObject(int32_t i) const = 0;
    // Whether the object is a keyframe of this store's key class.
    virtual bool TakesKeyframe(QxObjectBase* object) const = 0;
    // Makes the keys those given, in the given order (a script's list is not sorted), growing the key
    // array to the next power of two that holds them. The keys must pass TakesKeyframe.
    virtual void ReplaceKeys(QxObjectBase* const* keys, int32_t count) = 0;
};

template <class T> class CKeyFrameStore : public IKeyframeStore {
public:
    CKeyFrameStore() = default;
    ~CKeyFrameStore() override { QX_FREE(m_ppKeys); } // the keyframes are the collector's
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;
    // Raises the store's version to that of any keyframe changed since.
    void Refresh() override;
    int32_t GetKeyframeCount() const override { return m_keyCount; }
    bool GetKeysInRange(int32_t mode, int32_t* start, int32_t* stop, bool includeEnds, bool wrapped,
                        float stepInverse, float length, float from, float to, float direction) override;
    void DeleteUnmanaged() override;
    QxObjectBase* KeyObject(int32_t i) const override { return m_ppKeys[i]; }
    bool TakesKeyframe(QxObjectBase* object) const override {
        return dynamic_cast<Keyframe<T>*>(object) != nullptr;
    }
    void ReplaceKeys(QxObjectBase* const* keys, int32_t count) override;

    Keyframe<T>** m_ppKeys = nullptr; // ascending frames
    int32_t m_keyCount = 0;
    int32_t m_keyCapacity = 0;
};

// Adds a keyframe at `frame` holding the channel map; false, with nothing changed and the map still
// the caller's, when a key already starts at exactly that frame. On success the store owns the map.
template <class T>
bool KeyframeStore_AddKeyframe(CKeyFrameStore<T>* store, bool stretch, bool disabled, KeyChannelMap<T>* map,
                               float frame, float length);
// The key data of the keyframe's first channel (the lowest occupied bucket of its channel map), null
// when the map is empty.
template <class K> K* Keyframe_FirstData(const Keyframe<K*>* key) {
    K* first = nullptr;
    key->m_pChannelMap->ForEach([&first](typename KeyChannelMap<K*>::Entry& e) {
        if (first == nullptr) first = e.value;
    });
    return first;
}

// The key whose span holds the position, -1 when none; a position exactly at `end` also selects a
// last key that ends exactly there.
template <class T> int32_t KeyframeStore_FindKeyAt(const CKeyFrameStore<T>* store, float position, float end);
// The same search (without the end rule): the key found and its successor, when there are; outputs
// are left as they were otherwise.
template <class T>
void KeyframeStore_FindKeyAndNext(const CKeyFrameStore<T>* store, float position, Keyframe<T>** key,
                                  Keyframe<T>** next);
// The first and last index of the keys a head moving from `from` to `to` touches, in its order of
// travel; false when none.
template <class T>
bool KeyframeStore_FindKeysInRange(const CKeyFrameStore<T>* store, int32_t* start, int32_t* stop,
                                   bool includeEnds, float from, float to, float direction, float end);

// The key types (KEY_GRAPHIC ... KEY_PARTICLE: 1 to 7 and 13 to 18), each with its keyframe class and
// its key data class, are one table: a number outside it names no key. A new keyframe of the type's
// class ("SequenceKeyframe", its channel map empty, in no store) and a new key data object of the
// type's class (its own struct), null for a number the table does not hold. A constructor that throws
// leaves nothing behind.
CKeyframeBase* Keyframe_Create(int32_t type);
CTrackKeyBase* TrackKey_Create(int32_t type);

// The fourteen instantiations live in Sequence_Keyframes.cpp.
#define SEQUENCE_KEY_TYPES(X)                                                                                \
    X(CGraphicTrackKey)                                                                                      \
    X(CInstanceTrackKey)                                                                                     \
    X(CParticleTrackKey)                                                                                     \
    X(CSequenceTrackKey)                                                                                     \
    X(CAudioTrackKey)                                                                                        \
    X(CTextTrackKey)                                                                                         \
    X(CSpriteFramesTrackKey)                                                                                 \
    X(CBoolTrackKey)                                                                                         \
    X(CStringTrackKey)                                                                                       \
    X(CColorTrackKey)                                                                                        \
    X(CRealTrackKey)                                                                                         \
    X(CAudioEffectTrackKey)                                                                                  \
    X(CMessageEventKey)                                                                                      \
    X(CMomentEventKey)

#define SEQUENCE_DECLARE_KEY_TYPE(K)                                                                         \
    extern template class Keyframe<K*>;                                                                      \
    extern template class CKeyFrameStore<K*>;
SEQUENCE_KEY_TYPES(SEQUENCE_DECLARE_KEY_TYPE)
#undef SEQUENCE_DECLARE_KEY_TYPE
