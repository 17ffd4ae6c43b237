// Installs what the skeleton sprites and instances give the layers below: the runtime's page and file
// hooks, the sprite kind calls for skeleton data, and the instances' skeleton calls. Run_InstallHooks
// calls it; calling it again changes nothing.
#pragma once

void Skeleton_InstallHooks();
