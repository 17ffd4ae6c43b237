// libFuzzer target over the JSON readers: each input is a JSON text (JsonFuzzInput.h). Maps and lists
// an input builds are destroyed after it; the structs and arrays stay with the collector, which this
// harness never runs (no frame, no roots), so a run's memory grows slowly with its inputs.
#include <cstddef>
#include <cstdint>

#include "Files/Base/Console.h"
#include "Files/Run/Run_Hooks.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"
#include "fuzz/JsonFuzzInput.h"

namespace {
DummyConsole s_silent;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Console_InstallPlatformOutput();
    MemoryManager_Start();
    Run_InstallHooks();
    g_MainConsole.Set(&s_silent);
    g_DebugConsole.Set(&s_silent);
    Variable_BuiltIn_Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    JsonFuzz_OneInput(data, size);
    return 0;
}
