/*
 * Builds the sequence object, ties its key stores and tracks to the collector, and moves a
 * playback head within the sequence's length. The constructor creates both stores, so marking and
 * destruction use them without a null check, while the track list may be empty. Tracks are linked
 * through their own pointers, and the sprite-frames lookup walks that list. The head function
 * keeps no state: position, direction and flags belong to the caller.
 */
#include "Files/Sequence/Sequence.h"

#include <cmath>

#include "Files/Base/Matrix.h"
#include "Files/Sequence/Sequence_Keyframes.h"
#include "Files/Sequence/Sequence_Properties.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/GC.h"

namespace {

QxObjectBase* s_sequencePrototype = nullptr;

// Names of the struct members that the constructor adds with AddReal, next to the properties from
// the row table.
const char* const kEventMembers[] = {
    "event_create",     "event_destroy",  "event_clean_up",     "event_step",
    "event_step_begin", "event_step_end", "event_async_system", "event_broadcast_message",
};

} // namespace

CSequence::CSequence()
    : m_pMessageStore(new CKeyFrameStore<CMessageEventKey*>()),
      m_pMomentStore(new CKeyFrameStore<CMomentEventKey*>()), m_pEventBindings(new IdHashMap<int32_t>()) {
    m_objectKind = OBJECT_KIND_SEQUENCE;
    QxStruct_RegisterClassCell(&s_sequencePrototype);
    int32_t rowCount = 0;
    const QxStructPropertyRow* rows = SequenceProperties_SequenceRows(&rowCount);
    QxStruct_InitWithPrototype(this, &s_sequencePrototype, "Sequence", "SequencePrototype", rows, rowCount);
    for (const char* name : kEventMembers)
        AddReal(name, -1.0, RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
    // The stores are collector objects of their own, so each reference from this sequence is
    // reported to the collector.
    GC_WriteBarrier(this, m_pMessageStore);
    GC_WriteBarrier(this, m_pMomentStore);
}

CSequence::~CSequence() {
    delete m_pEventBindings;
    QxFree(m_pName);
    // With the collector running, the stores and tracks are its to free, and deleting them here
    // would free them twice. With it off, nobody else would release them.
    if (!g_GCActive) {
        m_pMessageStore->DeleteUnmanaged();
        m_pMomentStore->DeleteUnmanaged();
        SequenceTrack_DeleteUnmanagedList(m_pFirstTrack);
    }
}

bool CSequence::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    if (!QxObjectBase::Mark(liveBitmap, bitmapBits, root)) return false;
    GC_MarkObject(m_pMessageStore, false);
    GC_MarkObject(m_pMomentStore, false);
    // The first track marks its siblings.
    if (m_pFirstTrack != nullptr) GC_MarkObject(m_pFirstTrack, false);
    return true;
}

// Inserting at the front reverses the order: adding A, B, then C lists C, B, A. The last pointer
// is set by the first insertion alone. The track must not be in a list already, since its links
// are overwritten.
void CSequence::InsertTrack(CSequenceBaseTrack* track) {
    if (track == nullptr) return;
    track->m_pPrev = nullptr;
    track->m_pNext = m_pFirstTrack;
    if (m_pFirstTrack != nullptr) m_pFirstTrack->m_pPrev = track;
    m_pFirstTrack = track;
    if (m_pLastTrack == nullptr) m_pLastTrack = track;
    GC_WriteBarrier(this, track);
}

// Looks at top-level siblings without descending into child tracks. The type tag is what makes the
// downcast valid.
const CSequenceSpriteFramesTrack* Sequence_GetSpriteFramesTrack(const CSequence* sequence) {
    if (sequence == nullptr) return nullptr;
    for (const CSequenceBaseTrack* track = sequence->m_pFirstTrack; track != nullptr; track = track->m_pNext)
        if (track->m_type == TRACK_SPRITE_FRAMES)
            return static_cast<const CSequenceSpriteFramesTrack*>(track);
    return nullptr;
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
        // Direction decides the finish: a head resting at 0 while playing forwards has not
        // finished, so a sequence can start there.
        if (*head <= 0.0f) {
            *head = 0.0f;
            if (*direction < 0.0f) *finished = *wrapped = true;
        } else if (*head >= length) {
            *head = length;
            if (*direction > 0.0f) *finished = *wrapped = true;
        }
        break;
    case SEQUENCE_PLAYBACK_LOOP:
        // The length itself counts as outside: for length 10, a head of 10 becomes 0, 12 becomes 2
        // and -3 becomes 7.
        if (*head < 0.0f || *head >= length) {
            *head = FloatWrapPositive(*head, length);
            *wrapped = true;
        }
        break;
    case SEQUENCE_PLAYBACK_PING_PONG:
        if (*head < 0.0f || *head >= length) {
            // Counts the whole lengths travelled; an odd count means the head is on its way back.
            // For length 10, 12 gives one length and 2 over, so the head is 8 moving backwards; 25
            // gives 5 forwards, and -3 reflects to 3 forwards.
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
