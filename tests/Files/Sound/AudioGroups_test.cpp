// The sound chunks of the game data and the audio group files read from the bundle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <functional>
#include <memory>
#include <string>

#include "Files/Code/GameImage.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Sound/Audio_Interface.h"
#include "QxAL/src/AudioAsset.h"
#include "support/AudioInterfaceFixture.h"
#include "support/FileAreas.h"
#include "support/GameImage.h"
#include "support/QxALAssets.h"
#include "support/TempDir.h"
#include "qxgame/QxGame.h"

namespace audio_groups_test {

// A game data image assembled word by word, with texts placed where they are asked for.
class ImageWriter {
public:
    // Gives the offset the next append will take. It stays a multiple of four as long as words and
    // padded texts are appended; raw bytes inserted straight into the vector can end it anywhere.
    uint32_t Here() const { return uint32_t(bytes.size()); }
    // Pushes the low byte first whatever the host's order, so 101 becomes 65 00 00 00. The
    // returned offset is what lists and records store to point at this word.
    uint32_t U32(uint32_t v) {
        const uint32_t at = Here();
        for (int b = 0; b < 4; ++b) bytes.push_back(uint8_t(v >> (8 * b)));
        return at;
    }
    // Stores the float's bit pattern instead of converting its value: 0.5f goes in as 0x3F000000.
    uint32_t F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    // Keeps the terminating zero and then pads to a multiple of four so that the next word is
    // aligned: "snd" takes 4 bytes, "music" takes 6 and is padded to 8.
    uint32_t Text(const char* text) {
        const uint32_t at = Here();
        bytes.insert(bytes.end(), text, text + std::strlen(text) + 1);
        while (bytes.size() % 4 != 0) bytes.push_back(0);
        return at;
    }
    // Overwrites a word that was appended earlier, for an offset that becomes known later. The
    // four bytes at the offset must already exist, since the vector does not grow here.
    void Put(uint32_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
    std::vector<uint8_t> bytes;
};

class AudioChunkTest : public AudioInterfaceTest {
protected:
    void TearDown() override {
        // The image's bytes belonged to a local of the test body and are gone by now, so the
        // pointer is dropped before the base fixture shuts down.
        GameData_SetImage(nullptr, 0);
        AudioInterfaceTest::TearDown();
    }
    // A SOND record; its offset.
    uint32_t Sound(ImageWriter& w, const char* name, uint32_t flags, const char* file, int32_t group,
                   int32_t index) {
        // Texts go in ahead of the record because each append lands at the end; a text written
        // between the fields would split the record.
        const uint32_t nameAt = w.Text(name);
        // Offset 0 stands for no file. No real text can have it, because the tests begin their
        // images with a zero word.
        const uint32_t fileAt = file != nullptr ? w.Text(file) : 0;
        // The record is ten words, 40 bytes, in the fixed order written below.
        const uint32_t at = w.U32(nameAt);
        w.U32(flags);
        w.U32(0);
        w.U32(fileAt);
        w.U32(0);
        w.F32(0.5f);
        w.U32(0);
        w.U32(uint32_t(group));
        w.U32(uint32_t(index));
        // The duration, which the first test reads back as 2.0f through Audio_SoundGetDuration.
        w.F32(2.0f);
        return at;
    }
    // A list of the record offsets; the list's offset.
    static uint32_t List(ImageWriter& w, const std::vector<uint32_t>& records) {
        // A count followed by that many offsets, so three records take 16 bytes. The records must
        // be written first for their offsets to be known.
        const uint32_t at = w.U32(uint32_t(records.size()));
        for (uint32_t r : records) w.U32(r);
        return at;
    }
    // Hands over the vector's own storage. Appending afterwards may move it and leave the pointer
    // stale, so an image is completed before this call.
    void Use(ImageWriter& w) { GameData_SetImage(w.bytes.data(), uint32_t(w.bytes.size())); }
};

// A zero in a list still uses up an id: the sound after the gap is found as 2, not 1, and the gap
// answers with fixed placeholder values.
TEST_F(AudioChunkTest, AnAbsentSoundIsAPlaceholderAndAStreamedOnesFileIsMappedIntoTheBundle) {
    FileAreas areas;
    ImageWriter w;
    w.U32(0);
    const uint32_t first = Sound(w, "snd_first", 101, nullptr, 0, 0);
    const uint32_t third = Sound(w, "snd_music", 100, "Music/Theme.OGG", 1, 0);
    const uint32_t list = List(w, {first, 0, third});
    const uint32_t groupName = w.Text("music");
    const uint32_t defaultName = w.Text("audiogroup_default");
    const uint32_t groupRecord = w.U32(groupName);
    const uint32_t defaultRecord = w.U32(defaultName);
    // The ids follow the list and not the order of the records: the default group, written second,
    // becomes 0 and "music" becomes 1.
    const uint32_t groups = List(w, {defaultRecord, groupRecord, 0});
    Use(w);
    // The size runs to the end of the image and so takes in the group texts and records too. It
    // bounds the list, and a chunk larger than its list still loads.
    ASSERT_TRUE(SOND_Load(list, w.Here() - list));
    ASSERT_TRUE(AGRP_Load(groups, w.Here() - groups));
    Start();
    EXPECT_STREQ(Audio_SoundGetName(1), "unused");
    EXPECT_EQ(Audio_SoundGetDuration(1), -1.0f);
    // A placeholder belongs to no group; 0 would have put it in the default one.
    EXPECT_EQ(Audio_SoundGetGroupId(1), -1);
    EXPECT_EQ(Audio_SoundGetType(1), QxALStorage_Compressed);
    EXPECT_EQ(Audio_Find("snd_music"), 2);
    EXPECT_EQ(Audio_SoundGetDuration(2), 2.0f);
    EXPECT_EQ(Audio_SoundGetGroupId(2), 1);
    const char* path = nullptr;
    ASSERT_EQ(QxAL_AudioGetStreamPath(2, &path), QxAL_Success);
    // The expected path is in lower case although the record says "Music/Theme.OGG", and the
    // folder is kept.
    EXPECT_EQ(std::string(path), areas.Bundle() + "music/theme.ogg");
    EXPECT_STREQ(Audio_GroupGetName(1), "music");
    EXPECT_STREQ(Audio_GroupGetName(2), "unused");
}

TEST_F(AudioChunkTest, OffsetsOutsideTheImageFailTheLoadNamingTheChunk) {
    struct Case {
        const char* tag;
        std::vector<uint32_t> records;
        // The three loaders share one signature, the chunk's offset and its size, which lets a
        // single loop body drive them all.
        bool (*load)(uint32_t, uint32_t);
        const char* error;
    };
    const Case cases[] = {
        {"SOND", {0x7FFF0}, SOND_Load, "SOND chunk at 4: record 0 at 524272: the record lies outside"},
        {"AGRP", {0x7FFF0}, AGRP_Load, "AGRP chunk at 4: record 0 at 524272: the record lies outside"},
        {"AUDO", {0x7FFF0}, AUDO_Load, "AUDO chunk at 4: a sound's data lies outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        ImageWriter w;
        w.U32(0);
        // The leading word puts the list at 4, as the messages say. Count and one offset end the
        // image at 12, a chunk of 8 bytes; the later size of 4 holds the count but not the offset.
        const uint32_t list = List(w, c.records);
        Use(w);
        EXPECT_FALSE(c.load(list, w.Here() - list));
        // Looks for a fragment, so the message may carry more text around it.
        EXPECT_NE(std::string(GameData_GetError()).find(c.error), std::string::npos) << GameData_GetError();
        // A list longer than its chunk.
        EXPECT_FALSE(c.load(list, 4));
        EXPECT_NE(std::string(GameData_GetError()).find("its list of records lies outside the chunk"),
                  std::string::npos);
    }
}

TEST_F(AudioChunkTest, AnAudioEntryThatEndsOnTheImagesLastByteLoadsAndOnePastItFails) {
    const std::vector<uint8_t> wav = AudioTestWav();
    // The first pass declares the true length, so the data ends exactly with the image; the second
    // declares one byte more over the same bytes.
    for (const bool longer : {false, true}) {
        SCOPED_TRACE(longer);
        AddGroup("audiogroup_default");
        ImageWriter w;
        w.U32(0);
        const uint32_t sound = Sound(w, "snd", 101, nullptr, 0, 0);
        const uint32_t sounds = List(w, {sound});
        // The entry comes after its list, so a zero holds its place until Put fills in the word
        // behind the count, at audio + 4.
        const uint32_t audio = List(w, {0});
        // An entry is a length word followed directly by that many bytes of sound data.
        const uint32_t entry = w.U32(uint32_t(wav.size()) + (longer ? 1 : 0));
        w.bytes.insert(w.bytes.end(), wav.begin(), wav.end());
        w.Put(audio + 4, entry);
        Use(w);
        // This chunk is just the 8 bytes of the list, with the record lying before it: offsets
        // count from the start of the image, not of the chunk.
        ASSERT_TRUE(SOND_Load(sounds, audio - sounds));
        EXPECT_EQ(AUDO_Load(audio, w.Here() - audio), !longer) << GameData_GetError();
        // The image ends with this pass, so the sounds registered from it are dropped first, and
        // the next pass registers its own.
        Audio_FreeAllAssets();
    }
}

TEST_F(AudioChunkTest, WithAudioDisabledTheChunksRegisterNothing) {
    g_bAudioDisabled = true;
    ImageWriter w;
    w.U32(0);
    // One list can serve both loaders here, because a sound record and a group record both begin
    // with the offset of a name.
    const uint32_t list = List(w, {Sound(w, "snd", 101, nullptr, 0, 0)});
    Use(w);
    // Disabled audio counts as a successful load, not as an error.
    EXPECT_TRUE(SOND_Load(list, w.Here() - list));
    EXPECT_TRUE(AGRP_Load(list, w.Here() - list));
    // Starts at -1 so that a 0 must have been written by the library. The library is asked
    // directly because the wrappers refuse calls while audio is disabled.
    int32_t count = -1;
    ASSERT_EQ(QxAL_AudioGetAssetCount(&count), QxAL_Success);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(QxAL_GroupGetCount(&count), QxAL_Success);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(m_console->Text(), "");
}

TEST_F(AudioChunkTest, AnAssembledGamesSoundsGroupsAndDataLoadAndPlay) {
    FileAreas areas;
    TempDir dir;
    const std::string wav = dir.Path() + "/beep.wav";
    const std::vector<uint8_t> bytes = AudioTestWav();
    std::string error;
    ASSERT_TRUE(qxgame::WriteFile(wav, bytes, &error)) << error;
    const std::string source = ".project \"Sounds\"\n"
                               ".sound snd_beep duration=0.1\n"
                               ".sound -\n"
                               ".sound snd_music flags=100 group=1 file=Music/Theme.ogg duration=3\n"
                               ".audiogroup audiogroup_default\n"
                               ".audiogroup music\n"
                               ".audio " +
                               wav + "\n";
    qxgame::Image image;
    ASSERT_TRUE(qxgame::Assemble(source, &image, &error)) << error;
    GameData_SetImage(image.game.data(), uint32_t(image.game.size()));
    // An ASSERT inside the lambda leaves just the lambda, so a chunk that is not found fails the
    // test while the remaining loads still run.
    auto load = [&](const char* tag, bool (*loader)(uint32_t, uint32_t)) {
        const uint32_t at = GameImageChunk(image.game, tag);
        ASSERT_NE(at, 0u) << tag;
        uint32_t size = 0;
        // A chunk's size is the word right before its data, hence the step back of four bytes.
        std::memcpy(&size, image.game.data() + at - 4, 4);
        EXPECT_TRUE(loader(at, size)) << tag << ": " << GameData_GetError();
    };
    // SOND goes before AUDO, so that the sounds are registered when the data entries look for
    // theirs.
    load("SOND", SOND_Load);
    load("AGRP", AGRP_Load);
    load("AUDO", AUDO_Load);
    Start();
    EXPECT_EQ(Audio_Find("snd_beep"), 0);
    EXPECT_STREQ(Audio_SoundGetName(1), "unused");
    EXPECT_STREQ(Audio_GroupGetName(1), "music");
    const char* path = nullptr;
    ASSERT_EQ(QxAL_AudioGetStreamPath(2, &path), QxAL_Success);
    EXPECT_EQ(std::string(path), areas.Bundle() + "music/theme.ogg");
    SoundPlayRequest request;
    request.Init();
    request.sound = 0;
    // Instance handles lie at 400001 and up, apart from the asset ids counted from 0; a refused
    // play gives -1.
    EXPECT_GE(Audio_SoundPlay(request), 400001);
    // The library lets go of the image's sounds before the image goes.
    Audio_Quit();
}

// ---- Group files -----------------------------------------------------------------------------------

class AudioGroupFileTest : public AudioInterfaceTest {
protected:
    // Ids follow the order of the calls: groups 0 to 3, then sounds 0 to 2, one each at index 0 of
    // groups 1 to 3. The console is cleared last so that tests can compare its whole text.
    void SetUp() override {
        AudioInterfaceTest::SetUp();
        m_areas = std::make_unique<FileAreas>();
        AddGroup("audiogroup_default");
        AddGroup("music");
        AddGroup("sfx");
        AddGroup("voices");
        AddSound("snd_theme", 1, 0);
        AddSound("snd_hit", 2, 0);
        AddSound("snd_hello", 3, 0);
        Start();
        m_console->Clear();
    }
    // The base shuts the audio down first, while the file areas still exist.
    void TearDown() override {
        AudioInterfaceTest::TearDown();
        m_areas.reset();
    }
    // Places the file at the top of the bundle, as audiogroup1.dat for group 1. Building the
    // string from iterators keeps the zero bytes.
    void PutGroupFile(int32_t group, const std::vector<uint8_t>& bytes) {
        m_areas->PutBundle("audiogroup" + std::to_string(group) + ".dat",
                           std::string(bytes.begin(), bytes.end()));
    }
    std::unique_ptr<FileAreas> m_areas;
};

TEST_F(AudioGroupFileTest, AGroupLoadsFromItsFileAndComesAsOneEvent) {
    PutGroupFile(1, AudioGroupFileImage({AudioTestWav()}));
    // The default group and an id past the last one, 3, are both refused without a message.
    EXPECT_FALSE(Audio_GroupLoad(0));
    EXPECT_FALSE(Audio_GroupLoad(4));
    EXPECT_EQ(m_console->Text(), "");
    EXPECT_TRUE(Audio_GroupLoad(1));
    // The file has been dealt with by the time the call returns, yet the group is not loaded until
    // later ticks, so a second request is told it is still loading.
    EXPECT_EQ(Audio_PendingGroupFileCount(), 0);
    m_console->Clear();
    EXPECT_FALSE(Audio_GroupLoad(1));
    EXPECT_EQ(m_console->Text(), "audio_group_load() -> Group 'music' is currently loading\n");
    // Group 0, loaded at the start, announces itself at the first tick too.
    std::vector<RecordedAudioEvent> events;
    for (const RecordedAudioEvent& e : TickUntil(ASYNC_EVENT_AUDIOGROUP_LOAD))
        if (e.subtype == ASYNC_EVENT_AUDIOGROUP_LOAD && e.values.at("group_id") != "0") events.push_back(e);
    // The first batch may have held nothing but group 0's event, in which case the ticking goes on
    // until the next one.
    if (events.empty()) events = TickUntil(ASYNC_EVENT_AUDIOGROUP_LOAD);
    ASSERT_EQ(events.size(), 1u);
    const std::map<std::string, std::string> expected = {{"type", "audiogroup_load"}, {"group_id", "1"}};
    EXPECT_EQ(events[0].values, expected);
    EXPECT_TRUE(Audio_GroupIsLoaded(1));
    m_console->Clear();
    EXPECT_FALSE(Audio_GroupLoad(1));
    EXPECT_EQ(m_console->Text(), "audio_group_load() -> Group 'music' is already loaded\n");
    SoundPlayRequest request;
    request.Init();
    request.sound = 0;
    EXPECT_GE(Audio_SoundPlay(request), 400001);
    // Stops the instance just started before its group is unloaded.
    Audio_SoundStopAll(true);
    EXPECT_TRUE(Audio_GroupUnload(1));
}

TEST_F(AudioGroupFileTest, AMissingFileAndAMalformedFileAreReportedAndLeaveTheGroupUnloaded) {
    EXPECT_FALSE(Audio_GroupLoad(3));
    EXPECT_EQ(m_console->Text(), "Failed to load audiogroup3.dat\n");
    std::vector<uint8_t> good = AudioGroupFileImage({AudioTestWav()});
    // Works on a copy, so each case differs from the good file in one respect.
    auto corrupt = [&](std::function<void(std::vector<uint8_t>&)> change) {
        std::vector<uint8_t> bytes = good;
        change(bytes);
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // A format string: the size is filled in at run time because it depends on the test sound.
        const char* line;
    };
    // The id is the tag read as a little-endian word, so "SOND" (53 4f 4e 44) prints as 444e4f53.
    // The tag lies at byte 8, the size at 12 and the count at 16; a cut at 18 falls inside the
    // count.
    const Case cases[] = {
        {"no AUDO tag", corrupt([](auto& b) { std::memcpy(b.data() + 8, "SOND", 4); }),
         "Format error loading audiogroup1.dat, id=444e4f53, size=%08x\n"},
        {"shorter than its table", std::vector<uint8_t>(good.begin(), good.begin() + 18),
         "Format error loading audiogroup1.dat, id=4f445541, size=%08x\n"},
        {"a count past the end", corrupt([](auto& b) {
             // Setting the two low bytes turns a count of 1 into 65535, whose offsets alone would
             // take 262140 bytes.
             b[16] = 0xFF;
             b[17] = 0xFF;
         }),
         "Format error loading audiogroup1.dat, id=4f445541, size=%08x\n"},
        {"an entry past the end", corrupt([](auto& b) { b.pop_back(); }),
         "Format error loading audiogroup1.dat, id=4f445541, size=%08x\n"},
    };
    // One value serves all cases: none of them touches bytes 12 to 15, and the message reports
    // this declared size, not the file's real length.
    uint32_t size = 0;
    std::memcpy(&size, good.data() + 12, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PutGroupFile(1, c.bytes);
        m_console->Clear();
        // A malformed file still returns true, unlike a missing one; the failure shows in the
        // console. Reusing group 1 also proves that a failed load does not leave it marked as
        // loading.
        EXPECT_TRUE(Audio_GroupLoad(1));
        char line[160];
        std::snprintf(line, sizeof line, c.line, size);
        EXPECT_EQ(m_console->Text(), line);
        EXPECT_FALSE(Audio_GroupIsLoaded(1));
        EXPECT_EQ(Audio_PendingGroupFileCount(), 0);
    }
}

TEST_F(AudioGroupFileTest, AnEntryNoSoundClaimsIsReportedAndTheOthersRegister) {
    // Group 2 has a single sound, at index 0, so the second entry finds no owner and accounts for
    // the one message.
    PutGroupFile(2, AudioGroupFileImage({AudioTestWav(), AudioTestWav()}));
    EXPECT_TRUE(Audio_GroupLoad(2));
    EXPECT_EQ(
        m_console->Count(
            "Error: An audio asset from the given audio group with the given index could not be found\n"),
        1u);
    // Gives up after 30000 rounds of at least 2 ms, about a minute, so a load that never completes
    // fails the test instead of hanging it.
    for (int i = 0; i < 30000 && !Audio_GroupIsLoaded(2); ++i) {
        Audio_Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(Audio_GroupIsLoaded(2));
    SoundPlayRequest request;
    request.Init();
    request.sound = 1;
    EXPECT_GE(Audio_SoundPlay(request), 400001);
    Audio_SoundStopAll(true);
}

} // namespace audio_groups_test
