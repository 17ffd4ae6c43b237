// libFuzzer target over the skeleton JSON reader and the runtime that plays what it reads: each input
// is a JSON skeleton followed by its atlas text (SkeletonFuzzInput.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzEntry.h"
#include "fuzz/FuzzStart.h"
#include "fuzz/SkeletonFuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz_StartSilent();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SkeletonJsonFuzz_OneInput(data, size);
    return 0;
}
