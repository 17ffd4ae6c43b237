// The script properties of the sequence subsystem's structs, and the rules every accessor table of
// the subsystem shares.
//
// A property read hands its getter the index of the access (ARRAY_INDEX_NONE for a whole read), a
// write hands its setter the value and the index. Properties that are not arrays refuse an index
// ("trying to index a property which is not an array"). Array properties give a new array on every
// whole read (objects as struct references) and one item on an indexed read ("trying to access index
// %d from an array with %d elements" out of range); they refuse element writes and ignore a written
// value that is not an array. Enumerations out of range print one main-console warning and keep the
// field. Every refusal leaves the object as it was, even when earlier array items were valid.
// Main thread only, inside script execution.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

class CSequence;
class CSequenceBaseTrack;
class IKeyframeStore;

// The rows of the "Sequence" and "SequenceInstance" classes, in their fixed order.
const QxStructPropertyRow* SequenceProperties_SequenceRows(int32_t* count);
const QxStructPropertyRow* SequenceProperties_InstanceRows(int32_t* count);
// Tracks: the ten rows every track class has, then the clip-mask track's "mask" and "subject", or
// "interpolation" for the real, colour and audio-effect tracks (by track type).
const QxStructPropertyRow* SequenceProperties_TrackRows(int32_t type, int32_t* count);
// Keyframes of every key class: frame, length, stretch, disabled, channels.
const QxStructPropertyRow* SequenceProperties_KeyframeRows(int32_t* count);
// The keyframe store's own "keyframes" member.
void SequenceProperties_AddStoreMember(IKeyframeStore* store);

// Shared accessor rules.
// Whole read: a new array of the objects; indexed read: item index, or the out-of-range error.
void SequenceProperty_ReadObjects(RValue& result, const RValue* indexValue, QxObjectBase* const* items,
                                  int32_t count);
// Raises "Can't currently set an individual element of the <property> property" when an index was
// given; true then.
bool SequenceProperty_RefuseElementWrite(const RValue* indexValue, const char* property);
// The array a whole-array write carries, null (ignored silently) for any other value.
RValueArray* SequenceProperty_WrittenArray(const RValue* value);
// The text of a value as a new copy (QxFree), replacing *field and freeing the old text.
void SequenceProperty_ReplaceText(char** field, const RValue* value);
// A text value of the text (an empty string for null).
void SequenceProperty_SetText(RValue& result, const char* text);
// A key list read: the real -1 without a store; else the keys as for SequenceProperty_ReadObjects.
void SequenceProperty_ReadKeys(RValue& result, const RValue* indexValue, IKeyframeStore* store);
// Steps of a whole key-list write after the index and store checks: a non-array is ignored, an item
// that is no keyframe of the store's class raises "Invalid value found in keyframe array passed to
// keyframes property" and nothing changes; else the store holds the keys in array order.
void SequenceProperty_ReplaceKeys(IKeyframeStore* store, const RValue* value);
// The tracks of a whole "tracks" write to the list of ownerTrack's sub-tracks (ownerTrack null: the
// sequence's list); false, nothing changed, after a refusal or for a value that is no array. Tracks of
// this very list may come again in another order; a track in another list, with a parent, repeated,
// or the owner or one of its ancestors is refused.
bool SequenceProperty_TakeTracks(const RValue* value, const RValue* indexValue, CSequence* ownerSequence,
                                 CSequenceBaseTrack* ownerTrack, std::vector<CSequenceBaseTrack*>* out);
// Makes the tracks the owner's sub-tracks in the given order, the old ones let go.
void SequenceProperty_SetSubTracks(CSequenceBaseTrack* owner, const std::vector<CSequenceBaseTrack*>& tracks);
