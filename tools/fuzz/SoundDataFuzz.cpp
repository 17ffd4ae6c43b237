// libFuzzer target over the audio library's sound data readers: each input is read as a WAV image and
// as Ogg Vorbis data (SoundDataFuzzInput.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzEntry.h"
#include "fuzz/FuzzStart.h"
#include "fuzz/SoundDataFuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz_StartSilent();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SoundDataFuzz_OneInput(data, size);
    return 0;
}
