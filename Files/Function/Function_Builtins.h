// Steps of the builtin library in the runner's start-up and shutdown.
#pragma once

// Runner initialisation's hook for the builtin library (called through Runner_InitStubs); it has
// nothing to prepare on this platform.
void Builtins_InitHook();
// The builtin library's step of the runner's shutdown (Runner_FreeAll); it holds nothing to release on
// this platform.
void Builtins_ShutdownHook();
