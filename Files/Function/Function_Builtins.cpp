#include "Files/Function/Function_Builtins.h"

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Function/Function_3D.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Function/Function_Camera.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Gamepad.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Ini.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Network.h"
#include "Files/Function/Function_Particle.h"
#include "Files/Function/Function_Physics.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Shader.h"
#include "Files/Function/Function_Sound.h"
#include "Files/Function/Function_Time.h"
#include "Files/Function/Function_VertexBuffer.h"
#include "Files/Function/Function_VertexFormat.h"
#include "Files/Function/Quon_Functions.h"
#include "Files/Networking/LiveWallpaper.h"
#include "Files/Run/Run_BuiltinCalls.h"
#include "Files/Runner/GameData_Calls.h"
#include "Files/Runner/Runner.h"
#include "Files/Support/Json.h"
#include "Platform/PlatformBuiltins.h"
#include "multiplayer/Rollback_Functions.h"

void Builtins_InitHook() {}

void Builtins_ShutdownHook() {}

namespace {

// The families of builtins in registration order: a builtin's index, by which code calls it, comes
// from this order. Each family's registration functions are entered in its row.
typedef void (*FamilyRegistration)();
struct BuiltinFamily {
    const char* label;
    FamilyRegistration registrations[3];
};
constexpr BuiltinFamily kBuiltinFamilies[] = {
    {"Game..", {Function_Game_Register}},
    {"Math..", {Function_Math_Register}},
    {"Graphic..", {Function_Graphics_Register}},
    {"File..", {Function_File_Register}},
    {"Resource..", {Function_Resource_Register}},
    {"Interaction..", {Function_Interaction_Register}},
    {"3D..", {Function_3D_Register}},
    {"Particle..", {Particle_Functions_Register}},
    {"Misc..", {Function_Misc_Register}},
    {"Time..", {Function_Time_Register}},
    {"DS..", {Function_Data_Structures_Register}},
    {"Sound..", {Function_Sound_Register}},
    {"Physics..", {Function_Physics_Register}},
    {"Gamepad..", {Function_Gamepad_Register}},
    {"Buffers..", {Function_Buffer_Register, Function_VertexBuffer_Register}},
    {"Networking..", {Function_Network_Register}},
    {"Shaders..", {Function_Shader_Register, Function_VertexFormat_Register}},
    {"Quon..", {Quon_Functions_Register, Function_PlatformStubs_Register, Function_Layer_Register}},
    {"Multiplayer..", {Rollback_RegisterFunctions, Wallpaper_Functions_Register}},
};

} // namespace

void InitMVLFunctions() {
    // Each name once per table: a second game loaded into the same table finds them there.
    if (g_BuiltinFamiliesRegistered) return;
    g_BuiltinFamiliesRegistered = true;
    // The camera builtins are the table's first entries, ahead of the families: every program that
    // loads games (the runner, qxvm, the fuzz and bench harnesses) gets the same table from here.
    Function_Camera_Register();
    for (const BuiltinFamily& family : kBuiltinFamilies) {
        g_DebugConsole->Output("%s", family.label);
        for (FamilyRegistration registration : family.registrations) {
            if (registration != nullptr) registration();
        }
    }
    g_DebugConsole->Output("Fini\n");
}

void LibraryCalls_InstallRuntime() {
    g_LibraryCalls = {&Asset_FindByName, &Asset_GetName, &Builtins_InitHook};
}

void Builtins_InstallRuntime() {
    LibraryCalls_InstallRuntime();
    g_GameDataCalls.registerBuiltins = &InitMVLFunctions;
    // The JSON reader asks whether a handle it reads back names a live object.
    g_JsonCalls = {&JsonHandle_IsValid};
    // Release mode rebinds the bounds-reporting grid accessors and the vertex writers.
    Runner_SetReleaseModeHook([](bool checksOn) {
        Function_Data_Structures_ReplaceGridAccessors(checksOn);
        VertexBuffer_SelectFunctionSet(checksOn);
    });
    g_RunBuiltinCalls = {&Ini_FlushCurrent, &Ini_CloseCurrent, &Builtins_ShutdownHook, &OS_UpdatePauseEvent};
}
