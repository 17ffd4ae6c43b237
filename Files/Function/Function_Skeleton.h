// The skeleton builtins (animations, tracks, skins, attachments, bones, slots, bounds and skeleton
// drawing) and the two texture builtins registered with them, as one group of the graphics family.
#pragma once

// The graphics family registers the group's two runs at their places: the two texture builtins
// after the texture-info builtins, the 54 skeleton builtins after the surface builtins.
void Function_Skeleton_RegisterTextures();
void Function_Skeleton_RegisterSkeletons();
// Both runs together, for a caller that wants the group alone.
void Function_Skeleton_Register();
