// The runner's audio interface over a running audio library: the collector of a loaded game, a test
// output device without a render thread (so nothing is mixed unless a test asks), the consoles and the
// Async events recorded. Every test starts with no sounds, no groups and the interface not started,
// and ends with the library quit and everything it took given back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Files/Sound/Audio_Interface.h"
#include "support/RecordingConsoles.h"

// One Async event as the pump delivered it: its subtype and its map's keys with their values (numbers
// as %g, texts as they are).
struct RecordedAudioEvent {
    int32_t subtype;
    std::map<std::string, std::string> values;
};

class AudioInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Group 0 made ("audiogroup_default"), then the interface started.
    void Start();
    // A group of the library; its id.
    int32_t AddGroup(const char* name);
    // A plain sound of the group holding a short WAV at that index in its group; its asset index.
    // Group 0's sounds must be added before Start.
    int32_t AddSound(const char* name, int32_t group, int32_t indexInGroup, const char* path = nullptr,
                     int32_t storageCode = 0);
    // One asynchronous pump; the events it delivered.
    std::vector<RecordedAudioEvent> Pump();
    // Ticks until an event of the subtype has come (a minute at most); every event delivered meanwhile.
    std::vector<RecordedAudioEvent> TickUntil(int32_t subtype);

    RecordingSlot* m_console = nullptr;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> m_entries;

public:
    // The sample rate of the output device the next start opens.
    static int32_t s_deviceRate;
};

// The short WAV image the sounds hold.
std::vector<uint8_t> AudioTestWav();
