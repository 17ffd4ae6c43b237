// libFuzzer target over the game data loader: each input is a whole game data file that goes through
// the header pass and, when that accepts it, the chunk pass, exactly as start-up hands a file over.
// Everything the passes keep is freed after each input, so inputs do not see each other's state.
// Native libraries named by an input are never found: the game directory is an empty directory.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Option/GameOptions.h"
#include "Files/Runner/GameData.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Linux/PlatformPaths.h"
#include "Platform/MemoryManager.h"

namespace {
DummyConsole s_silent;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MemoryManager_Start();
    g_MainConsole.Set(&s_silent);
    g_DebugConsole.Set(&s_silent);
    Variable_BuiltIn_Init();
    static char directory[] = "/tmp/qx_fuzz_XXXXXX";
    if (mkdtemp(directory) != nullptr) Platform_SetGameDirectory(directory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFF0) return 0;
    // The passes write into the image (reference chains, texture-page entries): a private copy.
    uint8_t* image = static_cast<uint8_t*>(std::malloc(size + 1));
    if (size > 0) memcpy(image, data, size);
    if (GameData_LoadHeaderPass(image, uint32_t(size))) GameData_ProcessChunks(image, uint32_t(size));
    GameData_Free();
    GameOptions_Reset();
    Script_Init();
    Function_FreeAll();
    Code_Variable_Init(0, 0, 0);
    std::free(image);
    return 0;
}
