// libFuzzer target over font files: each input is loaded as a font file and its first glyphs rendered
// into the glyph cache (FontFuzzInput.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/FontFuzzInput.h"
#include "fuzz/FuzzEntry.h"
#include "fuzz/FuzzStart.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz_StartSilent();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FontFuzz_OneInput(data, size);
    return 0;
}
