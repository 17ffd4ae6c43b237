// libFuzzer target over the ini parser: each input is ini text of any shape (IniFuzzInput.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzEntry.h"
#include "fuzz/FuzzStart.h"
#include "fuzz/IniFuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz_StartSilent();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IniFuzz_OneInput(data, size);
    return 0;
}
