// libFuzzer target over the sorts by the value comparison: each input is a precision and a run of
// values whose key-path order must equal the general path's (SortFuzzInput.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzEntry.h"
#include "fuzz/FuzzStart.h"
#include "fuzz/SortFuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz_StartSilent();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SortFuzz_OneInput(data, size);
    return 0;
}
