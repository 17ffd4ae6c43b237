// Steps of the builtin library in the runner's start-up and shutdown, and the entries it installs in
// the tables through which the runtime below reaches it.
#pragma once

// Runner initialisation's hook for the builtin library (called through Runner_InitStubs); it has
// nothing to prepare on this platform.
void Builtins_InitHook();
// The builtin library's step of the runner's shutdown (Runner_FreeAll); it holds nothing to release on
// this platform.
void Builtins_ShutdownHook();

// Registers the camera builtins, then every builtin family in its fixed order, writing the family
// labels to the debug console on one line: "Game..Math.. ... Multiplayer..Fini\n". Nothing when the
// families are already in the builtin table (until Function_FreeAll empties it). The header pass
// calls it through GameDataCalls (Files/Runner/GameData_Calls.h).
void InitMVLFunctions();

// The builtin library as the value runtime reaches it (Files/Code/Code_Runtime.h): the asset lookups
// and the initialisation hook.
void LibraryCalls_InstallRuntime();
// Every entry the library gives the runtime below it: LibraryCalls_InstallRuntime, the header pass's
// builtin registration (GameDataCalls), the JSON reader's handle check (JsonCalls), the release-mode
// rebinding of the grid accessors and vertex writers, and the runner's ini, shutdown and pause-event
// steps (RunBuiltinCalls, Files/Run/Run_BuiltinCalls.h). Called right after Run_InstallHooks by every
// program that installs the runtime's hooks; idempotent, so a test that replaced entries puts them back
// with the same call.
void Builtins_InstallRuntime();
