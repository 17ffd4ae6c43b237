// Decodes queued on the job manager: each job decodes with its own state and hands the pixels to
// its callback on the worker thread. Jobs never touch the texture table or GL.
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Runner/Runner.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"

namespace {

enum class Kind { Png, Qoif, Jpeg, Gif };

// One queued decode; deleted once its callback has returned.
struct DecodeJob {
    // Queue stores only the pointer, so the bytes must stay valid until the callback has been
    // called.
    const void* data;
    size_t size;
    bool halve;
    ImageDecodeCallback callback;
    void* userData;
    Kind kind;
};

uint8_t* DecodeAny(const DecodeJob* job, int32_t* w, int32_t* h) {
    switch (job->kind) {
    case Kind::Png: {
        PngDecoder decoder;
        uint8_t* pixels = DecodePNGWith(&decoder, job->data, job->size, w, h, job->halve);
        // Cleared before the release, so that PngDecoder_Release does not find the buffer that is
        // being returned.
        decoder.pixels = nullptr; // the callback takes them
        PngDecoder_Release(&decoder, false);
        return pixels;
    }
    case Kind::Qoif:
        return DecodeQOIF(job->data, job->size, w, h, job->halve);
    case Kind::Jpeg:
        return DecodeJPEG_NoRaise(job->data, job->size, w, h);
    case Kind::Gif:
        // The last argument makes transparent pixels take the average colour of their opaque
        // neighbours.
        return ReadGIF(job->data, job->size, w, h, job->halve, true);
    }
    return nullptr;
}

void RunDecode(void* userData) {
    DecodeJob* job = static_cast<DecodeJob*>(userData);
    int32_t w = -1, h = -1;
    uint8_t* pixels = DecodeAny(job, &w, &h);
    // A decoder may have written a size before failing. Resetting it makes a failed decode look
    // the same to the callback as a cancelled one: null, -1, -1.
    if (pixels == nullptr) w = h = -1;
    job->callback(pixels, w, h, job->userData);
    delete job;
}

// A job dropped before it ran still answers once, with nothing.
void CancelDecode(void* userData) {
    DecodeJob* job = static_cast<DecodeJob*>(userData);
    job->callback(nullptr, -1, -1, job->userData);
    delete job;
}

// True means the job was handed to the job manager, and RunDecode or CancelDecode deletes it after
// calling the callback. False means nothing was queued and the callback is not called, so the
// caller still has to deal with userData itself.
bool Queue(Kind kind, const void* data, size_t size, ImageDecodeCallback callback, void* userData,
           int32_t taskToken, bool halve) {
    if (data == nullptr || size == 0 || callback == nullptr || g_pJobManager == nullptr) return false;
    DecodeJob* job = new DecodeJob{data, size, halve, callback, userData, kind};
    // Every negative token is passed on as -1.
    int64_t id = g_pJobManager->AddJob(RunDecode, CancelDecode, job, taskToken < 0 ? -1 : taskToken, nullptr, 0,
                                       false);
    // A refused job is still owned here, so it is deleted without an answer.
    if (id < 0) {
        delete job;
        return false;
    }
    return true;
}

} // namespace

bool PNG_DecodeAsync(const void* data, size_t size, ImageDecodeCallback callback, void* userData,
                     int32_t taskToken, bool halve) {
    return Queue(Kind::Png, data, size, callback, userData, taskToken, halve);
}

bool QOIF_DecodeAsync(const void* data, size_t size, ImageDecodeCallback callback, void* userData,
                      int32_t taskToken, bool halve) {
    return Queue(Kind::Qoif, data, size, callback, userData, taskToken, halve);
}

// halve has no effect: DecodeAny does not pass it to the JPEG decoder.
bool JPEG_DecodeAsync(const void* data, size_t size, ImageDecodeCallback callback, void* userData,
                      int32_t taskToken, bool halve) {
    return Queue(Kind::Jpeg, data, size, callback, userData, taskToken, halve);
}

// halve has no effect: ReadGIF ignores that parameter.
bool GIF_DecodeAsync(const void* data, size_t size, ImageDecodeCallback callback, void* userData,
                     int32_t taskToken, bool halve) {
    return Queue(Kind::Gif, data, size, callback, userData, taskToken, halve);
}
