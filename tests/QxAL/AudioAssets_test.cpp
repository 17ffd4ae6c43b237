/*
 * Exercises the asset registry of the audio library through its public calls and, where those do
 * not reach, through its internal tables. Tests register assets, bind them to entries of an
 * in-memory block, prepare them, and then look at the records, buffers, error text and log lines
 * that result. An id is a table number times 100000 plus an entry, and many expected values rest
 * on that layout. Binding has to come before preparing, which reads the bound entry. Plain samples
 * stay where the block holds them, so the block must outlive the buffers made from it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QxAL/src/AudioAsset.h"
#include "QxAL/src/AudioGroup.h"
#include "support/OggVorbisFixtures.h"
#include "support/QxALAssets.h"
#include "support/TempDir.h"

using namespace QxOpenAL;

namespace audio_assets_test {

using AudioAssetsTest = QxALAssetTest;

// The sum is done in size_t, so small indices wrap before the cast brings them back to 16 bits: i
// = 0 gives -3000 and i = 63 gives 6111 - 3000 = 3111. Neighbours differ by 97, so a read from the
// wrong place does not match.
std::vector<int16_t> Ramp(size_t n) {
    std::vector<int16_t> samples(n);
    for (size_t i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(i * 97 - 3000);
    return samples;
}

// The cases sit at the edges of each range: 1 and 100 give the streamed and compressed flags
// together, 101 to 103 are looked at one by one, and 0 and 104 lie just outside. Code 101 gives
// the same word as code 0.
TEST_F(AudioAssetsTest, StorageCodesGiveTheirFlagsAndTypeWord) {
    struct Case {
        int32_t code;
        int32_t word;
    };
    const int32_t streamedCompressed = QxALStorage_Streamed | QxALStorage_Compressed;
    const std::vector<Case> cases = {
        {-5, 0},
        {0, 0},
        {1, streamedCompressed},
        {57, streamedCompressed},
        {100, streamedCompressed},
        {101, 0},
        {102, QxALStorage_Compressed},
        {103, QxALStorage_DecodeOnLoad},
        {104, 0},
        {5000, 0},
    };
    for (const Case& c : cases) {
        const std::string name = "snd_" + std::to_string(c.code);
        const int32_t index = CreateAsset(name.c_str(), c.code, 0, 0);
        // No case expects -1, so a call that forgot to write the word would show.
        int32_t word = -1;
        EXPECT_EQ(QxAL_AudioGetType(index, &word), QxAL_Success);
        EXPECT_EQ(word, c.word) << "code " << c.code;
    }
    // The index is bad as well, so this result shows that the null pointer is checked before the
    // index is looked up.
    EXPECT_EQ(QxAL_AudioGetType(9999, nullptr), QxAL_InvalidParameter);
    int32_t word = 0;
    EXPECT_EQ(QxAL_AudioGetType(9999, &word), QxAL_InvalidIndex);
    EXPECT_STREQ(QxAL_GetLastError(), "Index did not map to an existing audio asset\n");
}

TEST_F(AudioAssetsTest, NamesResolveToTheEarlierAssetAndFreedEntriesAreReused) {
    // The group has to exist: freeing an asset whose group is missing returns QxAL_Failure even
    // though the asset goes.
    int32_t group = -1;
    ASSERT_EQ(QxAL_GroupCreate("audiogroup_default", &group), QxAL_Success);
    const int32_t first = CreateAsset("snd_shot", 0, 0, 0);
    const int32_t second = CreateAsset("snd_shot", 0, 0, 1);
    const int32_t third = CreateAsset("snd_bell", 0, 0, 2);
    EXPECT_EQ((std::vector<int32_t>{first, second, third}), (std::vector<int32_t>{0, 1, 2}));
    int32_t found = -1;
    ASSERT_EQ(QxAL_AudioGetIdFromName("snd_shot", &found), QxAL_Success);
    EXPECT_EQ(found, 0);

    // Freeing the later namesake leaves the earlier one found; freeing the earlier one forgets the name.
    ASSERT_EQ(QxAL_AudioFree(second), QxAL_Success);
    ASSERT_EQ(QxAL_AudioGetIdFromName("snd_shot", &found), QxAL_Success);
    EXPECT_EQ(found, 0);
    // Entries 0 and 1 are now both free while 2 still holds snd_bell, which sets up the reuse
    // check below.
    ASSERT_EQ(QxAL_AudioFree(first), QxAL_Success);
    EXPECT_EQ(QxAL_AudioGetIdFromName("snd_shot", &found), QxAL_InvalidValue);
    EXPECT_STREQ(QxAL_GetLastError(), "Name did not map to an existing audio asset\n");

    // The first free entry is reused, and its name answers again.
    EXPECT_EQ(CreateAsset("snd_new", 0, 0, 3), 0);
    ASSERT_EQ(QxAL_AudioGetIdFromName("snd_new", &found), QxAL_Success);
    EXPECT_EQ(found, 0);
    // The count is of live assets, not of table entries: 0 and 2 are filled and 1 is empty, so
    // three entries give 2.
    int32_t count = 0;
    ASSERT_EQ(QxAL_AudioGetAssetCount(&count), QxAL_Success);
    EXPECT_EQ(count, 2);
    // Entry 1 lies inside the table but is already free, so freeing it again is refused just as a
    // negative index is.
    EXPECT_EQ(QxAL_AudioFree(1), QxAL_InvalidIndex);
    EXPECT_EQ(QxAL_AudioFree(-1), QxAL_InvalidIndex);
    EXPECT_STREQ(QxAL_GetLastError(), "Index did not map to an existing audio asset\n");
}

TEST_F(AudioAssetsTest, AFreeEntryWhoseNameIsStillSetIsRefused) {
    CreateAsset("snd_a", 0, 0, 0);
    // An entry emptied while its name stayed: a record that was lost half-freed.
    Audio_Table(AudioTable_Assets).push_back(nullptr);
    // The table and the name list run in parallel. Both now have two entries, and entry 1 is null
    // in one but named in the other, so creation finds it free and must still refuse it.
    Audio_NameList().push_back("snd_ghost");
    QxALAssetDesc desc{"snd_b", nullptr, 0, 1.0f, 0, 1, 1.0f};
    int32_t index = -1;
    EXPECT_EQ(QxAL_AudioCreate(&desc, &index), QxAL_Failure);
    EXPECT_STREQ(QxAL_GetLastError(), "Audio index already contains asset data\n");
    // A refused create leaves the caller's index as it was.
    EXPECT_EQ(index, -1);
    // The lengths still agree, so freeing works; a mismatch is refused.
    Audio_NameList().push_back("");
    // Three names now stand against two table entries, so even the intact asset 0 cannot be freed.
    // A missing group gives QxAL_Failure too, so it is the text that tells the two refusals apart.
    EXPECT_EQ(QxAL_AudioFree(0), QxAL_Failure);
    EXPECT_STREQ(QxAL_GetLastError(), "Number of audio assets was not as expected\n");
    Audio_NameList().pop_back();
    // The leftover name still blocks creation, so QxAL_InvalidParameter here and below shows that
    // the arguments are checked first.
    EXPECT_EQ(QxAL_AudioCreate(nullptr, &index), QxAL_InvalidParameter);
    EXPECT_EQ(QxAL_AudioCreate(&desc, nullptr), QxAL_InvalidParameter);
}

// The quotient of an id by 100000 picks the table and the remainder picks the entry: 200002 is
// entry 2 of table 2, while 250003 is entry 50003 of it, far past its three entries.
TEST_F(AudioAssetsTest, IdsPickTheirTableAndQueriesAnswerForEachKind) {
    CreateAsset("snd_zero", 0, 0, 0);
    Audio_Table(AudioTable_BufferSounds).push_back(new AudioAsset);
    Audio_Table(AudioTable_BufferSounds).back()->name = "buffer sound: 100000";
    // Growing to three leaves entries 0 and 1 null, so 200000 is in range yet finds nothing, and
    // the count and the id list below have holes to skip.
    Audio_Table(AudioTable_Queues).resize(3);
    Audio_Table(AudioTable_Queues)[2] = new AudioAsset;

    struct Case {
        int32_t id;
        AudioAsset* expected;
    };
    const std::vector<Case> cases = {
        {-1, nullptr},
        {0, Audio_Table(AudioTable_Assets)[0]},
        {1, nullptr},
        {100000, Audio_Table(AudioTable_BufferSounds)[0]},
        {100001, nullptr},
        {200000, nullptr},
        {200002, Audio_Table(AudioTable_Queues)[2]},
        {250003, nullptr},
        {300000, nullptr},
        {400000, Audio_Table(AudioTable_Assets)[0]}, // a quotient past the streams is the asset table's
    };
    for (const Case& c : cases) EXPECT_EQ(Audio_FindAsset(c.id), c.expected) << c.id;

    // The non-null start shows that the call writes null. The buffer sound does have a name in its
    // record, but the query succeeds without giving it.
    const char* name = "unset";
    ASSERT_EQ(QxAL_AudioGetName(100000, &name), QxAL_Success);
    EXPECT_EQ(name, nullptr);
    ASSERT_EQ(QxAL_AudioGetName(0, &name), QxAL_Success);
    EXPECT_STREQ(name, "snd_zero");
    int32_t index = -1;
    // This is the very name in the buffer sound's record, so the lookup does not reach that table.
    EXPECT_EQ(QxAL_AudioGetIdFromName("buffer sound: 100000", &index), QxAL_InvalidValue);
    EXPECT_STREQ(QxAL_GetLastError(), "Name did not map to an existing audio asset\n");

    int32_t count = 0;
    ASSERT_EQ(QxAL_AudioGetAssetCount(&count), QxAL_Success);
    EXPECT_EQ(count, 3);
    std::vector<int32_t> ids(5, -1);
    int32_t written = 0;
    ASSERT_EQ(QxAL_AudioGetAssetIds(ids.data(), 5, &written), QxAL_Success);
    EXPECT_EQ(written, 3);
    // Ids come out in table order, and the elements past the written count keep their -1.
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 100000, 200002, -1, -1}));
    // A capacity below the number of assets cuts the list short and still succeeds; the written
    // count is what was stored, not the total.
    ASSERT_EQ(QxAL_AudioGetAssetIds(ids.data(), 2, &written), QxAL_Success);
    EXPECT_EQ(written, 2);

    // Instances have no voice yet; unknown assets are 5.
    float seconds = 0.0f;
    // Audio_FindAsset maps 400000 back onto the asset table, but these queries take ids in that
    // range as instances and fail with a result of their own.
    EXPECT_EQ(QxAL_AudioGetDuration(400001, &seconds), QxAL_InvalidInstance);
    EXPECT_STREQ(QxAL_GetLastError(), "Index did not map to an existing sound instance\n");
    EXPECT_EQ(QxAL_AudioGetName(400001, &name), QxAL_InvalidInstance);
    int32_t group = -1;
    EXPECT_EQ(QxAL_AudioGetGroupId(77, &group), QxAL_InvalidIndex);
    EXPECT_STREQ(QxAL_GetLastError(), "Index did not map to an existing audio asset\n");
    ASSERT_EQ(QxAL_AudioGetDuration(0, &seconds), QxAL_Success);
    EXPECT_EQ(seconds, 1.0f);
    ASSERT_EQ(QxAL_AudioGetDuration(200002, &seconds), QxAL_Success);
    // This record was made with plain new and keeps its default duration of -1, unlike the one
    // from CreateAsset above.
    EXPECT_EQ(seconds, -1.0f);
}

// The calls run while the list is being built, in the order written, and the loop just compares
// their stored results. No group is created here, so the group calls must refuse the null pointer
// before they look for group 0.
TEST_F(AudioAssetsTest, NullOutPointersGiveInvalidParameter) {
    CreateAsset("snd", 0, 0, 0);
    const std::vector<std::pair<const char*, QxALResult>> cases = {
        {"GetIdFromName", QxAL_AudioGetIdFromName("snd", nullptr)},
        {"GetIdFromName name", QxAL_AudioGetIdFromName(nullptr, nullptr)},
        {"GetName", QxAL_AudioGetName(0, nullptr)},
        {"GetStreamPath", QxAL_AudioGetStreamPath(0, nullptr)},
        {"GetGroupId", QxAL_AudioGetGroupId(0, nullptr)},
        {"GetDuration", QxAL_AudioGetDuration(0, nullptr)},
        {"GetAssetCount", QxAL_AudioGetAssetCount(nullptr)},
        {"GetAssetIds", QxAL_AudioGetAssetIds(nullptr, 4, nullptr)},
        {"GetAssetIds array",
         [] {
             // A valid count pointer leaves the null array as the one bad argument.
             int32_t written = 0;
             return QxAL_AudioGetAssetIds(nullptr, 4, &written);
         }()},
        {"StreamCreate", QxAL_StreamCreate("x.ogg", nullptr)},
        {"StreamCreate path", QxAL_StreamCreate(nullptr, nullptr)},
        {"GroupCreate", QxAL_GroupCreate("g", nullptr)},
        {"GroupGetState", QxAL_GroupGetState(0, nullptr)},
        {"GroupGetLoadProgress", QxAL_GroupGetLoadProgress(0, nullptr)},
        {"GroupGetName", QxAL_GroupGetName(0, nullptr)},
        {"GroupGetCount", QxAL_GroupGetCount(nullptr)},
        {"GroupGetAssetCount", QxAL_GroupGetAssetCount(0, nullptr)},
        {"GroupGetAssetIds", QxAL_GroupGetAssetIds(0, nullptr, 0, nullptr)},
        {"GroupGetGain", QxAL_GroupGetGain(0, nullptr)},
        {"GroupPopLoadedEvent", QxAL_GroupPopLoadedEvent(nullptr)},
        {"GroupPopReleasedData", QxAL_GroupPopReleasedData(nullptr)},
    };
    for (const auto& [what, result] : cases) EXPECT_EQ(result, QxAL_InvalidParameter) << what;
    int32_t count = 0;
    ASSERT_EQ(QxAL_AudioGetAssetCount(&count), QxAL_Success);
    EXPECT_EQ(count, 1) << "a refused stream must not be made";
}

TEST_F(AudioAssetsTest, PreparePlainAssetsPointIntoTheBlockAndBadImagesLeaveNoSamples) {
    const std::vector<int16_t> samples = Ramp(64);
    // The second entry has no WAV header, so preparing it must fail without harm to its neighbour.
    std::vector<uint8_t> block = AudoBlock({WavImage16(1, 22050, samples), {'n', 'o', 't', 'w', 'a', 'v'}});
    CreateAsset("snd_good", 0, 0, 0);
    // Code 101 has the same type word as code 0, so both assets are prepared as plain samples.
    CreateAsset("snd_bad", 101, 0, 1);
    BindBlock(0, block);
    // Drops what has been logged so far, so the exact comparison below sees the lines from
    // preparing alone.
    QxALRecordingHost::TakeLines();
    Audio_PrepareGroup(0);

    AudioAsset* good = Audio_FindAsset(0);
    ASSERT_GT(good->coreBuffer, 0);
    const ALbuffer* buffer = Buffer(good->coreBuffer);
    ASSERT_NE(buffer, nullptr);
    // No copy: the buffer reads the samples where the block holds them.
    const uint8_t* wav = block.data() + AudoEntryOffset(block, 0) + 4;
    // A plain PCM WAV header takes 44 bytes: 12 for RIFF and WAVE, 24 for the fmt chunk and 8 for
    // the head of the data chunk.
    EXPECT_EQ(buffer->data, wav + 44);
    EXPECT_FALSE(buffer->ownsData);
    EXPECT_EQ(buffer->frameCount, 64u);
    // 64 mono frames of two bytes each make 128 bytes.
    EXPECT_EQ(std::memcmp(buffer->data, samples.data(), 128), 0);

    EXPECT_EQ(Audio_FindAsset(1)->coreBuffer, 0);
    EXPECT_EQ(
        QxALRecordingHost::TakeLines(),
        (std::vector<QxALLogLine>{{QxALLog_Error, "Error: Failed to create AL buffer from file image\n"}}));
    EXPECT_EQ(m_context->buffers.size(), 1u);
    EXPECT_EQ(QxAL_AudioSetData(0, 7, block.data(), block.size()), QxAL_InvalidIndex);
    EXPECT_STREQ(QxAL_GetLastError(),
                 "An audio asset from the given audio group with the given index could not be found\n");
}

TEST_F(AudioAssetsTest, DecodeOnLoadOwnsTheWholeDecodeAndCompressedOrStreamedAssetsMakeNoBuffer) {
    const std::vector<uint8_t> ogg = EncodeOggSine({.rate = 22050, .channels = 2, .frames = 5000});
    std::vector<uint8_t> block = AudoBlock({ogg, ogg, ogg});
    CreateAsset("snd_decoded", 103, 0, 0);
    CreateAsset("snd_compressed", 102, 0, 1);
    CreateAsset("snd_streamed", 5, 0, 2);
    BindBlock(0, block);
    QxALRecordingHost::TakeLines();
    Audio_PrepareGroup(0);

    const AudioAsset* decoded = Audio_FindAsset(0);
    ASSERT_GT(decoded->coreBuffer, 0);
    const ALbuffer* buffer = Buffer(decoded->coreBuffer);
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(buffer->ownsData);
    EXPECT_EQ(buffer->format, AL_FORMAT_STEREO16);
    EXPECT_EQ(buffer->frequency, 22050);
    const std::vector<int16_t> reference = ReferenceDecode(ogg);
    // The reference counts 16-bit samples and the buffer counts bytes, hence the factor of two.
    ASSERT_EQ(static_cast<size_t>(buffer->size), reference.size() * 2);
    EXPECT_EQ(std::memcmp(buffer->data, reference.data(), reference.size() * 2), 0);

    const AudioAsset* compressed = Audio_FindAsset(1);
    EXPECT_EQ(compressed->coreBuffer, 0);
    // The compressed asset points at the Ogg image inside the block, past the length word, so it
    // too depends on the block staying alive.
    EXPECT_EQ(compressed->memory, block.data() + AudoEntryOffset(block, 1) + 4);
    EXPECT_EQ(compressed->memorySize, ogg.size());
    const AudioAsset* streamed = Audio_FindAsset(2);
    EXPECT_EQ(streamed->memory, nullptr);
    EXPECT_EQ(streamed->coreBuffer, 0);
    EXPECT_EQ(m_context->buffers.size(), 1u);
    EXPECT_EQ(QxALRecordingHost::TakeLines(),
              (std::vector<QxALLogLine>{{QxALLog_Info, "Decoding snd_decoded...\n"}}));
    // The one live host allocation is the decoded samples. FreeALBuffer gives it back and leaves
    // -1 in the record, where 0 means that no buffer was made.
    EXPECT_EQ(QxALRecordingHost::LiveBlocks(), 1);
    FreeALBuffer(Audio_FindAsset(0));
    EXPECT_EQ(Audio_FindAsset(0)->coreBuffer, -1);
    EXPECT_EQ(QxALRecordingHost::LiveBlocks(), 0);
}

// A length word that claims more than the block holds: the readers see an entry holding nothing.
TEST_F(AudioAssetsTest, EntriesWhoseLengthRunsPastTheBlockLeaveTheAssetWithoutSamples) {
    struct Case {
        const char* name;
        int32_t code;
        std::vector<uint8_t> image;
        const char* logged;
    };
    const std::vector<uint8_t> wav = WavImage16(1, 8000, Ramp(32));
    const std::vector<uint8_t> ogg = EncodeOggSine({.rate = 8000, .channels = 1, .frames = 800});
    const std::vector<Case> cases = {
        {"wav", 0, wav, "Error: Failed to create AL buffer from file image\n"},
        {"ogg", 103, ogg, nullptr},
    };
    // Each round frees its asset and expects success, which needs group 0 to exist.
    int32_t group = -1;
    ASSERT_EQ(QxAL_GroupCreate("audiogroup_default", &group), QxAL_Success);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> block = AudoBlock({c.image});
        const uint32_t offset = AudoEntryOffset(block, 0);
        // The WAV image has 44 + 64 = 108 bytes and now claims 109, so with its length word the
        // entry needs 113. Binding 113 bytes reads, binding 112 does not.
        const uint32_t claimed = static_cast<uint32_t>(c.image.size() + 1);
        std::memcpy(block.data() + offset, &claimed, 4);
        // Growing the vector may move its storage, so the block is bound by pointer only after
        // this step.
        block.push_back(0); // the byte the length word claims, outside the entry's block below
        const int32_t index = CreateAsset(c.name, c.code, 0, 0);
        // The exact size still reads, one byte more does not.
        ASSERT_EQ(QxAL_AudioSetData(0, 0, block.data() + offset, block.size() - offset), QxAL_Success);
        QxALRecordingHost::TakeLines();
        Prepare(Audio_FindAsset(index));
        EXPECT_GT(Audio_FindAsset(index)->coreBuffer, 0);
        // This sets coreBuffer to -1, so the 0 expected further down has to come from the second
        // Prepare.
        FreeALBuffer(Audio_FindAsset(index));
        ASSERT_EQ(QxAL_AudioSetData(0, 0, block.data() + offset, block.size() - offset - 1), QxAL_Success);
        QxALRecordingHost::TakeLines();
        Prepare(Audio_FindAsset(index));
        EXPECT_EQ(Audio_FindAsset(index)->coreBuffer, 0);
        const auto lines = QxALRecordingHost::TakeLines();
        ASSERT_FALSE(lines.empty());
        // The last line is the one that counts, since decoding may log that it started before it
        // fails.
        EXPECT_EQ(lines.back().level, QxALLog_Error);
        if (c.logged != nullptr) {
            EXPECT_EQ(lines.back().text, c.logged);
        }
        // Emptying the entry makes the next round's asset the one that group 0, entry 0 binds to.
        EXPECT_EQ(QxAL_AudioFree(index), QxAL_Success);
    }
    // Too short for a length word at all.
    std::vector<uint8_t> stub = {1, 0};
    CreateAsset("stub", 0, 0, 0);
    ASSERT_EQ(QxAL_AudioSetData(0, 0, stub.data(), stub.size()), QxAL_Success);
    Prepare(Audio_FindAsset(0));
    EXPECT_EQ(Audio_FindAsset(0)->coreBuffer, 0);
    EXPECT_EQ(m_context->buffers.size(), 0u);
}

TEST_F(AudioAssetsTest, StreamsReadTheirFileInfoAndUnknownStreamsAreRefused) {
    TempDir dir;
    const std::string path = dir.Path() + "/music.ogg";
    const std::vector<uint8_t> ogg = EncodeOggSine({.rate = 16000, .channels = 2, .frames = 24000});
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(ogg.data(), 1, ogg.size(), file);
    // Closing flushes the bytes to disk before the library opens the file by its path.
    fclose(file);

    int32_t id = -1;
    ASSERT_EQ(QxAL_StreamCreate(path.c_str(), &id), QxAL_Success);
    // Streams are table 3, so the first one is 3 * 100000 + 0.
    EXPECT_EQ(id, 300000);
    const AudioAsset* stream = Audio_FindAsset(id);
    ASSERT_NE(stream, nullptr);
    // 24000 frames at 16000 per second last 1.5 seconds.
    EXPECT_NEAR(stream->info.duration, 1.5, 1e-9);
    EXPECT_EQ(stream->info.sampleRate, 16000);
    EXPECT_EQ(stream->info.channels, 2);
    int32_t type = 0;
    ASSERT_EQ(QxAL_AudioGetType(id, &type), QxAL_Success);
    EXPECT_EQ(type, QxALStorage_Streamed | QxALStorage_Compressed);
    const char* text = nullptr;
    ASSERT_EQ(QxAL_AudioGetStreamPath(id, &text), QxAL_Success);
    EXPECT_STREQ(text, path.c_str());

    QxALRecordingHost::TakeLines();
    int32_t missing = -1;
    // A file that is not there still gives a stream and a success result. The failure shows in the
    // single error line, the duration of -1 and the sample rate of 0.
    ASSERT_EQ(QxAL_StreamCreate((dir.Path() + "/none.ogg").c_str(), &missing), QxAL_Success);
    EXPECT_EQ(missing, 300001);
    EXPECT_EQ(Audio_FindAsset(missing)->info.duration, -1.0);
    EXPECT_EQ(Audio_FindAsset(missing)->info.sampleRate, 0);
    const auto lines = QxALRecordingHost::TakeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, QxALLog_Error);

    ASSERT_EQ(QxAL_StreamFree(id), QxAL_Success);
    EXPECT_EQ(Audio_FindAsset(id), nullptr);
    // In order: the stream just freed, an id in the queue range, an asset id, a negative id, the
    // first id past the two streams, and one past the stream range.
    for (int32_t bad : {id, 299999, 0, -1, 300002, 400000}) {
        EXPECT_EQ(QxAL_StreamFree(bad), QxAL_InvalidIndex) << bad;
        EXPECT_STREQ(QxAL_GetLastError(), "Index did not map to an existing audio stream\n");
    }
    // The freed entry is reused.
    ASSERT_EQ(QxAL_StreamCreate(path.c_str(), &id), QxAL_Success);
    EXPECT_EQ(id, 300000);
}

} // namespace audio_assets_test
