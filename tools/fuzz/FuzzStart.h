// What every fuzz target starts before its first input.
#pragma once

// Starts the memory manager and the runner's hook tables and sends both consoles' messages nowhere:
// a finding is the crash, not what the input made the runner print.
void Fuzz_StartSilent();
