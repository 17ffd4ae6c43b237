// The animation step of an instance: once per step its image index moves on by its image speed (in
// the sprite's playback units), wrapping round the sprite's frames with an Animation End event; a
// sprite whose frames come from a sequence moves the instance's head along that sequence instead.
// Main thread only.
#pragma once

#include <cstdint>

class CInstance;

// One animation step. Without a sprite image_index grows by image_speed and, as the image count is 0,
// every step counts as a wrap while image_index is at least 0. A plain sprite advances by image_speed
// x its playback speed (speed type 1: per game frame; else per second, divided by the game speed).
// Then at most one wrap: image_index at or past the frame count drops by it, below 0 rises by it,
// the wrapped frames count it, and the instance gets Animation End. A script exception from the
// event travels on to the caller.
void Instance_AdvanceAnimation(CInstance* instance);

// Moves the head of the instance's sequence-driven sprite to t, wrapped under the sequence's playback
// mode; with a sprite-frames track image_index follows the head. A finished cycle (a wrap, or a one
// shot running past its end) gives Animation End. Without such a sprite only the head is stored.
void Instance_SetSequenceTime(CInstance* instance, bool fromScript, float t);

// The head position at which the instance's sequence-driven sprite shows image `index`: the index's
// fraction of the image count picks a key of the sprite-frames track and a point inside it. The index
// comes back unchanged when there is no such sprite, track or key, when the image count is below 1
// (no fraction of it to take) or when the index is not finite.
float Instance_ImageIndexToSequenceTime(CInstance* instance, float index);

// The head position of the sprite's sequence at which it shows image `frame`: the frame wrapped into
// the sprite-frames track's keys picks a key, its fraction a point inside it. False when the sprite has
// no sequence, no sprite-frames track or no key (the runtime's InstanceCalls::sequenceFrameHead).
bool Animation_SequenceFrameHead(int32_t spriteIndex, float frame, float* head);
