// libFuzzer target over the zip archive reader and writer: each input is an archive held in a buffer
// (ZipFuzzInput.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzEntry.h"
#include "fuzz/FuzzStart.h"
#include "fuzz/ZipFuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz_StartSilent();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)ZipFuzz_OneInput(data, size);
    return 0;
}
