// The per-frame event passes that the step calls at their places in its order. Each pass takes the
// next event pass number first and passes over instances made after it, so an instance made while a
// pass runs waits for the next pass; instances flagged deleted, deactivated or waiting to be
// destroyed are passed over too. A pass visits only the objects that have its event (their own or
// inherited), in object-index order, and each object's own instances in the order they joined it.
// Main thread only.
#pragma once

#include <cstdint>

class CInstance;

// The event (type, subtype) on every instance that the pass numbered `pass` (EventPass_Next) takes,
// self and other both the instance. For passes that raise several events under one number, so that
// an instance made by one of them gets none of the others. A script exception travels on to the
// caller.
void Run_RaiseEventInPass(int64_t pass, int32_t type, int32_t subtype);
// The same, but only on the instances for which take(instance, context) answers true; take sees
// every instance the pass takes, once, in the same order.
void Run_RaiseEventInPassWhere(int64_t pass, int32_t type, int32_t subtype, bool (*take)(CInstance*, void*),
                               void* context);

// Step (0), Begin Step (1) or End Step (2) on every instance whose object has that event. A script
// exception travels on to the caller.
void Run_StepPass(int32_t subtype);

// Alarms 0 to 11: for each alarm number, every instance whose object has that Alarm event counts the
// alarm down when it is 0 or more, and gets the event when that brought it to exactly 0. An alarm set
// to 0 by a script therefore turns off without firing; alarms of an object without the event never
// count down. A script exception travels on to the caller.
void Run_AlarmPass();

// The time lines of the current room's active instances, in list order: an instance with a running
// time line that has moments runs the moments its position passes this step. With speed v > 0 those
// at or after the position p and before p + v, ascending; with v < 0 those from the last at or
// before p down to, not including, the first at or after p + v; with v = 0 those from the previous
// step's end up to p (a script moved the position). Unless the moments moved it, the position then
// becomes p + v; the previous position becomes p. A looping time line goes back to 0 past its last
// moment (back to the last moment's step below 0 when running backwards). A script exception travels
// on to the caller.
void Run_TimelinePass();

// Room boundary and view events of the current room's instances. An instance whose sprite or mask
// exists is tested by its bounding box (refreshed first when stale), any other by its position.
// Outside Room (other 0) once when it leaves the room, again only after it came back in; Intersect
// Boundary (other 1) in every step in which it is not wholly inside the room; with views enabled,
// for each visible view, Outside View (other 40 + v) in every step in which it lies wholly outside
// the view and Boundary View (other 50 + v, shapes only) while it overlaps the view's border. A view
// with a camera is the quad its camera shows (turned with the camera): outside means beyond one of
// its edges, on the border means reaching every edge's inner side with some part beyond an edge. A
// visible view without a camera is the box (0, 0, 0, 0). Nothing without a current room. A script
// exception travels on to the caller.
void Run_BoundaryPass();
