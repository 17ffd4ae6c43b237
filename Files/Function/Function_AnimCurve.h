// The animation-curve builtins: scripts get a curve of the curve table or one of its channels as a
// struct, find a channel by name, evaluate a channel, create and destroy curves, ask whether a curve
// exists, and make free-standing channel and point structs that they fill and hand to a curve through
// its members. Registered by the Resource family; main thread only.
//
// A curve argument is a curve struct (any other struct is refused) or a curve reference or index,
// bounded by the table's slots (the accessor reports a wrong kind or an index outside the table); a
// slot without a curve counts as missing. Every builtin tests its own argument count and sets its
// default result first (-1; 0 for animcurve_channel_evaluate). Each error is raised through QxError;
// when errors are suppressed the builtin returns with that default and reads no argument past the
// count it was given.
#pragma once

#include <cstdint>

#include "Files/Value/RValue.h"

class CInstance;

// animcurve_get(curve): the curve's struct; "animcurve_get() - requires a curve ID" for another
// count, "animcurve_get() - specified curve not valid" for a struct that is no curve or no curve.
void F_AnimCurveGet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// animcurve_get_channel(curve, channel): the channel struct of the first channel whose name is the
// text exactly, or of that index. A struct that is no curve raises "animcurve_get_channel() - invalid
// object specified as curve object (either null or wrong type)"; any other first argument is read as
// a whole number without a range report, and no curve there (like no channel of that name) gives -1
// quietly. An index outside the channels raises "... - specified channel index out of range", an empty
// entry "... - specified channel is invalid". Another count: "... - wrong number of arguments".
void F_AnimCurveGetChannel(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// animcurve_get_channel_index(curve, name): the index of the first channel of exactly that name, -1
// when none. The curve as for animcurve_get ("animcurve_get_channel_index() - specified curve not
// valid"); a name that is no string raises "animcurve_get_channel_index() - second parameter must be
// a channel name"; another count "... - wrong number of arguments".
void F_AnimCurveGetChannelIndex(RValue& result, CInstance* self, CInstance* other, int32_t argc,
                                RValue* args);
// animcurve_channel_evaluate(channel, position): the channel's value at the position, 0 after
// "animcurve_channel_evaluate() - first parameter is not valid animation curve channel" (anything but
// a channel struct) or "... - wrong number of arguments".
void F_AnimCurveChannelEvaluate(RValue& result, CInstance* self, CInstance* other, int32_t argc,
                                RValue* args);
// animcurve_create(): a new empty curve of the table as a struct; -1 and "animcurve_create() - could
// not create new curve" when none can be made.
void F_AnimCurveCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// animcurve_destroy(curve): -1; takes the curve out of the table (the collector frees it once nothing
// holds it). "animcurve_destroy() - requires a curve ID or object" for another count, "... - specified
// curve not valid" for none, "... - can't delete a curve created in the IDE" for a curve of the game
// data, which stays.
void F_AnimCurveDestroy(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// animcurve_exists(value): 1 or 0. A struct exists while it is a curve of the table; a reference or
// number while its slot holds a curve; a string (names are not looked up) or a reference of another
// kind never. "animcurve_exists() - requires an animcurve ID or struct" for another count.
void F_AnimCurveExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// animcurve_channel_new(), animcurve_point_new(): a new "AnimationCurveChannel" (linear, 16
// iterations, no name, no points) or "CurvePoint" (every value 0) struct, in no curve.
void F_AnimCurveChannelNew(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AnimCurvePointNew(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
