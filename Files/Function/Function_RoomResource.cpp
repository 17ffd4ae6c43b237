/*
 * Implements the room asset builtins: queries, edits of a room's stored settings, views and
 * instance records, adding, duplicating and assigning rooms, and the full description made by
 * room_get_info. The setters look the room up and write straight into its CRoom, and do nothing
 * when there is none. The description is built from the inside out: small helpers fill one struct
 * for each view, layer, element, effect or instance, then hand it to its parent list or struct.
 * Handing over with Member or Push also releases the local value, so a value must be complete
 * before it is passed on and must not be used afterwards. Optional parts that are switched off are
 * left out of the result entirely.
 */
#include "Files/Function/Function_RoomResource.h"

#include <cstring>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/GameImage.h"
#include "Files/Code/ScriptMethod.h"
#include "Files/Function/Function_StructFields.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Room/Room_Tilemap.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Platform/MemoryManager.h"

namespace room_resource {

// Takes the argument's position because F_RoomAssign needs two rooms; the other builtins use
// position 0. The bound is the room table's present size.
int32_t RoomIndexArg(const RValue* args, int32_t i) {
    return QxGetRefBounded(args, i, REFTYPE_ROOM, Room_Count(), nullptr, false, false);
}

// A failed argument read is not tested here: its index goes on to Room_Get, and callers test the
// resulting pointer for null before they touch the room.
CRoom* RoomArg(const RValue* args) {
    return Room_Get(RoomIndexArg(args, 0));
}

// The view at argument i of a room, null when the room is missing or the index names no view.
RoomView* ViewOf(CRoom* room, uint32_t view) {
    // Because the index is unsigned, one comparison covers both ends: a script's -1 arrives as
    // 4294967295 and fails it. The pointer leads into the room's own array, so writing through it
    // changes the room.
    return room != nullptr && view < uint32_t(ROOM_VIEW_COUNT) ? &room->m_views[view] : nullptr;
}

// ---- Members of the structs room_get_info builds ----

void Member(RValue* target, const char* name, RValue* value) {
    // The target must already be a struct, as its object is used without a test. The struct gets
    // the value first and the caller's hold on it is released after; the other order would hand
    // over a dead value.
    target->pObj->AddRValue(name, value, PROPERTY_DEFAULT);
    RValue_Destroy(value);
}

// Ends in the same call as Real, so scripts see an ordinary number either way. As a double it is
// exact up to 2 to the power 53, well beyond a 32-bit field.
void Int(RValue* target, const char* name, int64_t value) {
    AddNumber(target, name, double(value));
}

void Real(RValue* target, const char* name, double value) {
    AddNumber(target, name, value);
}

void Flag(RValue* target, const char* name, bool value) {
    target->pObj->AddBool(name, value, PROPERTY_DEFAULT);
}

// A null text becomes an empty string, so the member is present whenever this is called. The local
// value is given a defined kind before the string is created in it.
void Text(RValue* target, const char* name, const char* text) {
    RValue value;
    RValue_SetUndefined(&value);
    QxCreateString(&value, text != nullptr ? text : "");
    Member(target, name, &value);
}

void Reference(RValue* target, const char* name, int32_t refType, int32_t index) {
    RValue value;
    RValue_SetRef(&value, refType, index);
    Member(target, name, &value);
}

// Appends item (whose reference the list takes) to a list that is the real 0 until its first item.
void Push(RValue* list, RValue* item) {
    // The array is made only when the first item arrives. A list that never gets one stays the
    // number 0, so a room without layers has "layers" equal to 0 and not an empty array.
    if ((list->kind & KIND_MASK) != VALUE_ARRAY) RValue_MakeArrayOfReals(list, 0, nullptr);
    RValue_ArrayPush(list, item);
    RValue_Destroy(item);
}

// The starting value that Push recognises as having no items yet. It holds no memory, so an unused
// list needs no special clean-up.
RValue EmptyList() {
    RValue list;
    RValue_SetReal(&list, 0.0);
    return list;
}

// The caller owns the struct returned and passes it on through Push or Member, which release it.
RValue NewInfo() {
    RValue info;
    NewStruct(&info);
    return info;
}

// The function identifier of a script value that is a function object, -1 for anything else.
int32_t FunctionIdOf(const RValue& value) {
    // The kind must be checked before pObj is read, since a number or string does not hold an
    // object there; the object's own kind is then checked before it is treated as a method.
    if ((value.kind & KIND_MASK) != VALUE_OBJECT || value.pObj == nullptr) return -1;
    if (value.pObj->m_objectKind != OBJECT_KIND_METHOD) return -1;
    return Method_ResolveIndex(value.pObj);
}

// The creation code's identifier as room_get_info writes it: -1 without code.
int64_t CodeId(int32_t index) {
    // Index 0 is real code and gives 100000, index 5 gives 100005, and a negative index gives -1.
    return index >= 0 ? int64_t(index) + 100000 : -1;
}

// Describes one view as it is stored in the room. The area in the room is written as reals and the
// port as whole numbers. For the followed value, 99999 still gives an object reference and 100000
// is the first to give an instance reference.
void AddView(RValue* views, const RoomView& v) {
    RValue info = NewInfo();
    Flag(&info, "visible", v.visible);
    Real(&info, "xview", v.areaX);
    Real(&info, "yview", v.areaY);
    Real(&info, "wview", v.areaWidth);
    Real(&info, "hview", v.areaHeight);
    Int(&info, "xport", v.portX);
    Int(&info, "yport", v.portY);
    Int(&info, "wport", v.portWidth);
    Int(&info, "hport", v.portHeight);
    Int(&info, "hborder", v.horizontalBorder);
    Int(&info, "vborder", v.verticalBorder);
    Int(&info, "hspeed", v.horizontalSpeed);
    Int(&info, "vspeed", v.verticalSpeed);
    // A followed value above 99999 is an instance id, anything else an object index.
    Reference(&info, "object", v.followedObject > 99999 ? REFTYPE_INSTANCE : REFTYPE_OBJECT,
              v.followedObject);
    Int(&info, "cameraID", v.cameraId);
    Push(views, &info);
}

// The cells of a tile map as int64 values: decoded from the run-length stream when the map still
// points into the game data (the bounded decoder reads nothing past it), else its own cells.
RValue TileCells(const CLayerTilemapElement& map) {
    RValue tiles;
    RValue_MakeArrayOfReals(&tiles, 0, nullptr);
    // The product is taken in 64 bits so that it cannot wrap: 65536 by 65536 is 4294967296, which
    // would be 0 in 32 bits and pass for an empty map. A width or height of zero or less gives n =
    // 0. A map of 20 by 15 gives 300.
    const int64_t n = map.m_width > 0 && map.m_height > 0 ? int64_t(map.m_width) * map.m_height : 0;
    // Asking for the last element first, index 299 for 300 cells, brings the array to its full
    // size before the loop instead of growing it cell by cell. When there are no cells, too many
    // for a 32-bit index, or no room for them, the array is returned without any being copied.
    if (n == 0 || n > INT32_MAX || map.m_pCells == nullptr ||
        RValue_ArrayElementForWrite(&tiles, int32_t(n - 1)) == nullptr)
        return tiles;
    const bool encoded = GameData_Contains(map.m_pCells);
    // Two owners are possible: a decoded buffer belongs to this function, while the map's own
    // cells are only borrowed. The flag "encoded" remembers which one it is for the release below.
    uint32_t* cells = encoded ? Layer_DecodeRunLength(reinterpret_cast<const uint8_t*>(map.m_pCells),
                                                      Layer_ImageBytesFrom(map.m_pCells), n)
                              : map.m_pCells;
    // A null buffer from the decoder skips the copy, and the array keeps the size it was given
    // above.
    for (int32_t i = 0; cells != nullptr && i < int32_t(n); ++i) {
        RValue cell;
        // The cell is unsigned and widened to 64 bits, so a set top bit does not make it negative:
        // 0x80000000 becomes 2147483648.
        RValue_SetInt64(&cell, int64_t(cells[i]));
        Array_SetElement(&tiles, &cell, nullptr, i);
    }
    // Only the decoded buffer is freed; freeing the other pointer would take the cells away from a
    // live tile map.
    if (encoded && cells != nullptr) QX_FREE(cells);
    return tiles;
}

void AddBackground(RValue* info, const CLayerBackgroundElement& e) {
    // Without background data the defaults of BackgroundLayerData are used, so the struct has the
    // same members either way and scripts need not test for them.
    const BackgroundLayerData data = e.m_pBackground != nullptr ? *e.m_pBackground : BackgroundLayerData{};
    Flag(info, "visible", data.visible);
    Reference(info, "sprite_index", REFTYPE_SPRITE, data.spriteIndex);
    Flag(info, "htiled", data.htiled);
    Flag(info, "vtiled", data.vtiled);
    Real(info, "xscale", data.xscale);
    Real(info, "yscale", data.yscale);
    Flag(info, "stretch", data.stretch);
    Int(info, "blendColour", data.blend);
    Real(info, "blendAlpha", data.alpha);
    Real(info, "image_index", data.imageIndex);
    Real(info, "image_speed", data.imageSpeed);
    Int(info, "speed_type", data.speedType);
}

// Writes the element's own stored values; the sprite is given as a reference and is not looked up
// here, so its index need not name an existing sprite.
void AddSprite(RValue* info, const CLayerSpriteElement& e) {
    Reference(info, "sprite_index", REFTYPE_SPRITE, e.m_spriteIndex);
    Real(info, "image_index", e.m_imageIndex);
    Real(info, "image_speed", e.m_imageSpeed);
    Int(info, "speed_type", e.m_speedType);
    Real(info, "image_xscale", e.m_xscale);
    Real(info, "image_yscale", e.m_yscale);
    Real(info, "image_angle", e.m_angle);
    Int(info, "image_blend", e.m_blend);
    Real(info, "image_alpha", e.m_alpha);
    Real(info, "x", e.m_x);
    Real(info, "y", e.m_y);
}

void AddTilemap(RValue* info, const CLayerTilemapElement& e, bool withTiles) {
    Real(info, "x", e.m_x);
    Real(info, "y", e.m_y);
    Int(info, "width", e.m_width);
    Int(info, "height", e.m_height);
    Int(info, "data_mask", e.m_tileMask);
    Reference(info, "tileset_index", REFTYPE_TILESET, e.m_tilesetIndex);
    // Without tiles the "tiles" member is absent, not empty, which spares decoding and copying a
    // large map when only its size and tileset are wanted.
    if (!withTiles) return;
    RValue tiles = TileCells(e);
    Member(info, "tiles", &tiles);
}

// Gives the placement of the element and a reference to the particle system instance behind it;
// the system's own particles and emitters are not described.
void AddParticles(RValue* info, const CLayerParticleElement& e) {
    Real(info, "x", e.m_x);
    Real(info, "y", e.m_y);
    Reference(info, "ps", REFTYPE_PARTICLE_SYSTEM_INSTANCE, e.m_systemId);
    Real(info, "xscale", e.m_xscale);
    Real(info, "yscale", e.m_yscale);
    Real(info, "angle", e.m_angle);
    Int(info, "blend", e.m_blend);
    Real(info, "alpha", e.m_alpha);
}

void AddTile(RValue* info, const CLayerTileElement& e) {
    Flag(info, "visible", e.m_visible);
    Reference(info, "sprite_index", REFTYPE_SPRITE, e.m_spriteIndex);
    Real(info, "x", e.m_x);
    Real(info, "y", e.m_y);
    Int(info, "width", e.m_width);
    Int(info, "height", e.m_height);
    Real(info, "image_xscale", e.m_xscale);
    Real(info, "image_yscale", e.m_yscale);
    Real(info, "image_angle", e.m_spare);
    Int(info, "image_blend", e.m_blend);
    Int(info, "image_alpha", int64_t(e.m_alpha));
    Int(info, "xo", e.m_left);
    Int(info, "yo", e.m_top);
}

// Describes the placed sequence and not its tracks. The casts to whole numbers drop the fraction
// towards zero, so an x of 12.75 is written as 12 and -12.75 as -12.
void AddSequence(RValue* info, const CLayerSequenceElement& e) {
    Reference(info, "seq_id", REFTYPE_SEQUENCE, e.m_sequenceIndex);
    Real(info, "image_speed", e.m_speedScale);
    Int(info, "speedType", e.m_spare2);
    Real(info, "image_xscale", e.m_xscale);
    Real(info, "image_yscale", e.m_yscale);
    Real(info, "image_angle", e.m_angle);
    Int(info, "image_blend", e.m_blend);
    Int(info, "image_alpha", int64_t(e.m_alpha));
    Int(info, "x", int64_t(e.m_x));
    Int(info, "y", int64_t(e.m_y));
    Int(info, "head_position", int64_t(e.m_headPosition));
}

void AddText(RValue* info, const CLayerTextElement& e) {
    Real(info, "x", e.m_x);
    Real(info, "y", e.m_y);
    Reference(info, "font_index", REFTYPE_FONT, e.m_font);
    Real(info, "xscale", e.m_xscale);
    Real(info, "yscale", e.m_yscale);
    Real(info, "angle", e.m_angle);
    Int(info, "blend", e.m_blend);
    Real(info, "alpha", e.m_alpha);
    Real(info, "xorigin", e.m_xorigin);
    Real(info, "yorigin", e.m_yorigin);
    Text(info, "text", e.m_pText);
    // Both alignments share one number: the lowest byte is horizontal and the next one vertical.
    // The value 0x0201 gives h_align 1 and v_align 2; higher bits are ignored.
    Int(info, "h_align", e.m_alignment & 0xFF);
    Int(info, "v_align", (e.m_alignment >> 8) & 0xFF);
    Real(info, "char_spacing", e.m_charSpacing);
    Real(info, "line_spacing", e.m_lineSpacing);
    Real(info, "frame_width", e.m_frameWidth);
    Real(info, "frame_height", e.m_frameHeight);
    Flag(info, "wrap", e.m_wrap);
}

// Writes the members shared by the element kinds, then those of the particular kind. A missing
// name leaves the "name" member out, unlike a layer's name, which becomes an empty string.
void AddElement(RValue* elements, const CLayerElement& e, bool withTiles) {
    RValue info = NewInfo();
    if (e.m_pName != nullptr) Text(&info, "name", e.m_pName);
    Int(&info, "id", e.m_id);
    Int(&info, "type", e.m_type);
    // The stored type decides the cast, and nothing else checks it, so m_type must agree with the
    // class the element was created as. A new element kind needs a case here and a helper of its
    // own.
    switch (e.m_type) {
    case LayerElementKind_Background:
        AddBackground(&info, static_cast<const CLayerBackgroundElement&>(e));
        break;
    case LayerElementKind_Instance:
        Reference(&info, "inst_id", REFTYPE_INSTANCE,
                  static_cast<const CLayerInstanceElement&>(e).m_instanceId);
        break;
    case LayerElementKind_Sprite:
        AddSprite(&info, static_cast<const CLayerSpriteElement&>(e));
        break;
    case LayerElementKind_Tilemap:
        AddTilemap(&info, static_cast<const CLayerTilemapElement&>(e), withTiles);
        break;
    case LayerElementKind_ParticleSystem:
        AddParticles(&info, static_cast<const CLayerParticleElement&>(e));
        break;
    case LayerElementKind_Tile:
        AddTile(&info, static_cast<const CLayerTileElement&>(e));
        break;
    case LayerElementKind_Sequence:
        AddSequence(&info, static_cast<const CLayerSequenceElement&>(e));
        break;
    case LayerElementKind_Text:
        AddText(&info, static_cast<const CLayerTextElement&>(e));
        break;
    // An unlisted kind is still pushed with its id and type, so the list keeps one entry for each
    // element of the layer.
    default:
        break;
    }
    Push(elements, &info);
}

// One parameter value by the parameter's type: 1 real, 2 int32, 3 bool, 4 string, else the real 0.
RValue ParamValue(const LayerEffectParam& p, int32_t i) {
    RValue value;
    RValue_SetReal(&value, 0.0);
    // Without stored values each entry reads as 0, so the "values" list still has as many items as
    // the parameter's count says.
    if (p.values == nullptr) return value;
    switch (p.type) {
    case 1:
        // The type tells how the untyped block is laid out: floats, 32-bit integers, single bytes
        // for bools, or pointers to text. The index is not checked here; the loop in AddEffectInfo
        // keeps it below the parameter's count.
        RValue_SetReal(&value, static_cast<const float*>(p.values)[i]);
        break;
    case 2:
        RValue_SetInt32(&value, static_cast<const int32_t*>(p.values)[i]);
        break;
    case 3:
        RValue_SetBool(&value, static_cast<const uint8_t*>(p.values)[i] != 0);
        break;
    case 4: {
        const char* text = static_cast<char* const*>(p.values)[i];
        RValue_SetUndefined(&value);
        QxCreateString(&value, text != nullptr ? text : "");
        break;
    }
    default:
        break;
    }
    return value;
}

// Nests three levels: values go into a parameter, parameters into the effect, and the effect into
// the layer. Each level is finished before it is handed up, because the handover releases it.
void AddEffectInfo(RValue* layer, const LayerEffectInfo& effect) {
    RValue info = NewInfo();
    Text(&info, "name", effect.name);
    Flag(&info, "singleLayerOnly", effect.singleLayerOnly);
    RValue params = EmptyList();
    // The null test stands in the loop condition, so an effect without parameters skips the loop
    // and its "effectParams" stays the number 0.
    for (int32_t k = 0; effect.params != nullptr && k < effect.paramCount; ++k) {
        const LayerEffectParam& p = effect.params[k];
        RValue param = NewInfo();
        Text(&param, "name", p.name);
        RValue values = EmptyList();
        for (int32_t i = 0; i < p.count; ++i) {
            RValue value = ParamValue(p, i);
            Push(&values, &value);
        }
        Member(&param, "values", &values);
        Push(&params, &param);
    }
    Member(&info, "effectParams", &params);
    Member(layer, "effectInfo", &info);
}

// Builds one layer's struct and appends it to the list. When elements are switched off, the tiles
// flag has no effect, since tiles are written only inside a tile map element.
void AddLayer(RValue* layers, const CLayer& layer, bool withElements, bool withTiles) {
    RValue info = NewInfo();
    Int(&info, "id", layer.m_id);
    Text(&info, "name", layer.m_pName);
    Int(&info, "depth", layer.m_depth);
    Real(&info, "xoffset", layer.m_xoffset);
    Real(&info, "yoffset", layer.m_yoffset);
    Real(&info, "hspeed", layer.m_hspeed);
    Real(&info, "vspeed", layer.m_vspeed);
    Flag(&info, "visible", layer.m_visible);
    Int(&info, "beginScript", FunctionIdOf(layer.m_beginScript));
    Int(&info, "endScript", FunctionIdOf(layer.m_endScript));
    // An effect set through the layer effect builtins is a struct, which has no function identifier.
    Int(&info, "effect", FunctionIdOf(layer.m_effect));
    Flag(&info, "effectEnabled", layer.m_effectEnabled);
    Flag(&info, "effectToBeEnabled", layer.m_effectToBeEnabled);
    Reference(&info, "shaderID", REFTYPE_SHADER, layer.m_shaderID);
    // This member exists only for a layer that carries effect information, so scripts must test
    // for it before reading.
    if (layer.m_pEffectInfo != nullptr) AddEffectInfo(&info, *layer.m_pEffectInfo);
    if (withElements) {
        RValue elements = EmptyList();
        // Follows the layer's linked list from its first element, so the result keeps the order of
        // the list.
        for (const CLayerElement* e = layer.m_pElementFirst; e != nullptr; e = e->m_pNext)
            AddElement(&elements, *e, withTiles);
        Member(&info, "elements", &elements);
    }
    Push(layers, &info);
}

// Describes a stored instance record of the room, not a running instance, so changes made to an
// instance during play are not read here.
void AddInstance(RValue* instances, const RoomInstanceRecord& r) {
    RValue info = NewInfo();
    Int(&info, "x", r.x);
    Int(&info, "y", r.y);
    // Despite its name, this member holds the object's name as text and not an index.
    Text(&info, "object_index", Object_GetName(r.objectIndex));
    Int(&info, "creation_code", CodeId(r.creationCode));
    Int(&info, "pre_creation_code", CodeId(r.preCreateCode));
    Real(&info, "xscale", r.xscale);
    Real(&info, "yscale", r.yscale);
    Real(&info, "image_speed", r.imageSpeed);
    Int(&info, "image_index", r.imageIndex);
    Int(&info, "colour", r.colour);
    Real(&info, "angle", r.angle);
    Reference(&info, "id", REFTYPE_INSTANCE, r.id);
    Push(instances, &info);
}

} // namespace room_resource

void F_RoomExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The index is read without the table bound used elsewhere, so a number beyond the table
    // reaches Room_Exists and can be answered as a plain 0. The answer is a real, 1 or 0.
    RValue_SetReal(&result, Room_Exists(QxGetRefIndex(args, 0, REFTYPE_ROOM, true)) ? 1.0 : 0.0);
}

void F_RoomGetName(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    QxCreateString(&result, Room_GetName(QxGetRefIndex(args, 0, REFTYPE_ROOM, false)));
}

void F_RoomGetInfo(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const CRoom* room = room_resource::RoomArg(args);
    bool flags[5] = {true, true, true, true, true};
    // Argument i + 1 sets flag i, and flags not supplied stay true. With argc 3, arguments 1 and 2
    // set views and instances, while layers, elements and tiles stay on.
    for (int32_t i = 0; i < 5 && i + 1 < argc; ++i) flags[i] = QxGetBool(args, i + 1);
    const bool withViews = flags[0], withInstances = flags[1], withLayers = flags[2], withElements = flags[3],
               withTiles = flags[4];
    // The flags have been read by now, and the result is left as it was when there is no room.
    if (room == nullptr) return;
    // Whatever the result held is released before the new struct overwrites it.
    RValue_Destroy(&result);
    NewStruct(&result);
    room_resource::Int(&result, "width", room->m_width);
    room_resource::Int(&result, "height", room->m_height);
    room_resource::Flag(&result, "persistent", room->m_persistent);
    // The code pointer may be null, so it is tested before its index is read.
    room_resource::Int(&result, "creationCode",
                       room->m_pCode != nullptr ? room_resource::CodeId(room->m_pCode->m_index) : -1);
    room_resource::Flag(&result, "physicsWorld", room->m_physicsEnabled);
    room_resource::Int(&result, "physicsGravityX", room->m_gravityX);
    room_resource::Int(&result, "physicsGravityY", room->m_gravityY);
    room_resource::Real(&result, "physicsPixToMeters", room->m_pixelsToMetres);
    room_resource::Flag(&result, "enableViews", room->m_viewsEnabled);
    room_resource::Flag(&result, "clearViewportBackground", room->m_clearViewBackground);
    if (withViews) {
        RValue views = room_resource::EmptyList();
        for (const RoomView& view : room->m_views) room_resource::AddView(&views, view);
        room_resource::Member(&result, "views", &views);
    }
    if (withLayers) {
        RValue layers = room_resource::EmptyList();
        for (const CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext)
            room_resource::AddLayer(&layers, *layer, withElements, withTiles);
        room_resource::Member(&result, "layers", &layers);
    }
    if (withInstances) {
        RValue instances = room_resource::EmptyList();
        // Each record is dereferenced directly, which relies on InstanceRecord giving one for
        // every index below the count.
        for (int64_t i = 0; i < room->InstanceRecordCount(); ++i)
            room_resource::AddInstance(&instances, *room->InstanceRecord(i));
        room_resource::Member(&result, "instances", &instances);
    }
}

void F_RoomSetWidth(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // The new width is read only once the room is found, so a missing room leaves argument 1
    // unread. The stored value changes at once; nothing here resizes anything else that depends on
    // it.
    if (CRoom* room = room_resource::RoomArg(args)) room->m_width = QxGetInt32(args, 1);
}

void F_RoomSetHeight(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CRoom* room = room_resource::RoomArg(args)) room->m_height = QxGetInt32(args, 1);
}

void F_RoomSetPersistent(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CRoom* room = room_resource::RoomArg(args)) room->m_persistent = QxGetBool(args, 1);
}

void F_RoomSetViewEnabled(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CRoom* room = room_resource::RoomArg(args)) room->m_viewsEnabled = QxGetBool(args, 1);
}

void F_RoomSetViewport(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // The view index is read in a statement of its own, ahead of the room, so the order of the two
    // reads is fixed and not left to the compiler's choice of argument order.
    const uint32_t index = uint32_t(QxGetInt32(args, 1));
    RoomView* view = room_resource::ViewOf(room_resource::RoomArg(args), index);
    // Leaves before the remaining arguments are read, so an unknown room or view changes nothing.
    if (view == nullptr) return;
    view->visible = QxGetBool(args, 2);
    view->portX = QxGetInt32(args, 3);
    view->portY = QxGetInt32(args, 4);
    view->portWidth = QxGetInt32(args, 5);
    view->portHeight = QxGetInt32(args, 6);
}

void F_RoomGetViewport(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The order is visible, x, y, width, height. It starts as zeros, so a missing room or view
    // still answers with five numbers, which look the same as a hidden view of no size at the
    // origin.
    double port[5] = {0, 0, 0, 0, 0};
    CRoom* room = room_resource::RoomArg(args);
    if (const RoomView* view = room_resource::ViewOf(room, uint32_t(QxGetInt32(args, 1)))) {
        port[0] = view->visible ? 1.0 : 0.0;
        port[1] = view->portX;
        port[2] = view->portY;
        port[3] = view->portWidth;
        port[4] = view->portHeight;
    }
    RValue_Destroy(&result);
    RValue_MakeArrayOfReals(&result, 5, port);
}

void F_RoomAdd(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // The reference is made from whatever index Room_Add returns; the new room is filled in
    // afterwards through the setters.
    RValue_SetRef(&result, REFTYPE_ROOM, Room_Add());
}

void F_RoomDuplicate(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Set first, so that the early return below answers with no room and does not leave the result
    // unset.
    RValue_SetRef(&result, REFTYPE_ROOM, -1);
    const int32_t source = room_resource::RoomIndexArg(args, 0);
    if (!Room_Exists(source)) return;
    const int32_t copy = Room_Duplicate(source);
    if (CRoom* room = Room_Get(copy)) {
        // The camera manager destroys room-local cameras when a room ends; the copy's must outlive that.
        for (const RoomView& view : room->m_views) {
            // A view with camera id -1 has no camera to look up. Others may name one that is gone,
            // hence the null test on the next step.
            if (view.cameraId == -1) continue;
            if (CCamera* camera = g_CameraManager.GetCamera(view.cameraId)) camera->m_roomLocal = false;
        }
    }
    // The reference is set last and replaces the -1 from the start.
    RValue_SetRef(&result, REFTYPE_ROOM, copy);
}

void F_RoomAssign(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t destination = room_resource::RoomIndexArg(args, 0);
    const int32_t source = room_resource::RoomIndexArg(args, 1);
    // The destination is argument 0 and the source argument 1; swapping them would overwrite the
    // room meant to be copied. Both are read before anything changes, and a refusal by Room_Assign
    // is reported as a script error.
    if (!Room_Assign(destination, source)) QxError("Error assigning a room.");
}

void F_RoomInstanceAdd(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The reference -1 stands for no instance and is the answer when the room is missing.
    RValue_SetRef(&result, REFTYPE_INSTANCE, -1);
    CRoom* room = room_resource::RoomArg(args);
    if (room == nullptr) return;
    // Positions pass through single precision, so whole numbers are exact only up to 16777216;
    // 16777217 would be stored as 16777216.
    const float x = QxGetFloat(args, 1), y = QxGetFloat(args, 2);
    // The id comes from the new record, so a script can refer to the instance by it. The object
    // index is read after both coordinates.
    RValue_SetRef(&result, REFTYPE_INSTANCE, room->AddInstanceRecord(QxGetInt32(args, 3), x, y));
}

void F_RoomInstanceClear(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // Removes stored records only; this function does not touch running instances.
    if (CRoom* room = room_resource::RoomArg(args)) room->ClearInstanceRecords();
}

void F_RoomGetCamera(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The answer is a plain number and not a reference, and -1 covers a missing room, a missing
    // view and a view whose stored camera id is -1.
    RValue_SetReal(&result, -1.0);
    CRoom* room = room_resource::RoomArg(args);
    if (const RoomView* view = room_resource::ViewOf(room, uint32_t(QxGetInt32(args, 1))))
        RValue_SetReal(&result, view->cameraId);
}

void F_RoomSetCamera(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    CRoom* room = room_resource::RoomArg(args);
    // The camera id is stored as given, without a lookup. The value -1 leaves the view without a
    // camera, as F_RoomDuplicate reads it. Argument 2 is read only when the view exists.
    if (RoomView* view = room_resource::ViewOf(room, uint32_t(QxGetInt32(args, 1))))
        view->cameraId = QxGetInt32(args, 2);
}
