// libFuzzer target over the WebSocket client's answer parser and frame reader
// (WebSocketClientFuzzInput.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzEntry.h"
#include "fuzz/FuzzStart.h"
#include "fuzz/WebSocketClientFuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz_StartSilent();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WebSocketClientFuzz_OneInput(data, size);
    return 0;
}
