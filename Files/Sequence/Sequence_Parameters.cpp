#include "Files/Sequence/Sequence_Parameters.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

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
bool EvaluateField(CSequenceParameterTrack* keys, int32_t channel, Field* field, float head, float length) {
    static_assert(sizeof(Field) == 4, "a channel fills a 4-byte field");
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
void EvaluateEffectColour(CSequenceParameterTrack* keys, uint32_t* colour, float* alpha, float head,
                          float length) {
    if (EvaluateField(keys, 0, colour, head, length)) *alpha = float(*colour >> 24) / 255.0f;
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
void ApplyBus(CSequenceBaseTrack* q, CSequenceParameterTrack* keys, float head, float length) {
    if (q->m_pParent == nullptr || q->m_pParent->m_type != TRACK_AUDIO) return;
    AudioBusStruct* bus = static_cast<CSequenceAudioTrack*>(q->m_pParent)->EnsureBus();
    if (bus == nullptr) return;
    const int32_t count = std::min(AudioBus_GetParamTable().count, 2);
    for (int32_t i = 0; i < count; ++i) {
        float value = float(bus->GetParamArray()[i]);
        EvaluateField(keys, i, &value, head, length);
        bus->SetParam(i, double(value));
    }
}

// The effect's parameters, each channel into its parameter.
void ApplyEffect(CSequenceBaseTrack* q, CSequenceParameterTrack* keys, float head, float length) {
    auto* effectTrack = static_cast<CSequenceAudioEffectTrack*>(q);
    effectTrack->EnsureEffect();
    AudioEffectStruct* effect = effectTrack->m_pEffect;
    if (effect == nullptr) return;
    for (int32_t i = 0; i < effect->GetParamCount(); ++i) {
        float value = float(effect->GetParamArray()[i]);
        EvaluateField(keys, i, &value, head, length);
        effect->SetParam(i, double(value));
    }
}

// The parameters that are plain floats of the node or of its text effects: the sub-type, whether any
// evaluating sub-track may drive it (else only a real one), and its fields by channel.
struct NodeFieldRow {
    uint32_t subType;
    bool anyValueTrack;
    int32_t count;
    float TrackEvalNode::*fields[3];
};
constexpr NodeFieldRow kNodeFields[] = {
    {SEQUENCE_PARAM_GAIN, false, 1, {&TrackEvalNode::m_gain}},
    {SEQUENCE_PARAM_PITCH, false, 1, {&TrackEvalNode::m_pitch}},
    {SEQUENCE_PARAM_FALLOFF,
     false,
     3,
     {&TrackEvalNode::m_falloffRef, &TrackEvalNode::m_falloffMax, &TrackEvalNode::m_falloffFactor}},
    {SEQUENCE_PARAM_ROTATION, true, 1, {&TrackEvalNode::m_rotation}},
    {SEQUENCE_PARAM_POSITION, true, 2, {&TrackEvalNode::m_posx, &TrackEvalNode::m_posy}},
    {SEQUENCE_PARAM_SCALE, true, 2, {&TrackEvalNode::m_scalex, &TrackEvalNode::m_scaley}},
    {SEQUENCE_PARAM_ORIGIN, true, 2, {&TrackEvalNode::m_xorigin, &TrackEvalNode::m_yorigin}},
    {SEQUENCE_PARAM_IMAGE_SPEED, false, 1, {&TrackEvalNode::m_imagespeed}},
    {SEQUENCE_PARAM_IMAGE_INDEX, false, 1, {&TrackEvalNode::m_imageindex}},
    {SEQUENCE_PARAM_FRAME_SIZE, false, 2, {&TrackEvalNode::m_frameSizeX, &TrackEvalNode::m_frameSizeY}},
    {SEQUENCE_PARAM_CHARACTER_SPACING, false, 1, {&TrackEvalNode::m_characterSpacing}},
    {SEQUENCE_PARAM_LINE_SPACING, false, 1, {&TrackEvalNode::m_lineSpacing}},
    {SEQUENCE_PARAM_PARAGRAPH_SPACING, false, 1, {&TrackEvalNode::m_paragraphSpacing}},
};
// The row of kNodeFields for each sub-type below 64, -1 for none: every applied sub-track looks its row
// up, and most of them drive a node field.
constexpr auto kNodeFieldIndex = [] {
    std::array<int8_t, 64> index{};
    for (int8_t& i : index) i = -1;
    for (size_t r = 0; r < std::size(kNodeFields); ++r) index[kNodeFields[r].subType] = int8_t(r);
    return index;
}();
struct TextFieldRow {
    uint32_t subType;
    int32_t count;
    float TextEffectSettings::*fields[2];
};
constexpr TextFieldRow kTextFields[] = {
    {SEQUENCE_PARAM_THICKNESS, 1, {&TextEffectSettings::thickness}},
    {SEQUENCE_PARAM_GLOW_START, 1, {&TextEffectSettings::glowStart}},
    {SEQUENCE_PARAM_GLOW_END, 1, {&TextEffectSettings::glowEnd}},
    {SEQUENCE_PARAM_OUTLINE_DIST, 1, {&TextEffectSettings::outlineDist}},
    {SEQUENCE_PARAM_SHADOW_SOFTNESS, 1, {&TextEffectSettings::shadowSoftness}},
    {SEQUENCE_PARAM_SHADOW_OFFSET,
     2,
     {&TextEffectSettings::shadowOffsetX, &TextEffectSettings::shadowOffsetY}},
};
// The text-effect colours (driven by colour sub-tracks only) with their alphas.
struct TextColourRow {
    uint32_t subType;
    uint32_t TextEffectSettings::*colour;
    float TextEffectSettings::*alpha;
};
constexpr TextColourRow kTextColours[] = {
    {SEQUENCE_PARAM_CORE_COLOUR, &TextEffectSettings::coreColour, &TextEffectSettings::coreAlpha},
    {SEQUENCE_PARAM_GLOW_COLOUR, &TextEffectSettings::glowColour, &TextEffectSettings::glowAlpha},
    {SEQUENCE_PARAM_OUTLINE_COLOUR, &TextEffectSettings::outlineColour, &TextEffectSettings::outlineAlpha},
    {SEQUENCE_PARAM_SHADOW_COLOUR, &TextEffectSettings::shadowColour, &TextEffectSettings::shadowAlpha},
};

// After a node field was written: image speed and image index mark the node's own values, and image
// speed turns into the frames the sprite advanced.
void AfterNodeField(uint32_t n, CSequenceBaseTrack* track, CSequenceBaseTrack* q, TrackEvalNode* node,
                    float head, float length) {
    if (n == SEQUENCE_PARAM_IMAGE_INDEX) node->m_localFlags |= EVAL_LOCAL_IMAGE_INDEX;
    if (n != SEQUENCE_PARAM_IMAGE_SPEED) return;
    node->m_localFlags |= EVAL_LOCAL_IMAGE_SPEED;
    if (track->m_type == TRACK_GRAPHIC || track->m_type == TRACK_INSTANCE)
        ImageSpeedPosition(track, q, node, head, length);
    else
        node->m_speedImagePosition = -1.0f;
}

// Writes q's parameter into the node (or the audio structs); the bit it sets, 0 for none.
uint64_t ApplyOne(CSequenceBaseTrack* track, CSequenceBaseTrack* q, TrackEvalNode* node, float head,
                  float length) {
    const uint32_t n = q->m_subType;
    const int32_t type = q->m_type;
    const bool real = type == TRACK_REAL;
    const bool anyValue = real || type == TRACK_COLOUR || type == TRACK_AUDIO_EFFECT;
    // The track whose keys q's values come from, found once for all its channels.
    CSequenceParameterTrack* keys = anyValue ? EvaluatingTrack(q) : nullptr;
    if (n < kNodeFieldIndex.size() && kNodeFieldIndex[n] >= 0) {
        const NodeFieldRow& row = kNodeFields[kNodeFieldIndex[n]];
        if (!(row.anyValueTrack ? anyValue : real)) return 0;
        if (keys != nullptr && keys->m_type != TRACK_COLOUR) {
            // A float channel per field: the track evaluates them together.
            float* fields[3];
            for (int32_t c = 0; c < row.count; ++c) fields[c] = &(node->*row.fields[c]);
            keys->EvaluateChannels(row.count, fields, head, length);
        } else {
            for (int32_t c = 0; c < row.count; ++c)
                EvaluateField(keys, c, &(node->*row.fields[c]), head, length);
        }
        AfterNodeField(n, track, q, node, head, length);
        return SequenceParamBit(n);
    }
    for (const TextFieldRow& row : kTextFields) {
        if (row.subType != n) continue;
        if (!real) return 0;
        for (int32_t c = 0; c < row.count; ++c)
            EvaluateField(keys, c, &(TextEffect(node).*row.fields[c]), head, length);
        return SequenceParamBit(n);
    }
    for (const TextColourRow& row : kTextColours) {
        if (row.subType != n) continue;
        if (type != TRACK_COLOUR) return 0;
        TextEffectSettings& fx = TextEffect(node);
        EvaluateEffectColour(keys, &(fx.*row.colour), &(fx.*row.alpha), head, length);
        return SequenceParamBit(n);
    }
    if (n == SEQUENCE_PARAM_BLEND_ADD || n == SEQUENCE_PARAM_BLEND_MULTIPLY) {
        if (!anyValue) return 0;
        const bool add = n == SEQUENCE_PARAM_BLEND_ADD;
        uint32_t packed = add ? 0u : 0xFFFFFFFFu;
        if (EvaluateField(keys, 0, &packed, head, length))
            UnpackColour(packed, add ? node->m_colourAdd : node->m_colourMultiply);
        return SequenceParamBit(n);
    }
    // The audio structs carry the rest; the node gets no bit.
    if (type != TRACK_AUDIO_EFFECT) return 0;
    if (n == AUDIO_EFFECT_SUBTYPE_BUS) {
        ApplyBus(q, keys, head, length);
    } else if (AudioEffectTrack_EffectType(n) >= 0) {
        ApplyEffect(q, keys, head, length);
    }
    return 0;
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
