// The seeds of the sound data fuzz target go through the target's own input step and are read as
// what they are: the WAV images as buffers, the Ogg Vorbis file as a stream that decodes every frame,
// and the group block's two entries as sounds its group loads (the Ogg reader finds its stream past
// the block's head).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/SoundDataFuzzInput.h"
#include "support/TempDir.h"

namespace {

std::string Seed(const char* name) {
    const char* tests = std::getenv("QX_TEST_SOURCE_DIR");
    return std::string(tests != nullptr ? tests : "tests") + "/../tools/fuzz/seeds/sound/" + name;
}

} // namespace

TEST(SoundDataFuzzSeeds, EachSeedIsReadAsTheKindOfSoundItIs) {
    struct Case {
        const char* file;
        bool wav;
        bool vorbis;
        int groupBuffers;
    };
    for (const Case& c : {Case{"mono8.wav", true, false, 0}, Case{"stereo16.wav", true, false, 0},
                          Case{"short.ogg", false, true, 0}, Case{"group.audo", false, true, 2}}) {
        SCOPED_TRACE(c.file);
        const std::string bytes = ReadWholeFile(Seed(c.file));
        ASSERT_FALSE(bytes.empty());
        SoundDataFuzzResult result =
            SoundDataFuzz_OneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ(result.wav, c.wav);
        EXPECT_EQ(result.vorbis, c.vorbis);
        EXPECT_EQ(result.groupBuffers, c.groupBuffers);
        if (c.vorbis) {
            EXPECT_GT(result.frames, 0);
        }
    }
    // Nothing, and a few bytes of nothing, are neither.
    for (size_t size : {size_t{0}, size_t{3}, size_t{64}}) {
        std::vector<uint8_t> zeros(size, 0);
        SoundDataFuzzResult result = SoundDataFuzz_OneInput(zeros.data(), zeros.size());
        EXPECT_FALSE(result.wav);
        EXPECT_FALSE(result.vorbis);
        EXPECT_EQ(result.groupBuffers, 0);
    }
}
