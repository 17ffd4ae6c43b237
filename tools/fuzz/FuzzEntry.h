// The two entry functions every fuzz target defines. libFuzzer calls them in the fuzz build; in the
// other builds FuzzReplayMain.cpp links the same target source into a replay program that feeds
// files through them, so the ordinary test run replays each target's kept findings exactly as the
// target itself takes them.
#pragma once

#include <cstddef>
#include <cstdint>

// Once per process, before the first input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
// One input; a finding aborts the process (or a sanitizer ends it).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
