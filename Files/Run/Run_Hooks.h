// The hook tables through which the lower layers reach the runtime above them, filled with the
// runtime's own routines. The runner installs them once at start-up, before anything is loaded or
// run; tests, tools and benchmarks that run scripts install them the same way. Each install is
// idempotent, and a test that replaces entries puts the runtime's back with the same call.
#pragma once

// What the value core reads above it (Files/Value/ValueCalls.h): the builtin variable table's names,
// the global slot table's release, the data structures' values and the room's instances as collector
// roots (through InstanceCalls, so that a test's room roots reach the collector too).
void ValueCalls_InstallRuntime();
// The room, object and sprite tables, the collector's room roots and the draw depth as the object
// runtime and the virtual machine read them (Files/Instance/InstanceCalls.h).
void InstanceCalls_InstallRuntime();
// The error reporter's view of the runner (Files/Value/Error.h): the running event from the event
// context with the names of its object, time line or room; the graphics device's step before a modal
// dialog; the input clear; the error dialog. No audio is built yet, so nothing is shut down.
void ErrorCalls_InstallRuntime();
// What the extension core hands to native libraries of the runtime above it
// (Files/Extension/Extension_Main.h): the async event queue; and the extension functions as the
// function registry and the virtual machine find, count and call them (Files/Code/Code_Function.h).
void ExtensionCalls_InstallRuntime();
// The game data loader's view of the runtime (Files/Runner/GameData_Calls.h): the room order of the
// header pass, the chunk owners' tables, the reading of the files beside the game, and the chunk
// loaders (GameData_RegisterChunkLoaders). The header pass's builtin registration is the library's
// entry (Builtins_InstallRuntime).
void GameData_InstallRuntime();
// Registers the loaders of the chunks owned above the loader: time lines, objects, UI layers,
// texture pages and textures.
void GameData_RegisterChunkLoaders();

// The event pass through which the input raises its keyboard and mouse events (Files/IO/IO_Events.h).
void IOEventCalls_InstallRuntime();
// The rooms' events on instances and the rollback frame numbers (g_RoomCalls).
void RoomCalls_InstallRuntime();

// Every table above. The builtin library and the builtin variable rows above the runtime install
// their own entries right after (Builtins_InstallRuntime, Files/Function/Function_Builtins.h, then
// VariableCalls_InstallRuntime, Files/Variable/Variable_BuiltIn_Rows.h).
void Run_InstallHooks();
