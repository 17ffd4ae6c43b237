// The skeleton builtins (animations, tracks, skins, attachments, bones, slots, bounds and skeleton
// drawing) and the two texture builtins registered with them, as one group of the graphics family.
#pragma once

void Function_Skeleton_Register();
