/*
 * Makes a sequence track from a script's type number and returns it as a struct, leaving -1 as the
 * result when the argument count or the type is refused.
 */
#include "Files/Function/Function_SequenceBuilders.h"

#include "Files/Code/Conversions.h"
#include "Files/Code/Error.h"
#include "Files/Sequence/Sequence_Tracks.h"

void F_SequenceTrackNew(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (argc != 1) {
        QxError("sequencetrack_new() - requires a type parameter");
        return;
    }
    CSequenceBaseTrack* track = SequenceTrack_Create(RValue_ToInt32(&args[0]));
    if (track == nullptr) {
        QxError("Unsupported track type");
        return;
    }
    SequenceProperty_SetObject(result, track);
}
