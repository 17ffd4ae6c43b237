// libFuzzer target over the run-time sprite loaders: each input is one settings byte and a file's bytes
// or a "data:" text (SpriteFuzzInput.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzEntry.h"
#include "fuzz/FuzzStart.h"
#include "fuzz/SpriteFuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz_StartSilent();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SpriteFuzz_OneInput(data, size);
    return 0;
}
