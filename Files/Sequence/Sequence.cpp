#include "Files/Sequence/Sequence.h"

#include <cmath>

#include "Files/Base/Matrix.h"
#include "Files/Code/GameDataReader.h"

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
