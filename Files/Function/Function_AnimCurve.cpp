/*
 * Connects script calls to the animation curve table. The builtins that read arguments first pass
 * their count through CurveStart, then resolve argument 0 to a curve or channel pointer and hand
 * objects back through SequenceProperty_SetObject. QxError can return to its caller, so a failed
 * check is followed by a return that leaves the default result in place.
 */
#include "Files/Function/Function_AnimCurve.h"

#include <cstring>

#include "Files/Code/Code_Main.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Object.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"

namespace {

// The result's default, then the count test: false (after the message) when the count is not the
// builtin's, so that nothing past the arguments given is read.
bool CurveStart(RValue& result, double preset, int32_t argc, int32_t count, const char* countMessage) {
    RValue_SetReal(&result, preset);
    if (argc == count) return true;
    QxError("%s", countMessage);
    return false;
}

// Curve argument 0: a struct when it is a curve (null for any other struct), else the reference or
// number bounded by the table's slots (the accessor reports a wrong kind or an index outside them).
CAnimCurve* CurveArgument(const RValue* args) {
    if (RValue_Kind(&args[0]) == VALUE_OBJECT) return AnimCurve_FromValue(&args[0]);
    // The accessor yields an index and the lookup turns it into a pointer, so both branches of
    // this function can give null and callers must test for it.
    return AnimCurve_Get(
        QxGetRefBounded(args, 0, REFTYPE_ANIMCURVE, g_AnimCurveTable.m_capacity, nullptr, false, false));
}

// The first channel whose name is exactly the text; empty entries and nameless channels never match.
int32_t CurveChannelNamed(const CAnimCurve* curve, const char* name) {
    for (int32_t i = 0; i < curve->m_channelCount; ++i) {
        const CAnimCurveChannel* channel = curve->m_pChannels[i];
        // The tests run from left to right, so strcmp is reached only with a channel that has a
        // name.
        if (channel != nullptr && channel->m_pName != nullptr && std::strcmp(channel->m_pName, name) == 0)
            return i;
    }
    return -1;
}

} // namespace

void F_AnimCurveGet(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!CurveStart(result, -1.0, argc, 1, "animcurve_get() - requires a curve ID")) return;
    CAnimCurve* curve = CurveArgument(args);
    if (curve == nullptr) {
        QxError("animcurve_get() - specified curve not valid");
        return;
    }
    SequenceProperty_SetObject(result, curve);
}

void F_AnimCurveGetChannel(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!CurveStart(result, -1.0, argc, 2, "animcurve_get_channel() - wrong number of arguments")) return;
    CAnimCurve* curve = nullptr;
    // The struct case is written out here and not shared through CurveArgument, because a wrong
    // struct raises an error while a number without a curve returns quietly.
    if (RValue_Kind(&args[0]) == VALUE_OBJECT) {
        curve = AnimCurve_FromValue(&args[0]);
        if (curve == nullptr) {
            QxError(
                "animcurve_get_channel() - invalid object specified as curve object (either null or wrong "
                "type)");
            return;
        }
    } else {
        curve = AnimCurve_Get(QxGetInt32(args, 0));
        if (curve == nullptr) return;
    }
    if (RValue_Kind(&args[1]) == VALUE_STRING) {
        // An index found by name is known to be in range and to point at a channel, so this path
        // skips the checks that the numeric path needs.
        const int32_t index = CurveChannelNamed(curve, RValue_StringText(&args[1]));
        if (index >= 0) SequenceProperty_SetObject(result, curve->m_pChannels[index]);
        return;
    }
    const int32_t index = QxGetInt32(args, 1);
    // With 3 channels the indices 0 to 2 pass, while -1 and 3 raise.
    if (index < 0 || index >= curve->m_channelCount) {
        QxError("animcurve_get_channel() - specified channel index out of range");
        return;
    }
    CAnimCurveChannel* channel = curve->m_pChannels[index];
    if (channel == nullptr) {
        QxError("animcurve_get_channel() - specified channel is invalid");
        return;
    }
    SequenceProperty_SetObject(result, channel);
}

void F_AnimCurveGetChannelIndex(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!CurveStart(result, -1.0, argc, 2, "animcurve_get_channel_index() - wrong number of arguments"))
        return;
    const CAnimCurve* curve = CurveArgument(args);
    if (curve == nullptr) {
        QxError("animcurve_get_channel_index() - specified curve not valid");
        return;
    }
    if (RValue_Kind(&args[1]) != VALUE_STRING) {
        QxError("animcurve_get_channel_index() - second parameter must be a channel name");
        return;
    }
    // A name that is not found comes back as -1, the same value as the preset.
    RValue_SetReal(&result, double(CurveChannelNamed(curve, RValue_StringText(&args[1]))));
}

void F_AnimCurveChannelEvaluate(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!CurveStart(result, 0.0, argc, 2, "animcurve_channel_evaluate() - wrong number of arguments")) return;
    QxObjectBase* object = SequenceProperty_Object(&args[0]);
    // The kind tag must be tested before the static_cast below, which checks nothing itself.
    if (object == nullptr || object->m_objectKind != OBJECT_KIND_ANIMCURVE_CHANNEL) {
        QxError("animcurve_channel_evaluate() - first parameter is not valid animation curve channel");
        return;
    }
    const float position = QxGetFloat(args, 1);
    // The curve is evaluated in float and widened, since a script real is a double.
    RValue_SetReal(&result, double(static_cast<CAnimCurveChannel*>(object)->Evaluate(position)));
}

// Takes no arguments and has no count test, so extra ones are ignored.
void F_AnimCurveCreate(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, -1.0);
    CAnimCurve* curve = AnimCurve_Create();
    if (curve == nullptr) {
        QxError("animcurve_create() - could not create new curve");
        return;
    }
    SequenceProperty_SetObject(result, curve);
}

void F_AnimCurveDestroy(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!CurveStart(result, -1.0, argc, 1, "animcurve_destroy() - requires a curve ID or object")) return;
    CAnimCurve* curve = CurveArgument(args);
    if (curve == nullptr) {
        QxError("animcurve_destroy() - specified curve not valid");
        return;
    }
    // Tested before anything is changed, so a refused curve stays in the table as it was.
    if (curve->m_createdInIDE) {
        QxError("animcurve_destroy() - can't delete a curve created in the IDE");
        return;
    }
    // Success leaves the preset -1 too, so the result does not tell whether a curve was destroyed.
    AnimCurve_Destroy(curve);
}

void F_AnimCurveExists(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!CurveStart(result, -1.0, argc, 1, "animcurve_exists() - requires an animcurve ID or struct")) return;
    bool exists = false;
    switch (RValue_Kind(&args[0])) {
    case VALUE_OBJECT: {
        const CAnimCurve* curve = AnimCurve_FromValue(&args[0]);
        // A script can still hold the struct of a curve that animcurve_destroy took out of the
        // table, so being a curve is not enough and the table is asked as well.
        exists = curve != nullptr && AnimCurve_ContainsObject(curve);
        break;
    }
    case VALUE_STRING:
        break; // a name is not an id, even when it reads as a number
    default:
        // A lookup that finds nothing is the answer 0 here and not an error, unlike in the other
        // builtins that take a curve.
        exists = AnimCurve_Get(QxGetRefIndex(args, 0, REFTYPE_ANIMCURVE, true)) != nullptr;
        break;
    }
    RValue_SetReal(&result, exists ? 1.0 : 0.0);
}

void F_AnimCurveChannelNew(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    SequenceProperty_SetObject(result, new CAnimCurveChannel());
}

void F_AnimCurvePointNew(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    SequenceProperty_SetObject(result, new CCurvePoint());
}
