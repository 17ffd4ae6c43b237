// The background, sprite, tile and sequence element builtins of the layer family (the layer_background_,
// layer_sprite_, layer_tile_ and layer_sequence_ names, layer_instance_get_instance and
// sequence_instance_exists) and the pieces they share: finding an
// element of one kind by the id of argument 0 in Layer_GetTargetRoom, and running one row of a family's field
// table. The layer family's registration (Function_Layer_Register) binds the builtins in its rows.
//
// Each builtin sets its default result, then checks its exact argument count (a script error
// "<name>() - wrong number of arguments"; when the error is ignored it returns with the default),
// then finds its element. A missing room, an id that names no element and an element of another kind
// are silent: a setter leaves everything as it was without reading its value, a getter gives its
// not-found value. Main thread only.
#pragma once

#include <cstdint>

class CInstance;
class CLayer;
class CRoom;
struct CLayerElement;
struct RValue;

// ---- Shared by the element families ----

void LayerElement_SetReal(RValue& result, double value);
// The exact argument count, else the builtin's count error and false.
bool LayerElement_CountIs(int32_t argc, int32_t count, const char* name);
// The element of that kind whose id argument 0 holds, in the target room; null when there is none.
CLayerElement* LayerElement_Argument(const RValue* args, int32_t kind);
// The first element of the layer (from its head) named like name, ignoring case, when it is of that
// kind; its id, else -1 (also for a null layer or name).
int32_t LayerElement_NamedIdOfKind(CLayer* layer, const char* name, int32_t kind);
// The builtin's exists: 1 when the layer of argument 0 holds an element of that kind with the id of
// argument 1 (walking from its head), else 0.
void LayerElement_Exists(RValue& result, int32_t argc, const RValue* args, const char* name, int32_t kind);
// The builtin's destroy: removes the element with the id of argument 0 from the target room, whatever
// its kind; a dynamic layer left empty goes too.
void LayerElement_Destroy(RValue& result, int32_t argc, const RValue* args, const char* name);
// The layer of argument 0 a create builtin adds to, with its room; null (after raising missing) when
// there is no target room or no such layer.
CLayer* LayerElement_CreateLayer(const RValue* args, const char* missing, CRoom** room);
// Links a new element into the layer; it is set up at once only in the running room (a room asset's
// elements are set up when that room starts). Its new id.
int32_t LayerElement_Add(CRoom* room, CLayer* layer, CLayerElement* element);

// One thin getter or setter of a family: its name, how it reads or writes the element (exactly one
// of the two), and its result when it finds nothing (a setter's result whatever happens).
template <typename Element> struct LayerFieldRow {
    const char* name;
    double notFound;
    double (*read)(const Element& e);
    void (*write)(Element& e, const RValue* args);
};

// Runs a row: a getter takes one argument, a setter two; find gives the element of argument 0.
template <typename Element>
void LayerField_Run(const LayerFieldRow<Element>& row, RValue& result, int32_t argc, const RValue* args,
                    Element* (*find)(const RValue* args)) {
    const bool getter = row.read != nullptr;
    LayerElement_SetReal(result, getter ? -1.0 : row.notFound);
    if (!LayerElement_CountIs(argc, getter ? 1 : 2, row.name)) return;
    if (getter) LayerElement_SetReal(result, row.notFound);
    Element* e = find(args);
    if (e == nullptr) return;
    if (getter)
        LayerElement_SetReal(result, row.read(*e));
    else
        row.write(*e, args);
}

#define LAYER_ELEMENT_BUILTIN(Name)                                                                          \
    void Name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

// ---- Background elements ----

LAYER_ELEMENT_BUILTIN(F_LayerBackgroundGetId);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundExists);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundCreate);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundDestroy);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundVisible);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundHTiled);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundVTiled);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundXScale);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundYScale);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundStretch);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundBlend);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundAlpha);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundIndex);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundSpeed);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundSprite); // also layer_background_change
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundGetVisible);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundGetSprite);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundGetHTiled);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundGetVTiled);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundGetXScale);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundGetYScale);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundGetStretch);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundGetBlend);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundGetAlpha);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundGetIndex);
LAYER_ELEMENT_BUILTIN(F_LayerBackgroundGetSpeed);

// ---- Sprite elements ----

LAYER_ELEMENT_BUILTIN(F_LayerSpriteGetId);
LAYER_ELEMENT_BUILTIN(F_LayerSpriteExists);
LAYER_ELEMENT_BUILTIN(F_LayerSpriteCreate);
LAYER_ELEMENT_BUILTIN(F_LayerSpriteDestroy);
LAYER_ELEMENT_BUILTIN(F_LayerSpriteChange);
LAYER_ELEMENT_BUILTIN(F_LayerSpriteIndex);
LAYER_ELEMENT_BUILTIN(F_LayerSpriteSpeed);
LAYER_ELEMENT_BUILTIN(F_LayerSpriteXScale);
LAYER_ELEMENT_BUILTIN(F_LayerSpriteYScale);
LAYER_ELEMENT_BUILTIN(F_LayerSpriteAngle);
LAYER_ELEMENT_BUILTIN(F_LayerSpriteBlend);
LAYER_ELEMENT_BUILTIN(F_LayerSpriteAlpha);
LAYER_ELEMENT_BUILTIN(F_LayerSpriteX);
LAYER_ELEMENT_BUILTIN(F_LayerSpriteY);
LAYER_ELEMENT_BUILTIN(F_LayerSpriteGetSprite);
LAYER_ELEMENT_BUILTIN(F_LayerSpriteGetIndex);
LAYER_ELEMENT_BUILTIN(F_LayerSpriteGetSpeed);
LAYER_ELEMENT_BUILTIN(F_LayerSpriteGetXScale);
LAYER_ELEMENT_BUILTIN(F_LayerSpriteGetYScale);
LAYER_ELEMENT_BUILTIN(F_LayerSpriteGetAngle);
LAYER_ELEMENT_BUILTIN(F_LayerSpriteGetBlend);
LAYER_ELEMENT_BUILTIN(F_LayerSpriteGetAlpha);
LAYER_ELEMENT_BUILTIN(F_LayerSpriteGetX);
LAYER_ELEMENT_BUILTIN(F_LayerSpriteGetY);
// ---- Tile elements, and the instance of an instance element ----

LAYER_ELEMENT_BUILTIN(F_LayerTileExists);
LAYER_ELEMENT_BUILTIN(F_LayerTileCreate);
LAYER_ELEMENT_BUILTIN(F_LayerTileDestroy);
LAYER_ELEMENT_BUILTIN(F_LayerTileChange);
LAYER_ELEMENT_BUILTIN(F_LayerTileXScale);
LAYER_ELEMENT_BUILTIN(F_LayerTileYScale);
LAYER_ELEMENT_BUILTIN(F_LayerTileBlend);
LAYER_ELEMENT_BUILTIN(F_LayerTileAlpha);
LAYER_ELEMENT_BUILTIN(F_LayerTileX);
LAYER_ELEMENT_BUILTIN(F_LayerTileY);
LAYER_ELEMENT_BUILTIN(F_LayerTileRegion);
LAYER_ELEMENT_BUILTIN(F_LayerTileVisible);
LAYER_ELEMENT_BUILTIN(F_LayerTileGetSprite);
LAYER_ELEMENT_BUILTIN(F_LayerTileGetXScale);
LAYER_ELEMENT_BUILTIN(F_LayerTileGetYScale);
LAYER_ELEMENT_BUILTIN(F_LayerTileGetBlend);
LAYER_ELEMENT_BUILTIN(F_LayerTileGetAlpha);
LAYER_ELEMENT_BUILTIN(F_LayerTileGetX);
LAYER_ELEMENT_BUILTIN(F_LayerTileGetY);
LAYER_ELEMENT_BUILTIN(F_LayerTileGetRegion);
LAYER_ELEMENT_BUILTIN(F_LayerTileGetVisible);
LAYER_ELEMENT_BUILTIN(F_LayerInstanceGetInstance);

// ---- Sequence elements ----
// These default to -1 (layer_sequence_exists 0, layer_sequence_get_headdir 1, sequence_instance_exists
// false). The five transform setters print "<name>() - invalid sequence element specified" on the main
// console for an id that names no sequence element; the rest are silent. Builtins that steer the
// playback act on the element's sequence instance, which an element gets only when it is first set up
// in the current room: without one they do nothing. Setters of the transform and of the head position
// leave the element's change marks for the next evaluation, which clears them.

LAYER_ELEMENT_BUILTIN(F_LayerSequenceCreate);
LAYER_ELEMENT_BUILTIN(F_LayerSequenceDestroy);
LAYER_ELEMENT_BUILTIN(F_LayerSequenceExists);
LAYER_ELEMENT_BUILTIN(F_LayerSequenceX);
LAYER_ELEMENT_BUILTIN(F_LayerSequenceY);
LAYER_ELEMENT_BUILTIN(F_LayerSequenceAngle);
LAYER_ELEMENT_BUILTIN(F_LayerSequenceXScale);
LAYER_ELEMENT_BUILTIN(F_LayerSequenceYScale);
LAYER_ELEMENT_BUILTIN(F_LayerSequenceHeadPos);
LAYER_ELEMENT_BUILTIN(F_LayerSequenceHeadDir);
LAYER_ELEMENT_BUILTIN(F_LayerSequencePause);
LAYER_ELEMENT_BUILTIN(F_LayerSequencePlay);
LAYER_ELEMENT_BUILTIN(F_LayerSequenceSpeedScale);
LAYER_ELEMENT_BUILTIN(F_LayerSequenceGetX);
LAYER_ELEMENT_BUILTIN(F_LayerSequenceGetY);
LAYER_ELEMENT_BUILTIN(F_LayerSequenceGetAngle);
LAYER_ELEMENT_BUILTIN(F_LayerSequenceGetXScale);
LAYER_ELEMENT_BUILTIN(F_LayerSequenceGetYScale);
LAYER_ELEMENT_BUILTIN(F_LayerSequenceGetHeadPos);
LAYER_ELEMENT_BUILTIN(F_LayerSequenceGetHeadDir);
LAYER_ELEMENT_BUILTIN(F_LayerSequenceGetSequence);
LAYER_ELEMENT_BUILTIN(F_LayerSequenceGetInstance);
LAYER_ELEMENT_BUILTIN(F_LayerSequenceIsPaused);
LAYER_ELEMENT_BUILTIN(F_LayerSequenceIsFinished);
LAYER_ELEMENT_BUILTIN(F_LayerSequenceGetSpeedScale);
LAYER_ELEMENT_BUILTIN(F_LayerSequenceGetLength);
LAYER_ELEMENT_BUILTIN(F_SequenceInstanceExists);
#undef LAYER_ELEMENT_BUILTIN
