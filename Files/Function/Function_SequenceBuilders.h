// The builtins that make sequence parts for scripts to assemble sequences from.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

class CInstance;

// sequence_track_new(type): a new track of that type number as a struct; -1 and "Unsupported track
// type" for a number that names no track.
void F_SequenceTrackNew(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
