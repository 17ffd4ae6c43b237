// The registrars of the builtin variable rows. The instance rows and the game's own global rows come
// with the instance and global builtin variables; the rows other subsystems own are registered here
// at the end of the global rows.
#include "Files/Networking/LiveWallpaper.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "multiplayer/Rollback_Glue.h"

void Variable_BuiltIn_InitGlobal() {
    g_InstanceBuiltinVariableCount = g_BuiltinVariableCount;
    Rollback_RegisterVariables();
    Wallpaper_Variables_Register();
}
