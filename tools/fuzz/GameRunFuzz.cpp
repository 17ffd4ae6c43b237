// libFuzzer target that runs what it loads: each input is a whole game data file that goes through
// both passes and, when they accept it, has its global-initialisation code run under the top-level
// guard in a child process with a bounded budget (GameRunFuzzInput.h). A run that ends in a signal,
// a sanitizer report or past its time aborts the target, which keeps the input as a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "Files/Value/Error.h"
#include "Platform/Thread.h"
#include "fuzz/FuzzEntry.h"
#include "fuzz/FuzzStart.h"
#include "fuzz/GameRunFuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Error_InstallPlatformOutput();
    MainThread_SetMarker();
    Fuzz_StartSilent();
    GameRunFuzz_Initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GameRunOutcome outcome;
    if (!GameRunFuzz_OneInput(data, size, 10, &outcome)) {
        fprintf(stderr, "game run finding: %s\n", outcome.finding.c_str());
        abort();
    }
    return 0;
}
