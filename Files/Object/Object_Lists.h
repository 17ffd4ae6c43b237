// The per-event object lists: for each event type 0 to 14 and subtype 0 to 255, the indices of the
// objects (in increasing order) whose event map has that event with code, so that an event pass
// visits only the objects that can run it. Built once when the game starts, freed at shutdown. Main
// thread only.
#pragma once

#include <cstdint>

constexpr int32_t OBJECT_LIST_TYPES = 15;
constexpr int32_t OBJECT_LIST_SUBTYPES = 256;

// Builds every list from the object table: Create, Destroy and Pre-Create subtype 0, Alarm 0 to 12
// (an Alarm event without code is listed too), Step 0 to 16, Draw 0 to 77, Mouse, Other and gesture
// events 0 to 128, and the three key event types 0 to 255, so that every key code the input raises
// events for has its list. Collision, type 11 and Clean Up stay empty. Then the collision pairs are
// made (Collision_CreatePairs).
void ObjectLists_Init();
// Frees every list's storage and empties the collision pairs.
void ObjectLists_Free();
// The list of (type, subtype): *count indices in increasing order; null with count 0 for a type or
// subtype outside the lists or an empty list.
const int32_t* ObjectLists_Get(int32_t type, int32_t subtype, int32_t* count);
