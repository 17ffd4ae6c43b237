// libFuzzer target over the game data loader: each input is a whole game data file that goes through
// both passes (GameDataFuzzInput.h). Everything the passes keep is freed after each input, so inputs
// do not see each other's state; only the global-variables object that the first chunk pass made
// stays. Native libraries named by an input are never found: the game directory is an empty
// directory.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/PlatformPaths.h"
#include "fuzz/FuzzEntry.h"
#include "fuzz/FuzzStart.h"
#include "fuzz/GameDataFuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz_StartSilent();
    Variable_BuiltIn_Init();
    static char directory[] = "/tmp/qx_fuzz_XXXXXX";
    if (mkdtemp(directory) != nullptr) Platform_SetGameDirectory(directory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GameDataFuzz_OneInput(data, size, nullptr);
    return 0;
}
