/*
 * Binds the script names of the asset builtins to their C++ routines in one constant table and
 * hands that table over in a single registration call. Each row pairs a name and an argument count
 * with a routine, and the row's place is the builtin's index, so the order is part of the contract
 * with whatever refers to builtins by number. That is why sprites, texture, room and asset groups
 * appear in several separate blocks: a row stays where its index puts it, not beside its
 * relatives. Several names may share a routine, as the three cache-size rows share
 * F_TextureCacheSize, and each still takes a place of its own. The table holds no state and is not
 * changed after compilation; the work happens in the routines it names.
 */
#include "Files/Function/Function_Resource.h"

#include <iterator>

#include "Files/Code/Code_FunctionRows.h"
#include "Files/Function/Function_AnimCurve.h"
#include "Files/Function/Function_AssetTags.h"
#include "Files/Function/Function_Effect.h"
#include "Files/Function/Function_FontResource.h"
#include "Files/Function/Function_PathResource.h"
#include "Files/Function/Function_RoomResource.h"
#include "Files/Function/Function_ScriptResource.h"
#include "Files/Function/Function_SequenceBuilder.h"
#include "Files/Function/Function_SpriteResource.h"
#include "Files/Function/Function_SpriteSpeed.h"
#include "Files/Function/Function_TextureGroup.h"
#include "Files/Function/Quon_Functions_Stubs.h"

namespace {

// The whole family in registration order. A null routine is a builtin whose module has not arrived:
// it holds its place, bound to F_NotAvailableYet, until its routine replaces the null (never the row).
constexpr BuiltinRoutineRow kResourceRows[] = {
    // sprites
    {{"sprite_exists", 1}, F_SpriteExists},
    {{"sprite_get_name", 1}, F_SpriteGetName},
    {{"sprite_get_number", 1}, F_SpriteGetNumber},
    {{"sprite_get_width", 1}, F_SpriteGetWidth},
    {{"sprite_get_height", 1}, F_SpriteGetHeight},
    {{"sprite_get_xoffset", 1}, F_SpriteGetXOffset},
    {{"sprite_get_yoffset", 1}, F_SpriteGetYOffset},
    {{"sprite_get_bbox_mode", 1}, F_SpriteGetBBoxMode},
    {{"sprite_get_bbox_left", 1}, F_SpriteGetBBoxLeft},
    {{"sprite_get_bbox_right", 1}, F_SpriteGetBBoxRight},
    {{"sprite_get_bbox_top", 1}, F_SpriteGetBBoxTop},
    {{"sprite_get_bbox_bottom", 1}, F_SpriteGetBBoxBottom},
    {{"sprite_collision_mask", 9}, F_SpriteCollisionMask},
    // texture cache and texture groups
    {{"sprite_set_cache_size", 2}, F_TextureCacheSize},
    {{"sprite_set_cache_size_ext", 3}, F_TextureCacheSize},
    {{"font_set_cache_size", 2}, F_TextureCacheSize},
    // sprite speed and nine-slice
    {{"sprite_get_tpe", 2}, F_SpriteGetTPE},
    // sprites
    {{"sprite_set_offset", 3}, F_SpriteSetOffset},
    {{"sprite_set_bbox_mode", 2}, F_SpriteSetBBoxMode},
    {{"sprite_set_bbox", 5}, F_SpriteSetBBox},
    {{"sprite_set_alpha_from_sprite", 2}, F_SpriteSetAlphaFromSprite},
    {{"sprite_add", 6}, F_SpriteAdd},
    {{"sprite_add_ext", 5}, F_SpriteAddExt},
    {{"sprite_create_from_surface", 9}, F_SpriteCreateFromSurface},
    {{"sprite_add_from_surface", 8}, F_SpriteAddFromSurface},
    {{"sprite_replace", 7}, F_SpriteReplace},
    {{"sprite_save_strip", 2}, F_SpriteSaveStrip},
    {{"sprite_delete", 1}, F_SpriteDelete},
    {{"sprite_duplicate", 1}, F_SpriteDuplicate},
    {{"sprite_assign", 2}, F_SpriteAssign},
    {{"sprite_merge", 2}, F_SpriteMerge},
    {{"sprite_save", 3}, F_SpriteSave},
    // texture cache and texture groups
    {{"sprite_prefetch", 1}, F_SpritePrefetch},
    {{"sprite_prefetch_multi", 1}, F_SpritePrefetchMulti},
    {{"sprite_flush", 1}, F_SpriteFlush},
    {{"sprite_flush_multi", 1}, F_SpriteFlushMulti},
    // sprite speed and nine-slice
    {{"sprite_set_speed", 3}, F_SpriteSetSpeed},
    {{"sprite_get_speed_type", 1}, F_SpriteGetSpeedType},
    {{"sprite_get_speed", 1}, F_SpriteGetSpeed},
    {{"sprite_get_nineslice", 1}, F_SpriteGetNineSlice},
    {{"sprite_set_nineslice", 2}, F_SpriteSetNineSlice},
    {{"sprite_nineslice_create", 0}, F_SpriteNineSliceCreate},
    // texture cache and texture groups
    {{"texture_is_ready", 1}, F_TextureIsReady},
    {{"texture_prefetch", 1}, F_TexturePrefetch},
    {{"texture_flush", 1}, F_TextureFlush},
    {{"texturegroup_get_textures", 1}, F_TextureGroupGetTextures},
    {{"texturegroup_get_sprites", 1}, F_TextureGroupGetSprites},
    {{"texturegroup_get_fonts", 1}, F_TextureGroupGetFonts},
    {{"texturegroup_get_tilesets", 1}, F_TextureGroupGetTilesets},
    {{"texturegroup_get_names", 0}, F_TextureGroupGetNames},
    {{"texturegroup_load", -1}, F_TextureGroupLoad},
    {{"texturegroup_unload", 1}, F_TextureGroupUnload},
    {{"texturegroup_get_status", 1}, F_TextureGroupGetStatus},
    {{"texturegroup_set_mode", -1}, F_TextureGroupSetMode},
    {{"texture_debug_messages", 1}, F_TextureDebugMessages},
    // fonts
    {{"font_exists", 1}, F_FontExists},
    {{"font_get_name", 1}, F_FontGetName},
    {{"font_get_fontname", 1}, F_FontGetFontName},
    {{"font_get_size", 1}, F_FontGetSize},
    {{"font_get_bold", 1}, F_FontGetBold},
    {{"font_get_italic", 1}, F_FontGetItalic},
    {{"font_get_first", 1}, F_FontGetFirst},
    {{"font_get_last", 1}, F_FontGetLast},
    {{"font_add_enable_aa", 1}, F_FontAddEnableAA},
    {{"font_add_get_enable_aa", 0}, F_FontAddGetEnableAA},
    {{"font_add", 6}, F_FontAdd},
    {{"font_add_sprite", 4}, F_FontAddSprite},
    {{"font_add_sprite_ext", 4}, F_FontAddSpriteExt},
    {{"font_replace_sprite", 5}, F_FontReplaceSprite},
    {{"font_replace_sprite_ext", 5}, F_FontReplaceSpriteExt},
    {{"font_delete", 1}, F_FontDelete},
    // scripts, timelines and objects
    {{"script_exists", 1}, F_ScriptExists},
    {{"script_get_name", 1}, F_ScriptGetName},
    {{"script_execute", -1}, F_ScriptExecute},
    {{"script_execute_ext", -1}, F_ScriptExecuteExt},
    // paths
    {{"path_exists", 1}, F_PathExists},
    {{"path_get_name", 1}, F_PathGetName},
    {{"path_get_length", 1}, F_PathGetLength},
    {{"path_get_kind", 1}, F_PathGetKind},
    {{"path_get_closed", 1}, F_PathGetClosed},
    {{"path_get_precision", 1}, F_PathGetPrecision},
    {{"path_get_number", 1}, F_PathGetNumber},
    {{"path_get_point_x", 2}, F_PathGetPointX},
    {{"path_get_point_y", 2}, F_PathGetPointY},
    {{"path_get_point_speed", 2}, F_PathGetPointSpeed},
    {{"path_get_x", 2}, F_PathGetX},
    {{"path_get_y", 2}, F_PathGetY},
    {{"path_get_speed", 2}, F_PathGetSpeed},
    {{"path_set_kind", 2}, F_PathSetKind},
    {{"path_set_closed", 2}, F_PathSetClosed},
    {{"path_set_precision", 2}, F_PathSetPrecision},
    {{"path_add", 0}, F_PathAdd},
    {{"path_duplicate", 1}, F_PathDuplicate},
    {{"path_assign", 2}, F_PathAssign},
    {{"path_append", 2}, F_PathAppend},
    {{"path_delete", 1}, F_PathDelete},
    {{"path_add_point", 4}, F_PathAddPoint},
    {{"path_insert_point", 5}, F_PathInsertPoint},
    {{"path_change_point", 5}, F_PathChangePoint},
    {{"path_delete_point", 2}, F_PathDeletePoint},
    {{"path_clear_points", 1}, F_PathClearPoints},
    {{"path_reverse", 1}, F_PathReverse},
    {{"path_mirror", 1}, F_PathMirror},
    {{"path_flip", 1}, F_PathFlip},
    {{"path_rotate", 2}, F_PathRotate},
    {{"path_rescale", 3}, F_PathRescale},
    {{"path_shift", 3}, F_PathShift},
    // scripts, timelines and objects
    {{"timeline_exists", 1}, F_TimelineExists},
    {{"timeline_get_name", 1}, F_TimelineGetName},
    {{"timeline_add", 0}, F_TimelineAdd},
    {{"timeline_delete", 1}, F_TimelineDelete},
    {{"timeline_moment_clear", 2}, F_TimelineMomentClear},
    {{"timeline_clear", 1}, F_TimelineClear},
    {{"timeline_moment_add_script", 3}, F_TimelineMomentAddScript},
    {{"timeline_size", 1}, F_TimelineSize},
    {{"timeline_max_moment", 1}, F_TimelineMaxMoment},
    {{"object_exists", 1}, F_ObjectExists},
    {{"object_get_name", 1}, F_ObjectGetName},
    {{"object_get_sprite", 1}, F_ObjectGetSprite},
    {{"object_get_solid", 1}, F_ObjectGetSolid},
    {{"object_get_visible", 1}, F_ObjectGetVisible},
    {{"object_get_persistent", 1}, F_ObjectGetPersistent},
    {{"object_get_mask", 1}, F_ObjectGetMask},
    {{"object_get_parent", 1}, F_ObjectGetParent},
    {{"object_get_physics", 1}, F_ObjectGetPhysics},
    {{"object_is_ancestor", 2}, F_ObjectIsAncestor},
    {{"object_set_sprite", 2}, F_ObjectSetSprite},
    {{"object_set_solid", 2}, F_ObjectSetSolid},
    {{"object_set_visible", 2}, F_ObjectSetVisible},
    {{"object_set_persistent", 2}, F_ObjectSetPersistent},
    {{"object_set_mask", 2}, F_ObjectSetMask},
    // rooms
    {{"room_exists", 1}, F_RoomExists},
    {{"room_get_name", 1}, F_RoomGetName},
    {{"room_get_info", 1}, F_RoomGetInfo},
    {{"room_set_width", 2}, F_RoomSetWidth},
    {{"room_set_height", 2}, F_RoomSetHeight},
    {{"room_set_persistent", 2}, F_RoomSetPersistent},
    // room background colour: a stub of other platforms
    {{"room_set_background_color", 3}, F_StubZero},
    {{"room_set_background_colour", 3}, F_StubZero},
    // rooms
    {{"room_set_viewport", 7}, F_RoomSetViewport},
    {{"room_get_viewport", 2}, F_RoomGetViewport},
    {{"room_set_view_enabled", 2}, F_RoomSetViewEnabled},
    {{"room_add", 0}, F_RoomAdd},
    {{"room_duplicate", 1}, F_RoomDuplicate},
    {{"room_assign", 2}, F_RoomAssign},
    {{"room_instance_add", 4}, F_RoomInstanceAdd},
    {{"room_instance_clear", 1}, F_RoomInstanceClear},
    {{"room_get_camera", 2}, F_RoomGetCamera},
    {{"room_set_camera", 3}, F_RoomSetCamera},
    // asset lookup and tags
    {{"asset_get_index", 1}, F_AssetGetIndex},
    {{"asset_get_type", 1}, F_AssetGetType},
    {{"asset_get_ids", 1}, F_AssetGetIds},
    // animation curves
    {{"animcurve_get", 1}, F_AnimCurveGet},
    {{"animcurve_get_channel", 2}, F_AnimCurveGetChannel},
    {{"animcurve_get_channel_index", 2}, F_AnimCurveGetChannelIndex},
    {{"animcurve_channel_evaluate", 2}, F_AnimCurveChannelEvaluate},
    // sequence builders
    {{"sequence_create", 0}, F_SequenceCreate},
    {{"sequence_destroy", 1}, F_SequenceDestroy},
    {{"sequence_get", 1}, F_SequenceGet},
    {{"sequence_exists", 1}, F_SequenceExists},
    // animation curves
    {{"animcurve_create", 0}, F_AnimCurveCreate},
    {{"animcurve_destroy", 1}, F_AnimCurveDestroy},
    {{"animcurve_exists", 1}, F_AnimCurveExists},
    {{"animcurve_channel_new", 0}, F_AnimCurveChannelNew},
    {{"animcurve_point_new", 0}, F_AnimCurvePointNew},
    // sequence builders
    {{"sequence_keyframe_new", 1}, F_SequenceKeyframeNew},
    {{"sequence_keyframedata_new", 1}, F_SequenceKeyframeDataNew},
    {{"sequence_track_new", 1}, F_SequenceTrackNew},
    {{"sequence_get_objects", 1}, F_SequenceGetObjects},
    {{"sequence_instance_override_object", 3}, F_SequenceInstanceOverrideObject},
    // effects and layer effects
    {{"fx_create", 1}, F_FxCreate},
    {{"fx_get_name", 1}, F_FxGetName},
    {{"fx_get_parameter_names", 1}, F_FxGetParameterNames},
    {{"fx_get_parameter", 2}, F_FxGetParameter},
    {{"fx_get_parameters", 1}, F_FxGetParameters},
    {{"fx_get_single_layer", 1}, F_FxGetSingleLayer},
    {{"fx_set_parameter", -1}, F_FxSetParameter},
    {{"fx_set_parameters", 2}, F_FxSetParameters},
    {{"fx_set_single_layer", 2}, F_FxSetSingleLayer},
    {{"layer_set_fx", 2}, F_LayerSetFx},
    {{"layer_get_fx", 1}, F_LayerGetFx},
    {{"layer_clear_fx", 1}, F_LayerClearFx},
    {{"layer_enable_fx", 2}, F_LayerEnableFx},
    {{"layer_fx_is_enabled", 1}, F_LayerFxIsEnabled},
    // asset lookup and tags
    {{"tag_get_asset_ids", 2}, F_TagGetAssetIds},
    {{"tag_get_assets", 1}, F_TagGetAssets},
    {{"asset_get_tags", 1}, F_AssetGetTags},
    {{"asset_add_tags", 2}, F_AssetAddTags},
    {{"asset_remove_tags", 2}, F_AssetRemoveTags},
    {{"asset_has_tags", 2}, F_AssetHasTags},
    {{"asset_has_any_tag", 2}, F_AssetHasAnyTag},
    {{"asset_clear_tags", 1}, F_AssetClearTags},
};

// Stops the build when a row is added or dropped without this number being changed as well.
// Counting from zero, sprite_exists is place 0, sprite_collision_mask place 12,
// sprite_set_cache_size place 13 and asset_clear_tags place 191; a row slipped in after
// sprite_collision_mask would move sprite_set_cache_size and everything below it by one. The check
// sees only the total: two swapped rows, or one removed and another added, still make 192, so the
// order has to be kept by hand. A row with a null routine counts like any other.
static_assert(std::size(kResourceRows) == 192, "the Resource family's rows fix the builtin indices");

} // namespace

// Takes no arguments and reports nothing back, because the table alone decides what is registered.
// To change which routine serves a name, edit the routine in its row; to keep the other builtins'
// indices, leave the row itself where it is, even when its neighbours belong to another group.
void Function_Resource_Register() {
    // The whole array goes over in one call, so the rows arrive in table order and no index is
    // written out anywhere. Splitting the table by group and adding the parts one after another
    // would gather the scattered blocks together and so change the places of the builtins.
    Function_AddRoutineRows(kResourceRows);
}
