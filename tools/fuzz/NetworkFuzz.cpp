// libFuzzer target over the packet splitter: each input is cut into reads (NetworkFuzzInput.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzEntry.h"
#include "fuzz/FuzzStart.h"
#include "fuzz/NetworkFuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz_StartSilent();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NetworkFuzz_OneInput(data, size);
    return 0;
}
