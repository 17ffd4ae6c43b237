#include "Files/Sequence/Sequence_Parameters.h"

#include <algorithm>
#include <cstring>

#include "Files/Runner/FixedTables.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Files/Sound/AudioStructs.h"

namespace {

bool IsParameterSubTrackType(int32_t type) {
    return type == TRACK_REAL || type == TRACK_COLOUR || type == TRACK_BOOL || type == TRACK_STRING ||
           type == TRACK_AUDIO_EFFECT;
}

// The track at the end of q's link chain when it is one that evaluates (real, colour, audio effect).
CSequenceParameterTrack* EvaluatingTrack(CSequenceBaseTrack* q) {
    CSequenceBaseTrack* end = SequenceTrack_GetLinkEnd(q);
    if (end == nullptr) return nullptr;
    const int32_t type = end->m_type;
    if (type != TRACK_REAL && type != TRACK_COLOUR && type != TRACK_AUDIO_EFFECT) return nullptr;
    return static_cast<CSequenceParameterTrack*>(end);
}

// Evaluates a channel of q's key track into a 4-byte field of the node. A colour track delivers one
// packed colour and the others a float; the field takes the delivered bits as they are, whatever its
// own type, so a colour track driving a rotation stores the colour's bits. False, the field as it was,
// when nothing evaluates.
template <class Field>
bool EvaluateField(CSequenceBaseTrack* q, int32_t channel, Field* field, float head, float length) {
    static_assert(sizeof(Field) == 4, "a channel fills a 4-byte field");
    CSequenceParameterTrack* keys = EvaluatingTrack(q);
    if (keys == nullptr) return false;
    if (keys->m_type == TRACK_COLOUR) {
        uint32_t colour = 0;
        std::memcpy(&colour, field, 4);
        if (!keys->Evaluate(channel, &colour, head, length)) return false;
        std::memcpy(field, &colour, 4);
    } else {
        float value = 0.0f;
        std::memcpy(&value, field, 4);
        if (!keys->Evaluate(channel, &value, head, length)) return false;
        std::memcpy(field, &value, 4);
    }
    return true;
}

// A packed colour (red in bits 0-7 up to alpha in bits 24-31) as four components red, green, blue,
// alpha.
void UnpackColour(uint32_t colour, float* rgba) {
    for (int32_t i = 0; i < 4; ++i) rgba[i] = float((colour >> (8 * i)) & 0xFFu) / 255.0f;
}

TextEffectSettings& TextEffect(TrackEvalNode* node) {
    if (node->m_pTextEffect == nullptr) node->m_pTextEffect = new TextEffectSettings();
    return *node->m_pTextEffect;
}

// A text-effect colour with its alpha taken from the colour's top byte.
void EvaluateEffectColour(CSequenceBaseTrack* q, uint32_t* colour, float* alpha, float head, float length) {
    if (EvaluateField(q, 0, colour, head, length)) *alpha = float(*colour >> 24) / 255.0f;
}

// Where the image-speed parameter has taken the sprite since the current key of the track began.
void ImageSpeedPosition(CSequenceBaseTrack* track, CSequenceBaseTrack* q, TrackEvalNode* node, float head,
                        float length) {
    node->m_speedImagePosition = -1.0f;
    IKeyframeStore* store = SequenceTrack_GetKeyframeStore(track);
    const CKeyframeBase* key = nullptr;
    if (track->m_type == TRACK_GRAPHIC) {
        if (auto* keys = dynamic_cast<CKeyFrameStore<CGraphicTrackKey*>*>(store)) {
            const int32_t i = KeyframeStore_FindKeyAt(keys, head, length);
            if (i >= 0) key = keys->m_ppKeys[i];
        }
    } else if (track->m_type == TRACK_INSTANCE) {
        if (auto* keys = dynamic_cast<CKeyFrameStore<CInstanceTrackKey*>*>(store)) {
            const int32_t i = KeyframeStore_FindKeyAt(keys, head, length);
            if (i >= 0) key = keys->m_ppKeys[i];
        }
    }
    CSequenceParameterTrack* speeds = EvaluatingTrack(q);
    if (key == nullptr || speeds == nullptr || speeds->m_type != TRACK_REAL) return;
    SequenceRealTrack_Integrate(static_cast<CSequenceRealTrack*>(speeds), 0, &node->m_speedImagePosition,
                                key->m_frame, head);
}

// The parent audio track's bus parameters, each channel into its parameter.
void ApplyBus(CSequenceBaseTrack* q, float head, float length) {
    if (q->m_pParent == nullptr || q->m_pParent->m_type != TRACK_AUDIO) return;
    AudioBusStruct* bus = static_cast<CSequenceAudioTrack*>(q->m_pParent)->EnsureBus();
    if (bus == nullptr) return;
    const int32_t count = std::min(AudioBus_GetParamTable().count, 2);
    for (int32_t i = 0; i < count; ++i) {
        float value = float(bus->GetParamArray()[i]);
        EvaluateField(q, i, &value, head, length);
        bus->SetParam(i, double(value));
    }
}

// The effect's parameters, each channel into its parameter.
void ApplyEffect(CSequenceBaseTrack* q, float head, float length) {
    auto* effectTrack = static_cast<CSequenceAudioEffectTrack*>(q);
    effectTrack->EnsureEffect();
    AudioEffectStruct* effect = effectTrack->m_pEffect;
    if (effect == nullptr) return;
    for (int32_t i = 0; i < effect->GetParamCount(); ++i) {
        float value = float(effect->GetParamArray()[i]);
        EvaluateField(q, i, &value, head, length);
        effect->SetParam(i, double(value));
    }
}

// Writes q's parameter into the node (or the audio structs); the bit it sets, 0 for none.
uint64_t ApplyOne(CSequenceBaseTrack* track, CSequenceBaseTrack* q, TrackEvalNode* node, float head,
                  float length) {
    const uint32_t n = q->m_subType;
    const int32_t type = q->m_type;
    const bool real = type == TRACK_REAL;
    const bool colour = type == TRACK_COLOUR;
    const bool anyValue = real || colour || type == TRACK_AUDIO_EFFECT;
    auto eval = [&](int32_t channel, auto* field) { EvaluateField(q, channel, field, head, length); };
    switch (n) {
    case SEQUENCE_PARAM_GAIN:
        if (!real) return 0;
        eval(0, &node->m_gain);
        break;
    case SEQUENCE_PARAM_PITCH:
        if (!real) return 0;
        eval(0, &node->m_pitch);
        break;
    case SEQUENCE_PARAM_FALLOFF:
        if (!real) return 0;
        eval(0, &node->m_falloffRef);
        eval(1, &node->m_falloffMax);
        eval(2, &node->m_falloffFactor);
        break;
    case SEQUENCE_PARAM_ROTATION:
        if (!anyValue) return 0;
        eval(0, &node->m_rotation);
        break;
    case SEQUENCE_PARAM_BLEND_ADD:
    case SEQUENCE_PARAM_BLEND_MULTIPLY: {
        if (!anyValue) return 0;
        const bool add = n == SEQUENCE_PARAM_BLEND_ADD;
        uint32_t packed = add ? 0u : 0xFFFFFFFFu;
        if (EvaluateField(q, 0, &packed, head, length))
            UnpackColour(packed, add ? node->m_colourAdd : node->m_colourMultiply);
        break;
    }
    case SEQUENCE_PARAM_POSITION:
        if (!anyValue) return 0;
        eval(0, &node->m_posx);
        eval(1, &node->m_posy);
        break;
    case SEQUENCE_PARAM_SCALE:
        if (!anyValue) return 0;
        eval(0, &node->m_scalex);
        eval(1, &node->m_scaley);
        break;
    case SEQUENCE_PARAM_ORIGIN:
        if (!anyValue) return 0;
        eval(0, &node->m_xorigin);
        eval(1, &node->m_yorigin);
        break;
    case SEQUENCE_PARAM_IMAGE_SPEED:
        if (!real) return 0;
        eval(0, &node->m_imagespeed);
        node->m_localFlags |= EVAL_LOCAL_IMAGE_SPEED;
        if (track->m_type == TRACK_GRAPHIC || track->m_type == TRACK_INSTANCE)
            ImageSpeedPosition(track, q, node, head, length);
        else
            node->m_speedImagePosition = -1.0f;
        break;
    case SEQUENCE_PARAM_IMAGE_INDEX:
        if (!real) return 0;
        eval(0, &node->m_imageindex);
        node->m_localFlags |= EVAL_LOCAL_IMAGE_INDEX;
        break;
    case SEQUENCE_PARAM_FRAME_SIZE:
        if (!real) return 0;
        eval(0, &node->m_frameSizeX);
        eval(1, &node->m_frameSizeY);
        break;
    case SEQUENCE_PARAM_CHARACTER_SPACING:
        if (!real) return 0;
        eval(0, &node->m_characterSpacing);
        break;
    case SEQUENCE_PARAM_LINE_SPACING:
        if (!real) return 0;
        eval(0, &node->m_lineSpacing);
        break;
    case SEQUENCE_PARAM_PARAGRAPH_SPACING:
        if (!real) return 0;
        eval(0, &node->m_paragraphSpacing);
        break;
    case SEQUENCE_PARAM_THICKNESS:
        if (!real) return 0;
        eval(0, &TextEffect(node).thickness);
        break;
    case SEQUENCE_PARAM_GLOW_START:
        if (!real) return 0;
        eval(0, &TextEffect(node).glowStart);
        break;
    case SEQUENCE_PARAM_GLOW_END:
        if (!real) return 0;
        eval(0, &TextEffect(node).glowEnd);
        break;
    case SEQUENCE_PARAM_OUTLINE_DIST:
        if (!real) return 0;
        eval(0, &TextEffect(node).outlineDist);
        break;
    case SEQUENCE_PARAM_SHADOW_SOFTNESS:
        if (!real) return 0;
        eval(0, &TextEffect(node).shadowSoftness);
        break;
    case SEQUENCE_PARAM_SHADOW_OFFSET:
        if (!real) return 0;
        eval(0, &TextEffect(node).shadowOffsetX);
        eval(1, &TextEffect(node).shadowOffsetY);
        break;
    case SEQUENCE_PARAM_CORE_COLOUR:
    case SEQUENCE_PARAM_GLOW_COLOUR:
    case SEQUENCE_PARAM_OUTLINE_COLOUR:
    case SEQUENCE_PARAM_SHADOW_COLOUR: {
        if (!colour) return 0;
        TextEffectSettings& fx = TextEffect(node);
        if (n == SEQUENCE_PARAM_CORE_COLOUR)
            EvaluateEffectColour(q, &fx.coreColour, &fx.coreAlpha, head, length);
        if (n == SEQUENCE_PARAM_GLOW_COLOUR)
            EvaluateEffectColour(q, &fx.glowColour, &fx.glowAlpha, head, length);
        if (n == SEQUENCE_PARAM_OUTLINE_COLOUR)
            EvaluateEffectColour(q, &fx.outlineColour, &fx.outlineAlpha, head, length);
        if (n == SEQUENCE_PARAM_SHADOW_COLOUR)
            EvaluateEffectColour(q, &fx.shadowColour, &fx.shadowAlpha, head, length);
        break;
    }
    default:
        if (type != TRACK_AUDIO_EFFECT) return 0;
        if (n == AUDIO_EFFECT_SUBTYPE_BUS) {
            ApplyBus(q, head, length);
        } else if (AudioEffectTrack_EffectType(n) >= 0) {
            ApplyEffect(q, head, length);
        }
        return 0; // the audio structs carry these; the node gets no bit
    }
    return SequenceParamBit(n);
}

} // namespace

void SequenceTrack_ApplyParameterTracks(CSequenceBaseTrack* track, TrackEvalNode* node, uint32_t inheritMask,
                                        float headPosition, float sequenceLength) {
    if (track == nullptr || node == nullptr) return;
    node->m_xorigin = 0.0f;
    node->m_yorigin = 0.0f;
    node->m_overrideFlags = 0;
    node->m_localFlags = 0;
    const uint64_t inherit = uint64_t(inheritMask) & ~SequenceParamBit(SEQUENCE_PARAM_ORIGIN);
    uint64_t held = node->m_creationMask & inherit;
    node->m_creationMask = held;
    for (CSequenceBaseTrack* q = track->m_pFirstSubTrack; q != nullptr; q = q->m_pNext) {
        if (!IsParameterSubTrackType(q->m_type) || !q->IsEnabled()) continue;
        const uint64_t bit = SequenceParamBit(q->m_subType);
        if (!q->m_recordFlag) {
            held &= ~bit;
        } else {
            if ((held & bit) != 0) continue;
            if ((node->m_overrideFlags & bit) != 0) continue; // something wrote it already: it stays
            held |= bit;
        }
        node->m_overrideFlags |= ApplyOne(track, q, node, headPosition, sequenceLength);
    }
    node->m_creationMask = held & inherit;
}

bool SequenceRealTrack_Integrate(CSequenceRealTrack* track, int32_t channel, float* destination, float from,
                                 float to) {
    if (destination == nullptr || track == nullptr || !track->IsEnabled()) return false;
    IKeyframeStore* store = track->m_pKeyframes;
    if (store == nullptr || store->GetKeyframeCount() == 0) return false;
    if (channel < 0 || channel >= track->m_channelCount || track->m_pPointCounts[channel] <= 0) return false;
    const ParameterPoint* p = track->m_ppChannelPoints[channel];
    const int32_t n = track->m_pPointCounts[channel];
    const float width = to - from;
    if (!(width > 0.0f)) {
        *destination = 0.0f;
        return true;
    }
    if (n == 1) {
        *destination = width * p[0].value;
        return true;
    }
    float area = 0.0f;
    const float before = std::min(p[0].position, to) - from;
    if (before > 0.0f) area = before * p[0].value;
    int32_t stop = n - 1;
    for (int32_t k = 1; k < n; ++k) {
        const ParameterPoint& a = p[k - 1];
        const ParameterPoint& e = p[k];
        if (!(a.position < to)) {
            stop = k - 1;
            break;
        }
        if (!(from < e.position)) continue;
        const float s = std::min(e.position, to) - std::max(a.position, from);
        if (!(s > 0.0f)) continue;
        if (track->m_interpolation == 1) {
            const float slope = (e.value - a.value) / (e.position - a.position);
            const float start = from > a.position ? a.value + (from - a.position) * slope : a.value;
            area += slope * 0.5f * s * s + start * s;
        } else {
            area += s * a.value;
        }
    }
    const ParameterPoint& last = p[stop];
    if (to > last.position) area += (to - std::max(last.position, from)) * last.value;
    *destination = area < 0.0f ? 0.0f : area;
    return true;
}
