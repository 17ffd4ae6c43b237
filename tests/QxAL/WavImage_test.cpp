/*
 * Feeds in-memory RIFF/WAVE images to Wav_CreateBufferFromImage and checks the AL buffer that
 * comes out, or that none does. WavWriter chains build each image chunk by chunk, and both tests
 * run a table of such images through the same call. An accepted image must give a non-zero id
 * whose buffer points into the image's own bytes, so the image has to outlive the buffer. A
 * refused one must return 0, leave the context's buffer count as it was and raise no AL error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "QxAL/src/WavImage.h"
#include "support/QxALAssets.h"
#include "support/QxALHost.h"

using namespace QxOpenAL;

namespace {

using WavImageTest = QxALHostTest;
} // namespace

TEST_F(WavImageTest, PcmImagesBecomeBuffersOverTheirOwnSamples) {
    struct Case {
        const char* what;
        WavWriter image;
        int format;
        int rate;
        // The data size divided by the bytes of one frame: 400 bytes of 16-bit stereo, at 2 * 2
        // bytes a frame, is 100 frames.
        uint32_t frames;
    };
    std::vector<Case> cases;
    cases.push_back({"16-bit stereo", WavWriter().Header().Format(1, 2, 44100, 16).Data(400),
                     AL_FORMAT_STEREO16, 44100, 100});
    cases.push_back(
        {"8-bit mono", WavWriter().Header().Format(1, 1, 8000, 8).Data(33), AL_FORMAT_MONO8, 8000, 33});
    cases.push_back(
        {"16-bit mono", WavWriter().Header().Format(1, 1, 22050, 16).Data(10), AL_FORMAT_MONO16, 22050, 5});
    cases.push_back(
        {"8-bit stereo", WavWriter().Header().Format(1, 2, 11025, 8).Data(6), AL_FORMAT_STEREO8, 11025, 3});
    // A LIST chunk of odd size, with its pad byte, before "fmt "; an extended "fmt " of 18 bytes.
    cases.push_back({"LIST first, odd and padded",
                     WavWriter()
                         .Header()
                         .Tag("LIST")
                         .U32(5)
                         .Bytes(5, 'x')
                         .Bytes(1, 0)
                         .Format(1, 2, 48000, 16, 18)
                         .Tag("fact")
                         .U32(4)
                         .U32(0)
                         .Data(16),
                     AL_FORMAT_STEREO16, 48000, 4});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A reference, not a copy: the pointer check below compares addresses, and the bytes must
        // stay put while the buffer reads from them.
        const std::vector<uint8_t>& bytes = c.image.bytes;
        int id = Wav_CreateBufferFromImage(bytes.data(), bytes.size());
        ASSERT_NE(id, 0);
        const ALbuffer* buffer = Buffer(id);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->format, c.format);
        EXPECT_EQ(buffer->frequency, c.rate);
        EXPECT_EQ(buffer->frameCount, c.frames);
        EXPECT_EQ(buffer->data, bytes.data() + c.image.dataOffset) << "the samples are read in place";
        EXPECT_FALSE(buffer->ownsData);
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
        alDeleteBuffers(1, &id);
    }
}

TEST_F(WavImageTest, ImagesThatAreNotWholePcmWavGiveZeroAndLeaveNoBuffer) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Returns the bytes by value, so each table row keeps its own copy after the temporary writer
    // is gone.
    auto image = [](const WavWriter& w) { return w.bytes; };
    // Sizes are chosen to miss narrowly: 6 bytes of 4-byte frames is one and a half frames, and
    // the chunk that claims 100 bytes holds 99. A size of 0xFFFFFFFF would wrap round if added to
    // a 32-bit offset.
    std::vector<Case> cases = {
        {"24-bit", image(WavWriter().Header().Format(1, 2, 44100, 24).Data(12))},
        {"3 channels", image(WavWriter().Header().Format(1, 3, 44100, 16).Data(12))},
        {"format tag 3 (float)", image(WavWriter().Header().Format(3, 2, 44100, 32).Data(16))},
        {"11 bytes", std::vector<uint8_t>{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}},
        {"RIFF without WAVE",
         image(WavWriter().Tag("RIFF").U32(0).Tag("AVI ").Format(1, 1, 8000, 8).Data(4))},
        {"not RIFF", image(WavWriter().Tag("RIFX").U32(0).Tag("WAVE").Format(1, 1, 8000, 8).Data(4))},
        {"data before fmt", image(WavWriter().Header().Data(4).Format(1, 1, 8000, 8))},
        {"fmt below 16 bytes",
         image(WavWriter().Header().Tag("fmt ").U32(14).U16(1).U16(1).U32(8000).U32(8000).Data(4))},
        {"no data chunk", image(WavWriter().Header().Format(1, 1, 8000, 8))},
        {"header only", image(WavWriter().Header())},
        {"a chunk past the end",
         image(WavWriter().Header().Format(1, 1, 8000, 8).Tag("data").U32(100).Bytes(99, 1))},
        {"a chunk size of 0xFFFFFFFF",
         image(WavWriter().Header().Tag("LIST").U32(0xFFFFFFFFu).Bytes(8, 0).Format(1, 1, 8000, 8).Data(4))},
        {"fmt running past the end", image(WavWriter().Header().Tag("fmt ").U32(16).U16(1).U16(1))},
        {"samples not whole frames", image(WavWriter().Header().Format(1, 2, 8000, 16).Data(6))},
        {"no samples", image(WavWriter().Header().Format(1, 2, 8000, 16).Data(0))},
    };
    size_t buffersBefore = m_context->buffers.size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The image sits in a block of exactly its size, so a read past it is caught by the sanitizers.
        std::vector<uint8_t> exact(c.bytes);
        // Drops spare capacity, which is allocated memory where a read past the image could go
        // unnoticed.
        exact.shrink_to_fit();
        EXPECT_EQ(Wav_CreateBufferFromImage(exact.data(), exact.size()), 0);
        EXPECT_EQ(m_context->buffers.size(), buffersBefore) << "no buffer is left behind";
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
    }
    // The size is non-zero here, so the null pointer itself has to be refused.
    EXPECT_EQ(Wav_CreateBufferFromImage(nullptr, 100), 0);

    // Without a current context the core makes no buffer: 0 as well.
    std::vector<uint8_t> good = WavWriter().Header().Format(1, 1, 8000, 8).Data(4).bytes;
    MakeContextCurrent(nullptr);
    EXPECT_EQ(Wav_CreateBufferFromImage(good.data(), good.size()), 0);
    // Puts the fixture's context back for whatever runs after the test body.
    MakeContextCurrent(m_context);
}
