// libFuzzer target over the JSON readers: each input is a JSON text (JsonFuzzInput.h). Maps and lists
// an input builds are destroyed after it; the structs and arrays stay with the collector, which this
// harness never runs (no frame, no roots), so a run's memory grows slowly with its inputs.
#include <cstddef>
#include <cstdint>

#include "Files/Variable/Variable_BuiltIn.h"
#include "fuzz/FuzzEntry.h"
#include "fuzz/FuzzStart.h"
#include "fuzz/JsonFuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz_StartSilent();
    Variable_BuiltIn_Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    JsonFuzz_OneInput(data, size);
    return 0;
}
