/*
 * Runs the audio library on a test output device inside a collector game and records the
 * asynchronous events that reach the game. SetUp installs the device opener and the event hook; a
 * test then adds groups and sounds, calls Start, and collects events with Pump or TickUntil.
 * Events pass from Http_ProcessCompleted through the hook into the shared list s_events, which
 * Pump empties before each pass. TearDown stops the library, frees its tables and puts the saved
 * event calls back.
 */
#include "support/AudioInterfaceFixture.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Files/IO/AsyncRequest.h"
#include "Files/IO/IO_Events.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Option/GameOptions.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/GC.h"
#include "Files/Value/RValue.h"
#include "QxAL/src/AudioAsset.h"
#include "QxAL/src/AudioGroup.h"
#include "QxAL/src/Audio_Voices.h"
#include "QxAL/src/OutputDevice.h"
#include "support/AsyncMapReads.h"
#include "support/CollectorGame.h"
#include "support/QxALAssets.h"

namespace audio_interface_fixture {

std::vector<RecordedAudioEvent> s_events;
IOEventCalls s_savedEventCalls;

// The rate is read when the opener is called, so a change to s_deviceRate reaches only devices
// made afterwards.
ALCdevice_struct* MakeInterfaceTestDevice() {
    auto* device =
        new QxALTestDevice(QxOpenAL::AL_FORMAT_STEREO_FLOAT32, {Speaker_FrontLeft, Speaker_FrontRight});
    device->Frequency = uint32_t(AudioInterfaceTest::s_deviceRate);
    return device;
}

// Copies the map's entries into strings while holding the lock, so the record does not depend on
// the map once the event is over. Without a map the event is still recorded, with no values.
void RecordAudioEvent(int64_t, int32_t, int32_t subtype) {
    RecordedAudioEvent event{subtype, {}};
    DsMutexLock lock;
    CDS_Map* map = DsMap_Get(g_AsyncLoadMap);
    if (map != nullptr) {
        for (RValue* key = map->FindFirst(); key != nullptr; key = map->FindNext(key)) {
            const char* name = RValue_StringText(key);
            if (name == nullptr) continue;
            std::string value = AsyncMapText(map, name);
            // AsyncMapText gives this marker for anything that is not a string, so the value is
            // read again as a number. With %g a real 3.0 becomes "3", and 1234567 is shortened to
            // "1.23457e+06".
            if (value == "<missing>") {
                char number[32];
                std::snprintf(number, sizeof number, "%g", AsyncMapNumber(map, name));
                value = number;
            }
            event.values[name] = value;
        }
    }
    s_events.push_back(event);
}

void FreeLibraryTables() {
    Audio_FreeAllAssets();
    // The pops are called for their effect alone; each loop runs until its queue reports empty,
    // here with null and below with a negative number.
    while (Audio_Groups().PopFreeBlock() != nullptr) {
    }
    while (Audio_Groups().PopLoadedGroup() >= 0) {
    }
}

} // namespace audio_interface_fixture

int32_t AudioInterfaceTest::s_deviceRate = 48000;

std::vector<uint8_t> AudioTestWav() {
    // 4800 samples at 48000 per second last 0.1 seconds, the length AddSound puts in its
    // description; change the two together.
    std::vector<int16_t> samples(4800);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(8000.0 * std::sin(double(i) * 0.05));
    return WavImage16(1, 48000, samples);
}

void AudioInterfaceTest::SetUp() {
    CollectorGame_ForgetLeftovers();
    GC_SetEnabled(true);
    CollectorGame_Load(16, false);
    // Events another test left queued would reach this test's pumps.
    Async_FreeAll();
    g_bAudioDisabled = false;
    g_GameOptions.audioThrowOnError = false;
    s_deviceRate = 48000;
    Audio_ResetForTest();
    QxAL_ClearHostFunctions();
    audio_interface_fixture::FreeLibraryTables();
    ResetDeviceSwitching();
    Audio_SetOutputDeviceOpener(audio_interface_fixture::MakeInterfaceTestDevice);
    audio_interface_fixture::s_events.clear();
    // The whole table is saved before one entry is replaced, so TearDown can restore it in a
    // single assignment.
    audio_interface_fixture::s_savedEventCalls = g_IOEventCalls;
    g_IOEventCalls.raiseEventInPass = &audio_interface_fixture::RecordAudioEvent;
    g_AsyncCalls.sequenceRoomEvent = nullptr;
    m_console = new RecordingSlot(g_MainConsole);
}

void AudioInterfaceTest::TearDown() {
    // Quitting comes first, while the test's device opener and event hook are still in place.
    if (Audio_GetState() == AUDIO_STATE_RUNNING) Audio_Quit();
    Async_FreeAll();
    Audio_ResetForTest();
    audio_interface_fixture::FreeLibraryTables();
    Audio_SetOutputDeviceOpener(nullptr);
    ResetDeviceSwitching();
    QxAL_ClearHostFunctions();
    CollectorGame_Shutdown();
    delete m_console;
    m_console = nullptr;
    g_IOEventCalls = audio_interface_fixture::s_savedEventCalls;
    AsyncCalls_Reset();
    g_bAudioDisabled = false;
    g_GameOptions.audioThrowOnError = false;
    // The entry buffers go last, after the assets that were given their data have been freed.
    m_entries.clear();
}

// Call it after adding groups and sounds. The default group is created only when the test added
// none. A failed assertion leaves this method but does not stop the calling test.
void AudioInterfaceTest::Start() {
    int32_t groups = 0;
    ASSERT_EQ(QxAL_GroupGetCount(&groups), QxAL_Success);
    if (groups == 0) AddGroup("audiogroup_default");
    Audio_Init();
    ASSERT_EQ(Audio_GetState(), AUDIO_STATE_RUNNING);
    m_console->Clear(); // the library's start-up lines
}

int32_t AudioInterfaceTest::AddGroup(const char* name) {
    int32_t group = -1;
    EXPECT_EQ(QxAL_GroupCreate(name, &group), QxAL_Success) << QxAL_GetLastError();
    return group;
}

int32_t AudioInterfaceTest::AddSound(const char* name, int32_t group, int32_t indexInGroup, const char* path,
                                     int32_t storageCode) {
    const std::vector<uint8_t> wav = AudioTestWav();
    QxALAssetDesc desc{name, path, storageCode, 1.0f, group, indexInGroup, 0.1f};
    int32_t index = -1;
    EXPECT_EQ(QxAL_AudioCreate(&desc, &index), QxAL_Success) << QxAL_GetLastError();
    // Only a sound in group 0 without a path gets its data here; for the others just the
    // description is registered.
    if (group != 0 || path != nullptr) return index;
    // The entry is a four-byte length followed by the WAV image, hence the four extra bytes.
    // m_entries keeps the buffer alive until TearDown.
    auto entry = std::make_unique<std::vector<uint8_t>>(wav.size() + 4);
    const auto length = uint32_t(wav.size());
    std::memcpy(entry->data(), &length, 4);
    std::memcpy(entry->data() + 4, wav.data(), wav.size());
    EXPECT_EQ(QxAL_AudioSetData(0, indexInGroup, entry->data(), entry->size()), QxAL_Success);
    m_entries.push_back(std::move(entry));
    return index;
}

std::vector<RecordedAudioEvent> AudioInterfaceTest::Pump() {
    audio_interface_fixture::s_events.clear();
    Http_ProcessCompleted();
    return audio_interface_fixture::s_events;
}

// Returns every event gathered so far, including those before the wanted one and any delivered in
// the same pump after it. After 60 seconds without a match it records a test failure and still
// returns what arrived.
std::vector<RecordedAudioEvent> AudioInterfaceTest::TickUntil(int32_t subtype) {
    std::vector<RecordedAudioEvent> all;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        Audio_Tick();
        for (const RecordedAudioEvent& e : Pump()) all.push_back(e);
        for (const RecordedAudioEvent& e : all)
            if (e.subtype == subtype) return all;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "no event " << subtype;
    return all;
}
