/*
 * Lets running code start other events. The F_ functions unpack script arguments and call the
 * plain Event_ functions, so script calls and direct calls share one path. From there a call runs
 * at once, through PerformEventOnInstance or CInstance::PerformEvent, or, for the async form, is
 * queued. Inheriting depends on g_EventContext, which describes the event now running.
 */
#include "Files/Function/Function_Event.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Run/Run_Event.h"
#include "Files/Value/Error.h"

int32_t Event_UserSubtype(int32_t n) {
    // Added as unsigned because signed overflow is undefined in C++. User event 5 gives 15;
    // 2147483647 wraps to -2147483639.
    return int32_t(uint32_t(n) + uint32_t(EVENT_OTHER_USER0));
}

bool Event_Inherited(CInstance* self, CInstance* other) {
    // The object comes from the event context, not from self. Starting from self's own object
    // would find the same parent again at each level and never climb further.
    const CObject* object = Object_Get(g_EventContext.objectIndex);
    if (object == nullptr) {
        QxError_NoArgs("Attempt to dispatch event on non-instance object");
        return false;
    }
    // Inside an inherited event the current object is the code's owner, so each call climbs one level.
    return CInstance::PerformEvent(self, other, object->m_parentIndex, g_EventContext.type,
                                   g_EventContext.subtype, false);
}

bool Event_Perform(CInstance* self, CInstance* other, int32_t type, int32_t subtype) {
    return PerformEventOnInstance(self, other, type, subtype);
}

int32_t Event_PerformAsync(CInstance*, CInstance*, int32_t subtype, int32_t map) {
    // The map and the subtype change places between this function's parameters and the call.
    return CreateAsyncEventWithDSMap(map, subtype);
}

bool Event_PerformUser(CInstance* instance, CInstance* other, int32_t n) {
    return PerformEventOnInstance(instance, other, EVENT_TYPE_OTHER, Event_UserSubtype(n));
}

bool Event_PerformObject(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype) {
    return CInstance::PerformEvent(self, other, objectIndex, type, subtype, false);
}

// The dispatcher's answer is dropped and the result is not written.
void F_EventInherited(RValue&, CInstance* self, CInstance* other, int32_t, RValue*) {
    Event_Inherited(self, other);
}

void F_EventPerform(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    // False is stored first, so it is what remains if reading an argument or the event itself ends
    // the call early.
    RValue_SetBool(&result, false);
    const BuiltinArgs padded(2, argc, args);
    const RValue* a = padded.Get();
    const int32_t type = QxGetInt32(a, 0);
    const int32_t subtype = QxGetInt32(a, 1);
    RValue_SetBool(&result, Event_Perform(self, other, type, subtype));
}

// The id of the queued request is not handed to the script.
void F_EventPerformAsync(RValue&, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    const BuiltinArgs padded(2, argc, args);
    const RValue* a = padded.Get();
    const int32_t subtype = QxGetInt32(a, 0);
    const int32_t map = QxGetInt32(a, 1);
    Event_PerformAsync(self, other, subtype, map);
}

void F_EventUser(RValue&, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    const RValue* a = padded.Get();
    const int32_t n = QxGetInt32(a, 0);
    Event_PerformUser(self, other, n);
}

// The object index comes first here, ahead of type and subtype.
void F_EventPerformObject(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetBool(&result, false);
    const BuiltinArgs padded(3, argc, args);
    const RValue* a = padded.Get();
    const int32_t object = QxGetInt32(a, 0);
    const int32_t type = QxGetInt32(a, 1);
    const int32_t subtype = QxGetInt32(a, 2);
    RValue_SetBool(&result, Event_PerformObject(self, other, object, type, subtype));
}

// The counts match the number of arguments each function pads its list to; change both together.
void Function_Event_Register() {
    Function_Add("event_inherited", F_EventInherited, 0, true);
    Function_Add("event_perform", F_EventPerform, 2, true);
    Function_Add("event_perform_async", F_EventPerformAsync, 2, true);
    Function_Add("event_user", F_EventUser, 1, true);
    Function_Add("event_perform_object", F_EventPerformObject, 3, true);
}
