// The sequence builder builtins: scripts get the sequences of the sequence table as structs, create
// and destroy sequences, make new tracks, keyframes and keyframe data of a type number (which they
// fill and link through the structs' members), list the objects a sequence's instance tracks use, and
// make a playing sequence instance use a given instance for an object's tracks. Registered by the
// Resource family; main thread only.
//
// A sequence argument is resolved by Sequence_FromArgument (Files/Sequence/Sequence_Assets.h): a
// string by its exact name, a sequence struct, or a reference or number bounded by the table's slots.
// Every builtin tests its own argument count and sets its default result (-1) first. Each error is
// raised through QxError; when errors are suppressed the builtin returns with that default and reads
// no argument past the count it was given. The messages keep the names "sequencetrack_new",
// "sequencekeyframe_new" and "sequencekeyframedata_new" that scripts have always seen.
#pragma once

#include <cstdint>

#include "Files/Value/RValue.h"

class CInstance;

// sequence_create(): a new empty sequence of the table as a struct; -1 and "sequence_create() - could
// not create new sequence" when none can be made.
void F_SequenceCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// sequence_destroy(sequence): -1; takes the sequence out of the table (the collector frees it once
// nothing holds it). "sequence_destroy() - requires a sequence ID or object" for another count, "... -
// specified sequence not valid" for none, "... - can't delete a sequence created in the IDE" for a
// sequence of the game data, which stays.
void F_SequenceDestroy(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// sequence_get(sequence): the sequence's struct; "sequence_get() - requires a sequence ID" for another
// count, "sequence_get() - specified sequence not valid" for none.
void F_SequenceGet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// sequence_exists(value): 1 or 0. A struct exists while it is a sequence of the table; a reference or
// number while its slot holds a sequence; a string (names are not looked up) or a reference of another
// kind never. "sequence_exists() - requires a sequence ID or struct" for another count.
void F_SequenceExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// sequence_track_new(type): a new track of that type number as its struct; "Unsupported track type"
// for a number that names no track (0, 12, 15, 16, ...), "sequencetrack_new() - requires a type
// parameter" for another count.
void F_SequenceTrackNew(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// sequence_keyframe_new(type), sequence_keyframedata_new(type): a new keyframe ("SequenceKeyframe") or
// key data object (its class's struct) of that key type; "Unsupported keyframe type" for a number
// that names no key (0, 8 to 12, 19, ...), "sequencekeyframe_new() - requires a type parameter" or
// "sequencekeyframedata_new() - requires a type parameter" for another count.
void F_SequenceKeyframeNew(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SequenceKeyframeDataNew(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// sequence_get_objects(sequence): an array of object references, one per object the sequence's
// instance tracks use (nested sequences included), each once; an empty array when there are none; -1
// without a message for no sequence; "sequence_get_objects() - wrong number of arguments".
void F_SequenceGetObjects(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// sequence_instance_override_object(instance, object, id): -1; the instance's keys of that object
// (the object bounded by the object table) get the instance id in place of the instances they made,
// which are destroyed (SequenceInstance_BuildTrackInstances). "sequence_instance_override_object() -
// specified sequence instance is not valid" for anything but a sequence instance struct, "... - wrong
// number of arguments" for another count; an instance whose sequence is gone, or an object the
// accessor refused, changes nothing.
void F_SequenceInstanceOverrideObject(RValue& result, CInstance* self, CInstance* other, int32_t argc,
                                      RValue* args);
