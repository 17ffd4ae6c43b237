/*
 * Packs the raw bytes into the compressed form the recorder loads, then plays frames until
 * playback stops or the limit is reached. The recorder is global, so it is reset before the next
 * input.
 */
#include "fuzz/InputRecorderFuzzInput.h"

#include "Files/Code/IBuffer.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/InputRecorder.h"
#include "Files/Value/Code_String.h"

int32_t InputRecorderFuzz_OneInput(const uint8_t* data, size_t size) {
    // Recordings reach the loader compressed; fuzzing the inflated bytes reaches the frame reader.
    if (size > size_t(1) << 20) return 0;
    IBuffer plain(int32_t(size), BUFFER_GROW, 1);
    if (size > 0) plain.WriteRaw(BUFFER_U8, data, int32_t(size));
    int32_t packedSize = 0;
    uint8_t* packed = plain.Compress(0, -1, &packedSize);
    if (packed == nullptr) return 0;
    g_InputRecorder.StartPlaybackFromData(packed, packedSize, "fuzz");
    // Freed before the first frame is played, so playback must not depend on this block.
    QxFree(packed);
    int32_t frames = 0;
    while (g_InputRecorder.IsPlaying() && frames < 512) {
        g_InputRecorder.PlayFrame();
        ++frames;
    }
    g_InputRecorder.Reset();
    Async_FreeAll();
    return frames;
}
