/*
 * Finds, adds, replaces and marks the frame-ordered keyframes of a sequence track, and makes
 * keyframes and key data by type number. The point search halves the key array to find the span
 * holding a position; the range search uses a similar halving to find the keys passed between two
 * positions, and the store's per-mode method cuts one playback step into one or two such ranges.
 * The searches rely on ascending frames, an order that adding a keyframe preserves. Adding and
 * replacing go through the collector's write barrier and stamp a change, while refreshing carries
 * newer versions from key data to keyframe to store.
 */
#include "Files/Sequence/Sequence_Keyframes.h"

#include <algorithm>
#include <type_traits>

#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Properties.h"
#include "Files/Value/GC.h"

namespace {

// One cell serves the keyframes of every key type, because the constructor using it belongs to the
// non-template base.
QxObjectBase* s_keyframePrototype = nullptr;

constexpr float kLargestFloat = 3.4028235e38f;

// The end of key i's span for the point searches: a stretched key lasts until the next key, a
// stretched last key never ends.
template <class T> float SpanEnd(const CKeyFrameStore<T>* store, int32_t i) {
    const Keyframe<T>* key = store->m_ppKeys[i];
    if (!key->m_stretch) return key->m_frame + key->m_length;
    if (i + 1 < store->m_keyCount) return store->m_ppKeys[i + 1]->m_frame;
    // At ordinary frame numbers the sum rounds back to the largest float, so any ordinary position
    // lies before this end.
    return kLargestFloat + key->m_frame;
}

// The plain key's end is worked out here, so that the search makes no call for it.
template <class T> bool SpanHolds(const CKeyFrameStore<T>* store, int32_t i, float x) {
    const Keyframe<T>* key = store->m_ppKeys[i];
    // The span is half open: a plain key at 10 with length 5 holds 10 and 14.9 but not 15, so a
    // key starting at 15 takes over without both matching.
    if (!(key->m_frame <= x)) return false;
    return x < (key->m_stretch ? SpanEnd(store, i) : key->m_frame + key->m_length);
}

// Halfway between two indices (never negative), by a shift: the signed halving needs a sign fix-up.
inline int32_t Midpoint(int32_t lo, int32_t hi) {
    // Two non-negative 32-bit indices always fit in an unsigned sum, so the addition cannot
    // overflow.
    return int32_t((uint32_t(lo) + uint32_t(hi)) >> 1);
}

// Steps 1 to 4 of the point search: the key whose span holds x, else the last key visited (*found
// false); -1 for an empty store.
template <class T> int32_t PointSearch(const CKeyFrameStore<T>* store, float x, bool* found) {
    *found = false;
    const int32_t n = store->m_keyCount;
    if (n == 0) return -1;
    // The loop ends once lo and hi are neighbours. With keys at 0, 10, 20 and 30, each 5 long, x =
    // 12 tries key 2, lowers hi to 2, then finds key 1. For x = 17 key 1 does not hold it, lo
    // becomes 1 and the search ends there with nothing found. Key 0 is never a midpoint, so only
    // the test after the loop covers it.
    int32_t lo = 0, hi = n, mid = n / 2;
    while (mid != lo) {
        if (SpanHolds(store, mid, x)) {
            *found = true;
            return mid;
        }
        if (store->m_ppKeys[mid]->m_frame <= x) {
            lo = mid;
        } else {
            hi = mid;
        }
        mid = Midpoint(lo, hi);
    }
    *found = SpanHolds(store, lo, x);
    return lo;
}

// The last key whose frame is at or below (inclusive) or below x, by binary search; 0 when none.
template <class T> int32_t LastKeyNotAfter(const CKeyFrameStore<T>* store, float x, bool inclusive) {
    const int32_t n = store->m_keyCount;
    // Key 0 is never compared, so a result of 0 does not prove that its frame is low enough; the
    // range search checks the first key itself before calling.
    int32_t lo = 0, hi = n, mid = n / 2;
    while (mid != lo) {
        const float frame = store->m_ppKeys[mid]->m_frame;
        // With frames 0, 10 and 20 and x = 10, the inclusive search gives key 1 and the exclusive
        // one key 0.
        if (inclusive ? frame <= x : frame < x) {
            lo = mid;
        } else {
            hi = mid;
        }
        mid = Midpoint(lo, hi);
    }
    return lo;
}

} // namespace

CKeyframeBase::CKeyframeBase() {
    m_objectKind = OBJECT_KIND_KEYFRAME;
    QxStruct_RegisterClassCell(&s_keyframePrototype);
    int32_t rowCount = 0;
    const QxStructPropertyRow* rows = SequenceProperties_KeyframeRows(&rowCount);
    QxStruct_InitWithPrototype(this, &s_keyframePrototype, "SequenceKeyframe", "SequenceKeyframePrototype",
                               rows, rowCount);
}

IKeyframeStore::IKeyframeStore() {
    m_objectKind = OBJECT_KIND_KEYFRAME_STORE;
    // The struct gets neither a prototype nor property rows; its script member is added to each
    // store object by the next call.
    QxStruct_InitWithPrototype(this, nullptr, "SequenceKeyframeStore", nullptr, nullptr, 0);
    SequenceProperties_AddStoreMember(this);
}

template <class T> void Keyframe<T>::ReplaceChannels(CTrackKeyBase* const* items, int32_t count) {
    m_pChannelMap->Clear();
    for (int32_t i = 0; i < count; ++i) {
        T data = static_cast<T>(items[i]);
        // Find gives the slot itself, so a repeated channel is overwritten in place: items on
        // channels 0, 1, 0 leave two entries, with channel 0 holding the third item.
        if (T* slot = m_pChannelMap->Find(data->m_channel))
            *slot = data;
        else
            m_pChannelMap->Insert(data->m_channel, data);
        GC_WriteBarrier(this, data);
    }
    MarkChanged();
}

template <class T> void CKeyFrameStore<T>::ReplaceKeys(QxObjectBase* const* keys, int32_t count) {
    if (m_keyCapacity < count) {
        // Five keys give a capacity of 8. The old array is freed without copying, since every slot
        // below count is filled again further down.
        int32_t capacity = 1;
        while (capacity < count) capacity *= 2;
        auto** grown = static_cast<Keyframe<T>**>(QX_CALLOC(uint64_t(capacity) * sizeof(Keyframe<T>*)));
        QX_FREE(m_ppKeys);
        m_ppKeys = grown;
        m_keyCapacity = capacity;
    }
    m_keyCount = count;
    for (int32_t i = 0; i < count; ++i) {
        m_ppKeys[i] = static_cast<Keyframe<T>*>(keys[i]);
        GC_WriteBarrier(this, m_ppKeys[i]);
    }
    MarkChanged();
}

template <class T> bool Keyframe<T>::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    // A false result from the base stops the walk here, so the key data are not visited through
    // this call.
    if (!QxObjectBase::Mark(liveBitmap, bitmapBits, root)) return false;
    m_pChannelMap->ForEach([](typename KeyChannelMap<T>::Entry& e) {
        if (e.value != nullptr) GC_MarkObject(e.value, false);
    });
    return true;
}

namespace {

// Raises version to source's when source changed since seen.
void NoteChange(CSequenceBaseClass* source, int64_t seen, int64_t& version) {
    // Taking the maximum makes the result independent of the order in which the sources are
    // visited.
    if (source != nullptr && source->IsChangedSince(seen)) version = std::max(version, source->m_version);
}

// What a keyframe asks about a change of one key data: the key data itself, which a script's write
// marks, and for a key a curve may drive (real, colour, audio effect) also the curve it names,
// embedded or asset, whose points and channels change without the key knowing.
template <class T> void NoteKeyChange(T data, int64_t seen, int64_t& version) {
    NoteChange(data, seen, version);
    // The branch must be chosen at compile time, because GetCurve exists only in classes derived
    // from CCurveKeyBase. T is a pointer type, so the pointer is stripped before the test.
    if constexpr (std::is_base_of_v<CCurveKeyBase, std::remove_pointer_t<T>>) {
        if (data != nullptr) NoteChange(data->GetCurve(), seen, version);
    }
}

} // namespace

template <class T> void Keyframe<T>::Refresh() {
    // Each entry is compared with the version held before the walk, not with the one being raised:
    // from 5, key data at 9 and 7 both count as changed and the keyframe ends at 9.
    const int64_t seen = m_version;
    m_pChannelMap->ForEach(
        [this, seen](typename KeyChannelMap<T>::Entry& e) { NoteKeyChange(e.value, seen, m_version); });
}

template <class T> bool CKeyFrameStore<T>::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    if (!QxObjectBase::Mark(liveBitmap, bitmapBits, root)) return false;
    // Only slots below the count are marked; after ReplaceKeys with a shorter list, the slots
    // beyond it can still hold former keys.
    for (int32_t i = 0; i < m_keyCount; ++i)
        if (m_ppKeys[i] != nullptr) GC_MarkObject(m_ppKeys[i], false);
    return true;
}

template <class T> void CKeyFrameStore<T>::Refresh() {
    const int64_t seen = m_version;
    for (int32_t i = 0; i < m_keyCount; ++i) {
        Keyframe<T>* key = m_ppKeys[i];
        // The question goes to the keyframe and not to its key data, so a change below reaches the
        // store through the keyframe's version.
        if (key != nullptr && key->IsChangedSince(seen)) m_version = std::max(m_version, key->m_version);
    }
}

template <class T> void CKeyFrameStore<T>::DeleteUnmanaged() {
    for (int32_t i = 0; i < m_keyCount; ++i) {
        Keyframe<T>* key = m_ppKeys[i];
        // The key data go first, because the map that leads to them is deleted with its keyframe.
        // Each object must be filed only once among these keys, or it would be deleted twice.
        key->m_pChannelMap->ForEach([](typename KeyChannelMap<T>::Entry& e) { delete e.value; });
        delete key;
    }
    // The destructor frees the key array, so the caller must not touch the store after this call.
    delete this;
}

template <class T>
bool KeyframeStore_AddKeyframe(CKeyFrameStore<T>* store, bool stretch, bool disabled, KeyChannelMap<T>* map,
                               float frame, float length) {
    // The duplicate test comes before any change, so a refusal leaves the store and the map
    // untouched. Frames are compared exactly: 10 and 10.001 are two different keys.
    for (int32_t i = 0; i < store->m_keyCount; ++i)
        if (store->m_ppKeys[i]->m_frame == frame) return false;
    if (store->m_keyCount == store->m_keyCapacity) {
        store->m_keyCapacity = store->m_keyCapacity == 0 ? 1 : store->m_keyCapacity * 2;
        store->m_ppKeys = static_cast<Keyframe<T>**>(
            QX_REALLOC(store->m_ppKeys, uint64_t(store->m_keyCapacity) * sizeof(Keyframe<T>*)));
    }
    // The new key goes before the first later one, or at the end when there is none: adding 20 to
    // 0, 10, 30 gives place 2.
    int32_t place = store->m_keyCount;
    for (int32_t i = 0; i < store->m_keyCount; ++i) {
        if (store->m_ppKeys[i]->m_frame > frame) {
            place = i;
            break;
        }
    }
    auto* key = new Keyframe<T>();
    key->m_frame = frame;
    key->m_length = length;
    key->m_stretch = stretch;
    key->m_disabled = disabled;
    // The keyframe's constructor has already made an empty map, which would leak if the caller's
    // map simply replaced it.
    delete key->m_pChannelMap;
    key->m_pChannelMap = map;
    // The key data entered the map before this keyframe owned it, so the barrier has to be run for
    // each of them now.
    map->ForEach([key](typename KeyChannelMap<T>::Entry& e) {
        if (e.value != nullptr) GC_WriteBarrier(key, e.value);
    });
    // Moving from the top down keeps each pointer from being overwritten before it has been
    // copied.
    for (int32_t i = store->m_keyCount; i > place; --i) store->m_ppKeys[i] = store->m_ppKeys[i - 1];
    store->m_ppKeys[place] = key;
    ++store->m_keyCount;
    GC_WriteBarrier(store, key);
    key->MarkChanged();
    store->MarkChanged();
    return true;
}

template <class T>
int32_t KeyframeStore_FindKeyAt(const CKeyFrameStore<T>* store, float position, float end) {
    bool found = false;
    const int32_t lo = PointSearch(store, position, &found);
    if (found) return lo;
    // Spans exclude their end, so a last key at 50 with length 10 would miss position 60; when end
    // is also 60, this rule selects it. The test on lo is needed for an empty store, where lo and
    // the count less one are both -1.
    if (lo >= 0 && lo == store->m_keyCount - 1 && position == end && SpanEnd(store, lo) == end) return lo;
    return -1;
}

template <class T>
void KeyframeStore_FindKeyAndNext(const CKeyFrameStore<T>* store, float position, Keyframe<T>** key,
                                  Keyframe<T>** next) {
    bool found = false;
    const int32_t lo = PointSearch(store, position, &found);
    if (!found) return;
    *key = store->m_ppKeys[lo];
    if (lo + 1 < store->m_keyCount) *next = store->m_ppKeys[lo + 1];
}

template <class T>
bool KeyframeStore_FindKeysInRange(const CKeyFrameStore<T>* store, int32_t* start, int32_t* stop,
                                   bool includeEnds, float from, float to, float direction, float end) {
    const int32_t n = store->m_keyCount;
    if (n == 0) return false;
    const float lo = std::min(from, to), hi = std::max(from, to);
    // Moving forward, a key starting exactly at the far position is left to the next step, which
    // begins there: one at 10 is missed by 5 to 10 and met by 10 to 15. At the end of the sequence
    // it counts at once if includeEnds is set. Moving backward it always counts.
    const bool startAtHiCounts = direction > 0.0f ? (hi == end && includeEnds) : true;
    // The mirrored rule for key ends: moving backward, a key ending exactly at the low position
    // counts only at 0 with includeEnds set.
    const bool endAtLoCounts = direction > 0.0f ? true : (lo == 0.0f && includeEnds);
    const Keyframe<T>* firstKey = store->m_ppKeys[0];
    if (firstKey->m_frame > hi || (firstKey->m_frame == hi && !startAtHiCounts)) return false;
    const Keyframe<T>* lastKey = store->m_ppKeys[n - 1];
    // Ends in this search are the start plus the stored length; the stretch flag is not consulted.
    const float lastEnd = lastKey->m_frame + lastKey->m_length;
    if (lastEnd < lo || (lastEnd == lo && !endAtLoCounts)) return false;
    int32_t first = LastKeyNotAfter(store, lo, true);
    const Keyframe<T>* candidate = store->m_ppKeys[first];
    const float candidateEnd = candidate->m_frame + candidate->m_length;
    // The key starting at or before lo may already be over, and then the next one is the first
    // candidate. The index stays inside the store, since a last key that is over has already
    // returned false above.
    if (candidateEnd < lo || (candidateEnd == lo && !endAtLoCounts)) ++first;
    const int32_t last = n == 1 ? 0 : LastKeyNotAfter(store, hi, startAtHiCounts);
    // The move lies in a gap between keys. With keys at 0 and 20, each 5 long, 8 to 12 gives first
    // 1 and last 0.
    if (last < first) return false;
    if (from > to) {
        *start = last;
        *stop = first;
    } else {
        *start = first;
        *stop = last;
    }
    return true;
}

template <class T>
bool CKeyFrameStore<T>::GetKeysInRange(int32_t mode, int32_t* start, int32_t* stop, bool includeEnds,
                                       bool wrapped, float stepInverse, float length, float from, float to,
                                       float direction) {
    // The range search writes its outputs only on success, so a span that is skipped or finds
    // nothing keeps these -1 values.
    start[0] = start[1] = stop[0] = stop[1] = -1;
    bool found0 = false, found1 = false;
    auto span = [&](int32_t i, float a, float b, float d, float e, bool ends) {
        return KeyframeStore_FindKeysInRange(this, &start[i], &stop[i], ends, a, b, d, e);
    };
    switch (mode) {
    case 0:
        found0 = span(0, from, to, direction, length, includeEnds);
        break;
    case 1:
        // A forward step that ends below its start has passed the end: with length 60, 55 to 5
        // becomes 55 to 60 and then 0 to 5. The backward branch mirrors this, so 5 to 55 becomes 5
        // to 0 and then 60 to 55.
        if (direction > 0.0f && (from > to || wrapped)) {
            // A head already standing on the end has no distance left to cover there, and with
            // includeEnds set the step that arrived has already counted keys starting at the end.
            if (!(from == length && includeEnds))
                found0 = span(0, from, length, direction, length, includeEnds);
            found1 = span(1, 0.0f, to, direction, length, includeEnds);
        } else if (direction <= 0.0f && (to > from || wrapped)) {
            if (!(from == 0.0f && includeEnds)) found0 = span(0, from, 0.0f, direction, length, includeEnds);
            found1 = span(1, length, to, direction, length, includeEnds);
        } else {
            found0 = span(0, from, to, direction, length, includeEnds);
        }
        break;
    case 2: {
        // A stepInverse of 60 gives 0.0165, just under one sixtieth. Zero or a negative value
        // gives 0, which avoids the division and leaves the distance test nothing to add to the
        // from > to test.
        const float t = stepInverse > 0.0f ? float((1.0f / stepInverse) * 0.99f) : 0.0f;
        // The direction is the one after the step, so moving less than t along it also counts as a
        // turn. Forward from 10 to 3 is walked as 10 to 0 and then 0 to 3.
        if (direction > 0.0f && (from > to || wrapped || to - from < t)) {
            if (!(from <= 0.0f && includeEnds)) found0 = span(0, from, 0.0f, -direction, -1.0f, false);
            found1 = span(1, 0.0f, to, direction, length, includeEnds);
        } else if (direction <= 0.0f && (to > from || wrapped || from - to < t)) {
            // The first leg runs against the current direction with the end rule off, so a key at
            // the turning point counts once. With length 60, going 55 to 60 and back to 58, a key
            // starting at 60 is skipped by the first leg and taken by the second.
            if (!(from >= length && includeEnds)) found0 = span(0, from, length, -direction, -1.0f, false);
            found1 = span(1, length, to, direction, length, includeEnds);
        } else {
            // Without a turn the end rule is off too: a key starting exactly where the head lands
            // at the end is left to the step that leaves from there.
            found0 = span(0, from, to, direction, -1.0f, false);
        }
        break;
    }
    default:
        return false;
    }
    return found1 || found0;
}

// The header declares these classes as extern templates and their longer bodies exist only here,
// so each key type must be instantiated in this place or its users fail to link.
#define SEQUENCE_DEFINE_KEY_TYPE(K)                                                                          \
    template class Keyframe<K*>;                                                                             \
    template class CKeyFrameStore<K*>;                                                                       \
    template bool KeyframeStore_AddKeyframe<K*>(CKeyFrameStore<K*>*, bool, bool, KeyChannelMap<K*>*, float,  \
                                                float);                                                      \
    template int32_t KeyframeStore_FindKeyAt<K*>(const CKeyFrameStore<K*>*, float, float);                   \
    template void KeyframeStore_FindKeyAndNext<K*>(const CKeyFrameStore<K*>*, float, Keyframe<K*>**,         \
                                                   Keyframe<K*>**);                                          \
    template bool KeyframeStore_FindKeysInRange<K*>(const CKeyFrameStore<K*>*, int32_t*, int32_t*, bool,     \
                                                    float, float, float, float);
SEQUENCE_KEY_TYPES(SEQUENCE_DEFINE_KEY_TYPE)
#undef SEQUENCE_DEFINE_KEY_TYPE

namespace {

// Returning the base pointer gives every instantiation the same signature, which lets one table
// hold them all.
template <class K> CKeyframeBase* NewKeyframe() {
    return new Keyframe<K*>();
}
template <class K> CTrackKeyBase* NewKeyData() {
    return new K();
}

// Ties a type number to its two constructors, so that a keyframe and its key data always agree in
// class. CAudioEffectTrackKey is instantiated above but has no row, so it cannot be made by
// number.
struct KeyTypeRow {
    int32_t type;
    CKeyframeBase* (*keyframe)();
    CTrackKeyBase* (*data)();
};

// Every key type there is, with its keyframe class and its key data class.
constexpr KeyTypeRow kKeyTypes[] = {
    {KEY_GRAPHIC, NewKeyframe<CGraphicTrackKey>, NewKeyData<CGraphicTrackKey>},
    {KEY_AUDIO, NewKeyframe<CAudioTrackKey>, NewKeyData<CAudioTrackKey>},
    {KEY_REAL, NewKeyframe<CRealTrackKey>, NewKeyData<CRealTrackKey>},
    {KEY_COLOUR, NewKeyframe<CColorTrackKey>, NewKeyData<CColorTrackKey>},
    {KEY_BOOL, NewKeyframe<CBoolTrackKey>, NewKeyData<CBoolTrackKey>},
    {KEY_STRING, NewKeyframe<CStringTrackKey>, NewKeyData<CStringTrackKey>},
    {KEY_SEQUENCE, NewKeyframe<CSequenceTrackKey>, NewKeyData<CSequenceTrackKey>},
    {KEY_SPRITE_FRAMES, NewKeyframe<CSpriteFramesTrackKey>, NewKeyData<CSpriteFramesTrackKey>},
    {KEY_INSTANCE, NewKeyframe<CInstanceTrackKey>, NewKeyData<CInstanceTrackKey>},
    {KEY_MESSAGE_EVENT, NewKeyframe<CMessageEventKey>, NewKeyData<CMessageEventKey>},
    {KEY_MOMENT, NewKeyframe<CMomentEventKey>, NewKeyData<CMomentEventKey>},
    {KEY_TEXT, NewKeyframe<CTextTrackKey>, NewKeyData<CTextTrackKey>},
    {KEY_PARTICLE, NewKeyframe<CParticleTrackKey>, NewKeyData<CParticleTrackKey>},
};

const KeyTypeRow* FindKeyType(int32_t type) {
    for (const KeyTypeRow& row : kKeyTypes)
        if (row.type == type) return &row;
    return nullptr;
}

} // namespace

CKeyframeBase* Keyframe_Create(int32_t type) {
    // The new keyframe belongs to no store yet; a number without a row, such as 9, gives null,
    // which callers must expect.
    const KeyTypeRow* row = FindKeyType(type);
    return row != nullptr ? row->keyframe() : nullptr;
}

CTrackKeyBase* TrackKey_Create(int32_t type) {
    const KeyTypeRow* row = FindKeyType(type);
    return row != nullptr ? row->data() : nullptr;
}
