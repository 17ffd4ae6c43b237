// The event builtins: running object events on demand from scripts (event_inherited, event_perform,
// event_perform_async, event_user, event_perform_object), and the plain entry points with the same
// behaviour that compiled script code calls without the builtin table. Every dispatch goes through
// the one event dispatcher (Files/Run/Run_Event.h) with its target checks and nesting limit.
//
// event_perform and event_user (Event_Perform, Event_PerformUser) dispatch through
// PerformEventOnInstance: an error escaping the performed event is reported by VM_UnhandledException,
// which ends the process, and never reaches a script try around the call. event_perform_object and
// event_inherited dispatch through CInstance::PerformEvent, whose errors travel on to the caller.
// Main thread only.
#pragma once

#include <cstdint>

#include "Files/Value/RValue.h"

class CInstance;

// User event n is Other subtype n + 10, for any n (wrapping past the int32 range finds no event).
int32_t Event_UserSubtype(int32_t n);

// The running event's parent object's event of the same type and subtype on self with other: the
// current event's object must exist, else "Attempt to dispatch event on non-instance object" (as for a
// self that is not an instance). An object without a parent runs nothing. True when dispatched.
bool Event_Inherited(CInstance* self, CInstance* other);
// The event of self's own object (or its ancestors); true when the dispatcher accepted the call,
// also when no object in the chain has that event. False for a null self.
bool Event_Perform(CInstance* self, CInstance* other, int32_t type, int32_t subtype);
// Queues the Async event of that subtype with the ds_map as async_load for the next asynchronous pass;
// the map is destroyed after it. Self and other are not used. Returns the queued request's id.
int32_t Event_PerformAsync(CInstance* self, CInstance* other, int32_t subtype, int32_t map);
// User event n of the instance's own object on that instance.
bool Event_PerformUser(CInstance* instance, CInstance* other, int32_t n);
// The named object's event code (not self's own object's) run on self, unforced. False for a null
// self.
bool Event_PerformObject(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype);

void F_EventInherited(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_EventPerform(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_EventPerformAsync(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_EventUser(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_EventPerformObject(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Registers the five builtins in their fixed order.
void Function_Event_Register();
