// libFuzzer target over the zip archive reader and writer: each input is an archive held in a buffer
// (ZipFuzzInput.h).
#include <cstddef>
#include <cstdint>

#include "Files/Base/Console.h"
#include "Files/Run/Run_Hooks.h"
#include "Platform/MemoryManager.h"
#include "fuzz/ZipFuzzInput.h"

namespace {
DummyConsole s_silent;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Console_InstallPlatformOutput();
    MemoryManager_Start();
    Run_InstallHooks();
    g_MainConsole.Set(&s_silent);
    g_DebugConsole.Set(&s_silent);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)ZipFuzz_OneInput(data, size);
    return 0;
}
