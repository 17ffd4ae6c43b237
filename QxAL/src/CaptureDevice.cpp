// The capture device over OpenAL's capture interface. Compiled alone: OpenAL's headers leave AL_
// macros behind that would meet the library's own names in a shared unit.
#include "QxAL/src/CaptureDevice.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

constexpr ALCuint kCaptureRate = 16000;
// About 4.1 seconds at 16,000 samples a second, which is how long the capture thread may fall
// behind before OpenAL's own buffer is full.
constexpr ALCsizei kOpenALBufferSamples = 65536;
constexpr uint32_t kRingSamples = 32000; // two seconds
// One block is 2,048 bytes, or 64 ms of sound.
constexpr ALCsizei kBlockSamples = 1024;

// The devices qxalcCaptureOpenDevice made and qxalcCaptureCloseDevice has not freed.
std::mutex g_captureDevicesLock;
std::vector<ALCdevice_capture_openal*> g_captureDevices;
// The last list of capture device names handed out; OpenAL keeps the text.
const ALCchar* g_captureDeviceList = nullptr;

// The header holds the handle as a plain void pointer, so it needs no OpenAL types; each OpenAL
// call here casts it back.
ALCdevice* OpenALHandle(void* handle) {
    return static_cast<ALCdevice*>(handle);
}

// Looks the pointer up by comparing addresses and does not read through it, so a pointer to a
// device already freed is simply not found. The lock ends with the lookup: the result stays valid
// because closing happens on the same thread as the other entry points.
ALCdevice_capture_openal* OpenCaptureDevice(ALCdevice_struct* device) {
    std::lock_guard<std::mutex> hold(g_captureDevicesLock);
    const auto found = std::find(g_captureDevices.begin(), g_captureDevices.end(), device);
    return found != g_captureDevices.end() ? *found : nullptr;
}

// Every 10 ms takes a block of 1,024 samples when OpenAL has one (up to 102,400 samples a second,
// well above the 16,000 that arrive) and puts it into the ring; what does not fit is dropped.
void CaptureThread(void* argument) {
    auto* device = static_cast<ALCdevice_capture_openal*>(argument);
    int16_t block[kBlockSamples];
    while (!device->stopping.load()) {
        QxALThread_Sleep(10);
        // The thread runs from CaptureOpen on, so before a start and after a stop it only sleeps
        // and checks its flags.
        if (!device->capturing.load() || device->handle == nullptr) continue;
        // Starts at 0 so that a query that writes nothing counts as no samples waiting.
        ALCint waiting = 0;
        alcGetIntegerv(OpenALHandle(device->handle), ALC_CAPTURE_SAMPLES, 1, &waiting);
        // Less than a block stays with OpenAL for a later round. At 160 samples per 10 ms the
        // seventh round finds 1,120, takes 1,024 and leaves 96.
        if (waiting < kBlockSamples) continue;
        alcCaptureSamples(OpenALHandle(device->handle), block, kBlockSamples);
        device->ring->Write(block, sizeof block);
    }
}

} // namespace

ALCdevice_capture_openal::ALCdevice_capture_openal(void* captureHandle) : handle(captureHandle) {}

ALCdevice_capture_openal::~ALCdevice_capture_openal() {
    // Does nothing more after an explicit CaptureClose, which leaves the device not open and the
    // handle null. For a device whose CaptureOpen failed, it still closes the handle.
    CaptureClose();
}

void ALCdevice_capture_openal::CaptureOpen(uint32_t, uint32_t samples) {
    if (open) return;
    // The ring must exist before the thread starts, since the thread writes to it without a check.
    // 32,000 samples make 64,000 bytes.
    ring = new CaptureRingBuffer(uint64_t(samples) * CaptureRingBuffer::kSampleBytes);
    if (!ring->Valid()) {
        QxAL_Log(QxALLog_Error, "Error: Could not allocate the capture buffer\n");
        delete ring;
        ring = nullptr;
        return;
    }
    // Cleared before the thread starts, or a thread started after an earlier close would leave its
    // loop at once.
    stopping.store(false);
    if (QxALThread_Start(&thread, CaptureThread, this) != 0) {
        QxAL_Log(QxALLog_Error, "Error: Could not start the audio capture thread\n");
        QxALThread_Join(&thread);
        delete ring;
        ring = nullptr;
        return;
    }
    open = true;
}

void ALCdevice_capture_openal::CaptureClose() {
    // Recording is stopped first, while the OpenAL handle is still there to be told.
    CaptureStop();
    if (open) {
        stopping.store(true);
        // The thread uses both the ring and the handle, so it must have ended before either is let
        // go. It sees the flag after its current sleep, so the join may wait about 10 ms.
        QxALThread_Join(&thread);
        delete ring;
        ring = nullptr;
        open = false;
    }
    // The input is let go with the recording, not left open until the process ends.
    if (handle != nullptr) alcCaptureCloseDevice(OpenALHandle(handle));
    // Null keeps a second close, such as the destructor's, from closing the same OpenAL device
    // twice.
    handle = nullptr;
}

void ALCdevice_capture_openal::CaptureStart() {
    if (!open) return;
    if (handle != nullptr) alcCaptureStart(OpenALHandle(handle));
    capturing.store(true);
}

// The ring is not emptied: samples recorded before the stop can still be read until the device is
// closed.
void ALCdevice_capture_openal::CaptureStop() {
    if (!capturing.load()) return;
    if (handle != nullptr) alcCaptureStop(OpenALHandle(handle));
    capturing.store(false);
}

uint32_t ALCdevice_capture_openal::CaptureRead(void* buffer, uint32_t samples) {
    if (ring == nullptr || buffer == nullptr) return 0;
    // Worked out in 64 bits, as 2,147,483,648 samples of 2 bytes would wrap to 0 in 32. The clamp
    // below then makes the request fit the ring's 32-bit count.
    const uint64_t bytes = uint64_t(samples) * CaptureRingBuffer::kSampleBytes;
    return ring->Read(buffer, uint32_t(std::min<uint64_t>(bytes, UINT32_MAX)));
}

uint32_t ALCdevice_capture_openal::CaptureAvailable() {
    return ring != nullptr ? ring->Readable() / CaptureRingBuffer::kSampleBytes : 0;
}

ALCdevice_capture_openal* qxalcCaptureOpenDevice(const char* name, uint32_t, int, int) {
    ALCdevice* handle = alcCaptureOpenDevice(name, kCaptureRate, AL_FORMAT_MONO16, kOpenALBufferSamples);
    if (handle == nullptr) return nullptr;
    auto* device = new ALCdevice_capture_openal(handle);
    device->CaptureOpen(kCaptureRate, kRingSamples);
    // CaptureOpen returns nothing, so this is where a missing ring or thread shows. The device
    // already owns the OpenAL handle, and deleting it closes that too.
    if (!device->IsOpen()) {
        delete device;
        return nullptr;
    }
    // Only a device that opened fully is listed, and from here on the other entry points accept
    // it.
    std::lock_guard<std::mutex> hold(g_captureDevicesLock);
    g_captureDevices.push_back(device);
    return device;
}

int qxalcCaptureCloseDevice(ALCdevice_struct* device) {
    ALCdevice_capture_openal* capture = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_captureDevicesLock);
        const auto found = std::find(g_captureDevices.begin(), g_captureDevices.end(), device);
        if (found == g_captureDevices.end()) return 0;
        capture = *found;
        // Taken off the list before it is closed, so that no lookup finds a device being torn
        // down. The closing itself runs outside the lock, since it waits for the capture thread.
        g_captureDevices.erase(found);
    }
    capture->CaptureStop();
    capture->CaptureClose();
    delete capture;
    return 1;
}

void qxalcCaptureStart(ALCdevice_struct* device) {
    if (ALCdevice_capture_openal* capture = OpenCaptureDevice(device)) capture->CaptureStart();
}

void qxalcCaptureStop(ALCdevice_struct* device) {
    if (ALCdevice_capture_openal* capture = OpenCaptureDevice(device)) capture->CaptureStop();
}

uint32_t qxalcCaptureSamples(ALCdevice_struct* device, void* buffer, uint32_t samples) {
    ALCdevice_capture_openal* capture = OpenCaptureDevice(device);
    return capture != nullptr ? capture->CaptureRead(buffer, samples) : 0;
}

void qxalcGetIntegerv(ALCdevice_struct* device, int parameter, int size, int* out) {
    if (parameter != kQxALC_CaptureSamples) {
        QxAL_Log(QxALLog_Unsupported, "QxOpenAl qxalcGetIntegerv currently does not support parameter %d\n",
                 parameter);
        return;
    }
    ALCdevice_capture_openal* capture = OpenCaptureDevice(device);
    // For a pointer that is not an open capture device, out keeps its old value, so the caller
    // should set it beforehand.
    if (size > 0 && out != nullptr && capture != nullptr) out[0] = int(capture->CaptureAvailable());
}

const char* qxalcGetString(ALCdevice_struct* device, int parameter) {
    switch (parameter) {
    case kQxALC_DeviceSpecifier:
        // The device is only tested for null here, not looked up in the list of capture devices.
        return device != nullptr ? "QxOpenAL Device" : nullptr;
    case kQxALC_CaptureDeviceSpecifier:
        if (device != nullptr) {
            QxAL_Log(QxALLog_Unsupported,
                     "QxOpenAl qxalcGetString currently does not support getting the name of a device\n");
            return nullptr;
        }
        // Asked for anew at each call, so the names follow the inputs present now. The text
        // belongs to OpenAL and the caller must not free it.
        g_captureDeviceList = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
        return g_captureDeviceList;
    default:
        QxAL_Log(QxALLog_Unsupported, "QxOpenAl qxalcGetIntegerv currently does not support parameter %d\n",
                 parameter);
        return nullptr;
    }
}
