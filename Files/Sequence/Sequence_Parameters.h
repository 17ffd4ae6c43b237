// Parameter sub-tracks applied to evaluation nodes: each time the track walk evaluates a track, the
// real, colour, bool, string and audio-effect tracks under it write what they come to at the head into
// the track's node (position, rotation, colours, audio values, text layout and effects), or into the
// live bus and effect structs of an audio track. A sub-track with recordFlag writes its parameter once
// and then holds it (the node's creationMask) until a sub-track without the flag drives the same
// parameter. Also the area under a real track's channel, which the image-speed parameter turns into
// the frames a sprite has advanced. Main thread only; nothing here raises a script error.
#pragma once

#include <cstdint>

class CSequenceBaseTrack;
class CSequenceRealTrack;
class TrackEvalNode;

// overrideFlags and creationMask bits by parameter sub-type.
constexpr uint32_t SEQUENCE_PARAM_GAIN = 5;
constexpr uint32_t SEQUENCE_PARAM_PITCH = 6;
constexpr uint32_t SEQUENCE_PARAM_FALLOFF = 7;
constexpr uint32_t SEQUENCE_PARAM_ROTATION = 8;
constexpr uint32_t SEQUENCE_PARAM_BLEND_ADD = 9;
constexpr uint32_t SEQUENCE_PARAM_BLEND_MULTIPLY = 10;
constexpr uint32_t SEQUENCE_PARAM_POSITION = 14;
constexpr uint32_t SEQUENCE_PARAM_SCALE = 15;
constexpr uint32_t SEQUENCE_PARAM_ORIGIN = 16;
constexpr uint32_t SEQUENCE_PARAM_IMAGE_SPEED = 17;
constexpr uint32_t SEQUENCE_PARAM_IMAGE_INDEX = 18;
constexpr uint32_t SEQUENCE_PARAM_FRAME_SIZE = 20;
constexpr uint32_t SEQUENCE_PARAM_CHARACTER_SPACING = 21;
constexpr uint32_t SEQUENCE_PARAM_LINE_SPACING = 22;
constexpr uint32_t SEQUENCE_PARAM_PARAGRAPH_SPACING = 23;
constexpr uint32_t SEQUENCE_PARAM_THICKNESS = 24;
constexpr uint32_t SEQUENCE_PARAM_CORE_COLOUR = 25;
constexpr uint32_t SEQUENCE_PARAM_GLOW_START = 26;
constexpr uint32_t SEQUENCE_PARAM_GLOW_END = 27;
constexpr uint32_t SEQUENCE_PARAM_GLOW_COLOUR = 28;
constexpr uint32_t SEQUENCE_PARAM_OUTLINE_DIST = 29;
constexpr uint32_t SEQUENCE_PARAM_OUTLINE_COLOUR = 30;
constexpr uint32_t SEQUENCE_PARAM_SHADOW_SOFTNESS = 31;
constexpr uint32_t SEQUENCE_PARAM_SHADOW_OFFSET = 32;
constexpr uint32_t SEQUENCE_PARAM_SHADOW_COLOUR = 33;

constexpr uint64_t SequenceParamBit(uint32_t subType) {
    return uint64_t(1) << (subType % 64);
}

// Applies the track's parameter sub-tracks to its node at the head. The node's origins,
// overrideFlags and localFlags start again from 0; the held parameters are those of creationMask that
// the inherit mask lets through (the caller passes the low 32 bits of the parent node's NOT
// overrideFlags OR creationMask, all ones without a parent node); the origin is never held. Within one
// application a sub-track without recordFlag always writes (the later one wins), one with it only
// while nothing has written the parameter yet. A disabled or wrongly typed sub-track, or a channel
// that evaluates to nothing, leaves the field as it was; the parameter's bit is set all the same
// unless the sub-track was passed over.
void SequenceTrack_ApplyParameterTracks(CSequenceBaseTrack* track, TrackEvalNode* node, uint32_t inheritMask,
                                        float headPosition, float sequenceLength);

// The integral of the channel's value over [from, to] from the points its last evaluation left (before
// the first point the first value holds, after the last the last); 0 for an empty or backward span; a
// negative area over two or more points gives 0. False, nothing written, without a destination, for a
// disabled track, one without keys, or a channel that was never built or holds no points.
bool SequenceRealTrack_Integrate(CSequenceRealTrack* track, int32_t channel, float* destination, float from,
                                 float to);
