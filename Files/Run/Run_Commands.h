// The run commands: the workers behind the builtins that ask which instance is at a place, move an
// instance by collision rules, create, destroy or change instances, and change rooms or end the game.
// The builtins read and check their script arguments; these do the work against the current room.
// Errors go through QxError and unwind; a worker that moved self for a test puts it back however it
// ends. Main thread only.
//
// Targets (int32): -3 every instance of the room's active list; above 99999 one instance id; any other
// value an object with its descendants. Queries pass over instances that are deleted, deactivated or
// waiting to be destroyed (INSTANCE_INACTIVE_MASK). The rectangle, line, place and position queries
// consider only instances of one collision class (Collision_InstanceClass); the point and ellipse
// queries, the counting and the distance queries consider every class.
//
// Result lists: a query given a ds_list appends every hit as a ptr value holding the instance and
// answers null; without one it answers the first hit, or null.
#pragma once

#include <cstdint>

class CDS_List;
class CInstance;
class CObject;
class QxObjectBase;

// ---- Collision queries ----

// How a query finds the instances of a target.
constexpr int32_t COLLISION_SEARCH_NOTHING = -1; // nothing to find
constexpr int32_t COLLISION_SEARCH_TREE = 1;     // search the collision tree of the class
constexpr int32_t COLLISION_SEARCH_WALK = 2;     // walk the instances and test each

// The search mode for the target; *object (may be null) receives the target's object, or null. A
// managed object (while some object is managed) and an instance id are walked. An object without
// instances gives nothing; one with fewer instances than the class-0 or class-1 tree is high is
// walked. An object that takes part in collisions (0x8 or 0x20), or any object once the trees hold
// every instance, is searched in the tree; any other object is marked queried (0x20) and its
// instances not excluded by the skip mask enter the trees first. -3 makes the trees hold every
// instance (once): each object that did not take part is marked and its instances with a collision
// sprite enter the trees.
int32_t Collision_FindInstanceOfObject(int32_t target, CObject** object);
// Managed instances leave the trees while a rollback session runs (the skip mask gains 0x200000) and
// come back after it; each rebuilds the trees.
void Collision_SetManagedSkip();
void Collision_ClearManagedSkip();
// Candidates the queries have examined in this process (tree entries visited and instances walked):
// lets tests see that a query searched nothing.
int64_t Collision_QueryProbeCount();

// Instances whose mask contains the point (every class; always a walk). notme passes over self.
CInstance* Command_CollisionPoint(CInstance* self, int32_t target, bool precise, bool notme, CDS_List* list,
                                  float x, float y);
// Instances of the class whose mask meets the rectangle (corners in any order). With notme and self's
// own id as target the answer is null at once.
CInstance* Command_CollisionRectangle(CInstance* self, int32_t collisionClass, int32_t target, bool precise,
                                      bool notme, CDS_List* list, float x1, float y1, float x2, float y2);
// Instances (every class; always a walk) whose mask meets the ellipse inscribed in the rectangle.
CInstance* Command_CollisionEllipse(CInstance* self, int32_t target, bool precise, bool notme, CDS_List* list,
                                    float x1, float y1, float x2, float y2);
// Instances of the class whose mask the segment crosses.
CInstance* Command_CollisionLine(CInstance* self, int32_t collisionClass, int32_t target, bool precise,
                                 bool notme, CDS_List* list, float x1, float y1, float x2, float y2);
// Instances of the class whose mask contains the point (precise test); always a walk.
CInstance* Command_InstancePosition(int32_t collisionClass, int32_t target, CDS_List* list, float x, float y);
// Whether Command_InstancePosition finds one.
bool Command_PositionOccupied(int32_t collisionClass, int32_t target, float x, float y);
// The first live instance of the target (-3: any) in the class's tree whose mask contains (x, y)
// (precise test); the tree is searched at (searchX, searchY), which a caller under the whole-pixel
// option truncates. For targets Collision_FindInstanceOfObject sends to the tree.
CInstance* Command_TreePointHit(int32_t collisionClass, int32_t target, float searchX, float searchY, float x,
                                float y);
// Instances of self's class that self would meet standing at (x, y); self never meets itself. Self
// stands there only for the test. A self that is no instance raises "current self is not an
// instance" and finds nothing.
CInstance* Command_InstancePlace(CInstance* self, int32_t target, CDS_List* list, float x, float y);
// Whether Command_InstancePlace finds one.
bool Command_PlaceMeeting(CInstance* self, int32_t target, float x, float y);
// True when self at (x, y) meets no instance of the target (false for a self that is no instance,
// after the error).
bool Command_PlaceEmpty(CInstance* self, int32_t target, float x, float y);
// True when self at (x, y) meets no solid instance of its class (false for a self that is no
// instance, after the error).
bool Command_PlaceFree(CInstance* self, float x, float y);

// ---- Counting and distances ----

// Live instances of the target: without a room 0; -3 the active list's; an id 1 or 0; an object the
// instances of it and its descendants that are not changing object, plus those changing into it and
// those being activated.
int32_t Command_InstanceNumber(int32_t target);
// The live instance of the target (-3 or an object; an id gives null) nearest to (x, y) by squared
// distance in single precision; the first wins a tie. Null when there is none.
CInstance* Command_InstanceNearest(int32_t target, float x, float y);
// The same for the furthest.
CInstance* Command_InstanceFurthest(int32_t target, float x, float y);

// ---- Moves (self must be an instance: "current self is not an instance") ----

// x and y to the nearest multiple (ties to even) of a grid size above 0; a size of 0 or less leaves
// that coordinate.
void Command_MoveSnap(CInstance* self, float hsnap, float vsnap);
// Steps of one pixel in the direction (degrees) while the next place is free (all: of every
// instance; else of solid ones), at most max steps (1000 when max <= 0). Nothing when the current
// place is not free.
void Command_MoveContact(CInstance* self, bool all, float direction, float max);
// Steps of one pixel in the direction while the current place is not free, at most max steps (1000
// when max <= 0).
void Command_MoveOutside(CInstance* self, bool all, float direction, float max);
// Reverses the motion where it would run into something (all: any instance; else solids); advanced
// probes directions in steps of 10 degrees for the new direction.
void Command_MoveBounce(CInstance* self, bool advanced, bool all);

// ---- Instances ----

// A new instance of the object at (x, y) in the current room, with Pre-Create, the created flag and
// Create. A missing object raises "Creating instance for non-existing object: <index>"; null then,
// and without a room.
CInstance* Command_InstanceCreate(int32_t objectIndex, float x, float y);
// The same at a depth; a sequence instance (or null) links the new one to it; the struct's variables
// (or null) are copied in before Create, even while a room change withholds the events.
CInstance* Command_CreateInstanceDepth(int32_t objectIndex, int32_t depth, QxObjectBase* sequenceInstance,
                                       QxObjectBase* variables, float x, float y);
// The same on a layer by id or by name; a missing layer raises "instance_create_layer :: specified
// layer (<id>) does not exist" or "... \"<name>\" does not exist" and gives null. The struct, the
// created flag and Create follow only when Pre-Create was dispatched.
CInstance* Command_CreateInstanceLayer(int32_t objectIndex, int32_t layerId, QxObjectBase* sequenceInstance,
                                       QxObjectBase* variables, float x, float y);
CInstance* Command_CreateInstanceLayerByName(int32_t objectIndex, const char* layerName,
                                             QxObjectBase* sequenceInstance, QxObjectBase* variables, float x,
                                             float y);
// Each variable of the struct is set on the instance under the same slot; a method bound to the struct
// itself is bound to the instance instead.
void Instance_CopyCreateStruct(CInstance* instance, QxObjectBase* variables);
// Destroy then CleanUp (once), and the instance is flagged deleted and counted ("not an instance" for
// anything else).
void Command_DestroyInstance(QxObjectBase* instance);
// Changes the instance's object ("Asking to change into non-existing object: <index>"; nothing when
// it is its own object). With events: Destroy (unless it has started) and CleanUp before, Pre-Create
// and Create after.
void Command_ChangeInstance(QxObjectBase* instance, int32_t objectIndex, bool performEvents);
// Every active instance whose mask contains the point (precise) is destroyed, or changed.
void Command_PositionDestroy(float x, float y);
void Command_PositionChange(int32_t objectIndex, bool performEvents, float x, float y);

// ---- Rooms and the game (applied after the frame) ----

// Asks for the room: transition_kind goes back to 0. While the game is ending (-100, -400) prints
// "Unable to change room when exiting the game" and changes nothing. A room index that names no room
// ends the game (-400) and raises "Unexisting room number: <index>".
void Command_RoomGoto(int32_t room);
// The room before (after) the current one in the room order; at the first (last) room the game ends
// (-400) and "Moving to previous room before the first room." ("Moving to next room after the last
// room.") is raised.
void Command_RoomPrevious();
void Command_RoomNext();
// Command_RoomGoto of the current room.
void Command_RoomRestart();
// Restarts the game (-200); the debugger link is told "Game restarted" unless the header disables it.
void Command_GameRestart();

// The exit code game_end stores (0 at start), printed when the game ends.
extern int32_t g_GameEndExitCode;
// Set while the game-end scripts run; game_end called from them does nothing more.
extern bool g_GameEndScriptsRunning;
// Ends the game at the end of the frame: the first time, runs each game-end script of the game data
// once (global object as self and other), then asks for the game-end room change (-100).
void Command_GameEnd();
// Makes the game-end scripts runnable again (a new game in the same process).
void Command_GameEndReset();
