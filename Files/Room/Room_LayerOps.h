// The layer operations rooms and instances need: creating a layer and inserting it by depth, finding
// layers by id and depth, linking elements in their order, and putting instances on and off layers.
// Room-kind layers keep their elements in three groups: active instances, other elements, deactivated
// instances. The list of layers holds UI-kind layers first (by depth), then room-kind layers (by
// depth). Main thread only; a null room makes every operation do nothing (null, -1).
#pragma once

#include <cstdint>

class CInstance;
class CLayer;
class CRoom;
struct CLayerElement;

// Last layer id handed out, and the highest id read from the game data; new layers take one more than
// the larger.
extern int32_t g_LayerLastID;
extern int32_t g_LayerMaxLoadedID;
// The next element id (never reset, shared by all rooms).
extern int32_t g_LayerNextElementID;

// A pooled layer with a new id, the depth, a copy of the name (null: none) and the kind, inserted by
// depth.
CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name, int32_t kind);
// Links the layer into the room's list by depth and enters it in the layer map.
void Layer_InsertByDepth(CRoom* room, CLayer* layer);
// The room's layer with that id, or null.
CLayer* Layer_FindByID(CRoom* room, int32_t id);
// The first layer at exactly that depth (only dynamic ones with dynamicOnly), or null.
CLayer* Layer_FindAtDepth(CRoom* room, int32_t depth, bool dynamicOnly);

// Gives the element the next element id and links it into the layer (not at the end); -1 for a null
// argument.
int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element);
// Links an element with an id into the layer and the room's maps.
void Layer_LinkElement(CRoom* room, CLayer* layer, CLayerElement* element, bool atEnd);

// Puts the instance on the layer in an instance element: its layer id becomes the layer's and it is
// flagged as on a layer. Nothing for a null argument; an instance that already has an element is
// refused with "Attempting to add instance %d multiple times to a layer\n". The last argument has no
// effect.
void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* instance, int32_t flag);
// Takes the instance off its layer: its element leaves the maps and returns to the pool; layer id -1.
void Layer_RemoveInstance(CRoom* room, CInstance* instance);
// Puts the instance on its recorded layer, else on a dynamic layer of exactly its depth, else on a new
// dynamic layer at that depth.
void Layer_AssignInstance(CRoom* room, CInstance* instance);
// Moves the instance's element to the front (active) or the end (deactivated) of its room layer.
void Layer_RepositionInstanceElement(CRoom* room, CInstance* instance, bool active);
