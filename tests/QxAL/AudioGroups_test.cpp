/*
 * Takes audio groups through their cycle: create, register assets, bind a block, load on a
 * background thread, unload. The thread prepares the assets, but the change to loaded and its
 * event come at a later tick on the caller's side. Unloading also waits for a tick, which deletes
 * the buffers and queues the block for the host to take back. The loader and the plain buffers
 * read the block, so it must stay alive until then. Other tests free or rebind records while a
 * loader may be running, and the last one plays loaded sounds and compares them with their
 * samples.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "QxAL/src/AudioAsset.h"
#include "QxAL/src/AudioGroup.h"
#include "QxAL/src/Audio_Noise.h"
#include "support/OggVorbisFixtures.h"
#include "support/QxALAssets.h"

using namespace QxOpenAL;

namespace audio_groups_test {

using AudioGroupsTest = QxALAssetTest;

// The ramp climbs by 150 from -15000 to 199 * 150 - 15000 = 14850 and starts over, so it stays
// within 16 bits. The length n is in frames, so two channels get twice as many samples.
std::vector<int16_t> Saw(size_t n, int channels) {
    std::vector<int16_t> samples(n * channels);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i % 200) * 150 - 15000);
    return samples;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; on failure the
// caller may get -1.
int32_t MakeGroup(const char* name) {
    int32_t id = -1;
    EXPECT_EQ(QxAL_GroupCreate(name, &id), QxAL_Success);
    return id;
}

// Keeps the lines that start with the prefix, in their order; rfind with position 0 can match only
// at the start. Other lines logged while preparing then do not upset the exact comparisons.
std::vector<QxALLogLine> StateLines(const std::vector<QxALLogLine>& lines) {
    std::vector<QxALLogLine> states;
    for (const auto& line : lines) {
        if (line.text.rfind("Audio group ", 0) == 0) states.push_back(line);
    }
    return states;
}

TEST_F(AudioGroupsTest, RefusedLoadsAndUnloadsGiveTheirResultTextOnceAndLogNoStateLine) {
    EXPECT_EQ(MakeGroup("audiogroup_default"), 0);
    EXPECT_EQ(MakeGroup("audiogroup_empty"), 1);
    EXPECT_EQ(MakeGroup("audiogroup_music"), 2);
    // Gives group 0 an asset, so its refusal below is not for being empty.
    CreateAsset("snd_zero", 0, 0, 0);
    CreateAsset("snd_music", 0, 2, 0);
    std::vector<uint8_t> block = AudoBlock({WavImage16(1, 8000, Saw(16, 1))});
    BindBlock(2, block);
    QxALRecordingHost::TakeLines();

    struct Case {
        const char* what;
        int32_t group;
    };
    for (const Case& c :
         std::vector<Case>{{"group 0", 0}, {"no assets", 1}, {"missing", 9}, {"negative", -1}}) {
        EXPECT_EQ(QxAL_GroupLoad(c.group, block.data()), QxAL_InvalidOperation) << c.what;
        EXPECT_STREQ(QxAL_GetLastError(), "Failed to load audio group\n");
    }
    // Group 2 has an asset and bound data but is not loaded yet, so it has nothing to unload
    // either.
    for (int32_t group : {0, 1, 2, 9}) {
        EXPECT_EQ(QxAL_GroupUnload(group), QxAL_InvalidOperation) << group;
        EXPECT_STREQ(QxAL_GetLastError(), "Failed to unload audio group\n");
    }
    EXPECT_TRUE(QxALRecordingHost::TakeLines().empty())
        << "the runner prints the result, the library logs nothing";

    ASSERT_EQ(QxAL_GroupLoad(2, block.data()), QxAL_Success);
    EXPECT_EQ(QxAL_GroupLoad(2, block.data()), QxAL_InvalidOperation) << "already loading";
    TickUntilLoaded(2);
    EXPECT_EQ(QxAL_GroupLoad(2, block.data()), QxAL_InvalidOperation) << "already loaded";
    // The two refused loads add no line of their own: there is one Loading line and one Loaded
    // line.
    EXPECT_EQ(StateLines(QxALRecordingHost::TakeLines()),
              (std::vector<QxALLogLine>{{QxALLog_Note, "Audio group 2 -> Loading...\n"},
                                        {QxALLog_Note, "Audio group 2 -> Loaded\n"}}));
}

TEST_F(AudioGroupsTest, AGroupLoadsOnItsThreadQueuesItsIdAndUnloadsBackToTheHost) {
    MakeGroup("audiogroup_default");
    MakeGroup("audiogroup_a");
    MakeGroup("audiogroup_b");
    CreateAsset("snd_b0", 0, 2, 0);
    CreateAsset("snd_b1", 0, 2, 1);
    std::vector<uint8_t> block =
        AudoBlock({WavImage16(1, 8000, Saw(40, 1)), WavImage16(2, 8000, Saw(40, 2))});
    BindBlock(2, block);
    double progress = -1.0;
    ASSERT_EQ(QxAL_GroupGetLoadProgress(2, &progress), QxAL_Success);
    EXPECT_EQ(progress, 0.0);
    QxALRecordingHost::TakeLines();

    ASSERT_EQ(QxAL_GroupLoad(2, block.data()), QxAL_Success);
    int32_t state = -1;
    ASSERT_EQ(QxAL_GroupGetState(2, &state), QxAL_Success);
    EXPECT_EQ(state, AudioGroup_Loading);
    int32_t popped = -1;
    // The thread may already have finished, but the event is queued by a tick, so this result does
    // not depend on timing.
    EXPECT_EQ(QxAL_GroupPopLoadedEvent(&popped), QxAL_NoMoreData) << "not before a tick saw it done";
    TickUntilLoaded(2);
    ASSERT_EQ(QxAL_GroupGetLoadProgress(2, &progress), QxAL_Success);
    EXPECT_EQ(progress, 100.0);
    ASSERT_EQ(QxAL_GroupPopLoadedEvent(&popped), QxAL_Success);
    EXPECT_EQ(popped, 2);
    EXPECT_EQ(QxAL_GroupPopLoadedEvent(&popped), QxAL_NoMoreData);
    // The registry's own queue reports that it is empty with -1 rather than with a result code.
    EXPECT_EQ(Audio_Groups().PopLoadedGroup(), -1);
    const int buffer0 = Audio_FindAsset(0)->coreBuffer;
    const int buffer1 = Audio_FindAsset(1)->coreBuffer;
    EXPECT_GT(buffer0, 0);
    EXPECT_GT(buffer1, 0);

    // An asset created into the loaded group is prepared at once.
    std::vector<uint8_t> late = AudoBlock({WavImage16(1, 8000, Saw(8, 1))});
    QxALAssetDesc desc{"snd_late", nullptr, 0, 1.0f, 2, 5, 1.0f};
    int32_t lateIndex = -1;
    ASSERT_EQ(QxAL_AudioCreate(&desc, &lateIndex), QxAL_Success);
    // Joining a loaded group prepares the asset, but without a bound entry there is nothing to
    // make a buffer from.
    EXPECT_EQ(Audio_FindAsset(lateIndex)->coreBuffer, 0) << "no data bound yet";
    ASSERT_EQ(QxAL_AudioFree(lateIndex), QxAL_Success);
    QxALRecordingHost::TakeLines();

    // Unloading has two steps. This call marks the group, and until the next UpdateGroups the
    // buffers stay valid and the block still belongs to the library.
    ASSERT_EQ(QxAL_GroupUnload(2), QxAL_Success);
    ASSERT_EQ(QxAL_GroupGetState(2, &state), QxAL_Success);
    EXPECT_EQ(state, AudioGroup_Unloading);
    EXPECT_EQ(QxAL_AudioGetType(0, &state), QxAL_Success);
    EXPECT_TRUE(alIsBuffer(buffer0)) << "the buffers go at the next tick";
    void* released = nullptr;
    EXPECT_EQ(QxAL_GroupPopReleasedData(&released), QxAL_NoMoreData);
    // This one tick deletes the buffers, clears the assets' bindings, queues the block for release
    // and sets the state to unloaded.
    Audio_Groups().UpdateGroups();
    EXPECT_FALSE(alIsBuffer(buffer0));
    EXPECT_FALSE(alIsBuffer(buffer1));
    EXPECT_EQ(Audio_FindAsset(0)->coreBuffer, -1);
    EXPECT_EQ(Audio_FindAsset(0)->dataEntry, nullptr) << "the block is the host's again";
    // The host gets back the very pointer it passed to the load, and gets it once.
    ASSERT_EQ(QxAL_GroupPopReleasedData(&released), QxAL_Success);
    EXPECT_EQ(released, block.data());
    EXPECT_EQ(QxAL_GroupPopReleasedData(&released), QxAL_NoMoreData);
    ASSERT_EQ(QxAL_GroupGetState(2, &state), QxAL_Success);
    EXPECT_EQ(state, AudioGroup_Unloaded);
    EXPECT_EQ(StateLines(QxALRecordingHost::TakeLines()),
              (std::vector<QxALLogLine>{{QxALLog_Note, "Audio group 2 -> Unloading...\n"},
                                        {QxALLog_Note, "Audio group 2 -> Unloaded\n"}}));

    // It loads again from a new image.
    BindBlock(2, block);
    ASSERT_EQ(QxAL_GroupLoad(2, block.data()), QxAL_Success);
    TickUntilLoaded(2);
    EXPECT_GT(Audio_FindAsset(0)->coreBuffer, 0);
    ASSERT_EQ(QxAL_GroupPopLoadedEvent(&popped), QxAL_Success);
    EXPECT_EQ(popped, 2);
}

TEST_F(AudioGroupsTest, AnAssetCreatedAfterItsGroupLoadedIsPreparedAtOnce) {
    MakeGroup("audiogroup_default");
    MakeGroup("audiogroup_a");
    CreateAsset("snd_a0", 0, 1, 0);
    std::vector<uint8_t> block =
        AudoBlock({WavImage16(1, 8000, Saw(10, 1)), WavImage16(1, 8000, Saw(12, 1))});
    ASSERT_EQ(QxAL_AudioSetData(1, 0, block.data() + AudoEntryOffset(block, 0),
                                block.size() - AudoEntryOffset(block, 0)),
              QxAL_Success);
    ASSERT_EQ(QxAL_GroupLoad(1, block.data()), QxAL_Success);
    TickUntilLoaded(1);

    // The host binds data before it creates: here through the group's own registry, as a late sound
    // arrives already bound.
    auto* asset = new AudioAsset;
    QxALAssetDesc desc{"snd_a1", nullptr, 0, 1.0f, 1, 1, 1.0f};
    Audio_InitAsset(asset, desc);
    asset->dataEntry = block.data() + AudoEntryOffset(block, 1);
    asset->entryAvailable = block.size() - AudoEntryOffset(block, 1);
    // The table and the name list grow together, because freeing an asset is refused when their
    // lengths differ.
    Audio_Table(AudioTable_Assets).push_back(asset);
    Audio_NameList().push_back(asset->name);
    Audio_Groups().AddAsset(Audio_Groups().FindGroup(1), asset);
    ASSERT_GT(asset->coreBuffer, 0);
    // Twelve frames identify the second entry; the first one has ten.
    EXPECT_EQ(Buffer(asset->coreBuffer)->frameCount, 12u);
    int32_t count = 0;
    ASSERT_EQ(QxAL_GroupGetAssetCount(1, &count), QxAL_Success);
    EXPECT_EQ(count, 2);

    // A group that is not loading or loaded only lists it.
    MakeGroup("audiogroup_b");
    auto* idle = new AudioAsset;
    // Borrows data that has just been prepared with success, so the lack of a buffer comes from
    // the group's state and not from the data.
    idle->dataEntry = asset->dataEntry;
    idle->entryAvailable = asset->entryAvailable;
    idle->group = 2;
    Audio_Table(AudioTable_Assets).push_back(idle);
    Audio_NameList().push_back("snd_b");
    Audio_Groups().AddAsset(Audio_Groups().FindGroup(2), idle);
    EXPECT_EQ(idle->coreBuffer, 0);
}

TEST_F(AudioGroupsTest, GroupQueriesAnswerForMissingGroupsAndGroupZeroBeforeStartUp) {
    double progress = -1.0;
    ASSERT_EQ(QxAL_GroupGetLoadProgress(0, &progress), QxAL_Success);
    EXPECT_EQ(progress, 100.0) << "group 0 counts as loaded even before it exists";
    // Asking a missing group for its progress succeeds with 0, unlike the calls listed further
    // down, which give QxAL_InvalidIndex.
    ASSERT_EQ(QxAL_GroupGetLoadProgress(4, &progress), QxAL_Success);
    EXPECT_EQ(progress, 0.0);
    EXPECT_TRUE(Audio_Groups().IsGroupLoaded(0));
    EXPECT_FALSE(Audio_Groups().IsGroupLoaded(4));
    EXPECT_STREQ(Audio_Groups().GetGroupName(4), "<undefined>");

    CreateAsset("snd_early", 0, 1, 0); // registered before its group
    MakeGroup("audiogroup_default");
    EXPECT_EQ(MakeGroup("audiogroup_default"), 1) << "a second group may bear the same name";
    int32_t count = 0;
    ASSERT_EQ(QxAL_GroupGetAssetCount(1, &count), QxAL_Success);
    EXPECT_EQ(count, 1) << "an asset registered before its group joins it";
    ASSERT_EQ(QxAL_GroupGetCount(&count), QxAL_Success);
    EXPECT_EQ(count, 2);
    const char* name = nullptr;
    ASSERT_EQ(QxAL_GroupGetName(1, &name), QxAL_Success);
    EXPECT_STREQ(name, "audiogroup_default");
    // The public call gives an empty text for a missing group, where the registry itself gives
    // "<undefined>".
    ASSERT_EQ(QxAL_GroupGetName(7, &name), QxAL_Success);
    EXPECT_STREQ(name, "");
    std::vector<int32_t> ids(3, -1);
    int32_t written = 0;
    ASSERT_EQ(QxAL_GroupGetAssetIds(1, ids.data(), 3, &written), QxAL_Success);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(ids[0], 0);

    const char* kNoGroup = "Index did not map to an existing audio group\n";
    int32_t state = 0;
    float gain = 0.0f;
    // The calls run while the list is built, so the error text read after the loop is what they
    // left behind, not something from the loop.
    const std::vector<std::pair<const char*, QxALResult>> cases = {
        {"GetState", QxAL_GroupGetState(7, &state)},
        {"GetAssetCount", QxAL_GroupGetAssetCount(7, &count)},
        {"SetGain", QxAL_GroupSetGain(7, 0.0, 1.0f)},
        {"GetGain", QxAL_GroupGetGain(-3, &gain)},
        {"Destroy", QxAL_GroupDestroy(7)},
    };
    for (const auto& [what, result] : cases) EXPECT_EQ(result, QxAL_InvalidIndex) << what;
    EXPECT_STREQ(QxAL_GetLastError(), kNoGroup);

    // Freeing an asset whose group is gone still frees it, and says so.
    ASSERT_EQ(QxAL_GroupDestroy(1), QxAL_Success);
    // QxAL_Failure does not mean that the asset is still there: the lookup two lines down finds
    // its entry empty.
    EXPECT_EQ(QxAL_AudioFree(0), QxAL_Failure);
    EXPECT_STREQ(QxAL_GetLastError(), "Audio asset's audio group could not be found\n");
    EXPECT_EQ(Audio_FindAsset(0), nullptr);
    EXPECT_EQ(QxAL_GroupStopAll(0), QxAL_Success);
}

TEST_F(AudioGroupsTest, GroupGainFadesAndNegativeValuesCountAsZero) {
    MakeGroup("audiogroup_default");
    float gain = 0.0f;
    ASSERT_EQ(QxAL_GroupGetGain(0, &gain), QxAL_Success);
    EXPECT_EQ(gain, 1.0f);
    ASSERT_EQ(QxAL_GroupSetGain(0, 1000.0, 0.0f), QxAL_Success);
    // The test clock counts nanoseconds: 250000000 is a quarter of the 1000 ms fade, so the gain
    // falls from 1 to 0.75.
    QxALTestClock::Advance(250000000);
    Audio_Groups().UpdateGroups();
    ASSERT_EQ(QxAL_GroupGetGain(0, &gain), QxAL_Success);
    EXPECT_FLOAT_EQ(gain, 0.75f);
    // A negative time counts as no fade, so the gain is set at once, without a tick. It also
    // replaces the fade still under way, which leaves none active.
    ASSERT_EQ(QxAL_GroupSetGain(0, -50.0, -2.0f), QxAL_Success);
    ASSERT_EQ(QxAL_GroupGetGain(0, &gain), QxAL_Success);
    EXPECT_EQ(gain, 0.0f);
    EXPECT_EQ(GainFade_ActiveCount(), 0u);
}

// A group destroyed, or every group freed, while its loader still runs: the loader ends first, so it
// never prepares into freed records (the sanitizer build sees any that did).
TEST_F(AudioGroupsTest, LoaderThreadsAreJoinedBeforeTheirGroupGoes) {
    const std::vector<uint8_t> ogg = EncodeOggSine({.rate = 8000, .channels = 1, .frames = 4000});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        MakeGroup("audiogroup_default");
        MakeGroup("audiogroup_big");
        // Twelve decodes give the loader enough work that it is probably still busy at the next
        // step, but the checks hold whichever finishes first.
        std::vector<std::vector<uint8_t>> entries(12, ogg);
        std::vector<uint8_t> block = AudoBlock(entries);
        for (int i = 0; i < 12; ++i) CreateAsset(("snd_" + std::to_string(i)).c_str(), 103, 1, i);
        BindBlock(1, block);
        ASSERT_EQ(QxAL_GroupLoad(1, block.data()), QxAL_Success);
        // The first round destroys the loading group by itself; the second goes straight to
        // freeing everything while the group loads.
        if (round == 0) {
            ASSERT_EQ(QxAL_GroupDestroy(1), QxAL_Success);
            void* released = nullptr;
            ASSERT_EQ(QxAL_GroupPopReleasedData(&released), QxAL_Success);
            EXPECT_EQ(released, block.data());
            // The assets outlive their group, but their buffers were deleted with it.
            for (int i = 0; i < 12; ++i) EXPECT_EQ(Audio_FindAsset(i)->coreBuffer, -1) << i;
        }
        // This has to drop the groups as well, since the next round expects its second new group
        // to have id 1 again.
        Audio_FreeAllAssets();
        EXPECT_EQ(m_context->buffers.size(), 0u);
        EXPECT_EQ(QxALRecordingHost::LiveBlocks(), 0);
        // The block vector dies at the end of the round, so its pointer must not stay in the
        // release queue for a later pop.
        while (Audio_Groups().PopFreeBlock() != nullptr) {
        }
    }
}

// Freeing an asset or binding new data while its group's loader runs waits for the loader, which
// reads both (the sanitizer build sees a loader that prepared a freed record).
TEST_F(AudioGroupsTest, FreeingOrRebindingAnAssetOfALoadingGroupWaitsForItsLoader) {
    const std::vector<uint8_t> ogg = EncodeOggSine({.rate = 8000, .channels = 1, .frames = 4000});
    MakeGroup("audiogroup_default");
    MakeGroup("audiogroup_big");
    std::vector<uint8_t> block = AudoBlock(std::vector<std::vector<uint8_t>>(8, ogg));
    for (int i = 0; i < 8; ++i) CreateAsset(("snd_" + std::to_string(i)).c_str(), 103, 1, i);
    BindBlock(1, block);
    ASSERT_EQ(QxAL_GroupLoad(1, block.data()), QxAL_Success);
    EXPECT_EQ(QxAL_AudioFree(5), QxAL_Success);
    // This holds as soon as the free returns, with no tick in between.
    EXPECT_EQ(Audio_Groups().FindGroup(1)->loader, nullptr) << "the loader ended before the asset went";
    const uint32_t offset = AudoEntryOffset(block, 0);
    // Gives asset 7 the data of entry 0. Rebinding deletes the old buffer and does not prepare a
    // new one by itself.
    ASSERT_EQ(QxAL_AudioSetData(1, 7, block.data() + offset, block.size() - offset), QxAL_Success);
    EXPECT_EQ(Audio_FindAsset(7)->coreBuffer, -1) << "its earlier buffer is deleted";
    TickUntilLoaded(1);
    int32_t count = 0;
    ASSERT_EQ(QxAL_GroupGetAssetCount(1, &count), QxAL_Success);
    EXPECT_EQ(count, 7);
    // Asset 5 is gone and asset 7 lost its buffer when it was rebound, so the other six are
    // checked.
    for (int i : {0, 1, 2, 3, 4, 6}) EXPECT_GT(Audio_FindAsset(i)->coreBuffer, 0) << i;
}

// The whole road inside the library: a group block with a WAV sound and a decode-on-load Ogg sound,
// loaded on its thread while a device renders; once loaded, both play through the mixer.
TEST_F(AudioGroupsTest, ALoadedGroupsSoundsPlayTheirSamplesThroughTheMixer) {
    // Both sounds are made at the device's own rate, so each output frame matches one source frame
    // and no resampling blurs the comparison.
    const int rate = static_cast<int>(m_stereo.Frequency);
    const std::vector<int16_t> pcm = Saw(300, 1);
    const std::vector<uint8_t> ogg = EncodeOggSine({.rate = rate, .channels = 1, .frames = 600});
    std::vector<uint8_t> block = AudoBlock({WavImage16(1, static_cast<uint32_t>(rate), pcm), ogg});
    MakeGroup("audiogroup_default");
    MakeGroup("audiogroup_sfx");
    CreateAsset("snd_wav", 0, 1, 0);
    CreateAsset("snd_ogg", 103, 1, 1);
    BindBlock(1, block);

    std::atomic<bool> rendering{true};
    std::atomic<int> blocks{0};
    // Mixes stereo blocks of 64 frames over and over while the group loads, so buffers are being
    // made as the mixer runs.
    std::thread device([&] {
        std::vector<float> out(2 * 64);
        while (rendering.load()) {
            MixData(&m_stereo, out.data(), 64, true);
            AdvanceSources(&m_stereo, 64);
            blocks.fetch_add(1);
            std::this_thread::yield();
        }
    });
    ASSERT_EQ(QxAL_GroupLoad(1, block.data()), QxAL_Success);
    TickUntilLoaded(1);
    while (blocks.load() < 2) std::this_thread::yield();
    // The thread must have ended before the test goes on, because Render and AdvanceSources below
    // work on the same device.
    rendering = false;
    device.join();
    int32_t loaded = -1;
    ASSERT_EQ(QxAL_GroupPopLoadedEvent(&loaded), QxAL_Success);
    EXPECT_EQ(loaded, 1);

    const std::vector<int16_t> decoded = ReferenceDecode(ogg);
    struct Sound {
        int32_t asset;
        const std::vector<int16_t>* samples;
    };
    // Each sound is longer than the 256 frames rendered, with 300 frames of WAV and 600 frames
    // encoded as Ogg, so neither runs out during the comparison.
    for (const Sound& sound : {Sound{0, &pcm}, Sound{1, &decoded}}) {
        SCOPED_TRACE(sound.asset);
        AudioPlayParams params;
        PlayParams_Init(&params, sound.asset);
        ASSERT_FALSE(PlayParams_Check(params));
        AudioNoise noise;
        noise.source = GenSources(1)[0];
        noise.sourceIndex = 0;
        noise.Start(params);
        alSourcePlay(noise.source);
        ASSERT_EQ(alGetError(), AL_NO_ERROR);

        const uint32_t frames = 256;
        std::vector<float> out = Render(m_stereo, frames);
        SourceGains gains{};
        {
            // The expected gains come from the mixer's own calculation, made under the context's
            // lock, so the loop below tests the samples and not the panning rule.
            QxALLockGuard hold(m_context->lock);
            CalcSourceGains(Source(noise.source), m_context, &m_stereo, &gains, true, 1.0f);
        }
        for (uint32_t f = 0; f < frames; ++f) {
            // A 16-bit sample is scaled by 1/32768, so the WAV's first value of -15000 becomes
            // about -0.458 before the gain. Output is interleaved, with frame f at 2 * f and 2 * f
            // + 1.
            const float sample = static_cast<float>((*sound.samples)[f]) / 32768.0f;
            ASSERT_NEAR(out[2 * f], sample * gains.channels[0], 1e-6f) << "frame " << f;
            ASSERT_NEAR(out[2 * f + 1], sample * gains.channels[1], 1e-6f) << "frame " << f;
        }
        alSourceStop(noise.source);
        AdvanceSources(&m_stereo, frames);
        // The noise is local to this pass of the loop, so fades tied to its address are removed
        // before it goes out of scope.
        RemoveFades(&noise);
    }
}

} // namespace audio_groups_test
