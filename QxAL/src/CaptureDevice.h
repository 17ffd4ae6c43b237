// Recording from an input device: the capture device records 16-bit mono at 16 kHz from an OpenAL
// capture device on a thread of its own into a two-second ring, from which the recording code takes
// samples through the qxalc entry points, the small ALC-style layer that the runner's recording
// builtins call.
//
// Each capture device owns its OpenAL capture handle and closes it with itself, so that two inputs
// never share one and the microphone is let go when recording ends. The entry points accept only
// devices that qxalcCaptureOpenDevice made and qxalcCaptureCloseDevice has not yet freed: any other
// pointer (a device closed before) does nothing.
//
// Threads: the entry points are called from one thread (the game's); the capture thread writes the
// ring and reads the capturing flag.
#pragma once

#include <atomic>
#include <cstdint>

#include "QxAL/src/CaptureRingBuffer.h"
#include "QxAL/src/OutputDevice.h"

struct ALCdevice_capture_openal : ALCdevice_struct {
    // handle: OpenAL's capture device, owned from here on (null for none).
    explicit ALCdevice_capture_openal(void* handle);
    ~ALCdevice_capture_openal() override;

    // A ring of samples x 2 bytes and the capture thread; the frequency is not used. Opening an open
    // device changes nothing. Without a ring or a thread the device stays closed.
    void CaptureOpen(uint32_t frequency, uint32_t samples) override;
    // Stops capture, joins the thread, frees the ring and closes the OpenAL handle.
    void CaptureClose() override;
    // Starting a device that is not open does nothing.
    void CaptureStart() override;
    // Stopping a device that is not capturing does nothing.
    void CaptureStop() override;
    // The bytes copied: whole samples, at most samples x 2.
    uint32_t CaptureRead(void* buffer, uint32_t samples) override;
    uint32_t CaptureAvailable() override;

    bool IsOpen() const { return open; }
    bool IsCapturing() const { return capturing.load(); }

    void* handle; // OpenAL's capture device; null once closed
    QxALThread thread = nullptr;
    CaptureRingBuffer* ring = nullptr; // owned; null when closed
    std::atomic<bool> capturing{false};
    std::atomic<bool> stopping{false};
    bool open = false;
};

// ALC parameter values the entry points answer.
constexpr int kQxALC_CaptureDeviceSpecifier = 0x310;
constexpr int kQxALC_CaptureSamples = 0x312;
constexpr int kQxALC_DeviceSpecifier = 0x1005;

// Opens OpenAL's capture device of that name (null: the default) at 16 kHz, mono 16-bit, and its
// ring and thread; null when OpenAL has no such device or the ring or thread cannot be made, with
// nothing left open. The frequency, format and buffer size asked for are not used. Capture begins
// at qxalcCaptureStart.
ALCdevice_capture_openal* qxalcCaptureOpenDevice(const char* name, uint32_t frequency, int format,
                                                 int bufferSize);
// Stops, closes and frees the device; 1, or 0 for a pointer that is not an open capture device.
int qxalcCaptureCloseDevice(ALCdevice_struct* device);
void qxalcCaptureStart(ALCdevice_struct* device);
void qxalcCaptureStop(ALCdevice_struct* device);
// Copies up to samples samples into buffer; the bytes copied. The rest of the buffer is untouched.
uint32_t qxalcCaptureSamples(ALCdevice_struct* device, void* buffer, uint32_t samples);
// Only the samples waiting (0x312) are answered, into out[0] when size > 0 and out is given; any
// other parameter is logged as unsupported.
void qxalcGetIntegerv(ALCdevice_struct* device, int parameter, int size, int* out);
// 0x1005: "QxOpenAL Device" for a device, null without. 0x310 without a device: OpenAL's list of
// capture device names, each ending with a NUL and the list with an empty name. Anything else:
// logged as unsupported, null.
const char* qxalcGetString(ALCdevice_struct* device, int parameter);
