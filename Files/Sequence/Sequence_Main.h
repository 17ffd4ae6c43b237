// Sequences talk to the game: the event functions a sequence struct carries ("event_create",
// "event_step", ...), run with the playing sequence instance as self; the broadcast messages of
// sequences and of the sequences sprites carry, delivered to the sequences' "event_broadcast_message"
// functions and to every instance's Broadcast Message event with a map in event_data; and moments,
// which call a function with the sequence instance as self when the head crosses them.
//
// Crossed keyframes wait in the manager's three queues (Sequence_Manager.h) from their collection to
// their dispatch. The queues hold plain references, so the manager marks every keyframe and sequence
// instance in them for the collector while they wait: a keyframe a script dropped from its store, or
// an instance whose element went, stays alive until the dispatch has passed it.
//
// A member takes effect only while it holds a method; anything else (the -1 it starts with) is passed
// over silently, as is a moment key without an "event" method. An event function or moment that
// raises goes through the error raiser and unwinds through these calls: on the way out the message
// map is destroyed, event_data is -1 again and the queue being dispatched is emptied. Main thread only.
#pragma once

#include <cstdint>

// g_EventDataMap and EventDataMapScope: the event-data map of the sequence or sprite-message event being
// run; -1 when none.
#include "Files/IO/EventData.h"

class CRoom;
class CSequence;
class CSequenceInstance;

// Game preparation, once every script is loaded: for each table sequence, each event binding of the
// game data (ids 0 "event_create" ... 6 "event_async_system"; other ids name nothing) whose function
// gives a method becomes that member; each moment key's function name, when it names a script, an
// extension function or a builtin, becomes a method in the key's "event" member. The names are freed
// in either case. Returns true.
bool Sequence_BindEventFunctions();

// Runs one event function on every playing (neither paused nor finished) sequence instance of the
// room's sequence elements, in the room's element order: (3, 1) "event_step_begin", (3, 0)
// "event_step", (3, 2) "event_step_end", (7, 76) "event_broadcast_message", (7, 75)
// "event_async_system"; any other pair, or a null room, does nothing. Elements that are gone, and
// elements removed by an earlier function of the same call, are passed over.
void Sequence_RunRoomEvent(CRoom* room, int32_t type, int32_t subtype);
// Runs one event function of one instance, paused or finished alike: type 0 "event_create", 1
// "event_destroy", 3 with subtype 1, 0 or 2 the step functions, 12 "event_clean_up"; others, a null
// instance or one whose sequence is gone, nothing.
void SequenceInstance_RunEvent(CSequenceInstance* instance, int32_t type, int32_t subtype);

// The keys of the sequence's message store crossed by the instance's head in its latest update (from
// previousHeadPosition to headPosition, under the sequence's loop mode and the instance's wrapped
// state, ends included) join the message queue in travel order, with the element id.
void SequenceInstance_CollectMessages(CSequenceInstance* instance, CSequence* sequence, int32_t elementId,
                                      double gameSpeed);
// The same over the moment store, each with the instance, into the moment queue.
void SequenceInstance_CollectMoments(CSequenceInstance* instance, CSequence* sequence, double gameSpeed);
// The keys of a sprite's sequence crossed between two head positions join the sprite-message queue
// with the id (the layer element id of the instance or sprite element, or the sequence instance's
// index for a graphic key inside a sequence). fps is the measured frame rate, speedScale scales the
// sequence's speed (0: not scaled), direction gives the way the head travels. Nothing for a null
// sequence or one without message keys.
void Sprite_CollectBroadcastMessages(CSequence* sequence, int32_t id, double fps, float speedScale,
                                     float direction, float from, float to);

// Empties the message and moment queues (each sequence update of a room starts with it).
void Sequence_ClearMessageQueues();
// For each queued message, in order, and each of its texts in order: a map {"event_type": "sequence
// event", "element_id", "message"} in event_data, the room's "event_broadcast_message" functions, then
// the Broadcast Message event of every instance made before the dispatch of that text (one event
// serial per text, so an instance made by the event waits for the next text). The queue is emptied.
void Sequence_DispatchMessages();
// For each queued moment, in order: its key's "event" method with the sequence instance as self. The
// queue is emptied.
void Sequence_DispatchMoments();
// Sequence_DispatchMessages over the sprite-message queue, with "event_type" "sprite event". The queue
// is left as it is: SpriteMessages_ClearPending follows (an unwinding dispatch empties it).
void SpriteMessages_DispatchPending();
void SpriteMessages_ClearPending();
