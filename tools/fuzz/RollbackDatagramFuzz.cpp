// libFuzzer target over the rollback library's datagram readers (RollbackDatagramFuzzInput.h). The
// library stands alone, so nothing of the runtime is started.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzEntry.h"
#include "fuzz/RollbackDatagramFuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RollbackDatagramFuzz_OneInput(data, size);
    return 0;
}
