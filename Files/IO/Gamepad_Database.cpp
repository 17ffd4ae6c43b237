// The runner's own built-in mapping line. The game-controller library's list, built in beside it
// (kGamepadLibraryDatabase), is generated at build time by tools/gen_gamepad_mappings.py.
#include "Files/IO/Gamepad_Mapping.h"

const char kGamepadBuiltinDatabase[] =
    "# Linux\n"
    "030000005e0400008e02000020010000,8BitDo Adapter,a:b0,b:b1,back:b6,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,"
    "dpup:h0.1,guide:b8,leftshoulder:b4,leftstick:b9,lefttrigger:a2,leftx:a0,lefty:a1,rightshoulder:b5,"
    "rightstick:b10,righttrigger:a5,rightx:a3,righty:a4,start:b7,x:b2,y:b3,platform:Linux,\n";

const size_t kGamepadBuiltinDatabaseLength = sizeof kGamepadBuiltinDatabase - 1;
