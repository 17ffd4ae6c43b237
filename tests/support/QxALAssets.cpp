/*
 * Builds sound data in memory, as WAV images and as blocks of entries behind an offset table, and
 * implements the fixture that hands such blocks to the audio library. WavWriter's methods append
 * to one byte vector and return the writer, so an image is a chain of calls in file order. A block
 * holds the entry count, one offset per entry, then each entry as its size and bytes; BindBlock
 * walks the same layout. Numbers are stored low byte first.
 */
#include "support/QxALAssets.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "QxAL/src/AudioAsset.h"
#include "QxAL/src/AudioGroup.h"
#include "QxAL/src/Audio_Falloff.h"

WavWriter& WavWriter::Tag(const char* tag) {
    // Copies exactly four characters and no terminator, so a shorter tag must be padded, as "fmt "
    // is.
    bytes.insert(bytes.end(), tag, tag + 4);
    return *this;
}

WavWriter& WavWriter::U16(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}

WavWriter& WavWriter::U32(uint32_t v) {
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
    return *this;
}

WavWriter& WavWriter::Bytes(size_t n, uint8_t value) {
    bytes.insert(bytes.end(), n, value);
    return *this;
}

// size is the chunk's length and must be at least 16, the length of the fixed fields; anything
// beyond is filled with zeros. Two channels of 16 bits at 48000 give 192000 bytes a second and 4
// bytes a frame.
WavWriter& WavWriter::Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t size) {
    Tag("fmt ").U32(size).U16(tag).U16(channels).U32(rate);
    U32(rate * channels * bits / 8).U16(static_cast<uint16_t>(channels * bits / 8)).U16(bits);
    return Bytes(size - 16, 0);
}

WavWriter& WavWriter::Data(uint32_t size) {
    Tag("data").U32(size);
    dataOffset = bytes.size();
    // The pattern runs 1, 8, 15 and so on, and repeats only after 256 bytes, so data read from a
    // slightly wrong position does not match.
    for (uint32_t i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(i * 7 + 1));
    return *this;
}

WavWriter& WavWriter::Samples(const std::vector<int16_t>& samples) {
    Tag("data").U32(static_cast<uint32_t>(samples.size() * 2));
    // Taken after the tag and size are written, so it points at the first sample.
    dataOffset = bytes.size();
    for (int16_t s : samples) U16(static_cast<uint16_t>(s));
    return *this;
}

std::vector<uint8_t> WavImage16(uint16_t channels, uint32_t rate, const std::vector<int16_t>& samples) {
    return WavWriter().Header().Format(1, channels, rate, 16).Samples(samples).bytes;
}

std::vector<uint8_t> AudoBlock(const std::vector<std::vector<uint8_t>>& entries) {
    std::vector<uint8_t> block;
    auto u32 = [&block](uint32_t v) {
        for (int b = 0; b < 4; ++b) block.push_back(static_cast<uint8_t>(v >> (8 * b)));
    };
    u32(static_cast<uint32_t>(entries.size()));
    // Offsets count from the block's start and point at an entry's size field, not its bytes.
    // Entries of 10 and 3 bytes start at 4 + 8 = 12 and 12 + 4 + 10 = 26.
    size_t offset = 4 + 4 * entries.size();
    for (const auto& entry : entries) {
        u32(static_cast<uint32_t>(offset));
        offset += 4 + entry.size();
    }
    for (const auto& entry : entries) {
        u32(static_cast<uint32_t>(entry.size()));
        block.insert(block.end(), entry.begin(), entry.end());
    }
    return block;
}

std::vector<uint8_t> AudioGroupFileImage(const std::vector<std::vector<uint8_t>>& entries) {
    std::vector<uint8_t> table = AudoBlock(entries);
    // The table's offsets count from the file's start: 16 header bytes precede it.
    for (size_t i = 0; i < entries.size(); ++i) {
        // For those two entries the offsets 12 and 26 become 28 and 42.
        uint32_t offset = AudoEntryOffset(table, int(i)) + 16;
        std::memcpy(table.data() + 4 + 4 * i, &offset, 4);
    }
    std::vector<uint8_t> file;
    auto u32 = [&file](uint32_t v) {
        for (int b = 0; b < 4; ++b) file.push_back(static_cast<uint8_t>(v >> (8 * b)));
    };
    file.insert(file.end(), {'F', 'O', 'R', 'M'});
    // The outer size counts what follows it: the inner tag and size, 8 bytes, and the table.
    u32(static_cast<uint32_t>(8 + table.size()));
    file.insert(file.end(), {'A', 'U', 'D', 'O'});
    u32(static_cast<uint32_t>(table.size()));
    file.insert(file.end(), table.begin(), table.end());
    return file;
}

// i must be below the entry count, which is not checked here. memcpy is used because the block's
// bytes need not be aligned for a uint32_t.
uint32_t AudoEntryOffset(const std::vector<uint8_t>& block, int i) {
    uint32_t offset = 0;
    std::memcpy(&offset, block.data() + 4 + 4 * i, 4);
    return offset;
}

void QxALAssetTest::SetUp() {
    QxALMixerTest::SetUp();
    Audio_FreeAllAssets();
    while (Audio_Groups().PopFreeBlock() != nullptr) {
    }
}

// The falloff model and listener mask go back to fixed values so that a test's changes do not
// reach the next one. Fades are counted after the assets are freed, so one still active is
// reported in the test that left it.
void QxALAssetTest::TearDown() {
    Audio_FreeAllAssets();
    while (Audio_Groups().PopFreeBlock() != nullptr) {
    }
    Audio_SetFalloffModel(0);
    Audio_SetGlobalListenerMask(1);
    EXPECT_EQ(GainFade_ActiveCount(), 0u) << "fades still on the active list";
    QxALMixerTest::TearDown();
}

int32_t QxALAssetTest::CreateAsset(const char* name, int32_t storageCode, int32_t group, int32_t indexInGroup,
                                   float duration) {
    QxALAssetDesc desc{name, nullptr, storageCode, 1.0f, group, indexInGroup, duration};
    // A failed creation does not end the test; the caller gets -1 unless the call wrote an index.
    int32_t index = -1;
    EXPECT_EQ(QxAL_AudioCreate(&desc, &index), QxAL_Success) << QxAL_GetLastError();
    return index;
}

// Expects offsets relative to the block, as AudoBlock writes them, not those of
// AudioGroupFileImage, which are 16 higher.
void QxALAssetTest::BindBlock(int32_t group, std::vector<uint8_t>& block) {
    uint32_t count = 0;
    std::memcpy(&count, block.data(), 4);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = AudoEntryOffset(block, static_cast<int>(i));
        // Each entry is passed from its size field to the end of the whole block, not to its own
        // end: in a block of 33 bytes the entry at 12 is given 21.
        EXPECT_EQ(
            QxAL_AudioSetData(group, static_cast<int32_t>(i), block.data() + offset, block.size() - offset),
            QxAL_Success)
            << QxAL_GetLastError();
    }
}

// The assertions return from this function only, so a caller that needs the group loaded has to
// check for a fatal failure itself.
void QxALAssetTest::TickUntilLoaded(int32_t group) {
    const AudioGroup* found = Audio_Groups().FindGroup(group);
    ASSERT_NE(found, nullptr);
    // A guard against a loader that never ends, not a measure of its speed.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (found->state.load() != AudioGroup_Loaded) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "group " << group << " never loaded";
        Audio_Groups().UpdateGroups();
        // Looks again after the update, so that a group that has just finished costs no further
        // sleep.
        if (found->state.load() != AudioGroup_Loaded)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
