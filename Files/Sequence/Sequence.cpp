#include "Files/Sequence/Sequence.h"

#include <cmath>

#include "Files/Base/Matrix.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/GameDataReader.h"
#include "Files/Instance/GC.h"
#include "Files/Sequence/Sequence_Keyframes.h"

namespace {

QxObjectBase* s_sequencePrototype = nullptr;

const char* const kEventMembers[] = {
    "event_create",     "event_destroy",  "event_clean_up",     "event_step",
    "event_step_begin", "event_step_end", "event_async_system", "event_broadcast_message",
};

// While the collector is off nothing else would free a store: it goes with its owner, with its
// keyframes and their key data.
template <class T> void DeleteUnmanagedStore(CKeyFrameStore<T>* store) {
    for (int32_t i = 0; i < store->m_keyCount; ++i) {
        Keyframe<T>* key = store->m_ppKeys[i];
        key->m_pChannelMap->ForEach([](typename KeyChannelMap<T>::Entry& e) { delete e.value; });
        delete key;
    }
    delete store;
}

} // namespace

CSequence::CSequence()
    : m_pMessageStore(new CKeyFrameStore<CMessageEventKey*>()),
      m_pMomentStore(new CKeyFrameStore<CMomentEventKey*>()), m_pEventBindings(new IdHashMap<int32_t>()) {
    m_objectKind = OBJECT_KIND_SEQUENCE;
    QxStruct_RegisterClassCell(&s_sequencePrototype);
    QxStruct_InitWithPrototype(this, &s_sequencePrototype, "Sequence", "SequencePrototype", nullptr, 0);
    for (const char* name : kEventMembers)
        AddReal(name, -1.0, RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
    GC_WriteBarrier(this, m_pMessageStore);
    GC_WriteBarrier(this, m_pMomentStore);
}

CSequence::~CSequence() {
    for (CSequenceTrack* track = m_pFirstTrack; track != nullptr;) {
        CSequenceTrack* next = track->m_pNext;
        delete track;
        track = next;
    }
    delete m_pEventBindings;
    QxFree(m_pName);
    if (!g_GCActive) {
        DeleteUnmanagedStore(m_pMessageStore);
        DeleteUnmanagedStore(m_pMomentStore);
    }
}

bool CSequence::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    if (!QxObjectBase::Mark(liveBitmap, bitmapBits, root)) return false;
    GC_MarkObject(m_pMessageStore, false);
    GC_MarkObject(m_pMomentStore, false);
    return true;
}

float CSequenceSpriteFramesTrack::EvaluateFrame(float x) const {
    const int32_t count = GetKeyframeCount();
    int32_t found = -1;
    for (int32_t i = 0; i < count; ++i) {
        const SequenceSpriteKey& key = m_keys[size_t(i)];
        if (x < key.frame) break;
        const bool holds =
            key.stretch ? (i + 1 == count || x < m_keys[size_t(i) + 1].frame) : x < key.frame + key.length;
        if (holds) {
            found = i;
            break;
        }
    }
    if (found < 0) return -1.0f;
    const SequenceSpriteKey& key = m_keys[size_t(found)];
    if (found + 1 < count) {
        const SequenceSpriteKey& next = m_keys[size_t(found) + 1];
        if (next.frame == key.frame) return next.imageIndex;
        return key.imageIndex +
               (next.imageIndex - key.imageIndex) * (x - key.frame) / (next.frame - key.frame);
    }
    float end = key.frame + key.length;
    if (end == key.frame) end += 1.0f;
    return key.imageIndex + (x - key.frame) / (end - key.frame);
}

const CSequenceSpriteFramesTrack* Sequence_GetSpriteFramesTrack(const CSequence* sequence) {
    if (sequence == nullptr || sequence->m_pFirstTrack == nullptr) return nullptr;
    if (sequence->m_pFirstTrack->m_type != SEQUENCE_TRACK_SPRITE_FRAMES) return nullptr;
    return static_cast<const CSequenceSpriteFramesTrack*>(sequence->m_pFirstTrack);
}

void Sequence_WrapHeadPosition(const CSequence* sequence, float* head, float* direction, bool* finished,
                               bool* wrapped) {
    *finished = false;
    if (sequence == nullptr) return;
    const float length = sequence->m_length;
    // Without a length there is nothing to wrap into (and a division by it would make NaN).
    if (!(length > 0.0f) || !std::isfinite(length) || !std::isfinite(*head)) return;
    switch (sequence->m_playbackMode) {
    case SEQUENCE_PLAYBACK_ONE_SHOT:
        if (*head <= 0.0f) {
            *head = 0.0f;
            if (*direction < 0.0f) *finished = *wrapped = true;
        } else if (*head >= length) {
            *head = length;
            if (*direction > 0.0f) *finished = *wrapped = true;
        }
        break;
    case SEQUENCE_PLAYBACK_LOOP:
        if (*head < 0.0f || *head >= length) {
            *head = FloatWrapPositive(*head, length);
            *wrapped = true;
        }
        break;
    case SEQUENCE_PLAYBACK_PING_PONG:
        if (*head < 0.0f || *head >= length) {
            const float h = std::fabs(*head);
            const bool odd = std::fmod(std::trunc(double(h) / length), 2.0) != 0.0;
            const float within = FloatWrapPositive(h, length);
            *head = odd ? length - within : within;
            *direction = odd ? -1.0f : 1.0f;
            *wrapped = true;
        }
        break;
    default:
        break;
    }
}

bool Sequence_ReadRecord(CSequence* sequence, uint64_t record, const GameDataReader& reader) {
    if (sequence == nullptr || !reader.Contains(record, 28)) return false;
    float speed = 0.0f;
    int32_t speedType = 0, xOrigin = 0, yOrigin = 0;
    reader.F32(record + 8, &speed);
    reader.I32(record + 12, &speedType);
    reader.I32(record + 20, &xOrigin);
    reader.I32(record + 24, &yOrigin);
    sequence->m_playbackSpeed = speed;
    sequence->m_playbackSpeedType = speedType;
    sequence->m_xOrigin = float(xOrigin);
    sequence->m_yOrigin = float(yOrigin);
    return true;
}
