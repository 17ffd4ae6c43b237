// The capture device's thread against the thread that starts, stops and reads it, and the capture ring
// between one writer and one reader (run under ThreadSanitizer as well).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "QxAL/src/CaptureDevice.h"
#include "QxAL/src/CaptureRingBuffer.h"
#include "support/QxALHost.h"

namespace capture_device_mt_test {

using CaptureDeviceMtTest = QxALHostTest;

TEST_F(CaptureDeviceMtTest, StartingAndStoppingWhileTheCaptureThreadRunsEndsStoppedAndClosed) {
    ALCdevice_capture_openal device(nullptr);
    device.CaptureOpen(16000, 32000);
    ASSERT_TRUE(device.IsOpen());
    ASSERT_NE(device.thread, nullptr);
    // The thread looks at the flag every 10 ms; a few hundred changes span several of its looks.
    for (int round = 0; round < 300; ++round) {
        device.CaptureStart();
        ASSERT_TRUE(device.IsCapturing());
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        device.CaptureStop();
        ASSERT_FALSE(device.IsCapturing());
    }
    device.CaptureStart();
    device.CaptureClose();
    EXPECT_FALSE(device.IsCapturing());
    EXPECT_FALSE(device.IsOpen());
    EXPECT_EQ(device.thread, nullptr);
    EXPECT_EQ(QxALRecordingHost::Lines(), std::vector<QxALLogLine>{});
}

TEST_F(CaptureDeviceMtTest, AReaderGetsEverySampleAWriterPutInInOrder) {
    CaptureRingBuffer ring(1000);
    constexpr uint32_t kSamples = 200000;
    std::thread writer([&] {
        uint32_t next = 0;
        while (next < kSamples) {
            std::vector<uint16_t> block(333);
            for (size_t i = 0; i < block.size(); ++i) block[i] = uint16_t(next + i);
            const uint32_t count = std::min<uint32_t>(uint32_t(block.size()), kSamples - next);
            // A block that does not fit whole is continued from its first sample not taken.
            next += ring.Write(block.data(), count * 2) / 2;
            if (ring.Writable() < 2) std::this_thread::yield();
        }
    });
    std::vector<uint16_t> got;
    got.reserve(kSamples);
    while (got.size() < kSamples) {
        uint16_t part[257];
        const uint32_t n = ring.Read(part, sizeof part) / 2;
        got.insert(got.end(), part, part + n);
        if (n == 0) std::this_thread::yield();
    }
    writer.join();
    for (uint32_t i = 0; i < kSamples; ++i) ASSERT_EQ(got[i], uint16_t(i)) << "sample " << i;
    EXPECT_EQ(ring.Readable(), 0u);
}

} // namespace capture_device_mt_test
