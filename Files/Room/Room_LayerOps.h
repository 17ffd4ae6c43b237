// The layer operations rooms and instances need: layer and element ids, creating, finding, re-depthing
// and deleting layers, adding, linking, removing and moving elements, their first use and release,
// putting instances on and off layers, and the layers' part of a room's life (clearing, carrying UI
// layers into the next room, ending the elements at room end).
//
// Order: the list of layers holds UI-kind layers first (by depth), then room-kind layers (by depth);
// equal depths keep their insertion order. Room-kind layers keep their elements in three groups: active
// instances, other elements, deactivated instances. UI-kind layers keep theirs by descending order key.
// Main thread only; a null room, layer or element, or an unknown id, makes every operation do nothing
// (null, -1, false).
#pragma once

#include <cstdint>

class CInstance;
class CLayer;
class CRoom;
struct RValue;
struct CLayerElement;
struct CLayerInstanceElement;
struct CLayerParticleElement;
struct CLayerSequenceElement;
struct CLayerSpriteElement;
class CSprite;

// Last layer id handed out, and the highest id read from the game data; new layers take one more than
// the larger.
extern int32_t g_LayerLastID;
extern int32_t g_LayerMaxLoadedID;
// The next element id (never reset, shared by all rooms).
extern int32_t g_LayerNextElementID;
// UI-kind layers taken off a room by ClearLayers, with their elements, waiting for the next room's
// InsertQueuedLayers; the most recently queued first, linked through m_pNext.
extern CLayer* g_QueuedLayers;
// The internal instance layer scripts run with as self; null until a layer script needs it. Made by
// Layer_GetScriptInstance, ended by CRoom::EndLayerElements. A collector root while a room is current.
extern CInstance* g_LayerScriptInstance;

// What the layers call in the services above them for the elements they set up, advance and release.
// A null entry means the service is not there: no sequence instance can be made, no particle system is
// instantiated, nothing is destroyed, a room's listed sequences are left out, and a sprite element
// whose sprite plays a sequence stands still.
struct LayerElementCalls {
    // A new sequence instance for the element (its sequence, head position and speed taken, its Create
    // event run); its id, or -1 when none can be made.
    int32_t (*createSequenceInstance)(CRoom* room, CLayerSequenceElement* element);
    // Runs the sequence instance's clean-up and destroys it.
    void (*destroySequenceInstance)(int32_t instanceId);
    // A particle system instantiated from the element's asset; its id, or -1 when the asset is not one.
    int32_t (*createParticleSystem)(CRoom* room, CLayerParticleElement* element);
    // The sequences a room record lists (count sequence indices) become elements of a layer of their
    // own while the room loads.
    void (*addRoomSequences)(CRoom* room, const int32_t* indices, int32_t count);
    // One step of a sprite element whose sprite's frames come from a sequence (sprite->m_pSequence set),
    // at the game's frame rate fps: its head moves through the sequence and picks the image.
    void (*advanceSequenceSprite)(CLayerSpriteElement* element, const CSprite* sprite, double fps);
};
extern LayerElementCalls g_LayerElementCalls;

// ---- The room the layer builtins act on ----

// The room index the layer builtins act on, as a script stored it (unchecked); -1 for the current room.
extern int32_t g_LayerTargetRoom;
// The room every layer and element builtin acts on: the current room when g_LayerTargetRoom is -1;
// else the kept running copy of that room index when it is persistent; else the room asset of that
// index; else (an index naming neither) the current room. Null before the first room. Editing an
// asset shows when the room is next entered, since room start copies the asset.
CRoom* Layer_GetTargetRoom();
// The layer argument i of a builtin names, in the room: a string is a layer name (Layer_FindByName),
// anything else a layer reference or plain id (read with the bounded reference accessor for layers,
// without a range check, so a value of another type raises that accessor's error). Null when the
// room is null or holds no such layer; the caller reports that in its own words.
CLayer* Layer_FromArgument(CRoom* room, const RValue* args, int32_t i);

// ---- Pools and ids ----

// Keeps id as the highest layer id read from the game data.
void Layer_SetMaxId(int32_t id);
// Hands out a new layer id: one more than the larger of the last id handed out and the highest id
// loaded.
int32_t Layer_TakeNextId();

// ---- Layers ----

// A pooled layer with a new id, the depth, a copy of the name (null: none) and the kind, not dynamic,
// inserted by depth.
CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name, int32_t kind);
// The same without a name, room kind, dynamic.
CLayer* Layer_CreateAtDepth(CRoom* room, int32_t depth);
// Links the layer into the room's list by depth and enters it in the layer map.
void Layer_InsertByDepth(CRoom* room, CLayer* layer);
// Removes every element of the layer (destroying its instances), then the layer itself. Nothing for an
// unknown id or a layer already being deleted (a Destroy event may ask again).
void Layer_Delete(CRoom* room, int32_t id);
// Moves the layer to the depth: after the layers of that depth when it goes deeper, before them when it
// goes shallower. With mergeDynamic a dynamic layer that meets a dynamic layer of exactly that depth on
// its way is merged into it (its elements join the target in their groups; the emptied layer goes back
// to its pool). Nothing when the depth is the same.
void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool mergeDynamic);
void Layer_SetDepthByID(CRoom* room, int32_t id, int32_t depth, bool mergeDynamic);
// The room's layer with that id, or null.
CLayer* Layer_FindByID(CRoom* room, int32_t id);
// The first layer whose name matches, ignoring case; layers without a name never match.
CLayer* Layer_FindByName(CRoom* room, const char* name);
// The first layer at exactly that depth (only dynamic ones with dynamicOnly), or null.
CLayer* Layer_FindAtDepth(CRoom* room, int32_t depth, bool dynamicOnly);
// The depth of the layer with that id, -1 when unknown.
int32_t Layer_GetDepthByID(CRoom* room, int32_t id);
int32_t Layer_GetCount(CRoom* room);
// The n-th layer in list order, null past the end.
CLayer* Layer_GetByIndex(CRoom* room, int32_t n);
// Replaces the name by a copy of name (null: none); an owned old name is freed.
void Layer_SetName(CLayer* layer, const char* name);

// ---- Elements ----

// Gives the element the next element id and links it into the layer (not at the end), then sets it up
// with initialise; its id, or -1 for a null argument.
int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool initialise = false);
// The same on the layer found at that depth; with dynamicOnly a missing layer is made (dynamic, room
// kind), otherwise a missing layer gives -1 and nothing is linked.
int32_t Layer_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* element, bool initialise,
                                bool dynamicOnly);
// Whether the layer is UI kind (its elements ordered by key); false for null.
bool Layer_IsUIKind(const CLayer* layer);
// Links an element with an id into the layer and the room's maps.
void Layer_LinkElement(CRoom* room, CLayer* layer, CLayerElement* element, bool atEnd);
// Takes the element off the maps, releases its run-time data and what it owns, unlinks it and returns it
// to its pool. With destroyInstance an instance element's instance is destroyed. A kind outside 1..9
// raises "Trying to remove layer element of unknown type: %d\n" and the element stays as it was.
void Layer_RemoveElement(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance);
// The same by id; with deleteEmptyDynamic a dynamic layer left without elements is deleted.
void Layer_RemoveElementByID(CRoom* room, int32_t id, bool deleteEmptyDynamic, bool destroyInstance);
// The element with that id (its layer in *layer when asked), or null; the hit is remembered.
CLayerElement* Layer_FindElementByID(CRoom* room, int32_t id, CLayer** layer);
// The first element whose name matches ignoring case, in layer then element order.
CLayerElement* Layer_FindElementByName(CRoom* room, const char* name, CLayer** layer);
CLayerElement* Layer_FindElementByNameOnLayer(CLayer* layer, const char* name);
CLayerElement* Layer_FindElementOnLayerByID(CLayer* layer, int32_t id);
// The last element of that kind, walking from the tail.
CLayerElement* Layer_FindLastElementOfKind(CLayer* layer, int32_t kind);
// Moves the element to another layer of the room, keeping its id; an instance takes the layer's id and
// flags and its element the place its activation gives it.
void Layer_MoveElement(CRoom* room, CLayerElement* element, CLayer* target);
// First use of an element: binds an instance element to its live instance, builds a tile batch's
// chunks, instantiates a particle system, makes a sequence instance ("Couldn't create new sequence
// instance for layer element\n" when none can be made: the element stays uninitialised and the next
// call tries again).
void Layer_InitElement(CRoom* room, CLayer* layer, CLayerElement* element);
// Undoes the first use: sequence instance ended, tile chunks back to their pool, instance unbound.
void Layer_ReleaseElementData(CRoom* room, CLayerElement* element);

// ---- Instances ----

// The instance flags a layer of that kind gives: on a layer, plus UI for UI-kind layers and GUI for GUI
// layers.
uint32_t Layer_InstanceFlagsFor(int32_t kind);
// Puts the instance on the layer (nothing when it already is on one): the element the room holds for
// its id is bound where it is, else a new element with that order key is linked (at the end for an
// instance on the room's deactivated list). The instance takes the layer's id, flags and depth. An
// element of its id that is bound already gives "Attempting to add instance %d multiple times to a
// layer\n" and nothing changes.
void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* instance, int32_t order);
// Takes the instance off its layer (CRoom::RemoveInstanceFromLayer); an instance whose layer the room
// does not have is only unbound.
void Layer_RemoveInstance(CRoom* room, CInstance* instance);
// Puts an instance that is on no layer on its recorded layer, else on a dynamic layer of its depth
// (truncated), made when missing.
void Layer_AssignInstance(CRoom* room, CInstance* instance);
// Follows a change of the instance's depth: the only instance of a dynamic layer less than 20 away
// takes its layer along (merging into a dynamic layer of that depth); otherwise it leaves its layer
// (an emptied dynamic layer is deleted) and is assigned again.
void Layer_UpdateInstanceDepth(CRoom* room, CInstance* instance);
// Moves the instance's element to the tail of its room-kind layer when the instance is deactivated, to
// the head otherwise.
void Layer_RepositionInstanceElement(CRoom* room, CInstance* instance);
// Binds the element to the live instance of its id (an element bound to it before goes back to its
// pool); nothing for a negative id or an instance that is gone.
void Layer_BindInstanceElement(CRoom* room, CLayer* layer, CLayerInstanceElement* element);
// The id of the layer holding the element of that instance id, -1 when none.
int32_t Layer_FindInstanceLayerID(CRoom* room, int32_t instanceId);
// Each element of a deactivated instance is moved to the tail, keeping their order.
void Layer_MoveDeactivatedToTail(CLayer* layer);
// Removes the layer's instance elements that have no instance (deleting the layer when it is dynamic
// and left empty).
void Layer_RemoveUnboundInstanceElements(CRoom* room, CLayer* layer);
// The layer's deactivated instances, walking from the tail up to the first active one, are activated;
// the layer's active instances, walking from the head up to the first deactivated one, are
// deactivated. Each joins the activation-change list.
void Layer_ActivateInstances(CLayer* layer);
void Layer_DeactivateInstances(CLayer* layer);

// The layer scripts' shared instance, made (an instance of the internal object at 0, 0) on first use.
CInstance* Layer_GetScriptInstance();
// Ends the layer scripts' instance: deleted, or only forgotten while the collector runs (it frees the
// instance once nothing roots it).
void Layer_EndScriptInstance();
// Frees every queued UI-kind layer with its elements (game end).
void Layer_FreeQueuedLayers();
