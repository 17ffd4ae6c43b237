// SoundPlayRequest::FromStruct: the request of audio_play_sound_ext (and of any maker that describes
// a play as a script struct) read member by member.
#include "Files/Sound/Audio_Interface.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Code/Code_StructMembers.h"

namespace {

// The member's value, or null when the struct has none of that name.
const RValue* PlayMember(QxObjectBase* object, const char* name) {
    bool found = false;
    const RValue* value = Struct_GetMember(object, name, &found);
    return found ? value : nullptr;
}

void ReadFloatMember(QxObjectBase* object, const char* name, float* field) {
    if (const RValue* v = PlayMember(object, name)) *field = float(RValue_ToReal(v));
}

} // namespace

void SoundPlayRequest::FromStruct(QxObjectBase* params) {
    if (const RValue* v = PlayMember(params, "sound")) sound = RValue_ToInt32(v);
    if (const RValue* v = PlayMember(params, "priority")) priority = RValue_ToReal(v);
    if (const RValue* v = PlayMember(params, "loop")) loop = RValue_ToBool(v);
    if (const RValue* v = PlayMember(params, "gain")) gain = ClampGain(RValue_ToReal(v));
    if (const RValue* v = PlayMember(params, "offset")) offset = ClampOffset(RValue_ToReal(v));
    if (const RValue* v = PlayMember(params, "pitch")) pitch = ClampPitch(RValue_ToReal(v));

    // An emitter wins over a position: the emitter places the sound itself.
    if (const RValue* v = PlayMember(params, "emitter")) {
        kind = 2;
        emitter = RValue_ToInt32(v);
        if (Audio_EmitterExists(emitter)) listenerMask = Audio_EmitterGetListenerMask(emitter);
    } else if (const RValue* v = PlayMember(params, "position")) {
        kind = 1;
        QxObjectBase* position = RValue_Kind(v) == VALUE_OBJECT ? v->pObj : nullptr;
        if (position != nullptr) {
            ReadFloatMember(position, "x", &x);
            ReadFloatMember(position, "y", &y);
            ReadFloatMember(position, "z", &z);
            ReadFloatMember(position, "falloff_ref", &falloffRef);
            ReadFloatMember(position, "falloff_max", &falloffMax);
            ReadFloatMember(position, "falloff_fac", &falloffFactor);
        }
    }

    if (const RValue* v = PlayMember(params, "listener_mask")) listenerMask = RValue_ToInt32(v);
}
