// Sequences as sprites use them: a sprite whose frames come from a sequence plays that sequence's
// head along its length under the sequence's playback mode, and the sequence's sprite-frames track
// says which image shows at each head position.
//
// The sequence is the collector object that scripts see as a "Sequence" struct, holding its track
// tree, its broadcast-message and moment keys and its event bindings. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Sequence/Sequence_Object.h"
#include "Files/Sprite/PlaybackSpeed.h"
#include "Platform/Hash.h"

struct GameDataReader;

constexpr int32_t SEQUENCE_PLAYBACK_ONE_SHOT = 0;
constexpr int32_t SEQUENCE_PLAYBACK_LOOP = 1;
constexpr int32_t SEQUENCE_PLAYBACK_PING_PONG = 2;

class CSequenceBaseTrack;
class CSequenceSpriteFramesTrack;
class CMessageEventKey;
class CMomentEventKey;
template <class T> class CKeyFrameStore;

// The sequence asset: a collector object and a "Sequence" struct whose eight event members
// ("event_create" ... "event_broadcast_message") start as -1. Table sequences are collector roots
// while in the table; a sprite's own sequence is kept alive by its sprite. It marks its message and
// moment stores and its tracks.
class CSequence : public CSequenceBaseClass {
public:
    CSequence();
    // Frees the name and the bindings; the stores and tracks are the collector's, except while the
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
    CSequenceBaseTrack* m_pFirstTrack = nullptr; // the collector's, marked here
    CSequenceBaseTrack* m_pLastTrack = nullptr;
    int32_t m_eventBindingCount = 0;
    IdHashMap<int32_t>* m_pEventBindings; // event id -> function id; owned

    // Puts a track in front of the track list.
    void InsertTrack(CSequenceBaseTrack* track);
};

// Fills a sequence from the sequence record at offset `record` of the image: name, playback fields,
// broadcast-message keys, the track tree, event bindings and moment keys, every text copied. False,
// with "Error on load" naming the sequence chunk set, when a part of the record, a text it names or a
// track's model name lies outside the image or is not one the format knows; what was read stays in
// the sequence. A null sequence reads nothing and gives false.
bool Sequence_ReadRecord(CSequence* sequence, uint64_t record, const GameDataReader& reader);

// The sequence's first top-level sprite-frames track, null when it has none (also for null).
const CSequenceSpriteFramesTrack* Sequence_GetSpriteFramesTrack(const CSequence* sequence);

// Brings a head position back into the sequence under its playback mode. One shot: the head stops
// at 0 or at the length, finishing when it moves on past it (direction's sign). Loop: the head wraps
// into [0, length). Ping-pong: the head bounces between the ends and the direction becomes -1 or +1.
// `finished` is cleared first; `wrapped` is only ever set, by a finish or a wrap. A null sequence,
// an unknown mode or a sequence without length changes nothing.
void Sequence_WrapHeadPosition(const CSequence* sequence, float* head, float* direction, bool* finished,
                               bool* wrapped);
