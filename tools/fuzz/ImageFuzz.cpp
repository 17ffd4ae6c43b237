// libFuzzer target over one image decoder, chosen when the target is built (QX_IMAGE_FUZZ_FORMAT,
// one of "png", "jpeg", "gif", "qoif", "dds", "raw"): each input is one encoded image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/FuzzEntry.h"
#include "fuzz/FuzzStart.h"
#include "fuzz/ImageFuzzInput.h"

namespace {
ImageFuzzFormat s_format;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz_StartSilent();
    if (!ImageFuzz_FormatByName(QX_IMAGE_FUZZ_FORMAT, &s_format)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ImageFuzz_OneInput(s_format, data, size);
    return 0;
}
