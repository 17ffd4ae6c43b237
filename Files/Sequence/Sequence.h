// Sequences as sprites use them: a sprite whose frames come from a sequence plays that sequence's
// head along its length under the sequence's playback mode, and the sequence's sprite-frames track
// says which image shows at each head position.
//
// The sequence is the collector object that scripts see as a "Sequence" struct; of its tracks only the
// sprite-frames track that the instances' animation step reads is here so far, whose keys each carry
// one image index. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Sequence/Sequence_Object.h"
#include "Platform/Hash.h"

struct GameDataReader;

constexpr int32_t SEQUENCE_TRACK_SPRITE_FRAMES = 13;

constexpr int32_t SEQUENCE_PLAYBACK_ONE_SHOT = 0;
constexpr int32_t SEQUENCE_PLAYBACK_LOOP = 1;
constexpr int32_t SEQUENCE_PLAYBACK_PING_PONG = 2;

// Playback speed types (of sequences and sprites alike).
constexpr int32_t PLAYBACK_SPEED_PER_SECOND = 0;
constexpr int32_t PLAYBACK_SPEED_PER_GAME_FRAME = 1;

// A key of a sprite-frames track: it spans [frame, frame + length), or, stretched, up to the next
// key's frame (the last stretched key has no end).
struct SequenceSpriteKey {
    float frame;
    float length;
    bool stretch;
    float imageIndex;
};

class CSequenceTrack {
public:
    explicit CSequenceTrack(int32_t type) : m_type(type) {}
    virtual ~CSequenceTrack() = default;
    CSequenceTrack(const CSequenceTrack&) = delete;
    CSequenceTrack& operator=(const CSequenceTrack&) = delete;

    int32_t m_type;
    CSequenceTrack* m_pNext = nullptr; // the sequence's track list
};

class CSequenceSpriteFramesTrack : public CSequenceTrack {
public:
    CSequenceSpriteFramesTrack() : CSequenceTrack(SEQUENCE_TRACK_SPRITE_FRAMES) {}

    // The image index at head position x: between two keys it runs from the first key's index to the
    // second's; on the last key it runs from its index to its index + 1 across the key; -1 where no
    // key is.
    float EvaluateFrame(float x) const;
    int32_t GetKeyframeCount() const { return int32_t(m_keys.size()); }

    std::vector<SequenceSpriteKey> m_keys; // in frame order
};

class CMessageEventKey;
class CMomentEventKey;
template <class T> class CKeyFrameStore;

// The sequence asset: a collector object and a "Sequence" struct whose eight event members
// ("event_create" ... "event_broadcast_message") start as -1. Table sequences are collector roots
// while in the table; a sprite's own sequence is kept alive by its sprite. It marks its message and
// moment stores; its sprite-frames track is its own plain record, deleted with it.
class CSequence : public CSequenceBaseClass {
public:
    CSequence();
    // Frees the track records and the bindings; the stores are the collector's, except while the
    // collector is off, when they go with the sequence.
    ~CSequence() override;
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;

    int32_t m_index = -1;    // slot in the sequence table, -1 outside it
    char* m_pName = nullptr; // owned, may be null
    int32_t m_playbackMode = SEQUENCE_PLAYBACK_ONE_SHOT;
    float m_playbackSpeed = 30.0f;
    int32_t m_playbackSpeedType = PLAYBACK_SPEED_PER_SECOND;
    float m_length = 0.0f;  // in sequence frames
    float m_xOrigin = 0.0f; // the point of the sequence's canvas placed on its position
    float m_yOrigin = 0.0f;
    float m_volume = 1.0f;
    float m_width = 0.0f; // the two words at record offsets 32 and 36, the sequence's size
    float m_height = 0.0f;
    bool m_createdInIDE = false;
    CKeyFrameStore<CMessageEventKey*>* m_pMessageStore; // the collector's, marked here
    CKeyFrameStore<CMomentEventKey*>* m_pMomentStore;
    CSequenceTrack* m_pFirstTrack = nullptr; // owned
    CSequenceTrack* m_pLastTrack = nullptr;
    int32_t m_eventBindingCount = 0;
    IdHashMap<int32_t>* m_pEventBindings; // event id -> function id; owned
};

// Reads the head of a sequence record at offset `record` of the image: the playback speed (f32 at 8),
// its type (i32 at 12) and the origin (two i32 at 20 and 24, held as floats). The rest of the record
// (name, messages, tracks, bindings, moments) is not read yet. False, the sequence untouched, when
// the head does not lie inside the image; a null sequence reads nothing and gives false.
bool Sequence_ReadRecord(CSequence* sequence, uint64_t record, const GameDataReader& reader);

// The sequence's first track when it is a sprite-frames track, else null (also for null).
const CSequenceSpriteFramesTrack* Sequence_GetSpriteFramesTrack(const CSequence* sequence);

// Brings a head position back into the sequence under its playback mode. One shot: the head stops
// at 0 or at the length, finishing when it moves on past it (direction's sign). Loop: the head wraps
// into [0, length). Ping-pong: the head bounces between the ends and the direction becomes -1 or +1.
// `finished` is cleared first; `wrapped` is only ever set, by a finish or a wrap. A null sequence,
// an unknown mode or a sequence without length changes nothing.
void Sequence_WrapHeadPosition(const CSequence* sequence, float* head, float* direction, bool* finished,
                               bool* wrapped);
